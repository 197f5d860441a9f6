// The firmware's layout: 584 object records (ids 0-583) and the layout
// table of one layout that the application's start-up hands to
// GUI_Set_Layouts. Object 0 is the screen (480 x 240, font height 28,
// substitute "?"). The screens give ids 1-136 and 573-583 their places
// and texts at run time; 137-532 are rectangles placed and sized by their
// users, 533-552 the twenty free text lines on dynamic strings 21-40,
// 553-572 outline rectangles.
#pragma once

#include <array>
#include <cstdint>

#include "src/ui/gobj.h"

enum : uint32_t {
  GUI_LAYOUT_OBJECTS = 584,
  GUI_OBJ_DATE_STAMP = 130,
  GUI_OBJ_TIME_STAMP = 131,
  GUI_OBJ_LOGO_STAMP = 134,
  GUI_OBJ_TEXT_LINE0 = 533,  // 533-552 on strings 21-40
  GUI_OBJ_WARNING_LINE = 574,
  GUI_BMP_LOGO = 347,  // the logo stamp's picture (128 x 64)
};

extern std::array<GOBJ, GUI_LAYOUT_OBJECTS> gui_layout_objects;
extern const GOBJ_LAYOUT gui_layouts[1];
// The records back to their initial values (a fresh boot, tests).
void gui_layout_reset();
