// The stills unit of the simulated DSP: JPEG encode set-up (0x1003), still
// capture (0x4001) and the JPEG stop (0x4005, or 0x3007 after a still).
//
// 0x1003 names the JPEG object's rings, the chroma format (0 4:2:0, 1
// 4:2:2), the screen-thumbnail size and the three quantisation tables
// (main, thumbnail, screen thumbnail: 128 bytes each, luminance then
// chrominance in zig-zag order), copied when the command is taken.
// 0x4001 (op mode RJPEG, enc_state 1 until the stop), per frame to capture:
// a raw phase of one period (capture_state 1, then 0 when more frames
// follow or 2 after the last; raw captures at 0x6c, 0xd8 bit 0 in that
// message), then a JPEG phase of one period per 8 Mpixel of the main
// picture: thumbnail (type 6), screen thumbnail (7, when its size is set)
// and primary picture (5, the encode size), with the OSD blend's still
// areas of the time of the capture blended in, into the JPEG ring, each with
// its descriptor (w0 number, w1 pts, w2 DSP address, w3 type | size << 8
// last, w7 CRC-32); totals at 0x64 (primary), 0x68 (thumbnails), 0xcc
// (screen thumbnails), 0xd8 bit 1 in that message. A picture that does not
// fit beside what the firmware has not taken is dropped and counted. The
// stop writes the end of stream (type 5, size 0xffffff) and enc_state 0.
// 0x4002 (still processing from memory, op mode RJPEG, enc_state 1 until
// the stop) codes a semi-planar YUV or raw picture in DSP memory in the
// JPEG phase of a capture, with no raw phase (capture_state 2).
// The main picture of a capture (after its raw phase) or of 0x4002 (when
// it is taken) lies in DSP_buf past the raw readout's room as the YUV the
// JPEG phase codes: the luma plane, then the interleaved Cb Cr plane of the
// 0x1003 chroma format (4:2:0 half the rows, 4:2:2 all), both with the
// pitch width rounded up to 32; the encode message names them at 0x48 (Y),
// 0x4c (UV) and 0x50 (pitch) until the stop; the primary picture is coded
// from those planes.
// 0x4012 in VIDEO_MODE (picture in video): after the next picture the
// encoder codes, a thumbnail (6, 160 x 120, when enabled) and the primary
// picture (5, main_jpg_w x main_jpg_h), with the still areas blended in,
// go into the video ring between its
// access units, with that picture's pts (0x1003 must name the movie's
// ring); totals 0x68 and 0x64.
// 0x4006 in VIDEO_MODE (MJPEG, op mode 3, enc_state 1): after
// start_encode_frame_no VIN frames, M of every N VIN frames give a JPEG
// (type 5, the 0x3001 encode size, the main tables) in the JPEG ring, total
// at 0xdc; encode_duration JPEGs (0: until the stop) end it like the stop:
// the end of stream (type 5) and enc_state 0.
// 0x4008 with enable 1 during an H.264 encode in VIDEO_MODE (MJPEG beside
// H.264): after each picture the encoder codes, a JPEG of the encode size
// with the main tables of the last 0x1003 (type 5) goes into the movie's
// video ring between its access units with that picture's pts, total at
// 0xdc; enable 0, the encode's stop or a mode change end it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/dsp/dsp_unit.h"
#include "sim/dsp/osd_blend.h"

namespace dsp {

struct JpegRecord {
  uint8_t type;  // 5 primary, 6 thumbnail, 7 screen thumbnail
  uint32_t width, height;
  uint32_t addr, size, crc;
};

class StillUnit : public Unit {
 public:
  const char* name() const override { return "still"; }
  void attach(Dsp& d);
  const std::vector<JpegRecord>& jpeg_log() const { return log_; }
  uint64_t drops() const { return drops_; }

  void reset(Dsp&) override;
  void on_mode_change(Dsp& d, Mode from, Mode to) override;
  void on_period(Dsp& d, Period& p) override;
  void on_vin_frame(Dsp& d, uint64_t frame, sim::Time t) override;
  uint64_t piv_taken() const { return pivs_; }
  // The still areas the last capture blends (those set when it was issued).
  const StillSets& capture_areas() const { return cap_osd_; }
  void on_message(Dsp& d, const Period& p, uint8_t* entry) override;

