// The stills unit (see still_unit.h).
#include "sim/dsp/still_unit.h"

#include "sim/dsp/dot_chart.h"

#include <algorithm>
#include <cmath>

#include "sim/dsp/fpn_defects.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/enc_x264.h"
#include "sim/dsp/jpeg_io.h"
#include "sim/dsp/osd_blend.h"
#include "sim/dsp/stats_unit.h"

namespace dsp {

namespace {
constexpr uint32_t kEos = BITS_INFO_EOS;
}

void StillUnit::attach(Dsp& d) {
  d.add_command(
      DSP_CMD_JPEG_ENCODE_SETUP, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_setup(dd, c); },
      "jpeg encode setup");
  d.add_command(
      DSP_CMD_STILL_CAPTURE, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_capture(dd, c); }, "still capture");
  d.add_command(
      DSP_CMD_STILL_PROCESSING_FROM_MEMORY, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_from_mem(dd, c); },
      "still processing from memory");
  d.add_command(
      DSP_CMD_JPEG_STOP, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "jpeg stop");
  d.add_command(
      DSP_CMD_H264_ENCODE_STOP, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_stop(dd, c); }, "h264 encode stop");
  d.add_command(
      DSP_CMD_MJPEG_CAPTURE, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_mjpeg(dd, c); }, "MJPEG capture");
  d.add_command(
      DSP_CMD_MJPEG_WITH_H264_CAPTURE, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_mjpeg_h264(dd, c); },
      "MJPEG with h264 capture");
  d.add_command(
      DSP_CMD_STILL_CAPTURE_IN_RECORDING, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_piv(dd, c); },
      "still capture in recording");
}

void StillUnit::reset(Dsp&) {
  set_ = active_ = false;
  piv_pending_ = false;
  pivs_ = 0;
  phase_ = 0;
  primaries_ = thumbs_ = screens_ = raws_ = 0;
  raw_addr_ = raw_pitch_ = 0;
  main_y_ = main_uv_ = main_pitch_ = 0;
  raw_info_ = raw_id_ = 0;
  mjpeg_ = mjh_ = false;
  mjpegs_ = 0;
  done_bits_ = 0;
  mem_pic_.clear();
  log_.clear();
  drops_ = 0;
}

void StillUnit::on_mode_change(Dsp& d, Mode, Mode) {
  if (active_ || mjpeg_) ++d.mutable_counters().cut_encodes;
  active_ = mjpeg_ = mjh_ = false;
  phase_ = 0;
  main_y_ = main_uv_ = main_pitch_ = 0;
}

// JPEG encode set-up: chroma_format, the bits and info FIFOs, the three
// quantisation table addresses, the screen thumbnail size. Four FIFO fields
// of 0 (the set-up repeated with its flag) keep the rings of the set-up
// before and take the rest.
void StillUnit::cmd_setup(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, jpeg_encode_setup);
  chroma_ = f.chroma_format;
  const bool same_rings =
      set_ && f.bits_fifo_base == 0 && f.bits_fifo_limit == 0 && f.info_fifo_base == 0 && f.info_fifo_limit == 0;
  if (!same_rings) {
    bits_base_ = DspMem::dsp_addr(f.bits_fifo_base);
    const uint32_t bl = DspMem::dsp_addr(f.bits_fifo_limit);
    desc_base_ = DspMem::dsp_addr(f.info_fifo_base);
    const uint32_t dl = DspMem::dsp_addr(f.info_fifo_limit);
    bits_size_ = bl >= bits_base_ ? bl - bits_base_ + 1 : 0;
    desc_size_ = dl >= desc_base_ ? (dl - desc_base_ + 1) / 32 * 32 : 0;
  }
  sn_w_ = f.screen_thumbnail_w;
  sn_h_ = f.screen_thumbnail_h;
  sn_active_w_ = f.screen_thumbnail_active_w;
  sn_active_h_ = f.screen_thumbnail_active_h;
  const uint32_t tables[3] = {f.quant_matrix_addr, f.quant_matrix_thumbnail_addr, f.quant_matrix_screen_thumbnail_addr};
  bool ok = bits_size_ >= 1024 && desc_size_ >= 32 && d.mem().valid(bits_base_, bits_size_) &&
            d.mem().valid(desc_base_, desc_size_) && chroma_ <= 1;
  for (unsigned i = 0; i < 3; ++i) {
    const uint32_t a = tables[i];
    if (a == 0 || !d.mem().read(DspMem::dsp_addr(a), q_[i], 128)) ok = false;
  }
  set_ = ok;
  if (!ok) ++d.mutable_counters().bad_fields;
  wp_ = slot_ = number_ = 0;
}

