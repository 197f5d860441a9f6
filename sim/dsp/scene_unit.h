// The multi-scene unit of the simulated DSP: pages of several pictures
// (thumbnail pages, picture effects) composed for the two video outputs.
//
// 0x5014 (decode mode; decoder state 0, 2, 5 or 6): decoder state 9
// (DEC_MULTISCENE_STATE). The pages have the sizes of the outputs' windows
// of the last 0x1005 (no page 1 when its window is 0 x 0) and its
// background (black without one); the kept thumbnails are forgotten.
// 0x5010 (four 28-byte scene records at 8), 0x5015 and 0x5017 (three of
// 36) in state 9: the first scene_num records are queued as jobs, 0x8e
// counting those not yet done; a batch with start_scene_num 0 begins a new
// page on the background. One job a period: the source (source_type 0 a
// JPEG, 1 an H.264 access unit holding an I picture: source_size bytes at
// source_base) is decoded, or with source_size 0 the picture kept under
// its thumbnail_id is taken; unless decode_only it is scaled into its main
// rectangle on page 0 (main rotation) and its secondary rectangle on page
// 1 (sec rotation), each clipped to its page, its luma times luman_gain /
// 128 (0x5015, 0x5017; 0 as 128); it is kept under its thumbnail_id. A
// source that does not decode is left out (error_status 2, counted). When
// the last job of a batch with `end` is done the page is shown: the video
// plane's source 3, message words 0x40-0x5c, decoded_pic_number + 1.
// Rotations as the photo unit's: 1 a quarter turn clockwise, 2 counter-
// clockwise, 3 a half turn, 4 a mirror image.
// Kept thumbnails (0x5014): a decoded scene of thumbnail_type 0 (0x5010
// always) is kept under its id when if_save_thumbnail is set, scaled to
// saving_thumbnail_width x height (0 x 0: as decoded), while fewer than
// total_thumbnail + extra_total_thumbnail ids are kept (an id kept already
// is replaced); type 1 likewise with the large fields; other types are not
// kept. A scene without source takes the kept picture of its type and id.
// if_capture_large_size_thumbnail: a capture of the page (0x5012 in state
// 9, photo unit) is coded at large_thumbnail_pic_width x height.
// visual_effect_type is taken and changes nothing.
// 0x5016 (state 9; a job in order with the scenes): the kept thumbnail
// src_thm_id (type 0) becomes dst_thm_id: its picture scaled to
// origin_height rows (0: as kept); with horz_warp_control /
// vert_warp_control the warp tables displace it (pic_view.h's WarpGrid,
// thumbnail pixels); with if_draw_border a 2-pixel frame in border_y/u/v
// round it; with if_mirror_effect mirror_height rows below it are its
// reflection (its last rows upside down, luma times mirror_luma_gain / 128,
// 0 as 128). A missing source thumbnail is an error (error_status 2).
// 0x5009 in state 9: state 10 for a period, then 0; queued jobs dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/dsp/dsp_unit.h"
#include "sim/dsp/jpeg_io.h"
#include "sim/dsp/vout.h"

namespace dsp {

class SceneUnit : public Unit {
 public:
  const char* name() const override { return "multi-scene"; }
  void attach(Dsp& d);
  void reset(Dsp&) override;
  void on_mode_change(Dsp& d, Mode from, Mode to) override;
  void on_mode_entered(Dsp& d, Mode m) override;
  void on_period(Dsp& d, Period& p) override;
  void on_message(Dsp& d, const Period& p, uint8_t* entry) override;

  // Pages shown so far; scenes left out because their source did not decode.
  uint32_t pages() const { return pages_; }
  uint32_t failed() const { return failed_; }
  // The shown page of an output (false when there is none).
  bool output(unsigned ch, Plane& pl) const;
  // A kept thumbnail (type 0 small, 1 large; null when none).
  const JpegYuv* kept(unsigned type, uint32_t id) const;
  // The capture size of a page from 0x5014 (false when it gives none).
  bool page_capture_size(uint32_t& w, uint32_t& h) const;

 private:
  struct Scene {
    uint32_t src = 0, size = 0;
    uint8_t type = 0;
    int32_t x[2] = {0, 0}, y[2] = {0, 0};
    uint32_t w[2] = {0, 0}, h[2] = {0, 0};
    uint8_t rot[2] = {0, 0};
    uint32_t thumb = 0;
    bool decode_only = false;
    uint32_t gain = 128;
    uint8_t ttype = 0;  // thumbnail_type
    // 0x5015's input window in the source picture's pixels (0 x 0: the
    // whole picture): at a decode the picture's declared size, at the
    // drawing of a kept picture the part of it drawn.
    int32_t in_x = 0, in_y = 0;
    uint32_t in_w = 0, in_h = 0;
    bool new_page = false;      // first of a batch starting a page
    bool show = false;          // last of a batch with `end`
    std::vector<uint8_t> warp;  // a 0x5016 block instead of a scene
  };
  struct Save {
    bool on = false;
    uint32_t total = 0, w = 0, h = 0;
  };
  struct Page {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> y, uv;  // 4:2:2, w bytes a row
  };

  void clear();
  void cmd_setup(Dsp& d, const Cmd& c);
  void cmd_batch(Dsp& d, const Cmd& c);
  void cmd_stop(Dsp& d, const Cmd& c);
  void cmd_thumb_warp(Dsp& d, const Cmd& c);
  void run(Dsp& d, const Scene& s);
  void keep(const Scene& s, const JpegYuv& pic);
  JpegYuv window_of(const JpegYuv& k, const Scene& s) const;
  bool thumb_warp(Dsp& d, const std::vector<uint8_t>& b);
  bool decode(Dsp& d, const Scene& s, JpegYuv& out);
  void draw(const JpegYuv& pic, const Scene& s, unsigned ch);
  void new_page();
  void show(Dsp& d);

  Vout::SourceFn prev_src_;
  bool set_ = false;
  uint8_t bg_[3] = {0x10, 0x80, 0x80};
  Page page_[2];
  bool showing_ = false;
  uint32_t out_y_[2] = {0, 0}, out_uv_[2] = {0, 0}, out_pitch_[2] = {0, 0};
  uint32_t shown_w_[2] = {0, 0}, shown_h_[2] = {0, 0};
  std::deque<Scene> jobs_;
  std::map<uint32_t, JpegYuv> thumbs_[2];  // small, large
  // The size each kept picture was declared with at its decode (the frame
  // of the input windows that draw parts of it).
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> declared_[2];
  Save save_[2];
  bool cap_large_ = false;
  uint32_t cap_w_ = 0, cap_h_ = 0;
  unsigned transition_ = 0;
  uint32_t pages_ = 0, failed_ = 0, error_status_ = 0;
};

}  // namespace dsp
