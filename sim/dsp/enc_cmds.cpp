// The encode unit's commands: stream set-up, start, bits FIFO end, stop,
// interval capture, the frame buffer and the RGB to YUV matrix; the second
// stream's set-up is read at that stream's start. Fields are read through
// the firmware's field tables of the commands.
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/vout.h"
#include "sim/dsp/yuv_matrix.h"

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
      DSP_CMD_H264_ENCODE_SETUP, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); },
      "h264 encode setup");
  d.add_command(
      DSP_CMD_H264_ENCODE, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_start(dd, c); }, "h264 encode");
  d.add_command(
      DSP_CMD_H264_ENCODE_BITS_FIFO_UPDATE, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_fifo_end(dd, c); },
      "h264 bits fifo update");
  d.add_command(
      DSP_CMD_MODIFY_FRAME_BUFFER, Family::Image, [this](Dsp& dd, const Cmd& c) { cmd_frame_buffer(dd, c); },
      "modify frame buffer");
  d.add_command(
      DSP_CMD_RGB_TO_YUV_SETUP, Family::Image, [this](Dsp& dd, const Cmd& c) { cmd_rgb_to_yuv(dd, c); },
      "RGB to YUV setup");
  d.add_command(
      DSP_CMD_SET_SLOW_SHUTTER_UPSAMPLING, Family::Image, [this](Dsp&, const Cmd& c) { cmd_upsample(c); },
      "slow shutter upsampling");
  d.add_command(
      DSP_CMD_VIGNETTE_COMPENSATION, Family::Image, [this](Dsp& dd, const Cmd& c) { vignette_.take(dd, c); },
      "vignette compensation");
  d.add_command(
      DSP_CMD_H264_ENCODE_STOP, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 encode stop");
  d.add_command(
      DSP_CMD_INTERVAL_CAPTURE, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_interval(dd, c); },
      "interval capture");
  // The second stream's set-up is kept for that stream's start.
  d.add_command(
      DSP_CMD_ENABLE_SECOND_STREAM, Family::Image, [](Dsp&, const Cmd&) {}, "enable second stream");
  d.add_command(
      DSP_CMD_CAVLC_RESULTS_REPORT, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_cavlc_report(dd, c); },
      "cavlc results report");
}

// Stream set-up: M, N, quality, average_bitrate, vbr_setting, the FIFOs
// (channel 0 stream 0 only), the VIN / encoder frame-rate codes with their
// extensions, idr_interval, cpb_user_size, numRef_P, vbr_cbp_rate.
void EncUnit::cmd_setup(Dsp& d, const Cmd& c) {
  if (c.channel != 0 || c.stream > 1) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  const auto f = DSP_FIELDS(c, h264_encode_setup);
  StreamConfig& s = cfg_[c.stream];
  s.set = true;
  s.seq = ++setups_;
  s.m = f.M ? f.M : 1;
  s.n = f.N ? f.N : 1;
  s.quality = f.quality;
  s.bitrate = f.average_bitrate;
  s.idr = f.idr_interval ? f.idr_interval : 1;
  s.refs = f.numRef_P ? f.numRef_P : 1;
  s.cpb_bits = f.cpb_user_size;
  s.rc_mode = f.vbr_setting;
  s.peak_kbps = f.vbr_cbp_rate;
  s.vin_code = (f.vin_frame_rate & 0x7fu) | uint32_t(f.vin_frame_rate_ext) << 7;
  s.enc_code = (f.encoder_frame_rate & 0x7fu) | uint32_t(f.encoder_frame_rate_ext) << 7;
  if (c.stream == 0) {
    s.bits_base = DspMem::dsp_addr(f.bits_fifo_base);
    s.bits_limit = DspMem::dsp_addr(f.bits_fifo_limit);
    s.info_base = DspMem::dsp_addr(f.info_fifo_base);
    s.info_limit = DspMem::dsp_addr(f.info_fifo_limit);
  }
  // The pjpg FIFO, either stream: the CAVLC form.
  s.pjpeg_base = f.pjpg_bits_fifo_base ? DspMem::dsp_addr(f.pjpg_bits_fifo_base) : 0;
  s.pjpeg_limit = f.pjpg_bits_fifo_limit ? DspMem::dsp_addr(f.pjpg_bits_fifo_limit) : 0;
}

