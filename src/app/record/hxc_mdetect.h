// Motion detection: in the motion-detection recording mode the camcorder
// starts a movie by itself when the scene moves and stops it when the scene
// has been still for a while.
//
// Every 500 ms (timer class 2) the detector compares the white-balance tile
// statistics (24 x 16 tiles, three colour sums and a luma value each) with
// those of the last ticks, keeps a floating motion level (never above 18)
// that rises with change and decays with stillness, shows it as a bar on the
// preview, and acts by posting a press of the RECORD key (0xf0000011) to the
// application queue, so that the record application starts or stops the
// movie exactly as for that key. Two actions are at least 4 ticks (2 s)
// apart. Nothing is analysed during the first 5 ticks (2.5 s) or while the
// zoom moves.
//
// Everything runs in the application main task (the tick is a timer
// handler), so the state needs no lock.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MDETECT_COLS 24u
#define MDETECT_ROWS 16u
#define MDETECT_TILES (MDETECT_COLS * MDETECT_ROWS)
#define MDETECT_LEVEL_MAX 18.0f
#define MDETECT_START_DELAY 5u
#define MDETECT_PROTECT 4
#define MDETECT_KEY_RECORD (HMSG_KEY_DOWN + HXC_KEY_RECORD)

/* The sensitivity record (defaults 2, 512, 6, 96, 1). */
typedef struct hxc_mdetect_sens {
  uint16_t LumaDiff;   /* per-tile luma change that counts a tile as changed */
  uint16_t ColorDiff;  /* per-tile change of a colour value that counts it as colour-changed */
  uint16_t BlockValue; /* luma change summed over the history that confirms a tile */
  int32_t DiffMax;     /* more changed tiles: a global change (ignored) */
  int32_t DiffMin;     /* fewer changed tiles: noise (ignored) */
} HXC_MDETECT_SENS;

/* The detector's state, readable for the screens and tests. */
typedef struct hxc_mdetect_state {
  uint16_t start_delay;
  float level;
  uint8_t enabled;
  uint8_t started_by_detection;
  int32_t protection; /* ticks left during which no start or stop is sent */
} HXC_MDETECT_STATE;

/* Starts detection (the record application's start in the motion-detection
 * mode). Refused, after 250 ms and the warning sound, with an empty battery
 * ("Battery low"), a locked card (warning 0x8e), a card that needs
 * formatting or less than 3 s of movie left (warning 0x8f, and the record
 * pipe back to preview). Nothing when already enabled. */
void HXC_MDetect_Start(void);
/* Stops detection when enabled: hides the bar, unregisters the tick. */
void HXC_MDetect_Finish(int value);
/* With the mode on (preference 0): the menu item to off and Finish. */
void HXC_MDetect_Disable(void);
void HXC_MDetect_SetSensitive(uint16_t LumaDiff, uint16_t ColorDiff, uint16_t BlockValue, int32_t DiffMax,
                              int32_t DiffMin);
/* Enables all tiles and sets all their marks. */
void HXC_MDetect_Block_Init(void);
/* Shows (1) or hides (0) the level bar. */
void HXC_MDetect_Show_Level(int show);
/* The 500 ms tick (timer class 2; 2, the unregistration, does nothing). */
void HXC_MDetect_Tick(int event);

/* The started-by-detection mark (1 when the detector itself pressed the
 * record key), cleared by the reading. */
int HXC_MDetect_Take_Start_Mark(void);

const HXC_MDETECT_STATE* hxc_mdetect_state(void);
const HXC_MDETECT_SENS* hxc_mdetect_sens(void);
/* The power-on state (tests). */
void hxc_mdetect_reset(void);

#ifdef __cplusplus
}
#endif
