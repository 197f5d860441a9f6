// The screen elements (see hxc_gui.h).
#include "src/app/screens/hxc_gui.h"
#include "src/mwcore/mw_slot.h"

#include <initializer_list>

#include <stdio.h>

#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/storage/app_storage.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/storage/hxc_internet.h"
#include "src/app/screens/hxc_popup.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "kernel.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

constexpr uint32_t kIconStep = 39, kIconX = 72, kIconY = 199;
constexpr int kSoundClick = 6;
// The volume bar's objects.
constexpr uint32_t kVolumeBar[] = {GUI_OBJ_VOLUME_FRAME, GUI_OBJ_VOLUME_LEVEL, GUI_OBJ_VOLUME_MARK, GUI_OBJ_VOLUME_UP,
                                   GUI_OBJ_VOLUME_DOWN};

uint32_t g_blink;
HXC_GUI_PBAR_STATE g_pbar{0, 0, GUI_PBAR_FIRST, 0};
HXC_GUI_VOLUME_STATE g_volume;

void show_if(uint32_t id, bool show) {
  if (show)
    GUI_Show(id);
  else
    GUI_Hide(id);
}

void hide_range(uint32_t first, uint32_t last) {
  for (uint32_t id = first; id <= last; ++id) GUI_Hide(id);
}

uint32_t pref(uint32_t offset) { return hxc_pref_get(offset); }
uint32_t osd_mode() { return pref(pref_info); }
int current_screen() { return app_get_cur_index(); }
// The menu is the screen while it runs: a menu that is being closed (its
// record no longer started) gives the preview its indications back.
bool on_menu() {
  const app_record_t* m = app_record_get(APP_MENU);
  return current_screen() == APP_MENU && m != nullptr && (m->gflags & AFLAGS_START) != 0;
}

// "HH:MM:SS" of a time in seconds (99:59:59 from 360000 s on).
void time_text(char* out, size_t n, uint32_t time) {
  if (time >= 360000u)
    snprintf(out, n, "99:59:59");
  else
    snprintf(out, n, "%02u:%02u:%02u", static_cast<unsigned>(time / 3600), static_cast<unsigned>((time / 60) % 60),
             static_cast<unsigned>(time % 60));
}

// Four digits of a value, the thousands digit as value / 1000 added to '0'.
void four_digits(uint16_t* out, uint32_t v) {
  out[0] = static_cast<uint16_t>('0' + v / 1000);
  out[1] = static_cast<uint16_t>('0' + (v / 100) % 10);
  out[2] = static_cast<uint16_t>('0' + (v / 10) % 10);
  out[3] = static_cast<uint16_t>('0' + v % 10);
}

// An icon of the bar: placed, shown when show and the condition hold.
int bar_icon(uint32_t id, int show, int x, int y, bool cond) {
  GUI_Set_XY(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
  if (show == 1 && cond) {
    GUI_Show(id);
    return static_cast<int>(kIconStep);
  }
  GUI_Hide(id);
  return 0;
}

}  // namespace

extern "C" {

int hxc_gui_recording(void) {
  const app_record_t* r = app_record_get(APP_REC);
  return r != nullptr && (r->gflags & (APP_GFLAG_BUSY | APP_GFLAG_BUSY_OP)) == (APP_GFLAG_BUSY | APP_GFLAG_BUSY_OP) &&
         (r->aflags & 0x01u) != 0;
}

void hxc_gui_reset(void) {
  g_blink = 0;
  g_pbar = HXC_GUI_PBAR_STATE{0, 0, GUI_PBAR_FIRST, 0};
  g_volume = HXC_GUI_VOLUME_STATE{};
}

// ---- texts ----

void HXC_GUI_String_VideoTime(uint32_t id, uint32_t time) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_String_VideoTime(%d, %d)", static_cast<int>(id), static_cast<int>(time));
  char t[16];
  time_text(t, sizeof t, time);
  GUI_Set_Text(GUI_SLOT_TIME, t);
  GUI_Set_String(id, GUI_SLOT_TIME);
}

