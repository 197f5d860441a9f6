#include "src/mw/streams/str_fio.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"

namespace {

enum : uint8_t { ST_OPEN = 1, ST_SEEK_ERR = 2, ST_WRITE_ERR = 4, ST_READ_ERR = 8 };

struct FioInst {
  uint8_t index, in_use, status, skip;
  FF_FILE* file;
  uint64_t length;
  uint32_t writes_since_sync, bytes_since_sync;
  uint32_t large_write, write_limit, sync_bytes, monitor_size, min_speed;
  uint32_t win_bytes, win_ms, slow_limit, slow_bytes;
  uint8_t sync_enable, monitor_enable, win_samples, warned;
};

struct FioState {
  uint8_t inited, max_inst;
  uint16_t mutex;
  FioInst* inst;
  uint32_t large_write, write_limit, sync_bytes, monitor_size, min_speed, speed_base, slow_rate, slow_window;
  uint8_t monitor_enable, samples_per_window, sync_enable, skip;
  uint32_t attr;
};

const FioState kDefaults = {0,      0,       0,    nullptr, 128, 7680, 67108864, 65536,     2621440,
                            250000, 1500000, 2000, 1,       1,   1,    3,        0x00030101};
FioState fio = [] {
  FioState s = kDefaults;
  s.max_inst = STR_FIO_MAX_INST;
  return s;
}();

constexpr uint32_t kStreams = 0xb2;

int fail(uint32_t n, const char* text) { return mw_impl_fail(kStreams, n, text); }

FioInst* inst_of(STREAM_CONTEXT* h) {
  if (h == nullptr) {
    fail(MW_ERR_NULL_CONTEXT, "TSRA file io context of stream has NULL");
    return nullptr;
  }
  if (h->inst == nullptr) {
    fail(MW_ERR_INSTANCE_ALLOC, "TSRA file io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<FioInst*>(h->inst);
}

// An I/O error: the counters and copied settings go (no more syncs or
// watching), the status is the error's bit alone.
void io_error(FioInst* in, uint8_t bit) {
  FioInst keep{};
  keep.index = in->index;
  keep.in_use = in->in_use;
  keep.file = in->file;
  keep.length = in->length;
  *in = keep;
  in->status = bit;
}

uint32_t now_ms(bool* ok) {
  SYSTIM t{};
  *ok = get_tim(&t) == E_OK;
  return t.ltime;
}

bool watched(const FioInst* in, uint32_t size) { return in->monitor_enable != 0 && size >= in->monitor_size; }

void speed_watch(FioInst* in, uint32_t bytes, uint32_t start_ms) {
  if (in->skip != 0) {
    --in->skip;
    return;
  }
  bool ok = false;
  const uint32_t end_ms = now_ms(&ok);
  in->win_ms += end_ms - start_ms;
  in->win_bytes += bytes;
  ++in->win_samples;
  if (in->win_samples < fio.samples_per_window) return;
  // A window of 0 ms counts as fast.
  const uint64_t speed = in->win_ms == 0 ? ~0ull : static_cast<uint64_t>(in->win_bytes) * 1000u / in->win_ms;
  if (speed >= in->min_speed) {
    in->slow_bytes = 0;
  } else {
    in->slow_bytes += bytes;
    if (in->slow_bytes > in->slow_limit && in->warned == 0) {
      printk("TSRA fileIO: IO speed %d lower than %d (in byte/sec), writtensz %d", static_cast<int>(speed),
             static_cast<int>(in->min_speed), static_cast<int>(in->slow_bytes));
      printk("TSRA fileIO: sent interrupt message");
      mw_msgmgr_post(STR_FIO_SLOW_EVENT, 0, 0);
      in->warned = 1;
    }
  }
  in->win_bytes = 0;
  in->win_ms = 0;
  in->win_samples = 0;
}

int fio_init() {
  if (fio.inited) return fail(MW_ERR_INIT_TWICE, "TSRA fio stream was inited before");
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) return fail(MW_ERR_MUTEX, "TSRA fio stream can't create mutex");
  void* area = nullptr;
  const uint32_t size = fio.max_inst * static_cast<uint32_t>(sizeof(FioInst));
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    del_mtx(mtx);
    return fail(MW_ERR_MODULE_ALLOC, "STREAM_FIO: allocate context fail");
  }
  std::memset(area, 0, size);
  fio.inst = static_cast<FioInst*>(area);
  for (uint32_t i = 0; i < fio.max_inst; ++i) fio.inst[i].index = static_cast<uint8_t>(i);
  fio.mutex = static_cast<uint16_t>(mtx);
  fio.inited = 1;
  return 0;
}

int hook() { return 0; }

// Per-instance parameters (STR_FIO_SYNC_ENABLE-STR_FIO_MIN_SPEED and the skip counter).
uint32_t* inst_param(FioInst* in, uint32_t id) {
  switch (id) {
    case STR_FIO_LARGE_WRITE: return &in->large_write;
    case STR_FIO_WRITE_LIMIT: return &in->write_limit;
    case STR_FIO_SYNC_BYTES: return &in->sync_bytes;
    case STR_FIO_MONITOR_SIZE: return &in->monitor_size;
    case STR_FIO_MIN_SPEED: return &in->min_speed;
    default: return nullptr;
  }
}

int fio_set(STREAM_CONTEXT* h, uint32_t id, mw_arg value) {
  const auto v = static_cast<uint32_t>(value);
  if (h != nullptr) {
    auto* in = static_cast<FioInst*>(h->inst);
    if (in == nullptr) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA file io stream no instance");
    if (id == STR_FIO_SYNC_ENABLE) return in->sync_enable = static_cast<uint8_t>(v), 0;
    if (id == STR_FIO_MONITOR_ENABLE) return in->monitor_enable = static_cast<uint8_t>(v), 0;
    if (id == STR_FIO_SKIP) return in->skip = static_cast<uint8_t>(v), 0;
    if (id == STR_FIO_MIN_SPEED) return in->min_speed = fio.speed_base + v, 0;
    uint32_t* p = inst_param(in, id);
    if (p == nullptr) return fail(MW_ERR_UNKNOWN_PARAM, "TSRA FILE IO stream PARAM_SET ID unknown");
    *p = v;
    return 0;
  }
  if (fio.inited) loc_mtx(fio.mutex);
  int r = 0;
  switch (id) {
    case STR_FIO_SYNC_ENABLE: fio.sync_enable = static_cast<uint8_t>(v); break;
    case STR_FIO_LARGE_WRITE: fio.large_write = v; break;
    case STR_FIO_WRITE_LIMIT: fio.write_limit = v; break;
    case STR_FIO_SYNC_BYTES: fio.sync_bytes = v; break;
    case STR_FIO_MONITOR_ENABLE: fio.monitor_enable = static_cast<uint8_t>(v); break;
    case STR_FIO_MONITOR_SIZE: fio.monitor_size = v; break;
    case STR_FIO_MIN_SPEED: fio.min_speed = fio.speed_base + v; break;
    case STR_FIO_SKIP: fio.skip = static_cast<uint8_t>(v); break;
    case STR_FIO_SPEED_BASE: fio.speed_base = v / 8; break;
    case STR_FIO_SLOW_WINDOW: fio.slow_window = v; break;
    case STR_FIO_SLOW_RATE: fio.slow_rate = v / 8; break;
    case MW_STREAM_SET_ATTR: fio.attr = v; break;
    default: r = fail(MW_ERR_UNKNOWN_PARAM, "TSRA FILE IO stream PARAM_SET ID unknown");
  }
  if (fio.inited) unl_mtx(fio.mutex);
  return r;
}

int fio_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  auto* o = static_cast<mw_arg*>(out);
  if (h != nullptr) {
    auto* in = static_cast<FioInst*>(h->inst);
    if (in == nullptr) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA file io stream no instance");
    if (id == STR_FIO_GET_FILE) return *o = mw_arg_of(in->file), 0;
    if (id == STR_FIO_SYNC_ENABLE) return *o = in->sync_enable, 0;
    if (id == STR_FIO_MONITOR_ENABLE) return *o = in->monitor_enable, 0;
    uint32_t* p = inst_param(in, id);
    if (p == nullptr) return fail(MW_ERR_UNKNOWN_PARAM, "TSRA FILE IO stream PARAM_GET ID unknown");
    *o = *p;
    return 0;
  }
  if (fio.inited) loc_mtx(fio.mutex);
  int r = 0;
  switch (id) {
    case STR_FIO_SYNC_ENABLE: *o = fio.sync_enable; break;
    case STR_FIO_LARGE_WRITE: *o = fio.large_write; break;
    case STR_FIO_WRITE_LIMIT: *o = fio.write_limit; break;
    case STR_FIO_SYNC_BYTES: *o = fio.sync_bytes; break;
    case STR_FIO_MONITOR_ENABLE: *o = fio.monitor_enable; break;
    case STR_FIO_MONITOR_SIZE: *o = fio.monitor_size; break;
    case STR_FIO_MIN_SPEED: *o = fio.min_speed; break;
    case MW_STREAM_GET_ATTR: *o = fio.attr; break;
    default: r = fail(MW_ERR_UNKNOWN_PARAM, "TSRA FILE IO stream PARAM_GET ID unknown");
  }
  if (fio.inited) unl_mtx(fio.mutex);
  return r;
}

