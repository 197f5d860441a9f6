// OV5653 sensor driver, the running side: gain and exposure, slow-shutter
// steps, HR-zoom windows, still and calibration configurations and the
// command entry.
#include <string.h>

#include <initializer_list>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/devices/ov5653.h"

namespace {

// Gain table: {gain in 1/256, 0x350a, 0x350b} for indices 0 (64x) .. 96 (1x).
const ov5653_gain_entry kGain[OV5653_GAIN_STEPS] = {
    {16384, 0x1, 0xff}, {15689, 0x1, 0xff}, {15024, 0x1, 0xfd}, {14387, 0x1, 0xfc}, {13777, 0x1, 0xfb},
    {13193, 0x1, 0xfa}, {12634, 0x1, 0xf9}, {12098, 0x1, 0xf8}, {11585, 0x1, 0xf7}, {11094, 0x1, 0xf6},
    {10624, 0x1, 0xf5}, {10173, 0x1, 0xf4}, {9742, 0x1, 0xf3},  {9329, 0x1, 0xf2},  {8933, 0x1, 0xf1},
    {8555, 0x1, 0xf1},  {8192, 0x0, 0xff},  {7845, 0x0, 0xff},  {7512, 0x0, 0xfd},  {7194, 0x0, 0xfc},
    {6889, 0x0, 0xfb},  {6597, 0x0, 0xfa},  {6317, 0x0, 0xf9},  {6049, 0x0, 0xf8},  {5793, 0x0, 0xf7},
    {5547, 0x0, 0xf6},  {5312, 0x0, 0xf5},  {5087, 0x0, 0xf4},  {4871, 0x0, 0xf3},  {4664, 0x0, 0xf2},
    {4467, 0x0, 0xf1},  {4277, 0x0, 0xf1},  {4096, 0x0, 0x7f},  {3922, 0x0, 0x7f},  {3756, 0x0, 0x7d},
    {3597, 0x0, 0x7c},  {3444, 0x0, 0x7b},  {3298, 0x0, 0x7a},  {3158, 0x0, 0x79},  {3025, 0x0, 0x78},
    {2896, 0x0, 0x77},  {2774, 0x0, 0x76},  {2656, 0x0, 0x75},  {2543, 0x0, 0x74},  {2435, 0x0, 0x73},
    {2332, 0x0, 0x72},  {2233, 0x0, 0x71},  {2139, 0x0, 0x71},  {2048, 0x0, 0x3f},  {1961, 0x0, 0x3f},
    {1878, 0x0, 0x3d},  {1798, 0x0, 0x3c},  {1722, 0x0, 0x3b},  {1649, 0x0, 0x3a},  {1579, 0x0, 0x39},
    {1512, 0x0, 0x38},  {1448, 0x0, 0x37},  {1387, 0x0, 0x36},  {1328, 0x0, 0x35},  {1272, 0x0, 0x34},
    {1218, 0x0, 0x33},  {1166, 0x0, 0x32},  {1117, 0x0, 0x31},  {1069, 0x0, 0x31},  {1024, 0x0, 0x1f},
    {981, 0x0, 0x1f},   {939, 0x0, 0x1d},   {899, 0x0, 0x1c},   {861, 0x0, 0x1b},   {825, 0x0, 0x1a},
    {790, 0x0, 0x19},   {756, 0x0, 0x18},   {724, 0x0, 0x17},   {693, 0x0, 0x16},   {664, 0x0, 0x15},
    {636, 0x0, 0x14},   {609, 0x0, 0x13},   {583, 0x0, 0x12},   {558, 0x0, 0x11},   {535, 0x0, 0x11},
    {512, 0x0, 0x0f},   {490, 0x0, 0x0f},   {470, 0x0, 0x0d},   {450, 0x0, 0x0c},   {431, 0x0, 0x0b},
    {412, 0x0, 0x0a},   {395, 0x0, 0x09},   {378, 0x0, 0x08},   {362, 0x0, 0x07},   {347, 0x0, 0x06},
    {332, 0x0, 0x05},   {318, 0x0, 0x04},   {304, 0x0, 0x03},   {292, 0x0, 0x02},   {279, 0x0, 0x01},
    {267, 0x0, 0x01},   {256, 0x0, 0x00},
};

// 8 s x 2^(-k/128) in 1/512 microsecond, k = 0..127; index i uses entry
// i % 128 halved i / 128 times (rounded).
const uint32_t kPow[128] = {
    4096000000u, 4073879239u, 4051877942u, 4029995465u, 4008231166u, 3986584407u, 3965054553u, 3943640973u, 3922343038u,
    3901160124u, 3880091610u, 3859136879u, 3838295315u, 3817566307u, 3796949248u, 3776443533u, 3756048561u, 3735763733u,
    3715588455u, 3695522136u, 3675564186u, 3655714020u, 3635971057u, 3616334717u, 3596804424u, 3577379607u, 3558059695u,
    3538844121u, 3519732323u, 3500723739u, 3481817812u, 3463013989u, 3444311717u, 3425710448u, 3407209637u, 3388808740u,
    3370507219u, 3352304537u, 3334200160u, 3316193557u, 3298284200u, 3280471564u, 3262755126u, 3245134367u, 3227608771u,
    3210177823u, 3192841012u, 3175597829u, 3158447770u, 3141390332u, 3124425013u, 3107551316u, 3090768748u, 3074076815u,
    3057475028u, 3040962900u, 3024539947u, 3008205687u, 2991959642u, 2975801335u, 2959730293u, 2943746043u, 2927848117u,
    2912036049u, 2896309376u, 2880667635u, 2865110369u, 2849637122u, 2834247438u, 2818940868u, 2803716962u, 2788575274u,
    2773515360u, 2758536778u, 2743639089u, 2728821856u, 2714084645u, 2699427023u, 2684848561u, 2670348831u, 2655927408u,
    2641583869u, 2627317793u, 2613128762u, 2599016360u, 2584980174u, 2571019790u, 2557134801u, 2543324799u, 2529589379u,
    2515928138u, 2502340676u, 2488826593u, 2475385495u, 2462016986u, 2448720675u, 2435496172u, 2422343088u, 2409261039u,
    2396249640u, 2383308511u, 2370437271u, 2357635543u, 2344902952u, 2332239124u, 2319643688u, 2307116275u, 2294656517u,
    2282264049u, 2269938507u, 2257679531u, 2245486760u, 2233359836u, 2221298406u, 2209302114u, 2197370609u, 2185503541u,
    2173700561u, 2161961325u, 2150285488u, 2138672706u, 2127122641u, 2115634952u, 2104209304u, 2092845360u, 2081542789u,
    2070301258u, 2059120437u,
};

// Times count in 1/512 microsecond. Index 0 is 8 s, and 128 steps further on the time is half, so
// a larger index means a shorter exposure. The table is zero until ov5653_build_ctl_tables has
// run.
sensor_shutter_entry g_shutter[OV5653_SHUTTER_STEPS];

// Still configurations, their preview entries (60 Hz and 50 Hz families)
// and the calibration configurations: mode entries like those of the mode
// table, built from the configuration records of ov5653.cpp through the
// modes that use them.
ov5653_mode_entry g_still[OV5653_STILL_CONFIGS];
// Copied into mode 10 when a still configuration is selected, and its window is updated by
// set_source_window so that a later copy brings it back.
ov5653_mode_entry g_preview_n[OV5653_STILL_CONFIGS];
// The same for mode 11.
ov5653_mode_entry g_preview_p[OV5653_STILL_CONFIGS];
// Copied over modes 20-22 while calibration is active. Entries 4 and 5 get no record of their own
// and stay blank.
ov5653_mode_entry g_cal[OV5653_CAL_CONFIGS];

// The exact exposure times at the indices the exposure module uses for
// flicker-free and standard exposures (sensor_shutter_info words 2-9, 12,
// 13): 1/240, 1/120, 1/100, 1/60, 1/50, 1/30, 1/25, 1/15, 1/12.5, 1/200 s.
const struct {
  // Index into g_shutter whose rounded time is replaced.
  uint16_t index;
  // In 1/512 microsecond: 1/60 s is 512000000 / 60 = 8533333, where the formula for index 1140
  // gives 8537123.
  uint32_t time;
} kNominal[] = {{1396, 2133333},  {1268, 4266667}, {1234, 5120000}, {1140, 8533333}, {1106, 10240000},
                {1012, 17066667}, {978, 20480000}, {884, 34133333}, {850, 40960000}, {1362, 2560000}};

// Splits the index into whole halvings and a position within one octave, so 128 stored values
// cover all 2048 steps. Index 128 has q = 1 and k = 0, which gives 2048000000 units or 4 s. Index
// 1396 has q = 10 and k = 116, which gives 2185503541 / 1024, about 1/240 s.
uint32_t formula_time(uint32_t i) {
  const uint32_t q = i / 128, k = i % 128;
  // Adding half the divisor before the division rounds to the nearest unit instead of cutting off.
  const uint64_t d = 1ull << q;
  return static_cast<uint32_t>((kPow[k] + d / 2) / d);
}

// Fills the time of each index and a num/den fraction of a second for it. The three branches
// choose a fraction that keeps some precision and still fits 16 bits.
void build_shutter_table() {
  constexpr uint64_t kUnitsPerSecond = 512000000ull;
  for (uint32_t i = 0; i < OV5653_SHUTTER_STEPS; ++i) {
    const uint32_t t = formula_time(i);
    sensor_shutter_entry& e = g_shutter[i];
    e.time = t;
    // From 8 s down to about 1 s the fraction counts tenths: index 0 becomes 80/10.
    if (i <= 383) {
      e.num = static_cast<uint16_t>(10ull * t / kUnitsPerSecond);
      e.den = 10;
    } else if (i <= 1750) {
      // The factor of ten keeps one decimal of the reciprocal: index 1140 gives 10/599, that is
      // 1/59.9 s.
      e.num = 10;
      e.den = static_cast<uint16_t>(10ull * kUnitsPerSecond / t);
    } else {
      // For the shortest times 10/den would no longer fit: index 2047 has t = 62839, so den would
      // be 81478, above 65535. With num = 1 it is 8147.
      e.num = 1;
      e.den = static_cast<uint16_t>(kUnitsPerSecond / t);
    }
  }
  // Runs after the loop because the loop would overwrite these times. Just the time is replaced;
  // num and den keep the values derived from the formula.
  for (const auto& n : kNominal) g_shutter[n.index].time = n.time;
}

// Finds the configuration record a mode uses at (step, window).
ov5653_mode_rec* cfg_of(uint32_t mode, uint32_t ss, uint32_t w) { return ov5653_mode_cfg(mode, ss, w); }

// Builds an entry at window 0 and slow-shutter step 0 whose twelve cells all point at the same
// record. Window and step checks read the valid flag through a cell without testing it for null,
// so unused cells need a record pointer and not null.
ov5653_mode_entry blank_entry(int16_t fps) {
  ov5653_mode_entry e{};
  e.fps = fps;
  ov5653_mode_rec* empty = ov5653_mode_cfg(0, 0, 0);  // mode 0 offers nothing
  for (auto& c : e.cfg) c = empty;
  return e;
}

// Blanks all entries first and then puts in the records that exist. What is not filled keeps mode
// 0's record, and selecting it is meant to fail on the valid flag.
void build_still_tables() {
  // Records reached through modes: the still and calibration records are
  // found through scratch entries filled from the records' table order in
  // ov5653.cpp, so they are looked up once here by their geometry.
  for (unsigned i = 0; i < OV5653_STILL_CONFIGS; ++i) {
    g_still[i] = blank_entry(-1);
    g_preview_n[i] = blank_entry(30);
    g_preview_p[i] = blank_entry(25);
  }
  for (unsigned i = 0; i < OV5653_CAL_CONFIGS; ++i) g_cal[i] = blank_entry(-1);
  // Stills: 0, 1 full 4:3; 2 2:1 4:3; 4, 5 full 16:9; 6 2:1 16:9; 8, 9
  // full 3:2; 10 2:1 3:2.
  static const unsigned kStillRec[OV5653_STILL_CONFIGS] = {25, 25, 28, 0, 26, 26, 29, 0, 27, 27, 30, 0, 0, 0, 0, 0};
  // A 0 in kStillRec means no record, so entries 3, 7 and 11-15 stay blank. A still has a record
  // at step 0, window 0 and nowhere else.
  for (unsigned i = 0; i < OV5653_STILL_CONFIGS; ++i) {
    if (kStillRec[i]) g_still[i].cfg[0] = ov5653_record(kStillRec[i]);
  }
  // Previews: aspect group a (0 4:3, 1 16:9, 2 3:2) for entries 4a .. 4a+2.
  for (unsigned a = 0; a < 3; ++a) {
    // The three entries of a group share the same records but are separate copies, so each
    // remembers its own window.
    for (unsigned k = 0; k < 3; ++k) {
      ov5653_mode_entry& n = g_preview_n[4 * a + k];
      ov5653_mode_entry& p = g_preview_p[4 * a + k];
      for (unsigned s = 0; s < 2; ++s) {
        for (unsigned w = 0; w < 2; ++w) {
          // Cells run as step * 4 + window, while the records are packed two windows per step. For
          // a = 1, s = 1, w = 0 cell 4 gets record 19 here and record 54 in the other family. Step
          // 2 and windows 2 and 3 stay blank.
          n.cfg[s * 4 + w] = ov5653_record(13 + 4 * a + 2 * s + w);
          p.cfg[s * 4 + w] = ov5653_record(48 + 4 * a + 2 * s + w);
        }
      }
      n.flag_a[1] = 1;
      n.flag_b[0] = 1;
    }
  }
  // Calibration entries 0-3 use records 31-34.
  for (unsigned i = 0; i < 4; ++i) g_cal[i].cfg[0] = ov5653_record(31 + i);
  g_cal[3].fps = 60;
}

void not_supported(uint32_t mode, uint32_t window, uint32_t ss) {
  printk_color(1, "Sensor mode %d, window #%d, SS=%d is not supported", static_cast<int>(mode),
               static_cast<int>(window), static_cast<int>(ss));
}

// Copies whole entries, so the window and slow-shutter step of the source replace those in the
// mode table. The window was written back to the source by set_source_window; the step was not, so
// it returns to the source's 0.
void copy_still_entry(uint32_t index) {
  for (unsigned m = 20; m <= 22; ++m) ov5653_mode_table[m] = g_still[index];
  ov5653_mode_table[10] = g_preview_n[index];
  ov5653_mode_table[11] = g_preview_p[index];
}

// Window index of the entry a mode was copied from (stills and previews).
void set_source_window(uint32_t mode, uint32_t window) {
  const uint32_t still = ov5653_drv.status.still_config;
  if (still >= OV5653_STILL_CONFIGS) return;
  if (mode >= 20 && mode <= 22) g_still[still].window = static_cast<int8_t>(window);
  if (mode == 10) g_preview_n[still].window = static_cast<int8_t>(window);
  if (mode == 11) g_preview_p[still].window = static_cast<int8_t>(window);
}

// Looks the register up by number and writes the value of the record's column. Column 0 holds the
// register number, so reg_column 1-17 indexes the row directly. The record must have a register
// table and such a column. A register that is not in the table is skipped without an error.
void write_row(const ov5653_mode_rec* r, uint16_t reg) {
  const ov5653_reg_table& t = *r->reg_table;
  for (unsigned row = 0; row < OV5653_REG_ROWS; ++row) {
    if (t[row][0] == reg) {
      ov5653_reg_write(reg, t[row][r->reg_column]);
      return;
    }
  }
}

// Sends the values of the found row and the row after it as one two-byte block starting at reg.
// The second row's register number is not compared, so the tables must keep the two registers of a
// pair in adjacent rows.
void write_pair(const ov5653_mode_rec* r, uint16_t reg) {
  const ov5653_reg_table& t = *r->reg_table;
  // Stops one row early because row + 1 is read as well.
  for (unsigned row = 0; row + 1 < OV5653_REG_ROWS; ++row) {
    if (t[row][0] == reg) {
      const uint8_t v[2] = {static_cast<uint8_t>(t[row][r->reg_column]),
                            static_cast<uint8_t>(t[row + 1][r->reg_column])};
      ov5653_reg_write_block(reg, v, 2);
      return;
    }
  }
}

// Takes a row position, not a register number. ov5653_set_agc relies on row 26 being 0x3613 and
// row 27 being 0x3621, so moving rows in a table changes what it writes. A record without
// registers yields 0.
uint16_t table_value(const ov5653_mode_rec* r, unsigned row) {
  if (!r->reg_table || r->reg_column < 1) return 0;
  return (*r->reg_table)[row][r->reg_column];
}

// Changes the slow-shutter step of the current mode while keeping its window, and writes just two
// registers of the new record. An unavailable step returns -1 with nothing changed.
int slow_shutter(uint32_t step) {
  const uint32_t mode = ov5653_drv.status.mode;
  ov5653_mode_entry& e = ov5653_mode_table[mode];
  const uint32_t w = static_cast<uint32_t>(e.window);
  // The range test comes first so that cfg_of is not asked for a step beyond the twelve cells.
  if (step > 2 || !cfg_of(mode, step, w)->valid) {
    not_supported(mode, w, step);
    return -1;
  }
  e.ss = static_cast<int8_t>(step);
  const ov5653_mode_rec* r = cfg_of(mode, step, w);
  write_row(r, 0x380e);
  write_row(r, 0x380f);
  ov5653_update_status(mode);
  // The exposure registers were computed from the previous record's frame length and row time. The
  // force flags make the next gain and shutter calls write even if their index is unchanged.
  ov5653_drv.force_gain = 1;
  ov5653_drv.force_shutter = 1;
  return 0;
}

// Prints a value with six decimals, as %f would, from a fraction.
void print_fixed(const char* head, uint64_t num, uint64_t den, const char* tail) {
  if (den == 0) den = 1;
  const uint64_t whole = num / den;
  const uint64_t frac = (num % den) * 1000000ull / den;
  printk("%s%u.%06u%s", head, static_cast<unsigned>(whole), static_cast<unsigned>(frac), tail);
}

void dump_registers() {
  static const uint16_t kRegs[] = {
      0x3613, 0x3621, 0x3703, 0x3705, 0x370a, 0x370c, 0x370d, 0x3713, 0x3714, 0x3803, 0x3804, 0x3805, 0x3806, 0x3807,
      0x3808, 0x3809, 0x380a, 0x380b, 0x380c, 0x380d, 0x380e, 0x380f, 0x3818, 0x381a, 0x381c, 0x381d, 0x381e, 0x381f,
      0x3820, 0x3821, 0x3824, 0x3825, 0x3010, 0x3011, 0x5002, 0x5901, 0x401c, 0x370e, 0x3615, 0x3707, 0x3630};
  for (uint16_t reg : kRegs) {
    // Cleared for each register, so a read that leaves it untouched prints 0 and not the previous
    // register's value.
    uint16_t v = 0;
    ov5653_reg_read(reg, &v);
    printk("REG= 0x%04X, 0x%04X", reg, v);
  }
}

// Prints the record of the current mode and figures derived from it, and changes no state. An
// out-of-range saved index is replaced by gain index 96 (1x) or shutter index 0, so the tables are
// not read past their end.
void dump_config() {
  const uint32_t mode = ov5653_drv.status.mode;
  const ov5653_mode_rec* r = ov5653_get_mode_info(mode);
  const sensor_mode_info& mi = r->mode_info;
  const uint32_t rate = r->pixel_rate[0];
  printk("sensor mode: %d", static_cast<int>(mode));
  printk("Downsampling ratio= 0x%x", r->downsample);
  printk("readout mode(phase correction)= 0x%x", static_cast<unsigned>(r->readout));
  printk("Line_length_pck = %d (HB = %d)", r->line_length, r->line_length - mi.out_w);
  printk("Frame_length_lines = %d (VB = %d)", r->frame_length, r->frame_length - mi.out_h);
  printk("sensor window = %dx%d", mi.out_w, mi.out_h);
  printk("capture window = %dx%d", mi.cap_w, mi.cap_h);
  printk("Pixel rate = %d pixel/sec", static_cast<int>(rate));
  // The cast makes the product 64 bits wide; two large 16-bit values would overflow int.
  print_fixed("Frame rate = ", rate, static_cast<uint64_t>(r->line_length) * r->frame_length, " frame/sec");
  print_fixed("Row time = ", r->row_time, 1000000, " ms");
  print_fixed("VB time = ", static_cast<uint64_t>(r->frame_length - mi.out_h) * r->row_time, 1000000, " ms");
  // Pixel clocks divided by clocks per second give seconds; the factor 1000 turns them into
  // milliseconds.
  print_fixed("HB time = ", static_cast<uint64_t>(r->line_length - mi.out_w) * 1000, rate, " ms");
  const uint32_t g = ov5653_drv.gain_index < OV5653_GAIN_STEPS ? ov5653_drv.gain_index : 96;
  // Gain is in 1/256: index 95 holds 267, printed as 1.042968.
  printk("Virtual AGC index = %d (Gain magnitude = %u.%06u)", static_cast<int>(g), kGain[g].gain / 256u,
         (kGain[g].gain % 256u) * 1000000u / 256u);
  const uint32_t s = ov5653_drv.shutter_index < OV5653_SHUTTER_STEPS ? ov5653_drv.shutter_index : 0;
  const uint32_t t = g_shutter[s].time;
  // 512000 units make one millisecond: 8533333 prints as 16.666666 ms. The remainder times 1000000
  // needs 64 bits.
  printk("Shutter index = %d  (Exposure time = %u.%06u ms)", static_cast<int>(s), static_cast<unsigned>(t / 512000u),
         static_cast<unsigned>(static_cast<uint64_t>(t % 512000u) * 1000000u / 512000u));
  printk("0db_index: %d, gain_double: %d", 96, 16);
}

// sel holds mode, window and slow-shutter step, and a negative value means the current one: {-1,
// -1, 1} asks for the current mode and window at step 1. cell points at a variable that holds the
// address of the result, hence the double null check.
int frame_timing_cmd(const int32_t* sel, uintptr_t* cell) {
  if (!sel || !cell || !*cell) return -1;
  const int32_t mode_arg = sel[0];
  const uint32_t mode = mode_arg < 0 ? ov5653_drv.status.mode : static_cast<uint32_t>(mode_arg);
  if (mode >= OV5653_MODES) return -1;
  const ov5653_mode_entry& e = ov5653_mode_table[mode];
  const uint32_t w = sel[1] < 0 ? static_cast<uint32_t>(e.window) : static_cast<uint32_t>(sel[1]);
  const uint32_t ss = sel[2] < 0 ? static_cast<uint32_t>(e.ss) : static_cast<uint32_t>(sel[2]);
  // Checked after the defaults are filled in, so values from the mode table pass the same test as
  // the caller's.
  if (w > 3 || ss > 2) return -1;
  ov5653_fill_timing(cfg_of(mode, ss, w), e.fps, ss, reinterpret_cast<sensor_frame_timing*>(*cell));
  return 0;
}

}  // namespace

