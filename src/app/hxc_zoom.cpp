// The device layer's zoom calls (see hxc_zoom.h).
#include "src/app/hxc_zoom.h"

#include "src/app/app_img.h"
#include "src/app/app_record.h"
#include "src/app/hxc_gui.h"
#include "src/app/hxc_pref.h"
#include "src/app/hxc_sensor.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"
#include "src/mw/core/mw_registry.h"

uint16_t dz_total_steps, oz_min_step, oz_max_step, oz_max_speed;
uint16_t nZoom_Bar_Height, nZoom_Line_Height;
HXC_ZOOM_MOVE sZoomOptical = {HXC_ZOOM_STOPPED, 400, 0};
HXC_ZOOM_MOVE sZoomDigital = {HXC_ZOOM_STOPPED, 1, 1};

namespace {

constexpr uint32_t kCmdDzoomSteps = 0xc5001030u, kCmdDzoomCurve = 0xc5001035u;
constexpr uint32_t kPrefDzoomAvail = 0x6cu;
constexpr uint32_t kCurveKnee = 412;  // last step of the first law
constexpr uint32_t kCurveBase = 245;  // the second law's exponent offset
constexpr uint32_t kCurveRatio = 66165;

// The information records of the five curves of the factor law (steps,
// maximum factor in 16.16); the 745-step 120x curve is the one registered.
constexpr HXC_DZOOM_INFO kCurves[5] = {
    {485, 0x50000}, {485, 0xa0000}, {673, 0x100000}, {745, 0x640000}, {745, 0x780000}};
constexpr int kRegisteredCurve = 4;

int curve_info(HXC_DZOOM_INFO* out) {
  if (!out) return -1;
  *out = kCurves[kRegisteredCurve];
  return 0;
}

const HXC_DZOOM_CURVE kCurve = {curve_info, hxc_dzoom_factor};

}  // namespace

extern "C" {

uint32_t hxc_dzoom_factor(uint32_t s) {
  if (s <= kCurveKnee) return uint32_t((uint64_t(1) << 32) / (65536u - 127u * s));
  uint32_t f = 0x10000u;
  for (uint32_t i = 0; i < s - kCurveBase; ++i) f = uint32_t((uint64_t(f) * kCurveRatio) >> 16);
  return f;
}

const HXC_DZOOM_INFO* hxc_dzoom_curve_info(int n) { return n >= 0 && n < 5 ? &kCurves[n] : nullptr; }

void HXC_Zoom_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Zoom_Init()");
  app_dbg_disable(APP_DBG_ZOOM);
  QMV_img_algo_cmd(kCmdDzoomCurve, mw_arg_of(&kCurve), 0);
  LENS_INFO li{};
  if (lens_get_info(&li) == 0) {
    oz_min_step = uint16_t(li.zoom_wide);
    oz_max_step = uint16_t(li.zoom_tele > 21 ? li.zoom_tele - 21 : 0);
  }
  uint32_t steps = 0;
  if (QMV_img_algo_cmd(kCmdDzoomSteps, 0, mw_arg_of(&steps)) >= 0) dz_total_steps = uint16_t(steps);
  app_dbg_printf(APP_DBG_FUNC, "oz_max_step=%d, oz_min_step=%d, dz_total_steps=%d, speed=%d", oz_max_step, oz_min_step,
                 dz_total_steps, oz_max_speed);
}

uint32_t hxc_zoom_bar(uint32_t p, uint32_t d) {
  const double range = double(oz_max_step) - double(oz_min_step);
  const double op = (double(p) - double(oz_min_step)) / 1.5;
  double bar;
  if (nZoom_Line_Height == 0)
    bar = range > 0 ? (op * 99.0) / (range / 1.5) : 0.0;
  else
    bar = ((op + double(d)) * 99.0) / (range / 1.5 + double(dz_total_steps));
  if (bar < 0) bar = 0;
  return uint32_t(bar);
}

void HXC_Zoom_OSD_UpdateDividePosition(void) {
  uint32_t line;
  const bool restricted = hxc_pref_get(kPrefDzoomAvail) == 0 || app_get_cur_index() == APP_REC;
  if (restricted && hxc_pref_get(PREF_VIDEO_RESOLUTION) == HXC_Sensor_Get_Slow_Motion_Resolution()) {
    line = 0;
  } else {
    const double range = double(oz_max_step) - double(oz_min_step);
    const double den = range / 1.5 + double(dz_total_steps);
    line = den > 0 ? uint32_t((range * 99.0 / 1.5) / den) : 0;
  }
  nZoom_Line_Height = uint16_t(line);
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_UpdateDividePosition(GUI_ZOOM_DIVIDE_LINE positopn=%d)",
                 static_cast<int>(188 - nZoom_Line_Height));
}

void HXC_Zoom_OSD_UpdateZoomBarInfo(uint32_t* nHeight, uint32_t* nLineHeight) {
  lens_zoom_status z{};
  APP_DZOOM_STATUS dz{};
  const bool have_zoom = lens_get_zoom_status(&z) == 0;
  app_vin_get_dzoom_status(&dz);
  if (have_zoom && z.status == 3) {
    app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_UpdateZoomBarInfo() : optical zoom is on reset!!");
  } else if (have_zoom) {
    nZoom_Bar_Height = uint16_t(hxc_zoom_bar(z.point, dz.step));
    app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_UpdateZoomBarInfo() : ZoomBar(%d), dz.curr_step(%d), oz.zp_value(%d)",
                   nZoom_Bar_Height, static_cast<int>(dz.step), static_cast<int>(z.point));
  }
  if (nHeight) *nHeight = nZoom_Bar_Height;
  if (nLineHeight) *nLineHeight = nZoom_Line_Height;
}

void HXC_Zoom_OSD_Update(int bUpdate) {
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_Update(%d)", bUpdate);
  uint32_t h = 0, l = 0;
  HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
  HXC_GUI_Preview_Zoom_update(bUpdate, h, l);
}

uint32_t HXC_DZoom_Get_Position(void) { return 1; }

void HXC_DZoom_CheckHome(void) { app_dbg_printf(APP_DBG_ZOOM, "HXC_DZoom_CheckHome()"); }

int HXC_Zoom_IsOnFocus(void) {
  lens_focus_status f{};
  if (lens_get_focus_status(&f) != 0) return 0;
  return f.status != 0 && f.status != 4 ? 1 : 0;
}

int HXC_Zoom_IsOnZoom(void) {
  lens_zoom_status z{};
  const int on = lens_get_zoom_status(&z) == 0 && (z.status == 1 || z.status == 2) ? 1 : 0;
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_IsOnZoom() = %d", on);
  return on;
}

}  // extern "C"
