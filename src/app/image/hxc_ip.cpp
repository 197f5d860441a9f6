// The device layer's image parameter calls (see hxc_ip.h).
#include "src/app/image/hxc_ip.h"

#include <array>
#include <cstdio>

#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/app_video_table.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/ui/gui_layout.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/manager/app_img.h"
#include "src/img/aaa/img_curve.h"
#include "src/img/manager/img_store.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/display.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

constexpr mw_arg kVideo = 0, kStill = 1;  // the manager's AE information pipes
// Inclusive upper bound of "dark": an ev_index of 7450 still counts as dark in
// HXC_IP_Reset_Bias_In_Dark, 7451 does not.
constexpr uint16_t kDarkEv = 7450;
// The two levels are kept apart on purpose of the comparison: the monitor acts only if D-light was
// switched on above 2600 and the level has since dropped below 2300, so drifting between the two
// triggers nothing.
constexpr uint16_t kDLightBright = 2600, kDLightDark = 2300;
constexpr uint8_t kTvPal = 1;

// D-light state.
struct DLight {
  // Ticks seen by HXC_IP_DLight_Reapply in its current run; event 2 sets it back to 0.
  uint8_t step;
  // AE level at the moment D-light was last switched on; the monitor's reference, not a live
  // reading.
  uint16_t level;
  uint32_t on;
} g_dl;
// The factory test screens' values and counters.
struct TestValues {
  // The gains g, b and r are in tenths, so the initial 10 leaves the matrix terms unscaled.
  int32_t vcom, brightness, contrast, g, b, r, bri_r, bri_b;
} g_test = {0, 0, 0, 10, 10, 10, 0, 0};
// g_test_line is the highlighted row, counted from GUI_OBJ_TEXT_LINE0; g_test_a and g_test_b are
// tick counters run by HXC_IP_Test_Timer.
uint32_t g_test_line, g_test_a, g_test_b;

uint32_t pref(uint32_t off) { return hxc_pref_get(off); }

// The tone curves: three tables of 256 10-bit entries (little-endian),
// four bytes after them. The normal curve is the straight line; D-light
// lifts the shadows (x + x (255 - x) / 255 of the 8-bit input, then 10 bits).
constexpr uint16_t normal_entry(uint32_t i) { return uint16_t(i * 1023u / 255u); }
// The lifted value never exceeds 255, so the result stays within 10 bits. Input 64 gives 64 + 64 *
// 191 / 255 = 111, then 111 * 1023 / 255 = 445, where the straight line gives 256; 0 and 255 map
// to 0 and 1023 in both curves.
constexpr uint16_t dlight_entry(uint32_t i) { return uint16_t((i + i * (255u - i) / 255u) * 1023u / 255u); }
template <uint16_t (*F)(uint32_t)>
constexpr std::array<uint8_t, IMG_TONE_CURVE_BYTES> curve() {
  // Zeroing everything first also defines the four bytes after the tables, which the loop never
  // writes: it fills 3 * 256 * 2 = 1536 bytes.
  std::array<uint8_t, IMG_TONE_CURVE_BYTES> c{};
  for (uint32_t t = 0; t < 3; ++t)
    for (uint32_t i = 0; i < IMG_TONE_CURVE_ENTRIES; ++i) {
      const uint16_t v = F(i);
      // Low byte first whatever the host's byte order: 513 (0x0201) is stored as 01 02.
      c[(t * IMG_TONE_CURVE_ENTRIES + i) * 2] = uint8_t(v);
      c[(t * IMG_TONE_CURVE_ENTRIES + i) * 2 + 1] = uint8_t(v >> 8);
    }
  return c;
}
constexpr std::array<uint8_t, IMG_TONE_CURVE_BYTES> kNormalCurve = curve<normal_entry>();
constexpr std::array<uint8_t, IMG_TONE_CURVE_BYTES> kDLightCurve = curve<dlight_entry>();
uint8_t g_curve[IMG_TONE_CURVE_BYTES];  // the copy handed to the loader

