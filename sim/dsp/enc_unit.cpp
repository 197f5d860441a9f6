// The encode unit: GOP, access units, descriptors and flow control.
#include "sim/dsp/enc_unit.h"

#include "sim/dsp/dot_chart.h"

#include <pthread.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sim/dsp/dsp.h"
#include "sim/dsp/fpn_defects.h"
#include "sim/dsp/osd_blend.h"
#include "sim/dsp/stats_unit.h"
#include "sim/dsp/vout.h"
#include "sim/dsp/warp_crop.h"

namespace dsp {

namespace {

#if defined(__x86_64__)
// The CRC-32 of whole 16-byte blocks (n a multiple of 16, at least 64) by
// carry-less multiplication: four 128-bit lanes folded over 64 bytes at a
// time, folded into one, then reduced to 32 bits (Barrett). crc is the
// register as it stands, inverted as the byte loop keeps it.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}
__attribute__((target("pclmul,sse4.1"))) inline __m128i load16(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold(const uint8_t* p, size_t n, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4u, 0x01c6e41596u};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0u, 0x00ccaa009eu};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124u, 0};
  alignas(16) static const uint64_t poly[2] = {0x01db710641u, 0x01f7011641u};
  __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = fold16(x1, k, load16(p));
    x2 = fold16(x2, k, load16(p + 16));
    x3 = fold16(x3, k, load16(p + 32));
    x4 = fold16(x4, k, load16(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold16(x1, k, x2);
  x1 = fold16(x1, k, x3);
  x1 = fold16(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold16(x1, k, load16(p));
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

bool have_clmul() {
  static const bool on = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return on;
}
#endif

// zlib's CRC-32 of any length.
uint32_t crc32_zlib(const uint8_t* p, size_t n, uint32_t crc) {
  uLong c = crc;
  for (constexpr size_t kStep = size_t(1) << 30; n;) {
    const size_t k = n < kStep ? n : kStep;
    c = ::crc32(c, p, static_cast<uInt>(k));
    p += k;
    n -= k;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace

// The standard CRC-32 (reflected, 0xedb88320), zlib's: the whole 16-byte
// blocks of a coded picture folded with carry-less multiplication where the
// host has it (some ten times faster than zlib's words), the rest through
// zlib.
uint32_t crc32_bytes(const uint8_t* p, size_t n, uint32_t crc) {
#if defined(__x86_64__)
  if (n >= 256 && have_clmul()) {
    const size_t whole = n & ~size_t(15);
    crc = ~crc32_fold(p, whole, ~crc);
    p += whole;
    n -= whole;
  }
#endif
  return crc32_zlib(p, n, crc);
}

CodeThread::~CodeThread() {
  if (!t_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    quit_ = true;
  }
  cv_.notify_all();
  t_.join();
}

void CodeThread::run(std::function<void()> job) {
  wait();
  if (!t_.joinable()) {
    t_ = std::thread([this] { loop(); });
    // Named, so that a profile tells it from the encoder's own threads.
    pthread_setname_np(t_.native_handle(), "dsp-coder");
  }
  {
    std::lock_guard<std::mutex> g(m_);
    job_ = std::move(job);
    busy_ = true;
  }
  cv_.notify_all();
}

void CodeThread::wait() {
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [this] { return !busy_; });
}

void CodeThread::loop() {
  std::unique_lock<std::mutex> g(m_);
  for (;;) {
    cv_.wait(g, [this] { return busy_ || quit_; });
    if (busy_) {
      std::function<void()> job = std::move(job_);
      g.unlock();
      job();
      g.lock();
      busy_ = false;
      cv_.notify_all();
    } else if (quit_) {
      return;
    }
  }
}

uint8_t EncUnit::gop_type(uint64_t k, uint32_t m, uint32_t n, uint32_t idr) {
  if (m == 0) m = 1;
  if (n == 0) n = 1;
  if (idr == 0) idr = 1;
  if (k % (uint64_t(n) * idr) == 0) return kPicIdr;
  const uint64_t j = k % n;
  if (j == 0) return kPicI;
  if (j % m == 0) return kPicP;
  // Closed GOP: a B needs the next anchor inside this GOP.
  return (j / m + 1) * m < n ? kPicB : kPicP;
}

int EncUnit::take_coded(Stream& st, std::vector<X264Picture>& out) {
  out.clear();
  if (!st.coding) return 0;
  st.coder.wait();
  st.coding = false;
  out.swap(st.coded);
  return st.coded_rc;
}

void EncUnit::drop_coding(Stream& st) {
  std::vector<X264Picture> out;
  take_coded(st, out);
}

void EncUnit::close_dump() {
  if (dump_) std::fclose(dump_);
  dump_ = nullptr;
}

void EncUnit::reset(Dsp&) {
  close_dump();
  for (Stream& st : st_) {
    drop_coding(st);
    st.enc.close();
    st.active = st.eos_pending = false;
  }
  log_.clear();
  drops_ = 0;
  matrix_set_ = false;
  cavlc_stream_ = kNoCavlc;
}

void EncUnit::on_mode_change(Dsp& d, Mode, Mode) {
  (void)d;
  iv_ = Interval::Off;
  if (active()) ++cuts_;
  close_dump();
  for (Stream& st : st_) {
    drop_coding(st);
    st.enc.close();
    st.active = st.eos_pending = false;
  }
}

int EncUnit::start(Dsp& d, const EncSetup& s) {
  const unsigned i = s.stream & 1u;
  Stream& st = st_[i];
  if (st.active || st.eos_pending) return -1;
  if (i == 1 && !st_[0].active) return -1;
  drop_coding(st);
  // One CAVLC stream: not the second while the first is coded so.
  if (i == 1 && s.pjpeg_size && cavlc_stream_ == 0) return -1;
  if (i == 0 && (s.desc_size < 32 || s.desc_size % 32 || s.bits_size < 1024 ||
                 !d.mem().valid(s.bits_base, s.bits_size) || !d.mem().valid(s.desc_base, s.desc_size)))
    return -1;
  X264Params p = s.vui;
  p.width = s.width;
  p.height = s.height;
  p.fps_num = s.fps_num;
  p.fps_den = s.fps_den;
  p.bframes = s.m > 1 ? s.m - 1 : 0;
  p.bitrate_kbps = s.bitrate_kbps;
  p.gop = s.n;
  p.refs = s.refs;
  p.cavlc = s.pjpeg_size != 0;
  p.threads = d.config().enc_threads;
  if (p.cavlc) {
    // The ARM-side CAVLC encoder's tables: 120 columns, 8160 macroblocks.
    const uint32_t cols = (s.width + 15) / 16, rows = (s.height + 15) / 16;
    if (cols > 120 || cols * rows > 8160 || s.pjpeg_size < 4096 || s.pjpeg_size % 32 ||
        !d.mem().valid(s.pjpeg_base, s.pjpeg_size)) {
      ++cavlc_cnt_.refused;
      return -1;
    }
  }
  if (st.enc.open(p) < 0) return -1;
  if (p.cavlc && (form_.set_sps(st.enc.sps()) < 0 || form_.set_pps(st.enc.pps()) < 0)) {
    st.enc.close();
    ++cavlc_cnt_.refused;
    return -1;
  }
  st.s = s;
  st.s.stream = i;
  st.x264 = p;
  if (i == 0 || p.cavlc) {
    // The pjpeg FIFO is the CAVLC stream's (one at a time).
    cavlc_stream_ = p.cavlc ? i : kNoCavlc;
    pj_base_ = p.cavlc ? DspMem::dsp_addr(s.pjpeg_base) : 0;
    pj_size_ = p.cavlc ? s.pjpeg_size : 0;
    pending_.clear();
    pj_wp_ = pj_used_ = 0;
  }
  if (i == 0) {
    s_ = s;
    s_.bits_base = DspMem::dsp_addr(s.bits_base);
    s_.desc_base = DspMem::dsp_addr(s.desc_base);
    s_.pjpeg_base = DspMem::dsp_addr(s.pjpeg_base);
    wp_ = 0;
    slot_ = 0;
    log_.clear();
    drops_ = 0;
    reported_ = 0;
    counted_ = 0;
    gop_pos_ = 0;
    pts_word_ = 0;
    iv_ = Interval::Off;
    fifo_end_ = 0;
    jpeg_no_ = 0;
  }
  st.active = true;
  st.resync = false;
  st.pic_plain[0] = st.pic_plain[1] = false;
  st.direct[0] = st.direct[1] = 0;
  st.k = 0;
  st.sensor_k = 0;
  st.frame_no = 0;
  st.last_index = -1;
  st.vin_seen = 0;
  st.vin_num = s.fps_num;
  st.vin_den = s.fps_den;
  st.duration = 0;
  st.last_pts = s.pts_base & 0x3fffffffu;
  d.state().enc_state = 1;
  return 0;
}

// One VIN frame in: true when the stream's frame rate takes it (the VIN
// rate may be higher; frames are taken evenly).
bool EncUnit::take_vin_frame(Stream& st) {
  const uint64_t a = st.vin_seen * st.s.fps_num * st.vin_den / (uint64_t(st.s.fps_den) * st.vin_num);
  ++st.vin_seen;
  const uint64_t b = st.vin_seen * st.s.fps_num * st.vin_den / (uint64_t(st.s.fps_den) * st.vin_num);
  return st.vin_seen == 1 || b > a;
}

uint32_t EncUnit::pts_of(const Stream& st, int64_t k) const {
  const uint64_t t = uint64_t(k) * 90000u * st.s.fps_den / st.s.fps_num;
  return uint32_t((st.s.pts_base + t) & 0x3fffffffu);
}

void EncUnit::on_vin_frame(Dsp& d, uint64_t, sim::Time t) {
  ++vin_frames_;
  vin_time_ = t;
  sensor_fresh_ = upsample_ <= 1 || (vin_frames_ - upsample_origin_) % upsample_ == 0;
  // The drawn scene follows the light and exposure the statistics measured.
  preview_scene_.set_luma_gain(d.stats().picture_gain_q10());
  for (Stream& st : st_) st.scene.set_luma_gain(d.stats().picture_gain_q10());
  flat_gain_q10_ = d.stats().picture_gain_q10();
  // And the colour of the light against the white balance.
  cast_q10_[0] = d.stats().picture_cast_q10(0);
  cast_q10_[1] = d.stats().picture_cast_q10(1);
  preview_scene_.set_colour_cast(cast_q10_[0], cast_q10_[1]);
  for (Stream& st : st_) st.scene.set_colour_cast(cast_q10_[0], cast_q10_[1]);
  if (clap_ && !st_[0].active) {
    // Nothing coded: the clap is heard at this frame.
    auto at = std::move(clap_);
    clap_ = nullptr;
    at(t);
  }
  for (unsigned i = 2; i-- > 0;)
    if (st_[i].eos_pending) write_eos(d, st_[i]);
  if (st_[0].active && iv_ == Interval::Shooting && iv_left_ == 0) {
    // The shot is complete: paused until the next one. The shot's last
    // picture stays in the encoder with the delayed ones (the next shot or
    // the stop writes it).
    iv_ = Interval::Paused;
    d.state().capture_state = 0;
    d.state().enc_state = 2;
  }
  if (iv_ == Interval::Paused) return;
  for (Stream& st : st_) {
    if (st.active && take_vin_frame(st))
      code_frame(d, st);
    else
      collect(d, st);
  }
}

namespace {

// One NV12 chroma row from its two planar rows.
void interleave(uint8_t* __restrict uv, const uint8_t* __restrict u, const uint8_t* __restrict v, uint32_t n) {
  uint32_t c = 0;
#ifdef __SSE2__
  for (; c + 16 <= n; c += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * c), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * c + 16), _mm_unpackhi_epi8(a, b));
  }
#endif
  for (; c < n; ++c) {
    uv[2 * c] = u[c];
    uv[2 * c + 1] = v[c];
  }
}

}  // namespace

void EncUnit::shown_scene(const Dsp& d, uint64_t& frame, uint32_t& w, uint32_t& h) const {
  const Stream& st = st_[0];
  if (st.active && (st.direct[st.cur] || !st.pic[st.cur].empty())) {
    frame = st.pic_k[st.cur];
    w = st.s.width;
    h = st.s.height;
    return;
  }
  // As preview_plane draws the idle preview.
  frame = vin_frames_;
  d.preproc_encode_size(w, h);
}

bool EncUnit::preview_plane(Dsp& d, Plane& pl) {
  if (d.state().mode != Mode::Encode || d.state().op_mode != kVideoMode) return false;
  const Stream& st = st_[0];
  if (st.active && st.direct[st.cur]) {
    // Drawn there: nothing to copy.
    const uint32_t pitch = (st.s.width + 31u) & ~31u;
    pl.y = st.direct[st.cur];
    pl.uv = pl.y + pitch * st.s.height;
    pl.pitch = pitch;
    pl.width = st.s.width;
    pl.height = st.s.height;
    pl.c422 = false;
    return true;
  }
  const std::vector<uint8_t>* pic = nullptr;
  uint32_t w = 0, h = 0;
  uint64_t key = 0;
  bool draw_here = false;  // the detailed scene's idle preview: drawn straight into the frame buffers
  if (st.active && !st.pic[st.cur].empty()) {
    w = st.s.width;
    h = st.s.height;
    pic = &st.pic[st.cur];
    key = st.k;
  } else {
    d.preproc_encode_size(w, h);
    if (w < 16 || h < 16) return false;
    key = vin_frames_ | uint64_t(1) << 63;
    draw_here = scene_ == SceneKind::Textured;
    if (key != preview_key_ && !draw_here) {
      shake(d, preview_scene_, w, h);
      if (scene_ == SceneKind::Dark)
        render_dark(d, w, h, vin_frames_, preview_pic_);
      else if (scene_ == SceneKind::Dots)
        render_dots(w, h, preview_pic_);
      else if (scene_ == SceneKind::Flat) {
        preview_pic_ = flat_[2].picture(w, h, flat_gain_q10_, shading_corner_, &vignette_, array_window(d));
        apply_colour_cast_i420(preview_pic_, w, h, cast_q10_[0], cast_q10_[1]);
      } else
        render_bars(w, h, vin_frames_, preview_pic_);
      crop_i420(preview_pic_, w, h, warp_crop_of(d, w, h));
    }
    pic = &preview_pic_;
  }
  const uint32_t pitch = (w + 31u) & ~31u, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint32_t size = pitch * (h + ch);
  const uint32_t base = frame_buf_ ? frame_buf_ : d.dsp_buf();
  const uint32_t room = frame_buf_ ? frame_buf_size_ : d.dsp_buf_size();
  if (base == 0 || size > room || !d.mem().valid(base, size) ||
      (!draw_here && pic->size() < size_t(w) * h + 2 * size_t(cw) * ch))
    return false;
  if (draw_here && (key != preview_key_ || preview_addr_ != base)) {
    uint8_t* y = d.mem().ptr(base, size);
    shake(d, preview_scene_, w, h);
    preview_scene_.render_nv12(w, h, vin_frames_, y, y + size_t(pitch) * h, pitch);
    crop_nv12(y, y + size_t(pitch) * h, pitch, w, h, warp_crop_of(d, w, h));
    preview_key_ = key;
    preview_addr_ = base;
  } else if (key != preview_key_ || preview_addr_ != base) {
    uint8_t* y = d.mem().ptr(base, size);
    const uint8_t* src = pic->data();
    for (uint32_t r = 0; r < h; ++r) std::memcpy(y + size_t(r) * pitch, src + size_t(r) * w, w);
    const uint8_t* u = src + size_t(w) * h;
    const uint8_t* v = u + size_t(cw) * ch;
    uint8_t* uv = y + size_t(pitch) * h;
    for (uint32_t r = 0; r < ch; ++r) interleave(uv + size_t(r) * pitch, u + size_t(r) * cw, v + size_t(r) * cw, cw);
    preview_key_ = key;
    preview_addr_ = base;
  }
  pl.y = base;
  pl.uv = base + pitch * h;
  pl.pitch = pitch;
  pl.width = w;
  pl.height = h;
  pl.c422 = false;
  return true;
}

void EncUnit::flat_picture(uint32_t w, uint32_t h, bool compensated, std::vector<uint8_t>& out,
                           const ArrayWindow& win) const {
  render_flat(w, h, flat_gain_q10_, shading_corner_, compensated ? &vignette_ : nullptr, win, out);
}

void EncUnit::shake(const Dsp& d, TexturedScene& s, uint32_t width, uint32_t height) const {
  double x = 0, y = 0;
  if (shake_) shake_(vin_time_, &x, &y);
  int32_t dx = 0, dy = 0;
  if (x != 0 || y != 0) {
    // Sensor pixels a degree (50 degrees across the picture without a
    // lens view), then the picture's pixels of a sensor pixel.
    const double sensor = lens_view_ ? lens_view_() : 0;
    const double px = sensor > 0 ? sensor * picture_px_per_sensor_px(d, width, height) : width / 50.0;
    dx = static_cast<int32_t>(std::lround(x * px));
    dy = static_cast<int32_t>(std::lround(y * px));
  }
  s.set_shift(dx, dy);
}

void EncUnit::draw(Dsp& d, Stream& st, unsigned i, uint64_t k) {
  std::vector<uint8_t>& pic = st.pic[i];
  shake(d, st.scene, st.s.width, st.s.height);
  if (scene_ == SceneKind::Textured)
    st.scene.render(st.s.width, st.s.height, k, pic);
  else if (scene_ == SceneKind::Dark)
    render_dark(d, st.s.width, st.s.height, k, pic);
  else if (scene_ == SceneKind::Dots)
    render_dots(st.s.width, st.s.height, pic);
  else if (scene_ == SceneKind::Flat) {
    pic = flat_[&st == &st_[0] ? 0 : 1].picture(st.s.width, st.s.height, flat_gain_q10_, shading_corner_, &vignette_,
                                                array_window(d));
    apply_colour_cast_i420(pic, st.s.width, st.s.height, cast_q10_[0], cast_q10_[1]);
  } else if (st.pic_plain[i])
    render_bars_next(st.s.width, st.s.height, st.pic_k[i], k, pic);
  else
    render_bars(st.s.width, st.s.height, k, pic);
  st.pic_k[i] = k;
}

uint32_t EncUnit::direct_place(Dsp& d, const Stream& st, unsigned i) const {
  if (&st != &st_[0] || scene_ != SceneKind::Textured || matrix_set_ || clap_ || d.osd_blend().mixes(0) ||
      d.state().mode != Mode::Encode || d.state().op_mode != kVideoMode)
    return 0;
  const uint32_t w = st.s.width, h = st.s.height;
  const uint32_t pitch = (w + 31u) & ~31u, size = pitch * (h + (h + 1) / 2);
  const uint32_t base = frame_buf_ ? frame_buf_ : d.dsp_buf();
  const uint32_t room = frame_buf_ ? frame_buf_size_ : d.dsp_buf_size();
  if (base == 0 || room / 2 < size || !d.mem().valid(base, 2 * size)) return 0;
  return base + i * size;
}

namespace {

// CPU seconds of the calling thread.
double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

void EncUnit::code_frame(Dsp& d, Stream& st) {
  // The picture is drawn, and made what the stream codes, in the buffer
  // the encoder does not read while it may still code the one before;
  // what it coded for that one is written after this one is given to it
  // (at the same virtual time), so the host codes while it draws and
  // writes.
  const unsigned i = st.cur ^ 1u;
  std::vector<uint8_t>& pic = st.pic[i];
  std::vector<X264Picture> before;
  int before_rc = 0;
  bool taken = false;
  const uint32_t w = st.s.width, h = st.s.height, pitch = (w + 31u) & ~31u;
  const uint32_t place = direct_place(d, st, i);
  // While upsampled, the periods without a new sensor frame code the last
  // one again.
  if (sensor_fresh_ || st.k == 0) st.sensor_k = st.k;
  const double drawing_from = thread_cpu_s();
  if (place) {
    // Over the picture being coded (the frame buffers moved): once it is
    // read.
    const uint32_t size = pitch * (h + (h + 1) / 2), old = st.coding ? st.direct[st.cur] : 0;
    if (old && place < old + size && old < place + size) {
      before_rc = take_coded(st, before);
      taken = true;
    }
    uint8_t* y = d.mem().ptr(place, size);
    shake(d, st.scene, w, h);
    st.scene.render_nv12(w, h, st.sensor_k, y, y + size_t(pitch) * h, pitch);
    crop_nv12(y, y + size_t(pitch) * h, pitch, w, h, warp_crop_of(d, w, h));
    st.pic_k[i] = st.sensor_k;
    st.pic_plain[i] = false;
  } else {
    draw(d, st, i, st.sensor_k);
    // The digital zoom's and the stabiliser's crop, before the date stamp.
    const CropShare crop = warp_crop_of(d, w, h);
    crop_i420(pic, w, h, crop);
    // Whatever changes the plain scene after the drawing (the crop, the
    // colour matrix, the OSD blend) makes the buffer's next picture drawn
    // afresh.
    const bool blend = d.osd_blend().mixes(st.s.stream);
    st.pic_plain[i] = scene_ == SceneKind::Bars && crop.whole() && !matrix_set_ && !blend;
    if (clap_ && &st == &st_[0]) {
      // The clap's flash: a white picture (the next is drawn afresh).
      const std::size_t luma = std::size_t(w) * h;
      std::fill(pic.begin(), pic.begin() + std::ptrdiff_t(std::min(luma, pic.size())), uint8_t(235));
      if (pic.size() > luma) std::fill(pic.begin() + std::ptrdiff_t(luma), pic.end(), uint8_t(128));
      st.pic_plain[i] = false;
      auto at = std::move(clap_);
      clap_ = nullptr;
      at(vin_time_);
    }
    if (matrix_set_) apply_rgb_to_yuv(pic, w, h);
    if (blend) d.osd_blend().apply(d, st.s.stream, pic.data(), w, h);
  }
  st.direct[i] = place;
  draw_cpu_ += thread_cpu_s() - drawing_from;
  if (!taken) before_rc = take_coded(st, before);
  const uint8_t t = gop_type(st.k, st.s.m, st.s.n, st.s.idr);
  const int64_t k = int64_t(st.k);
  st.cur = i;
  st.coding = true;
  if (place) {
    const uint8_t* y = d.mem().ptr(place, size_t(pitch) * h);
    const uint8_t* uv = y + size_t(pitch) * h;
    st.coder.run([&st, y, uv, pitch, k, t] {
      st.coded.clear();
      st.coded_rc = st.enc.encode_nv12(y, uv, pitch, k, t, st.coded);
    });
  } else {
    const uint8_t* data = pic.data();
    st.coder.run([&st, data, k, t] {
      st.coded.clear();
      st.coded_rc = st.enc.encode(data, k, t, st.coded);
    });
  }
  write_coded(d, st, before, before_rc);
  ++st.k;
  if (&st == &st_[0] && iv_ == Interval::Shooting && iv_left_) --iv_left_;
  if (st.duration && st.k >= st.duration) stop_stream(d, st.s.stream);
}

void EncUnit::settle() {
  for (Stream& st : st_)
    if (st.coding) st.coder.wait();
}

void EncUnit::write_coded(Dsp& d, Stream& st, const std::vector<X264Picture>& out, int rc) {
  if (rc < 0) ++d.state().error_code;
  for (const X264Picture& p : out) put(d, st, p);
}

void EncUnit::collect(Dsp& d, Stream& st) {
  std::vector<X264Picture> out;
  const int rc = take_coded(st, out);
  write_coded(d, st, out, rc);
}

// Nothing unconsumed in [at, at + size) of the bits ring (offsets), and
// nothing past the 0x3006 write limit. The ring-overlap fault writes over
// unconsumed bytes all the same.
bool EncUnit::room(Dsp& d, uint32_t at, uint32_t size) {
  if (size > s_.bits_size) return false;
  if (fifo_end_) {
    // Bytes from at up to the limit byte (fifo_end_ - 1), on the circle.
    const uint32_t avail = fifo_end_ > at ? fifo_end_ - at : fifo_end_ == at ? 0 : fifo_end_ + s_.bits_size - at;
    if (avail < size) return false;
  }
  if (d.fault_active(Fault::RingOverlap)) return true;
  // The ring's words read in place (start() checked that it lies in DRAM).
  const uint8_t* ring = d.mem().ptr(s_.desc_base, s_.desc_size);
  if (!ring) return false;
  const unsigned slots = s_.desc_size / 32;
  for (unsigned i = 0; i < slots; ++i) {
    const uint8_t* w = ring + 32 * i;
    const uint32_t sz = le32(w + 12) >> 8, w2 = le32(w + 8);
    if (sz == 0 || sz == BITS_INFO_EOS || w2 == BITS_INFO_NO_BYTES) continue;
    const uint32_t off = DspMem::dsp_addr(w2) - s_.bits_base;
    if (off >= s_.bits_size) continue;
    // Distance from the new frame's start to the busy frame's start and
    // back, on the circle.
    const uint32_t fwd = (off + s_.bits_size - at) % s_.bits_size;
    const uint32_t back = (at + s_.bits_size - off) % s_.bits_size;
    if (fwd < size || back < sz) return false;
  }
  return true;
}

void EncUnit::write_ring(Dsp& d, uint32_t at, const std::vector<uint8_t>& b) {
  const uint32_t first = uint32_t(std::min<size_t>(b.size(), s_.bits_size - at));
  d.mem().write(s_.bits_base + at, b.data(), first);
  if (first < b.size()) d.mem().write(s_.bits_base, b.data() + first, b.size() - first);
}

void EncUnit::put(Dsp& d, Stream& st, const X264Picture& p) {
  const uint32_t frame_no = st.frame_no++;
  if (st.s.stream == 0) gop_pos_ = p.type == kPicIdr || p.type == kPicI ? 1 : gop_pos_ + 1;
  if (st.resync && p.type != kPicIdr && p.type != kPicI) {
    ++drops_;
    return;
  }
  // The access unit is put together in a buffer kept from one picture to
  // the next.
  std::vector<uint8_t>& au = au_;
  au.clear();
  auto nal = [&au](const std::vector<uint8_t>& n) {
    static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
    au.insert(au.end(), kStart, kStart + 4);
    au.insert(au.end(), n.begin(), n.end());
  };
  const uint8_t ppt = p.type == kPicB ? 2 : p.type == kPicP ? 1 : 0;
  nal({0x09, uint8_t(ppt << 5 | 0x10)});
  if (p.type == kPicIdr || p.type == kPicI) {
    nal(st.enc.sps());
    nal(st.enc.pps());
  }
  for (const auto& sei : p.seis) nal(sei);
  const bool cavlc_form = cavlc_stream_ == st.s.stream;
  const size_t slice_at = au.size() + 4;
  for (const auto& s : p.slices) nal(s);
  for (const auto& f : p.fillers) nal(f);
  const uint32_t slot_addr = s_.desc_base + 32 * slot_;
  // The descriptor-overflow fault writes over an unconsumed descriptor.
  const bool slot_free = d.mem().desc(slot_addr).empty() || d.fault_active(Fault::DescOverflow);
  // In the CAVLC form the ring holds the header bytes only.
  std::vector<uint8_t> header;
  const std::vector<uint8_t>& ring = cavlc_form ? header : au;
  uint32_t pj_start = 0, pj_len = 0;
  if (au.size() >= 0xffffffu || !slot_free ||
      (cavlc_form && !put_cavlc(d, au, p.slices.size() == 1 ? slice_at : au.size(), header, pj_start, pj_len)) ||
      !room(d, wp_, uint32_t(ring.size()))) {
    if (cavlc_form && pj_len) {
      // The pjpeg words stay unused: give their room back.
      pj_used_ -= (pj_len + 31) / 32 * 32;
      pj_wp_ = (pj_wp_ + pj_size_ - (pj_len + 31) / 32 * 32) % pj_size_;
      pending_.pop_back();
    }
    ++drops_;
    st.resync = true;
    return;
  }
  st.resync = false;
  write_ring(d, wp_, ring);
  const uint32_t addr = s_.bits_base + wp_;
  const uint32_t crc = crc32_bytes(ring.data(), ring.size());
  const uint32_t pts = pts_of(st, p.index);
  d.mem().put_desc(slot_addr, {frame_no, pts, addr, bits_info_t::make_info(p.type, uint32_t(ring.size())),
                               uint32_t(st.s.stream) << 6, pj_start, pj_len, crc});
  log_.push_back({frame_no, p.type, p.index, pts, addr, uint32_t(ring.size()), crc, uint8_t(st.s.stream)});
  if (!flushing_) ++counted_;
  if (!dump_path_.empty() && st.s.stream == 0) {
    // Opened afresh by the stream's first picture, kept open until the
    // stream ends.
    if (frame_no == 0) {
      close_dump();
      dump_ = std::fopen(dump_path_.c_str(), "wb");
    } else if (!dump_) {
      dump_ = std::fopen(dump_path_.c_str(), "ab");
    }
    if (dump_) std::fwrite(au.data(), 1, au.size(), dump_);
  }
  if (p.index > st.last_index) st.last_index = p.index;
  st.last_pts = pts;
  if (st.s.stream == 0) pts_word_ = pts;
  wp_ = uint32_t((wp_ + ring.size()) % s_.bits_size);
  slot_ = (slot_ + 1) % (s_.desc_size / 32);
}

bool EncUnit::put_jpeg(Dsp& d, uint8_t type, const std::vector<uint8_t>& j) {
  if (!st_[0].active) return false;
  const uint32_t slot_addr = s_.desc_base + 32 * slot_;
  const bool slot_free = d.mem().desc(slot_addr).empty();
  if (j.empty() || j.size() >= 0xffffffu || !slot_free || !room(d, wp_, uint32_t(j.size()))) {
    ++drops_;
    return false;
  }
  write_ring(d, wp_, j);
  const uint32_t addr = s_.bits_base + wp_;
  d.mem().put_desc(slot_addr, {jpeg_no_++, st_[0].last_pts, addr, bits_info_t::make_info(type, uint32_t(j.size())), 0,
                               0, 0, crc32_bytes(j.data(), j.size())});
  wp_ = uint32_t((wp_ + j.size()) % s_.bits_size);
  slot_ = (slot_ + 1) % (s_.desc_size / 32);
  return true;
}

void EncUnit::stop(Dsp& d) {
  stop_stream(d, 1);
  stop_stream(d, 0);
}

void EncUnit::stop_stream(Dsp& d, unsigned stream) {
  Stream& st = st_[stream & 1u];
  if (!st.active) return;
  if (!st_[(stream & 1u) ^ 1u].active) reported_ = counted_;
  // The stop writes the picture being coded and the delayed ones.
  flushing_ = true;
  collect(d, st);
  std::vector<X264Picture> out;
  const int rc = st.enc.flush(out);
  write_coded(d, st, out, rc);
  flushing_ = false;
  if (st.s.stream == 0) close_dump();
  st.enc.close();
  st.active = false;
  st.eos_pending = true;
  write_eos(d, st);
}

// The end-of-stream descriptor waits for a free slot (never over an
// unconsumed one). The encoder is idle once every stream wrote its own.
void EncUnit::write_eos(Dsp& d, Stream& st) {
  const uint32_t slot_addr = s_.desc_base + 32 * slot_;
  if (!d.mem().desc(slot_addr).empty()) return;
  st.eos_pending = false;
  d.mem().put_desc(slot_addr, {0xffffffffu, uint32_t(pts_of(st, st.last_index + 1)), BITS_INFO_NO_BYTES,
                               bits_info_t::make_info(0, BITS_INFO_EOS), uint32_t(st.s.stream) << 6, 0, 0, 0});
  slot_ = (slot_ + 1) % (s_.desc_size / 32);
  if (active() || eos_pending()) return;
  d.state().enc_state = 0;
  if (iv_ != Interval::Off) d.state().capture_state = 0;
  iv_ = Interval::Off;
}

}  // namespace dsp

namespace dsp {

void EncUnit::on_message(Dsp& d, const Period&, uint8_t* entry) {
  if (d.state().mode != Mode::Encode) return;
  if (active()) reported_ = counted_;
  put_le32(entry + 0x60, reported_);
  put_le32(entry + 0x7c, pts_word_);
  put_le32(entry + 0xa0, gop_pos_);
  // 0x48-0x50: the encode picture (Y, UV, pitch), NV12 in DSP memory: the
  // picture stream 0 coded last, while it encodes.
  Plane pl{};
  if (!preview_plane(d, pl)) return;
  if (active() && st_[0].active) {
    put_le32(entry + 0x48, pl.y);
    put_le32(entry + 0x4c, pl.uv);
    put_le32(entry + 0x50, pl.pitch);
  }
  // 0x54-0x5c: the preview picture (Y, UV, pitch), the one the video
  // output shows.
  put_le32(entry + 0x54, pl.y);
  put_le32(entry + 0x58, pl.uv);
  put_le32(entry + 0x5c, pl.pitch);
}

}  // namespace dsp
