/*
 * Exposure programs: the tables that turn one exposure position, the
 * program row `ev_index`, into a shutter, a gain and an iris index, the
 * gain split that turns a gain index into the sensor's AGC index and a
 * digital gain, the frame-rate code of a program, the longest shutter a
 * frame rate allows, the clamping of a row to the program limits and the
 * conversions between ISO values and gain indices.
 *
 * Units: every index counts in 1/S EV (S = the sensor's shutter steps per
 * EV); a larger index means less light. Gain index 0x800 is the sensor's
 * base gain. A program holds two interleaved tables A and B of plateaus,
 * one shutter each, 1 EV apart; where both hold a row the shorter shutter
 * is taken, and an empty row (shutter 0) never wins over a filled one.
 *
 * The frame-rate code names the program variant (sensor rate and mains
 * frequency): 30 fps gives 30 at 60 Hz and 1050 at 50 Hz, and so on (see
 * ae_map_frame_rate). An 8 fps sensor on 50 Hz mains gets 1013, the code
 * whose program (1/25 s plateaus, at most 1/12.5 s) fits its frame time;
 * a code without a builder gives an empty program.
 *
 * Contexts: the Image Algo Task builds and reads the tables (ae_init); the
 * builders are plain functions of the setup record and may run anywhere.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AE_PROGRAM_ROWS = 3000,
  AE_GAIN_BASE = 0x800, /* the sensor's base gain as a gain index */
  AE_ISO_ENTRIES = 17,
  AE_DB_LIMITS = 6,
  AE_BINNING_RECORDS = 5, /* binning 0..3, 4 = high-frame-rate modes */
};

/* Program modes (scene entry): 0, 4 shutter fixed; 2, 3, 6 gain fixed;
 * 1, 5, 7, 8 and others the flicker program. */
enum {
  AE_PROG_SHUTTER_FIXED = 0,
  AE_PROG_AUTO = 1,
  AE_PROG_GAIN_FIXED = 2,
};

/* What a program is built from (ae_init fills it from the sensor, the lens,
 * the camera mode and the anti-flicker parameters). */
typedef struct ae_setup {
  uint8_t camera_mode;  /* 11 and 12 are the high-frame-rate modes */
  uint8_t binning;      /* the sensor status binning byte */
  uint8_t flicker_mode; /* 1 = 60 Hz, 2 = 50 Hz */
  uint8_t short_exposure;
  uint8_t program_mode;
  uint8_t scene_slow_shutter, scene_min_fps;
  uint16_t gain_steps; /* AGC steps per 6 dB */
  uint16_t gain_base;  /* AGC index of base gain */
  uint16_t gain_range; /* AGC indices from base to the sensor's largest gain */
  uint16_t S;          /* shutter steps per EV */
  uint16_t shutter_count;
  /* Shutter indices of 1/240, 1/120, 1/100, 1/60, 1/50, 1/30, 1/25, 1/15 s. */
  uint16_t sh240, sh120, sh100, sh60, sh50, sh30, sh25, sh15;
  uint16_t fps, fps2;   /* normalised sensor rates (mode, current) */
  uint16_t program_top; /* shortest shutter index the program may reach */
  int16_t max_agc_db, max_dgain_db;
  uint16_t rec60[AE_DB_LIMITS], rec50[AE_DB_LIMITS]; /* gain limits in dB */
  /* Lens iris: m rows of iris (0 = none), full-open and smallest step and
   * the iris steps per doubling. */
  uint16_t iris_full_open, iris_smallest, iris_double, iris_range;
} ae_setup;

/* The limits of the program in force. */
typedef struct ae_limits {
  uint32_t night_threshold; /* nf_index start */
  uint16_t ev_slow_min, ev_slow15, ev_slow60, ev_slow30;
  uint16_t video_min, video_max, still_min, still_max;
} ae_limits;

typedef struct ae_row {
  uint16_t shutter, gain, iris;
} ae_row;

/* The gain split: the sensor's AGC index and the digital gain of each gain
 * index. Every frame-rate class builds its split from the same sensor
 * limits, so one split serves them all. */
typedef struct ae_gain_split {
  uint8_t agc[AE_PROGRAM_ROWS];    /* sensor AGC index by gain index */
  uint16_t dgain[AE_PROGRAM_ROWS]; /* digital gain by gain index, 1024 = x1 */
} ae_gain_split;

