// libx264 behind the encoder seam, and the colour-bar scene.
#include "sim/dsp/enc_x264.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/dsp/enc_hrd.h"
#include "sim/dsp/enc_rc.h"

extern "C" {
#include <x264.h>
}

namespace dsp {

struct X264Enc::Impl {
  x264_param_t param{};
  x264_t* h = nullptr;
  x264_picture_t pic{};  // its planes point into the caller's picture
  bool rc_on = false;    // a rate: the quantisers are the rate control's
  RateCtl rc;
  bool hrd_on = false;  // HRD parameters, buffering periods, picture timing
  HrdWriter hrd;
  size_t headers = 0;  // the SPS and PPS in an I picture's access unit
  int reorder = 0;     // pictures output after their decode time
  uint64_t decoded = 0, last_bp = 0;
  int64_t first_index = 0;

  void take(x264_nal_t* nals, int n, const x264_picture_t& out_pic, std::vector<X264Picture>& out);
  // Codes the picture set up in pic.
  int code(int64_t index, uint8_t type, std::vector<X264Picture>& out);
};

X264Enc::X264Enc() : impl_(new Impl) {}
X264Enc::~X264Enc() { close(); }

bool X264Enc::is_open() const { return impl_->h != nullptr; }

void X264Enc::close() {
  if (impl_->h) x264_encoder_close(impl_->h);
  impl_->h = nullptr;
  sps_.clear();
  pps_.clear();
}

static uint8_t type_of(int x264_type) {
  switch (x264_type) {
    case X264_TYPE_IDR: return kPicIdr;
    case X264_TYPE_I: return kPicI;
    case X264_TYPE_P: return kPicP;
    default: return kPicB;
  }
}

// NAL payload without the 4-byte length prefix x264 writes when b_annexb
// is off.
static std::vector<uint8_t> nal_bytes(const x264_nal_t& n) {
  if (n.i_payload <= 4) return {};
  return std::vector<uint8_t>(n.p_payload + 4, n.p_payload + n.i_payload);
}

int X264Enc::open(const X264Params& p) {
  close();
  if (p.width == 0 || p.height == 0 || (p.width | p.height) & 1 || p.fps_num == 0 || p.fps_den == 0) return -1;
  x264_param_t& x = impl_->param;
  // The fastest analysis (ultrafast: 16x16 intra and inter partitions,
  // full-pel diamond search, no weighted prediction, no trellis, no
  // lookahead, no adaptive quantisation): the stream's features the
  // firmware commands (CABAC, B pictures, references, rate control, HRD
  // and the deblocking filter) are set below. The 8x8 transform is on for
  // inter macroblocks (High profile, as the camera's stream is): it costs
  // about 0.1 % more of the encoder's instructions on a detailed 1080p
  // scene (8x8 intra prediction, which would cost 3 %, stays off).
  if (x264_param_default_preset(&x, "ultrafast", nullptr) < 0) return -1;
  x.analyse.b_transform_8x8 = 1;
  x.b_deblocking_filter = p.deblock ? 1 : 0;
  x.i_deblocking_filter_alphac0 = p.deblock_alpha < -6 ? -6 : p.deblock_alpha > 6 ? 6 : p.deblock_alpha;
  x.i_deblocking_filter_beta = p.deblock_beta < -6 ? -6 : p.deblock_beta > 6 ? 6 : p.deblock_beta;
  x.rc.i_aq_mode = X264_AQ_NONE;
  x.i_log_level = X264_LOG_NONE;
  x.i_threads = p.cavlc || p.threads == 0 ? 1 : int(std::min<uint32_t>(p.threads, 16));
  x.i_lookahead_threads = 1;
  x.b_sliced_threads = 0;
  x.i_sync_lookahead = 0;
  x.b_deterministic = 1;
  x.i_width = int(p.width);
  x.i_height = int(p.height);
  x.i_csp = X264_CSP_I420;
  x.i_fps_num = p.fps_num;
  x.i_fps_den = p.fps_den;
  x.i_timebase_num = p.fps_den;
  x.i_timebase_den = p.fps_num;
  x.b_vfr_input = 0;
  x.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  x.i_keyint_min = 1;
  x.i_scenecut_threshold = 0;
  x.i_bframe = int(p.bframes);
  x.i_bframe_adaptive = X264_B_ADAPT_NONE;
  x.i_bframe_pyramid = X264_B_PYRAMID_NONE;
  // Open GOPs let a forced I stay a non-IDR I picture; the GOP itself is
  // closed by the picture types (no B picture before an I).
  x.b_open_gop = 1;
  x.i_frame_reference = int(p.refs ? p.refs : 1);
  x.b_cabac = 1;
  x.rc.i_lookahead = 0;
  x.rc.b_mb_tree = 0;
  // With a rate the encoder codes at the quantisers the unit's rate
  // control gives it picture by picture (its own rate control would cost
  // it a low-resolution analysis of every picture).
  x.rc.i_rc_method = X264_RC_CRF;
  x.rc.f_rf_constant = float(p.crf);
  if (p.qp) {
    x.rc.i_rc_method = X264_RC_CQP;
    x.rc.i_qp_constant = int(p.qp);
  } else if (p.bitrate_kbps) {
    // The encoder keeps the quantisers it is given within those of its
    // constant-QP types: I and B are placed at 0 and 51 around P.
    x.rc.i_rc_method = X264_RC_CQP;
    x.rc.i_qp_constant = 25;
    x.rc.f_ip_factor = std::exp2(25.0f / 6.0f);
    x.rc.f_pb_factor = std::exp2(26.0f / 6.0f);
  }
  if (p.cavlc) {
    x.b_cabac = 0;
    x.i_bframe = 0;
    x.i_frame_reference = p.refs > 2 ? 2 : int(p.refs ? p.refs : 1);
    x.analyse.inter = 0;
    x.analyse.intra = X264_ANALYSE_I4x4;
    x.analyse.b_transform_8x8 = 0;
    x.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    x.analyse.b_mixed_references = 0;
    x.i_slice_count = 1;
    x.rc.i_qp_min = 10;
  }
  if (p.sar_w > 0 && p.sar_h > 0) {
    x.vui.i_sar_width = p.sar_w;
    x.vui.i_sar_height = p.sar_h;
  }
  x.vui.i_overscan = p.overscan;
  if (p.video_format >= 0) x.vui.i_vidformat = p.video_format;
  if (p.full_range >= 0) x.vui.b_fullrange = p.full_range;
  if (p.colour_primaries >= 0) x.vui.i_colorprim = p.colour_primaries;
  if (p.transfer >= 0) x.vui.i_transfer = p.transfer;
  if (p.matrix >= 0) x.vui.i_colmatrix = p.matrix;
  if (p.chroma_loc >= 0) x.vui.i_chroma_loc = p.chroma_loc;
  x.b_annexb = 0;
  x.b_aud = 0;
  x.b_repeat_headers = 0;
  if (x264_param_apply_profile(&x, p.cavlc ? "baseline" : "high") < 0) return -1;
  impl_->h = x264_encoder_open(&x);
  if (!impl_->h) return -1;
  x264_picture_init(&impl_->pic);
  impl_->pic.img.i_csp = X264_CSP_I420;
  impl_->pic.img.i_plane = 3;
  x264_nal_t* nals = nullptr;
  int n = 0;
  if (x264_encoder_headers(impl_->h, &nals, &n) < 0) {
    close();
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    if (nals[i].i_type == NAL_SPS) sps_ = nal_bytes(nals[i]);
    if (nals[i].i_type == NAL_PPS) pps_ = nal_bytes(nals[i]);
  }
  if (sps_.empty() || pps_.empty()) {
    close();
    return -1;
  }
  Impl& m = *impl_;
  m.rc_on = p.bitrate_kbps && !p.qp;
  m.hrd_on = m.rc_on && p.hrd && !p.cavlc && (p.hrd_nal || p.hrd_vcl);
  m.reorder = p.bframes && !p.cavlc ? 1 : 0;
  m.decoded = m.last_bp = 0;
  m.first_index = 0;
  if (!m.rc_on) return 0;
  const uint32_t rate = p.bitrate_kbps * 1000;
  RcConfig rc;
  rc.bit_rate = rate;
  rc.max_rate = p.cbr || p.max_kbps < p.bitrate_kbps ? rate : p.max_kbps * 1000;
  rc.cpb_bits = (p.cpb_kbits ? p.cpb_kbits : p.bitrate_kbps) * 1000;
  // A constant rate is what the stream carries whatever the pictures: where
  // they fall short of it (a plain picture at the finest quantiser) the
  // rest is filler data, HRD or not (not in the CAVLC form, whose ring
  // holds the slices' headers only).
  rc.filler = p.cbr && !p.cavlc;
  rc.fps_num = p.fps_num;
  rc.fps_den = p.fps_den;
  rc.m = p.cavlc ? 1 : p.bframes + 1;
  rc.n = p.gop;
  rc.qp_min = x.rc.i_qp_min;
  rc.qp_max = 51;
  if (m.hrd_on) {
    HrdConfig h;
    h.bit_rate = rc.max_rate;
    h.cpb_bits = rc.cpb_bits;
    h.cbr = p.cbr;
    h.nal = p.hrd_nal;
    h.vcl = p.hrd_vcl;
    h.pic_struct = p.pic_struct;
    h.fps_num = p.fps_num;
    h.fps_den = p.fps_den;
    if (m.hrd.set_sps(sps_, h) < 0) {
      close();
      return -1;
    }
    sps_ = m.hrd.sps();
    // The buffer is the one the stream describes.
    rc.max_rate = m.hrd.bit_rate();
    rc.cpb_bits = m.hrd.cpb_bits();
  }
  m.headers = sps_.size() + pps_.size() + 8;
  m.rc.open(rc);
  return 0;
}

void X264Enc::Impl::take(x264_nal_t* nals, int n, const x264_picture_t& out_pic, std::vector<X264Picture>& out) {
  X264Picture pic;
  pic.type = type_of(out_pic.i_type);
  pic.index = out_pic.i_pts;
  // The access unit as the DSP writes it: a 4-byte start code before each
  // NAL unit, an access unit delimiter, the SPS and PPS with I pictures.
  size_t bytes = 6 + (pic.type == kPicIdr || pic.type == kPicI ? headers : 0);
  for (int i = 0; i < n; ++i) {
    const int t = nals[i].i_type;
    if (t == NAL_SLICE || t == NAL_SLICE_IDR) {
      pic.slices.push_back(nal_bytes(nals[i]));
      bytes += pic.slices.back().size() + 4;
    }
  }
  if (rc_on) {
    if (decoded == 0) first_index = pic.index;
    if (hrd_on) {
      // Delays in 90 kHz (the buffer's) and in the SPS timing's ticks.
      const uint64_t fill = rc.fill(), rate = hrd.bit_rate();
      const bool key = pic.type == kPicIdr || pic.type == kPicI;
      const uint64_t removal = uint64_t(hrd.ticks_per_frame()) * (decoded - last_bp);
      const int64_t shown = pic.index - first_index + reorder - int64_t(decoded);
      const uint64_t output = uint64_t(hrd.ticks_per_frame()) * uint64_t(shown > 0 ? shown : 0);
      if (key) {
        const uint64_t whole = uint64_t(hrd.cpb_bits()) * 90000 / rate;
        const uint64_t delay = std::clamp<uint64_t>(fill * 90000 / rate, 1, whole);
        pic.seis.push_back(hrd.buffering_period(uint32_t(delay), uint32_t(whole - delay)));
        last_bp = decoded;
      }
      pic.seis.push_back(hrd.picture_timing(uint32_t(removal), uint32_t(output)));
      for (const auto& s : pic.seis) bytes += s.size() + 4;
    }
    if (const size_t filler = rc.coded(pic.index, bytes)) pic.fillers.push_back(HrdWriter::filler(filler));
  }
  ++decoded;
  out.push_back(std::move(pic));
}

int X264Enc::encode(const uint8_t* i420, int64_t index, uint8_t type, std::vector<X264Picture>& out) {
  if (!impl_->h) return -1;
  x264_picture_t& pic = impl_->pic;
  const int w = impl_->param.i_width, h = impl_->param.i_height;
  // x264 copies the input picture into its own frame during the call: the
  // planes are the caller's, not copied here first.
  uint8_t* y = const_cast<uint8_t*>(i420);
  pic.img.i_csp = X264_CSP_I420;
  pic.img.i_plane = 3;
  pic.img.plane[0] = y;
  pic.img.plane[1] = y + size_t(w) * size_t(h);
  pic.img.plane[2] = pic.img.plane[1] + size_t(w / 2) * size_t(h / 2);
  pic.img.i_stride[0] = w;
  pic.img.i_stride[1] = pic.img.i_stride[2] = w / 2;
  return impl_->code(index, type, out);
}

int X264Enc::encode_nv12(const uint8_t* y, const uint8_t* uv, uint32_t pitch, int64_t index, uint8_t type,
                         std::vector<X264Picture>& out) {
  if (!impl_->h) return -1;
  x264_picture_t& pic = impl_->pic;
  pic.img.i_csp = X264_CSP_NV12;
  pic.img.i_plane = 2;
  pic.img.plane[0] = const_cast<uint8_t*>(y);
  pic.img.plane[1] = const_cast<uint8_t*>(uv);
  pic.img.plane[2] = nullptr;
  pic.img.i_stride[0] = pic.img.i_stride[1] = int(pitch);
  pic.img.i_stride[2] = 0;
  return impl_->code(index, type, out);
}

int X264Enc::Impl::code(int64_t index, uint8_t type, std::vector<X264Picture>& out) {
  pic.i_pts = index;
  pic.i_qpplus1 = rc_on ? rc.pick(index, type) + 1 : X264_QP_AUTO;
  switch (type) {
    case kPicIdr: pic.i_type = X264_TYPE_IDR; break;
    case kPicI: pic.i_type = X264_TYPE_I; break;
    case kPicP: pic.i_type = X264_TYPE_P; break;
    default: pic.i_type = X264_TYPE_B; break;
  }
  x264_nal_t* nals = nullptr;
  int n = 0;
  x264_picture_t opic;
  const int r = x264_encoder_encode(h, &nals, &n, &pic, &opic);
  if (r < 0) return -1;
  if (r > 0) take(nals, n, opic, out);
  return 0;
}

int X264Enc::flush(std::vector<X264Picture>& out) {
  if (!impl_->h) return -1;
  while (x264_encoder_delayed_frames(impl_->h) > 0) {
    x264_nal_t* nals = nullptr;
    int n = 0;
    x264_picture_t opic;
    const int r = x264_encoder_encode(impl_->h, &nals, &n, nullptr, &opic);
    if (r < 0) return -1;
    if (r > 0) impl_->take(nals, n, opic, out);
  }
  return 0;
}

namespace {

// 75% bars: white, yellow, cyan, green, magenta, red, blue, black (BT.601).
constexpr uint8_t kBarY[8] = {180, 162, 131, 112, 84, 65, 35, 16};
constexpr uint8_t kBarU[8] = {128, 44, 156, 72, 184, 100, 212, 128};
constexpr uint8_t kBarV[8] = {128, 142, 44, 58, 198, 212, 114, 128};
constexpr uint32_t kPatch = 32;

size_t bars_size(uint32_t width, uint32_t height) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  return size_t(width) * height + 2 * size_t(cw) * ch;
}

// A strip of noise over the bottom 16 rows, new every frame, so that
// pictures carry some bits (a fixed hash: the same frame gives the same
// picture).
void draw_noise(uint32_t width, uint32_t height, uint64_t frame, uint8_t* y) {
  for (uint32_t r = height >= 16 ? height - 16 : 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) {
      uint32_t h = (r * 0x9e3779b1u) ^ (c * 0x85ebca77u) ^ uint32_t(frame * 0xc2b2ae3dull);
      h ^= h >> 15;
      h *= 0x2c1b3c6du;
      h ^= h >> 12;
      y[size_t(r) * width + c] = uint8_t(16 + h % 220);
    }
}

// The patch walks along a diagonal, 4 pixels per frame, bouncing in the
// picture. False when the picture is too small for it.
bool patch_at(uint32_t width, uint32_t height, uint64_t frame, uint32_t& px, uint32_t& py) {
  if (width < kPatch || height < kPatch) return false;
  const uint32_t spanx = width - kPatch, spany = height - kPatch;
  const uint64_t sx = (frame * 4) % (2 * uint64_t(spanx) + 1), sy = (frame * 4) % (2 * uint64_t(spany) + 1);
  px = uint32_t(sx <= spanx ? sx : 2 * spanx - sx);
  py = uint32_t(sy <= spany ? sy : 2 * spany - sy);
  return true;
}

// The patch's square (pw x ph, kPatch square by default) in the three
// planes: white and grey (patch), or the bars under it (!white).
void draw_patch(uint32_t width, uint32_t height, uint32_t px, uint32_t py, bool white, uint8_t* y, uint32_t pw = kPatch,
                uint32_t ph = kPatch) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* u = y + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  for (uint32_t r = py; r < py + ph; ++r)
    for (uint32_t c = px; c < px + pw; ++c) y[size_t(r) * width + c] = white ? 235 : kBarY[c * 8 / width];
  for (uint32_t r = py / 2; r < (py + ph) / 2; ++r)
    for (uint32_t c = px / 2; c < (px + pw) / 2; ++c) {
      u[size_t(r) * cw + c] = white ? 128 : kBarU[c * 8 / cw];
      v[size_t(r) * cw + c] = white ? 128 : kBarV[c * 8 / cw];
    }
}

}  // namespace