// Reads the current record first so that its fields other than these four go back unchanged. Each
// argument is cut to 8 bits.
int aaa(int ae, int awb, int af, int adj) {
  img_aaa_ctrl c{};
  app_img_get_aaa_ctrl(mw_arg_of(&c));
  c.ae = uint8_t(ae);
  c.awb = uint8_t(awb);
  c.af = uint8_t(af);
  c.adj = uint8_t(adj);
  return app_img_set_aaa_ctrl(mw_arg_of(&c));
}

ae_info read_ae(mw_arg pipe) {
  ae_info a{};
  app_img_get_ae_info(mw_arg_of(&a), pipe);
  return a;
}

uint8_t wb_mode(uint32_t m) { return m == 1 ? 4 : m == 2 ? 9 : m == 3 ? 1 : 0; }
// Any scene other than 4, 5 and 6 yields 0, so changing from an effect scene to an ordinary one
// also resets the effect.
uint32_t scene_effect(uint32_t x) { return x == 4 ? 4 : x == 5 ? 2 : x == 6 ? 3 : 0; }

// The mode byte is written in every case, while the fixed flag has three outcomes: cleared when
// fixed is false, set when fixed is true with a non-zero m, and left as read when fixed is true
// with m 0.
int set_wb(uint32_t m, bool fixed) {
  uint8_t w[HXC_IP_WB_BYTES] = {};
  app_img_get_awb_mode(mw_arg_of(w));
  w[HXC_IP_WB_MODE] = wb_mode(m);
  if (!fixed)
    w[HXC_IP_WB_FIXED] = 0;
  else if (m != 0)
    w[HXC_IP_WB_FIXED] = 1;
  return app_img_set_awb_mode(mw_arg_of(w));
}

// The loader gets the static g_curve rather than the constant table, so the pointer stays valid
// after this returns. The next call overwrites the same buffer.
void load_curve(const std::array<uint8_t, IMG_TONE_CURVE_BYTES>& c) {
  for (uint32_t i = 0; i < IMG_TONE_CURVE_BYTES; ++i) g_curve[i] = c[i];
  img_load_tone_curve(g_curve);
}

// fmt must take exactly one int. The longest label used here, "brightness=", plus an 11-character
// number fits the 32 bytes, and snprintf would cut anything longer.
void show(uint32_t slot, uint32_t x, uint32_t y, const char* fmt, int32_t v) {
  char t[32];
  std::snprintf(t, sizeof t, fmt, static_cast<int>(v));
  GUI_Show_String(slot, x, y, t);
}

}  // namespace

namespace {
const hxc_ip_hooks_t* g_hooks = nullptr;
}  // namespace

extern "C" {

// Keeps only the pointer, so the caller's structure must stay alive as long as it is installed.
// Passing NULL removes the hooks.
void hxc_ip_set_hooks(const hxc_ip_hooks_t* hooks) { g_hooks = hooks; }

int HXC_IP_Set3AControl(int ae, int awb, int af, int adj) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set3AControl(ae=%d, awb=%d, af=%d, adj=%d)", ae, awb, af, adj);
  return aaa(ae, awb, af, adj);
}

// Besides adj this also writes 1 to ae, awb and af, whatever they were before.
int HXC_IP_Set_ADJ(int adj) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_ADJ(%d)", adj);
  return HXC_IP_Set3AControl(1, 1, 1, adj);
}

// The argument is ignored; the stored preference decides, so a new scene must be saved before the
// call. The returned status is that of the second write.
int HXC_IP_Set_Scene(int) {
  const uint32_t p = pref(pref_scene);
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_Scene(%d)", static_cast<int>(p));
  const mw_arg m = p == 1 ? 15 : p == 2 ? 8 : 0;
  app_img_set_scene_mode(0, m);
  return app_img_set_scene_mode(1, m);
}

