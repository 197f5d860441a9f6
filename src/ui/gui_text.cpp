// Text helpers of the screens (see gui_text.h).
#include "src/ui/gui_text.h"

#include "src/base/app_log.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gobj_res.h"

namespace {

constexpr uint32_t kScreenW = 480, kScreenH = 240;

// Units a dynamic slot holds: its placeholder's length when the strings
// were loaded (the text it holds now may be shorter, even empty).
uint32_t slot_capacity(uint32_t slot) { return gobj_dynamic_capacity(slot); }

}  // namespace

extern "C" {

int gui_str_to_wide(uint16_t* dst, const char* src, uint32_t cap) {
  if (dst == nullptr || cap == 0) return 0;
  uint32_t n = 0;
  for (; src != nullptr && src[n] != 0 && n + 1 < cap; ++n) dst[n] = static_cast<uint8_t>(src[n]);
  dst[n] = 0;
  return static_cast<int>(n);
}

int GUI_Set_Text(uint32_t slot, const char* text) {
  uint16_t wide[GUI_TEXT_MAX_CHARS + 1];
  gui_str_to_wide(wide, text, sizeof wide / sizeof wide[0]);
  return GUI_Set_Dynamic_String(0, slot, wide);
}

int GUI_Show_String(uint32_t n, uint32_t x, uint32_t y, const char* text) {
  app_dbg_printf(APP_DBG_GUI, "GUI_Show_String(%d, %d, %d)", static_cast<int>(n), static_cast<int>(x),
                 static_cast<int>(y));
  if (n >= GUI_TEXT_LINES || text == nullptr || x >= kScreenW || y >= kScreenH) return -1;
  const uint32_t slot = n + GUI_TEXT_LINE_SLOT0, obj = n + GUI_TEXT_LINE_OBJ0;
  uint16_t wide[GUI_TEXT_MAX_CHARS + 1];
  uint32_t cap = slot_capacity(slot) + 1;
  if (cap > sizeof wide / sizeof wide[0]) cap = sizeof wide / sizeof wide[0];
  gui_str_to_wide(wide, text, cap);
  GUI_Set_Dynamic_String(0, slot, wide);
  GUI_Set_Area(obj, x, y, kScreenW - 1 - x, kScreenH - 1 - y);
  GUI_Set_String(obj, slot);
  return GUI_Show(obj);
}

int GUI_Hide_String(uint32_t n) {
  app_dbg_printf(APP_DBG_GUI, "GUI_Hide_String(%d)", static_cast<int>(n));
  if (n >= GUI_TEXT_LINES) return -1;
  return GUI_Hide(n + GUI_TEXT_LINE_OBJ0);
}

int GUI_Set_Area(uint32_t id, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint16_t xs[1] = {static_cast<uint16_t>(x)}, ys[1] = {static_cast<uint16_t>(y)};
  const uint16_t ws[1] = {static_cast<uint16_t>(w)}, hs[1] = {static_cast<uint16_t>(h)};
  const int r = GUI_Set_Position(id, xs, ys);
  return GUI_Set_Size(id, ws, hs) == 0 ? r : -1;
}

int GUI_Set_XY(uint32_t id, uint32_t x, uint32_t y) {
  const uint16_t xs[1] = {static_cast<uint16_t>(x)}, ys[1] = {static_cast<uint16_t>(y)};
  return GUI_Set_Position(id, xs, ys);
}

int GUI_Set_Number(uint32_t slot, uint32_t value, uint32_t digits) {
  if (digits > 4) digits = 4;
  uint16_t text[5];
  const uint32_t pow10[4] = {1000, 100, 10, 1};
  for (uint32_t i = 0; i < digits; ++i) text[i] = static_cast<uint16_t>('0' + (value / pow10[4 - digits + i]) % 10);
  text[digits] = 0;
  return GUI_Set_Dynamic_String(0, slot, text);
}

}  // extern "C"