void render_bars(uint32_t width, uint32_t height, uint64_t frame, std::vector<uint8_t>& out) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  out.resize(bars_size(width, height));  // every byte is written below
  uint8_t* y = out.data();
  uint8_t* u = y + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  // Every row of a plane is the same: one is worked out, the rest copied.
  if (height == 0 || width == 0) return;
  for (uint32_t c = 0; c < width; ++c) y[c] = kBarY[c * 8 / width];
  for (uint32_t r = 1; r < height; ++r) std::memcpy(y + size_t(r) * width, y, width);
  if (ch && cw) {
    for (uint32_t c = 0; c < cw; ++c) {
      u[c] = kBarU[c * 8 / cw];
      v[c] = kBarV[c * 8 / cw];
    }
    for (uint32_t r = 1; r < ch; ++r) {
      std::memcpy(u + size_t(r) * cw, u, cw);
      std::memcpy(v + size_t(r) * cw, v, cw);
    }
  }
  draw_noise(width, height, frame, y);
  uint32_t px = 0, py = 0;
  if (patch_at(width, height, frame, px, py)) draw_patch(width, height, px, py, true, y);
}

void render_bars_as(uint32_t width, uint32_t height, uint64_t frame, uint32_t ref_w, uint32_t ref_h,
                    std::vector<uint8_t>& out) {
  if (ref_w == 0 || ref_h == 0 || (ref_w == width && ref_h == height)) {
    render_bars(width, height, frame, out);
    return;
  }
  // The bars and the noise of the frame, without the patch (a picture too
  // small for the patch has none).
  render_bars(width, height, frame, out);
  uint32_t px = 0, py = 0;
  if (patch_at(width, height, frame, px, py)) draw_patch(width, height, px, py, false, out.data());
  uint32_t rx = 0, ry = 0;
  if (!patch_at(ref_w, ref_h, frame, rx, ry)) return;
  // The reference picture's square, scaled to this picture.
  const uint32_t x0 = uint32_t(uint64_t(rx) * width / ref_w), y0 = uint32_t(uint64_t(ry) * height / ref_h);
  const uint32_t x1 = uint32_t(uint64_t(rx + kPatch) * width / ref_w);
  const uint32_t y1 = uint32_t(uint64_t(ry + kPatch) * height / ref_h);
  if (x1 <= x0 || y1 <= y0 || x1 > width || y1 > height) return;
  draw_patch(width, height, x0, y0, true, out.data(), x1 - x0, y1 - y0);
}

void render_bars_next(uint32_t width, uint32_t height, uint64_t prev, uint64_t frame, std::vector<uint8_t>& out) {
  uint32_t px = 0, py = 0;
  if (out.size() != bars_size(width, height) || !patch_at(width, height, prev, px, py)) {
    render_bars(width, height, frame, out);
    return;
  }
  // The bars back under the old square, then the noise and the new square
  // over them, in render_bars' order.
  uint8_t* y = out.data();
  draw_patch(width, height, px, py, false, y);
  draw_noise(width, height, frame, y);
  if (patch_at(width, height, frame, px, py)) draw_patch(width, height, px, py, true, y);
}

}  // namespace dsp
