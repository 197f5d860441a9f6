// The image-adjust and scene test commands of the debug shell (see
// adj_cmd.h).
#include "src/img/aaa/adj_cmd.h"

#include <cstdlib>
#include <cstring>

#include "src/comsvc/shell/shell.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_still.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/aaa/scene_detect.h"
#include "src/img/manager/img_store.h"

namespace {

// Turns debug shell words into changes of the image-adjust and scene state, and unpacks algorithm
// records into calls of the adjust functions. adj_test_cmd picks a helper by argv[1]; the helper
// checks the argument count, parses any numbers and writes flags or overrides in adj_work, adj_ctl
// and the adj_ovr arrays. Most commands therefore act later, when an adjust pass reads that shared
// state. adj_cmd_scene works the same way on the two pipes' scene modes. Argument counts include
// the option word in argv[0], so a word without arguments has argc 2.
bool is(const char* a, const char* w) { return a != nullptr && std::strcmp(a, w) == 0; }

// A decimal number, whole: false for anything else.
bool number(const char* s, long* out) {
  // The empty string needs its own check: strtol would return 0 with the end pointer on the
  // terminator, which looks like a complete number.
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

// Reads exactly n numbers from argv[first..]; false when they are not all
// there or one is not a number.
bool numbers(int argc, char** argv, int first, int n, int16_t* out) {
  // The count must match exactly; extra arguments fail as well.
  if (argc != first + n) return false;
  // Room for eight values, so n must not exceed 8. Everything is parsed here first, so a bad
  // number leaves the output unchanged.
  long v[8] = {};
  for (int i = 0; i < n; ++i)
    if (!number(argv[first + i], &v[i])) return false;
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(v[i]);
  return true;
}

void help() {
  static const char* const kLines[] = {
      "\tt ia2 -adj [ae]:\tdisable ae target",
      "\t           [ae][target]:\tset ae target\n",
      "\tt ia2 -adj [awb]:\tdisable awb ratio",
      "\t           [awb][][][][][][]:\tset awb ratio\n",
      "\tt ia2 -adj [blc]:\tdisable blc",
      "\t           [blc][][][][][][][][]:\tset blc\n",
      "\tt ia2 -adj [ev]:\tdisable ev_color",
      "\t           [ev][][][][][][][]:\tset ev_color\n",
      "\tt ia2 -adj [binning]:\tshow current binning mode\n",
      "\tt ia2 -adj [dzoom]:\tshow video Dzoom filter value",
      "\t           [dzoom][on|off]:\tturn on/off Dzoom",
      "\t           [dzoom][info]:\tshow video Dzoom info\n",
      "\tt ia2 -adj [video|still]:\tshow ADJ info",
      "\t           [video|still][lowluma]:\tlow luma ADJ enable and disable\n",
      "\tt ia2 -adj [on|off]:\tturn on/off ADJ\n",
  };
  for (const char* l : kLines) test_printf("%s", l);
}

int set_adj_enable(uint8_t on) {
  // Reads the whole record, changes one byte and stores it back, so the other enables survive. The
  // store starts the adjust algorithm if it is switched on and not ready yet, and checks AE and
  // AWB in the same way.
  img_aaa_ctrl c{};
  img_get_aaa_ctrl(&c);
  c.adj = on;
  return img_set_aaa_ctrl(&c);
}

// The table index of a binning state (as img_get_adj_param chooses it).
int table_index(uint8_t binning) {
  // Two neighbouring states share a table. Anything outside 0-7, including the 0xff of a failed
  // sensor read, uses table 1.
  switch (binning) {
    case 0:
    case 1: return 0;
    case 2:
    case 3: return 1;
    case 4:
    case 5: return 2;
    case 6:
    case 7: return 3;
    default: return 1;
  }
}

int binning() {
  sensor_status st{};
  // A failed status read becomes 0xff, which prints the error text and table 1.
  const uint8_t b = sensor_get_status(&st) == 0 ? st.downsample_code : 0xff;
  switch (b) {
    case 0: test_printf("\n NON_BINNING "); break;
    case 1: test_printf("\n BINNING_2X "); break;
    case 3: test_printf("\n BINNING_4X "); break;
    case 7: test_printf("\n BINNING_8X "); break;
    default: test_printf("\n Error ! "); break;
  }
  test_printf(" video_adj_table : %d\n", table_index(b));
  return 0;
}

int dzoom(int argc, char** argv) {
  if (argc == 2) {
    // Without an argument the word toggles the debug print and leaves the zoom filter alone.
    adj_work.dzoom_print = adj_work.dzoom_print ? 0 : 1;
    return 0;
  }
  if (argc == 3 && (is(argv[2], "on") || is(argv[2], "off"))) {
    const bool on = is(argv[2], "on");
    adj_ctl.dzoom_enable = on ? 1 : 0;
    if (!on) img_strength_set_a(0, 64);
    adj_ctl.dzoom_last_step = -16383;
    adj_load_params();
    test_printf("\n dzoom = %d", static_cast<int>(adj_ctl.dzoom_enable));
    return 0;
  }
  help();
  return 0;
}

int pipe_print(int argc, char** argv, bool still) {
  if (argc == 2) {
    // The same code serves both pipes; the reference selects whose print flag is toggled.
    uint8_t& p = still ? adj_work.still_print : adj_work.video_print;
    p = p ? 0 : 1;
    return 0;
  }
  if (argc == 3 && is(argv[2], "lowluma")) {
    if (still) {
      // The still flag lives in adj_ctl, the video flag in adj_work. The exposure pass reads the
      // video flag and then scales its tone ratios by the highlight level.
      adj_ctl.still_lowluma = adj_ctl.still_lowluma ? 0 : 1;
      test_printf("lowluma_still : %d", adj_ctl.still_lowluma);
    } else {
      adj_work.video_lowluma = adj_work.video_lowluma ? 0 : 1;
      test_printf("lowluma_video : %d", adj_work.video_lowluma);
    }
    return 0;
  }
  help();
  return 0;
}

// N comes from the override array, so the array's length fixes how many numbers the command wants:
// seven values need argc 9.
template <unsigned N>
int override_set(int argc, char** argv, int16_t (&ovr)[N], int16_t off, const char* disabled) {
  if (argc == 2) {
    // The caller supplies the value that means off. For ev and awb it is -1, and their readers
    // test the first element to see whether the override applies.
    for (int16_t& v : ovr) v = off;
    test_printf("%s", disabled);
    return 0;
  }
  // Parsed into a local copy, so a rejected command keeps the override that was set before.
  int16_t v[N];
  if (!numbers(argc, argv, 2, N, v)) {
    help();
    return 0;
  }
  std::memcpy(ovr, v, sizeof v);
  return 0;
}

}  // namespace

extern "C" {

int adj_test_cmd(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    help();
    return 0;
  }
  const char* w = argv[1];
  // Extra words after on or off give -1; other malformed input prints the help and returns 0.
  if (is(w, "on") || is(w, "off")) return argc == 2 ? set_adj_enable(is(w, "on") ? 1 : 0) : -1;
  if (is(w, "binning")) return binning();
  if (is(w, "dzoom")) return dzoom(argc, argv);
  if (is(w, "video")) return pipe_print(argc, argv, false);
  if (is(w, "still")) return pipe_print(argc, argv, true);
  if (is(w, "ev")) return override_set(argc, argv, adj_ovr_ev, -1, "\tdisable ev_color");
  if (is(w, "blc")) return override_set(argc, argv, adj_ovr_blc, 1000, "\tdisable blc");
  if (is(w, "awb")) return override_set(argc, argv, adj_ovr_awb, -1, "\tdisable awb ratio");
  if (is(w, "ae")) {
    long v = 0;
    if (argc == 2) {
      adj_ctl.ae_target_ovr = -1;
      test_printf("\tdisable ae target");
      return 0;
    }
    if (argc == 3 && number(argv[2], &v)) {
      // adj_ev_aeawb_target uses the override only above 0, so entering 0 or a negative number has
      // the same effect as disabling it.
      adj_ctl.ae_target_ovr = static_cast<int16_t>(v);
      test_printf("  ae_target : %5d\n", static_cast<int>(adj_ctl.ae_target_ovr));
      return 0;
    }
  }
  help();
  return 0;
}

int adj_algo_targets(adj_algo_rec* rec, uint8_t camera_mode) {
  if (rec == nullptr) return -1;
  // The binning field is both input and output: its low byte goes in by value, and the pointer
  // lets the call write the state back.
  return adj_scene_aeawb(rec->ev_index, camera_mode, static_cast<uint8_t>(rec->binning), &rec->binning);
}

int adj_algo_control(const adj_algo_rec* rec) {
  if (rec == nullptr) return -1;
  const adj_wb_t wb{rec->wb[0], rec->wb[1], rec->wb[2]};
  return adj_control(static_cast<uint8_t>(rec->kind), rec->shutter_index, rec->ev_index, rec->nf_index, wb,
                     rec->dzoom_step, rec->table);
}

int adj_algo_still(const adj_algo_rec* rec) {
  if (rec == nullptr) return -1;
  const adj_wb_t wb{rec->wb[0], rec->wb[1], rec->wb[2]};
  return adj_still_control(static_cast<uint8_t>(rec->kind), rec->shutter_index, rec->ev_index, rec->nf_index, wb,
                           static_cast<int16_t>(rec->dzoom_step), static_cast<uint8_t>(rec->flash));
}

int adj_cmd_scene(int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return -1;
  const char* w = argv[1];
  uint16_t mode = 0;
  if (is(w, "video") && argc == 2) {
    adj_scene_state.scene_print = adj_scene_state.scene_print ? 0 : 1;
    return 0;
  }
  if ((is(w, "video") || is(w, "still")) && argc == 3) {
    long n = 0;
    // Negative modes are refused before the cast to unsigned would turn them into large numbers.
    if (!number(argv[2], &n) || n < 0) return -1;
    const uint32_t pipe = is(w, "still") ? 1 : 0;
    img_set_scene(pipe, static_cast<uint32_t>(n));
    // Reads the mode back, so the line printed shows what the scene layer holds, not what was
    // typed.
    img_get_scene(pipe, &mode);
    test_printf(pipe ? "\n still scene mode : %d" : "\n video scene mode : %d", mode);
    return 0;
  }
  if (is(w, "mode") && argc == 2) {
    img_get_scene(0, &mode);
    test_printf("\n video scene mode : %d", mode);
    img_get_scene(1, &mode);
    test_printf(" still scene mode : %d", mode);
    return 0;
  }
  if (is(w, "sscc")) {
    test_printf("\n");
    test_printf("\tt ia2 -sc [mode]:\tshow the scene mode of video and still");
    test_printf("\t          [video|still][0|1|2|......]:\tset the scene mode of video or still");
    test_printf("\tt ia2 -sc [video]:\tshow scene mode info");
    return 0;
  }
  return -1;
}

}  // extern "C"