void HXC_GUI_String_FileIndex(uint32_t id, uint32_t numerator, uint32_t denominator) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_String_FileIndex(%d, %d, %d)", static_cast<int>(id), static_cast<int>(numerator),
                 static_cast<int>(denominator));
  uint16_t t[10];
  four_digits(t, numerator);
  t[4] = '/';
  four_digits(t + 5, denominator);
  t[9] = 0;
  GUI_Set_Dynamic_String(0, GUI_SLOT_FILE_INDEX, t);
  GUI_Set_String(id, GUI_SLOT_FILE_INDEX);
}

void HXC_Printf_Unicode(uint32_t category, const char16_t* text) {
  char line[128] = {};
  for (uint32_t i = 0; text && text[i] && i + 1 < sizeof line; ++i)
    line[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  app_dbg_printf(category, "%s", line);
}

void HXC_GUI_String_Warning(const char* text) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_String_Warning(%s)", text ? text : "");
  GUI_Set_Text(GUI_SLOT_WARNING, text);
  GUI_Set_String(GUI_OBJ_WARNING, GUI_SLOT_WARNING);
  GUI_Show(GUI_OBJ_WARNING);
}

// ---- record screen ----

void HXC_GUI_Recording(int show, uint32_t time) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Recording(%d, %d)", show, static_cast<int>(time));
  if (show) {
    HXC_GUI_String_VideoTime(GUI_OBJ_REC_TIME, time);
    GUI_Show(GUI_OBJ_REC_TIME);
    g_blink = 1;
    GUI_Show(GUI_OBJ_REC_INDICATOR);
  } else {
    GUI_Hide(GUI_OBJ_REC_INDICATOR);
    GUI_Hide(GUI_OBJ_REC_TIME);
  }
}

void HXC_GUI_Recording_Blink(int bFirst) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Recording_Blink(%d)", bFirst);
  if (bFirst == 1) {
    g_blink = 1;
    GUI_Show(GUI_OBJ_REC_INDICATOR);
    return;
  }
  g_blink = g_blink ? 0 : 1;
  show_if(GUI_OBJ_REC_INDICATOR, g_blink != 0);
}

void HXC_GUI_Recording_Pause(int bPause) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Recording_Pause(%d)", bPause);
  if (bPause) {
    GUI_Set_Bitmap(GUI_OBJ_REC_INDICATOR, GUI_BMP_REC_PAUSED);
    GUI_Set_Area(GUI_OBJ_REC_INDICATOR, 20, 11, 29, 18);
  } else {
    GUI_Set_Bitmap(GUI_OBJ_REC_INDICATOR, GUI_BMP_REC_MARK);
    GUI_Set_Area(GUI_OBJ_REC_INDICATOR, 34, 14, 13, 12);
  }
}

void HXC_GUI_Preview_Piv(int show, uint32_t bmp_id) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Piv(%d, %d)", show, static_cast<int>(bmp_id));
  if (show) {
    GUI_Set_Bitmap(GUI_OBJ_PIV, bmp_id);
    GUI_Show(GUI_OBJ_PIV);
    GUI_Flush();
    dly_tsk(1);
  } else {
    GUI_Hide(GUI_OBJ_PIV);
  }
}

void HXC_GUI_Preview_VideoRes(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_VideoRes(%d)", show);
  const uint32_t code = pref(pref_video_res) & 0xffu;
  uint32_t bmp = GUI_BMP_NONE;
  switch (code) {
    case 1:
    case 3:
    case 4:
    case 6: bmp = GUI_BMP_VIDEO_FHD60; break;
    case 2:
    case 5: bmp = GUI_BMP_VIDEO_FHD30; break;
    case 7: bmp = GUI_BMP_VIDEO_HD60; break;
    case 8: bmp = GUI_BMP_VIDEO_HD30; break;
    case 12: bmp = GUI_BMP_VIDEO_WVGA; break;
    case 14: bmp = GUI_BMP_VIDEO_VGA; break;
    case 15: bmp = GUI_BMP_VIDEO_QVGA; break;
    case 17:
    case 21:
    case 24: bmp = GUI_BMP_VIDEO_SLOW; break;
    default: break;
  }
  GUI_Set_Area(GUI_OBJ_VIDEO_RES, 9, 8, 40, 30);
  GUI_Set_Bitmap(GUI_OBJ_VIDEO_RES, bmp);
  GUI_Set_XY(GUI_OBJ_VIDEO_RES, 9, code < 17 ? 2 : 8);
  show_if(GUI_OBJ_VIDEO_RES, show != 0);
}

