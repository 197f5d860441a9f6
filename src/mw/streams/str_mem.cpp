#include "src/mw/streams/str_mem.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// A released buffer kept for the next open of the same size.
struct MemCache {
  uint32_t size;
  void* raw;
  uint8_t* buf;
};

struct MemState {
  uint8_t inited;
  uint8_t max_inst;
  uint16_t mutex;
  STR_MEM_INST* inst;
  uint32_t buf_size;
  MemCache* cache;
  uint32_t attr;
};

const MemState kMemDefaults = {0, 4, 0, nullptr, STR_MEM_DEFAULT_SIZE, nullptr, 0x00030204};
MemState mem = kMemDefaults;

constexpr uint32_t kStreams = 0xb2;

int fail(uint32_t n, const char* text) { return mw_impl_fail(kStreams, n, text); }

int post(uint32_t n) {
  mw_msgmgr_post(mw_err(kStreams, n), 0, 0);
  return -1;
}

// The instance of h, or NULL after the stream's messages for op.
STR_MEM_INST* inst_of(STREAM_CONTEXT* h, const char* op) {
  if (h == nullptr) {
    printk("TSRA MEM IO stream context of stream has NULL in %s", op);
    post(MW_ERR_NULL_CONTEXT);
    return nullptr;
  }
  if (h->inst == nullptr) {
    printk("TSRA MEM IO stream peivate_context of stream has NULL in %s", op);
    post(MW_ERR_INSTANCE_ALLOC);
    return nullptr;
  }
  return static_cast<STR_MEM_INST*>(h->inst);
}

bool mode_writes(const void* mode) {
  const auto* m = static_cast<const char16_t*>(mode);
  for (; m != nullptr && *m != 0; ++m)
    if (*m == u'w') return true;
  return false;
}

int mem_init() {
  if (mem.inited) return fail(MW_ERR_INIT_TWICE, "TSRA MEM IO stream was inited before");
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) return fail(MW_ERR_MUTEX, "TSRA MEM IO stream can't create mutex");
  void* area = nullptr;
  void* cache = nullptr;
  const uint32_t n = mem.max_inst;
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, n * sizeof(STR_MEM_INST)) != 0 ||
      mw_mpl_get(MW_POOL_GENERAL, &cache, MW_MPL_NO_RAW, n * sizeof(MemCache)) != 0) {
    if (area != nullptr) mw_mpl_rel(MW_POOL_GENERAL, area);
    del_mtx(mtx);
    return fail(MW_ERR_MODULE_ALLOC, "TSRA MEM IO stream allocate context fail");
  }
  std::memset(area, 0, n * sizeof(STR_MEM_INST));
  std::memset(cache, 0, n * sizeof(MemCache));
  mem.inst = static_cast<STR_MEM_INST*>(area);
  mem.cache = static_cast<MemCache*>(cache);
  for (uint32_t i = 0; i < n; ++i) mem.inst[i].index = static_cast<uint16_t>(i);
  mem.mutex = static_cast<uint16_t>(mtx);
  mem.inited = 1;
  return 0;
}

int hook() { return 0; }

int mem_set(STREAM_CONTEXT*, uint32_t id, mw_arg value) {
  if (mem.inited) loc_mtx(mem.mutex);
  int r = 0;
  switch (id) {
    case MW_STREAM_BUF_SIZE: mem.buf_size = static_cast<uint32_t>(value); break;
    case MW_STREAM_INSTANCE_NUM:
      if (mem.inst != nullptr || value == 0 || value > 255)
        r = fail(MW_ERR_UNKNOWN_PARAM, "TSRA MEM IO stream set MW_STREAM_INSTANCE_NUM must before register");
      else
        mem.max_inst = static_cast<uint8_t>(value);
      break;
    case MW_STREAM_SET_ATTR: mem.attr = static_cast<uint32_t>(value); break;
    default: r = fail(MW_ERR_UNKNOWN_PARAM, "TSRA MEM IO stream PARAM_SET ID unknown");
  }
  if (mem.inited) unl_mtx(mem.mutex);
  return r;
}

