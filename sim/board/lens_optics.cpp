/*
 * Converts a zoom-motor position to a focal length by straight-line interpolation in a table, and
 * from that to pixels per degree of camera turn.
 */
#include "sim/board/lens_optics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sim {

namespace {

// The zoom motor's wide end above its end stop, the spacing of the lens
// maker's points, and the focal lengths there (1/100 mm).
constexpr double kWide = 83.0, kPoint = 21.6;
constexpr unsigned short kFocal[133] = {
    410,  415,  420,  426,  432,  439,  445,  452,  458,  465,  472,  479,  486,  493,  501,  508,  516,  524,  532,
    540,  548,  556,  565,  574,  583,  592,  602,  611,  621,  631,  641,  652,  663,  673,  685,  696,  708,  720,
    732,  744,  757,  770,  783,  797,  811,  825,  839,  854,  869,  884,  900,  916,  932,  949,  966,  983,  1001,
    1020, 1040, 1061, 1084, 1108, 1134, 1161, 1190, 1219, 1251, 1283, 1317, 1352, 1389, 1427, 1466, 1507, 1549, 1592,
    1636, 1682, 1729, 1777, 1827, 1877, 1929, 1982, 2037, 2092, 2149, 2207, 2266, 2327, 2388, 2451, 2514, 2579, 2645,
    2712, 2781, 2850, 2920, 2991, 3063, 3136, 3211, 3288, 3368, 3451, 3537, 3627, 3720, 3819, 3922, 4030, 4144, 4263,
    4389, 4522, 4662, 4809, 4964, 5127, 5299, 5480, 5670, 5870, 6079, 6300, 6531, 6773, 7027, 7293, 7571, 8159, 9013,
};
constexpr std::size_t kLast = sizeof kFocal / sizeof kFocal[0] - 1;

}  // namespace

double lens_focal_mm(double zoom_position) {
  // Position in table intervals, held to 0..132. For example 115.4 steps give p = 1.5, halfway
  // between 415 and 420, so 4.175 mm.
  const double p = std::clamp((zoom_position - kWide) / kPoint, 0.0, double(kLast));
  // Stops at the last but one entry so that i + 1 stays inside the table; at the tele end i is 131
  // and f is 1.
  const std::size_t i = std::min(static_cast<std::size_t>(p), kLast - 1);
  const double f = p - double(i);
  return (kFocal[i] + (kFocal[i + 1] - kFocal[i]) * f) / 100.0;
}

double lens_px_per_degree(double zoom_position, double pitch_um) {
  // A pitch of zero or less has no meaning as a divisor and yields 0.
  if (pitch_um <= 0) return 0;
  return lens_focal_mm(zoom_position) * 1000.0 / pitch_um * (M_PI / 180.0);
}

}  // namespace sim
