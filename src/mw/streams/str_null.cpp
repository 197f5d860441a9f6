// The null stream: reads and writes report the whole size without touching
// the buffer, it is always at its end and never has a length.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"

namespace {

struct NullInst {
  uint16_t index;
  uint16_t in_use;
};

struct NullState {
  uint8_t inited;
  uint8_t max_inst;
  uint16_t mutex;
  NullInst* inst;
};

NullState nul = {0, 2, 0, nullptr};

constexpr uint32_t kStreams = 0xb2;

int fail(uint32_t n, const char* text) { return mw_impl_fail(kStreams, n, text); }

int post(uint32_t n) {
  mw_msgmgr_post(mw_err(kStreams, n), 0, 0);
  return -1;
}

int null_init() {
  if (nul.inited) return fail(MW_ERR_INIT_TWICE, "TSRA Null IO stream was inited before");
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) return fail(MW_ERR_MUTEX, "TSRA null IO stream can't create mutex");
  void* area = nullptr;
  const uint32_t size = nul.max_inst * static_cast<uint32_t>(sizeof(NullInst));
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    del_mtx(mtx);
    return fail(MW_ERR_MODULE_ALLOC, "TSRA null IO stream allocate context fail");
  }
  std::memset(area, 0, size);
  nul.inst = static_cast<NullInst*>(area);
  for (uint32_t i = 0; i < nul.max_inst; ++i) nul.inst[i].index = static_cast<uint16_t>(i);
  nul.mutex = static_cast<uint16_t>(mtx);
  nul.inited = 1;
  return 0;
}

int hook() { return 0; }

int null_set(STREAM_CONTEXT*, uint32_t, mw_arg) {
  printk("/dev/null has nothing to set");
  return 0;
}

int null_get(STREAM_CONTEXT*, uint32_t, void*) {
  printk("/dev/null has nothing to offer");
  return 0;
}

int null_func(uint32_t code, mw_arg, mw_arg) {
  if (!nul.inited) return post(MW_ERR_INIT_TWICE);
  loc_mtx(nul.mutex);
  int r = 0;
  if (code != MW_STREAM_WAIT_FREE && code != MW_STREAM_GET_UNSAVED)
    r = fail(MW_ERR_UNKNOWN_FUNC, "No support command in special function");
  unl_mtx(nul.mutex);
  return r;
}

int null_status(STREAM_CONTEXT*) { return 0; }

int null_open(STREAM_CONTEXT* h, const void*, const void*) {
  if (h == nullptr) {
    printk("TSRA null IO stream context of stream has NULL in open");
    return post(MW_ERR_NULL_CONTEXT);
  }
  if (!nul.inited) return post(MW_ERR_INIT_TWICE);
  loc_mtx(nul.mutex);
  NullInst* in = nullptr;
  for (uint32_t i = 0; i < nul.max_inst && in == nullptr; ++i)
    if (nul.inst[i].in_use == 0) in = &nul.inst[i];
  if (in != nullptr) {
    in->in_use = 1;
    h->inst = in;
  }
  unl_mtx(nul.mutex);
  if (in == nullptr) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA null IO stream has too many instances");
  return 0;
}

int null_close(STREAM_CONTEXT* h) {
  if (h == nullptr) {
    printk("TSRA null IO stream context of stream has NULL in close");
    return post(MW_ERR_NULL_CONTEXT);
  }
  if (h->inst == nullptr) {
    printk("TSRA null IO stream peivate_context of stream has NULL in close");
    return post(MW_ERR_INSTANCE_ALLOC);
  }
  loc_mtx(nul.mutex);
  static_cast<NullInst*>(h->inst)->in_use = 0;
  h->inst = nullptr;
  unl_mtx(nul.mutex);
  return 0;
}

int null_read(STREAM_CONTEXT*, uint32_t size, void*) { return static_cast<int>(size); }
int null_write(STREAM_CONTEXT*, uint32_t size, const void*) { return static_cast<int>(size); }
int null_seek(STREAM_CONTEXT*, int64_t, int) { return 0; }
int null_eos(STREAM_CONTEXT*) { return 1; }
uint64_t null_zero(STREAM_CONTEXT*) { return 0; }

const STREAM_DESC kNullDesc = {null_init,  hook,        hook,      null_set,   null_get,
                               null_func,  null_status, null_open, null_close, null_read,
                               null_write, null_seek,   null_eos,  null_zero,  null_zero};

}  // namespace

const STREAM_DESC* str_null_desc() { return &kNullDesc; }

void str_null_reset() { nul = NullState{0, 2, 0, nullptr}; }