// Rebuilds the AE record from the preferences. Metering, backlight and slow shutter start from 0,
// which drops leftovers of the previous scene and also an earlier HXC_IP_Set_Backlight(1), unless
// scene 3 sets that pair again. Fields not touched here, such as the bias, are written back as
// read.
int HXC_IP_SetAE(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_SetAE()");
  HXC_IP_Set3AControl(1, 1, 1, 1);
  uint8_t flicker[HXC_IP_FLICKER_BYTES] = {};
  uint8_t ae[HXC_IP_AE_BYTES] = {};
  app_img_get_flicker(mw_arg_of(flicker));
  app_img_get_ae_param(mw_arg_of(ae));
  flicker[0] = uint8_t(pref(PREF_FLICKER));
  ae[HXC_IP_AE_METERING] = 0;
  ae[HXC_IP_AE_BACKLIGHT] = 0;
  ae[HXC_IP_AE_SLOW_SHUTTER] = 0;
  store_le16(ae + HXC_IP_AE_EXPOSURE, uint16_t(pref(PREF_ISO)));
  const uint32_t scene = pref(pref_scene);
  // Scene 3 uses the same metering and backlight pair as HXC_IP_Set_Backlight(1).
  if (scene == 3) {
    ae[HXC_IP_AE_METERING] = 2;
    ae[HXC_IP_AE_BACKLIGHT] = 1;
  } else {
    if (scene == 2) {  // night: slow shutter at the recording rate
      app_encode_config_t cfg{};
      const int row = app_get_mres_attr(pref(pref_video_res));
      // If the resolution has no table row or its configuration cannot be read, the code becomes
      // 0xff, which matches no case below, so slow shutter stays off.
      const uint32_t code = row >= 0 && app_get_encode_config(uint32_t(row), &cfg) == 0 ? cfg.rate : 0xffu;
      if (code == 0 || code == 3) {
        ae[HXC_IP_AE_SLOW_SHUTTER] = 1;
        ae[HXC_IP_AE_SLOW_FPS] = 30;
      } else if (code == 1) {
        ae[HXC_IP_AE_SLOW_SHUTTER] = 1;
        ae[HXC_IP_AE_SLOW_FPS] = 15;
      } else {
        app_dbg_printf(APP_DBG_ERR, "PREF_SCENE_NIGHT unknow frame rate");
      }
      app_dbg_printf(APP_DBG_DISP, "PREF_SCENE_NIGHT: org_fps: %d, slowshutter_fps: %d", static_cast<int>(code),
                     ae[HXC_IP_AE_SLOW_FPS]);
    }
    HXC_IP_Set_Scene(0);
  }
  app_img_set_ae_param(mw_arg_of(ae));
  app_img_set_flicker(mw_arg_of(flicker));
  QMV_img_algo_cmd(MW_IA_SET_COLOR_EFFECT, scene_effect(scene), 0);
  return 0;
}

int HXC_IP_Set_Scene_Effect(int x) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_Scene_Effect(%d)", x);
  return QMV_img_algo_cmd(MW_IA_SET_COLOR_EFFECT, scene_effect(uint32_t(x)), 0);
}

int HXC_IP_SetContrast(uint16_t v) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_SetContrast(%d)", v);
  return app_img_set_contrast(v);
}

int HXC_IP_SetSharpness(uint8_t v) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_SetSharpness(%d)", v);
  return QMV_img_algo_cmd(MW_IA_SET_FILTER_LEVEL, v, 0);
}

int HXC_IP_SetWB(uint32_t m) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_SetWB(%d)", static_cast<int>(m));
  return set_wb(m, false);
}

int HXC_IP_SetFixWB(uint32_t m) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_SetFixWB(%d)", static_cast<int>(m));
  return set_wb(m, true);
}

// Applies AE first, which also turns all 3A parts on, then the white-balance mode as not fixed.
// Only the white-balance status is returned.
int HXC_IP_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Init()");
  HXC_IP_SetAE();
  return HXC_IP_SetWB(pref(pref_wb));
}

