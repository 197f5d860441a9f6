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

constexpr GOBJ at(GOBJ o, int16_t x, int16_t y, int16_t w, int16_t h) {
  o.x = x, o.y = y, o.width = w, o.height = h;
  return o;
}

constexpr GOBJ box(uint32_t layer, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t line, uint32_t fill,
                   uint32_t style) {
  return GOBJ{kind(GOBJ_SHAPE, 0, layer, 0x1000), 0, (line << 8) | fill, 2, x, y, w, h, style & 0xf0u, 0};
}

constexpr GOBJ label(uint32_t layer, uint32_t align, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t string,
                     uint32_t text_colour, uint32_t outline) {
  GOBJ o = at(text(layer, align, w, h, string), x, y, w, h);
  o.colours = (text_colour << 8) | outline;
  return o;
}

constexpr GOBJ picture(uint32_t layer, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t bmp) {
  return at(bitmap(layer, bmp), x, y, w, h);
}

// The screens' objects 1-136 (layer 2 preview, 3 menu, 4 date and time,
// 5 popups); the screens place most of them at run time.
constexpr GOBJ screen_object(uint32_t id) {
  switch (id) {
    // Menu screen.
    case 1: return box(3, 76, 0, 350, 198, 0x01, 0x09, 0x00);  // background
    case 2: return box(3, 78, 0, 346, 30, 0x04, 0x04, 0x00);   // title bar
    case 3: return label(3, 0x00, 82, 2, 340, 28, 0, 0x01, 0x00);
    case 4: return box(3, 80, 142, 100, 51, 0x01, 0xFF, 0x20);  // exit frame
    case 5: return picture(3, 82, 144, 96, 47, 0x133);
    case 6: return picture(3, 224, 118, 100, 80, 0x13A);
    case 7: return picture(3, 332, 118, 100, 80, 0x138);
    case 8: return box(3, 236, 118, 196, 81, 0x01, 0xFF, 0x20);        // NTSC/PAL frame
    case 9: return label(3, 0x70, 238, 120, 96, 77, 97, 0x05, 0x00);   // PAL mark
    case 10: return label(3, 0x70, 334, 120, 96, 77, 96, 0x05, 0x00);  // NTSC mark
    case 11: return picture(3, 238, 120, 96, 77, 0x13E);
    case 12: return picture(3, 334, 120, 96, 77, 0x13C);
    case 13: return picture(3, 84, 3, 24, 24, 0);
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return picture(3, 0, 0, 68, 52, 0);
    case 22: return label(5, 0x70, 140, 92, 200, 46, 56, 0x01, 0x00);  // warning text
    case 23: return box(5, 140, 90, 200, 50, 0x01, 0x02, 0x00);
    // Date and time screen.
    case 24: return box(4, 0, 0, 480, 240, 0x01, 0x09, 0x00);
    case 25: return picture(4, 348, 192, 132, 48, 0x14F);  // OK
    case 26: return picture(4, 0, 192, 132, 48, 0x14D);    // cancel
    case 27: return label(4, 0x70, 132, 4, 216, 40, 125, 0x01, 0x00);
    case 28: return label(4, 0x70, 348, 192, 132, 48, 137, 0x00, 0xFF);  // "Yes" on OK
    case 29: return label(4, 0x70, 0, 192, 132, 48, 139, 0x01, 0xFF);    // "No" on cancel
    case 30: return picture(4, 113, 60, 104, 56, 0x152);
    case 31: return picture(4, 222, 60, 104, 56, 0x152);
    case 32: return picture(4, 340, 60, 104, 56, 0x152);
    case 33: return picture(4, 113, 130, 104, 56, 0x152);
    case 34: return picture(4, 222, 130, 104, 56, 0x152);
    case 35: return picture(4, 340, 130, 104, 56, 0x152);
    case 36: return label(4, 0x70, 113, 60, 104, 56, 8, 0x31, 0x36);
    case 37: return label(4, 0x70, 222, 60, 104, 56, 9, 0x31, 0x36);
    case 38: return label(4, 0x70, 340, 60, 104, 56, 10, 0x31, 0x36);
    case 39: return label(4, 0x70, 113, 130, 104, 56, 11, 0x31, 0x36);
    case 40: return label(4, 0x70, 222, 130, 104, 56, 12, 0x31, 0x36);
    case 41: return label(4, 0x70, 340, 130, 104, 56, 36, 0x31, 0x36);
    case 42: return label(4, 0x70, 211, 60, 14, 56, 37, 0x01, 0x00);
    case 43: return label(4, 0x70, 326, 60, 14, 56, 38, 0x01, 0x00);
    case 44: return label(4, 0x70, 211, 130, 14, 56, 39, 0x01, 0x00);
    case 45: return picture(4, 28, 62, 80, 56, 0x156);
    case 46: return picture(4, 28, 128, 80, 56, 0x154);
    // Preview.
    // The battery gauge under the photo resolution, right of the storage
    // estimate; the self-timer mark under the video resolution.
    case 49: return picture(2, 437, 38, 34, 18, 0x42);
    // The icon bar's icons (placed by the bar), with their pictures; the
    // flash, white balance and scene icons get theirs from their elements.
    case 50: return picture(2, 0, 0, 36, 32, 0x2E);   // card
    case 51: return picture(2, 0, 0, 36, 32, 0x30);   // stabilisation
    case 52: return picture(2, 0, 0, 36, 32, 0x34);   // macro
    case 55: return picture(2, 0, 0, 36, 32, 0x35);   // date printing
    case 57: return picture(2, 0, 0, 36, 32, 0x2F);   // D-Light
    case 58: return picture(2, 0, 0, 36, 32, 0x31);   // time lapse
    case 59: return picture(2, 0, 0, 36, 32, 0x32);   // smile detection
    case 60: return picture(2, 0, 0, 36, 32, 0x33);   // pre-record
    case 61: return picture(2, 9, 40, 36, 32, 0x36);  // self-timer
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 70:
    case 71: return box(2, 68, 196, int16_t(id == 62 ? 8 : 39 * (id - 62) + 6), 42, 0x01, 0x09, 0x00);
    case 73: return picture(2, 34, 14, 13, 12, 0x62);
    // Playback: the volume bar (frame, level, up and down) at the left.
    case 87: return box(2, 10, 82, 36, 76, 0x01, 0xFF, 0x20);
    case 88: return box(2, 10, 157, 36, 0, 0x05, 0x05, 0x00);
    case 104: return picture(2, 48, 44, 34, 40, 0x27);
    case 105: return picture(2, 48, 134, 34, 40, 0x25);
    case 93: return picture(2, 224, 104, 32, 32, 0x5A);  // processing bar
    case 95: return label(2, 0x00, 52, 6, 140, 28, 1, 0x01, 0x00);
    case 96: return label(5, 0x70, 0, 100, 480, 40, 41, 0x01, 0x02);
    case 98:
      return picture(2, 0, 0, 40, 32, 12);  // the preview's menu key
    // Playback: the start page's return button; the button bar along the
    // bottom, one button over each of its touch areas (return or stop,
    // previous, rewind or next, play, pause or slide show, forward,
    // next, delete); the file index at the top left, the movie's time at
    // the top right.
    case 94: return picture(2, 140, 90, 200, 60, 0x17);  // file error
    case 97: return picture(2, 140, 90, 200, 60, 348);   // no file
    case 102: return picture(2, 36, 184, 96, 47, 0x15);
    case 103: return picture(2, 406, 179, 60, 56, 4);
    case 106: return picture(2, 6, 179, 60, 56, 0x1D);
    case 107: return picture(2, 75, 179, 60, 56, 0x1B);
    case 108: return picture(2, 141, 179, 60, 56, 0x1F);
    case 109: return picture(2, 207, 179, 60, 56, 0x19);
    case 110: return picture(2, 273, 179, 60, 56, 6);
    case 111: return picture(2, 339, 179, 60, 56, 0x10);
    case 112: return box(2, 0, 175, 480, 65, 0x01, 0x09, 0x00);
    case 115: return label(2, 0xB0, 300, 4, 172, 28, 1, 0x01, 0x00);
    case 116: return label(2, 0x00, 53, 4, 200, 28, 3, 0x01, 0x00);
    // The remaining recording time under the remaining photo count (which
    // its element right-aligns to x 433 on the top line), both ending at
    // the same x.
    case 113: return label(2, 0xC0, 300, 32, 133, 28, 1, 0x01, 0x00);
    case 114: return label(2, 0x00, 300, 4, 130, 28, 2, 0x01, 0x00);
    // Popups.
    case 117: return box(5, 70, 50, 340, 140, 0x01, 0x04, 0x00);
    case 119: return label(5, 0x70, 70, 56, 340, 36, 0, 0x01, 0x00);
    case 120: return picture(5, 80, 102, 104, 80, 2);
    case 121: return picture(5, 187, 102, 104, 80, 2);
    case 122: return picture(5, 292, 102, 104, 80, 2);
    case 123: return picture(5, 128, 102, 104, 80, 2);
    case 124: return picture(5, 248, 102, 104, 80, 2);
    case 125: return label(5, 0x70, 80, 102, 104, 80, 0, 0x31, 0x36);
    case 126: return label(5, 0x70, 187, 102, 104, 80, 0, 0x31, 0x36);
    case 127: return label(5, 0x70, 292, 102, 104, 80, 0, 0x31, 0x36);
    case 128: return label(5, 0x70, 128, 102, 104, 80, 0, 0x31, 0x36);
    case 129: return label(5, 0x70, 248, 102, 104, 80, 0, 0x31, 0x36);
    default: break;
  }
  if (id >= 47 && id <= 112) return picture(2, 0, 0, 36, 32, 0);  // preview icons, placed by their elements
  return text(3, 0x00, 0, 0, 0);
}

