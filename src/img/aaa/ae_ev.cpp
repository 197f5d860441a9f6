// Exposure-value arithmetic (see ae_ev.h).
#include "src/img/aaa/ae_ev.h"

extern "C" {

// Turns exposure differences into linear factors and back with integers only. ev_scale and ev_diff
// both split the work into whole doublings, done by shifts, and a remainder below one doubling,
// looked up in the table. Both compute in 1/256 EV: to_256 converts a caller's unit on the way in,
// and a closing shift converts it on the way out.
const uint16_t ev_pow_table[EV_POW_ENTRIES] = {
    1024, 1021, 1018, 1016, 1013, 1010, 1007, 1005, 1002, 999, 997, 994, 991, 989, 986, 983, 981, 978, 975, 973,
    970,  967,  965,  962,  960,  957,  954,  952,  949,  947, 944, 942, 939, 936, 934, 931, 929, 926, 924, 921,
    919,  916,  914,  911,  909,  907,  904,  902,  899,  897, 894, 892, 890, 887, 885, 882, 880, 878, 875, 873,
    870,  868,  866,  863,  861,  859,  856,  854,  852,  849, 847, 845, 843, 840, 838, 836, 834, 831, 829, 827,
    825,  822,  820,  818,  816,  813,  811,  809,  807,  805, 803, 800, 798, 796, 794, 792, 790, 787, 785, 783,
    781,  779,  777,  775,  773,  771,  769,  766,  764,  762, 760, 758, 756, 754, 752, 750, 748, 746, 744, 742,
    740,  738,  736,  734,  732,  730,  728,  726,  724,  722, 720, 718, 716, 714, 712, 710, 709, 707, 705, 703,
    701,  699,  697,  695,  693,  692,  690,  688,  686,  684, 682, 680, 679, 677, 675, 673, 671, 669, 668, 666,
    664,  662,  660,  659,  657,  655,  653,  652,  650,  648, 646, 644, 643, 641, 639, 638, 636, 634, 632, 631,
    629,  627,  626,  624,  622,  621,  619,  617,  616,  614, 612, 611, 609, 607, 606, 604, 602, 601, 599, 597,
    596,  594,  593,  591,  589,  588,  586,  585,  583,  581, 580, 578, 577, 575, 574, 572, 571, 569, 567, 566,
    564,  563,  561,  560,  558,  557,  555,  554,  552,  551, 549, 548, 546, 545, 543, 542, 540, 539, 538, 536,
    535,  533,  532,  530,  529,  527,  526,  525,  523,  522, 520, 519, 518, 516, 515, 513, 512,
};
const uint16_t ev_steps = EV_STEPS;

namespace {

// d brought to 1/256 EV.
int32_t to_256(int32_t d, uint32_t unit) {
  // The casts cut the product to 16 bits, so with unit 16 only differences from -2048 to 2047 keep
  // their value.
  switch (unit) {
    case 16: return static_cast<int16_t>(d * 16);
    case 32: return static_cast<int16_t>(d * 8);
    case 64: return static_cast<int16_t>(d * 4);
    case 128: return static_cast<int16_t>(d * 2);
    default: return d;
  }
}

// Floor of log2, by counting shifts; 0 and 1 both give 0.
unsigned high_bit(uint32_t v) {
  unsigned n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

// Scaling 100 by 128/256 EV: q = 0 and f = 128, so 200 * 724 >> 10 = 141. The extra doubling in
// the shift makes up for table entries that only run from 1 down to 1/2.
uint32_t ev_scale(uint32_t value, int16_t d, uint32_t unit) {
  const int32_t e = to_256(d, unit);
  uint64_t r = value;
  if (e > 0) {
    const uint32_t q = static_cast<uint32_t>(e) >> 8, f = static_cast<uint32_t>(e) & 0xffu;
    // v * 2^q * 2^(f/256): the entry 256 - f is 1024 * 2^(f/256 - 1).
    r = q + 1 >= 40 ? UINT64_MAX : ((static_cast<uint64_t>(value) << (q + 1)) * ev_pow_table[256 - f]) >> 10;
  } else if (e < 0) {
    const uint32_t m = static_cast<uint32_t>(-e) & 0xffffu;
    const uint32_t q = m >> 8, f = m & 0xffu;
    // Shifting a 32-bit value by 32 or more is undefined, so such a large reduction is answered
    // with 0 directly.
    r = q >= 32 ? 0 : (static_cast<uint64_t>(value >> q) * ev_pow_table[f]) >> 10;
  }
  return r >= 65536u ? 65535u : static_cast<uint32_t>(r);
}

int32_t ev_diff(uint32_t a, uint32_t b, uint32_t unit) {
  int32_t sign = -1;
  uint32_t hi = a, lo = b;
  if (b > a) {
    sign = 1;
    hi = b;
    lo = a;
  }
  // Keeps the division below defined; two zeros compare as equal and give 0.
  if (lo == 0) lo = 1;
  if (hi == 0) hi = 1;
  // From 100 to 300: the ratio 3 holds one doubling, so h = 150; entry 147 (688) is the first that
  // brings 150 down to 100, and the result is 147 + 256 = 403.
  const unsigned n = high_bit(hi / lo);
  const uint32_t h = hi >> n;
  int32_t i = 0;
  // After the shift h is below twice lo, so the last entry, one half, meets the test at the latest
  // and the search always ends with a match.
  for (int32_t k = 0; k < EV_POW_ENTRIES; ++k) {
    if ((static_cast<uint64_t>(h) * ev_pow_table[k] >> 10) <= lo) {
      i = k;
      break;
    }
  }
  const int32_t r = sign * (i + ev_steps * static_cast<int32_t>(n));
  // The right shift rounds towards minus infinity: 403 becomes 50 in 1/32 EV, but -403 becomes
  // -51.
  switch (unit) {
    case 16: return r >> 4;
    case 32: return r >> 3;
    case 64: return r >> 2;
    case 128: return r >> 1;
    default: return r;
  }
}

}  // extern "C"