// Changes the first byte alone; the remaining 151 go back as they were read. The preference is not
// updated, so the next HXC_IP_SetAE puts the stored value back.
int HXC_IP_Set_Flicker(uint32_t flicker) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_Flicker(%d)", static_cast<int>(flicker));
  uint8_t f[HXC_IP_FLICKER_BYTES] = {};
  app_img_get_flicker(mw_arg_of(f));
  f[0] = uint8_t(flicker);
  return app_img_set_flicker(mw_arg_of(f));
}

int HXC_IP_Set_AE_Bias(uint16_t v) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_AE_Bias(%d)", v);
  uint8_t ae[HXC_IP_AE_BYTES] = {};
  app_img_get_ae_param(mw_arg_of(ae));
  store_le16(ae + HXC_IP_AE_BIAS, v);
  return app_img_set_ae_param(mw_arg_of(ae));
}

// Metering and backlight are switched as a pair. Off writes metering 0 rather than restoring an
// earlier mode.
int HXC_IP_Set_Backlight(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_Backlight(%d)", on);
  uint8_t ae[HXC_IP_AE_BYTES] = {};
  app_img_get_ae_param(mw_arg_of(ae));
  ae[HXC_IP_AE_BACKLIGHT] = on ? 1 : 0;
  ae[HXC_IP_AE_METERING] = on ? 2 : 0;
  return app_img_set_ae_param(mw_arg_of(ae));
}

// The preference is inverted: pref_eis 0 means stabilisation on, 1 means off. The stabiliser is
// set before any early return, so those returns skip only the icon redraw.
int HXC_IP_Set_Eis_Dis(void) {
  app_sys_status_t& s = gsSysStatus;
  uint32_t eis = pref(pref_eis);
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_Eis_Dis(pref_eis=%d)", static_cast<int>(eis));
  app_pipe_rec_set_is_cap(3);
  const uint32_t res = pref(pref_video_res);
  // This case saves the forced value, so stabilisation stays off after a later change to another
  // resolution. With res 0x12 and pref_eis 0, eis becomes 1, 1 is stored, and app_img_set_eis(0)
  // follows below.
  if (s.is_type == 0 || (res >= 0x11 && res <= 0x18)) {
    eis = 1;
    hxc_pref_set(pref_eis, 1);
  }
  // Here the preference is left alone, so the user's choice applies again at the next call made
  // without this combination.
  if (res == 2 && eis == 0 && pref(PREF_TV_SYSTEM) == kTvPal && s.fchan_dev == DISP_DEV_TV) {
    app_dbg_printf(APP_DBG_DEVINIT, "hack : FHD+Pal+EIS+TV out => EIS off");
    app_img_set_eis(0);
  } else {
    app_img_set_eis(eis == 0 ? 1 : 0);
  }
  const app_record_t* cur = GET_CURR_APP();
  // Both bits of 0x81 must be set together with bit 0 of aflags; one of them alone does not count
  // as recording.
  if (cur == app_record_get(APP_REC) && (cur->gflags & 0x81u) == 0x81u && (cur->aflags & 0x1u) != 0) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return 0;
  }
  // The preview's icons are redrawn on the preview only: over the menu
  // they would show through it (the record screen redraws them when the
  // menu closes).
  if (cur != app_record_get(APP_REC)) return 0;
  if (g_hooks != nullptr && g_hooks->preview_icons != nullptr) g_hooks->preview_icons();
  return 0;
}

int HXC_IP_Check_Flash_Active(void) {
  const ae_info a = read_ae(kStill);
  app_dbg_printf(APP_DBG_INFO,
                 "ev_index=%d, shutter_index=%d, agc_index=%d, iris_index=%d, dgain=%d, iso_value=%d, flash=%d",
                 a.ev_index, a.shutter_index, a.agc_index, a.iris_index, a.dgain, a.iso, a.flash);
  return a.flash != 0 ? 1 : 0;
}

