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
#include "src/ui/gui_res_ids.h"

enum : uint32_t {
  GUI_LAYOUT_OBJECTS = 584,
};

// The objects that the screens address by name (the layout's records by
// id; a name ending in 0 or FIRST is the first of a run).

// Menu screen.
inline constexpr uint32_t GUI_OBJ_MENU_BG = 1;
inline constexpr uint32_t GUI_OBJ_MENU_TITLE_BAR = 2;
inline constexpr uint32_t GUI_OBJ_MENU_TITLE = 3;
inline constexpr uint32_t GUI_OBJ_MENU_EXIT_FRAME = 4;
inline constexpr uint32_t GUI_OBJ_MENU_EXIT = 5;
inline constexpr uint32_t GUI_OBJ_MENU_TOGGLE0 = 6;  // 6 and 7
inline constexpr uint32_t GUI_OBJ_MENU_TOGGLE1 = 7;
inline constexpr uint32_t GUI_OBJ_MENU_TV_FRAME = 8;
inline constexpr uint32_t GUI_OBJ_MENU_PAL = 9;
inline constexpr uint32_t GUI_OBJ_MENU_NTSC = 10;
inline constexpr uint32_t GUI_OBJ_MENU_PAGE_UP = 11;
inline constexpr uint32_t GUI_OBJ_MENU_PAGE_DOWN = 12;
inline constexpr uint32_t GUI_OBJ_MENU_ICON = 13;
inline constexpr uint32_t GUI_OBJ_MENU_BUTTON0 = 14;  // 14-21
inline constexpr uint32_t GUI_OBJ_MENU_WARNING_TEXT = 22;
inline constexpr uint32_t GUI_OBJ_MENU_WARNING_BOX = 23;

// Date and time screen.
inline constexpr uint32_t GUI_OBJ_DATE_BG = 24;
inline constexpr uint32_t GUI_OBJ_DATE_OK = 25;
inline constexpr uint32_t GUI_OBJ_DATE_CANCEL = 26;
inline constexpr uint32_t GUI_OBJ_DATE_TITLE = 27;
inline constexpr uint32_t GUI_OBJ_DATE_OK_TEXT = 28;
inline constexpr uint32_t GUI_OBJ_DATE_CANCEL_TEXT = 29;
inline constexpr uint32_t GUI_OBJ_DATE_FIELD0 = 30;  // 30-35, their texts 36-41
inline constexpr uint32_t GUI_OBJ_DATE_AM_PM = 35;   // the last field
inline constexpr uint32_t GUI_OBJ_DATE_TEXT0 = 36;
inline constexpr uint32_t GUI_OBJ_DATE_SEP0 = 42;  // 42-44: the separators between the fields
inline constexpr uint32_t GUI_OBJ_DATE_UP = 45;
inline constexpr uint32_t GUI_OBJ_DATE_DOWN = 46;

// Preview.
inline constexpr uint32_t GUI_OBJ_VIDEO_RES = 47;
inline constexpr uint32_t GUI_OBJ_PHOTO_RES = 48;
inline constexpr uint32_t GUI_OBJ_BATTERY = 49;
inline constexpr uint32_t GUI_OBJ_ICON_CARD = 50;
inline constexpr uint32_t GUI_OBJ_ICON_EIS = 51;
inline constexpr uint32_t GUI_OBJ_ICON_MACRO = 52;
inline constexpr uint32_t GUI_OBJ_ICON_WB = 53;
inline constexpr uint32_t GUI_OBJ_ICON_SCENE = 54;
inline constexpr uint32_t GUI_OBJ_ICON_DATE = 55;
inline constexpr uint32_t GUI_OBJ_ICON_FLASH = 56;
inline constexpr uint32_t GUI_OBJ_ICON_DLIGHT = 57;
inline constexpr uint32_t GUI_OBJ_ICON_TIME_LAPSE = 58;
inline constexpr uint32_t GUI_OBJ_ICON_SMILE = 59;
inline constexpr uint32_t GUI_OBJ_ICON_PRERECORD = 60;
inline constexpr uint32_t GUI_OBJ_SELFTIMER = 61;
inline constexpr uint32_t GUI_OBJ_ICON_BAR0 = 62;  // 62-71: the icon bar's background for 0-9 icons
inline constexpr uint32_t GUI_OBJ_PIV = 72;
inline constexpr uint32_t GUI_OBJ_REC_INDICATOR = 73;
inline constexpr uint32_t GUI_OBJ_ZOOM_FIRST = 74;  // 74-80: the zoom bar
inline constexpr uint32_t GUI_OBJ_ZOOM_LEVEL = 75;
inline constexpr uint32_t GUI_OBJ_ZOOM_ABOVE_LINE = 76;
inline constexpr uint32_t GUI_OBJ_ZOOM_SCALE = 77;
inline constexpr uint32_t GUI_OBJ_ZOOM_TOP = 78;
inline constexpr uint32_t GUI_OBJ_ZOOM_TOP_END = 79;
inline constexpr uint32_t GUI_OBJ_ZOOM_LINE = 80;
inline constexpr uint32_t GUI_OBJ_MDETECT_FIRST = 81;  // 81-85: the motion-detection bar
inline constexpr uint32_t GUI_OBJ_MDETECT_LEVEL = 82;
inline constexpr uint32_t GUI_OBJ_MDETECT_SCALE = 83;
inline constexpr uint32_t GUI_OBJ_MDETECT_TOP = 84;
inline constexpr uint32_t GUI_OBJ_MDETECT_FULL = 85;
inline constexpr uint32_t GUI_OBJ_PROCESSING_BAR = 93;
inline constexpr uint32_t GUI_OBJ_REC_TIME = 95;
inline constexpr uint32_t GUI_OBJ_WARNING = 96;
inline constexpr uint32_t GUI_OBJ_PREVIEW_MENU_KEY = 98;
inline constexpr uint32_t GUI_OBJ_PREVIEW_BUTTON1 = 99;  // the touch buttons beside the menu key
inline constexpr uint32_t GUI_OBJ_PREVIEW_BUTTON2 = 100;
inline constexpr uint32_t GUI_OBJ_PREVIEW_BUTTON_MIN = 101;
inline constexpr uint32_t GUI_OBJ_STORAGE_VIDEO = 113;
inline constexpr uint32_t GUI_OBJ_STORAGE_PHOTO = 114;