// Still capture: number_frames_to_capture, encode_w/h (the primary
// picture), thumbnail_w/h and thumbnail_active_h, raw_cap_hw_rsc_ptr.
void StillUnit::cmd_capture(Dsp& d, const Cmd& c) {
  if (!set_ || active_ || d.state().mode != Mode::Encode) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_STILL_CAPTURE, set_ ? 2 : 1);
    return;
  }
  const auto f = DSP_FIELDS(c, still_capture);
  main_w_ = f.encode_w & ~1u;
  main_h_ = f.encode_h & ~1u;
  thumb_w_ = f.thumbnail_w;
  thumb_h_ = f.thumbnail_h;
  thumb_active_h_ = f.thumbnail_active_h;
  frames_left_ = f.number_frames_to_capture ? f.number_frames_to_capture : 1;
  raw_info_ = f.raw_cap_hw_rsc_ptr != 0 ? DspMem::dsp_addr(f.raw_cap_hw_rsc_ptr) : 0;
  if (main_w_ < 16 || main_h_ < 16) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  jpeg_periods_ = unsigned((uint64_t(main_w_) * main_h_ + 8000000 - 1) / 8000000);
  cap_osd_ = d.osd_blend().still_sets();
  main_y_ = main_uv_ = main_pitch_ = 0;
  active_ = true;
  phase_ = 1;
  primaries_ = thumbs_ = screens_ = raws_ = 0;
  DspState& st = d.state();
  st.op_mode = kRjpegMode;
  st.enc_state = 1;
  st.capture_state = 1;
}

// Still processing from memory: input_format (0 semi-planar 4:2:0, 1
// semi-planar 4:2:2, both with interleaved Cb Cr; 2 raw: u16 samples of 14
// bits, as the raw readout), input_address, input_chroma_address,
// input_pitch, input_chroma_pitch (0: the luma pitch), input_h, input_w,
// encode_w/h (the primary picture), thumbnail_w/h, thumbnail_active_h. The
// picture in DSP memory, brought to the encode size by box averages, takes
// the JPEG phase of a capture (no raw phase).
void StillUnit::cmd_from_mem(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, still_processing_from_memory);
  const uint8_t format = f.input_format;
  const uint32_t y_addr = DspMem::dsp_addr(f.input_address), c_addr = DspMem::dsp_addr(f.input_chroma_address);
  const uint32_t pitch = f.input_pitch, cpitch = f.input_chroma_pitch != 0 ? f.input_chroma_pitch : f.input_pitch;
  const uint32_t ih = f.input_h, iw = f.input_w;
  const uint32_t ew = f.encode_w & ~1u, eh = f.encode_h & ~1u;
  const bool raw = format == 2, yuv422 = format == 1;
  const uint32_t line = raw ? 2 * iw : iw;
  bool ok = set_ && !active_ && d.state().mode == Mode::Encode && format <= 2 && iw >= 16 && ih >= 16 && ew >= 16 &&
            eh >= 16 && pitch >= line && d.mem().valid(y_addr, size_t(pitch) * ih);
  const uint32_t crows = yuv422 ? ih : (ih + 1) / 2;
  if (ok && !raw) ok = cpitch >= ((iw + 1) & ~1u) && d.mem().valid(c_addr, size_t(cpitch) * crows);
  if (!ok) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_STILL_PROCESSING_FROM_MEMORY, set_ ? 2 : 1);
    return;
  }
  // The source as I420.
  const uint32_t cw = (iw + 1) / 2, ch = (ih + 1) / 2;
  std::vector<uint8_t> src(size_t(iw) * ih + 2 * size_t(cw) * ch, 128);
  const uint8_t* y = d.mem().ptr(y_addr, size_t(pitch) * ih);
  for (uint32_t r = 0; r < ih; ++r)
    for (uint32_t x = 0; x < iw; ++x)
      src[size_t(r) * iw + x] = raw ? uint8_t(le16(y + size_t(r) * pitch + 2 * x) >> 6) : y[size_t(r) * pitch + x];
  if (!raw) {
    const uint8_t* uv = d.mem().ptr(c_addr, size_t(cpitch) * crows);
    uint8_t* u = src.data() + size_t(iw) * ih;
    uint8_t* v = u + size_t(cw) * ch;
    for (uint32_t r = 0; r < ch; ++r) {
      const uint8_t* row = uv + size_t(yuv422 ? 2 * r : r) * cpitch;
      for (uint32_t x = 0; x < cw; ++x) {
        u[size_t(r) * cw + x] = row[2 * x];
        v[size_t(r) * cw + x] = row[2 * x + 1];
      }
    }
  }
  mem_pic_ = iw == ew && ih == eh ? std::move(src) : reduced(src, iw, ih, ew, eh, ew, eh);
  main_w_ = ew;
  main_h_ = eh;
  thumb_w_ = f.thumbnail_w;
  thumb_h_ = f.thumbnail_h;
  thumb_active_h_ = f.thumbnail_active_h;
  frames_left_ = 1;
  keep_main(d, mem_pic_);
  cap_osd_ = d.osd_blend().still_sets();
  jpeg_periods_ = unsigned((uint64_t(main_w_) * main_h_ + 8000000 - 1) / 8000000);
  active_ = true;
  phase_ = 2;
  primaries_ = thumbs_ = screens_ = raws_ = 0;
  DspState& st = d.state();
  st.op_mode = kRjpegMode;
  st.enc_state = 1;
  st.capture_state = 2;
}