void HXC_GUI_Preview_PhotoRes(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_PhotoRes(%d)", show);
  const uint32_t code = pref(pref_photo_res);
  const uint32_t bmp = (code == 4 || code == 8 || code == 9) ? GUI_BMP_PHOTO_16M
                       : code == 5                           ? GUI_BMP_PHOTO_5M
                       : code == 6                           ? GUI_BMP_PHOTO_3M
                                                             : GUI_BMP_NONE;
  GUI_Set_Area(GUI_OBJ_PHOTO_RES, 437, 6, 34, 24);
  GUI_Set_Bitmap(GUI_OBJ_PHOTO_RES, bmp);
  show_if(GUI_OBJ_PHOTO_RES, show != 0);
}

void HXC_GUI_Preview_SelfTimer(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_SelfTimer(%d)", show);
  show_if(GUI_OBJ_SELFTIMER, show != 0 && pref(pref_selftimer) == 0);
}

void gui_preview_level(int enable, int level) {
  app_dbg_printf(APP_DBG_GUI, "gui_preview_level(%d, %d)", enable, level);
  constexpr uint32_t kFirst = 62, kSegments = 10;
  for (uint32_t i = 0; i < kSegments; ++i) show_if(kFirst + i, enable != 0 && static_cast<int>(i) < level);
}

void HXC_GUI_Preview_PreRecord(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_PreRecord(%d)", show);
  show_if(GUI_OBJ_ICON_PRERECORD, show != 0 && osd_mode() == 1);
}

void HXC_GUI_Preview_Flash(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Flash(%d)", show);
  if (osd_mode() == 1) {
    if (show)
      show_if(GUI_OBJ_ICON_FLASH, !hxc_gui_recording());
    else if (!on_menu())
      GUI_Hide(GUI_OBJ_ICON_FLASH);
  } else if (!on_menu()) {
    GUI_Hide(GUI_OBJ_ICON_FLASH);
  }
}

void HXC_GUI_Preview_TouchButton(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_TouchButton(%d)", show);
  for (uint32_t id : {GUI_OBJ_PREVIEW_MENU_KEY, GUI_OBJ_PREVIEW_BUTTON1, GUI_OBJ_PREVIEW_BUTTON2})
    show_if(id, show != 0);
}

void HXC_GUI_Preview_TouchButton_Min(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_TouchButton_Min(%d)", show);
  show_if(GUI_OBJ_PREVIEW_BUTTON_MIN, show != 0);
}

void HXC_GUI_Preview_Storage_Video(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Storage_Video(%d)", show);
  HXC_GUI_String_VideoTime(GUI_OBJ_STORAGE_VIDEO, HXC_Storage_Get_Free_Video());
  show_if(GUI_OBJ_STORAGE_VIDEO, show != 0 && !on_menu());
}

void HXC_GUI_Preview_Storage_Photo(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Storage_Photo(%d)", show);
  uint32_t n = HXC_Storage_Get_Free_Still();
  if (n > 9999999u) n = 9999999u;
  char t[8];
  snprintf(t, sizeof t, "%u", static_cast<unsigned>(n));
  GUI_Set_Text(GUI_SLOT_PHOTO_COUNT, t);
  GUI_Set_String(GUI_OBJ_STORAGE_PHOTO, GUI_SLOT_PHOTO_COUNT);
  const int w = GUI_Get_String_Width(GUI_SLOT_PHOTO_COUNT, 28);
  GUI_Set_XY(GUI_OBJ_STORAGE_PHOTO, static_cast<uint32_t>(433 - (w > 0 ? w : 0)), 4);
  show_if(GUI_OBJ_STORAGE_PHOTO, show != 0 && !on_menu());
}

void HXC_GUI_Preview_Storage(int show) {
  HXC_GUI_Preview_Storage_Video(show);
  HXC_GUI_Preview_Storage_Photo(show);
}