int fio_func(uint32_t code, mw_arg, mw_arg) {
  if (!fio.inited) {
    mw_msgmgr_post(mw_err(kStreams, MW_ERR_INIT_TWICE), 0, 0);
    return -1;
  }
  loc_mtx(fio.mutex);
  int r = 0;
  if (code == MW_STREAM_WAIT_FREE) {
    for (uint32_t i = 0; i < fio.max_inst; ++i)
      if (fio.inst[i].in_use != 0 && fio.inst[i].file != nullptr) ff_fsync(fio.inst[i].file);
  } else {
    r = fail(MW_ERR_UNKNOWN_FUNC, "TSRA FILE IO stream special function ID unknown");
  }
  unl_mtx(fio.mutex);
  return r;
}

int fio_status(STREAM_CONTEXT* h) {
  if (h == nullptr || h->inst == nullptr) return -1;
  return static_cast<FioInst*>(h->inst)->status;
}

int fio_open(STREAM_CONTEXT* h, const void* url, const void* mode) {
  if (h == nullptr) return fail(MW_ERR_NULL_CONTEXT, "TSRA file io context of stream has NULL");
  if (!fio.inited) return fail(MW_ERR_TOO_MANY, "TSRA fio stream has too many instances");
  char m[8] = {};
  const auto* wm = static_cast<const char16_t*>(mode);
  for (uint32_t i = 0; wm != nullptr && i + 1 < sizeof m && wm[i] != 0; ++i) m[i] = static_cast<char>(wm[i]);
  loc_mtx(fio.mutex);
  FioInst* in = nullptr;
  for (uint32_t i = 0; i < fio.max_inst && in == nullptr; ++i)
    if (fio.inst[i].in_use == 0) in = &fio.inst[i];
  if (in == nullptr) {
    unl_mtx(fio.mutex);
    return fail(MW_ERR_TOO_MANY, "TSRA fio stream has too many instances");
  }
  const uint8_t index = in->index;
  *in = FioInst{};
  in->index = index;
  in->in_use = 1;
  in->file = ff_fopen(url, m);
  if (in->file == nullptr) {
    *in = FioInst{};
    in->index = index;
    unl_mtx(fio.mutex);
    return fail(MW_ERR_OPEN, "TSRA fio stream can't open file");
  }
  ff_fseek(in->file, 0, 2);
  const int64_t len = ff_ftell(in->file);
  in->length = len < 0 ? 0 : static_cast<uint64_t>(len);
  ff_fseek(in->file, 0, 0);
  in->large_write = fio.large_write;
  in->write_limit = fio.write_limit;
  in->sync_bytes = fio.sync_bytes;
  in->monitor_size = fio.monitor_size;
  in->min_speed = fio.min_speed;
  in->slow_limit = (fio.slow_window + 500) / 1000 * fio.slow_rate;
  in->sync_enable = fio.sync_enable;
  in->monitor_enable = fio.monitor_enable;
  in->skip = fio.skip;
  in->status = ST_OPEN;
  h->inst = in;
  unl_mtx(fio.mutex);
  return 0;
}

