// The GUI resources of the demo application by name: the bitmaps of
// bitmaps.bin that gui/demoapp/res/drawn.txt names and its icons
// (icons/NNN_name.png), the strings of strings.bin that
// gui/demoapp/res/strings/00_english.txt names. Written by
// "mkgfxres ids" (the build's target gui_res_ids) from those files:
// name an id there, not here.
#pragma once

#include <stdint.h>

// ---- bitmap ids ----

// 68 x 52 button: "Video"
inline constexpr uint32_t GUI_BMP_MENU_TABS = 160;
// 68 x 52 button: "Resolution"
inline constexpr uint32_t GUI_BMP_MENU_VIDEO_ITEMS = 278;
// 68 x 52 button: "Resolution"
inline constexpr uint32_t GUI_BMP_MENU_PHOTO_ITEMS = 184;
// 68 x 52 button: "Scene"
inline constexpr uint32_t GUI_BMP_MENU_EFFECT_ITEMS = 130;
// 68 x 52 button: "Sound"
inline constexpr uint32_t GUI_BMP_MENU_SETTING_ITEMS = 264;
// 68 x 52 button: "Full HD (1080p30)"
inline constexpr uint32_t GUI_BMP_MENU_VIDEO_RES_OPTIONS = 288;
// 68 x 52 button: "Off"
inline constexpr uint32_t GUI_BMP_MENU_TIME_LAPSE_OPTIONS = 296;
// 68 x 52 button: "16MP"
inline constexpr uint32_t GUI_BMP_MENU_PHOTO_RES_OPTIONS = 194;
// 68 x 52 button: "Flash Auto"
inline constexpr uint32_t GUI_BMP_MENU_FLASH_OPTIONS = 168;
// 68 x 52 button: "Auto"
inline constexpr uint32_t GUI_BMP_MENU_ISO_OPTIONS = 174;
// 68 x 52 button: "Auto"
inline constexpr uint32_t GUI_BMP_MENU_SCENE_OPTIONS = 138;
// 68 x 52 button: "Auto"
inline constexpr uint32_t GUI_BMP_MENU_WB_OPTIONS = 152;
// 68 x 52 button: "Yes"
inline constexpr uint32_t GUI_BMP_MENU_DEFAULT_CHOICES = 200;
// 68 x 52 button: "Yes"
inline constexpr uint32_t GUI_BMP_MENU_FORMAT_CHOICES = 204;
// 68 x 52 button: "English"
inline constexpr uint32_t GUI_BMP_LANGUAGE = 208;
// 68 x 52 focus: "English"
inline constexpr uint32_t GUI_BMP_LANGUAGE_APPLIED = 236;
// 100 x 80 button: "On"
inline constexpr uint32_t GUI_BMP_TOGGLE_ON = 0x13A;
// 100 x 80 green: "On"
inline constexpr uint32_t GUI_BMP_TOGGLE_ON_CHOSEN = 0x13B;
// 100 x 80 button: "Off"
inline constexpr uint32_t GUI_BMP_TOGGLE_OFF = 0x138;
// 100 x 80 green: "Off"
inline constexpr uint32_t GUI_BMP_TOGGLE_OFF_CHOSEN = 0x139;
// 96 x 47 blue: ◀
inline constexpr uint32_t GUI_BMP_EXIT = 0x133;
// 96 x 47 pressed: ◀
inline constexpr uint32_t GUI_BMP_EXIT_PRESSED = 0x134;
// 96 x 77 blue: ▼
inline constexpr uint32_t GUI_BMP_PAGE_DOWN = 0x13C;
// 96 x 77 pressed: ▼
inline constexpr uint32_t GUI_BMP_PAGE_DOWN_PRESSED = 0x13D;
// 96 x 77 blue: ▲
inline constexpr uint32_t GUI_BMP_PAGE_UP = 0x13E;
// 96 x 77 pressed: ▲
inline constexpr uint32_t GUI_BMP_PAGE_UP_PRESSED = 0x13F;
// 40 x 32 blue: ☰
inline constexpr uint32_t GUI_BMP_MENU_KEY = 12;
// 104 x 80 button: @none
inline constexpr uint32_t GUI_BMP_POPUP_BUTTON = 2;
// 104 x 80 pressed: @none
inline constexpr uint32_t GUI_BMP_POPUP_BUTTON_PRESSED = 3;
// 132 x 48 blue: @none
inline constexpr uint32_t GUI_BMP_CANCEL = 0x14D;
// 132 x 48 pressed: @none
inline constexpr uint32_t GUI_BMP_CANCEL_PRESSED = 0x14E;
// 132 x 48 green: @none
inline constexpr uint32_t GUI_BMP_OK = 0x14F;
// 132 x 48 pressed: @none
inline constexpr uint32_t GUI_BMP_OK_PRESSED = 0x150;
// 104 x 56 button: @none
inline constexpr uint32_t GUI_BMP_FIELD = 0x152;
// 104 x 56 focus: @none
inline constexpr uint32_t GUI_BMP_FIELD_FOCUS = 0x153;
// 80 x 56 blue: ▼
inline constexpr uint32_t GUI_BMP_FIELD_DOWN = 0x154;
// 80 x 56 pressed: ▼
inline constexpr uint32_t GUI_BMP_FIELD_DOWN_PRESSED = 0x155;
// 80 x 56 blue: ▲
inline constexpr uint32_t GUI_BMP_FIELD_UP = 0x156;
// 80 x 56 pressed: ▲
inline constexpr uint32_t GUI_BMP_FIELD_UP_PRESSED = 0x157;
// 32 x 32 icon: ◐
inline constexpr uint32_t GUI_BMP_PROCESSING_FIRST = 0x5A;
// 13 x 12 red: @disc
inline constexpr uint32_t GUI_BMP_REC_MARK = 0x62;
// 29 x 18 icon: ❚❚
inline constexpr uint32_t GUI_BMP_REC_PAUSED = 0x51;
// 34 x 18 gauge: @battery 0
inline constexpr uint32_t GUI_BMP_BATTERY_EMPTY = 0x3F;
// 34 x 18 gauge: @battery 1
inline constexpr uint32_t GUI_BMP_BATTERY_1 = 0x40;
// 34 x 18 gauge: @battery 2
inline constexpr uint32_t GUI_BMP_BATTERY_2 = 0x41;
// 34 x 18 gauge: @battery 3
inline constexpr uint32_t GUI_BMP_BATTERY_FULL = 0x42;
// 34 x 18 red: ⚠
inline constexpr uint32_t GUI_BMP_ADAPTOR_WARNING = 0x45;
// 40 x 30 badge: FHD|60
inline constexpr uint32_t GUI_BMP_VIDEO_FHD60 = 0x70;
// 40 x 30 badge: FHD|30
inline constexpr uint32_t GUI_BMP_VIDEO_FHD30 = 0x6F;
// 40 x 30 badge: HD|60
inline constexpr uint32_t GUI_BMP_VIDEO_HD60 = 0x72;
// 40 x 30 badge: HD|30
inline constexpr uint32_t GUI_BMP_VIDEO_HD30 = 0x71;
// 40 x 30 badge: WVGA
inline constexpr uint32_t GUI_BMP_VIDEO_WVGA = 0x75;
// 40 x 30 badge: VGA
inline constexpr uint32_t GUI_BMP_VIDEO_VGA = 0x74;
// 40 x 30 badge: QVGA
inline constexpr uint32_t GUI_BMP_VIDEO_QVGA = 0x73;
// 40 x 30 badge: SLOW
inline constexpr uint32_t GUI_BMP_VIDEO_SLOW = 0x6A;
// 40 x 30 badge: SD
inline constexpr uint32_t GUI_BMP_VIDEO_SD = 0x6E;
// 40 x 30 badge: SD
inline constexpr uint32_t GUI_BMP_NONE = 374;
// 34 x 24 badge: "16MP"
inline constexpr uint32_t GUI_BMP_PHOTO_16M = 0x53;
// 34 x 24 badge: "5MP"
inline constexpr uint32_t GUI_BMP_PHOTO_5M = 0x55;
// 34 x 24 badge: "3MP"
inline constexpr uint32_t GUI_BMP_PHOTO_3M = 0x54;
// 34 x 24 badge: JPG
inline constexpr uint32_t GUI_BMP_PHOTO_JPG = 0x52;
// 34 x 30 icon: SD
inline constexpr uint32_t GUI_BMP_ICON_CARD = 0x2E;
// 34 x 30 icon: ⚡A
inline constexpr uint32_t GUI_BMP_ICON_FLASH_AUTO = 0x48;
// 34 x 30 icon: ⚡◉
inline constexpr uint32_t GUI_BMP_ICON_FLASH_RED_EYE = 0x4A;
// 34 x 30 icon: ⚡✕
inline constexpr uint32_t GUI_BMP_ICON_FLASH_OFF = 0x49;
// 34 x 30 icon: D+
inline constexpr uint32_t GUI_BMP_ICON_DLIGHT = 0x2F;
// 34 x 30 icon: ((✋))
inline constexpr uint32_t GUI_BMP_ICON_EIS = 0x30;
// 34 x 30 icon: TL
inline constexpr uint32_t GUI_BMP_ICON_TIME_LAPSE = 0x31;
// 34 x 30 icon: ☺
inline constexpr uint32_t GUI_BMP_ICON_SMILE = 0x32;
// 34 x 30 icon: PRE
inline constexpr uint32_t GUI_BMP_ICON_PRERECORD = 0x33;
// 34 x 30 icon: ✿
inline constexpr uint32_t GUI_BMP_ICON_MACRO = 0x34;
// 34 x 30 icon: WB|☀
inline constexpr uint32_t GUI_BMP_ICON_WB_DAYLIGHT = 0x7A;
// 34 x 30 icon: WB|FL
inline constexpr uint32_t GUI_BMP_ICON_WB_FLUORESCENT = 0x7B;
// 34 x 30 icon: WB|TU
inline constexpr uint32_t GUI_BMP_ICON_WB_TUNGSTEN = 0x7C;
// 34 x 30 icon: ☾
inline constexpr uint32_t GUI_BMP_ICON_SCENE_NIGHT = 0x67;
// 34 x 30 icon: BL
inline constexpr uint32_t GUI_BMP_ICON_SCENE_BL = 0x63;
// 34 x 30 icon: B/W
inline constexpr uint32_t GUI_BMP_ICON_SCENE_BW = 0x64;
// 34 x 30 icon: CL
inline constexpr uint32_t GUI_BMP_ICON_SCENE_CL = 0x65;
// 34 x 30 icon: NEG
inline constexpr uint32_t GUI_BMP_ICON_SCENE_NEG = 0x66;
// 34 x 30 icon: SKIN
inline constexpr uint32_t GUI_BMP_ICON_SCENE_SKIN = 0x68;
// 34 x 30 icon: DATE
inline constexpr uint32_t GUI_BMP_ICON_DATE = 0x35;
// 34 x 30 icon: ◷
inline constexpr uint32_t GUI_BMP_ICON_SELFTIMER = 0x36;
// 60 x 56 blue: ↩
inline constexpr uint32_t GUI_BMP_PB_RETURN = 0x1D;
// 60 x 56 pressed: ↩
inline constexpr uint32_t GUI_BMP_PB_RETURN_PRESSED = 0x1E;
// 60 x 56 blue: ■
inline constexpr uint32_t GUI_BMP_PB_STOP = 0x23;
// 60 x 56 pressed: ■
inline constexpr uint32_t GUI_BMP_PB_STOP_PRESSED = 0x24;
// 60 x 56 blue: ▮◀
inline constexpr uint32_t GUI_BMP_PB_PREV = 0x1B;
// 60 x 56 pressed: ▮◀
inline constexpr uint32_t GUI_BMP_PB_PREV_PRESSED = 0x1C;
// 60 x 56 blue: ▶▮
inline constexpr uint32_t GUI_BMP_PB_NEXT = 0x10;
// 60 x 56 pressed: ▶▮
inline constexpr uint32_t GUI_BMP_PB_NEXT_PRESSED = 0x11;
// 60 x 56 blue: ◀◀
inline constexpr uint32_t GUI_BMP_PB_REWIND = 0x1F;
// 60 x 56 pressed: ◀◀
inline constexpr uint32_t GUI_BMP_PB_REWIND_PRESSED = 0x20;
// 60 x 56 blue: ▶▶
inline constexpr uint32_t GUI_BMP_PB_FORWARD = 6;
// 60 x 56 pressed: ▶▶
inline constexpr uint32_t GUI_BMP_PB_FORWARD_PRESSED = 7;
// 60 x 56 blue: ▶
inline constexpr uint32_t GUI_BMP_PB_PLAY = 0x19;
// 60 x 56 pressed: ▶
inline constexpr uint32_t GUI_BMP_PB_PLAY_PRESSED = 0x1A;
// 60 x 56 blue: ❚❚
inline constexpr uint32_t GUI_BMP_PB_PAUSE = 0x12;
// 60 x 56 pressed: ❚❚
inline constexpr uint32_t GUI_BMP_PB_PAUSE_PRESSED = 0x13;
// 60 x 56 blue: ▶▣
inline constexpr uint32_t GUI_BMP_PB_SLIDE = 0x21;
// 60 x 56 pressed: ▶▣
inline constexpr uint32_t GUI_BMP_PB_SLIDE_PRESSED = 0x22;
// 60 x 56 blue: ✕
inline constexpr uint32_t GUI_BMP_PB_DELETE = 4;
// 60 x 56 pressed: ✕
inline constexpr uint32_t GUI_BMP_PB_DELETE_PRESSED = 5;
// 96 x 47 blue: ↩
inline constexpr uint32_t GUI_BMP_PB_HOME_RETURN = 0x15;
// 96 x 47 pressed: ↩
inline constexpr uint32_t GUI_BMP_PB_HOME_RETURN_PRESSED = 0x16;
// 34 x 40 blue: +
inline constexpr uint32_t GUI_BMP_VOLUME_UP = 0x27;
// 34 x 40 pressed: +
inline constexpr uint32_t GUI_BMP_VOLUME_UP_PRESSED = 0x28;
// 34 x 40 blue: −
inline constexpr uint32_t GUI_BMP_VOLUME_DOWN = 0x25;
// 34 x 40 pressed: −
inline constexpr uint32_t GUI_BMP_VOLUME_DOWN_PRESSED = 0x26;
// 348-373: 200 x 60 badge: "NO FILE"
inline constexpr uint32_t GUI_BMP_NO_FILE = 348;
// 200 x 60 badge: File Error
inline constexpr uint32_t GUI_BMP_FILE_ERROR = 0x17;
// 001_record.png
inline constexpr uint32_t GUI_BMP_RECORD = 1;
// 347_logo.png
inline constexpr uint32_t GUI_BMP_LOGO = 347;

// ---- string ids ----

// Firmware Update?
inline constexpr uint32_t GUI_STR_FW_UPDATE_TITLE = 9;
// On
inline constexpr uint32_t GUI_STR_ON = 129;
// Off
inline constexpr uint32_t GUI_STR_OFF = 130;
// Confirm?
inline constexpr uint32_t GUI_STR_CONFIRM = 134;
// Delete
inline constexpr uint32_t GUI_STR_DELETE = 135;
// Yes
inline constexpr uint32_t GUI_STR_YES = 137;
// All
inline constexpr uint32_t GUI_STR_ALL = 138;
// No
inline constexpr uint32_t GUI_STR_NO = 139;
// CARD LOCKED
inline constexpr uint32_t GUI_STR_CARD_LOCKED = 142;