void HXC_GUI_Battery(int show, int bSetBmp, uint32_t bmp, int bForce) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Battery(%d, %d, %d)", show, bSetBmp, static_cast<int>(bmp));
  if (bSetBmp == 1) GUI_Set_Bitmap(GUI_OBJ_BATTERY, bmp);
  if (bForce != 0) {
    show_if(GUI_OBJ_BATTERY, show != 0);
    return;
  }
  const int cur = current_screen();
  show_if(GUI_OBJ_BATTERY, show == 1 && osd_mode() != 2 && (cur == APP_REC || cur == APP_MENU) && !hxc_gui_recording());
}

void HXC_GUI_Preview_MDetect(int show, float fLevel) {
  uint32_t level = fLevel > 0 ? static_cast<uint32_t>(fLevel) : 0;
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_MDetect(%d, %d)", show, static_cast<int>(level));
  if (!show) {
    hide_range(GUI_OBJ_MDETECT_FIRST, GUI_OBJ_MDETECT_FULL);
    return;
  }
  if (level > 6) level = 6;
  const uint32_t h = 98 * level / 6;
  GUI_Show(GUI_OBJ_MDETECT_FIRST);
  GUI_Show(GUI_OBJ_MDETECT_SCALE);
  if (level == 0) {
    GUI_Hide(GUI_OBJ_MDETECT_LEVEL);
    GUI_Hide(GUI_OBJ_MDETECT_TOP);
    return;
  }
  GUI_Set_Area(GUI_OBJ_MDETECT_LEVEL, 417, 188 - h, 7, h);
  GUI_Show(GUI_OBJ_MDETECT_TOP);
  GUI_Show(GUI_OBJ_MDETECT_LEVEL);
  show_if(GUI_OBJ_MDETECT_FULL, level == 6);
}

void HXC_GUI_Preview_Zoom(int show, uint32_t nHeight, uint32_t nLineHeight) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Zoom(%d, %d, %d)", show, static_cast<int>(nHeight),
                 static_cast<int>(nLineHeight));
  if (show && osd_mode() <= 1) {
    GUI_Show(GUI_OBJ_ZOOM_FIRST);
    GUI_Show(GUI_OBJ_ZOOM_SCALE);
    HXC_Zoom_OSD_UpdateZoomBarInfo(&nHeight, &nLineHeight);
    HXC_GUI_Preview_Zoom_update(0, nHeight, nLineHeight);
  } else {
    hide_range(GUI_OBJ_ZOOM_FIRST, GUI_OBJ_ZOOM_LINE);
  }
}

void HXC_GUI_Preview_Zoom_update(int bUpdate, uint32_t h, uint32_t L) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Zoom_update(%d, %d, %d)", bUpdate, static_cast<int>(h),
                 static_cast<int>(L));
  if (h == 0) {
    for (uint32_t id : {GUI_OBJ_ZOOM_LEVEL, GUI_OBJ_ZOOM_ABOVE_LINE, GUI_OBJ_ZOOM_TOP, GUI_OBJ_ZOOM_TOP_END})
      GUI_Hide(id);
  } else {
    if (h <= L || L == 0) {
      GUI_Set_Area(GUI_OBJ_ZOOM_LEVEL, 450, 188 - h, 7, h);
      GUI_Set_Area(GUI_OBJ_ZOOM_ABOVE_LINE, 450, 188 - L, 7, 0);
    } else {
      GUI_Set_Area(GUI_OBJ_ZOOM_LEVEL, 450, 188 - L, 7, L);
      GUI_Set_Area(GUI_OBJ_ZOOM_ABOVE_LINE, 450, 188 - h, 7, h - L);
    }
    if (h >= 98) {
      // The bar's end marks 0x80 and 0x81 are not among the resources.
      GUI_Set_Bitmap(GUI_OBJ_ZOOM_TOP_END, L == 0 ? 0x81 : 0x80);
      GUI_Show(GUI_OBJ_ZOOM_TOP_END);
      GUI_Hide(GUI_OBJ_ZOOM_TOP);
      GUI_Show(GUI_OBJ_ZOOM_LEVEL);
      GUI_Show(GUI_OBJ_ZOOM_ABOVE_LINE);
    } else {
      GUI_Show(GUI_OBJ_ZOOM_TOP);
      GUI_Show(GUI_OBJ_ZOOM_LEVEL);
      show_if(GUI_OBJ_ZOOM_ABOVE_LINE, h > L && L != 0);
      GUI_Hide(GUI_OBJ_ZOOM_TOP_END);
    }
  }
  if (bUpdate == 0 || bUpdate == 1) show_if(GUI_OBJ_ZOOM_LINE, L != 0);
}

