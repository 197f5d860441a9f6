#include "src/mw/formats/iso/dummymux.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"

namespace {

constexpr uint32_t kMaxMiB = 1850;
// The raw capture buffer (the DSP's raw pictures), read as a ring.
constexpr uint32_t kRawBase = 0xc0570000u, kRawLimit = 0xc3ffffffu;

struct Module {
  uint8_t inited;
  uint8_t max;
  int16_t mutex;
  dummymux_inst_t* table;
};
Module g_mod = {0, 2, 0, nullptr};

int post(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

int take_table(uint32_t n) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, n * sizeof(dummymux_inst_t)) != 0) return -1;
  std::memset(block, 0, n * sizeof(dummymux_inst_t));
  g_mod.table = static_cast<dummymux_inst_t*>(block);
  return 0;
}

// One ring: host pointers of its bytes.
struct Ring {
  uintptr_t start, end;
  uint32_t base;
};
Ring ring_of(uint32_t base, uint32_t limit) {
  const uintptr_t s = iso_ring_start(base);
  return {s, s + (limit - base + 1), base};
}

int write_frame(const STREAM_DESC* s, STREAM_CONTEXT* h, const Ring& r, const bits_info_t* d, uint32_t size) {
  if (fmt_write_stream(s, h, size, fmt_frame_ptr(d, r.base, r.start), r.start, r.end) < 0) {
    printk("dummymux_process(): fmt_write_stream() fail.");
    return -1;
  }
  return 0;
}

// Movie and sound recordings: frames in order until the limit.
int stream_frames(FMT_CONTEXT* h, dummymux_inst_t* in, uint32_t limit) {
  const bool movie = h->kind == FMT_KIND_MOVIE;
  fmt_movie_t* m = movie ? static_cast<fmt_movie_t*>(h->media) : nullptr;
  fmt_sound_t* snd = movie ? nullptr : static_cast<fmt_sound_t*>(h->media);
  const STREAM_DESC* s = movie ? m->p_sink : snd->sink;
  STREAM_CONTEXT* sh = movie ? m->sink : snd->sink_ctx;
  const uint32_t obj = movie ? m->video_obj : snd->iav_obj;
  const MW_FRAME_OPS* frames = movie ? m->frames : snd->frames;
  const Ring r = movie ? ring_of(m->video_base, m->video_limit) : ring_of(snd->bits_base, snd->bits_limit);
  uint32_t taken = 0, n = 1;
  while (taken < limit) {
    if ((s->position(sh) >> 20) >= kMaxMiB) return -3;
    const bits_info_t* d = mw_frame_peek(frames, obj, n);
    if (d == nullptr) return -2;
    const uint32_t size = d->size();
    if (size == 0) return -2;
    if (movie && (static_cast<uint32_t>(fmt_frame_class(d)) != m->video_class || d->taken())) {
      if (++n > limit) return -2;
      continue;
    }
    if (!movie && d->taken()) {
      if (++n > limit) return -2;
      continue;
    }
    if (d->eos()) return -6;
    const uint32_t type = d->type();
    if (movie && in->field == 0 && type < BITS_TYPE_PRIMARY) {
      if (m->first_pts == 0) m->first_pts = d->pts;
      m->last_pts = static_cast<uint64_t>(fmt_mux_extend_ts(&m->ts, d->pts));
      m->ts.ref = m->ts.last >= (1ull << 29) ? m->ts.last - (1ull << 29) : 0;
    }
    if (write_frame(s, sh, r, d, size) != 0) {
      if (movie)
        m->error = 1;
      else
        snd->write_error = 1;
      post(FMT_E_WRITE);
      return -1;
    }
    if (movie) {
      if (in->field == 0 && m->video_present) ++m->vcount;
      if (m->mode > 1) in->field ^= 1u;
    }
    mw_frame_take(frames, obj, d);
    ++taken;
    ++n;
  }
  return 0;
}