// MJPEG capture in VIDEO_MODE (preview) after the JPEG encode set-up:
// start_encode_frame_no (VIN frames passed over first), encode_duration
// (JPEGs, 0 until the stop), framerate_control_M/N (M of every N VIN
// frames, 0 as 1); the video preprocessing's encode size.
void StillUnit::cmd_mjpeg(Dsp& d, const Cmd& c) {
  DspState& st = d.state();
  uint32_t w, h;
  d.preproc_encode_size(w, h);
  if (!set_ || active_ || mjpeg_ || st.op_mode != kVideoMode || d.encoder().active() || w < 16 || h < 16) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_MJPEG_CAPTURE, set_ ? 2 : 1);
    return;
  }
  mjpeg_ = true;
  mj_w_ = w;
  mj_h_ = h;
  const auto f = DSP_FIELDS(c, mjpeg_capture);
  mj_skip_ = f.start_encode_frame_no;
  mj_left_ = f.encode_duration;
  mj_n_ = f.framerate_control_N ? f.framerate_control_N : 1;
  mj_m_ = std::min<uint32_t>(f.framerate_control_M ? f.framerate_control_M : 1, mj_n_);
  mj_frame_ = 0;
  mjpegs_ = 0;
  st.op_mode = kMjpegMode;
  st.enc_state = 1;
}

// MJPEG with H.264 capture: enable (0 off).
void StillUnit::cmd_mjpeg_h264(Dsp& d, const Cmd& c) {
  EncUnit& enc = d.encoder();
  if (DSP_FIELDS(c, mjpeg_with_h264_capture).enable == 0) {
    mjh_ = false;
    return;
  }
  if (!set_ || !enc.active() || d.state().op_mode != kVideoMode || mjh_) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_MJPEG_WITH_H264_CAPTURE, set_ ? 2 : 1);
    return;
  }
  mjh_ = true;
  mjh_after_ = enc.pictures_in();
  mjpegs_ = 0;
}

void StillUnit::cmd_stop(Dsp& d, const Cmd&) {
  if (set_ && mjpeg_ && d.state().op_mode == kMjpegMode) {
    mjpeg_ = false;
    write_desc(d, 0xffffffffu, BITS_INFO_NO_BYTES, bits_info_t::make_info(BITS_TYPE_PRIMARY, kEos), 0);
    d.state().enc_state = 0;
    return;
  }
  // A stop with no session open (ended by an earlier stop) ends nothing:
  // its rings may be gone.
  if (!set_ || !active_ || d.state().op_mode != kRjpegMode) return;
  active_ = false;
  phase_ = 0;
  main_y_ = main_uv_ = main_pitch_ = 0;
  write_desc(d, 0xffffffffu, BITS_INFO_NO_BYTES, bits_info_t::make_info(BITS_TYPE_PRIMARY, kEos), 0);
  DspState& st = d.state();
  st.enc_state = 0;
  st.capture_state = 0;
}

