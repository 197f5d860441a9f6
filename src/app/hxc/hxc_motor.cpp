// Device-layer lens functions (see hxc_motor.h).
#include "src/app/hxc/hxc_motor.h"

#include "kernel.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"
#include "src/devices/lens_tables.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/manager/app_img.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/base/byteorder.h"

namespace {

// Moves the focus to a flash position when the scene is dark, and turns two nearby touches into an
// auto focus window. The flash part builds a zoom-indexed table from the lens track curves,
// interpolates an offset from it and moves the focus relative to its far point, waiting for the
// motors before and after. The touch part keeps its progress in g_touch: HXC_TouchZoomCheckArea
// advances the phase, and the timer handler resets it.
constexpr uint32_t kTele = 2851;
constexpr unsigned kDist2m = 6;

// Multiplies before dividing to keep precision: from 100 to 200 with d 5 and span 22 gives 122. A
// zero span returns a instead of dividing by zero.
int32_t lerp(int32_t a, int32_t b, int32_t d, int32_t span) { return span ? a + d * (b - a) / span : a; }

// The focus statistics record of the image-algorithm manager: columns,
// rows, the tile count, then six arrays of 40 tile values (FV1 first).
constexpr unsigned kAfTiles = IMG_AF_STAT_TILES, kAfFv1 = IMG_AF_STAT_ARRAY(0);
struct AfStat {
  uint8_t b[IMG_AF_STAT_BYTES];
};
// Cleared first, so a call that fills nothing reads as all zeros.
void read_af(AfStat* s) {
  for (uint8_t& c : s->b) c = 0;
  app_img_get_af_stat(mw_arg_of(s->b));
}

// The sensor image manager's statistics tile configuration: fourteen
// 16-bit values on the 4096 x 4096 frame scale.
constexpr unsigned kStatCfgWords = 14;

hxc_touch_zoom_t g_touch;

}  // namespace

