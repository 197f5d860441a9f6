// The encode unit's commands: 0x1002 stream set-up, 0x3004 start, 0x3006
// bits FIFO end, 0x3007 stop, 0x4014 interval capture, 0x2125 (read at the
// second stream's start). Fields are read by the blocks' layouts.
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/vout.h"

namespace dsp {

void frame_rate_of(uint32_t code, uint32_t& num, uint32_t& den) {
  switch (code) {
    case 0:
    case 3: num = 60000, den = 1001; break;
    case 1: num = 30000, den = 1001; break;
    case 2: num = 20000, den = 1001; break;
    case 4: num = 15, den = 2; break;
    case 5: num = 25, den = 2; break;
    default: num = code ? code : 30, den = 1; break;
  }
}

void EncUnit::attach(Dsp& d) {
  d.vout().set_source(2, [this](Dsp& dd, unsigned, Plane& pl) { return preview_plane(dd, pl); });
  d.add_command(
      0x1002, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); }, "h264 encode setup");
  d.add_command(
      0x3004, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_start(dd, c); }, "h264 encode");
  d.add_command(
      0x3006, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_fifo_end(dd, c); }, "h264 bits fifo update");
  d.add_command(
      0x2127, Family::Image, [this](Dsp& dd, const Cmd& c) { cmd_frame_buffer(dd, c); }, "modify frame buffer");
  d.add_command(
      0x2007, Family::Image, [this](Dsp& dd, const Cmd& c) { cmd_rgb_to_yuv(dd, c); }, "RGB to YUV setup");
  d.add_command(
      0x3007, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 encode stop");
  d.add_command(
      0x4014, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_interval(dd, c); }, "interval capture");
  // 0x2125 is kept for the second stream's start.
  d.add_command(
      0x2125, Family::Image, [](Dsp&, const Cmd&) {}, "enable second stream");
  d.add_command(
      0x4011, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_cavlc_report(dd, c); }, "cavlc results report");
}

// 0x1002: M 5, N 6, quality 7, average_bitrate 8, vbr_setting 16 (bits
// 0-7), FIFOs 24-36 (channel 0 stream 0 only), VIN / encoder frame-rate
// codes 41/42 with their extensions 58/59, idr_interval 48, cpb_user_size
// 52, numRef_P 56, vbr_cbp_rate 68.
void EncUnit::cmd_setup(Dsp& d, const Cmd& c) {
  if (c.channel != 0 || c.stream > 1) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  StreamConfig& s = cfg_[c.stream];
  s.set = true;
  s.seq = ++setups_;
  s.m = c.u8(5) ? c.u8(5) : 1;
  s.n = c.u8(6) ? c.u8(6) : 1;
  s.quality = c.u8(7);
  s.bitrate = c.u32(8);
  s.idr = c.u32(48) ? c.u32(48) : 1;
  s.refs = c.u8(56) ? c.u8(56) : 1;
  s.cpb_bits = c.u32(52);
  s.rc_mode = c.u32(16) & 0xffu;
  s.peak_kbps = c.u32(68);
  s.vin_code = (c.u8(41) & 0x7fu) | uint32_t(c.u8(58)) << 7;
  s.enc_code = (c.u8(42) & 0x7fu) | uint32_t(c.u8(59)) << 7;
  if (c.stream == 0) {
    s.bits_base = DspMem::dsp_addr(c.u32(24));
    s.bits_limit = DspMem::dsp_addr(c.u32(28));
    s.info_base = DspMem::dsp_addr(c.u32(32));
    s.info_limit = DspMem::dsp_addr(c.u32(36));
  }
  // pjpg FIFO (60, 64), either stream: the CAVLC form.
  s.pjpeg_base = c.u32(60) ? DspMem::dsp_addr(c.u32(60)) : 0;
  s.pjpeg_limit = c.u32(64) ? DspMem::dsp_addr(c.u32(64)) : 0;
}

