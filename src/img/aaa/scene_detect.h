/*
 * Scene modes: the names of the scene numbers, the scene entry a frame's
 * targets come from, the night scene's backlight limit, and the automatic
 * scene detection of the still pipe (high-frame-rate camera modes 11 and 12
 * while the still scene mode is automatic): every auto_interval frames the
 * candidate scenes of the detection configuration are tested in order on
 * the frame's brightness, motion, regions, colour zones and luma histogram;
 * a result becomes the still scene once it has repeated three times in a
 * row (its fourth equal evaluation) and stays while it repeats.
 *
 * The detection configuration (148 bytes at AAA_OFF_SCENE_AUTO of the 3A
 * parameters): 36 u32 candidate scenes in priority order, then u8
 * auto_count, auto_interval, sports_motion, tripod_motion.
 *
 * Contexts: the Image Algo Task.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SCENE_OFF = 0,
  SCENE_FLASH = 1,
  SCENE_NIGHT = 8,
  SCENE_NIGHT_REGIONS = 9,
  SCENE_SPORTS = 10,
  SCENE_LANDSCAPE = 11,
  SCENE_PORTRAIT = 12,
  SCENE_SAND_SNOW = 14,
  SCENE_TRIPOD = 20,
  SCENE_MACRO_TEXT = 23,
  SCENE_LAST = 25,
  SCENE_AUTO = 0xffff,
  AAA_OFF_SCENE_AUTO = 13908,
  SCENE_AUTO_CANDIDATES = 36,
  SCENE_COLOUR_ZONES = 20,
  SCENE_HIST_BINS = 256,
};

/* What a detection looks at. */
typedef struct adj_scene_inputs {
  uint8_t regions;   /* regions (faces) present */
  uint32_t exposure; /* E: shutter + gain + iris of AE's row */
  uint16_t luma_highlight, luma_low, luma_outdoor;
  uint8_t eis_active;
  int32_t motion; /* m, 128 = full scale */
  uint32_t colour_counts[SCENE_COLOUR_ZONES];
  uint32_t colour_tiles; /* Nc */
  uint16_t luma_hist[SCENE_HIST_BINS];
  uint32_t hist_count; /* Nh */
} adj_scene_inputs;

/* The detection state: frames to the next evaluation (120 after start),
 * the last result (0xffff none) and its repeats, the name log switch. */
typedef struct adj_scene_state_t {
  uint8_t scene_countdown;
  uint32_t scene_candidate;
  uint8_t scene_stable;
  uint8_t scene_print;
} adj_scene_state_t;
extern adj_scene_state_t adj_scene_state;

/* Start values. */
void adj_scene_reset(void);
/* "SCENE_NIGHT" and so on; NULL for a number without a name. */
const char* adj_scene_name(uint32_t scene);
/* Logs "-------- scene_mode : <name> -------" for a named scene. */
void adj_print_scene(uint32_t scene);
/* The scene the candidates give for the inputs (SCENE_OFF when none). */
uint32_t adj_scene_evaluate(const uint8_t* config, const adj_scene_inputs* in);
/* Counts a detection result; repeated three times in a row it becomes the
 * still scene index (the scene mode stays automatic). */
void adj_scene_detected(uint32_t scene);
/* One frame of the automatic detection with the frame's inputs: nothing
 * outside camera modes 11 and 12 or when the still scene mode is not
 * automatic; otherwise an evaluation every auto_interval frames. */
void adj_auto_scene(uint8_t camera_mode, const adj_scene_inputs* in);

/* The scene entry a frame's AE/AWB targets come from: entry 1 (the flash
 * scene) in the pre-flash mode, the still scene for a still capture or the
 * high-frame-rate camera modes, else the video scene; *still_rows 1 when
 * the entry's still rows apply, *flash 1 for the flash target table. */
uint32_t adj_scene_entry(uint8_t next_mode, uint8_t camera_mode, uint8_t* still_rows, uint8_t* flash);
/* The scene entry's exposure-indexed modifier rows (25 rows of 32 bytes, 11
 * values each: seven target multipliers, chroma-scale, gamma and
 * local-exposure multipliers, backlight limit): video from byte 648, still
 * from byte 1448 of an entry. The still AE/AWB record (adj_still_awbae
 * _param_t): the target row count u8 at 4, the target rows from 8 and the
 * flash target rows from 808. */
enum {
  SCENE_VIDEO_ROWS_OFF = 648,
  SCENE_STILL_ROWS_OFF = 1448,
  AWBAE_TARGET_ROWS = 4,
  AWBAE_TARGET_TABLE = 8,
  AWBAE_FLASH_TABLE = 808,
};
/* The AE/AWB targets of the frame (before the adjust control): from the
 * scene entry adj_scene_entry picks for the next image mode and the camera
 * mode, its still or video modifier rows, and the flash target table of the
 * still AE/AWB record (pre-flash), its target table (stills) or the video
 * table's (video); the night scene's backlight limit is then scaled by the
 * bright share of the luma histogram. The record goes to the parameter
 * store (img_store.aaa.aeawb_target); *binning (may be NULL) gets the
 * binning state whose table was used. 0. */
int adj_scene_aeawb(uint16_t ev_index, uint8_t camera_mode, uint8_t binning, uint16_t* out_binning);

/* The night scene's backlight limit: scaled by k/256, k from the share F
 * (in 1/256) of the histogram in bins 128..255: 0 up to 8/256, 256 above
 * 32/256, linear between. */
uint8_t adj_night_backlight(uint8_t limit, const uint16_t* hist, uint16_t w, uint16_t h);

#ifdef __cplusplus
}
#endif