int mem_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  auto* o = static_cast<mw_arg*>(out);
  if (h != nullptr) {
    auto* in = static_cast<STR_MEM_INST*>(h->inst);
    if (in == nullptr) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA MEM IO stream no instance");
    if (id == MW_STREAM_GET_BUF) return *o = mw_arg_of(in->buf), 0;
    if (id == MW_STREAM_GET_RAW) return *o = mw_arg_of(in->raw), 0;
    return fail(MW_ERR_UNKNOWN_PARAM, "TSRA MEM IO stream PARAM_GET ID unknown");
  }
  if (mem.inited) loc_mtx(mem.mutex);
  int r = 0;
  switch (id) {
    case MW_STREAM_BUF_SIZE: *o = mem.buf_size; break;
    case MW_STREAM_INSTANCE_NUM: *o = mem.max_inst; break;
    case MW_STREAM_GET_ATTR: *o = mem.attr; break;
    default: r = fail(MW_ERR_UNKNOWN_PARAM, "TSRA MEM IO stream PARAM_GET ID unknown");
  }
  if (mem.inited) unl_mtx(mem.mutex);
  return r;
}

int mem_func(uint32_t code, mw_arg param, mw_arg) {
  if (!mem.inited) return post(MW_ERR_INIT_TWICE);
  if (code == MW_STREAM_GET_UNSAVED) {
    const auto* in = reinterpret_cast<const STR_MEM_INST*>(param);
    return in == nullptr ? -1 : static_cast<int>(in->capacity - in->length);
  }
  loc_mtx(mem.mutex);
  int r = 0;
  if (code == MW_STREAM_WAIT_FREE) {
    r = 0;
  } else if (code == MW_STREAM_RELEASE_MEM) {
    for (uint32_t i = 0; i < mem.max_inst; ++i) {
      MemCache& c = mem.cache[i];
      if (c.raw == nullptr) continue;
      printk("TSRA MEM IO stream release mem");
      if (mw_mpl_rel(MW_POOL_GENERAL, c.raw) != 0) {
        printk("TSRA MEM IO stream fail ");
        r = -1;
        continue;
      }
      c = MemCache{};
    }
  } else {
    r = fail(MW_ERR_UNKNOWN_FUNC, "No support command in special function");
  }
  unl_mtx(mem.mutex);
  return r;
}

int mem_status(STREAM_CONTEXT*) { return 0; }

int mem_open(STREAM_CONTEXT* h, const void*, const void* mode) {
  if (h == nullptr) {
    printk("TSRA MEM IO stream context of stream has NULL in open");
    return post(MW_ERR_NULL_CONTEXT);
  }
  if (!mem.inited) return post(MW_ERR_INIT_TWICE);
  loc_mtx(mem.mutex);
  STR_MEM_INST* in = nullptr;
  for (uint32_t i = 0; i < mem.max_inst && in == nullptr; ++i)
    if (mem.inst[i].in_use == 0) in = &mem.inst[i];
  if (in == nullptr) {
    unl_mtx(mem.mutex);
    return fail(MW_ERR_INSTANCE_ALLOC, "TSRA MEM IO stream has too many instances");
  }
  const uint16_t index = in->index;
  *in = STR_MEM_INST{};
  in->index = index;
  in->in_use = 1;
  in->capacity = mem.buf_size;
  for (uint32_t i = 0; i < mem.max_inst && in->raw == nullptr; ++i) {
    MemCache& c = mem.cache[i];
    if (c.raw != nullptr && c.size == in->capacity) {
      in->raw = c.raw;
      in->buf = c.buf;
      c = MemCache{};
    }
  }
  if (in->raw == nullptr) {
    void* block = nullptr;
    void* raw = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &block, &raw, in->capacity) != 0) {
      *in = STR_MEM_INST{};
      in->index = index;
      unl_mtx(mem.mutex);
      printk("TSRA MEM IO stream allocate fail");
      return -1;
    }
    in->raw = raw;
    in->buf = static_cast<uint8_t*>(block);
  }
  in->position = 0;
  in->length = mode_writes(mode) ? 0 : in->capacity;
  h->inst = in;
  unl_mtx(mem.mutex);
  return 0;
}