// Still capture in recording: main_jpg_w/h, is_thumbnail_ena,
// thumbnail_active_h (the rows of the 160 x 120 thumbnail the picture
// fills; 0: all 120).
void StillUnit::cmd_piv(Dsp& d, const Cmd& c) {
  EncUnit& enc = d.encoder();
  if (!set_ || !enc.active() || d.state().op_mode != kVideoMode || enc.bits_base() != bits_base_ || piv_pending_) {
    ++d.mutable_counters().bad_fields;
    d.dsp_log(kLogRefused, DSP_CMD_STILL_CAPTURE_IN_RECORDING, set_ ? 2 : 1);
    return;
  }
  const auto f = DSP_FIELDS(c, still_capture_in_recording);
  piv_w_ = f.main_jpg_w & ~1u;
  piv_h_ = f.main_jpg_h & ~1u;
  piv_thumb_ = f.is_thumbnail_ena != 0;
  piv_thumb_active_h_ = f.thumbnail_active_h == 0 || f.thumbnail_active_h > 120 ? 120u : f.thumbnail_active_h;
  if (piv_w_ < 16 || piv_h_ < 16) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  piv_pending_ = true;
  piv_after_ = enc.pictures_in();
}

void StillUnit::on_vin_frame(Dsp& d, uint64_t, sim::Time) {
  if (mjpeg_) {
    const uint32_t f = mj_frame_++;
    if (f < mj_skip_ || (f - mj_skip_) % mj_n_ >= mj_m_) return;
    shot_ = f;
    std::vector<uint8_t> pic;
    render_bars(mj_w_, mj_h_, shot_, pic);
    put(d, 5, pic, mj_w_, mj_h_, q_[0]);
    if (mj_left_ && --mj_left_ == 0) {
      mjpeg_ = false;
      write_desc(d, 0xffffffffu, BITS_INFO_NO_BYTES, bits_info_t::make_info(BITS_TYPE_PRIMARY, kEos), 0);
      d.state().enc_state = 0;
    }
    return;
  }
  EncUnit& enc = d.encoder();
  if (mjh_) {
    if (!enc.active()) {
      mjh_ = false;
    } else if (enc.pictures_in() > mjh_after_) {
      mjh_after_ = enc.pictures_in();
      shot_ = mjh_after_;
      if (enc.put_jpeg(d, 5, jpeg(enc.width(), enc.height(), q_[0])))
        ++mjpegs_;
      else
        ++drops_;
    }
  }
  if (!piv_pending_) return;
  if (!enc.active()) {
    piv_pending_ = false;
    return;
  }
  if (enc.pictures_in() <= piv_after_) return;
  piv_pending_ = false;
  // The still areas in the layout of the video pictures (4:2:0).
  OsdBlend& osd = d.osd_blend();
  std::vector<uint8_t> primary;
  take_scene(d);
  scene_picture(d, piv_w_, piv_h_, primary);
  osd.apply_still(d, osd.still_set(StillPic::Primary), false, primary.data(), piv_w_, piv_h_);
  if (piv_thumb_) {
    std::vector<uint8_t> thumb = reduced(primary, piv_w_, piv_h_, 160, 120, 160, piv_thumb_active_h_);
    osd.apply_still(d, osd.still_set(StillPic::Thumbnail), false, thumb.data(), 160, 120);
    if (enc.put_jpeg(d, 6, code(thumb, 160, 120, q_[1])))
      ++thumbs_;
    else
      ++drops_;
  }
  if (enc.put_jpeg(d, 5, code(primary, piv_w_, piv_h_, q_[0])))
    ++primaries_;
  else
    ++drops_;
  ++pivs_;
  ++shot_;
}