int fio_close(STREAM_CONTEXT* h) {
  FioInst* in = inst_of(h);
  if (in == nullptr) return -1;
  loc_mtx(fio.mutex);
  const int r = ff_fclose(in->file);
  if (r != 0) {
    printk("file io close fail");
    mw_msgmgr_post(mw_err(kStreams, MW_ERR_CLOSE), 0, 0);
  }
  const uint8_t index = in->index;
  *in = FioInst{};
  in->index = index;
  h->inst = nullptr;
  unl_mtx(fio.mutex);
  return r;
}

int fio_read(STREAM_CONTEXT* h, uint32_t size, void* buf) {
  FioInst* in = inst_of(h);
  if (in == nullptr) return -1;
  bool ok = true;
  const bool watch = watched(in, size);
  const uint32_t t0 = watch ? now_ms(&ok) : 0;
  if (!ok) printk("TSRA file stream str_fio_read get time s fail");
  const uint32_t n = ff_fread(buf, 1, size, in->file);
  if (n != size && ff_feof(in->file) != 1) {
    io_error(in, ST_READ_ERR);
    printk("TSRA file stream can't read enough data pf_errnum= %d", static_cast<int>(pf_errnum()));
    mw_msgmgr_post(mw_err(kStreams, MW_ERR_READ), 0, 0);
    return -1;
  }
  if (watch && ok) speed_watch(in, n, t0);
  return static_cast<int>(n);
}

