// The AWB test command (see awb_cmd.h).
#include "src/img/aaa/awb_cmd.h"

#include <cstring>

#include "src/comsvc/shell/shell.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/manager/img_store.h"

namespace {

// Handles one shell word per call: awb_test_cmd compares argv[1] with fixed words, then prints
// from the shared AWB and AE data or changes one setting. Every refused argument ends in usage(),
// whose -1 is passed on as the command's result. Values are parsed and range-checked by number()
// before a setting is written. awb_dump is a second entry point, also reached by the dump word,
// and builds its tables through tile_table and cal_lines. Tile loops are bounded by both the grid
// size and the array size.
int usage() {
  test_printf("\tt ia2 -awb [video|still|info|gl_dgain [value]|luma|skip [frames]|prt [0..20]|y|dump|on|off]\n");
  return -1;
}

// A decimal number within [lo, hi]: digits only (a leading minus allowed).
bool number(const char* s, long lo, long hi, long* out) {
  // A missing value arrives here as null, so a word that needs one can pass argv[2] on unchecked.
  if (s == nullptr || *s == '\0') return false;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  // A lone minus sign has no digits and is refused.
  if (*s == '\0') return false;
  long v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    // Holding v at hi + 1 stops a long digit string from overflowing while keeping it out of
    // range. With hi 20, "999" goes 9, 99 held at 21, 219 held at 21, and is then refused.
    if (v > hi + 1L) v = hi + 1L;  // far out of range either way
  }
  if (neg) v = -v;
  // out is written only after this check, so a failed parse leaves the caller's variable as it
  // was.
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

void print_gains() {
  test_printf(" white_lut_no : %5d\n", int(awb_state.lut_no));
  test_printf(" video awb : %5d %5d %5d\n", int(awb_state.video.r), int(awb_state.video.g), int(awb_state.video.b));
  test_printf(" still awb : %5d %5d %5d\n", int(awb_state.still.r), int(awb_state.still.g), int(awb_state.still.b));
}

int set_awb_enable(uint8_t on) {
  img_aaa_ctrl c{};
  // The whole record is read first so that writing it back changes the AWB byte alone.
  img_get_aaa_ctrl(&c);
  c.awb = on;
  return img_set_aaa_ctrl(&c);
}

void slashes() { test_printf("////////////////////////////////////////////////////////////////\n"); }

// A per-tile table as source text, 12 values a row.
template <typename F>
void tile_table(const char* head, uint32_t n, F value) {
  test_printf("%s\n", head);
  for (uint32_t i = 0; i < n; ++i)
    test_printf("%s%u,%s", i % 12 == 0 ? "\t" : "", unsigned(value(i)), i % 12 == 11 ? "\n" : "");
  // Ends a partial last row: 30 values give two full rows and one of six. With n 0 only the head
  // and the closing brace are printed.
  if (n % 12 != 0) test_printf("\n");
  test_printf("};\n");
}

// The calibration's gain pairs: the unit's (set), the golden unit's
// (target) and the factors between them (comp), at the low [0] and the
// high [1] reference light.
void cal_lines() {
  uint16_t v[12];
  awb_cal_get(v);
  // Turns a colour average into the gain that brings it to green: G 1024 and R 512 give 2048. A
  // zero average prints 0 instead of dividing by it.
  auto gain = [&v](unsigned at, unsigned c) { return v[at + c] ? 1024u * v[at + 1] / v[at + c] : 0u; };
  const awb_cal_t& k = awb_cal;
  for (unsigned i = 0; i < 2; ++i) {
    // The measured triples start at 0 and 3, the golden ones at 6 and 9, so i = 1 reads from 3 and
    // 9.
    const unsigned m = 3 * i, gold = 6 + 3 * i;
    test_printf("\tcal_setting.set_gain[%u].r_gain = %u;\n", i, gain(m, 0));
    test_printf("\tcal_setting.set_gain[%u].g_gain = %u;\n", i, 1024u);
    test_printf("\tcal_setting.set_gain[%u].b_gain = %u;\n", i, gain(m, 2));
    test_printf("\tcal_setting.target_gain[%u].r_gain = %u;\n", i, gain(gold, 0));
    test_printf("\tcal_setting.target_gain[%u].g_gain = %u;\n", i, 1024u);
    test_printf("\tcal_setting.target_gain[%u].b_gain = %u;\n", i, gain(gold, 2));
    // The factors come from awb_cal and are not recomputed from v, so the dump shows the ones held
    // for the correction.
    test_printf("\tcal_setting.comp_gain[%u].r_gain = %u;\n", i, unsigned(i == 0 ? k.f_lo_r : k.f_hi_r));
    test_printf("\tcal_setting.comp_gain[%u].g_gain = %u;\n", i, 1024u);
    test_printf("\tcal_setting.comp_gain[%u].b_gain = %u;\n", i, unsigned(i == 0 ? k.f_lo_b : k.f_hi_b));
  }
}

}  // namespace

