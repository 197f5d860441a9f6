// The lens's light fall-off towards the picture's corners and the DSP's
// vignette compensation (0x2003), on the flat-field scene: an evenly lit
// grey chart filling the view, as a lens-shading calibration looks at.
//
// Fall-off: the light at a point against the centre's is
// 1 - (1 - corner) x r^2, r the distance from the centre over half the
// diagonal, so the corners get `corner` of the centre's light.
// Compensation: 0x2003 with enable 1 names four 33 x 33 tables of u16 gains
// (RED, GREEN_EVEN, GREEN_ODD, BLUE; a gain g stands for g / 2^(7 + shift))
// spanning the picture evenly; the model copies them when the command is
// taken (the firmware double-buffers them) and multiplies the light of each
// pixel by the gains at its place, interpolated bilinearly, the channels
// weighted as the luma weighs them. The raw readout of a still is taken
// before the compensation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

// The flat field: I420, its grey at the centre 16 + 110 x luma_gain / 1024
// (clipped at 235), the fall-off to `corner` at the corners, and the
// compensation when `comp` is given and enabled.
void render_flat(uint32_t width, uint32_t height, uint32_t luma_gain_q10, double corner, const VignetteGains* comp,
                 std::vector<uint8_t>& out);

// The last flat field drawn, drawn again only when what it depends on
// changed (the picture does not move).
class FlatField {
 public:
  const std::vector<uint8_t>& picture(uint32_t width, uint32_t height, uint32_t luma_gain_q10, double corner,
                                      const VignetteGains* comp);

 private:
  uint32_t w_ = 0, h_ = 0, gain_ = 0;
  double corner_ = -1;
  bool comp_ = false;
  uint64_t version_ = ~uint64_t(0);
  std::vector<uint8_t> pic_;
};

}  // namespace dsp
