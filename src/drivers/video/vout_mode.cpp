// Output timings of the video-output channels (see vout_mode.h).
#include "src/drivers/video/vout_mode.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/video/vout.h"

namespace {

// Turns a mode number into a complete channel set-up. hdtv_set_mode resolves aliases, picks a row
// from the separate-sync or the embedded-sync table and hands it to program, which sets clock,
// control word, output fields, frame, syncs, active area and colour converter, then fills in the
// channel's mode record. The LCD entry points share the clock and control steps but set no frame
// size, sync or active area, so their callers have to supply those. The last function writes the
// analog SD words of channel 1. Apart from the recorded pixel clocks, all state lives in the
// channel records reached through the vout accessors.
struct vsync_pair {
  uint16_t sc, sr, ec, er;
};

// One digital timing of hdtv_set_mode.
struct hdtv_timing {
  // Copied into the mode record; null marks a row that must not be programmed.
  const char* name;
  // Goes into the low bits of the control word, below the interlace bit 5, so it has to stay under
  // 32.
  uint8_t code;
  bool interlaced;
  // Clocks per line, then lines of each field. Interlaced rows split the frame, 262 + 263 = 525;
  // progressive rows repeat the full count, 750 and 750.
  uint16_t clocks, lines0, lines1;
  // First and last active clock, then first and last active row of the top and bottom field. The
  // ends are inclusive: 720P has 1579 - 300 + 1 = 1280 columns and 744 - 25 + 1 = 720 rows. The
  // bottom pair is used for interlaced rows only.
  uint16_t fc, lc, fr0, lr0, fr1, lr1;
  uint16_t hs, he;
  // Vertical sync of field 0 and field 1; progressive rows never use the second. Field 1 can start
  // in mid-line: the separate-sync 1080I row with 2640 clocks puts it at column 1320, half a line
  // in.
  vsync_pair vs0, vs1;
  int8_t csc_m, csc_c;  // -1: no converter change
  // Picture size in pixels for the mode record, not used for the registers. field_lines is the
  // height of one field, 540 for 1080I.
  uint16_t width, height, field_lines;
  uint8_t rate;
  uint16_t format_id;  // 0: the caller's
  // Clocks per pixel. The BT656 SD rows use 2, so their horizontal values are doubled: 276 to 1715
  // is 1440 clocks for 720 pixels.
  uint8_t cpp;
  bool via_set_control;  // ctrl written through vout_set_control
};

// Starts at column 0 of row 0 and ends at column 0 of row 1, one whole line later.
constexpr vsync_pair kVs01{0, 0, 0, 1};
// Ends on the same row, one clock after it starts.
constexpr vsync_pair kVsBt{0, 0, 1, 0};

// Separate syncs (bt656 0), by mode 1..14.
const hdtv_timing kSep[] = {
    {"Digital HDTV 720P",
     5,
     false,
     1650,
     750,
     750,
     300,
     1579,
     25,
     744,
     25,
     744,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     1280,
     720,
     720,
     1,
     0x1009,
     1,
     false},
    {"Digital TV 480P",
     2,
     false,
     858,
     525,
     525,
     122,
     841,
     36,
     515,
     36,
     515,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     720,
     480,
     480,
     1,
     0,
     1,
     false},
    {"Digital HDTV 1080I",
     7,
     true,
     2200,
     562,
     563,
     234,
     2153,
     21,
     560,
     21,
     560,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     1920,
     1080,
     540,
     0,
     0x1009,
     1,
     false},
    {"Digital TV 576P",
     4,
     false,
     864,
     625,
     625,
     132,
     851,
     44,
     619,
     44,
     619,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     720,
     576,
     576,
     50,
     0,
     1,
     false},
    {"Digital TV 525I", 0, true, 858, 262, 263, 138, 857,   21, 260,  22, 261, 16, 17, {16, 3, 20, 3},
     {445, 3, 449, 3},  1, 3,    720, 480, 240, 0,   0x403, 1,  false},
    {"Digital TV 625I", 0, true, 864, 312, 313, 144, 863,   21, 308,  22, 309, 12, 13, {12, 3, 16, 3},
     {444, 3, 448, 3},  1, 3,    720, 576, 288, 25,  0x403, 1,  false},
    {"Digital HDTV 720P",
     6,
     false,
     1980,
     750,
     750,
     300,
     1579,
     25,
     744,
     25,
     744,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     1280,
     720,
     720,
     50,
     0x1009,
     1,
     false},
    {"Digital HDTV 1080I", 8, true, 2640, 562,  563, 234, 2153,   21, 560,  21, 560, 0, 1, kVs01,
     {1320, 0, 1320, 1},   4, 2,    1920, 1080, 540, 25,  0x1009, 1,  false},
    {nullptr},
    {"Digital HDTV 1080P24",
     12,
     false,
     2750,
     1125,
     1125,
     830,
     2749,
     41,
     1120,
     41,
     1120,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     1920,
     1080,
     1080,
     24,
     0x1009,
     1,
     false},
    {"Digital HDTV 1080P25",
     13,
     false,
     2640,
     1125,
     1125,
     720,
     2639,
     41,
     1120,
     41,
     1120,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     1920,
     1080,
     1080,
     25,
     0x1009,
     1,
     false},
    {"Digital HDTV 1080P30",
     14,
     false,
     2200,
     1125,
     1125,
     280,
     2199,
     41,
     1120,
     41,
     1120,
     0,
     1,
     kVs01,
     kVs01,
     4,
     2,
     1920,
     1080,
     1080,
     30,
     0x1009,
     1,
     false},
    {"Digital HDTV 1080I", 7, true, 2200, 562,  563, 234, 2153,   21, 560,  21, 560, 0, 1, {0, 0, 2199, 0},
     {1320, 0, 1320, 1},   4, 2,    1920, 1080, 540, 0,   0x1009, 1,  false},
    {"Digital HDTV 1080I", 7, true, 2200, 562,  563, 234, 2153,   21, 560,  21, 560, 0, 1, {0, 0, 2199, 0},
     {1320, 0, 1320, 1},   4, 2,    1920, 1080, 540, 0,   0x1009, 1,  false},
};

// Embedded syncs (bt656 1), by mode 1..14.
const hdtv_timing kBt[] = {
    {"Digital HDTV 720P",
     5,
     false,
     1650,
     750,
     750,
     370,
     1649,
     25,
     744,
     25,
     744,
     0,
     1,
     kVsBt,
     kVsBt,
     4,
     2,
     1280,
     720,
     720,
     1,
     0x1009,
     1,
     false},
    {"Digital TV 480P",
     2,
     false,
     858,
     525,
     525,
     138,
     857,
     41,
     520,
     41,
     520,
     0,
     1,
     kVsBt,
     kVsBt,
     4,
     2,
     720,
     480,
     480,
     1,
     0,
     1,
     false},
    {"Digital HDTV 1080I",
     7,
     true,
     2200,
     562,
     563,
     280,
     2199,
     20,
     559,
     21,
     560,
     0,
     1,
     kVsBt,
     kVsBt,
     4,
     2,
     1920,
     1080,
     540,
     0,
     0x1009,
     1,
     false},
    {"Analog TV 576P",
     4,
     false,
     864,
     625,
     625,
     144,
     863,
     44,
     619,
     44,
     619,
     0,
     1,
     kVsBt,
     kVsBt,
     4,
     2,
     720,
     576,
     576,
     50,
     0,
     1,
     false},
    {"Digital TV 525I of BT656 format",
     1,
     true,
     1716,
     262,
     263,
     276,
     1715,
     20,
     259,
     21,
     260,
     0,
     1,
     kVsBt,
     kVsBt,
     1,
     3,
     720,
     480,
     240,
     0,
     0x403,
     2,
     false},
    {"Digital TV 625I",
     3,
     true,
     1728,
     312,
     313,
     288,
     1727,
     22,
     309,
     23,
     310,
     0,
     1,
     kVsBt,
     kVsBt,
     1,
     3,
     720,
     576,
     288,
     25,
     0x403,
     2,
     false},
    {"Digital HDTV 720P",
     6,
     false,
     1980,
     750,
     750,
     700,
     1979,
     25,
     744,
     25,
     744,
     0,
     1,
     kVsBt,
     kVsBt,
     4,
     2,
     1280,
     720,
     720,
     50,
     0x1009,
     1,
     false},
    {"Digital HDTV 1080I50",
     8,
     true,
     2640,
     562,
     563,
     720,
     2639,
     20,
     559,
     21,
     560,
     0,
     1,
     kVsBt,
     kVsBt,
     4,
     2,
     1920,
     1080,
     540,
     25,
     0x1009,
     1,
     false},
    {nullptr},
    {"Digital HDTV 1080p24",
     12,
     false,
     2750,
     1125,
     1125,
     830,
     2749,
     41,
     1121,
     41,
     1121,
     0,
     1,
     kVsBt,
     kVsBt,
     -1,
     -1,
     1920,
     1080,
     1080,
     24,
     0x1009,
     1,
     true},
    {"Digital HDTV 1080p25",
     13,
     false,
     2640,
     1125,
     1125,
     720,
     2639,
     41,
     1121,
     41,
     1121,
     0,
     1,
     kVsBt,
     kVsBt,
     -1,
     -1,
     1920,
     1080,
     1080,
     25,
     0x1009,
     1,
     true},
    {"Digital HDTV 1080P30",
     14,
     false,
     2200,
     1125,
     1125,
     280,
     2199,
     41,
     1122,
     41,
     1122,
     0,
     1,
     kVsBt,
     kVsBt,
     -1,
     -1,
     1920,
     1080,
     1080,
     30,
     0x1009,
     1,
     true},
    {"Digital HDTV 1080I48",
     9,
     true,
     2200,
     562,
     563,
     132,
     2051,
     20,
     559,
     22,
     559,
     0,
     1,
     kVsBt,
     kVsBt,
     -1,
     -1,
     1920,
     1080,
     540,
     24,
     0x1009,
     1,
     false},
    {"Digital HDTV 1080I48",
     9,
     true,
     2200,
     562,
     563,
     132,
     2051,
     20,
     559,
     22,
     559,
     0,
     1,
     kVsBt,
     kVsBt,
     -1,
     -1,
     1920,
     1080,
     540,
     24,
     0x1009,
     1,
     false},
};

// Last frequency requested per channel, kept so that vout_pixel_clock can report it; 0 until a
// clock has been set.
uint32_t g_pixel_clock[2];

// Fills the descriptive part of the mode record. mode_id and path_mask are left alone: program and
// the LCD functions add the path bit, and vout_dev_set_mode stores the id afterwards.
void set_info(uint32_t ch, uint16_t w, uint16_t h, uint8_t rate, uint16_t field_lines, uint16_t format_id, uint8_t cpp,
              const char* name) {
  vout_mode_info_t* m = dve_get_mode_rec(ch);
  m->width = w;
  m->height = h;
  m->rate = rate;
  m->field_lines = field_lines;
  m->format_id = format_id;
  m->clocks_per_pixel = cpp;
  memset(m->name, 0, sizeof m->name);
  // Copying one byte less than the cleared buffer keeps the name terminated, even when it is cut
  // at 39 characters.
  strncpy(m->name, name, sizeof m->name - 1);
}

// Programs one digital timing on the channel's path.
void program(uint32_t ch, uint32_t mode, const hdtv_timing& t, uint32_t format_id, uint32_t bt656, uint32_t path) {
  vout_set_pixel_clock(ch, int32_t(mode), 0);
  uint32_t* ctrl = vout_get_control(ch);
  // Only the code, interlace, bit 25 and frame-lock bits are replaced; path enables and the
  // remaining bits carry over from the previous mode. Code 7 with interlace gives 0x27 in the low
  // six bits.
  uint32_t word =
      (*ctrl & ~(0x3fu | VOUT_CTRL_BIT25 | VOUT_CTRL_FRAME_LOCK)) | t.code | (t.interlaced ? VOUT_CTRL_INTERLACED : 0u);
  if (t.via_set_control) {
    vout_set_control(ch, &word);
  } else {
    *ctrl = word;
  }
  vout_path_enable(ch, path, 1);
  // Modes 21 and 22 have already become 5 and 6 here, so this test covers them too.
  const bool sd_bt = bt656 && (mode == 5 || mode == 6);
  // The fields are edited in place through the returned pointer and then handed back to be
  // applied; entries not assigned here keep their earlier values.
  vout_out_fields_t* f = vout_get_out_fields(ch);
  f->w[0] = f->w[1] = f->w[3] = f->w[5] = 0;
  f->w[2] = 1;
  f->w[4] = sd_bt ? 0u : 1u;
  // The format entry follows the sync style. hdtv_set_format overwrites it for modes 64 to 71,
  // which is why that call has to come after this function.
  f->w[15] = bt656 ? 4u : 5u;
  vout_set_out_fields(ch, f);
  // Path bits are only added, so a path set by an earlier mode remains in the mask.
  dve_get_mode_rec(ch)->path_mask |= path == VOUT_PATH_HDMI ? 4u : 1u;
  if (!bt656 && (mode == 5 || mode == 6)) vout_set_digital_format(ch, 1, 5, 0, 3, 0);
  vout_set_frame_size(ch, t.clocks, t.lines0, t.lines1);
  vout_set_hsync(ch, path, t.hs, t.he);
  vout_set_vsync(ch, path, 0, t.vs0.sc, t.vs0.sr, t.vs0.ec, t.vs0.er);
  // The second field's sync, and its active area below, are skipped for progressive modes, leaving
  // whatever the channel held for them.
  if (t.interlaced) vout_set_vsync(ch, path, 1, t.vs1.sc, t.vs1.sr, t.vs1.ec, t.vs1.er);
  vout_set_active_top(ch, t.fc, t.lc, t.fr0, t.lr0);
  if (t.interlaced) vout_set_active_bottom(ch, t.fc, t.lc, t.fr1, t.lr1);
  // The sign is tested before the cast, since -1 would otherwise become a huge matrix number. The
  // embedded-sync rows from mode 10 upwards rely on this to keep the current converter setting.
  if (t.csc_m >= 0) vout_set_csc(ch, VOUT_PATH_DIGITAL, uint32_t(t.csc_m), uint32_t(t.csc_c));
  // 480P and 576P carry 0 in the table, so the format the caller asked for is recorded for them;
  // other rows override it.
  set_info(ch, t.width, t.height, t.rate, t.field_lines, t.format_id ? t.format_id : uint16_t(format_id), t.cpp,
           t.name);
}

// Shared start of the LCD modes. Unlike program it also clears the data-option bit. The -1 passed
// as mode matches no case in vout_set_pixel_clock, so the caller's frequency is used.
void lcd_common(uint32_t ch, uint32_t hz, uint32_t code, bool interlaced) {
  vout_set_pixel_clock(ch, -1, hz);
  uint32_t* ctrl = vout_get_control(ch);
  *ctrl &= ~(0x3fu | VOUT_CTRL_DATA_OPTION | VOUT_CTRL_BIT25 | VOUT_CTRL_FRAME_LOCK);
  *ctrl |= code | (interlaced ? VOUT_CTRL_INTERLACED : 0u);
  vout_path_enable(ch, VOUT_PATH_DIGITAL, 1);
}

// RGB panel set-up; a scan value of 2 means progressive and anything else interlaced. data_format
// is the only difference between the two public RGB modes.
int lcd_rgb(uint32_t ch, uint32_t scan, uint32_t hz, uint32_t data_format) {
  lcd_common(ch, hz, 0, scan != 2);
  vout_out_fields_t* f = vout_get_out_fields(ch);
  // Clears entries 0 to 15 only; 16 to 20 keep what the record held.
  memset(f->w, 0, 16 * sizeof f->w[0]);
  f->w[2] = 1;
  f->w[15] = data_format;
  vout_set_out_fields(ch, f);
  dve_get_mode_rec(ch)->path_mask |= 1u;
  vout_set_csc(ch, VOUT_PATH_DIGITAL, 2, 3);
  return 0;
}

}  // namespace