int fio_write(STREAM_CONTEXT* h, uint32_t size, const void* buf) {
  FioInst* in = inst_of(h);
  if (in == nullptr) return -1;
  bool ok = true;
  const bool watch = watched(in, size);
  const uint32_t t0 = watch ? now_ms(&ok) : 0;
  if (!ok) printk("TSRA file stream str_fio_read get time s fail");
  const uint32_t n = ff_fwrite(buf, 1, size, in->file);
  if (n != size) {
    io_error(in, ST_WRITE_ERR);
    printk("TSRA file stream can't write enough data pf_errnum= %d", static_cast<int>(pf_errnum()));
    mw_msgmgr_post(mw_err(kStreams, MW_ERR_WRITE), 0, 0);
    return static_cast<int>(n);
  }
  if (watch && ok) speed_watch(in, n, t0);
  if (in->sync_enable != 0) {
    in->bytes_since_sync += n;
    if (n > in->large_write) ++in->writes_since_sync;
    if (in->bytes_since_sync >= in->sync_bytes || in->writes_since_sync >= in->write_limit) {
      ff_fsync(in->file);
      in->bytes_since_sync = 0;
      in->writes_since_sync = 0;
    }
  }
  return static_cast<int>(size);
}

int fio_seek(STREAM_CONTEXT* h, int64_t offset, int origin) {
  FioInst* in = inst_of(h);
  if (in == nullptr) return -1;
  const int r = ff_fseek(in->file, offset, origin);
  if (r >= 0) return r;
  io_error(in, ST_SEEK_ERR);
  fail(MW_ERR_SEEK, "TSRA file io seek fail");
  return r;
}

int fio_eos(STREAM_CONTEXT* h) {
  FioInst* in = inst_of(h);
  return in == nullptr ? -1 : ff_feof(in->file);
}

uint64_t fio_position(STREAM_CONTEXT* h) {
  FioInst* in = inst_of(h);
  if (in == nullptr) return ~0ull;
  return static_cast<uint64_t>(ff_ftell(in->file));
}

uint64_t fio_length(STREAM_CONTEXT* h) {
  FioInst* in = inst_of(h);
  if (in == nullptr) return ~0ull;
  if (in->file == nullptr) {
    fail(MW_ERR_OPEN, "FIO getlength: no file");
    return ~0ull;
  }
  return in->length;
}

const STREAM_DESC kFioDesc = {fio_init,  hook,     hook,      fio_set,  fio_get, fio_func,     fio_status, fio_open,
                              fio_close, fio_read, fio_write, fio_seek, fio_eos, fio_position, fio_length};

}  // namespace

const STREAM_DESC* str_fio_desc() { return &kFioDesc; }

void str_fio_reset() {
  fio = kDefaults;
  fio.max_inst = STR_FIO_MAX_INST;
}
