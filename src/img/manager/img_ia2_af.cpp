// t ia2 -af: the auto focus by hand (see img_ia2_af.h).
#include "src/img/manager/img_ia2_af.h"

#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/devices/lens.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/af_core.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_ia2.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Runs the AF words of the shell by hand: the entry point at the end picks a handler from the
// third argument, and nearly all state lives in the image manager, reached through
// QMV_img_algo_cmd. Settings are changed by reading a whole record, altering some fields and
// writing it back. The display words read tile setup and statistics into zeroed stack buffers and
// print them. A missing argument reads as an empty string here, so its number is 0 and no handler
// has to check argc for itself.
const char* arg(int argc, char** argv, int i) { return i < argc && argv[i] != nullptr ? argv[i] : ""; }
long num(int argc, char** argv, int i) { return atol(arg(argc, argv, i)); }
bool is(const char* a, const char* word) { return strcmp(a, word) == 0; }
const char* on_off(uint8_t v) { return v != 0 ? "on" : "off"; }

int get_ctrl(img_aaa_ctrl* c) { return QMV_img_algo_cmd(MW_IA_GET_AAA_CTRL, mw_arg_of(c), 0); }
// Replaces the whole switch record. A caller that means to change one switch has to start from
// get_ctrl, as on/off does; ifc and snap overwrite the switches with fixed values instead.
int set_ctrl(const img_aaa_ctrl& c) { return QMV_img_algo_cmd(MW_IA_SET_AAA_CTRL, mw_arg_of(&c), 0); }

// The AF capability record: the head of the manager's AF configuration,
// read and written whole.
int get_cap(af_request_rec* r) { return QMV_img_algo_cmd(MW_IA_GET_ADJ_CFG, mw_arg_of(r), 0); }
// Writes every field back, so callers fill the record with get_cap first; otherwise a change to
// the still settings would zero the video ones.
int set_cap(const af_request_rec& r) { return QMV_img_algo_cmd(MW_IA_SET_ADJ_CFG, mw_arg_of(&r), 0); }

// Indexed by the capability value, which works as a mask: 1 is CAF, 2 is SAF and 4 is ZT, so 5 (4
// + 1) reads "ZT&CAF".
constexpr const char* kCapNames[8] = {"None", "CAF", "SAF", "C&SAF", "ZT", "ZT&CAF", "ZT&SAF", "All"};
constexpr const char* kRangeNames[5] = {"Full", "STD", "INF", "Macro", "S-Macro"};
constexpr const char* kAreaNames[6] = {"Normal", "Center", "3-points", "9-points", "Area3", "Area4"};
template <unsigned N>
const char* name_of(const char* const (&names)[N], uint32_t v) {
  // N comes from the table's own size, so a table can grow without touching this check. Range 5 is
  // past the five range names and prints "Unknown".
  return v < N ? names[v] : "Unknown";
}

void stat_enable() { QMV_img_algo_cmd(MW_IA_SET_AAA_STAT_ENABLE, 1, 0); }

void usage(const char* me) {
  test_printf("Usage: t %s -af  [on|off]:\tturn on/off AF\n", me);
  test_printf("       t %s -af  capinfo:\tshow the AF capability\n", me);
  test_printf("       t %s -af  show:\tshow the AF tiles and statistics\n", me);
  test_printf("       t %s -af  cap [n]:\tset the AF capability (0-7)\n", me);
  test_printf("       t %s -af  cst [range] [area] [param] [-] [index]:\tcontinuous AF setting\n", me);
  test_printf("       t %s -af  sst [range] [area] [param] [time-out]:\tstill AF setting\n", me);
  test_printf("       t %s -af  tune [a] [b]:\tAF tuning table\n", me);
  test_printf("       t %s -af  ifc [count]:\tfocus curve by steps\n", me);
  test_printf("       t %s -af  snap [count]:\tstill count\n", me);
}

void capinfo(const img_aaa_ctrl& c) {
  af_request_rec r{};
  get_cap(&r);
  printk("------------------->>>>AF cap setting information<<<<---------%x", static_cast<unsigned>(r.enables));
  printk("AF enable:%s", on_off(c.af));
  printk("AF capability:  %s", name_of(kCapNames, r.enables));
  printk("--------------->>>>continuous AF cap setting<<<<----------------------");
  printk("focus range: %s", name_of(kRangeNames, r.hook0_arg_video));
  printk("focus area: %s", name_of(kAreaNames, r.window_video));
  printk("param: %d", r.req_word);
  printk("-------------------->>>>still AF cap setting<<<<---------------------------");
  printk("focus range: %s", name_of(kRangeNames, r.hook0_arg_still));
  printk("focus area: %s", name_of(kAreaNames, r.zone_set_still));
  printk("param: %d", r.param_still);
  printk("time out: %d", r.still_time_limit);
}

// Offsets count bytes, not words: entry i of a 16-bit array sits at its start + 2 * i.
uint16_t rd(const uint8_t* p, unsigned off) { return load_le16(p + off); }