// ---- icon bar ----

int HXC_GUI_Preview_AlignIcon_CheckNumber(void) {
  int n = gsSysCardStatus.cur_slot > 0 ? 2 : 1;
  if (pref(pref_eis) == 0) ++n;
  if (pref(pref_dlight) == 1) ++n;
  if (pref(PREF_MACRO) == 2) ++n;
  if (pref(pref_wb) != 0) ++n;
  if (pref(pref_scene) != 0) ++n;
  if (pref(pref_time_lapse) != 0 || pref(pref_prerecord) == 1 || pref(pref_face_smile) == 2) ++n;
  if (pref(pref_date_print) != 0) ++n;
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_AlignIcon_CheckNumber() = %d", n);
  return n;
}

void HXC_GUI_Preview_Icon_Bar(int show, int nForce) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_Icon_Bar(%d, %d)", show, nForce);
  if (show != 1) {
    hide_range(GUI_OBJ_ICON_BAR0, GUI_OBJ_ICON_BAR0 + 9);
    return;
  }
  int n = nForce == -1 ? HXC_GUI_Preview_AlignIcon_CheckNumber() : nForce;
  if (n < 0) n = 0;
  if (n > 9) n = 9;
  for (uint32_t id = GUI_OBJ_ICON_BAR0; id <= GUI_OBJ_ICON_BAR0 + 9; ++id)
    show_if(id, id == GUI_OBJ_ICON_BAR0 + static_cast<uint32_t>(n));
}

int HXC_GUI_Preview_Card(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_CARD, show, x, y, gsSysCardStatus.cur_slot > 0);
}

int HXC_GUI_Preview_Flash_Align(int show, int x, int y) {
  const uint32_t f = pref(pref_flash);
  GUI_Set_Bitmap(GUI_OBJ_ICON_FLASH, f == 1   ? GUI_BMP_ICON_FLASH_RED_EYE
                                     : f == 2 ? GUI_BMP_ICON_FLASH_OFF
                                              : GUI_BMP_ICON_FLASH_AUTO);
  return bar_icon(GUI_OBJ_ICON_FLASH, show, x, y, true);
}

int HXC_GUI_Preview_DLight(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_DLIGHT, show, x, y, pref(pref_dlight) == 1);
}
int HXC_GUI_Preview_Stabilization(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_EIS, show, x, y, pref(pref_eis) == 0);
}
int HXC_GUI_Preview_TimeLapse(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_TIME_LAPSE, show, x, y, pref(pref_time_lapse) != 0);
}
int HXC_GUI_Preview_SmileDetect(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_SMILE, show, x, y, pref(pref_face_smile) == 2);
}
int HXC_GUI_Preview_PreRecord_Align(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_PRERECORD, show, x, y, pref(pref_prerecord) != 0);
}
int HXC_GUI_Preview_Macro(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_MACRO, show, x, y, pref(PREF_MACRO) == 2);
}

int HXC_GUI_Preview_WB(int show, int x, int y) {
  const uint32_t wb = pref(pref_wb);
  GUI_Set_Bitmap(GUI_OBJ_ICON_WB, wb == 2   ? GUI_BMP_ICON_WB_FLUORESCENT
                                  : wb == 3 ? GUI_BMP_ICON_WB_TUNGSTEN
                                            : GUI_BMP_ICON_WB_DAYLIGHT);
  return bar_icon(GUI_OBJ_ICON_WB, show, x, y, wb != 0);
}

