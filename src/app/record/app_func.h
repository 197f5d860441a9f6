// The record application's capture and preview functions (App_Func_*),
// shared by the record screen, the high-frame-rate handler and the
// playback screens. Application main task.
//
// Not there yet: the first-preview set-up, the card and battery warning
// timers, the self-timer countdown, PIV, the stamps and the OSD info
// setting.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Self-timer ticks since the full press (> 0 while it counts down). */
extern int gn_AppFunc_SelftimerCounter;
/* 1 while a pre-record cancel is under way. */
extern int prerecord_cancelling;
/* 1 while a picture-in-video capture runs. */
extern uint32_t gbPivRunning;

/* App_Func_Enter_Preview_Mode: src/app/framework/app_record.h. */
/* The preview's low-battery blinker (timer class 2; the battery icon's
 * blinking on the preview is not there yet: logged). */
void App_Func_Timer_BatteryLow(int arg);
/* The flash-ready poll (timer class 2): asks HXC_Flash_Is_Ready and
 * unregisters itself once the flash is ready. */
void App_Func_Timer_Flash(int arg);
/* The record pipe's photo quality 95. */
void App_Func_Set_Photo_Quality(void);
/* The photo configuration for an aspect code (0: from the photo
 * resolution); only logged yet (the still sizes belong to the photo
 * recorder). */
void App_Func_Set_Photo_Config(int aspect);
/* 1: start the pre-record buffer when pre-record is on (registers the
 * recording timer); other values cancel a running pre-record. 1 when
 * something was started or cancelled, else 0. */
int App_Func_Set_PreRecord(int on);
/* The information display (OSD mode n, 2 when above): stored in the
 * preferences and the preview redrawn; mode 2 with the menu current
 * closes the menu. */
void App_Func_Set_Info_Status(int n);
/* Record mode 14 only (else 0 at once): -1 when the card is locked, full
 * or not usable for photos (mode 1, a half press, also plays the warning
 * sound and shows the card warning), else 0. */
int App_Func_MemoryFull_VGA_Hack(int mode);
/* Time lapse at a record start and at the return to preview. */
void App_Func_Lapse_Start(void);
void App_Func_Lapse_Stop(void);
/* The aflags bit of the record screen: the stabiliser was switched off for
 * a picture-in-video capture. */
#define APP_FLAG_PIV_EIS 0x100000u
/* The PIV check: 0 allowed; -1 digital zoom beyond 486, -2 a high frame
 * rate, -3 1080p with dual streams. */
int App_Func_Piv_Check(void);
/* A picture-in-video capture during a movie (full press): refused while
 * one runs (gbPivRunning), outside a movie, with time lapse, paused, with
 * date printing and dual streams, by the PIV check or when the recorder
 * cannot take one; else starts the capture and the icon timer. */
void App_Func_Piv(void);
/* The PIV icon timer (class 4, 100 ms): the icon's bitmaps 0x56, 0x57,
 * 0x58 at ticks 2, 4, 6 (the stabiliser back on at 6 when the capture
 * switched it off), removed at tick 10; event 2 ends the sequence (icon
 * hidden, gbPivRunning and the count 0, the stabiliser back on when still
 * off). */
void App_Func_Piv_Timer(int eid);
#ifdef __cplusplus
}
/* The PIV timer under the capture functions' name: the same handler, so
 * registering or removing either name is the same timer entry. */
constexpr void (*const App_Func_Timer_Piv)(int eid) = App_Func_Piv_Timer;
extern "C" {
#endif
/* The PIV tick count (0 between sequences). */
uint32_t App_Func_Piv_Ticks(void);

/* The self-timer (class 4, 100 ms): the lamp blinks every 0.5 s, then
 * every 0.3 s, then every 0.1 s; at tick 101 the self-timer is switched
 * off (used once) and the full press posted. */
void App_Func_Timer_Selftimer(int eid);

/* The language strings of the record screen's warnings. */
enum {
  APP_STR_MAX_FILE = 0x2b,    /* "Max filesize is reached!" */
  APP_STR_CARD_LOCKED = 0x8e, /* "CARD LOCKED" */
  APP_STR_MEMORY_FULL = 0x8f, /* "MEMORY FULL" */
};

/* A card warning (a language string id above) in the warning text 0x23e,
 * blinking on its timer (class 2): shown three times for 0.5 s within
 * 2.5 s. */
void App_Func_Warn_Card(uint32_t string_id);
/* A warning the language table has no string for ("NO CARD", "BATTERY
 * LOW" ...): its text in the warning slot (41), shown on the warning text
 * 0x23e and blinking as a card warning. */
void App_Func_Warn_Text(const char* text);
void App_Func_Timer_CardWarning(int eid);

/* Clears the self-timer count. */
void App_Func_Reset_Selftimer(void);

/* The first preview after power-on, once: the still-capture mode, the
 * lens curve reset when asked, the focus near-end allowance -10. */
void App_Func_First_Preview(void);

/* The photo size of pref_photo_res in the sensor's still table (0 x 0
 * without a sensor), logged. */
void App_Func_Get_Photo_Resolution(uint32_t* width, uint32_t* height);
/* The still-capture mode word of that size and the lens to the recorder
 * (0xba001056) and the image-algorithm manager (0xc500106d; a refusal is
 * logged): the factory screens' twin of app_set_capture_mode. */
void App_Func_Set_Capture_Mode(void);
/* The empty-battery and wrong-adaptor warnings: the warning sound, the
 * battery timer (class 2), the battery icon with bitmap 0x3f / 0x45. */
void App_Func_Warn_BatteryLow(void);
void App_Func_Warn_Adaptor(void);
/* Class 2: the macro switch's delayed key: at its tick, unregistered, the
 * macro release (switch 21 reads non-zero) or press posted. */
void App_Func_Timer_MacroDelay(int eid);
/* The self-timer option toggled (0 on, 1 off; above 1 becomes 0); off
 * ends a countdown (its timer, the count) and lights the lamp; on drops
 * the card warning's timer; the icon shown. */
void App_Func_Switch_SelfTimer(void);
/* Logs "App_Func_Switch_Resolution()"; the resolution menu to option 1
 * when the sensor's current video resolution is the preference's or 7 or
 * more, else 0; D-light on when its own word is set; the preview OSD
 * redrawn. No caller in this firmware. */
void App_Func_Switch_Resolution(void);

/* At a record start: the movie blend set up when date printing or a stamp
 * overlay is on, the date stamp rendered for a movie (mode 1). */
void App_Func_Stamp(void);

/* Before the record screen dispatches msg: the keys that end motion
 * detection (0x06..0x0e, the shutter, 0x1a..0x1d, and the record key
 * unless the detector pressed it itself) disable it; the zoom keys, 0x14..
 * 0x19 and every other word leave it on. */
void App_Func_Check_MDetect_Disable(uint32_t msg);
/* Ends smile detection for a capture that will not run: the suspension
 * mark cleared, face and smile detection off, the smile-shutter option off
 * through its menu node. */
void App_Func_SmileDetect_Finish(void);

/* Back to the power-on state (tests). */
void app_func_reset(void);

#ifdef __cplusplus
}
#endif