 private:
  void cmd_setup(Dsp& d, const Cmd& c);
  void cmd_capture(Dsp& d, const Cmd& c);
  void cmd_from_mem(Dsp& d, const Cmd& c);
  void cmd_stop(Dsp& d, const Cmd& c);
  void cmd_piv(Dsp& d, const Cmd& c);
  void cmd_mjpeg(Dsp& d, const Cmd& c);
  void cmd_mjpeg_h264(Dsp& d, const Cmd& c);
  void put(Dsp& d, uint8_t type, const std::vector<uint8_t>& pic, uint32_t w, uint32_t h, const uint8_t* tables);
  // The I420 picture src (sw x sh) reduced into the active area aw x ah (0:
  // all) in the middle of a w x h picture with black strips around it.
  static std::vector<uint8_t> reduced(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h,
                                      uint32_t aw, uint32_t ah);
  std::vector<uint8_t> code(const std::vector<uint8_t>& pic, uint32_t w, uint32_t h, const uint8_t* tables);
  void write_desc(Dsp& d, uint32_t w0, uint32_t addr, uint32_t w3, uint32_t crc);
  void write_raw(Dsp& d);
  // The main picture (I420, main_w_ x main_h_) into its planes in DSP
  // memory; nothing is reported when they do not fit in DSP_buf.
  void keep_main(Dsp& d, const std::vector<uint8_t>& pic);
  // The main picture read back from its planes (I420): false without them.
  bool main_from_planes(Dsp& d, std::vector<uint8_t>& out) const;
  bool room(Dsp& d, uint32_t at, uint32_t size);
  // The scene of a still is the one the preview shows when it is exposed
  // (the raw phase of a capture, the picture a PIV follows): its frame and
  // the size the preview draws it at, kept for the picture's JPEG phase.
  void take_scene(Dsp& d);
  void scene_picture(Dsp& d, uint32_t w, uint32_t h, std::vector<uint8_t>& out) const;
  // The luma of an I420 picture blurred as a lens out of focus by b depths
  // of field draws it (nothing within the depth of field).
  static void defocus_blur(std::vector<uint8_t>& pic, uint32_t w, uint32_t h, double b);

  // 0x1003
  bool set_ = false;
  uint32_t chroma_ = 0;
  uint32_t bits_base_ = 0, bits_size_ = 0, desc_base_ = 0, desc_size_ = 0;
  uint32_t sn_w_ = 0, sn_h_ = 0, sn_active_w_ = 0, sn_active_h_ = 0;
  uint8_t q_[3][128] = {};
  // capture
  bool active_ = false;
  unsigned phase_ = 0;  // 0 idle, 1 raw, 2.. JPEG periods
  unsigned jpeg_periods_ = 1;
  uint32_t frames_left_ = 0;
  uint32_t main_w_ = 0, main_h_ = 0, thumb_w_ = 0, thumb_h_ = 0, thumb_active_h_ = 0;
  StillSets cap_osd_{};           // the still areas when the capture was issued
  std::vector<uint8_t> mem_pic_;  // 0x4002's picture (I420, the main size) until its JPEG phase
  uint32_t wp_ = 0, slot_ = 0, number_ = 0;
  uint32_t raw_addr_ = 0, raw_pitch_ = 0;  // the last raw readout (0x38, 0x88)
  // The main picture's planes (0x48, 0x4c, 0x50; 0 none) and their chroma
  // format (1 4:2:2).
  uint32_t main_y_ = 0, main_uv_ = 0, main_pitch_ = 0, main_chroma_ = 0;
  // The raw-capture record the capture names (raw_cap_hw_rsc_ptr, 0 none):
  // each readout's buffer, pitch, channel and id; the readout moves the
  // channel 0 line counter.
  uint32_t raw_info_ = 0, raw_id_ = 0;
  uint32_t primaries_ = 0, thumbs_ = 0, screens_ = 0, raws_ = 0;
  uint32_t done_bits_ = 0;  // 0xd8 of the coming message
  uint64_t shot_ = 0;
  uint64_t scene_k_ = 0;
  uint32_t scene_w_ = 0, scene_h_ = 0;
  // Whether the raw readout (no vignette compensation) is being drawn.
  bool raw_readout_ = false;
  double scene_defocus_ = -1.0;  // the lens's defocus at the exposure
  uint64_t drops_ = 0;
  bool piv_pending_ = false;
  uint64_t piv_after_ = 0;  // encoder pictures in when it was asked
  uint32_t piv_w_ = 0, piv_h_ = 0;
  bool piv_thumb_ = true;
  uint32_t piv_thumb_active_h_ = 120;
  uint64_t pivs_ = 0;
  // MJPEG
  bool mjpeg_ = false;
  uint32_t mj_w_ = 0, mj_h_ = 0, mj_skip_ = 0, mj_left_ = 0, mj_m_ = 1, mj_n_ = 1, mj_frame_ = 0;
  uint32_t mjpegs_ = 0;
  // MJPEG beside H.264
  bool mjh_ = false;
  uint64_t mjh_after_ = 0;  // encoder pictures in at the last JPEG
  std::vector<uint8_t> jpeg(uint32_t w, uint32_t h, const uint8_t* tables);
  std::vector<JpegRecord> log_;
};

}  // namespace dsp