int mem_close(STREAM_CONTEXT* h) {
  STR_MEM_INST* in = inst_of(h, "close");
  if (in == nullptr) return -1;
  loc_mtx(mem.mutex);
  if (in->raw != nullptr) mw_mpl_rel(MW_POOL_GENERAL, in->raw);
  const uint16_t index = in->index;
  *in = STR_MEM_INST{};
  in->index = index;
  h->inst = nullptr;
  unl_mtx(mem.mutex);
  return 0;
}

int mem_read(STREAM_CONTEXT* h, uint32_t size, void* buf) {
  STR_MEM_INST* in = inst_of(h, "read");
  if (in == nullptr) return -1;
  const uint32_t left = in->length - in->position;
  const uint32_t n = size < left ? size : left;
  std::memcpy(buf, in->buf + in->position, n);
  in->position += n;
  return static_cast<int>(n);
}

int mem_write(STREAM_CONTEXT* h, uint32_t size, const void* buf) {
  STR_MEM_INST* in = inst_of(h, "write");
  if (in == nullptr) return -1;
  const uint32_t room = in->capacity - in->position;
  const uint32_t n = size < room ? size : room;
  std::memcpy(in->buf + in->position, buf, n);
  in->position += n;
  if (in->position > in->length) in->length = in->position;
  return static_cast<int>(n);
}

// Origin 2 counts from the end the way a file does: the target is the
// length plus the (normally negative) offset.
int mem_seek(STREAM_CONTEXT* h, int64_t offset, int origin) {
  STR_MEM_INST* in = inst_of(h, "seek");
  if (in == nullptr) return -1;
  int64_t target = 0;
  if (origin == 0)
    target = offset;
  else if (origin == 1)
    target = static_cast<int64_t>(in->position) + offset;
  else if (origin == 2)
    target = static_cast<int64_t>(in->length) + offset;
  if (target > static_cast<int64_t>(in->length)) target = in->length;
  if (target < 0) target = 0;
  in->position = static_cast<uint32_t>(target);
  return static_cast<int>(in->position);
}

int mem_eos(STREAM_CONTEXT* h) {
  STR_MEM_INST* in = inst_of(h, "eos");
  if (in == nullptr) return -1;
  return in->position == in->length ? 1 : 0;
}

uint64_t mem_position(STREAM_CONTEXT* h) {
  if (h == nullptr) {
    printk("TSRA MEM IO stream context of stream has NULL in geteos");
    post(MW_ERR_NULL_CONTEXT);
    return ~0ull;
  }
  if (h->inst == nullptr) {
    printk("TSRA MEM IO stream peivate_context of stream has NULL in getpos");
    post(MW_ERR_INSTANCE_ALLOC);
    return ~0ull;
  }
  return static_cast<STR_MEM_INST*>(h->inst)->position;
}

uint64_t mem_length(STREAM_CONTEXT* h) {
  STR_MEM_INST* in = inst_of(h, "getlength");
  return in == nullptr ? ~0ull : in->length;
}

const STREAM_DESC kMemDesc = {mem_init,  hook,     hook,      mem_set,  mem_get, mem_func,     mem_status, mem_open,
                              mem_close, mem_read, mem_write, mem_seek, mem_eos, mem_position, mem_length};

}  // namespace

const STREAM_DESC* str_mem_desc() { return &kMemDesc; }

void str_mem_reset() { mem = kMemDefaults; }