extern "C" {

int32_t lens_flash_focus_table[HXC_FLASH_ROWS][3];

void HXC_Motor_Flash_Table_Init(void) {
  for (uint32_t p = 0; p + 1 < HXC_FLASH_ROWS; ++p) {
    // Zoom points lie 21.6 apart, rounded to whole steps: row 1 is 22, row 131 is 2830.
    lens_flash_focus_table[p][0] = static_cast<int32_t>((p * 216u + 5u) / 10u);
    lens_flash_focus_table[p][1] = lens_track_curves[p][0];
    lens_flash_focus_table[p][2] = lens_track_curves[p][kDist2m];
  }
  for (int32_t& v : lens_flash_focus_table[HXC_FLASH_ROWS - 1]) v = 0;
}

int HXC_Motor_Wait_Idle(void) {
  for (uint32_t t = 0; t < HXC_IDLE_WAIT_MAX_MS; t += 34) {
    // Zeroed on each pass, so a status call that fills nothing counts as idle.
    lens_zoom_status z{};
    lens_focus_status f{};
    lens_get_zoom_status(&z);
    lens_get_focus_status(&f);
    if (z.status == 0 && f.status == 0) return 0;
    dly_tsk(34);
  }
  return -1;
}

int32_t HXC_Motor_Get_Flash_Offset(uint32_t zoom) {
  // Row 1 holds zoom 22 once built, so 0 there means the table is still empty; row 0 is 0 either
  // way and could not tell.
  if (lens_flash_focus_table[1][0] == 0) HXC_Motor_Flash_Table_Init();
  const uint32_t last = HXC_FLASH_ROWS - 2;  // row 131, zoom 2830
  const int32_t z = static_cast<int32_t>(zoom);
  if (zoom >= static_cast<uint32_t>(lens_flash_focus_table[last][0])) {
    const int32_t* a = lens_flash_focus_table[last];
    // The table stops at zoom 2830, so the tele end at 2851 comes straight from curve 132. Zoom
    // 2840 lies 10 of 21 steps between them; from 2851 up the offset is constant.
    const int32_t tele_inf = lens_track_curves[132][0], tele_2m = lens_track_curves[132][kDist2m];
    if (zoom >= kTele) return tele_2m - tele_inf;
    const int32_t d = z - a[0], span = static_cast<int32_t>(kTele) - a[0];
    return lerp(a[2], tele_2m, d, span) - lerp(a[1], tele_inf, d, span);
  }
  // Estimates the row and steps one back so the search starts at or before the target. Zoom 100
  // gives 4, then 3; rows 3 and 4 hold 65 and 86, so the search stops at row 5 with 108.
  uint32_t i = zoom * 1000u / 21601u;
  if (i > 0) --i;
  while (i < last && lens_flash_focus_table[i][0] < z) ++i;
  // i is the first row not below z; interpolate from it toward the next.
  const int32_t* a = lens_flash_focus_table[i];
  const int32_t* b = lens_flash_focus_table[i + 1];
  const int32_t d = z - a[0], span = b[0] - a[0];
  return lerp(a[2], b[2], d, span) - lerp(a[1], b[1], d, span);
}

void HXC_Motor_Push_To_Flash_Pos(void) {
  HXC_Motor_Wait_Idle();
  lens_zoom_status z{};
  lens_get_zoom_status(&z);
  app_dbg_printf(APP_DBG_INFO, "HXC_Motor_Push_To_Flash_Pos OZoom value(%d)", static_cast<int>(z.point));
  const int32_t offset = HXC_Motor_Get_Flash_Offset(z.point);
  lens_focus_status f{};
  lens_get_focus_status(&f);
  app_dbg_printf(APP_DBG_INFO, "focus pt(%d) inf(%d) macro(%d) mid(%d)", static_cast<int>(f.point),
                 static_cast<int>(f.far_pt), static_cast<int>(f.macro_pt), static_cast<int>(f.mid_pt));
  // The target is the far point plus the offset, and the sign picks the direction. With far point
  // 1000 and offset 40, a lens at 1010 moves 30 near and one at 1050 moves 10 far.
  const int32_t delta = static_cast<int32_t>(f.far_pt) + offset - static_cast<int32_t>(f.point);
  if (delta > 0)
    lens_focus_near(600, static_cast<uint32_t>(delta));
  else
    lens_focus_far(600, static_cast<uint32_t>(-delta));
  HXC_Motor_Wait_Idle();
}

uint16_t HXC_Motor_MTF_Read(uint32_t tile) {
  AfStat s;
  read_af(&s);
  const uint16_t v = tile < kAfTiles ? load_le16(s.b + kAfFv1 + 2 * tile) : 0;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Motor_MTF_Read(%d)", static_cast<int>(v));
  return v;
}

void HXC_Motor_Push_To_Flash_Pos_If_Dark(void) {
  HXC_Motor_Wait_Idle();
  uint8_t ae[22] = {};
  app_img_get_ae_info(mw_arg_of(ae), 1);
  AfStat s;
  read_af(&s);
  uint32_t sum = 0;
  for (unsigned i = 0; i < kAfTiles; ++i) sum += load_le16(s.b + kAfFv1 + 2 * i);
  const int32_t level = static_cast<int16_t>(load_le16(ae + 6));
  // Both limits must hold, and they depend on the flash preference. A sum of 19000 with level 20
  // is dark at other settings, but not at preference 2, where the sum may reach only 18900.
  const bool dark = hxc_pref_get(pref_flash) == 2 ? sum <= 18900 && level <= 80 : sum <= 19500 && level <= 22;
  if (dark) HXC_Motor_Push_To_Flash_Pos();
}

void HXC_TouchZoomSetAFWindow(uint32_t enable, uint32_t x, uint32_t y) {
  uint8_t rec[2 * kStatCfgWords] = {};
  // The current configuration is read first because words 4, 5, 8 and 9 are not set below and go
  // back unchanged.
  QMV_sensor_img_cmd(IS2_GET_AF_TILE_CONFIG, 1, mw_arg_of(rec));
  auto set = [&rec](unsigned i, uint16_t v) { store_le16(rec + 2 * i, v); };
  if (enable) {
    const int32_t sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
    const bool narrow = hxc_pref_get(pref_video_res) <= 14;
    // In the narrow case the picture starts at column 120 and is 240 wide, so x 240 maps to 2048,
    // the middle of the 4096 scale.
    const uint16_t cx = static_cast<uint16_t>(narrow ? (sx - 120) * 4096 / 240 : sx * 4096 / 480);
    const uint16_t cy = static_cast<uint16_t>(sy * 4096 / 240);
    set(0, static_cast<uint16_t>(cx - 64));
    set(1, static_cast<uint16_t>(cy - 102));
    set(2, 128), set(3, 204), set(6, 128), set(7, 204);
    for (unsigned i = 10; i < kStatCfgWords; ++i) set(i, 4);
  } else {
    set(0, 256), set(1, 10);
    set(2, 448), set(3, 816), set(6, 448), set(7, 816);
    for (unsigned i = 10; i < kStatCfgWords; ++i) set(i, 8);
  }
  QMV_sensor_img_cmd(IS2_SET_AF_TILE_CONFIG, 0, mw_arg_of(rec));
  // Ends the zoomed phase, so the next touch counts as a first one again.
  if (!enable) g_touch.phase = 0;
}

void HXC_TouchZoomCheckArea(uint32_t x, uint32_t y) {
  const bool narrow = hxc_pref_get(pref_video_res) <= 14;
  const uint32_t x_lo = narrow ? 122 : 2, x_hi = narrow ? 359 : 479;
  // Outside the live view either way: a touch off the picture is not a
  // place in it.
  if (x < x_lo || x > x_hi || y < 2 || y > 239) {
    app_dbg_printf(APP_DBG_ERR, "HXC_TouchZoomCheckArea invalid touch data");
    return;
  }
  // These margins keep the window's origin from wrapping below zero: x 15 on the wide picture maps
  // to 128, and y 12 to 204, above the 64 and 102 subtracted later.
  const uint32_t cx_lo = narrow ? 132 : 15, cx_hi = narrow ? 348 : 465;
  x = x < cx_lo ? cx_lo : x > cx_hi ? cx_hi : x;
  y = y < 12 ? 12 : y > 228 ? 228 : y;
  const int32_t dx = static_cast<int32_t>(x) - g_touch.x, dy = static_cast<int32_t>(y) - g_touch.y;
  // A second touch within 120 columns and 60 rows of the first sets the window; one further away
  // becomes the new first touch.
  if (g_touch.phase == 1 && dx >= -120 && dx <= 120 && dy >= -60 && dy <= 60) {
    app_timer_unregister(4, HXC_TouchZoomTimerHandler);
    g_touch.phase = 2;
    HXC_TouchZoomSetAFWindow(1, x, y);
    return;
  }
  g_touch.phase = 1;
  g_touch.x = static_cast<uint16_t>(x);
  g_touch.y = static_cast<uint16_t>(y);
  app_timer_register(4, HXC_TouchZoomTimerHandler);
}

void HXC_TouchZoomTimerHandler(int event) {
  if (event == 2) {
    g_touch.phase = 0;
    g_touch.ticks = 0;
    // 480 and 240 lie just past the last accepted touch position, 479 and 239.
    g_touch.x = 480;
    g_touch.y = 240;
    return;
  }
  if (++g_touch.ticks >= 15) app_timer_unregister(4, HXC_TouchZoomTimerHandler);
}

const hxc_touch_zoom_t* HXC_TouchZoomState(void) { return &g_touch; }
void HXC_TouchZoomReset(void) { g_touch = hxc_touch_zoom_t{}; }

void HXC_Motor_Preview_Notify(uint32_t) {}
void HXC_Motor_Record_Notify(void) {}

}  // extern "C"