extern "C" {

void awb_dump(void) {
  const uint32_t cols = aaa_stat.awb_cols, rows = aaa_stat.awb_rows;
  uint32_t n = cols * rows;
  if (n > AAA_AWB_TILES_MAX) n = AAA_AWB_TILES_MAX;
  test_printf("\n\toutdoor_chk: %d\n", int(awb_state.luma_class));
  test_printf("\twhite_patch_lut_chk:\n");
  // Each row reads c to c + 3, so AWB_CLASSES has to stay a multiple of four.
  for (unsigned c = 0; c < AWB_CLASSES; c += 4)
    test_printf("\t%6d,%6d,%6d,%6d\n", int(awb_state.class_count[c]), int(awb_state.class_count[c + 1]),
                int(awb_state.class_count[c + 2]), int(awb_state.class_count[c + 3]));
  slashes();
  test_printf("\tawb_white_chk:\n");
  for (uint32_t i = 0; i < n; ++i)
    test_printf("%s%2d,%s", i % 24 == 0 ? "\t" : "", int(awb_tile_class(i)), i % 24 == 23 ? "\n" : "");
  if (n % 24 != 0) test_printf("\n");
  slashes();
  tile_table("static u8\tawb_chk_luma_wg[WB_MAX_TILES]={", n, [](uint32_t i) { return awb_tile_luma_weight(i); });
  // The tiles' colour against green: the inverse of their gains.
  auto inverse = [](uint16_t gain) { return gain ? (1u << 20) / gain : 0u; };
  // Gains have 1024 as x1, so 2^20 / gain is the colour ratio times 1024: a gain of 2048 prints
  // 512. Index 0 is R, 2 is B.
  tile_table("static u32\tawb_chk_rg[WB_MAX_TILES]={", n, [&](uint32_t i) { return inverse(aaa_stat.awb[i][0]); });
  tile_table("static u32\tawb_chk_bg[WB_MAX_TILES]={", n, [&](uint32_t i) { return inverse(aaa_stat.awb[i][2]); });
  slashes();
  cal_lines();
  slashes();
  test_printf("\tae_luma:\n");
  const uint32_t ae_n = uint32_t(ae_tiles.cols) * ae_tiles.rows;
  for (uint32_t i = 0; i < ae_n && i < AE_TILES_MAX; ++i)
    test_printf("%s%5d,%s", i % 12 == 0 ? "\t" : "", int(ae_tiles.luma[i]), i % 12 == 11 ? "\n" : "");
  test_printf("\n");
}

int awb_test_cmd(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return usage();
  const char* w = argv[1];
  const char* v = argc >= 3 ? argv[2] : nullptr;
  // Surplus arguments are refused before any word is matched, so nothing has been changed yet.
  if (argc > 3) return usage();
  if (!std::strcmp(w, "video") || !std::strcmp(w, "still") || !std::strcmp(w, "info")) {
    if (v) return usage();
    print_gains();
    return 0;
  }
  if (!std::strcmp(w, "gl_dgain")) {
    // With a value the gain is stored first, and the print below then reads it back from
    // img_store.
    if (v) {
      long g = 0;
      if (!number(v, 1, 65535, &g)) return usage();
      img_store.gain.global_gain = static_cast<uint16_t>(g);
    }
    test_printf("  global_dgain : %5d\n\n", int(img_store.gain.global_gain));
    return 0;
  }
  if (!std::strcmp(w, "luma")) {
    if (v) return usage();
    test_printf("  curr : %5d,    low : %5d, outdoor : %5d, highlight : %5d\n", int(awb_state.luma_cur),
                int(awb_state.luma_low), int(awb_state.luma_outdoor), int(awb_state.luma_highlight));
    return 0;
  }
  if (!std::strcmp(w, "skip")) {
    if (!v) {
      // A negative override selects the computed interval; 0 is a real override, not "off".
      awb_ctl.skip_override = -1;
      test_printf("\tdisable skip frames\n");
      return 0;
    }
    long n = 0;
    if (!number(v, 0, 32767, &n)) return usage();
    // The limit of 32767 above keeps this cast from turning negative, which would switch the
    // override off.
    awb_ctl.skip_override = static_cast<int16_t>(n);
    test_printf("  skip frames : %5d\n\n", int(n));
    return 0;
  }
  if (!std::strcmp(w, "prt")) {
    long cls = 0;
    if (!number(v, 0, 20, &cls)) return usage();
    const uint32_t n = uint32_t(aaa_stat.awb_cols) * aaa_stat.awb_rows;
    for (uint32_t i = 0; i < n && i < AAA_AWB_TILES_MAX; ++i)
      if (awb_tile_class(i) == cls)
        test_printf("%5d %5d %5d\n", int(aaa_stat.awb[i][0]), int(aaa_stat.awb[i][1]), int(aaa_stat.awb[i][2]));
    return 0;
  }
  if (!std::strcmp(w, "dump")) {
    if (v) return usage();
    awb_dump();
    return 0;
  }
  if (!std::strcmp(w, "y")) {
    if (v) return usage();
    const unsigned cols = aaa_stat.awb_cols, rows = aaa_stat.awb_rows;
    // Without the cols test, an empty grid with rows set would print blank lines.
    for (unsigned r = 0; r < rows && cols != 0; ++r) {
      for (unsigned c = 0; c < cols && r * cols + c < AAA_AWB_TILES_MAX; ++c)
        test_printf("%3d ", int(aaa_stat.awb[r * cols + c][3]));
      test_printf("\n");
    }
    return 0;
  }
  if (!std::strcmp(w, "on") || !std::strcmp(w, "off")) {
    if (v) return usage();
    // Only "on" and "off" get here, so the second letter tells them apart.
    return set_awb_enable(w[1] == 'n' ? 1 : 0) < 0 ? -1 : 0;
  }
  return usage();
}

}  // extern "C"
