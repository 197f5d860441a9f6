// The OSD blend of the simulated DSP: overlays (date stamps) mixed into the
// pictures the encoder codes, after the picture is rendered and matrixed,
// and into the still pictures before they are JPEG coded.
//
// 0x4013 (OSD blend): one record for one target, named by still_osd (byte
// 7): 0 the coded pictures of stream stream_id (byte 5); 1 the primary
// still pictures (those of a capture and those taken during a movie); 2
// the thumbnails; 3 the screen thumbnails. A thumbnail and a screen
// thumbnail are reduced from the blended primary picture, so they carry
// its areas too, with their own areas blended over them. A record replaces
// every area of its target; a record with none of its three areas enabled
// (the cleared record the firmware sends) switches every target's blending
// off. Areas:
//   1: enable 6, Y 8, UV 12, alpha 16, chroma alpha 20 (0: from the luma
//      alpha), width 24, pitch 26 (0: the width), height 28, x 30, y 32;
//   2: enable 36, width 38, pitch 40, height 42, x 44, y 46, Y 48, UV 52,
//      alpha 56;
//   3: enable 60, width 62, pitch 64, height 66, x 68, y 70, Y 72, UV 76,
//      alpha 80.
// Planes, all with the area's pitch: luma and alpha of height rows; the
// chroma of interleaved (U, V) pairs, one pair per two columns, in the
// layout of the pictures it goes into: height / 2 rows (4:2:0) for the
// coded video and the pictures taken during a movie, height rows (4:2:2)
// for the pictures of a still capture. A chroma alpha plane has the chroma
// plane's layout. Alpha is the weight of the picture: 255 keeps the
// picture, 0 shows the overlay,
//   out = (alpha * picture + (255 - alpha) * overlay + 127) / 255.
// Without a chroma alpha plane the alpha of a chroma sample is the rounded
// mean of its four luma alphas; a 4:2:2 chroma value is the rounded mean of
// its two rows. Parts of an area outside the picture are left out; an area
// whose planes leave DRAM is not blended (counted as a bad field when the
// record is taken). A still capture blends the still areas set when it is
// issued (0x4001); a picture taken during a movie those set when it is
// coded.
//
// 0x4009 (OSD insert): enable bit 0 puts the H.264 strip into stream 0's
// pictures: width x height pixels at (0, vertical position) replaced by
// the strip's luma (Y 8, pitch 18) and its 4:2:0 interleaved chroma (UV 12,
// height / 2 rows); enable 0 removes it. The MJPEG half of the record is
// kept but not drawn (the model codes no MJPEG pictures with a strip).
//
// The blend set is dropped by a mode change and a reset.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/dsp/dsp_unit.h"

namespace dsp {

struct BlendArea {
  bool enabled = false;
  uint32_t width = 0, pitch = 0, height = 0, x = 0, y = 0;
  uint32_t y_addr = 0, uv_addr = 0, alpha_addr = 0, alpha_uv_addr = 0;  // DSP addresses
};

struct BlendSet {
  bool on = false;
  std::array<BlendArea, 3> area{};
};

// The still pictures a record's areas go into (still_osd - 1).
enum class StillPic : unsigned { Primary = 0, Thumbnail = 1, Screen = 2 };
using StillSets = std::array<BlendSet, 3>;

class OsdBlend : public Unit {
 public:
  const char* name() const override { return "osd blend"; }
  void attach(Dsp& d);
  // The areas blended into stream s (0, 1) and into stills.
  const BlendSet& stream_set(unsigned s) const { return video_[s & 1]; }
  const BlendSet& still_set(StillPic p = StillPic::Primary) const { return still_[unsigned(p)]; }
  const StillSets& still_sets() const { return still_; }
  // Records taken (0x4013) since the reset.
  uint64_t records() const { return records_; }
  // Mixes stream s's areas (and, for stream 0, the insert strip) into an
  // I420 picture of width x height (chroma planes (width + 1) / 2 by
  // (height + 1) / 2).
  void apply(Dsp& d, unsigned stream, uint8_t* i420, uint32_t width, uint32_t height);
  // Mixes a set of still areas into an I420 picture; full_chroma: the
  // areas' chroma planes are 4:2:2 (a still capture's).
  void apply_still(Dsp& d, const BlendSet& s, bool full_chroma, uint8_t* i420, uint32_t width, uint32_t height);
  // True when apply changes stream s's pictures.
  bool mixes(unsigned stream) const { return (stream == 0 && insert_.enabled) || video_[stream & 1].on; }

  void reset(Dsp&) override;
  void on_mode_change(Dsp&, Mode, Mode) override;

 private:
  void cmd_blend(Dsp& d, const Cmd& c);
  void cmd_insert(Dsp& d, const Cmd& c);
  void blend_set(Dsp& d, const BlendSet& s, bool full_chroma, uint8_t* i420, uint32_t width, uint32_t height);

  std::array<BlendSet, 2> video_{};
  StillSets still_{};
  BlendArea insert_{};
  uint64_t records_ = 0;
};

}  // namespace dsp