void StillUnit::on_period(Dsp& d, Period&) {
  if (!active_ || phase_ == 0) return;
  if (phase_ == 1) {
    ++raws_;
    done_bits_ |= 1u;
    // The exposure: the scene the preview shows at this moment.
    take_scene(d);
    write_raw(d);
    // The YUV picture of the exposure, which the JPEG phase codes.
    scene_picture(d, main_w_, main_h_, mem_pic_);
    keep_main(d, mem_pic_);
    // The readout in the raw-capture record and on the line counter.
    if (raw_info_ != 0) {
      d.mem().wr32(raw_info_, raw_addr_);
      d.mem().wr32(raw_info_ + 4, raw_pitch_);
      d.mem().wr32(raw_info_ + 8, 0);
      d.mem().wr32(raw_info_ + 12, ++raw_id_);
    }
    d.set_raw_line(0, main_h_);
    d.state().capture_state = frames_left_ > 1 ? 0 : 2;
    phase_ = 2;
    return;
  }
  if (phase_ == 2) d.set_raw_line(0, 0);  // the readout is over
  if (phase_ - 1 < jpeg_periods_) {
    ++phase_;
    return;
  }
  // The thumbnail and the screennail are the blended primary picture
  // reduced into their active areas (the rest black letterbox strips),
  // each with its own still areas over it (4:2:2 chroma planes).
  OsdBlend& osd = d.osd_blend();
  std::vector<uint8_t> primary;
  if (main_from_planes(d, primary)) {
    // the main picture as its planes hold it
  } else if (!mem_pic_.empty()) {
    primary = std::move(mem_pic_);
  } else {
    scene_picture(d, main_w_, main_h_, primary);
  }
  mem_pic_.clear();
  osd.apply_still(d, cap_osd_[unsigned(StillPic::Primary)], true, primary.data(), main_w_, main_h_);
  if (thumb_w_ >= 16 && thumb_h_ >= 16) {
    std::vector<uint8_t> t = reduced(primary, main_w_, main_h_, thumb_w_, thumb_h_, thumb_w_, thumb_active_h_);
    osd.apply_still(d, cap_osd_[unsigned(StillPic::Thumbnail)], true, t.data(), thumb_w_, thumb_h_);
    put(d, 6, t, thumb_w_, thumb_h_, q_[1]);
  }
  if (sn_w_ >= 16 && sn_h_ >= 16) {
    std::vector<uint8_t> t = reduced(primary, main_w_, main_h_, sn_w_, sn_h_, sn_active_w_, sn_active_h_);
    osd.apply_still(d, cap_osd_[unsigned(StillPic::Screen)], true, t.data(), sn_w_, sn_h_);
    put(d, 7, t, sn_w_, sn_h_, q_[2]);
  }
  put(d, 5, primary, main_w_, main_h_, q_[0]);
  done_bits_ |= 2u;
  ++shot_;
  if (--frames_left_ > 0) {
    phase_ = 1;
    d.state().capture_state = 1;
  } else {
    phase_ = 0;  // the stop ends the session
  }
}

void StillUnit::take_scene(Dsp& d) {
  d.encoder().shown_scene(d, scene_k_, scene_w_, scene_h_);
  scene_defocus_ = d.stats().defocus();
}

void StillUnit::scene_picture(Dsp& d, uint32_t w, uint32_t h, std::vector<uint8_t>& out) const {
  // Under the lens cap the picture is the sensor's dark frame (its defects
  // at their places in any size); the flat field through the lens and the
  // vignette compensation (none in the raw readout); else the bars the
  // preview showed, through the colour conversion the preview has. The lens's defocus blurs the bars, never the sensor's
  // own defects nor the flat field.
  if (d.encoder().scene() == SceneKind::Dark) {
    render_dark(d, w, h, scene_k_, out);
  } else if (d.encoder().scene() == SceneKind::Flat) {
    d.encoder().flat_picture(w, h, !raw_readout_, out, array_window(d));
  } else if (d.encoder().scene() == SceneKind::Dots) {
    render_dots(w, h, out);
  } else {
    render_bars_as(w, h, scene_k_, scene_w_, scene_h_, out);
    d.encoder().colour_convert(out, w, h);
    defocus_blur(out, w, h, scene_defocus_);
  }
}

