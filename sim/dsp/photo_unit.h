// The photo unit of the simulated DSP: JPEG still decoding for photo
// playback, the rescale post-processor that places the decoded picture on
// the two video outputs, and the captures of a shown picture into JPEG.
//
// 0x1005 (decode mode; decoder state 0, 2, 5, 6 or 9) names the JPEG ring
// {bits_fifo_base, bits_fifo_limit (last byte)}, the cross fade {alpha
// start, step, frames}, the background colour, the largest output size and
// both outputs' window sizes; decoder state 5 (DEC_JPEGSTILL_STATE), the
// JPEG queue counters (0x8c, 0x8e) start at 0.
// 0x5003 (state 5 or 6) queues a decode of [bits_fifo_start,
// bits_fifo_end) in the ring (the end is one past the picture's last byte,
// wrapping at the limit); 0x8c counts queued decodes. One job a period: the
// picture is decoded with libjpeg (jpeg_io.h) at 1/1, 1/2, 1/4 or 1/8 of
// its size (the largest reduction that still covers the largest output,
// further while it does not fit its buffer) into the still-decode buffer
// as 4:2:2 (Y plane, interleaved CbCr plane), then rescaled for each
// output; decoded_pic_number + 1. already_decoded set (and a picture
// decoded): only the rescale runs again. A picture libjpeg refuses gives
// error_status 2 and is not shown.
// 0x5005: per output (0: display_win_*, zoom_factor_* 16.16 output pixels
// per picture pixel, vout0_win_*; 1: the sec_* fields, vout1_win_*) and the
// pan centre input_center_x/y in picture pixels; taken at the next job.
// An output is its window (vout<n>_win of 0x5005, else of 0x1005, else the
// display window's extent) filled with the background, the picture scaled
// bilinearly into the display window around the pan centre; without a
// display window the whole picture is fitted, keeping its shape, centred.
// Output 0 may be warped: each of its pixels samples the picture displaced
// by the horizontal and vertical warp tables (warp_horizontal/vertical_
// table_address with their grids, pic_view.h's WarpGrid: 1/16 output
// pixels at grid points 2^(4 + exponent) pixels apart). With pip_enable
// output 1 as drawn is scaled into the rectangle pip_x/y_offset,
// pip_x/y_size of output 0 (clipped). vout<n>_flip, vout<n>_rotate and
// the vout<n>_win position and size (when the size is not 0 x 0) become
// the channel's video-plane flip, rotate and window, which the screen
// applies (vout.h); an output whose plane turns a quarter (as the plane
// stands at the decode) is drawn with its sides swapped. apply_yuv,
// apply_luma, apply_noise and animated_rotation are taken and change
// nothing: the picture has no colour, luma or noise stage of its own here.
// Rotation of output 0 main_rotation, of output 1 sec_rotation (0x5003): 1
// a quarter turn clockwise, 2 counter-clockwise, 3 a half turn, 4 a mirror
// image. A cross fade (frames > 0 and a picture already shown) blends the
// old output over the new one with weight alpha start - k * step / 255
// for k = 0 .. frames - 1. Outputs are 4:2:2 in the still frame buffer and
// the video plane's source 3 while the unit shows a picture.
// Buffers: the default binary's decode header (still_picture_decode_buffer
// 0x41c/0x420, still_frame_buffer 0x42c/0x430, redirected by the
// firmware); fields 0 put both in the upper half of DSP_buf.
// 0x5013 freeze_state non-zero: decodes do not change the outputs.
// 0x5009 in state 5 or 6: stop_flag 0 -> 7 for a period, then 0 and the
// picture removed; 1 -> 8, then 6 with the picture kept; queued jobs are
// dropped.
// Captures (the picture coded at target size into coded_pic_base ..
// coded_pic_limit, the thumbnail and screennail at their sizes with their
// letterbox strips into their areas, each with the tables of its
// parameter buffer, 4:2:2): 0x5012 from the decoded JPEG source (input
// window in full-size pixels, 0 = all) in state 5, or in state 9 from the
// multi-scene unit's shown page of output 0 (input window in page pixels;
// coded at the page capture size of its 0x5014 when that gives one;
// capture_multi_scene changes nothing: the page is all there is); 0x5011
// from the H.264 picture on the screen (state 1). A picture that does not fit its area is not written
// (its size 0, error_status 2). Counters 0x18 and 0x74 + 1; 0x28 the main
// JPEG's last byte, 0x3c the thumbnail size, 0x78 the screennail size.
// 0x5018 (decode mode, done when taken): an area of a semi-planar picture
// (4:2:0 or 4:2:2, its pitch), seen through a rotation (the codes above),
// scaled bilinearly into a rectangle of another picture (its own format and
// pitch); nothing outside the rectangle is written.
// Message words: 0x1c/0x20 the decoded source's Y and UV, 0x30/0x34 errors,
// 0x40-0x5c the rescaled outputs 0 and 1 (pitch, u16 width, u16 height, Y,
// UV; pitch -1 none), 0x60-0x70 the decoded source (Y, UV, pitch, width,
// height), 0x8c/0x8e.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/dsp/dsp_unit.h"
#include "sim/dsp/jpeg_io.h"
#include "sim/dsp/pic_view.h"
#include "sim/dsp/vout.h"