// 0x3004: the stream starts coding at the next VIN frame; the encode size is
// 0x3001's encode_w x encode_h (16/18) less the crop of 28-36 (in units of
// two lines and two columns, 4:2:0); encode_duration (16) pictures, 0 =
// until stopped.
void EncUnit::cmd_start(Dsp& d, const Cmd& c) {
  const uint8_t* pre = d.last_block(0x3001);
  const unsigned i = c.stream & 1u;
  const StreamConfig& s = cfg_[i];
  const bool busy = st_[i].active || st_[i].eos_pending;
  if (c.stream > 1 || !s.set || !pre || d.state().op_mode != kVideoMode || busy || (i == 1 && !st_[0].active)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x3004, busy ? 2 : 1);
    return;
  }
  const Cmd p{pre, 0x3001, 0, 0};
  EncSetup e;
  e.width = p.u16(16);
  e.height = p.u16(18);
  // The second stream's size: 0x2125 encode_width/height (12/14).
  const uint8_t* second = d.last_block(0x2125);
  if (i == 1 && second && le16(second + 12) && le16(second + 14)) {
    e.width = le16(second + 12);
    e.height = le16(second + 14);
  }
  if (c.u8(28)) {
    const uint32_t cw = 2u * (c.u16(30) + c.u16(32)), ch = 2u * (c.u16(34) + c.u16(36));
    e.width = cw < e.width ? e.width - cw : 0;
    e.height = ch < e.height ? e.height - ch : 0;
  }
  e.m = s.m;
  e.n = s.n;
  e.idr = s.idr;
  frame_rate_of(s.enc_code, e.fps_num, e.fps_den);
  e.bitrate_kbps = s.bitrate / 1000;
  e.vui.cbr = s.rc_mode != 2 && s.rc_mode != 3;
  e.vui.max_kbps = s.peak_kbps;
  e.vui.cpb_kbits = (s.cpb_bits + 999) / 1000;
  // The rings are stream 0's (the second stream shares them).
  const StreamConfig& r = cfg_[0];
  e.bits_base = r.bits_base;
  e.bits_size = r.bits_limit >= r.bits_base ? r.bits_limit - r.bits_base + 1 : 0;
  e.desc_base = r.info_base;
  e.desc_size = r.info_limit >= r.info_base ? r.info_limit - r.info_base + 1 : 0;
  e.refs = s.refs;
  // The CAVLC form: the stream's own pjpeg FIFO; the second stream's when
  // the set-up of both streams names one.
  const StreamConfig& other = cfg_[i ^ 1u];
  const bool second_takes_it =
      i == 0 && other.set && other.seq > s.seq && other.pjpeg_base && other.pjpeg_limit > other.pjpeg_base;
  if (s.pjpeg_base && s.pjpeg_limit > s.pjpeg_base && !second_takes_it) {
    e.pjpeg_base = s.pjpeg_base;
    e.pjpeg_size = s.pjpeg_limit - s.pjpeg_base + 1;
  }
  e.pts_base = d.clock90k() & 0x3fffffffu;
  e.stream = i;
  // VUI (46: bit 0 vui_enable, 1 aspect ratio, 2 overscan, 3 overscan
  // appropriate, 4 video signal type, 5 full range, 6 colour description,
  // 7 chroma location); SAR 48/50 (with aspect_ratio_idc 57 = 255, else
  // the idc's table ratio), video_format 52, colour 53-55, chroma location
  // 56. Timing is always written. NAL HRD (10) and VCL HRD (11), with
  // 0x1002's bit rate, its rate control (constant rate: cbr_flag 1 in the
  // NAL parameters) and its coded picture buffer (cpb_user_size bits, else
  // one second), bring the buffering-period and picture-timing SEIs,
  // pic_struct (13) in the latter.
  const uint16_t vf = c.u16(46);
  if (vf & 1u) {
    X264Params& v = e.vui;
    if ((vf & 0xc00u) && e.bitrate_kbps) {
      v.hrd = true;
      v.hrd_nal = (vf & 0x400u) != 0;
      v.hrd_vcl = (vf & 0x800u) != 0;
      v.pic_struct = (vf & 0x2000u) != 0;
    }
    if (vf & 2u) {
      static const uint8_t kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                          {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                          {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
      const uint8_t idc = c.u8(57);
      if (idc == 255) {
        v.sar_w = c.u16(48);
        v.sar_h = c.u16(50);
      } else if (idc > 0 && idc < 17) {
        v.sar_w = kSar[idc][0];
        v.sar_h = kSar[idc][1];
      }
    }
    if (vf & 4u) v.overscan = vf & 8u ? 2 : 1;
    if (vf & 16u) {
      v.video_format = c.u8(52);
      v.full_range = vf & 32u ? 1 : 0;
      if (vf & 64u) {
        v.colour_primaries = c.u8(53);
        v.transfer = c.u8(54);
        v.matrix = c.u8(55);
      }
    }
    if (vf & 128u) v.chroma_loc = c.u8(56) & 0x0f;
  }
  // en_loop_filter (25): the in-loop deblocking filter, with the slice
  // offsets alpha (23) and beta (24).
  e.vui.deblock = c.u8(25) != 0;
  e.vui.deblock_alpha = int8_t(c.u8(23));
  e.vui.deblock_beta = int8_t(c.u8(24));
  if (e.width < 16 || e.height < 16 || (e.width | e.height) & 1u || start(d, e) < 0) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x3004, 3);
    return;
  }
  frame_rate_of(d.state().vin_code, st_[i].vin_num, st_[i].vin_den);
  st_[i].duration = c.u32(16);
}

// 0x3006: the DSP may write the bits ring up to this address.
void EncUnit::cmd_fifo_end(Dsp& d, const Cmd& c) {
  if (set_write_limit(DspMem::dsp_addr(c.u32(4))) < 0) ++d.mutable_counters().bad_fields;
}

int EncUnit::set_write_limit(uint32_t end) {
  end = DspMem::dsp_addr(end);
  if (!active() || end < s_.bits_base || end >= s_.bits_base + s_.bits_size) return -1;
  fifo_end_ = (end - s_.bits_base + 1) % s_.bits_size;
  if (fifo_end_ == 0) fifo_end_ = s_.bits_size;
  return 0;
}