// A box blur of radius r each way, rows then columns, over the luma plane:
// r grows with the defocus beyond one depth of field, in pixels of a
// picture 640 wide (a defocus of 4 depths smears a 2592-wide photo by 16
// pixels each way).
void StillUnit::defocus_blur(std::vector<uint8_t>& pic, uint32_t w, uint32_t h, double b) {
  if (b < 1.0 || w == 0 || h == 0 || pic.size() < size_t(w) * h) return;
  const uint32_t r = std::min<uint32_t>(uint32_t(std::lround((b - 0.5) * w / 640.0)), std::min(w, h) / 8);
  if (r == 0) return;
  std::vector<uint32_t> line(std::max(w, h));
  auto pass = [&](uint32_t n, uint32_t lines, size_t step, size_t next) {
    for (uint32_t l = 0; l < lines; ++l) {
      uint8_t* p = pic.data() + l * next;
      for (uint32_t i = 0; i < n; ++i) line[i] = p[i * step];
      uint32_t sum = 0;
      for (int32_t i = -int32_t(r); i <= int32_t(r); ++i) sum += line[std::clamp<int32_t>(i, 0, int32_t(n) - 1)];
      for (uint32_t i = 0; i < n; ++i) {
        p[i * step] = uint8_t(sum / (2 * r + 1));
        sum += line[std::min<uint32_t>(i + r + 1, n - 1)];
        sum -= line[uint32_t(std::max<int32_t>(int32_t(i) - int32_t(r), 0))];
      }
    }
  };
  pass(w, h, 1, w);
  pass(h, w, w, 1);
}

// The raw readout: 14-bit Bayer samples in u16 (the scene's luma, << 6),
// rows of pitch = width x 2 rounded up to 32, at the start of DSP_buf.
void StillUnit::write_raw(Dsp& d) {
  raw_addr_ = 0;
  const uint32_t pitch = (main_w_ * 2 + 31u) & ~31u;
  const uint64_t size = uint64_t(pitch) * main_h_;
  const uint32_t base = d.dsp_buf();
  if (base == 0 || size > d.dsp_buf_size() || !d.mem().valid(base, size_t(size))) return;
  std::vector<uint8_t> pic;
  // The sensor's readout: before the vignette compensation.
  raw_readout_ = true;
  scene_picture(d, main_w_, main_h_, pic);
  raw_readout_ = false;
  // The encoder may still be reading a picture drawn there.
  d.encoder().settle();
  uint8_t* out = d.mem().ptr(base, size_t(size));
  for (uint32_t y = 0; y < main_h_; ++y)
    for (uint32_t x = 0; x < main_w_; ++x)
      put_le16(out + size_t(y) * pitch + 2 * x, uint16_t(pic[size_t(y) * main_w_ + x] << 6));
  raw_addr_ = base;
  raw_pitch_ = pitch;
}

void StillUnit::keep_main(Dsp& d, const std::vector<uint8_t>& pic) {
  main_y_ = main_uv_ = main_pitch_ = 0;
  const uint32_t w = main_w_, h = main_h_, cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (w == 0 || h == 0 || pic.size() < size_t(w) * h + 2 * size_t(cw) * ch) return;
  const uint32_t pitch = (w + 31u) & ~31u;
  // Past the room of a raw readout of this size, on a 4 KiB boundary.
  const uint64_t skip = (uint64_t((w * 2 + 31u) & ~31u) * h + 4095u) & ~uint64_t{4095};
  const uint64_t plane = uint64_t(pitch) * h;
  const uint32_t base = d.dsp_buf();
  if (base == 0 || skip + 2 * plane > d.dsp_buf_size() || !d.mem().valid(base + uint32_t(skip), size_t(2 * plane)))
    return;
  // The encoder may still be reading a picture drawn there.
  d.encoder().settle();
  const uint32_t y_addr = base + uint32_t(skip), uv_addr = y_addr + uint32_t(plane);
  uint8_t* y = d.mem().ptr(y_addr, size_t(plane));
  uint8_t* uv = d.mem().ptr(uv_addr, size_t(plane));
  const bool c422 = chroma_ == 1;
  const uint8_t* su = pic.data() + size_t(w) * h;
  const uint8_t* sv = su + size_t(cw) * ch;
  for (uint32_t r = 0; r < h; ++r) std::copy_n(pic.data() + size_t(r) * w, w, y + size_t(r) * pitch);
  for (uint32_t r = 0; r < (c422 ? h : ch); ++r) {
    const size_t from = size_t(c422 ? r / 2 : r) * cw;
    uint8_t* o = uv + size_t(r) * pitch;
    for (uint32_t x = 0; x < cw; ++x) {
      o[2 * x] = su[from + x];
      o[2 * x + 1] = sv[from + x];
    }
  }
  main_y_ = y_addr;
  main_uv_ = uv_addr;
  main_pitch_ = pitch;
  main_chroma_ = c422 ? 1 : 0;
}

