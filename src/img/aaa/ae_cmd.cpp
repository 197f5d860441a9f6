// The AE test command (see ae_cmd.h).
#include "src/img/aaa/ae_cmd.h"

#include <cstring>

#include "src/comsvc/shell/shell.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/aaa/still_limits.h"
#include "src/base/printk.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

int usage() {
  test_printf(
      "\tt ia2 -ae [video|still|scene [video|still [n]]|max|test n count|vagc|luma|info|flicker "
      "[auto|50|60]|on|off]\n");
  return -1;
}

void print_ae(const char* what, const ae_info& a) {
  test_printf(
      " %s ae : mode:%5d, ev_index:%5d, nf_index:%5d, agc:%5d, dgain:%5d, sht:%5d, iris:%5d, ISO:%5d, flash:%5d\n",
      what, int(a.kind), int(a.ev_index), int(a.nf_index), int(a.agc_index), int(a.dgain), int(a.shutter_index),
      int(a.iris_index), int(a.iso), int(a.flash));
}

// A scene index argument: decimal digits only, 0..0xfffe.
bool scene_number(const char* s, uint32_t* out) {
  if (s == nullptr || *s == 0) return false;
  uint32_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10u + static_cast<uint32_t>(*s - '0');
    // Testing after each digit keeps v at 65534 or less before the next multiplication, so a long
    // digit string cannot wrap 32 bits and pass as a small number.
    if (v > 0xfffeu) return false;
  }
  *out = v;
  return true;
}