constexpr GOBJ initial(uint32_t id) {
  if (id == 0) return GOBJ{GOBJ_SCREEN, 0, '?', 28, 0, 0, 480, 240, 0, 0};
  switch (id) {
    case 75:
    case 76:
    case 80:
    case 82:
    case 91:
    case 92: return rect(2, 0, 0, 2, 0x10);
    case 118: return rect(5, 0, 0, 2, 0x10);
    case GUI_OBJ_DATE_STAMP: return text(3, 0x00, 0, 56, 13);
    case GUI_OBJ_TIME_STAMP: return text(3, 0x00, 0, 56, 14);
    case GUI_OBJ_LOGO_STAMP: return bitmap(3, GUI_BMP_LOGO);
    case 573:
    case 576:
    case 577:
    case 578:
    case 579: return bitmap(5, 0);
    case GUI_OBJ_WARNING_LINE: return text(5, 0x70, 480, 28, 0);
    // The photo's file index (placed by the photo screen) on slot 3.
    case 575: return text(5, 0x00, 200, 28, 3);
    case 580:
    case 581:
    case 582:
    case 583: return text(5, 0x70, 0, 28, 0);
    default: break;
  }
  if (id <= 136) return screen_object(id);
  if (id <= 141) return rect(0, 24, 24, 4, 0);
  if (id <= 525) return rect(6, 24, 24, 2, 0);
  if (id <= 532) return rect(6, 8, 8, 2, 0);
  if (id <= 552) {
    // Free text lines: one 28-row line each, their text from its top. Shown
    // with GUI_Show_String the line reaches the screen's bottom edge, and
    // the text stays at the line's top where its caller put it.
    GOBJ o = text(6, 0x00, 480, 28, 21 + (id - GUI_OBJ_TEXT_LINE0));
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
