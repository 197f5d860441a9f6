// The test-script player: a production or test station drives the
// camcorder from SCRIPT\TestScript.txt on the current drive. One line runs
// per 100 ms application tick (timer class 4): keys are posted to the
// application queue as real key presses, WAIT and RECWAIT pause the
// script, LOOP NN ... LOOP END repeat a block (3 deep), LCD1..LCD5 write a
// line of text on the screen, READ/LCDREADn read the firmware version or
// the battery, FUNCTION runs the microphone calibration and verification
// or deletes the script, EXIT stops. Every script line appends one line to
// SCRIPT\ScriptResult.csv beside it, with the handler's error text on a
// line of its own below it. Logs go to the application log, category 2.
//
// Contexts: the application main task (timer class 4 handlers).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the script exists and is not empty on the current drive (the
 * drive letter of both paths is set first), else 0. */
int IsExistScriptFile(void);
/* The running flag. */
int script_is_running(void);
/* The interactive start: the script menu, and with the menu's Enter key
 * (logical switch 27) held the run starts; the player's tick handler is
 * registered in every case after the menu. */
void StartScript(void);
/* The delayed start (timer class 4): 2 resets its count; the 21st tick
 * unregisters it and calls StartScript. */
void script_start_countdown(int event);
/* The player's tick (timer class 4): one step while running. */
void script_timer_handler(int event);
/* One step of the player (the tick's work). */
void script_step(void);
/* Arms the delayed start when the application starts (the start-up hook). */
void script_arm_start(void);

/* Action codes of the command handlers. */
enum {
  SCRIPT_GO_ON = 0,
  SCRIPT_PAUSE = 1,
  SCRIPT_KEY_REC = 2,
  SCRIPT_KEY_ENTER = 13,
  SCRIPT_NOTHING = 14,
  SCRIPT_MIC_CALI_START = 15,
  SCRIPT_MIC_CALI_END = 16,
  SCRIPT_MIC_VERI_START = 17,
  SCRIPT_MIC_VERI_END = 18,
  SCRIPT_DELETE = 19,
  SCRIPT_EXIT = 20
};

/* The microphone calibration steps the script's FUNCTION words call. */
void mic_cali_start(void);
void mic_veri_start(void);
/* 1 when the microphone calibration is recorded as good (both gains). */
int mic_cali_is_ok(void);
/* The battery reading (ADC channel 0) for READ battery. */
int battery_level_get(int which);

#ifdef __cplusplus
}
#endif