int HXC_IP_Get_AE_Level(void) { return read_ae(kVideo).nf_index; }

// Clears the ISO field in the AE record only: the preference keeps its value, and the next
// HXC_IP_SetAE writes it back. The bias field is left as read. Returns 0 without writing when no
// ISO is set or the scene is bright enough.
int HXC_IP_Reset_Bias_In_Dark(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Reset_Bias_In_Dark()");
  if (pref(PREF_ISO) == 0 || read_ae(kVideo).ev_index > kDarkEv) return 0;
  uint8_t ae[HXC_IP_AE_BYTES] = {};
  app_img_get_ae_param(mw_arg_of(ae));
  store_le16(ae + HXC_IP_AE_EXPOSURE, 0);
  return app_img_set_ae_param(mw_arg_of(ae));
}

// The order differs by direction: on turns the image adjust off before loading the curve, off
// loads the normal curve before turning the adjust on again. Switching on also renews the
// reference level, including when HXC_IP_DLight_Reapply calls it.
int HXC_IP_Set_DLight(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_DLight(%d)", on);
  if (on) {
    HXC_IP_Set3AControl(1, 1, 1, 0);  // the image adjust would replace the curve
    load_curve(kDLightCurve);
    g_dl.on = 1;
    g_dl.level = uint16_t(HXC_IP_Get_AE_Level());
    app_timer_register(1, HXC_IP_DLight_Monitor);
  } else {
    load_curve(kNormalCurve);
    HXC_IP_Set3AControl(1, 1, 1, 1);
    app_timer_unregister(1, HXC_IP_DLight_Monitor);
    g_dl.on = 0;
  }
  return 0;
}

// Watches for one large drop. Switched on at level 2700, it waits through 2400 and at 2290 hands
// over to HXC_IP_DLight_Reapply. That switches D-light on again with the new, lower reference; if
// this is 2600 or less, the next tick ends the monitor.
void HXC_IP_DLight_Monitor(int event) {
  if (event == 2) return;
  if (g_dl.level > kDLightBright && g_dl.on) {
    if (HXC_IP_Get_AE_Level() < kDLightDark) {
      app_timer_register(1, HXC_IP_DLight_Reapply);
      app_timer_unregister(1, HXC_IP_DLight_Monitor);
    }
    return;
  }
  app_timer_unregister(1, HXC_IP_DLight_Monitor);
}

// Runs over two ticks: the first lets the image adjust work, the second turns it off and reloads
// the curve. It relies on step being 0 at the start; with a leftover 2 the first tick would count
// to 3 and match neither branch.
void HXC_IP_DLight_Reapply(int event) {
  if (event == 2) {
    g_dl.step = 0;
    return;
  }
  ++g_dl.step;
  if (g_dl.step == 1) {
    HXC_IP_Set3AControl(1, 1, 1, 1);  // the image adjust runs for one tick
  } else if (g_dl.step == 2) {
    HXC_IP_Set3AControl(1, 1, 1, 0);
    if (g_dl.on) HXC_IP_Set_DLight(1);
    // Removes itself so that the sequence runs once per drop; HXC_IP_Set_DLight(1) has already
    // registered the monitor again.
    app_timer_unregister(1, HXC_IP_DLight_Reapply);
  }
}

void HXC_IP_Test_UpdateTestOSD(int x) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Test_UpdateTestOSD(%d)", x);
  // All five rows get the plain colour first, so the row selected before loses its highlight; the
  // selected row must be coloured after this loop.
  for (uint32_t id = GUI_OBJ_TEXT_LINE0; id <= GUI_OBJ_TEXT_LINE0 + 4; ++id) GUI_Set_Color(id, 0x94, 0x94);
  GUI_Set_Color(GUI_OBJ_TEXT_LINE0 + g_test_line, 0x94, 0xe8);
  show(0, 10, 50, "vcom=%05d", g_test.vcom);
  show(1, 10, 80, "contrast=%05d", g_test.contrast);
  show(2, 10, 110, "brightness=%05d", g_test.brightness);
  show(3, 10, 140, "Bri_R =%05d", g_test.bri_r);
  show(4, 10, 170, "Bri_B =%05d", g_test.bri_b);
}