// Encode start: the stream starts coding at the next VIN frame; the encode
// size is the video preprocessing's encode_w x encode_h less the frame
// crop (in units of two lines and two columns, 4:2:0); encode_duration
// pictures, 0 = until stopped.
void EncUnit::cmd_start(Dsp& d, const Cmd& c) {
  const uint8_t* pre = d.last_block(DSP_CMD_VIDEO_PREPROCESSING);
  const unsigned i = c.stream & 1u;
  const StreamConfig& s = cfg_[i];
  const bool busy = st_[i].active || st_[i].eos_pending;
  if (c.stream > 1 || !s.set || !pre || d.state().op_mode != kVideoMode || busy || (i == 1 && !st_[0].active)) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_H264_ENCODE, busy ? 2 : 1);
    return;
  }
  const auto f = DSP_FIELDS(c, h264_encode);
  const auto p = DSP_BLOCK_FIELDS(pre, video_preprocessing);
  EncSetup e;
  e.width = p.encode_w;
  e.height = p.encode_h;
  // The second stream's size: its set-up's encode_width/height.
  const uint8_t* second_block = d.last_block(DSP_CMD_ENABLE_SECOND_STREAM);
  if (i == 1 && second_block) {
    const auto second = DSP_BLOCK_FIELDS(second_block, enable_second_stream);
    if (second.encode_width && second.encode_height) {
      e.width = second.encode_width;
      e.height = second.encode_height;
    }
  }
  if (f.frame_cropping_flag) {
    const uint32_t cw = 2u * (f.frame_crop_left_offset + f.frame_crop_right_offset),
                   ch = 2u * (f.frame_crop_top_offset + f.frame_crop_bottom_offset);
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
  // VUI: SAR (with aspect_ratio_idc 255, else the idc's table ratio),
  // video format, colour, chroma location. Timing is always written. NAL
  // HRD and VCL HRD, with the set-up's bit rate, its rate control
  // (constant rate: cbr_flag 1 in the NAL parameters) and its coded picture
  // buffer (cpb_user_size bits, else one second), bring the buffering-period
  // and picture-timing SEIs, pic_struct in the latter.
  if (f.vui_enable) {
    X264Params& v = e.vui;
    if ((f.nal_hrd_parameters_present_flag || f.vcl_hrd_parameters_present_flag) && e.bitrate_kbps) {
      v.hrd = true;
      v.hrd_nal = f.nal_hrd_parameters_present_flag != 0;
      v.hrd_vcl = f.vcl_hrd_parameters_present_flag != 0;
      v.pic_struct = f.pic_struct_present_flag != 0;
    }
    if (f.aspect_ratio_info_present_flag) {
      static const uint8_t kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                          {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                          {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
      const uint8_t idc = f.aspect_ratio_idc;
      if (idc == 255) {
        v.sar_w = f.SAR_width;
        v.sar_h = f.SAR_height;
      } else if (idc > 0 && idc < 17) {
        v.sar_w = kSar[idc][0];
        v.sar_h = kSar[idc][1];
      }
    }
    if (f.overscan_info_present_flag) v.overscan = f.overscan_appropriate_flag ? 2 : 1;
    if (f.video_signal_type_present_flag) {
      v.video_format = f.video_format;
      v.full_range = f.video_full_range_flag ? 1 : 0;
      if (f.colour_description_present_flag) {
        v.colour_primaries = f.colour_primaries;
        v.transfer = f.transfer_characteristics;
        v.matrix = f.matrix_coefficients;
      }
    }
    if (f.chroma_loc_info_present_flag) v.chroma_loc = f.chroma_sample_loc_type_top_field;
  }
  // en_loop_filter: the in-loop deblocking filter, with the slice offsets
  // alpha and beta.
  e.vui.deblock = f.en_loop_filter != 0;
  e.vui.deblock_alpha = f.alpha;
  e.vui.deblock_beta = f.beta;
  if (e.width < 16 || e.height < 16 || (e.width | e.height) & 1u || start(d, e) < 0) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_H264_ENCODE, 3);
    return;
  }
  frame_rate_of(d.state().vin_code, st_[i].vin_num, st_[i].vin_den);
  st_[i].duration = f.encode_duration;
}