int HXC_GUI_Preview_Scene(int show, int x, int y) {
  static const uint32_t kBmp[7] = {GUI_BMP_ICON_SCENE_SKIN, GUI_BMP_ICON_SCENE_SKIN, GUI_BMP_ICON_SCENE_NIGHT,
                                   GUI_BMP_ICON_SCENE_BL,   GUI_BMP_ICON_SCENE_BW,   GUI_BMP_ICON_SCENE_CL,
                                   GUI_BMP_ICON_SCENE_NEG};
  const uint32_t s = pref(pref_scene);
  GUI_Set_Bitmap(GUI_OBJ_ICON_SCENE, s < 7 ? kBmp[s] : GUI_BMP_ICON_SCENE_SKIN);
  return bar_icon(GUI_OBJ_ICON_SCENE, show, x, y, s != 0);
}

int HXC_GUI_Preview_DatePrint(int show, int x, int y) {
  return bar_icon(GUI_OBJ_ICON_DATE, show, x, y, pref(pref_date_print) != 0);
}

void HXC_GUI_Preview_AlignIcon(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Preview_AlignIcon(%d)", show);
  HXC_GUI_Preview_Icon_Bar(show, -1);
  typedef int (*icon_fn)(int, int, int);
  static const icon_fn kIcons[] = {HXC_GUI_Preview_Card,
                                   HXC_GUI_Preview_Flash_Align,
                                   HXC_GUI_Preview_DLight,
                                   HXC_GUI_Preview_Stabilization,
                                   HXC_GUI_Preview_TimeLapse,
                                   HXC_GUI_Preview_SmileDetect,
                                   HXC_GUI_Preview_PreRecord_Align,
                                   HXC_GUI_Preview_Macro,
                                   HXC_GUI_Preview_WB,
                                   HXC_GUI_Preview_Scene,
                                   HXC_GUI_Preview_DatePrint};
  int x = static_cast<int>(kIconX);
  for (icon_fn f : kIcons) x += f(show, x, static_cast<int>(kIconY));
}

// ---- playback screens ----

void HXC_GUI_Playback_VideoRes(int show, uint32_t width, uint32_t height, uint32_t fps, uint32_t scan) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_VideoRes(%d, %d, %d)", show, static_cast<int>(width),
                 static_cast<int>(height));
  uint32_t bmp = GUI_BMP_VIDEO_SD;
  if (width == 848 && height == 480)
    bmp = GUI_BMP_VIDEO_WVGA;
  else if (width == 320 && height == 240)
    bmp = GUI_BMP_VIDEO_QVGA;
  else if (width == 432 && height == 240)
    bmp = GUI_BMP_VIDEO_SLOW;
  else if (width == 640 && height == 480)
    bmp = GUI_BMP_VIDEO_VGA;
  else if (width == 1280 && height == 720)
    bmp = fps > 30 ? GUI_BMP_VIDEO_HD60 : GUI_BMP_VIDEO_HD30;
  else if (width == 1920 && height == 1080)
    bmp = (fps > 30 || scan == 2) ? GUI_BMP_VIDEO_FHD60 : GUI_BMP_VIDEO_FHD30;
  GUI_Set_Area(GUI_OBJ_PB_RES, 9, 6, 40, 30);
  GUI_Set_Bitmap(GUI_OBJ_PB_RES, bmp);
  GUI_Set_XY(GUI_OBJ_PB_RES, 9, (width == 432 && height == 240) ? 6 : 0);
  show_if(GUI_OBJ_PB_RES, show != 0);
}

void HXC_GUI_Playback_PhotoRes(int show, uint32_t width, uint32_t height) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_PhotoRes(%d, %d, %d)", show, static_cast<int>(width),
                 static_cast<int>(height));
  static const uint32_t kBmp[3] = {GUI_BMP_PHOTO_16M, GUI_BMP_PHOTO_5M, GUI_BMP_PHOTO_3M};
  uint32_t bmp = GUI_BMP_PHOTO_JPG;
  const uint32_t* rows = app_sensor_still_query();  // rows of five words: width second, height third
  for (uint32_t i = 0; rows != nullptr && i < 3; ++i)
    if (width * height == rows[5 * i + 1] * rows[5 * i + 2]) {
      bmp = kBmp[i];
      break;
    }
  GUI_Set_Area(GUI_OBJ_PB_RES, 15, 5, 34, 24);
  GUI_Set_Bitmap(GUI_OBJ_PB_RES, bmp);
  show_if(GUI_OBJ_PB_RES, show != 0);
}