void HXC_IP_Test_UpdateMatrix(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Test_UpdateMatrix()");
  // YCbCr to RGB (ITU-R BT.601) x 1024, each term scaled by its gain in tenths.
  const int32_t g = g_test.g, b = g_test.b, r = g_test.r;
  // Integer division drops the fraction: gain 12 turns 1192 into 1430.
  const int32_t y_g = 1192 * g / 10, cb_g = 401 * g / 10, cr_g = 833 * g / 10;
  const int32_t y_b = 1192 * b / 10, cb_b = 2066 * b / 10, y_r = 1192 * r / 10, cr_r = 1634 * r / 10;
  const int32_t off = 277;
  // Two 16-bit halves a word; 0x1000 marks a negative term, 0x7000 the offsets.
  auto half = [](int32_t v, uint32_t sign) { return (uint32_t(v) & 0x0fffu) | sign; };
  uint32_t m[10] = {};
  m[0] = 0x00ffffffu;
  // The first term goes in the low half, the second in the high half. With gain 10 these are
  // 0x04a8 and 0x1191, giving 0x119104a8.
  m[1] = half(y_g, 0) | half(cb_g, 0x1000) << 16;
  m[2] = half(cr_g, 0x1000) | half(y_b, 0) << 16;
  m[3] = half(cb_b, 0) | half(y_r, 0) << 16;
  m[4] = half(cr_r, 0) | half(off, 0x7000) << 16;
  m[5] = half(off, 0x7000) | half(off, 0x7000) << 16;
  m[6] = 0;
  m[7] = m[8] = m[9] = 0x00ff0000u;
  QMV_display_cmd(D1_CMD_COLOUR_SET, 0, mw_arg_of(m));
  // Shows the six words that carry terms and offsets, on slots 4 to 9 at y 20 to 120, clear of the
  // gain rows that use slots 0 to 2 from y 140.
  for (uint32_t i = 0; i < 6; ++i) {
    char t[24];
    std::snprintf(t, sizeof t, "M[%d]=%x", static_cast<int>(i), static_cast<unsigned>(m[i]));
    GUI_Show_String(4 + i, 6, 20 + 20 * i, t);
  }
  for (uint32_t id = GUI_OBJ_TEXT_LINE0; id <= GUI_OBJ_TEXT_LINE0 + 2; ++id) GUI_Set_Color(id, 0x94, 0x94);
  GUI_Set_Color(GUI_OBJ_TEXT_LINE0 + g_test_line, 0x94, 0xe8);
  show(0, 6, 140, "G=%d", g);
  show(1, 6, 160, "B=%d", b);
  show(2, 6, 180, "R=%d", r);
}

void HXC_IP_Test_On_Button(int a, int b) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Test_On_Button(%d, %d)", a, b);
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Test_On_Button #else end");
}

// g_test_a cycles through 0 to 9 and restarts on event 2, while g_test_b counts up to 40, stays
// there and is not reset by event 2.
void HXC_IP_Test_Timer(int event) {
  if (event == 2) {
    g_test_a = 0;
    return;
  }
  g_test_a = g_test_a >= 9 ? 0 : g_test_a + 1;
  if (g_test_b < 40) ++g_test_b;
}

uint32_t app_vout_mode_map(uint32_t x) { return x; }

int hxc_ip_dlight_on(void) { return int(g_dl.on); }
// Returns the constant table, not the copy last given to the loader, so the pointer stays valid
// and its contents never change.
const uint8_t* hxc_ip_dlight_curve(int on) { return on ? kDLightCurve.data() : kNormalCurve.data(); }

}  // extern "C"
