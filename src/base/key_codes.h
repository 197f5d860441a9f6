// The camcorder's keys: one code per key, the name the test-script player
// and the simulator's control socket give it, and the kinds of a key
// report. The key layer reports (code, kind); the application receives
// HMSG_KEY_DOWN + code and HMSG_KEY_UP + code (app_msg.h). Every layer that
// deals with keys (the key layer and its remote table, the screens, the
// simulated board) takes the codes from here.
//
// Sources: GPIO keys are down at level 0 except the power switch (GPIO 30,
// down at level 1); the remote sends the raw direction and zoom codes
// 0x00-0x05, which the main loop remaps to the body's codes, and the keys
// 0x06-0x09 that only the remote has.
#pragma once

#include <stdint.h>

// ---- key codes ----
// The remote's raw direction and zoom keys (remapped to UP..RIGHT, TELE, WIDE).
#define HXC_KEY_RAW_UP 0x00
#define HXC_KEY_RAW_DOWN 0x01
#define HXC_KEY_RAW_LEFT 0x02
#define HXC_KEY_RAW_RIGHT 0x03
#define HXC_KEY_RAW_TELE 0x04
#define HXC_KEY_RAW_WIDE 0x05
// Keys of the remote only (IR_RETURN also leaves the menus).
#define HXC_KEY_IR_RETURN 0x06
#define HXC_KEY_IR_FF 0x07
#define HXC_KEY_IR_RR 0x08
#define HXC_KEY_IR_DELETE 0x09
#define HXC_KEY_UP 0x0a
#define HXC_KEY_DOWN 0x0b
#define HXC_KEY_LEFT 0x0c
#define HXC_KEY_RIGHT 0x0d
#define HXC_KEY_ENTER 0x0e        // remote
#define HXC_KEY_TELE 0x0f         // GPIO 31: zoom in
#define HXC_KEY_WIDE 0x10         // GPIO 84: zoom out
#define HXC_KEY_RECORD 0x11       // GPIO 95, remote
#define HXC_KEY_SHUT1 0x12        // GPIO 43: shutter half press
#define HXC_KEY_SHUT2 0x13        // GPIO 42, remote: shutter full press
#define HXC_KEY_MODE 0x14         // remote
#define HXC_KEY_MACRO_DELAY 0x15  // posted by the record screen's macro timer
#define HXC_KEY_POWER 0x16        // GPIO 30: the power switch
#define HXC_KEY_LCD_ROTATE 0x17   // GPIO 62: the LCD rotation switch
#define HXC_KEY_COVER 0x18        // GPIO 29: the cover switch
#define HXC_KEY_REC_ENTER 0x19    // the record screen's enter word (no key produces it)
#define HXC_KEY_RECPLAY 0x1a      // GPIO 41, remote: record / play mode
#define HXC_KEY_PLAYBACK 0x1b     // GPIO 74, remote: playback; leaves the menus
#define HXC_KEY_EIS 0x1c          // GPIO 82: stabilisation
#define HXC_KEY_PAUSE 0x1d        // GPIO 37, remote
// The last code the key layer produces.
#define HXC_KEY_LAST 0x1d

// ---- kinds of a key report ----
#define BUTTON_KIND_PRESS 0
#define BUTTON_KIND_RELEASE 1
#define BUTTON_KIND_HOLD 2

#ifdef __cplusplus

// A key's code and its name.
struct HXC_KEY_NAME {
  int code;
  const char* name;
};

// Every named key, in code order.
inline constexpr HXC_KEY_NAME HXC_KEY_NAMES[] = {
    {HXC_KEY_RAW_UP, "RAW_UP"},
    {HXC_KEY_RAW_DOWN, "RAW_DOWN"},
    {HXC_KEY_RAW_LEFT, "RAW_LEFT"},
    {HXC_KEY_RAW_RIGHT, "RAW_RIGHT"},
    {HXC_KEY_RAW_TELE, "RAW_TELE"},
    {HXC_KEY_RAW_WIDE, "RAW_WIDE"},
    {HXC_KEY_IR_RETURN, "IR_RETURN"},
    {HXC_KEY_IR_FF, "IR_FF"},
    {HXC_KEY_IR_RR, "IR_RR"},
    {HXC_KEY_IR_DELETE, "IR_DELETE"},
    {HXC_KEY_UP, "UP"},
    {HXC_KEY_DOWN, "DOWN"},
    {HXC_KEY_LEFT, "LEFT"},
    {HXC_KEY_RIGHT, "RIGHT"},
    {HXC_KEY_ENTER, "ENTER"},
    {HXC_KEY_TELE, "TELE"},
    {HXC_KEY_WIDE, "WIDE"},
    {HXC_KEY_RECORD, "RECORD"},
    {HXC_KEY_SHUT1, "SHUT1"},
    {HXC_KEY_SHUT2, "SHUT2"},
    {HXC_KEY_MODE, "MODE"},
    {HXC_KEY_MACRO_DELAY, "MACRO_DELAY"},
    {HXC_KEY_POWER, "POWER"},
    {HXC_KEY_LCD_ROTATE, "ROTATE"},
    {HXC_KEY_COVER, "COVER"},
    {HXC_KEY_REC_ENTER, "REC_ENTER"},
    {HXC_KEY_RECPLAY, "RECPLAY"},
    {HXC_KEY_PLAYBACK, "KEY_1B"},
    {HXC_KEY_EIS, "KEY_1C"},
    {HXC_KEY_PAUSE, "KEY_1D"},
};

// The name of key code, nullptr for a code without a key.
constexpr const char* hxc_key_name(int code) {
  for (const HXC_KEY_NAME& k : HXC_KEY_NAMES)
    if (k.code == code) return k.name;
  return nullptr;
}

#endif
