// The PC-camera stream (see str_pccam.h).
#include "src/mw/streams/str_pccam.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"

namespace {

struct PccamState {
  uint8_t inited;
  uint8_t max_inst;
  uint16_t mutex;
  PCCAM_INST* inst;
  uint32_t closed;
  uint32_t attr;
};

PccamState pc = {0, 1, 0, nullptr, 1, PCCAM_ATTR_DEFAULT};
PCCAM_LINK link_rec{};

constexpr uint32_t kStreams = 0xb2;
constexpr uint32_t kBounceAlign = 8;

int fail(uint32_t n, const char* text) { return mw_impl_fail(kStreams, n, text); }

int post(uint32_t n) {
  mw_msgmgr_post(mw_err(kStreams, n), 0, 0);
  return -1;
}

PCCAM_INST* inst_of(STREAM_CONTEXT* h) {
  if (h == nullptr) {
    fail(MW_ERR_NULL_CONTEXT, "TSRA external io context of stream has NULL");
    return nullptr;
  }
  if (h->inst == nullptr) {
    fail(MW_ERR_INSTANCE_ALLOC, "TSRA external io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<PCCAM_INST*>(h->inst);
}

PCCAM_USB_STATE usb_state() {
  PCCAM_USB_STATE s{};
  if (link_rec.state != nullptr) link_rec.state(&s);
  return s;
}

int pc_init() {
  if (pc.inited) {
    printk("TSRA fio stream was initialized before");
    return post(MW_ERR_INIT_TWICE);
  }
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) return fail(MW_ERR_MUTEX, "TSRA fio stream can't create mutex");
  void* area = nullptr;
  const uint32_t size = pc.max_inst * static_cast<uint32_t>(sizeof(PCCAM_INST));
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    del_mtx(m);
    return fail(MW_ERR_MODULE_ALLOC, "STREAM_FIO: allocate context fail");
  }
  std::memset(area, 0, size);
  pc.inst = static_cast<PCCAM_INST*>(area);
  pc.mutex = static_cast<uint16_t>(m);
  pc.inited = 1;
  return 0;
}

int hook() { return 0; }

int pc_set(STREAM_CONTEXT* h, uint32_t id, mw_arg value) {
  if (h == nullptr && id == MW_STREAM_SET_ATTR) {
    if (pc.inited) loc_mtx(pc.mutex);
    pc.attr = static_cast<uint32_t>(value);
    if (pc.inited) unl_mtx(pc.mutex);
    return 0;
  }
  printk("STREAM_PCCAM: PARAM_SET ID unknown");
  return post(MW_ERR_UNKNOWN_PARAM);
}

int pc_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  if (id != MW_STREAM_GET_ATTR || out == nullptr) return post(MW_ERR_UNKNOWN_PARAM);
  if (h != nullptr) {
    printk("STREAM_PCCAM: PARAM_GET ID unknown");
    return post(MW_ERR_UNKNOWN_PARAM);
  }
  *static_cast<mw_arg*>(out) = pc.attr;
  return 0;
}

int pc_func(uint32_t code, mw_arg param, mw_arg third) {
  if (!pc.inited) return post(MW_ERR_INIT_TWICE);
  if (code == MW_STREAM_WAIT_FREE) {
    while (pc.closed == 0) dly_tsk(50);
    return 0;
  }
  if (code == MW_STREAM_PCCAM_CONFIG) {
    auto* h = reinterpret_cast<STREAM_CONTEXT*>(param);
    const auto* cfg = reinterpret_cast<const PCCAM_CONFIG*>(third);
    if (h == nullptr || h->inst == nullptr || cfg == nullptr) return 0;
    loc_mtx(pc.mutex);
    PCCAM_INST* in = static_cast<PCCAM_INST*>(h->inst);
    in->kind = cfg->kind;
    in->config = *cfg;
    unl_mtx(pc.mutex);
    return 0;
  }
  post(MW_ERR_UNKNOWN_FUNC);
  return 0;
}

int pc_status(STREAM_CONTEXT*) { return 0; }

int pc_open(STREAM_CONTEXT* h, const void*, const void*) {
  if (h == nullptr) return fail(MW_ERR_NULL_CONTEXT, "TSRA external io context of stream has NULL");
  if (!pc.inited) return post(MW_ERR_INIT_TWICE);
  loc_mtx(pc.mutex);
  PCCAM_INST* in = nullptr;
  for (uint32_t i = 0; i < pc.max_inst && in == nullptr; ++i)
    if (pc.inst[i].in_use == 0) {
      in = &pc.inst[i];
      in->in_use = 1;
      in->index = static_cast<uint16_t>(i);
    }
  if (in == nullptr) {
    unl_mtx(pc.mutex);
    return fail(MW_ERR_TOO_MANY, "STREAM_PCCAM: too many instances");
  }
  h->inst = in;
  in->kind = 4;
  if (in->opened) printk("!!!!!!! pccam stream is opened without close !!!!!!!");
  in->frames = in->audio_frames = in->picture_frames = 0;
  in->mark = 0xcc;
  void* aligned = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&aligned, &raw, PCCAM_BOUNCE_BYTES, kBounceAlign, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("get_align_buf failed");
    mw_msgmgr_post(mw_err(kStreams, MW_ERR_OPEN), 0, 0);
    aligned = raw = nullptr;
  }
  in->bounce = static_cast<uint8_t*>(aligned);
  in->bounce_raw = raw;
  in->default_rate = PCCAM_DEFAULT_RATE;
  const uint32_t host = usb_state().mjpeg_rate;
  in->rate = (host == 0 || host > in->default_rate) ? in->default_rate : host;
  in->rate_diff = in->default_rate - in->rate;
  in->rate_acc = 0;
  printk("pccam_stream(): MJPEG default fr = %d, MJPEG current fr = %d.", static_cast<int>(in->default_rate),
         static_cast<int>(in->rate));
  in->opened = 1;
  pc.closed = 0;
  printk("pccam stream opened");
  unl_mtx(pc.mutex);
  return 0;
}