// Here e is the setup in effect and s the one that was set; both are 28-byte records. Bytes 16 to
// 18 are single-byte fields, and 16-bit fields resume at offset 20.
void show_tiles(const uint8_t* e, const uint8_t* s) {
  printk("------------------->>>>AF tile setting information<<<<------------------");
  printk("column start : %d (set: %d)", rd(e, 0), rd(s, 0));
  printk("row start : %d (set: %d)", rd(e, 2), rd(s, 2));
  printk("tile width : %d (set: %d)", rd(e, 4), rd(s, 4));
  printk("tile height : %d (set: %d)", rd(e, 6), rd(s, 6));
  printk("columns : %d", rd(e, 8));
  printk("rows : %d", rd(e, 10));
  printk("active tile width : %d (set: %d)", rd(e, 12), rd(s, 12));
  printk("active tile height: %d (set: %d)", rd(e, 14), rd(s, 14));
  printk("fy_cfa shift: %d", e[16]);
  printk("fy shift: %d", e[17]);
  printk("fv mode: %d", e[18]);
  printk("fv1 h shift: %d", rd(e, 20));
  printk("fv1 v shift: %d", rd(e, 22));
  printk("fv2 h shift: %d", rd(e, 24));
  printk("fv2 v shift: %d", rd(e, 26));
}

// One array of the statistics record as its grid; the average over the
// tile count.
uint32_t show_grid(const char* name, const uint8_t* st, unsigned off, uint32_t cols, uint32_t rows, uint32_t count) {
  printk("%s", name);
  uint32_t sum = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      const uint32_t i = r * cols + c;
      // Cells are stored row by row. An index past the record prints as 0 rather than reading
      // beyond the buffer.
      const uint32_t v = i < IMG_AF_STAT_TILES ? rd(st, off + 2 * i) : 0;
      sum += v;
      printk_cont("%8d", static_cast<int>(v));
    }
    printk_cont("\n");
  }
  // The divisor is the record's own tile count, not cols * rows, and must not be 0; show() raises
  // a zero count to 1 beforehand.
  return sum / count;
}

void show(void) {
  // Statistics have to be switched on before they are read, and the delay separates the two.
  stat_enable();
  dly_tsk(100);
  uint8_t set[28] = {}, eff[28] = {};
  img_get_af_tile_cfg(set);
  img_get_af_tile_cfg_in_effect(eff);
  show_tiles(eff, set);
  uint8_t st[IMG_AF_STAT_BYTES] = {};
  QMV_img_algo_cmd(MW_IA_GET_AF_STAT, mw_arg_of(st), 0);
  uint32_t cols = rd(st, 0), rows = rd(st, 2), count = rd(st, 4);
  if (count == 0) count = 1;
  // The grid never reaches past the record's forty tiles.
  if (cols > IMG_AF_STAT_TILES) cols = IMG_AF_STAT_TILES;
  // Columns are capped first, so this quotient is at least 1. With 9 columns, 40 / 9 leaves 4
  // rows, or 36 cells. Zero columns skips the division.
  if (cols != 0 && rows > IMG_AF_STAT_TILES / cols) rows = IMG_AF_STAT_TILES / cols;
  const uint32_t area = uint32_t(rd(set, 12)) * rd(set, 14);
  // Keeps the two luma divisions below defined when the active tile width or height is 0.
  const uint32_t a = area ? area : 1;
  // The grid is printed while the argument is being evaluated, so it appears above its average
  // line.
  printk("FV1_average: %8d", static_cast<int>(show_grid("FV1", st, IMG_AF_STAT_ARRAY(0), cols, rows, count)));
  printk("FV2_average: %8d", static_cast<int>(show_grid("FV2", st, IMG_AF_STAT_ARRAY(1), cols, rows, count)));
  const uint32_t luma = show_grid("Luma", st, IMG_AF_STAT_ARRAY(2), cols, rows, count);
  // Scales the average back up by the shift, then divides by the active tile area. An average of
  // 1000 with shift 4 and a 16 x 10 tile gives 16000 / 160 = 100. The 64-bit cast keeps the shift
  // from dropping high bits.
  printk("Luma_average: %8d (%d)", static_cast<int>(luma), static_cast<int>((uint64_t(luma) << set[17]) / a));
  printk("FV1_cfa_average: %8d", static_cast<int>(show_grid("FV1_cfa", st, IMG_AF_STAT_ARRAY(3), cols, rows, count)));
  printk("FV2_cfa_average: %8d", static_cast<int>(show_grid("FV2_cfa", st, IMG_AF_STAT_ARRAY(4), cols, rows, count)));
  const uint32_t lcfa = show_grid("Luma_cfa", st, IMG_AF_STAT_ARRAY(5), cols, rows, count);
  printk("Luma_cfa_average: %8d (%d)", static_cast<int>(lcfa),
         static_cast<int>((uint64_t(lcfa) << set[16]) / (uint64_t(a) * 64)));
}