// Playback screens.
inline constexpr uint32_t GUI_OBJ_PB_RES = 86;
inline constexpr uint32_t GUI_OBJ_VOLUME_FRAME = 87;  // the volume bar: 87-89, 104, 105
inline constexpr uint32_t GUI_OBJ_VOLUME_LEVEL = 88;
inline constexpr uint32_t GUI_OBJ_VOLUME_MARK = 89;
inline constexpr uint32_t GUI_OBJ_PB_UPLOAD = 90;  // the web-upload mark
inline constexpr uint32_t GUI_OBJ_PB_MAP_FRAME = 91;
inline constexpr uint32_t GUI_OBJ_PB_MAP_WINDOW = 92;
inline constexpr uint32_t GUI_OBJ_FILE_ERROR = 94;
inline constexpr uint32_t GUI_OBJ_NO_FILE = 97;
inline constexpr uint32_t GUI_OBJ_PB_HOME_RETURN = 102;
inline constexpr uint32_t GUI_OBJ_PB_DELETE = 103;
inline constexpr uint32_t GUI_OBJ_VOLUME_UP = 104;
inline constexpr uint32_t GUI_OBJ_VOLUME_DOWN = 105;

// The button bar along the bottom (106-111 over its touch areas, 112 its
// background): return or stop, previous, rewind or next, play or pause
// or slide show, forward, next.
inline constexpr uint32_t GUI_OBJ_PB_BAR_RETURN = 106;
inline constexpr uint32_t GUI_OBJ_PB_BAR_PREV = 107;
inline constexpr uint32_t GUI_OBJ_PB_BAR_REWIND = 108;
inline constexpr uint32_t GUI_OBJ_PB_BAR_PLAY = 109;
inline constexpr uint32_t GUI_OBJ_PB_BAR_FORWARD = 110;
inline constexpr uint32_t GUI_OBJ_PB_BAR_NEXT = 111;
inline constexpr uint32_t GUI_OBJ_PB_BAR = 112;
inline constexpr uint32_t GUI_OBJ_PB_LENGTH = 115;
inline constexpr uint32_t GUI_OBJ_PB_FILE_INDEX = 116;

// Popups.
inline constexpr uint32_t GUI_OBJ_POPUP_BG = 117;
inline constexpr uint32_t GUI_OBJ_POPUP_TITLE = 119;
inline constexpr uint32_t GUI_OBJ_POPUP_BUTTON0 = 120;  // 120-122 three buttons, 123 and 124 two
inline constexpr uint32_t GUI_OBJ_POPUP_YES = 123;
inline constexpr uint32_t GUI_OBJ_POPUP_NO = 124;
inline constexpr uint32_t GUI_OBJ_POPUP_TEXT0 = 125;  // 125-127: the three buttons' texts
inline constexpr uint32_t GUI_OBJ_POPUP_YES_TEXT = 128;
inline constexpr uint32_t GUI_OBJ_POPUP_NO_TEXT = 129;

// Stamps and the texts over the screen.
inline constexpr uint32_t GUI_OBJ_DATE_STAMP = 130;
inline constexpr uint32_t GUI_OBJ_TIME_STAMP = 131;
inline constexpr uint32_t GUI_OBJ_LOGO_STAMP = 134;
inline constexpr uint32_t GUI_OBJ_OSD_DATE = 135;
inline constexpr uint32_t GUI_OBJ_OSD_TIME = 136;
inline constexpr uint32_t GUI_OBJ_TEXT_LINE0 = 533;  // 533-552 on strings 21-40
inline constexpr uint32_t GUI_OBJ_FOCUS_FRAME = 573;
inline constexpr uint32_t GUI_OBJ_WARNING_LINE = 574;
inline constexpr uint32_t GUI_OBJ_PHOTO_INDEX = 575;
inline constexpr uint32_t GUI_OBJ_PB_STRIP = 576;  // the photo screen's strip of file cells
inline constexpr uint32_t GUI_OBJ_PB_CELL0 = 577;  // 577-583: seven cells around the current photo

extern std::array<GOBJ, GUI_LAYOUT_OBJECTS> gui_layout_objects;
extern const GOBJ_LAYOUT gui_layouts[1];
// The records back to their initial values (a fresh boot, tests).
void gui_layout_reset();
