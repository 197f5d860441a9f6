// The firmware's layout (see the header).
#include "src/ui/gui_layout.h"

#include <array>

namespace {

constexpr uint16_t kind(uint32_t type, uint32_t nibble, uint32_t layer, uint32_t high) {
  return uint16_t(type | (nibble & 0xf0u) | (layer << 8) | high);
}

constexpr GOBJ rect(uint32_t layer, int16_t w, int16_t h, uint32_t line, uint32_t style) {
  return GOBJ{kind(GOBJ_SHAPE, 0, layer, 0x1000), 0, 0xFFFF, line, 0, 0, w, h, style, 0};
}

constexpr GOBJ text(uint32_t layer, uint32_t align, int16_t w, int16_t h, uint32_t string) {
  return GOBJ{kind(GOBJ_STRING, align, layer, GOBJ_SRC_ROMFS), 0, 0x0100, string, 0, 0, w, h, 0, 0};
}

constexpr GOBJ bitmap(uint32_t layer, uint32_t bitmap) {
  return GOBJ{kind(GOBJ_BITMAP, 0, layer, GOBJ_SRC_ROMFS), 0, 0, bitmap, 0, 0, 0, 0, 0, 0};
}

constexpr GOBJ initial(uint32_t id) {
  if (id == 0) return GOBJ{GOBJ_SCREEN, 0, '?', 28, 0, 0, 480, 240, 0, 0};
  switch (id) {
    case 75: case 76: case 80: case 82: case 91: case 92: return rect(2, 0, 0, 2, 0x10);
    case 117: return rect(4, 0, 0, 2, 0x10);  // popup backgrounds
    case 118: return rect(5, 0, 0, 2, 0x10);
    case GUI_OBJ_DATE_STAMP: return text(3, 0x00, 0, 56, 13);
    case GUI_OBJ_TIME_STAMP: return text(3, 0x00, 0, 56, 14);
    case GUI_OBJ_LOGO_STAMP: return bitmap(3, 0);
    case 573: case 576: case 577: case 578: case 579: return bitmap(5, 0);
    case GUI_OBJ_WARNING_LINE: return text(5, 0x70, 480, 28, 0);
    case 575: case 580: case 581: case 582: case 583: return text(5, 0x70, 0, 28, 0);
    default: break;
  }
  if (id <= 136) return text(3, 0x00, 0, 0, 0);  // the screens' elements, placed by the screens
  if (id <= 141) return rect(0, 24, 24, 4, 0);
  if (id <= 525) return rect(6, 24, 24, 2, 0);
  if (id <= 532) return rect(6, 8, 8, 2, 0);
  if (id <= 552) {
    GOBJ o = text(6, 0x40, 480, 28, 21 + (id - GUI_OBJ_TEXT_LINE0));
    o.y = int16_t(28 * ((id - GUI_OBJ_TEXT_LINE0) % 8));
    return o;
  }
  return rect(0, 24, 24, 3, 0x20);  // 553-572
}

constexpr std::array<GOBJ, GUI_LAYOUT_OBJECTS> make_objects() {
  std::array<GOBJ, GUI_LAYOUT_OBJECTS> a{};
  for (uint32_t i = 0; i < GUI_LAYOUT_OBJECTS; ++i) a[i] = initial(i);
  return a;
}

constexpr std::array<GOBJ, GUI_LAYOUT_OBJECTS> kInitial = make_objects();

}  // namespace

std::array<GOBJ, GUI_LAYOUT_OBJECTS> gui_layout_objects = kInitial;

namespace {

constexpr std::array<GOBJ*, GUI_LAYOUT_OBJECTS> make_table() {
  std::array<GOBJ*, GUI_LAYOUT_OBJECTS> t{};
  for (uint32_t i = 0; i < GUI_LAYOUT_OBJECTS; ++i) t[i] = &gui_layout_objects[i];
  return t;
}

constexpr std::array<GOBJ*, GUI_LAYOUT_OBJECTS> kTable = make_table();

}  // namespace

const GOBJ_LAYOUT gui_layouts[1] = {{GUI_LAYOUT_OBJECTS, kTable.data()}};

void gui_layout_reset() {
  for (uint32_t i = 0; i < GUI_LAYOUT_OBJECTS; ++i) gui_layout_objects[i] = kInitial[i];
}