namespace dsp {

// A capture as the unit wrote it (sizes 0 for pictures not written).
struct PhotoCapture {
  uint16_t code;  // 0x5011 or 0x5012
  uint32_t main_addr, main_size, thumb_addr, thumb_size, screen_addr, screen_size;
};

class PhotoUnit : public Unit {
 public:
  const char* name() const override { return "photo"; }
  // Takes 0x1005, 0x5003, 0x5005, 0x5009 (JPEG states), 0x5011, 0x5012,
  // 0x5013, 0x5018; source 3 of the video plane shows the unit's outputs while it
  // has a picture, else what the previous provider gives.
  void attach(Dsp& d);
  void reset(Dsp&) override;
  void on_mode_change(Dsp& d, Mode from, Mode to) override;
  void on_mode_entered(Dsp& d, Mode m) override;
  void on_period(Dsp& d, Period& p) override;
  void on_message(Dsp& d, const Period& p, uint8_t* entry) override;

  // The decoded source (full 4:2:2 planes) and the denominator it was
  // decoded at; decodes done; captures.
  const JpegYuv& source() const { return src_; }
  unsigned scale_denom() const { return denom_; }
  uint32_t decodes() const { return decodes_; }
  const std::vector<PhotoCapture>& captures() const { return caps_; }
  // The output of a channel as shown (false when there is none).
  bool output(unsigned ch, Plane& pl) const;

 private:
  struct Job {
    uint32_t start, end;  // DSP addresses, end exclusive
    uint8_t rot[2];
    bool already;
  };
  struct Window {
    uint32_t cx = 0, cy = 0;  // pan centre, picture pixels (0: the middle)
    uint32_t ox = 0, oy = 0, w = 0, h = 0;
    uint32_t zx = 0, zy = 0;  // 16.16
    uint32_t vw = 0, vh = 0;  // the output's size from 0x5005
  };
  struct Out {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> y, uv;  // 4:2:2, width bytes per row
  };

  void clear();
  void cmd_setup(Dsp& d, const Cmd& c);
  void cmd_decode(Dsp& d, const Cmd& c);
  void cmd_rescale(Dsp& d, const Cmd& c);
  void cmd_stop(Dsp& d, const Cmd& c);
  void cmd_capture(Dsp& d, const Cmd& c);
  void cmd_rescale_d2d(Dsp& d, const Cmd& c);
  void run_job(Dsp& d, const Job& j);
  bool decode(Dsp& d, const Job& j);
  void render(unsigned ch, uint8_t rot, Out& o) const;
  void finish_outputs();
  void publish(Dsp& d);
  void blend_step(Dsp& d);
  bool layout(Dsp& d, uint32_t src_bytes);
  std::vector<uint8_t> code_picture(const uint8_t* y, const uint8_t* uv, uint32_t pitch, bool c422, uint32_t sw,
                                    uint32_t sh, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t tw,
                                    uint32_t th, uint32_t strip_w, uint32_t strip_h, const uint8_t strip[3],
                                    const uint8_t* tables) const;

  Vout::SourceFn prev_src_;
  bool set_ = false;
  uint32_t base_ = 0, limit_ = 0;  // DSP addresses, limit inclusive
  uint32_t fade_start_ = 0, fade_step_ = 0, fade_frames_ = 0;
  uint8_t bg_[3] = {0x10, 0x80, 0x80};
  uint32_t max_w_ = 0, max_h_ = 0;
  uint32_t win_w_[2] = {0, 0}, win_h_[2] = {0, 0};
  Window win_[2];
  bool rescale_set_ = false;
  uint8_t vout_rot_[2] = {0, 0};
  WarpGrid warp_[2];  // output 0's horizontal and vertical displacements
  bool pip_ = false;
  uint32_t pip_x_ = 0, pip_y_ = 0, pip_w_ = 0, pip_h_ = 0;
  bool frozen_ = false;
  std::deque<Job> jobs_;
  unsigned transition_ = 0;
  uint32_t after_ = 0;

  JpegYuv src_;
  bool have_src_ = false;
  unsigned denom_ = 1;
  uint32_t src_y_ = 0, src_uv_ = 0, src_pitch_ = 0;
  uint32_t out_y_[2] = {0, 0}, out_uv_[2] = {0, 0}, out_pitch_[2] = {0, 0};
  Out out_[2], old_[2], shown_[2];
  bool showing_ = false;
  uint32_t fade_k_ = 0;
  bool fading_ = false;

  uint32_t decodes_ = 0;
  uint32_t error_status_ = 0, errors_ = 0;
  uint32_t captured_ = 0, main_last_ = 0, thumb_size_ = 0, screen_size_ = 0;
  bool cap_failed_ = false;
  std::vector<PhotoCapture> caps_;
};

}  // namespace dsp
