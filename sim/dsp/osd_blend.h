// The OSD blend of the simulated DSP: overlays (date stamps) mixed into the
// pictures the encoder codes, after the picture is rendered and matrixed.
// The still pictures' areas (still_osd 1) are kept apart from the video
// ones; the model's still pictures are coded without them.
//
// 0x4013 (OSD blend): one record for one target, the coded pictures of
// stream stream_id (byte 5) with still_osd (byte 7) 0, or the still
// pictures with still_osd 1. It replaces every area of its target; a record
// with none of its three areas enabled switches the target's blending off
// (the cleared record the firmware sends switches stream 0 off). Areas:
//   1: enable 6, Y 8, UV 12, alpha 16, chroma alpha 20 (0: from the luma
//      alpha), width 24, pitch 26 (0: the width), height 28, x 30, y 32;
//   2: enable 36, width 38, pitch 40, height 42, x 44, y 46, Y 48, UV 52,
//      alpha 56;
//   3: enable 60, width 62, pitch 64, height 66, x 68, y 70, Y 72, UV 76,
//      alpha 80.
// Planes, all with the area's pitch: luma and alpha of height rows, the
// chroma of height / 2 rows of interleaved (U, V) pairs (4:2:0); a chroma
// alpha plane has the chroma plane's layout. Alpha is the weight of the
// picture: 255 keeps the picture, 0 shows the overlay,
//   out = (alpha * picture + (255 - alpha) * overlay + 127) / 255.
// Without a chroma alpha plane the alpha of a chroma sample is the rounded
// mean of its four luma alphas. Parts of an area outside the picture are
// left out; an area whose planes leave DRAM is not blended (counted as a
// bad field when the record is taken).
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

class OsdBlend : public Unit {
 public:
  const char* name() const override { return "osd blend"; }
  void attach(Dsp& d);
  // The areas blended into stream s (0, 1) and into stills.
  const BlendSet& stream_set(unsigned s) const { return video_[s & 1]; }
  const BlendSet& still_set() const { return still_; }
  // Records taken (0x4013) since the reset.
  uint64_t records() const { return records_; }
  // Mixes stream s's areas (and, for stream 0, the insert strip) into an
  // I420 picture of width x height (chroma planes (width + 1) / 2 by
  // (height + 1) / 2).
  void apply(Dsp& d, unsigned stream, uint8_t* i420, uint32_t width, uint32_t height);
  // True when apply changes stream s's pictures.
  bool mixes(unsigned stream) const { return (stream == 0 && insert_.enabled) || video_[stream & 1].on; }

  void reset(Dsp&) override;
  void on_mode_change(Dsp&, Mode, Mode) override;

 private:
  void cmd_blend(Dsp& d, const Cmd& c);
  void cmd_insert(Dsp& d, const Cmd& c);
  void blend_set(Dsp& d, const BlendSet& s, uint8_t* i420, uint32_t width, uint32_t height);

  std::array<BlendSet, 2> video_{};
  BlendSet still_{};
  BlendArea insert_{};
  uint64_t records_ = 0;
};

}  // namespace dsp
