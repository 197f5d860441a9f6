// The device layer's lens helpers (see hxc_focus.h).
#include "src/app/hxc/hxc_focus.h"

#include "kernel.h"
#include "src/app/hxc/app_img.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/hxc/hxc_pcba.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"
#include "src/drivers/gpio.h"
#include "src/iav/af_lens.h"
#include "src/img/aaa/aaa_ctrl.h"

// Switches the lens motor supply, writes the auto focus configuration and parks the lens.
// HXC_Set_FocusMode remembers the mode's capability mask and HXC_Set_StillAF remembers the
// still-search switch; both pass the mask through caps_for_press, so the result is the same
// whichever is called last. Parking is a fixed sequence of stops and bounded waits, and a wait
// that runs out does not cut the sequence short.
uint16_t hxc_lens_park_height;

namespace {

int g_enc_param4;

// The AF capability the focus mode gave (the start-up's full range: all
// three), and whether the press under way goes without the still search.
uint32_t g_focus_caps = 7;
bool g_still_af_off = false;
constexpr uint32_t kCapStillAf = 0x2;

// With the still search off, mask 7 becomes 5, while mask 4 stays 4 because it lacks that bit.
uint32_t caps_for_press(uint32_t caps) { return g_still_af_off ? caps & ~kCapStillAf : caps; }

struct FocusRow {
  int mode;
  const char* log;
  uint32_t first;
  uint16_t range;
};
// Mode 4 has no row because HXC_Set_FocusMode turns it into 1 or 3 before the lookup.
constexpr FocusRow kFocus[] = {{1, "focus mode = AF_MACRO", 7, 3},
                               {2, "focus mode = AF_STANDARD", 4, 1},
                               {3, "focus mode = AF_FULL_RANGE", 7, 0},
                               {5, "focus mode = AF_INFINITY", 4, 2}};
// Logs the same text as mode 2 and uses the same range, but with mask 7 instead of 4.
constexpr FocusRow kFocusOther = {0, "focus mode = AF_STANDARD", 7, 1};

// Polls until `idle` says so, every 10 ms, at most HXC_PARK_WAIT_MS.
template <class F>
bool wait_idle(F idle, const char* what) {
  // An idle device returns at once without sleeping; a busy one is polled 501 times, from t = 0 to
  // 5000 inclusive.
  for (int t = 0; t <= HXC_PARK_WAIT_MS; t += HXC_PARK_POLL_MS) {
    if (idle()) return true;
    dly_tsk(HXC_PARK_POLL_MS);
  }
  app_dbg_printf(APP_DBG_ERR, "HXC_Lens_Parking: %s still busy", what);
  return false;
}

bool lens_idle() {
  lens_focus_status f{};
  lens_zoom_status z{};
  // A lens without a driver has nothing that moves.
  const bool fi = lens_get_focus_status(&f) != 0 || f.status == 0;
  const bool zi = lens_get_zoom_status(&z) != 0 || z.status == 0;
  return fi && zi;
}

// A failed status query counts as idle, so parking does not sit out the full wait for it.
bool dzoom_idle() {
  APP_DZOOM_STATUS d{};
  return app_vin_get_dzoom_status(&d) != 0 || d.busy == 0;
}

}  // namespace

extern "C" {

void HXC_Motor_Set_Power(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Motor_Set_Power(%d)", on);
  gpio_config(HXC_MOTOR_GPIO_POWER, GPIO_MODE_OUTPUT);
  if (on) {
    gpio_set(HXC_MOTOR_GPIO_POWER);
  } else {
    gpio_clr(HXC_MOTOR_GPIO_POWER);
  }
}

int HXC_Set_FocusMode(int mode) {
  APP_AF_PARAM af{};
  app_img_get_af_param(&af);
  int real = mode;
  if (mode == 4) real = hxc_pref_get(PREF_MACRO) == 2 ? 1 : 3;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Set_FocusMode(%d), real_mode=%d", mode, real);
  const FocusRow* row = &kFocusOther;
  for (const FocusRow& r : kFocus)
    if (r.mode == real) row = &r;
  app_dbg_printf(APP_DBG_INFO, "%s", row->log);
  g_focus_caps = row->first;
  af.mode = caps_for_press(row->first);
  af.caf_range = af.saf_range = row->range;
  af.caf_area = af.caf_param = af.saf_area = af.saf_param = 0;
  app_img_set_af_param(&af);
  return real;
}

void HXC_Set_StillAF(int on) {
  // Stored before the record is read, so the next HXC_Set_FocusMode still applies it if this read
  // fails.
  g_still_af_off = on == 0;
  APP_AF_PARAM af{};
  if (app_img_get_af_param(&af) != 0) return;
  af.mode = caps_for_press(g_focus_caps);
  app_img_set_af_param(&af);
}

int HXC_Lens_Parking(const uint16_t* height) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Lens_Parking(height=%d)", height ? *height : 0);
  if (HXC_PCBA_Running() == 1) return 0;
  HXC_Vin_Set_Sensor_Standby(0);
  // Only the af switch is cleared; the other control fields are written back as read.
  img_aaa_ctrl c{};
  img_get_aaa_ctrl(&c);
  c.af = 0;
  img_set_aaa_ctrl(&c);
  lens_focus_stop();
  bool ok = wait_idle(lens_idle, "lens");
  app_vin_stop_dzoom();
  // The wait stands left of && so it runs even after an earlier one timed out, while ok still
  // remembers that failure. Four waits can thus add up to about 20 seconds.
  ok = wait_idle(dzoom_idle, "digital zoom") && ok;
  lens_park();
  ok = wait_idle(dzoom_idle, "digital zoom") && ok;
  ok = wait_idle(lens_idle, "lens") && ok;
  return ok ? 0 : -1;
}

int HXC_Lens_Parking_Default(void) { return HXC_Lens_Parking(&hxc_lens_park_height); }

void HXC_Enc_Set_Param(int kind, int value) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Enc_Set_Param(%d, %d)", kind, value);
  if (kind == 4) g_enc_param4 = value;
}

// Reads 0 until a value of kind 4 has been set.
int HXC_Enc_Get_Param4(void) { return g_enc_param4; }

int HXC_Set_Codec_Param(int id, int value) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Set_Codec_Param(%d, %d)", id, value);
  if (id == 4) af_tune_set(4, value);
  return 0;
}

}  // extern "C"