// 0x2127: the DSP's frame buffers move to [dramStart, + dramSize).
void EncUnit::cmd_frame_buffer(Dsp& d, const Cmd& c) {
  const uint32_t start = DspMem::dsp_addr(c.u32(4)), size = c.u32(8);
  if (size == 0 || !d.mem().valid(start, size)) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  frame_buf_ = start;
  frame_buf_size_ = size;
}

namespace {

// The model's own matrix (BT.601 limited range from full-range RGB, Q10).
constexpr int32_t kOwnMatrix[9] = {263, 516, 100, -152, -298, 450, 450, -377, -73};
constexpr int32_t kOwnOffset[3] = {16, 128, 128};

int32_t signed_of(uint32_t v, unsigned bits) {
  v &= (1u << bits) - 1;
  return v & (1u << (bits - 1)) ? int32_t(v) - int32_t(1u << bits) : int32_t(v);
}

uint8_t clamp8(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// 0x2007: matrix_values 4-20, y_offset 22, u_offset 24, v_offset 26.
void EncUnit::cmd_rgb_to_yuv(Dsp& d, const Cmd& c) {
  bool own = true;
  for (unsigned i = 0; i < 9; ++i) {
    matrix_[i] = signed_of(c.u16(4 + 2 * i), 13);
    own = own && matrix_[i] == kOwnMatrix[i];
  }
  offset_[0] = signed_of(c.u16(22), 11);
  offset_[1] = signed_of(c.u16(24), 9);
  offset_[2] = signed_of(c.u16(26), 9);
  for (unsigned i = 0; i < 3; ++i) own = own && offset_[i] == kOwnOffset[i];
  matrix_set_ = !own;
  const int32_t sum = matrix_[0] + matrix_[1] + matrix_[2];
  d.state().fade_gain = uint32_t(sum < 0 ? 0 : sum * 1024 / (kOwnMatrix[0] + kOwnMatrix[1] + kOwnMatrix[2]));
}

void EncUnit::apply_rgb_to_yuv(std::vector<uint8_t>& pic, uint32_t w, uint32_t h) const {
  const uint32_t cw = w / 2, ch = h / 2;
  uint8_t* y = pic.data();
  uint8_t* u = y + size_t(w) * h;
  uint8_t* v = u + size_t(cw) * ch;
  // Y'CbCr back to RGB (BT.601 limited, Q10), then the matrix.
  auto rgb = [](int32_t yy, int32_t uu, int32_t vv, int32_t out[3]) {
    const int32_t l = 1192 * (yy - 16);
    out[0] = (l + 1634 * (vv - 128)) >> 10;
    out[1] = (l - 401 * (uu - 128) - 833 * (vv - 128)) >> 10;
    out[2] = (l + 2066 * (uu - 128)) >> 10;
    for (int i = 0; i < 3; ++i) out[i] = out[i] < 0 ? 0 : out[i] > 255 ? 255 : out[i];
  };
  auto row = [&](unsigned r, const int32_t c[3]) {
    return ((matrix_[3 * r] * c[0] + matrix_[3 * r + 1] * c[1] + matrix_[3 * r + 2] * c[2]) >> 10) + offset_[r];
  };
  for (uint32_t by = 0; by < ch; ++by)
    for (uint32_t bx = 0; bx < cw; ++bx) {
      const size_t ci = size_t(by) * cw + bx;
      const int32_t uu = u[ci], vv = v[ci];
      int32_t c[3];
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) {
          uint8_t& p = y[size_t(2 * by + dy) * w + 2 * bx + dx];
          rgb(p, uu, vv, c);
          if (dy == 0 && dx == 0) {
            u[ci] = clamp8(row(1, c));
            v[ci] = clamp8(row(2, c));
          }
          p = clamp8(row(0, c));
        }
    }
}

// 0x3007: the delayed pictures, then the end of stream (every stop method
// alike).
void EncUnit::cmd_stop(Dsp& d, const Cmd& c) {
  if (c.stream > 1 || !st_[c.stream].active) return;
  stop_stream(d, c.stream);
}

// 0x4014: action 4 (1 enter, 2 a shot of num_of_frame 8 pictures, 3 leave).
void EncUnit::cmd_interval(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  const uint32_t action = c.u32(4);
  const bool encoding = st_[0].active && st.op_mode == kVideoMode;
  if (action == 1 && encoding && iv_ == Interval::Off) {
    iv_ = Interval::Entered;
    st.capture_state = 0;
  } else if (action == 2 && encoding && (iv_ == Interval::Entered || iv_ == Interval::Paused)) {
    iv_ = Interval::Shooting;
    iv_left_ = c.u32(8) ? c.u32(8) : 1;
    st.capture_state = 1;
    st.enc_state = 1;
  } else if (action == 3 && encoding && iv_ != Interval::Off && iv_ != Interval::Leaving) {
    iv_ = Interval::Leaving;
    st.capture_state = 1;
    st.enc_state = 1;
  } else {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, 0x4014, action);
  }
}

}  // namespace dsp