int still(FMT_CONTEXT* h, uint32_t mode, uint32_t limit) {
  fmt_image_t* im = static_cast<fmt_image_t*>(h->media);
  const Ring r = ring_of(im->base, im->limit);
  if (im->capture_kind == 2) {
    const bits_info_t* d = nullptr;
    for (uint32_t n = 1; n <= limit && d == nullptr; ++n) {
      const bits_info_t* c = mw_frame_peek(im->frames, im->obj, n);
      if (c == nullptr || c == &mw_frame_none) break;
      if (fmt_frame_class(c) == 2 && !c->taken()) d = c;
    }
    if (d == nullptr) return -2;
    printk(" dummy piv mux %d", static_cast<int>(d->frame_num));
    const uint32_t size = d->size();
    if (d->eos()) {
      mw_frame_take(im->frames, im->obj, d);
      return -6;
    }
    if (size == 0) return -2;
    if (write_frame(im->p_sink, im->sink, r, d, size) != 0) {
      im->error = 1;
      return -1;
    }
    mw_frame_take(im->frames, im->obj, d);
    return 1;
  }
  if (im->capture_mode == 11) {
    // Raw sensor data: width x height 16-bit samples at the raw address of
    // the DSP's status, inside the raw capture ring. An address or a size
    // outside the ring is a failed write (nothing outside it is read).
    const uint32_t raw = im->frames != nullptr && im->frames->raw_pic_addr != nullptr ? im->frames->raw_pic_addr() : 0;
    printk("CFA capture, rawaddr = %x", static_cast<unsigned>(raw));
    const uint32_t at = 0xc0000000u | (raw & 0x1fffffffu);
    const uint64_t size = uint64_t(im->raw_w) * im->raw_h * 2;
    const Ring rr = ring_of(kRawBase, kRawLimit);
    if (raw == 0 || size == 0 || at < kRawBase || at > kRawLimit || size > uint64_t(kRawLimit - at) + 1 ||
        fmt_write_stream(im->p_sink, im->sink, static_cast<uint32_t>(size), rr.start + (at - kRawBase), rr.start,
                         rr.end) < 0) {
      printk("dummymux_process(): fmt_write_stream() fail.");
      im->error = 1;
    }
    mw_frame_release(im->frames, im->obj);
    return 0;
  }
  // The picture is written once, as big as its descriptor says.
  const bits_info_t* d = mw_frame_peek(im->frames, im->obj, mode == 3 ? 2 : 1);
  if (d == nullptr || d->empty()) return -2;
  if (write_frame(im->p_sink, im->sink, r, d, d->size()) != 0) im->error = 1;
  mw_frame_release(im->frames, im->obj);
  return 0;
}

int hook() { return 0; }

}  // namespace

void dummymux_reset() { g_mod = Module{0, 2, 0, nullptr}; }

int fmt_dummymux_init() {
  if (g_mod.inited) {
    printk("TSRA Dummymux was inited before");
    return post(FMT_E_INIT_TWICE);
  }
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cm);
  if (mtx <= 0) {
    printk("TSRA Dummymux can't create mutex");
    return post(FMT_E_MUTEX);
  }
  if (take_table(g_mod.max) != 0) {
    del_mtx(mtx);
    printk("FMT_DUMMY: allocate context fail");
    return post(FMT_E_NO_CTX);
  }
  g_mod.mutex = static_cast<int16_t>(mtx);
  g_mod.inited = 1;
  return 0;
}

int fmt_dummymux_set_param(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS || !g_mod.inited) return post(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  const uint32_t n = static_cast<uint32_t>(value) & 0xffu;
  int r = 0;
  if (n == g_mod.max && g_mod.table != nullptr) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(n));
  } else {
    if (g_mod.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, g_mod.table);
    g_mod.table = nullptr;
    g_mod.max = static_cast<uint8_t>(n);
    if (take_table(n) != 0) {
      printk("FMT: allocate dummymux fmt context fail");
      r = post(FMT_E_REALLOC);
    }
  }
  unl_mtx(g_mod.mutex);
  return r;
}

