// The AWB test command (see awb_cmd.h).
#include "src/img/aaa/awb_cmd.h"

#include <cstring>

#include "src/comsvc/shell/shell.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/manager/img_store.h"

namespace {

int usage() {
  test_printf("\tt ia2 -awb [video|still|info|gl_dgain [value]|luma|skip [frames]|y|on|off]\n");
  return -1;
}

// A decimal number within [lo, hi]: digits only (a leading minus allowed).
bool number(const char* s, long lo, long hi, long* out) {
  if (s == nullptr || *s == '\0') return false;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  if (*s == '\0') return false;
  long v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    if (v > hi + 1L) v = hi + 1L;  // far out of range either way
  }
  if (neg) v = -v;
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
  img_get_aaa_ctrl(&c);
  c.awb = on;
  return img_set_aaa_ctrl(&c);
}

}  // namespace

extern "C" {

int awb_test_cmd(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return usage();
  const char* w = argv[1];
  const char* v = argc >= 3 ? argv[2] : nullptr;
  if (argc > 3) return usage();
  if (!std::strcmp(w, "video") || !std::strcmp(w, "still") || !std::strcmp(w, "info")) {
    if (v) return usage();
    print_gains();
    return 0;
  }
  if (!std::strcmp(w, "gl_dgain")) {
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
      awb_ctl.skip_override = -1;
      test_printf("\tdisable skip frames\n");
      return 0;
    }
    long n = 0;
    if (!number(v, 0, 32767, &n)) return usage();
    awb_ctl.skip_override = static_cast<int16_t>(n);
    test_printf("  skip frames : %5d\n\n", int(n));
    return 0;
  }
  if (!std::strcmp(w, "y")) {
    if (v) return usage();
    const unsigned cols = aaa_stat.awb_cols, rows = aaa_stat.awb_rows;
    for (unsigned r = 0; r < rows && cols != 0; ++r) {
      for (unsigned c = 0; c < cols && r * cols + c < AAA_AWB_TILES_MAX; ++c)
        test_printf("%3d ", int(aaa_stat.awb[r * cols + c][3]));
      test_printf("\n");
    }
    return 0;
  }
  if (!std::strcmp(w, "on") || !std::strcmp(w, "off")) {
    if (v) return usage();
    return set_awb_enable(w[1] == 'n' ? 1 : 0) < 0 ? -1 : 0;
  }
  return usage();
}

}  // extern "C"