// Bits FIFO update: the DSP may write the bits ring up to this address.
void EncUnit::cmd_fifo_end(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, h264_encode_bits_fifo_update);
  if (set_write_limit(DspMem::dsp_addr(f.bits_output_fifo_end)) < 0) ++d.mutable_counters().bad_fields;
}

int EncUnit::set_write_limit(uint32_t end) {
  end = DspMem::dsp_addr(end);
  if (!active() || end < s_.bits_base || end >= s_.bits_base + s_.bits_size) return -1;
  fifo_end_ = (end - s_.bits_base + 1) % s_.bits_size;
  if (fifo_end_ == 0) fifo_end_ = s_.bits_size;
  return 0;
}

// Frame buffer: the DSP's frame buffers move to [dramStart, + dramSize).
void EncUnit::cmd_frame_buffer(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, modify_frame_buffer);
  const uint32_t start = DspMem::dsp_addr(f.dramStart), size = f.dramSize;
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

}  // namespace

// RGB to YUV: matrix_values (13-bit signed), y_offset (11 bits), u_offset
// and v_offset (9 bits).
void EncUnit::cmd_rgb_to_yuv(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, rgb_to_yuv_setup);
  bool own = true;
  for (unsigned i = 0; i < 9; ++i) {
    matrix_[i] = signed_of(f.matrix_values[i], 13);
    own = own && matrix_[i] == kOwnMatrix[i];
  }
  offset_[0] = signed_of(uint16_t(f.y_offset), 11);
  offset_[1] = signed_of(uint16_t(f.u_offset), 9);
  offset_[2] = signed_of(uint16_t(f.v_offset), 9);
  for (unsigned i = 0; i < 3; ++i) own = own && offset_[i] == kOwnOffset[i];
  matrix_set_ = !own;
  const int32_t sum = matrix_[0] + matrix_[1] + matrix_[2];
  d.state().fade_gain = uint32_t(sum < 0 ? 0 : sum * 1024 / (kOwnMatrix[0] + kOwnMatrix[1] + kOwnMatrix[2]));
}

// Slow-shutter upsampling: the sensor's frame rate is the VIN rate over
// the ratio (its vertical blanking extended), and every frame it gives is
// coded ratio times, so the stream keeps its rate. The next VIN period
// brings a new frame; 0 and 1 end the upsampling.
void EncUnit::cmd_upsample(const Cmd& c) {
  const auto f = DSP_FIELDS(c, set_slow_shutter_upsampling);
  upsample_ = f.slow_shutter_upsampling_rate > 1 ? f.slow_shutter_upsampling_rate : 1;
  upsample_origin_ = vin_frames_ + 1;
}

void EncUnit::apply_rgb_to_yuv(std::vector<uint8_t>& pic, uint32_t w, uint32_t h) const {
  yuv_matrix_i420(pic.data(), w, h, matrix_, offset_);
}

// Encode stop: the delayed pictures, then the end of stream (every stop method
// alike).
void EncUnit::cmd_stop(Dsp& d, const Cmd& c) {
  if (c.stream > 1 || !st_[c.stream].active) return;
  stop_stream(d, c.stream);
}

// Interval capture: action 1 enter, 2 a shot of num_of_frame pictures, 3
// leave.
void EncUnit::cmd_interval(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, interval_capture);
  DspState& st = d.state();
  const uint32_t action = f.action;
  const bool encoding = st_[0].active && st.op_mode == kVideoMode;
  if (action == 1 && encoding && iv_ == Interval::Off) {
    iv_ = Interval::Entered;
    st.capture_state = 0;
  } else if (action == 2 && encoding && (iv_ == Interval::Entered || iv_ == Interval::Paused)) {
    iv_ = Interval::Shooting;
    iv_left_ = f.num_of_frame ? f.num_of_frame : 1;
    st.capture_state = 1;
    st.enc_state = 1;
  } else if (action == 3 && encoding && iv_ != Interval::Off && iv_ != Interval::Leaving) {
    iv_ = Interval::Leaving;
    st.capture_state = 1;
    st.enc_state = 1;
  } else {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_INTERVAL_CAPTURE, action);
  }
}

}  // namespace dsp