bool StillUnit::main_from_planes(Dsp& d, std::vector<uint8_t>& out) const {
  const uint32_t w = main_w_, h = main_h_, cw = (w + 1) / 2, ch = (h + 1) / 2, pitch = main_pitch_;
  if (main_y_ == 0 || pitch < w) return false;
  const uint32_t rows = main_chroma_ == 1 ? h : ch;
  const uint8_t* y = d.mem().ptr(main_y_, size_t(pitch) * h);
  const uint8_t* uv = d.mem().ptr(main_uv_, size_t(pitch) * rows);
  if (y == nullptr || uv == nullptr) return false;
  out.assign(size_t(w) * h + 2 * size_t(cw) * ch, 128);
  for (uint32_t r = 0; r < h; ++r) std::copy_n(y + size_t(r) * pitch, w, out.data() + size_t(r) * w);
  uint8_t* u = out.data() + size_t(w) * h;
  uint8_t* v = u + size_t(cw) * ch;
  for (uint32_t r = 0; r < ch; ++r) {
    const uint8_t* row = uv + size_t(main_chroma_ == 1 ? 2 * r : r) * pitch;
    for (uint32_t x = 0; x < cw; ++x) {
      u[size_t(r) * cw + x] = row[2 * x];
      v[size_t(r) * cw + x] = row[2 * x + 1];
    }
  }
  return true;
}

void StillUnit::on_message(Dsp&, const Period& p, uint8_t* entry) {
  // The still fields are those of the encode message: in the decode mode
  // the same words are the decoder's (0x38 its decoded-picture count).
  if (!set_ || p.mode != Mode::Encode) return;
  if (raw_addr_) {
    put_le32(entry + 0x38, raw_addr_);
    put_le32(entry + 0x88, raw_pitch_);
    put_le32(entry + 0x8c, main_w_);
    put_le32(entry + 0x90, main_h_);
  }
  if (main_y_ != 0) {
    put_le32(entry + 0x48, main_y_);
    put_le32(entry + 0x4c, main_uv_);
    put_le32(entry + 0x50, main_pitch_);
  }
  put_le32(entry + 0x64, primaries_);
  put_le32(entry + 0x68, thumbs_);
  put_le32(entry + 0xcc, screens_);
  put_le32(entry + 0x6c, raws_);
  put_le32(entry + 0xd8, done_bits_);
  put_le32(entry + 0xdc, mjpegs_);
  done_bits_ = 0;
}

bool StillUnit::room(Dsp& d, uint32_t at, uint32_t size) {
  if (size > bits_size_) return false;
  for (uint32_t a = desc_base_; a < desc_base_ + desc_size_; a += 32) {
    const bits_info_t b = d.mem().desc(a);
    const uint32_t sz = b.size(), w2 = b.start;
    if (!b.has_frame() || w2 == BITS_INFO_NO_BYTES) continue;
    const uint32_t off = DspMem::dsp_addr(w2) - bits_base_;
    if (off >= bits_size_) continue;
    const uint32_t fwd = (off + bits_size_ - at) % bits_size_;
    const uint32_t back = (at + bits_size_ - off) % bits_size_;
    if (fwd < size || back < sz) return false;
  }
  return true;
}

void StillUnit::write_desc(Dsp& d, uint32_t w0, uint32_t addr, uint32_t w3, uint32_t crc) {
  const uint32_t a = desc_base_ + 32 * slot_;
  d.mem().put_desc(a, {w0, uint32_t(d.clock90k() & 0x3fffffffu), addr, w3, 0, 0, 0, crc});
  slot_ = (slot_ + 1) % (desc_size_ / 32);
}

