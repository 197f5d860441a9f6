#include "src/mw/streams/str_ext.h"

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

struct ExtState {
  uint8_t inited;
  uint8_t max_inst;
  uint16_t mutex;
  STR_EXT_INST* inst;
  uint32_t attr;
};

ExtState ext = {0, STR_EXT_MAX_INST, 0, nullptr, 0x00030000};
STR_EXT_HOOK hook_rec{};

constexpr uint32_t kStreams = 0xb2;

int fail(uint32_t n, const char* text) { return mw_impl_fail(kStreams, n, text); }

STR_EXT_INST* inst_of(STREAM_CONTEXT* h) {
  if (h == nullptr) {
    fail(MW_ERR_NULL_CONTEXT, "TSRA custom io context of stream has NULL");
    return nullptr;
  }
  if (h->inst == nullptr) {
    fail(MW_ERR_INSTANCE_ALLOC, "TSRA custom io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<STR_EXT_INST*>(h->inst);
}

int ext_init() {
  if (ext.inited) return fail(MW_ERR_INIT_TWICE, "STREAM_EXTERNAL: Already initialized");
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) return fail(MW_ERR_MUTEX, "STREAM_EXTERNAL: can't create mutex");
  void* area = nullptr;
  const uint32_t size = ext.max_inst * static_cast<uint32_t>(sizeof(STR_EXT_INST));
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    del_mtx(m);
    return fail(MW_ERR_MODULE_ALLOC, "STREAM_EXTERNAL: allocate context fail");
  }
  std::memset(area, 0, size);
  ext.inst = static_cast<STR_EXT_INST*>(area);
  for (uint32_t i = 0; i < ext.max_inst; ++i) ext.inst[i].index = static_cast<uint16_t>(i);
  ext.mutex = static_cast<uint16_t>(m);
  ext.inited = 1;
  return 0;
}

int hook() { return 0; }

int ext_set(STREAM_CONTEXT* h, uint32_t id, mw_arg value) {
  if (h == nullptr && id == MW_STREAM_SET_ATTR) {
    if (ext.inited) loc_mtx(ext.mutex);
    ext.attr = static_cast<uint32_t>(value);
    if (ext.inited) unl_mtx(ext.mutex);
    return 0;
  }
  return fail(MW_ERR_UNKNOWN_PARAM, "STREAM_EXTERNAL: PARAM_SET ID unknown");
}

int ext_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  if (h == nullptr && id == MW_STREAM_GET_ATTR && out != nullptr) {
    if (ext.inited) loc_mtx(ext.mutex);
    *static_cast<mw_arg*>(out) = ext.attr;
    if (ext.inited) unl_mtx(ext.mutex);
    return 0;
  }
  return fail(MW_ERR_UNKNOWN_PARAM, "STREAM_EXTERNAL: PARAM_GET ID unknown");
}

int ext_func(uint32_t code, mw_arg, mw_arg) {
  if (code == MW_STREAM_WAIT_FREE || code == MW_STREAM_GET_UNSAVED) return 0;
  return fail(MW_ERR_UNKNOWN_FUNC, "No support command in special function");
}

int ext_status(STREAM_CONTEXT*) { return 0; }

int ext_open(STREAM_CONTEXT* h, const void*, const void*) {
  if (h == nullptr) return fail(MW_ERR_NULL_CONTEXT, "TSRA custom io context of stream has NULL");
  if (!ext.inited) return fail(MW_ERR_TOO_MANY, "STREAM_EXTERNAL: too many instances");
  loc_mtx(ext.mutex);
  STR_EXT_INST* in = nullptr;
  for (uint32_t i = 0; i < ext.max_inst && in == nullptr; ++i)
    if (ext.inst[i].in_use == 0) in = &ext.inst[i];
  if (in == nullptr) {
    unl_mtx(ext.mutex);
    return fail(MW_ERR_TOO_MANY, "STREAM_EXTERNAL: too many instances");
  }
  const uint16_t index = in->index;
  *in = STR_EXT_INST{};
  in->index = index;
  in->in_use = 1;
  in->word[0] = 4;
  hook_rec.tag = STR_EXT_TAG;
  h->inst = in;
  unl_mtx(ext.mutex);
  return 0;
}

int ext_close(STREAM_CONTEXT* h) {
  STR_EXT_INST* in = inst_of(h);
  if (in == nullptr) return -1;
  loc_mtx(ext.mutex);
  const uint16_t index = in->index;
  *in = STR_EXT_INST{};
  in->index = index;
  h->inst = nullptr;
  unl_mtx(ext.mutex);
  return 0;
}

int ext_read(STREAM_CONTEXT*, uint32_t, void*) { return 0; }

int ext_write(STREAM_CONTEXT* h, uint32_t size, const void* buf) {
  STR_EXT_INST* in = inst_of(h);
  if (in == nullptr) return -1;
  hook_rec.tag = STR_EXT_TAG;
  hook_rec.w1 = in->word[0];
  hook_rec.w2 = in->word[1];
  hook_rec.w3 = in->word[2];
  hook_rec.control = (in->word[3] & 0xffu) | size << 8;
  hook_rec.buf = buf;
  hook_rec.w6 = in->word[5];
  hook_rec.w7 = in->word[6];
  return static_cast<int>(size);
}

int ext_seek(STREAM_CONTEXT*, int64_t, int) { return 0; }

int ext_eos(STREAM_CONTEXT*) {
  printk("str_custom_eos");
  return 0;
}

uint64_t ext_zero(STREAM_CONTEXT*) { return 0; }

const STREAM_DESC kExtDesc = {ext_init,  hook,     hook,      ext_set,  ext_get, ext_func, ext_status, ext_open,
                              ext_close, ext_read, ext_write, ext_seek, ext_eos, ext_zero, ext_zero};

}  // namespace

const STREAM_DESC* str_ext_desc() { return &kExtDesc; }
const STR_EXT_HOOK* str_ext_hook() { return &hook_rec; }

void str_ext_reset() {
  ext = ExtState{0, STR_EXT_MAX_INST, 0, nullptr, 0x00030000};
  hook_rec = STR_EXT_HOOK{};
}