int HXC_GUI_Playback_Volume(int show, int volume, int nMode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_GUI_Playback_Volume(%d, volume=%d, nMode=%d)", show, volume, nMode);
  g_volume.show = show;
  g_volume.volume = volume;
  g_volume.mode = nMode;
  ++g_volume.calls;
  const bool shown = show == 1 && gsSysStatus.disp_state != 4;
  g_volume.drawn = shown;
  if (!shown) {
    for (uint32_t id : kVolumeBar) GUI_Hide(id);
    return 0;
  }
  const uint32_t h = HXC_Audio_Volume_Get_Height() * 74u / 64u;
  GUI_Set_Area(GUI_OBJ_VOLUME_LEVEL, 10, 157 - h, 36, h);
  for (uint32_t id : kVolumeBar) GUI_Show(id);
  return 0;
}

void HXC_GUI_Playback_NoFile(int show) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_GUI_Playback_NoFile(%d)", show);
  GUI_Set_Bitmap(GUI_OBJ_NO_FILE, GUI_BMP_NO_FILE + pref(pref_sys_language));
  show_if(GUI_OBJ_NO_FILE, show != 0);
}

void HXC_GUI_Playback_FileIndex(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_FileIndex(%d)", show);
  show_if(GUI_OBJ_PB_FILE_INDEX, show != 0);
}

void HXC_GUI_Playback_VideoLength(uint32_t nTime) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_VideoLength(%d)", static_cast<int>(nTime));
  HXC_GUI_String_VideoTime(GUI_OBJ_PB_LENGTH, nTime);
  GUI_Show(GUI_OBJ_PB_LENGTH);
}

void HXC_GUI_Playback_Return(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_Return(%d)", show);
  show_if(GUI_OBJ_PB_HOME_RETURN, show != 0);
}

void HXC_GUI_Playback_PhotoButtons(int show, int nMode) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_PhotoButtons(%d, %d)", show, nMode);
  if (!show) {
    hide_range(GUI_OBJ_PB_BAR_RETURN, GUI_OBJ_PB_BAR_NEXT);
    GUI_Hide(GUI_OBJ_PB_DELETE);
    GUI_Hide(GUI_OBJ_PB_BAR);
    return;
  }
  GUI_Set_Bitmap(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_RETURN);
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  if (x == 0 && y == 0) {
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_REWIND, GUI_BMP_PB_NEXT);
  }
  GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PLAY, nMode == 3 ? GUI_BMP_PB_STOP : GUI_BMP_PB_SLIDE);
  GUI_Set_Bitmap(GUI_OBJ_PB_DELETE, GUI_BMP_PB_DELETE);
  for (uint32_t id : {GUI_OBJ_PB_BAR, GUI_OBJ_PB_BAR_RETURN, GUI_OBJ_PB_BAR_PREV, GUI_OBJ_PB_BAR_REWIND,
                      GUI_OBJ_PB_BAR_PLAY, GUI_OBJ_PB_DELETE})
    GUI_Show(id);
}

void HXC_GUI_Playback_VideoButtons(int show, int nMode) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_VideoButtons(%d, %d)", show, nMode);
  if (!show) {
    hide_range(GUI_OBJ_PB_BAR_RETURN, GUI_OBJ_PB_BAR_NEXT);
    GUI_Hide(GUI_OBJ_PB_DELETE);
    GUI_Hide(GUI_OBJ_PB_BAR);
    return;
  }
  if (nMode == 0) {
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_STOP);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_REWIND, GUI_BMP_PB_REWIND);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PLAY, GUI_BMP_PB_PAUSE);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_FORWARD, GUI_BMP_PB_FORWARD);
  } else if (nMode >= 1 && nMode <= 3) {
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_RETURN);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_REWIND, GUI_BMP_PB_REWIND);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PLAY, GUI_BMP_PB_PLAY);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_FORWARD, GUI_BMP_PB_FORWARD);
  }
  GUI_Show(GUI_OBJ_PB_BAR);
  for (uint32_t id = GUI_OBJ_PB_BAR_RETURN; id <= GUI_OBJ_PB_BAR_NEXT; ++id) GUI_Show(id);
  GUI_Show(GUI_OBJ_PB_DELETE);
}