int fmt_dummymux_get_param(FMT_CONTEXT*, uint32_t, void*) { return post(FMT_E_UNKNOWN); }

int fmt_dummymux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h == nullptr) {
    if (code == MW_FMT_CHECK_EXT) return fmt_get_extension(mw_ptr<const char16_t>(param)) != nullptr ? 0 : -1;
    if (code == MW_FMT_GET_KIND) return 1;
    if (code == MW_FMT_EST_RESERVE) return 1024;
    if (code == MW_FMT_TAKES_AUDIO_START) return -1;
  }
  printk("DUMMYMUX fmt_dummymux_func() no such command 0x%x", static_cast<unsigned>(code));
  return post(FMT_E_UNKNOWN);
}

int dummymux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || !g_mod.inited) return post(FMT_E_NO_CTX);
  loc_mtx(g_mod.mutex);
  dummymux_inst_t* in = nullptr;
  for (uint32_t i = 0; g_mod.table != nullptr && i < g_mod.max && in == nullptr; ++i)
    if (g_mod.table[i].in_use == 0) in = &g_mod.table[i];
  if (in == nullptr) {
    unl_mtx(g_mod.mutex);
    printk("TSRA dummymux has too many instances");
    return post(FMT_E_TOO_MANY);
  }
  *in = dummymux_inst_t{static_cast<uint16_t>(in - g_mod.table), 1, 0};
  h->inst = in;
  int r = 0;
  if (h->kind == FMT_KIND_MOVIE) {
    fmt_movie_t* m = static_cast<fmt_movie_t*>(h->media);
    isomux_reset_tracks(m);
    m->ts = FMT_TS_TRACK{};
    m->ts.scale = m->ts.scale2 = FMT_SCALE_ONE;
    m->ts.offset_disable = 1;
    m->ts.first_frame = 1;
    char name[FMT_MOVIE_NAME_UNITS];
    iso_name_text(m->name, name, sizeof name);
    if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
      printk("dummymux_open(): p_strio_new->open(%s) fail.", name);
      *in = dummymux_inst_t{in->slot, 0, 0};
      h->inst = nullptr;
      r = post(FMT_E_OPEN);
    } else {
      printk("DUMMYMUX: %s opened", name);
    }
  }
  unl_mtx(g_mod.mutex);
  return r;
}

int fmt_dummymux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->inst == nullptr || !g_mod.inited) return 0;
  loc_mtx(g_mod.mutex);
  auto* in = static_cast<dummymux_inst_t*>(h->inst);
  int r = 0;
  // A movie's file was opened by the open: it is closed here, as the
  // container muxers close theirs, so that its last buffered bytes reach the
  // card and the recorder's wait for the stream to be free ends.
  if (h->kind == FMT_KIND_MOVIE && h->media != nullptr) {
    fmt_movie_t* m = static_cast<fmt_movie_t*>(h->media);
    m->end_pos = m->p_sink != nullptr ? m->p_sink->position(m->sink) : 0;
    if (m->p_sink != nullptr && m->p_sink->close(m->sink) != 0) {
      printk("fmt_dummymux_close(): p_sink->close() fail.");
      m->error = 1;
      r = post(FMT_E_CLOSE);
    }
  }
  *in = dummymux_inst_t{in->slot, 0, 0};
  h->inst = nullptr;
  unl_mtx(g_mod.mutex);
  return r;
}

int dummymux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return post(FMT_E_NO_CTX);
  auto* in = static_cast<dummymux_inst_t*>(h->inst);
  const uint32_t c = static_cast<uint32_t>(count);
  if (h->kind == FMT_KIND_IMAGE) return still(h, mode, c);
  return stream_frames(h, in, c == 0 ? 0x7fffffffu : c * 3 / 2);
}

const FMT_DESC* fmt_dummymux_desc() {
  static const FMT_DESC d = {fmt_dummymux_init, hook, hook,          fmt_dummymux_set_param, fmt_dummymux_get_param,
                             fmt_dummymux_func, hook, dummymux_open, fmt_dummymux_close,     dummymux_process};
  return &d;
}