extern "C" {

// The blank entries keep the pointer that ov5653_mode_cfg returns for mode 0 at this moment, so
// mode 0 must be set up before this runs. Exposure and still selection need these tables.
void ov5653_build_ctl_tables(void) {
  build_shutter_table();
  build_still_tables();
}

const ov5653_gain_entry* ov5653_gain_table(void) { return kGain; }
const sensor_shutter_entry* ov5653_shutter_table(void) { return g_shutter; }

// Index 0 is 64x and 96 is 1x; 16 steps double the gain. An unchanged index returns without
// register writes unless force_gain is set, as it is after a window or slow-shutter change.
int ov5653_set_agc(uint32_t index) {
  if (index > 96) return -1;
  if (!ov5653_drv.force_gain && index == ov5653_drv.gain_index) return 0;
  const ov5653_mode_rec* r = ov5653_get_mode_info(ov5653_drv.status.mode);
  uint16_t v3613 = table_value(r, 26), v3621 = table_value(r, 27);
  uint32_t t = index;
  // Downsampled modes write a smaller table gain and change 0x3613 and 0x3621 along with it. Index
  // 70 (790/256) uses entry 86 (395/256), half the gain; indices 0-64 use a quarter. The limits
  // keep t within the table: 80 + 16 and 64 + 32 both end at 96.
  if (r->downsample == 2 || r->downsample == 4) {
    if (index >= 81) {
      v3621 |= 0x40;
    } else if (index >= 65) {
      t = index + 16;
      v3621 &= static_cast<uint16_t>(~0x40u);
      v3613 = 0x44;
    } else {
      t = index + 32;
      v3621 &= static_cast<uint16_t>(~0x40u);
      v3613 = 0xc4;
    }
  }
  const ov5653_gain_entry& g = kGain[t];
  // With ov5653_group_hold at 0 the caller has already opened a group. Closing it here would end
  // it before the caller's remaining writes.
  if (ov5653_group_hold == 1) ov5653_reg_write(0x3212, 0x00);
  ov5653_reg_write(0x3613, v3613);
  ov5653_reg_write(0x3621, v3621);
  ov5653_reg_write(0x350a, g.r350a);
  ov5653_reg_write(0x350b, g.r350b);
  if (ov5653_group_hold == 1) {
    ov5653_reg_write(0x3212, 0x10);
    ov5653_reg_write(0x3212, 0xa0);
  } else {
    // The 0 lasts for one call; later gain writes wrap themselves again.
    ov5653_group_hold = 1;
  }
  // Stores the requested index, not the shifted t, so ov5653_get_gain and the unchanged test see
  // the caller's numbering.
  ov5653_drv.gain_index = static_cast<uint16_t>(index);
  ov5653_drv.force_gain = 0;
  return 0;
}

int ov5653_get_gain(uint32_t* out) {
  if (!out) return -1;
  *out = ov5653_drv.gain_index;
  return 0;
}

// Converts the exposure time to lines of the chosen record and writes extra lines and exposure.
// Example with a row time of 30000 ns, frame length 1000 and margin 8: index 884 (1/15 s) is 2222
// lines, usable is 992, ext is 1230. Exposure becomes 2217 * 16 = 35472, written as 0x00, 0x8a,
// 0x90.
int ov5653_set_shutter(uint32_t context, uint32_t index) {
  if (index == 0 || index > 2047) return -1;
  // Index 1 is a request relative to the current exposure, not a plain table index. 256 steps are
  // two halvings, so 1140 (1/60 s) becomes 884 (1/15 s). The old index is kept in saved_shutter
  // for OV5653_CMD_WAIT_EXPOSURE.
  if (index == 1) {
    // Four times the current exposure; the longest the table offers when
    // the current exposure is already within 256 steps of it.
    ov5653_drv.saved_shutter = ov5653_drv.shutter_index;
    index = ov5653_drv.shutter_index > 257 ? ov5653_drv.shutter_index - 256u : 1u;
  }
  // The registers can be left alone, but the status copy is still refreshed.
  if (!ov5653_drv.force_shutter && index == ov5653_drv.shutter_index) {
    ov5653_drv.status.shutter = static_cast<uint16_t>(index);
    return 0;
  }
  // A nonzero context computes for mode 21 at its own step and window, whatever mode is current.
  const ov5653_mode_rec* r = context ? ov5653_mode_cfg(21, static_cast<uint32_t>(ov5653_mode_table[21].ss),
                                                       static_cast<uint32_t>(ov5653_mode_table[21].window))
                                     : ov5653_get_mode_info(ov5653_drv.status.mode);
  // Converts nanoseconds per line to 1/512 microsecond, the unit of the table: 30000 ns gives
  // 15360. A row time of 0 gives 0 and is refused below, before the division.
  const uint32_t unit = static_cast<uint32_t>(static_cast<uint64_t>(r->row_time) * 512u / 1000u);
  if (!r->valid || unit == 0) return -1;
  const uint32_t time = g_shutter[index].time;
  int32_t lines = static_cast<int32_t>(time / unit);
  const int32_t usable = static_cast<int32_t>(r->frame_length) - static_cast<int32_t>(r->margin);
  int32_t ext = lines - usable;
  // When the exposure fits the frame the difference is small or negative; the margin is then the
  // least value written.
  if (ext < static_cast<int32_t>(r->margin)) ext = r->margin;
  ov5653_reg_write(0x350c, (static_cast<uint32_t>(ext) >> 8) & 0xffu);
  ov5653_reg_write(0x350d, static_cast<uint32_t>(ext) & 0xffu);
  // Close to or beyond the usable lines the exposure is shortened by 5 lines. With usable = 992
  // this starts above 930 lines.
  if (lines > usable * 15 / 16) lines -= 5;
  // The registers take sixteenths of a line in 20 bits, so the value is held between 0 and 0xfffff
  // before it is split into three bytes.
  uint32_t exposure = static_cast<uint32_t>(lines < 0 ? 0 : lines) * 16u;
  if (exposure > 0xfffffu) exposure = 0xfffffu;
  ov5653_reg_write(0x3500, (exposure >> 16) & 0x0fu);
  ov5653_reg_write(0x3501, (exposure >> 8) & 0xffu);
  ov5653_reg_write(0x3502, exposure & 0xffu);
  // For a request with index 1 this is the index worked out above, so a second such request
  // lengthens the exposure again.
  ov5653_drv.shutter_index = static_cast<uint16_t>(index);
  ov5653_drv.status.shutter = static_cast<uint16_t>(index);
  ov5653_drv.force_shutter = 0;
  return 0;
}

int ov5653_get_shutter(uint16_t* out) {
  if (!out) return -1;
  *out = ov5653_drv.shutter_index;
  return 0;
}

// Accepts index 0, the 8 s entry, which ov5653_set_shutter refuses.
int ov5653_get_info5(uint32_t index, sensor_shutter_entry* out) {
  if (!out || index >= OV5653_SHUTTER_STEPS) return -1;
  *out = g_shutter[index];
  return 0;
}

// Records the window choice in the mode table without writing any register; ov5653_apply_hrzoom is
// the call that also programs the sensor. The window must have a valid record at the mode's
// current slow-shutter step.
int ov5653_set_window(uint32_t mode, uint32_t window) {
  if (mode >= OV5653_MODES) return -1;
  ov5653_mode_entry& e = ov5653_mode_table[mode];
  const uint32_t ss = static_cast<uint32_t>(e.ss);
  if (window > 3 || !cfg_of(mode, ss, window)->valid) {
    not_supported(mode, window, ss);
    return -1;
  }
  e.window = static_cast<int8_t>(window);
  set_source_window(mode, window);
  return 0;
}

// Lists the four windows at the mode's current slow-shutter step. Windows without a valid record
// keep the zeros from the memset, and their position in the arrays is not closed up.
int ov5653_get_windows(uint32_t mode, sensor_window_list* out) {
  if (!out || mode >= OV5653_MODES) return -1;
  memset(out, 0, sizeof *out);
  const ov5653_mode_entry& e = ov5653_mode_table[mode];
  for (uint32_t w = 0; w < 4; ++w) {
    const ov5653_mode_rec* r = cfg_of(mode, static_cast<uint32_t>(e.ss), w);
    if (!r->valid) continue;
    out->readout[w] = r->readout;
    out->flag_a[w] = e.flag_a[w];
    out->flag_b[w] = e.flag_b[w];
    out->bit_depth[w] = r->bit_depth;
    out->format[w] = r->format;
    ov5653_rec_geometry(r, &out->geometry[w]);
  }
  return 0;
}

// Switches the window of the running mode. Window registers, gain and exposure go into one
// register group, so they are released together by the last two writes to 0x3212.
int ov5653_apply_hrzoom(uint32_t window) {
  const uint32_t mode = ov5653_drv.status.mode;
  ov5653_mode_entry& e = ov5653_mode_table[mode];
  const uint32_t ss = static_cast<uint32_t>(e.ss);
  if (window > 3 || !cfg_of(mode, ss, window)->valid) {
    not_supported(mode, window, ss);
    printk_color(1, "HR zoom %d window is not support", static_cast<int>(window));
    return -1;
  }
  // Stored before the gain and shutter calls, because both look up the mode's current record and
  // must find the new window's.
  e.window = static_cast<int8_t>(window);
  set_source_window(mode, window);
  const ov5653_mode_rec* r = cfg_of(mode, ss, window);
  ov5653_set_clock(r);
  ov5653_reg_write(0x3212, 0x00);
  for (uint16_t reg : {0x3818, 0x381a, 0x3621, 0x3703, 0x5002, 0x5901}) write_row(r, reg);
  for (uint16_t reg : {0x3803, 0x381c, 0x381e, 0x3820, 0x3824, 0x370c, 0x3713}) write_pair(r, reg);
  // The indices are unchanged, so without the force flags both calls below would return early and
  // leave values computed for the old window.
  ov5653_drv.force_gain = 1;
  ov5653_drv.force_shutter = 1;
  // Stops ov5653_set_agc from closing the group opened above before the exposure is written.
  ov5653_group_hold = 0;
  ov5653_set_agc(ov5653_drv.gain_index);
  // Index 0 would be refused; it means there is no exposure to carry over.
  if (ov5653_drv.shutter_index) ov5653_set_shutter(0, ov5653_drv.shutter_index);
  ov5653_reg_write(0x3212, 0x10);
  ov5653_reg_write(0x3212, 0xa0);
  ov5653_update_status(mode);
  return 0;
}

// Hands the window to the video-input programming for the current mode. It stores no window itself
// and writes no sensor register.
int ov5653_set_hrzoom_vin(uint32_t window) {
  if (window >= 4) {
    printk_color(1, "Invalid HR-zoom window index");
    return -1;
  }
  ov5653_program_vin(ov5653_drv.status.mode, static_cast<int32_t>(window));
  return 0;
}

// Makes one still entry and its two previews the contents of modes 20-22, 10 and 11. The record at
// the entry's remembered window must be valid. Nothing is sent to the sensor here.
int ov5653_select_still_config(uint32_t index) {
  // During calibration the request is dropped but reported as success, so modes 20-22 keep the
  // calibration entry.
  if (ov5653_drv.cal_active) return 0;
  if (index >= OV5653_STILL_CONFIGS) return -1;
  const ov5653_mode_entry& s = g_still[index];
  const ov5653_mode_rec* r = s.cfg[static_cast<uint32_t>(s.ss) * 4 + static_cast<uint32_t>(s.window)];
  if (!r || !r->valid) return -1;
  printk_color(2, "Select active still configuration #%d", static_cast<int>(index));
  copy_still_entry(index);
  ov5653_drv.status.still_config = static_cast<uint8_t>(index);
  return 0;
}

// Puts a calibration entry into modes 20-22, or with -1 brings back the still configuration that
// was active before. Modes 10 and 11 keep their previews throughout.
int ov5653_select_cal_config(int32_t index) {
  if (index != -1 && (index < 0 || index >= static_cast<int32_t>(OV5653_CAL_CONFIGS))) return -1;
  printk_color(2, "Using calibration configuration #%d to capture raw", static_cast<int>(index));
  if (index == -1) {
    ov5653_drv.cal_active = 0;
    ov5653_drv.status.still_config = ov5653_drv.saved_still;
    copy_still_entry(ov5653_drv.saved_still);
    return 0;
  }
  // Saved on the first selection only: still_config is set to 0 below, so going from one
  // calibration configuration to another would otherwise lose the real value.
  if (!ov5653_drv.cal_active) ov5653_drv.saved_still = ov5653_drv.status.still_config;
  ov5653_drv.cal_active = 1;
  ov5653_drv.status.still_config = 0;
  ov5653_drv.cal_index = static_cast<uint8_t>(index);
  for (unsigned m = 20; m <= 22; ++m) ov5653_mode_table[m] = g_cal[index];
  return 0;
}

// The geometry goes through a local, so a failed lookup leaves out untouched.
int ov5653_get_geometry(uint32_t index, void* out) {
  sensor_geometry g{};
  if (!out || index >= OV5653_CAL_CONFIGS || ov5653_rec_geometry(g_cal[index].cfg[0], &g) < 0) return -1;
  sensor_geometry_store(out, &g);
  return 0;
}

// Describes what a raw capture would use now: the calibration entry if one is active, else the
// selected still entry at its own step and window.
int ov5653_get_cal_geometry(void* out) {
  if (ov5653_drv.cal_active) return ov5653_get_geometry(ov5653_drv.cal_index, out);
  const ov5653_mode_entry& s = g_still[ov5653_drv.status.still_config % OV5653_STILL_CONFIGS];
  sensor_geometry g{};
  if (!out || ov5653_rec_geometry(s.cfg[static_cast<uint32_t>(s.ss) * 4 + static_cast<uint32_t>(s.window)], &g) < 0)
    return -1;
  sensor_geometry_store(out, &g);
  return 0;
}

// The arguments are plain values or pointers depending on the code. An obsolete code logs the
// warning and then still goes through the switch, where the last two of the set keep their
// function.
int ov5653_cmd(uint32_t code, uintptr_t a1, uintptr_t a2) {
  if ((code >> 16) == 0xffffu)
    printk_color(1, "[OV5653] WARNING: Command code 0x%08X is obsolete", static_cast<unsigned>(code));
  switch (code) {
    case OV5653_CMD_REG_READ:
      // Raw register access from the debug side: 16-bit register numbers only.
      if (a1 > 0xffffu || !a2) return -1;
      return ov5653_reg_read(static_cast<uint32_t>(a1), reinterpret_cast<uint16_t*>(a2));
    case OV5653_CMD_REG_WRITE:
      if (a1 > 0xffffu || a2 > 0xffu) return -1;
      return ov5653_reg_write(static_cast<uint32_t>(a1), static_cast<uint32_t>(a2));
    case OV5653_CMD_NOT_SUPPORTED: printk("Function not support"); return 0;
    case OV5653_CMD_STANDBY_EXPOSURE: {
      // Two words: shutter index, then gain index. Context 1 computes the exposure from mode 21's
      // record.
      const uint32_t* p = reinterpret_cast<const uint32_t*>(a1);
      if (!p) return -1;
      ov5653_reg_write(0x3008, 0x42);
      ov5653_set_shutter(1, p[0]);
      ov5653_set_agc(p[1]);
      return 0;
    }
    case OV5653_CMD_NOTHING_2:
    case OV5653_CMD_NOTHING_3:
    case OV5653_CMD_NOTHING_6:
    case OV5653_CMD_NOTHING_5_1:
    case OV5653_CMD_NOTHING_5_2: return 0;
    case OV5653_CMD_WAIT_EXPOSURE:
      if (ov5653_drv.status.mode != 21) {
        const uint32_t t = g_shutter[ov5653_drv.saved_shutter % OV5653_SHUTTER_STEPS].time;
        // t / 512000 would be the exposure in milliseconds, so dividing by 256 and 1000 gives
        // twice that: 8533333 (1/60 s) waits 33 ms. The time comes from saved_shutter, the
        // exposure in force before the last request with index 1.
        dly_tsk((t / 256u) / 1000u);
      }
      return 0;
    case OV5653_CMD_LEAVE_STANDBY: return ov5653_reg_write(0x3008, 0x02);
    case OV5653_CMD_GET_FRAME_TIME: {
      uint32_t* out = reinterpret_cast<uint32_t*>(a1);
      if (!out) return -1;
      // Eight lines are added to the frame length, and nanoseconds become microseconds: 1000 lines
      // of 30000 ns give 30240. The product is formed in 64 bits.
      const ov5653_mode_rec* r = ov5653_get_mode_info(ov5653_drv.status.mode);
      *out = static_cast<uint32_t>((static_cast<uint64_t>(r->frame_length) + 8u) * r->row_time / 1000u);
      return 0;
    }
    case OV5653_CMD_GET_1000:
      if (!a1) return -1;
      *reinterpret_cast<uint32_t*>(a1) = 1000;
      return 0;
    case OV5653_CMD_SLOW_SHUTTER: return slow_shutter(static_cast<uint32_t>(a1));
    case OV5653_CMD_FRAME_TIMING:
      return frame_timing_cmd(reinterpret_cast<const int32_t*>(a1), reinterpret_cast<uintptr_t*>(a2));
    case OV5653_CMD_STILL_CONFIG: {
      const uint32_t mode = static_cast<uint32_t>(a1);
      if (mode >= OV5653_MODES || !ov5653_get_mode_info(mode)->valid) {
        printk_color(1, "[OV5653] sensor mode %d not supported !!", static_cast<int>(mode));
        return -1;
      }
      const uint32_t* p = reinterpret_cast<const uint32_t*>(a2);
      // The first word must be 0 and the third is the configuration index; the second is not
      // looked at.
      if (!p || p[0] != 0) return -1;
      // These five modes are the ones copy_still_entry fills; a still configuration means nothing
      // for the others.
      if (mode == 10 || mode == 11 || (mode >= 20 && mode <= 22)) return ov5653_select_still_config(p[2]);
      return -1;
    }
    case OV5653_CMD_DUMP_REGISTERS: dump_registers(); return 0;
    case OV5653_CMD_DUMP_CONFIG: dump_config(); return 0;
    // The mode is taken from the low 8 bits of the argument.
    case OV5653_CMD_OLD_SET_MODE: return set_sensor_mode(static_cast<uint32_t>(a1) & 0xffu);
    case OV5653_CMD_OLD_EXT_SHUTTER:
      if (a1 > 1) return -1;
      ov5653_drv.ext_shutter = static_cast<uint16_t>(a1);
      return 0;
    default:
      // The remaining obsolete codes 1 to 0x0e do nothing and succeed, except 0xffff0007, which is
      // reported as unsupported like an unknown code.
      if ((code >> 16) == 0xffffu && (code & 0xffffu) >= 1 && (code & 0xffffu) <= 0x0e && code != 0xffff0007u) return 0;
      printk_color(1, "[OV5653] Unsupported command code 0x%08X", static_cast<unsigned>(code));
      return -1;
  }
}

}  // extern "C"
