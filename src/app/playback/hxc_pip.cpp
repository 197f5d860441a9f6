// Picture-in-picture of playback (see hxc_pip.h).
#include "src/app/playback/hxc_pip.h"

#include "src/app/pback/app_pback_fx.h"
#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/base/app_log.h"

namespace {

// The scene descriptors {first word, output mode, 0, 0xfe} and their
// windows, in the order they are applied: 0xfe for the TV and HDMI modes,
// 0 for the LCD's.
struct PipWindow {
  uint32_t first, mode;
  D1_WINDOW win;
};
constexpr uint32_t kTv = 0xfe, kLcd = 0;
// The row count is fixed by HXC_PIP_WINDOWS: one row too many does not compile, while a missing
// row would be filled with zeros and still be sent to the display, so change both together.
constexpr PipWindow kWindows[HXC_PIP_WINDOWS] = {
    {kTv, 5, {480, 320, 180, 120}},   {kTv, 2, {480, 320, 180, 120}},  {kTv, 1, {860, 480, 320, 180}},
    {kTv, 12, {1280, 720, 480, 270}}, {kTv, 3, {1280, 720, 480, 270}}, {kTv, 0, {1280, 720, 480, 270}},
    {kTv, 6, {480, 384, 180, 144}},   {kTv, 4, {480, 384, 180, 144}},  {kTv, 7, {860, 480, 320, 180}},
    {kTv, 11, {1280, 720, 480, 270}}, {kTv, 8, {1280, 720, 480, 270}}, {kTv, 9, {1280, 720, 480, 270}},
    {kLcd, 38, {240, 160, 90, 60}},   {kLcd, 38, {213, 160, 80, 60}},  {kLcd, 34, {640, 160, 240, 60}},
    {kLcd, 37, {240, 192, 96, 72}},   {kLcd, 39, {213, 192, 80, 72}},  {kLcd, 41, {640, 160, 240, 60}},
};

void apply(const PipWindow& w) {
  const D1_KEY key{w.first, w.mode, 0, 0xfe};
  app_disp_scene_type1(&key, 1, &w.win);
}

}  // namespace

extern "C" {

void HXC_Pip_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Pip_Init(gsSysStatus.pip_enable=%d)", gsSysStatus.pip_enable);
  // Passes the flag on even when it is 0, so unlike HXC_Pip_Enable this also reaches the playback
  // layer to switch the small picture off.
  pback_enable_pip(gsSysStatus.pip_enable);
}

void HXC_Pip_Init_Display_Window(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Pip_Init_Display_Window()");
  // With the flag cleared, HXC_Pip_Enable and HXC_Pip_Disable do nothing until other code sets it
  // back to 1.
  gsSysStatus.pip_enable = 0;
  for (const PipWindow& w : kWindows) apply(w);
}

void HXC_Pip_Enable(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Pip_Enable()");
  if (gsSysStatus.pip_enable == 1) pback_enable_pip(1);
}

void HXC_Pip_Disable(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Pip_Disable()");
  // The flag keeps its value, so a later HXC_Pip_Enable turns the picture on again.
  if (gsSysStatus.pip_enable == 1) pback_enable_pip(0);
}

}  // extern "C"