// The mean focus value over the AF tiles of the newest statistics.
uint32_t mean_fv() {
  uint8_t st[IMG_AF_STAT_BYTES] = {};
  QMV_img_algo_cmd(MW_IA_GET_AF_STAT, mw_arg_of(st), 0);
  uint32_t n = rd(st, 4);
  if (n > IMG_AF_STAT_TILES) n = IMG_AF_STAT_TILES;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += rd(st, IMG_AF_STAT_ARRAY(0) + 2 * i);
  return n ? sum / n : 0;
}

// Each pass prints the position and focus value first and steps afterwards, so a line describes
// the lens before its step. The 600 delay follows the step and precedes the next reading. A count
// of 3 gives three lines and three steps; 0 gives none, though the switches are still changed.
void focus_curve(long count) {
  set_ctrl(img_aaa_ctrl{1, 1, 0, 1});
  stat_enable();
  LENS_INFO info{};
  lens_get_info(&info);
  for (long i = 0; i < count; ++i) {
    lens_zoom_status z{};
    lens_focus_status f{};
    lens_get_zoom_status(&z);
    lens_get_focus_status(&f);
    printk("CNT:%d, Zp: %d, Fp: %d, FV: %d", static_cast<int>(i), static_cast<int>(z.point), static_cast<int>(f.point),
           static_cast<int>(mean_fv()));
    dly_tsk(6000);
    lens_focus_near(info.focus_speed_max, info.focus_ustep);
    dly_tsk(600);
  }
}

// The manager's AF tuning table: the two values as its data.
struct TuneRec {
  uint32_t value[2];
  // Points into the same record's value array, so a copy of the record would still refer to the
  // original's values.
  const uint32_t* data;
  uint16_t count;
};

}  // namespace

extern "C" int test_ia2_af(void*, int argc, char** argv) {
  img_aaa_ctrl c{};
  // Read before the word is parsed because capinfo prints the AF switch and on/off must preserve
  // the others.
  get_ctrl(&c);
  const char* w = arg(argc, argv, 2);
  if (argc < 3 || is(w, "--help")) {
    usage(argv[0]);
    return -1;
  }
  af_request_rec r{};
  if (is(w, "capinfo")) {
    capinfo(c);
  } else if (is(w, "on") || is(w, "off")) {
    c.af = is(w, "on") ? 1 : 0;
    set_ctrl(c);
  } else if (is(w, "show")) {
    show();
  } else if (is(w, "cap")) {
    get_cap(&r);
    r.enables = static_cast<uint32_t>(num(argc, argv, 3));
    set_cap(r);
  } else if (is(w, "cst")) {
    get_cap(&r);
    r.hook0_arg_video = static_cast<uint16_t>(num(argc, argv, 3));
    r.window_video = static_cast<uint16_t>(num(argc, argv, 4));
    r.req_word = static_cast<uint16_t>(num(argc, argv, 5));
    // Argument 6 is skipped, matching the "-" in the usage text. In "cst 1 2 0 - 4" the range is
    // STD, the area 3-points, the parameter 0 and the key-file index 4. A missing index looks up
    // category 0, and any miss stores 0.
    r.debug_magic = ia2_key_file_value(num(argc, argv, 7));
    set_cap(r);
  } else if (is(w, "sst")) {
    get_cap(&r);
    // All four still fields are rewritten, so an omitted argument sets its field to 0 instead of
    // keeping the old value.
    r.hook0_arg_still = static_cast<uint16_t>(num(argc, argv, 3));
    r.zone_set_still = static_cast<uint16_t>(num(argc, argv, 4));
    r.param_still = static_cast<uint16_t>(num(argc, argv, 5));
    r.still_time_limit = static_cast<uint16_t>(num(argc, argv, 6));
    set_cap(r);
  } else if (is(w, "tune")) {
    TuneRec t{{static_cast<uint32_t>(num(argc, argv, 3)), static_cast<uint32_t>(num(argc, argv, 4))}, nullptr, 2};
    // Can only be set once t exists, since it holds the address of t's own array.
    t.data = t.value;
    QMV_img_algo_cmd(MW_IA_SET_ADJ_TABLE, 2, mw_arg_of(&t));
  } else if (is(w, "ifc")) {
    focus_curve(num(argc, argv, 3));
  } else if (is(w, "snap")) {
    set_ctrl(img_aaa_ctrl{1, 1, 1, 1});
    stat_enable();
    const long n = num(argc, argv, 3);
    for (long i = 0; i < n; ++i) {
      printk("Still CNT:%d", static_cast<int>(i));
      // Waits between counts but not after the last: 3 counts take two delays.
      if (i + 1 < n) dly_tsk(6000);
    }
  } else {
    usage(argv[0]);
    return -1;
  }
  // Means the word was recognised; results of the manager commands are not reflected here.
  return 0;
}