int pc_close(STREAM_CONTEXT* h) {
  PCCAM_INST* in = inst_of(h);
  if (in == nullptr) return -1;
  loc_mtx(pc.mutex);
  int r = 0;
  if (in->bounce_raw != nullptr && rel_align_buf(in->bounce_raw, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("rel_align_buf failed");
    mw_msgmgr_post(mw_err(kStreams, MW_ERR_CLOSE), 0, 0);
    r = -1;
  }
  const uint16_t index = in->index;
  std::memset(in, 0, sizeof(*in));
  in->index = index;
  h->inst = nullptr;
  pc.closed = 1;
  printk("pccam stream closed");
  unl_mtx(pc.mutex);
  return r;
}

int pc_read(STREAM_CONTEXT*, uint32_t, void*) { return 0; }

int pc_write(STREAM_CONTEXT* h, uint32_t size, const void* buf) {
  PCCAM_INST* in = inst_of(h);
  if (in == nullptr) return -1;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(buf);
  in->last = static_cast<const uint8_t*>(buf);
  in->config.address = dram_bus(buf);
  const PCCAM_USB_STATE s = usb_state();
  const int skipped = static_cast<int>(size);
  if (in->kind == PCCAM_KIND_NONE) return skipped;
  if (in->kind == PCCAM_KIND_PICTURE && (s.flags[1] & 1u) != 0) return skipped;
  if (in->kind == PCCAM_KIND_AUDIO && (s.flags[0] & 1u) != 0) return skipped;
  ++in->frames;
  uint8_t pipe = PCCAM_PIPE_VIDEO;
  if (in->kind == PCCAM_KIND_AUDIO) {
    ++in->audio_frames;
    pipe = PCCAM_PIPE_AUDIO;
  } else if (in->kind == PCCAM_KIND_PICTURE) {
    ++in->picture_frames;
  }
  // The host's frame rate below the encoder's: every picture whose share
  // of the difference makes up a whole frame is dropped.
  if (s.format == 2 || s.format == 8) {
    if (in->rate_acc >= in->rate) {
      printk("App drop frame(%d).", static_cast<int>(in->rate_acc));
      in->rate_acc -= in->rate;
      return skipped;
    }
    in->rate_acc += in->rate_diff;
  }
  const uint8_t* from = static_cast<const uint8_t*>(buf);
  // The ring in memory: from its first byte to past its last (none
  // outside DRAM).
  uintptr_t ring_start = 0, ring_end = 0;
  if (in->config.ring_end >= in->config.ring_start && in->config.ring_start != 0) {
    const uint8_t* first = static_cast<const uint8_t*>(dram_ptr(in->config.ring_start));
    const uint8_t* last = static_cast<const uint8_t*>(dram_ptr(in->config.ring_end));
    if (first != nullptr && last != nullptr) {
      ring_start = reinterpret_cast<uintptr_t>(first);
      ring_end = reinterpret_cast<uintptr_t>(last) + 1;
    }
  }
  if (ring_end != 0 && addr >= ring_start && addr < ring_end && size >= ring_end - addr) {
    // The frame runs round the end of the ring: both parts are joined in
    // the bounce buffer, so that it goes out as one transfer. A frame that
    // does not fit the bounce buffer is lost.
    if (in->bounce == nullptr || size > PCCAM_BOUNCE_BYTES || size > ring_end - ring_start) {
      printk("pccam stream: frame of %u bytes can't be joined", static_cast<unsigned>(size));
      return skipped;
    }
    const uint32_t first = static_cast<uint32_t>(ring_end - addr);
    std::memcpy(in->bounce, from, first);
    const uint8_t* start = reinterpret_cast<const uint8_t*>(ring_start);
    if (size > first) std::memcpy(in->bounce + first, start, size - first);
    from = in->bounce;
  }
  uint32_t sent = 0;
  if (link_rec.tx != nullptr) link_rec.tx(pipe, from, size, &sent, 0);
  return 0;
}

int pc_seek(STREAM_CONTEXT*, int64_t, int) { return 0; }
uint64_t pc_zero(STREAM_CONTEXT*) { return 0; }

const STREAM_DESC kPccamDesc = {pc_init,  hook,    hook,     pc_set,  pc_get,   pc_func, pc_status, pc_open,
                                pc_close, pc_read, pc_write, pc_seek, pc_close, pc_zero, pc_zero};

}  // namespace

const STREAM_DESC* str_pccam_desc() { return &kPccamDesc; }

void pccam_stream_set_link(const PCCAM_LINK* link) { link_rec = link != nullptr ? *link : PCCAM_LINK{}; }

uint32_t pccam_stream_closed() { return pc.closed; }

void str_pccam_reset() {
  pc = PccamState{0, 1, 0, nullptr, 1, PCCAM_ATTR_DEFAULT};
  link_rec = PCCAM_LINK{};
}