extern "C" {

// Modes with a case ignore hz. The values follow from the timings: mode 1 has 1650 * 750 = 1237500
// clocks per frame, and 74175824 / 1237500 is about 59.94 Hz; mode 10 has 2750 * 1125 = 3093750,
// and 74250000 divided by that is exactly 24 Hz.
int vout_set_pixel_clock(uint32_t ch, int32_t mode, uint32_t hz) {
  switch (mode) {
    case 0: hz = 148351648u; break;
    case 9: hz = 148500000u; break;
    case 1:
    case 3:
    case 12: hz = 74175824u; break;
    case 7:
    case 8:
    case 10:
    case 11:
    case 13: hz = 74250000u; break;
    case 2:
    case 4:
    case 5:
    case 6: hz = 27000000u; break;
    default:
      // A caller that gives no frequency gets 27 MHz rather than a stopped clock request.
      if (hz == 0) hz = 27000000u;
      break;
  }
  // Each channel has its own clock source: channel 0 sets the LCD clock, channel 1 the video
  // clock.
  g_pixel_clock[ch & 1u] = hz;
  if (ch)
    set_vout_freq_hz(hz);
  else
    set_lcd_freq_hz(hz);
  return 0;
}

uint32_t vout_pixel_clock(uint32_t ch) { return g_pixel_clock[ch & 1u]; }

// Replaces the format entry and then the digital flags. Flag n is bit 18 - n, so bit 18 is cleared
// and bits 17 to 13 are set.
void hdtv_set_format(uint32_t ch, uint32_t n) {
  vout_out_fields_t* f = vout_get_out_fields(ch);
  f->w[15] = n;
  vout_set_out_fields(ch, f);
  vout_set_digital_flag(ch, 0, 0);
  for (uint32_t i = 1; i < 6; ++i) vout_set_digital_flag(ch, i, 1);
}

int hdtv_set_mode(uint32_t ch, uint32_t mode, uint32_t format_id, uint32_t bt656, uint32_t path) {
  if (mode >= 64 && mode <= 71) {
    // Modes 64 to 67 are the 525-line timing and 68 to 71 the 720P timing, each with format 9 to
    // 12. Mode 70 programs mode 1 and then format 9 + (70 - 68) = 11. The recursion is one level
    // deep, as 5 and 1 are plain modes.
    const uint32_t base = mode <= 67 ? 5u : 1u;
    const int r = hdtv_set_mode(ch, base, format_id, bt656, path);
    if (r == 0) hdtv_set_format(ch, 9u + (mode - (mode <= 67 ? 64u : 68u)));
    return r;
  }
  // Several numbers return 0 without programming anything, so 0 does not prove that the channel
  // changed. Returning early for mode 9 also keeps its empty table row, with the null name, away
  // from the string copy.
  switch (mode) {
    case 0:
    case 9: return 0;
    case 18:
      if (bt656) printk("Not available for 480p bt656 8bits mode");
      return 0;
    case 20:
      if (bt656) printk("Not available for 576p bt656 8bits mode");
      return 0;
    case 21:
    case 22:
      if (!bt656) return 0;
      // The BT656 aliases: 21 becomes 5 and 22 becomes 6.
      mode -= 16;
      break;
    default: break;
  }
  // Guards the table index below. mode is unsigned, so a negative number passed by a caller
  // arrives as a large one and is refused as well.
  if (mode < 1 || mode > 14) {
    printk("Format %d is not supported", int(mode));
    return -1;
  }
  const hdtv_timing& t = bt656 ? kBt[mode - 1] : kSep[mode - 1];
  program(ch, mode, t, format_id, bt656, path);
  return 0;
}

// Fixed-mode wrappers; the unnamed parameter is ignored. The two with bt656 in their names force
// embedded syncs whatever the last argument says.
int hdtv_mode_525i(uint32_t ch, uint32_t path, uint32_t, uint32_t bt656) {
  return hdtv_set_mode(ch, 5, 0x403, bt656, path);
}
int hdtv_mode_720p(uint32_t ch, uint32_t path, uint32_t, uint32_t bt656) {
  return hdtv_set_mode(ch, 1, 0x1009, bt656, path);
}
int hdtv_mode_525i_bt656(uint32_t ch, uint32_t path, uint32_t, uint32_t) {
  return hdtv_set_mode(ch, 5, 0x403, 1, path);
}
int hdtv_mode_625i_bt656(uint32_t ch, uint32_t path, uint32_t, uint32_t) {
  return hdtv_set_mode(ch, 6, 0x403, 1, path);
}

int lcd_mode_rgb_a(uint32_t ch, uint32_t scan, uint32_t, uint32_t hz) { return lcd_rgb(ch, scan, hz, 5); }
int lcd_mode_rgb_b(uint32_t ch, uint32_t scan, uint32_t, uint32_t hz) { return lcd_rgb(ch, scan, hz, 6); }

int lcd_mode_bt656(uint32_t ch, uint32_t standard, uint32_t hz) {
  // Codes 3 and 1 are the ones the embedded-sync table gives its 625I and 525I rows. The scan is
  // always interlaced.
  lcd_common(ch, hz, standard == 1 ? 3u : 1u, true);
  vout_out_fields_t* f = vout_get_out_fields(ch);
  // Only these three entries change, in contrast to the RGB modes, which clear the first sixteen.
  // No colour converter is loaded here either.
  f->w[2] = f->w[4] = 1;
  f->w[15] = 4;
  vout_set_out_fields(ch, f);
  dve_get_mode_rec(ch)->path_mask |= 1u;
  return 0;
}

// The channel argument is ignored: the words exist for channel 1 only.
void vout_set_analog_levels(uint32_t, uint32_t mode, uint32_t format_id, uint32_t variant) {
  // Channel 1's analog SD words, indexes 0x24-0x32 (VOUT offsets 0x690-0x6c8).
  auto wr = [](uint32_t index, uint32_t v) { vout_reg_write(VOUT_CH1_BASE + 4u * index, v); };
  // With this format a zero in word 0x24 is the whole set-up, whatever the mode.
  if (format_id == 0x403) {
    wr(0x24, 0);
    return;
  }
  // Used by the interlaced modes 5 and 6 only: mode 5 with variant 1 writes 0x03caa0fc |
  // 0x08000000 = 0x0bcaa0fc.
  const uint32_t b27 = variant == 1 ? (1u << 27) : 0u;
  switch (mode) {
    case 2:
      wr(0x26, 0x009b0000);
      wr(0x25, 0x22);
      wr(0x27, 0x180005);
      wr(0x24, 0x01a9f0fc);
      // Modes 2 and 5 end here with their own word 0x27; modes 4 and 6 break out instead and get
      // words 0x27 to 0x32 from the table below.
      return;
    case 5:
      wr(0x26, 0x016b0699);
      wr(0x25, 0x120013);
      wr(0x27, 0x180005);
      wr(0x24, 0x03caa0fc | b27);
      return;
    case 4:
      wr(0x26, 0x00940000);
      wr(0x25, 0x2a);
      wr(0x24, 0x0019f0fc);
      break;
    case 6:
      wr(0x26, 0x01610445);
      wr(0x25, 0x180019);
      wr(0x24, 0x002aa0fc | b27);
      break;
    default: return;
  }
  // Entry 10 is a placeholder that is never written, because the loop substitutes the value read
  // from register 0x6c4.
  static const uint32_t kPattern[12] = {0x3fc03fff, 0x3fc03fc0, 0xffc03fc0, 0x000ffe01, 0x00fffffc, 0x00ff00ff,
                                        0xff00ff00, 0xff00ff00, 0xff00ff00, 0xfc03fc00, 0,          0x0003fc03};
  for (uint32_t i = 0; i < 12; ++i) {
    // Word 10 is a read-modify-write of what the register holds.
    const uint32_t v = i == 10 ? vout_reg_read(VOUT_CH1_BASE + 4u * (0x27u + i)) : kPattern[i];
    wr(0x27 + i, v);
  }
}

}  // extern "C"