void HXC_GUI_Playback_Internet(int show, int type) {
  const bool shown =
      show == 1 && gsSysStatus.disp_state != 4 && type == 3 && HXC_Internet_Is_Marked(app_pback_opened()) == 1;
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Playback_Internet(%d), check_show=%d", show, shown ? 1 : 0);
  show_if(GUI_OBJ_PB_UPLOAD, shown);
}

void HXC_GUI_FileError(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_FileError(%d)", show);
  show_if(GUI_OBJ_FILE_ERROR, show != 0);
}

// ---- common ----

void HXC_GUI_ProcessingBar(int show, int state) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_ProcessingBar(%d, %d)", show, state);
  g_pbar.show = show;
  g_pbar.state = state;
  ++g_pbar.calls;
  if (show != 1) {
    GUI_Hide(GUI_OBJ_PROCESSING_BAR);
    return;
  }
  if (state == 1)
    g_pbar.frame = GUI_PBAR_FIRST;
  else
    g_pbar.frame = ((g_pbar.frame - (GUI_PBAR_FIRST - 1)) % 8u) + GUI_PBAR_FIRST;
  GUI_Set_Bitmap(GUI_OBJ_PROCESSING_BAR, g_pbar.frame);
  GUI_Show(GUI_OBJ_PROCESSING_BAR);
}

const HXC_GUI_PBAR_STATE* HXC_GUI_ProcessingBar_State(void) { return &g_pbar; }
void HXC_GUI_ProcessingBar_Reset(void) { g_pbar = HXC_GUI_PBAR_STATE{0, 0, GUI_PBAR_FIRST, 0}; }
const HXC_GUI_VOLUME_STATE* HXC_GUI_Playback_Volume_State(void) { return &g_volume; }
void HXC_GUI_Playback_Volume_Reset(void) { g_volume = HXC_GUI_VOLUME_STATE{}; }

void HXC_GUI_TouchButton_Animate(uint32_t gui_id, uint32_t bmp_active, uint32_t bmp_normal, uint32_t beep_dly) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_TouchButton_Animate(%d, %d, %d, %d)", static_cast<int>(gui_id),
                 static_cast<int>(bmp_active), static_cast<int>(bmp_normal), static_cast<int>(beep_dly));
  GUI_Set_Bitmap(gui_id, bmp_active);
  GUI_Flush();
  HXC_Audio_Play_File(kSoundClick, static_cast<int>(beep_dly));
  GUI_Set_Bitmap(gui_id, bmp_normal);
  GUI_Flush();
}

void HXC_GUI_Popup_BG(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Popup_BG(%d)", show);
  show_if(GUI_OBJ_POPUP_BG, show != 0);
}

void HXC_GUI_Popup_String_Title(int show, uint32_t strId) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Popup_String_Title(%d, %d)", show, static_cast<int>(strId));
  GUI_Set_String(GUI_OBJ_POPUP_TITLE, strId);
  show_if(GUI_OBJ_POPUP_TITLE, show != 0);
}

void HXC_GUI_Popup_String_Button(int show, uint32_t id, uint32_t string_id, uint32_t color_fore, uint32_t color_back) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Popup_String_Button(%d, %d, %d)", show, static_cast<int>(id),
                 static_cast<int>(string_id));
  if (!show) {
    GUI_Hide(id);
    return;
  }
  GUI_Set_String(id, string_id);
  GUI_Set_Color(id, color_fore, color_back);
  GUI_Show(id);
}

void HXC_GUI_Popup_Button(int show) {
  app_dbg_printf(APP_DBG_GUI, "HXC_GUI_Popup_Button(%d)", show);
  if (!show) {
    hide_range(GUI_OBJ_POPUP_BUTTON0, GUI_OBJ_POPUP_NO);
    return;
  }
  if (HXC_Popup_Check_Y_A_N()) {
    // The middle button first.
    for (uint32_t i : {1u, 0u, 2u}) GUI_Show(GUI_OBJ_POPUP_BUTTON0 + i);
  } else {
    GUI_Show(GUI_OBJ_POPUP_YES);
    GUI_Show(GUI_OBJ_POPUP_NO);
  }
}

}  // extern "C"