// A decimal argument up to max.
bool number(const char* s, uint32_t max, uint32_t* out) {
  // An empty or absent word is refused here; out is written only when the whole word has been
  // accepted.
  if (s == nullptr || *s == 0) return false;
  uint32_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10u + static_cast<uint32_t>(*s - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

constexpr uint8_t kSweepSkip = 3;
constexpr uint16_t kUnityDgain = 1024;

// The gain row of the sweep's gain above base (in gain rows).
uint16_t sweep_gain_row(uint32_t above) {
  // Row numbers fall as the gain rises: base is row AE_GAIN_BASE, 10 rows above it is AE_GAIN_BASE
  // - 10, and anything further than the table reaches stays at row 0.
  return above >= AE_GAIN_BASE ? 0 : static_cast<uint16_t>(AE_GAIN_BASE - above);
}

// Clearing the mode makes the next ae_sweep_step return at its first test. The 0 handed back is
// that function's skip count, not a status.
uint8_t sweep_end() {
  ae_state.sweep_mode = 0;
  return 0;
}

uint16_t scene_of(uint32_t pipe) {
  // The getter's result is dropped, so a call that leaves v alone shows as mode 0.
  uint16_t v = 0;
  (void)img_get_scene(pipe, &v);
  return v;
}

}  // namespace

extern "C" {

// t ia2 -ae scene [video|still [n]]: shows both scene modes, or one, or
// sets one and shows it.
int ae_show_scene(int extra, char** words) {
  if (extra == 0) {
    test_printf("\n video scene mode : %d\n", int(scene_of(0)));
    test_printf(" still scene mode : %d\n", int(scene_of(1)));
    return 0;
  }
  const bool video = !std::strcmp(words[0], "video");
  // The pipe word and the word count are both checked before anything is set, so a bad line leaves
  // the scene modes alone.
  if ((!video && std::strcmp(words[0], "still")) || extra > 2) return usage();
  uint32_t n = 0;
  if (extra == 2 && !scene_number(words[1], &n)) return usage();
  const uint32_t pipe = video ? 0 : 1;
  if (extra == 2 && img_set_scene(pipe, n) < 0) return -1;
  // The mode is read back through scene_of, so the line shows what is stored rather than the
  // number typed.
  test_printf(video ? "\n video scene mode : %d\n" : "\n still scene mode : %d\n", int(scene_of(pipe)));
  return 0;
}

// t ia2 -ae info: the light's step count and the video and still exposure.
int ae_show_info(void) {
  uint16_t lv_no = 0;
  ae_get_exposure_sum(nullptr, &lv_no);
  test_printf(" lv_no : %d\n", int(lv_no));
  print_ae("video", img_store.video.ae);
  print_ae("still", img_store.still.ae[0]);
  return 0;
}

}  // extern "C"

namespace {

// Reads the whole control record, changes only the AE switch and writes it back, so the other
// enables keep their state.
int set_ae_enable(uint8_t on) {
  img_aaa_ctrl c{};
  img_get_aaa_ctrl(&c);
  c.ae = on;
  return img_set_aaa_ctrl(&c);
}

}  // namespace

extern "C" {

int ae_test_cmd(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return usage();
  const char* w = argv[1];
  // Number of words after the command word; each branch checks it before touching argv[2] or
  // argv[3].
  const int extra = argc - 2;
  if (!std::strcmp(w, "video")) {
    if (extra != 0) return usage();
    ae_ctl.debug = ae_ctl.debug ? 0 : 1;
    test_printf("\tt ia2 -ae [video]:\tshow video AE info %s\n", ae_ctl.debug ? "on" : "off");
    return 0;
  }
  if (!std::strcmp(w, "still")) {
    if (extra != 0) return usage();
    ae_still_cfg.debug_still = ae_still_cfg.debug_still ? 0 : 1;
    test_printf("\tt ia2 -ae [still]:\tshow still AE info %s\n", ae_still_cfg.debug_still ? "on" : "off");
    return 0;
  }
  if (!std::strcmp(w, "scene")) return ae_show_scene(extra, argv + 2);
  if (!std::strcmp(w, "max")) {
    if (extra != 0) return usage();
    // The ends of the still exposure's motion and zoom curves, as the
    // still exposure loads them.
    ae_still_load_motion();
    test_printf("\n  motion total_steps x : 128, y : 128\n");
    test_printf("  dzoom total_steps : %5d\n", int(ae_still_motion.dzoom_end));
    test_printf("  Ozoom total_steps : %5d\n", int(ae_still_motion.ozoom_end));
    return 0;
  }
  if (!std::strcmp(w, "test")) {
    uint32_t n = 0, count = 0;
    // The count test comes first, so argv[2] and argv[3] are read only when both exist. The limits
    // match the 8-bit mode and 16-bit count they are stored in.
    if (extra != 2 || !number(argv[2], 0xff, &n) || !number(argv[3], 0xffff, &count)) return usage();
    ae_state.sweep_mode = static_cast<uint8_t>(n);
    ae_state.sweep_count = static_cast<uint16_t>(count);
    // Starts the new sweep from its first step, even if another was under way.
    ae_state.sweep_index = 0;
    test_printf("\t100  %5d  %5d\n", int(n), int(count));
    return 0;
  }
  if (!std::strcmp(w, "flicker")) {
    if (extra > 1) return usage();
    uint8_t rec[IMG_FLICKER_SIZE] = {};
    // The current record is fetched first, so a set changes only byte 0 and sends the remaining
    // bytes back as they were.
    if (QMV_img_algo_cmd(MW_IA_GET_FLICKER, mw_arg_of(rec), 0) != 0) return -1;
    if (extra == 1) {
      const char* m = argv[2];
      if (std::strcmp(m, "auto") && std::strcmp(m, "50") && std::strcmp(m, "60")) return usage();
      // One letter is enough because the full word was compared above: auto stores 0, 50 stores 2
      // and 60 stores 1.
      rec[0] = m[0] == 'a' ? 0 : m[0] == '5' ? 2 : 1;
      if (QMV_img_algo_cmd(MW_IA_SET_FLICKER, mw_arg_of(rec), 0) != 0) return -1;
    }
    const uint8_t mode = ae_param.flicker_param;
    test_printf(" anti flicker : %s\n", mode == 0 ? "auto" : mode == 2 ? "50Hz" : "60Hz");
    return 0;
  }
  if (!std::strcmp(w, "vagc")) {
    if (extra != 0) return usage();
    // The rows up to the first that repeats the one before (the split's
    // top).
    for (unsigned i = 0; i < AE_PROGRAM_ROWS; ++i) {
      // The i > 0 test keeps the first row from looking at row -1; both AGC and digital gain must
      // repeat to end the list.
      if (i > 0 && ae_program.split.agc[i] == ae_program.split.agc[i - 1] &&
          ae_program.split.dgain[i] == ae_program.split.dgain[i - 1])
        break;
      test_printf("%5d, %5d, %5d,\n", int(i), int(ae_program.split.agc[i]), int(ae_program.split.dgain[i]));
    }
    return 0;
  }
  if (!std::strcmp(w, "luma")) {
    if (extra != 0) return usage();
    const uint8_t idx = ae_get_luma_index();
    // An index without an EV point prints as -1 instead of reading past the table.
    const int ev = idx < AE_EV_POINTS ? int(ae_ev_points.point[idx]) : -1;
    test_printf("\n luma_idx : %d, ev_table : %d\n", int(idx), ev);
    test_printf(" current_outdoor_luma_idx : %d\n", int(ae_state.luma_outdoor));
    test_printf(" LV : %d\n", int(ae_get_lv()));
    return 0;
  }
  if (!std::strcmp(w, "info")) {
    if (extra != 0) return usage();
    return ae_show_info();
  }
  if (!std::strcmp(w, "on") || !std::strcmp(w, "off")) {
    if (extra != 0) return usage();
    // The second letter tells the words apart: "on" has n, "off" has f.
    return set_ae_enable(w[1] == 'n' ? 1 : 0) < 0 ? -1 : 0;
  }
  return usage();
}

// Picks an exposure from the mode and the running index, stores it as the video exposure and
// advances the index. When a sweep ends it returns early, so the last exposure and the index stay
// as they were.
uint8_t ae_sweep_step(void) {
  ae_state_t& st = ae_state;
  const ae_setup& s = ae_cur_setup;
  if (st.sweep_mode < 2) return 0;
  const uint32_t m = st.sweep_mode - 2u;
  const uint32_t i = st.sweep_index;
  // Starts from the previous video exposure, so fields not set below, such as the ISO and the
  // table indices, carry over.
  ae_info info = st.video_info;
  info.iris_index = 0;
  uint8_t skip = kSweepSkip;
  if (m < 9) {
    uint32_t above = 0;
    if (m < 2) {
      // Gain rows in the sensor's AGC range: steps times rows per step. With S = 64, 16 steps per
      // S and a range of 100, that is 100 x 4 = 400 rows, so i = 405 wraps to 5. Zero steps or
      // zero rows stay at base, avoiding a division by zero.
      const uint32_t rows = s.gain_steps != 0 ? uint32_t(s.gain_range) * (s.S / s.gain_steps) : 0;
      above = rows != 0 ? i % rows : 0;
      // In these two modes count is the frame spacing rather than a length, capped at 255 to fit
      // the 8-bit result.
      skip = static_cast<uint8_t>(st.sweep_count > 0xff ? 0xff : st.sweep_count);
    } else {
      // Here count is a length in blocks of 128 rows: a count of 2 ends the sweep at i = 256. For
      // m = 4 the sweep begins 256 rows above base, so i = 10 gives row offset 266.
      if (i >= uint32_t(st.sweep_count) * 128u) return sweep_end();
      above = (m - 2) * 128u + i;
    }
    const uint16_t g = sweep_gain_row(above);
    info.shutter_index = static_cast<int16_t>(s.sh60);
    info.agc_index = ae_program.split.agc[g];
    info.dgain = static_cast<int16_t>(m != 0 ? kUnityDgain : ae_program.split.dgain[g]);
  } else {
    // Modes up to 10 are handled apart because m - 11 is unsigned and would wrap. Mode 11 also
    // starts at 0, 12 at S and 13 at 2 x S.
    const uint32_t from = m <= 10 ? 0u : uint32_t(s.S) * (m - 11);
    // The test is strict, so the row equal to shutter_count is still used before the sweep ends.
    if (from + i > s.shutter_count) return sweep_end();
    info.shutter_index = static_cast<int16_t>(from + i);
    info.agc_index = ae_program.split.agc[AE_GAIN_BASE];
    info.dgain = static_cast<int16_t>(m > 10 ? kUnityDgain : ae_program.split.dgain[AE_GAIN_BASE]);
  }
  st.sweep_index = static_cast<uint16_t>(i + 1);
  // Kept in the AE state as well as the store, because the next step builds on this copy.
  st.video_info = info;
  img_store.video.ae = info;
  img_store.video.ae_changed = 1;
  printk("-- ae_luma_stat = %5d,agc_index = %5d,dgain = %5d,shutter_index = %5d ---",
         int(ae_get_luma_stat(128, 0, nullptr)), int(info.agc_index), int(info.dgain), int(info.shutter_index));
  return skip;
}

}  // extern "C"
