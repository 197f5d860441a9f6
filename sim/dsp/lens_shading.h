// The lens's light fall-off towards the picture's corners and the DSP's
// vignette compensation (0x2003), on the flat-field scene: an evenly lit
// grey chart filling the view, as a lens-shading calibration looks at.
//
// Fall-off: fixed on the sensor's pixel array (the lens sits over its
// centre): the light at an array point against the centre's is
// 1 - (1 - corner) x r^2, r the distance from the array's centre over half
// its diagonal, so the array's corners get `corner` of the centre's light.
// A picture shows the capture window it is given (fpn_defects.h), so a
// picture of a smaller or binned readout shows the fall-off of its part of
// the array. Compensation: 0x2003 with enable 1 names four 33 x 33 tables
// of u16 gains (RED, GREEN_EVEN, GREEN_ODD, BLUE; a gain g stands for
// g / 2^(7 + shift)) spanning the current capture window evenly; the model copies them when the command is
// taken (the firmware double-buffers them) and multiplies the light of each
// pixel by the gains at its place, interpolated bilinearly, the channels
// weighted as the luma weighs them. The raw readout of a still is taken
// before the compensation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/dsp/fpn_defects.h"

namespace dsp {

class Dsp;
struct Cmd;

struct VignetteGains {
  bool enable = false;
  uint8_t shift = 0;
  std::array<std::vector<uint16_t>, 4> table;  // 33 x 33 each, row by row
  uint64_t version = 0;                        // counts the commands taken
  // Takes a 0x2003 command (its tables read from DSP memory now).
  void take(Dsp& d, const Cmd& c);
  // The luma-weighted gain at (u, v) of the picture (0..1 each), Q12.
  uint32_t gain_q12(double u, double v) const;
};

// The flat field of the capture window `win`: I420, its grey at the
// array's centre 16 + 110 x luma_gain / 1024 (clipped at 235), the
// fall-off to `corner` at the array's corners, and the compensation when
// `comp` is given and enabled.
void render_flat(uint32_t width, uint32_t height, uint32_t luma_gain_q10, double corner, const VignetteGains* comp,
                 const ArrayWindow& win, std::vector<uint8_t>& out);

// The last flat field drawn, drawn again only when what it depends on
// changed (the picture does not move).
class FlatField {
 public:
  const std::vector<uint8_t>& picture(uint32_t width, uint32_t height, uint32_t luma_gain_q10, double corner,
                                      const VignetteGains* comp, const ArrayWindow& win);

 private:
  uint32_t w_ = 0, h_ = 0, gain_ = 0;
  double corner_ = -1;
  bool comp_ = false;
  ArrayWindow win_;
  uint64_t version_ = ~uint64_t(0);
  std::vector<uint8_t> pic_;
};

}  // namespace dsp