/* The program in force: tables A and B, and the gain split. */
typedef struct ae_program_t {
  uint16_t fps_code;
  uint16_t rows; /* filled rows (0: empty program) */
  ae_row a[AE_PROGRAM_ROWS];
  ae_row b[AE_PROGRAM_ROWS];
  ae_gain_split split;
  int16_t still_gain_offset; /* extra gain rows allowed for stills */
  ae_limits lim;
} ae_program_t;

extern ae_program_t ae_program;

/* The frame-rate code of a sensor rate and a mains frequency (flicker mode
 * 1 = 60 Hz, 2 = 50 Hz; 50 Hz applies below 120 fps only, otherwise the
 * mode becomes 1). */
uint16_t ae_map_frame_rate(uint16_t fps, uint8_t* flicker_mode);

/* A sensor frame-rate field brought to 7, 12, 15, 20, 24, 25, 30, 50, 60,
 * 100, 120, 180, 200, 240 or 300 (code 0 -> 30, 2 -> 20, 4 -> 7, 5 -> 12,
 * anything else -> 60). */
uint16_t ae_normalise_fps(uint16_t raw);

/* The binning index 0..4 (binning byte 0, 1, 3, 7; camera modes 11, 12
 * give 4; another byte logs and gives 0). */
uint8_t ae_get_binning_index(const ae_setup* s);

/* The shutter index of the longest exposure the program allows. */
uint16_t ae_get_shutter_floor(const ae_setup* s);

/* Builds the program of fps_code into p: tables, gain split, limits. The
 * number of filled rows (0: no builder for that code, empty program). */
uint16_t ae_build_program(ae_program_t* p, const ae_setup* s, uint16_t fps_code);

/* The gain split alone (part of ae_build_program): max_agc_db outside 9..48
 * is taken as 48 and max_dgain_db above 24 as 24. */
void ae_build_gain_split(ae_program_t* p, const ae_setup* s);

/* The four flicker builders: plateaus of one shutter each, 1 EV apart,
 * alternating between tables A and B, from the shutter index sh and the
 * converted gain limits g0..g5 of the mains record; each fills the main
 * and the extension rows and returns their count. The 30 builder serves
 * the codes up to 30 fps (plateaus sh - 2S .. sh + 2S), the 60 builder
 * 50 and 60 fps (sh - 3S .. sh + S), the 120 builder 100 and 120 fps
 * (sh - 4S .. sh) and the 240 builder 200 and 240 fps (sh - 5S .. sh). */
int32_t ae_build_program_30(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh);
int32_t ae_build_program_60(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh);
int32_t ae_build_program_120(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh);
int32_t ae_build_program_240(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh);

/* The row of ev in p (A or B, the shorter shutter; ev clamped to the rows). */
ae_row ae_program_row(const ae_program_t* p, uint32_t ev);

/* The first row whose shutter is `shutter` (0 when none). */
uint16_t ae_program_first_row(const ae_program_t* p, uint16_t shutter);

/* ISO series 3, 6, 12, 25 ... 204800: the largest member not above iso
 * (below 6 -> 3, from 204800 -> 204800). */
uint32_t ae_round_iso(uint32_t iso);

/* ISO of a gain index by a 17-entry table (entry k = gain index of ISO
 * 3 * 2^k, decreasing); ISO of a gain index, the gain of an ISO, and the
 * gain of ISO index 2..18. */
uint32_t ae_table_gain_to_iso(const uint32_t* table, uint32_t gain);
uint32_t ae_table_iso_to_gain(const uint32_t* table, uint32_t iso);

/* The default ISO-to-gain table of a sensor of S steps per EV: base gain
 * (0x800) at ISO 100, S rows per ISO doubling. */
void ae_default_iso_table(uint32_t* table, uint16_t S);

/* The APEX time value x 1024 of a shutter index of the program in force:
 * (512 + (128 / S) (index - the index of 1/15 s)) x 8, Tv 4 at 1/15 s. A
 * step count of 0 or an index beyond the sensor's shutter count logs
 * "--- Error in img_get_tv_value ---" and gives 0. */
uint32_t img_get_tv_value(uint32_t shutter_index);
/* Its inverse: the shutter index of a time value x 1024 (Tv 4 and below
 * give the index of 1/15 s). A step count of 0 or an index beyond the
 * sensor's shutter count logs "--- Error in img_get_sht_index ---" and
 * gives the shutter count. */
uint32_t img_get_sht_index(uint32_t tv);

#ifdef __cplusplus
}
#endif