namespace {

// One plane reduced by box averages: each output sample is the rounded
// mean of the source samples its area covers (at least one).
void reduce_plane(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dpitch, uint32_t dw,
                  uint32_t dh) {
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t y0 = uint32_t(uint64_t(y) * sh / dh);
    const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * sh / dh));
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t x0 = uint32_t(uint64_t(x) * sw / dw);
      const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * sw / dw));
      uint64_t sum = 0;
      for (uint32_t r = y0; r < y1; ++r)
        for (uint32_t c = x0; c < x1; ++c) sum += src[size_t(r) * sw + c];
      const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
      dst[size_t(y) * dpitch + x] = uint8_t((sum + n / 2) / n);
    }
  }
}

}  // namespace

std::vector<uint8_t> StillUnit::reduced(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t w,
                                        uint32_t h, uint32_t aw, uint32_t ah) {
  // The active area: 0 or more than the picture is all of it; it sits in
  // the middle, on even rows and columns so that chroma lines up.
  if (aw == 0 || aw > w) aw = w;
  if (ah == 0 || ah > h) ah = h;
  const uint32_t ox = (w - aw) / 2 & ~1u, oy = (h - ah) / 2 & ~1u;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2, scw = (sw + 1) / 2, sch = (sh + 1) / 2;
  std::vector<uint8_t> out(size_t(w) * h + 2 * size_t(cw) * ch, 128);
  std::fill(out.begin(), out.begin() + long(size_t(w) * h), uint8_t(16));
  uint8_t* y = out.data();
  uint8_t* u = y + size_t(w) * h;
  uint8_t* v = u + size_t(cw) * ch;
  const uint8_t* sy = src.data();
  const uint8_t* su = sy + size_t(sw) * sh;
  const uint8_t* sv = su + size_t(scw) * sch;
  reduce_plane(sy, sw, sh, y + size_t(oy) * w + ox, w, aw, ah);
  const uint32_t acw = std::min((aw + 1) / 2, cw - ox / 2), ach = std::min((ah + 1) / 2, ch - oy / 2);
  reduce_plane(su, scw, sch, u + size_t(oy / 2) * cw + ox / 2, cw, acw, ach);
  reduce_plane(sv, scw, sch, v + size_t(oy / 2) * cw + ox / 2, cw, acw, ach);
  return out;
}

std::vector<uint8_t> StillUnit::code(const std::vector<uint8_t>& pic, uint32_t w, uint32_t h, const uint8_t* tables) {
  uint8_t lq[64], cq[64];
  for (unsigned i = 0; i < 64; ++i) {
    lq[kZigzag[i]] = tables[i];
    cq[kZigzag[i]] = tables[64 + i];
  }
  return jpeg_encode_i420(pic.data(), w, h, chroma_ == 1, lq, cq);
}

std::vector<uint8_t> StillUnit::jpeg(uint32_t w, uint32_t h, const uint8_t* tables) {
  std::vector<uint8_t> pic;
  render_bars(w, h, shot_, pic);
  return code(pic, w, h, tables);
}

void StillUnit::put(Dsp& d, uint8_t type, const std::vector<uint8_t>& pic, uint32_t w, uint32_t h,
                    const uint8_t* tables) {
  const std::vector<uint8_t> j = code(pic, w, h, tables);
  const uint32_t slot_addr = desc_base_ + 32 * slot_;
  const bool slot_free = d.mem().desc(slot_addr).empty();
  if (j.empty() || j.size() >= kEos || !slot_free || !room(d, wp_, uint32_t(j.size()))) {
    ++drops_;
    ++d.mutable_counters().drops;
    return;
  }
  const uint32_t first = uint32_t(std::min<size_t>(j.size(), bits_size_ - wp_));
  d.mem().write(bits_base_ + wp_, j.data(), first);
  if (first < j.size()) d.mem().write(bits_base_, j.data() + first, j.size() - first);
  const uint32_t addr = bits_base_ + wp_;
  const uint32_t crc = crc32_bytes(j.data(), j.size());
  write_desc(d, number_++, addr, bits_info_t::make_info(uint32_t(type), uint32_t(j.size())), crc);
  log_.push_back({type, w, h, addr, uint32_t(j.size()), crc});
  wp_ = uint32_t((wp_ + j.size()) % bits_size_);
  if (type == 5) ++(mjpeg_ ? mjpegs_ : primaries_);
  if (type == 6) ++thumbs_;
  if (type == 7) ++screens_;
}

}  // namespace dsp
