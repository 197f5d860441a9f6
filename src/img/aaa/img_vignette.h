/*
 * The vignette compensation module: the calibrated lens-shading tables (up
 * to five, one per optical-zoom step, in the VIGNETTE calibration site)
 * blended into one full-view gain map of 65 x 49 points per colour channel,
 * optionally passed through a registered post-processing function, handed
 * to the vignette core and resampled for the video window and, when the
 * still pipe needs it, the still window. Reached through the image-algorithm
 * manager's MW_IA_VIGNETTE_CAL_CMD (operation, record); the module registers
 * its command entry with the manager at img_vignette_init.
 *
 * Stored table (16,100 bytes): u8 valid at 0, u8 gain shift at 1, the
 * calibration window at 4 (five u32), and the packed gain tables RED,
 * GREEN_EVEN, GREEN_ODD, BLUE at 100, 4,100, 8,100 and 12,100. A packed
 * table holds 65 x 49 gains of 10 bits in groups of 8 (padded with zero
 * gains to 3,192), each group five little-endian u16 words of the 80-bit
 * stream g0 | g1 << 10 | ... | g7 << 70. A gain g with shift s is
 * g / 2^(7 + s).
 *
 * Contexts: task context (the Image Algo Task and the calibration task);
 * the vignette data lock (an event flag, 50 ms waits) serialises the map
 * writers with the window resampling; a lock time-out is printed and the
 * work goes on.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VIG_STORED_TABLE_BYTES = 16100,
  VIG_STORED_GAINS_AT = 100,
  VIG_STORED_CHANNEL_BYTES = 4000,
  VIG_GAINS = 65 * 49,     /* 3,185 */
  VIG_GAINS_PADDED = 3192, /* whole groups of 8 */
  VIG_PACKED_WORDS = 1995, /* 399 groups of five words */
  VIG_MAX_TABLES = 5,
};

/* Operation 3: blend of up to five stored tables (weights in 1/256). */
typedef struct vig_blend_req {
  uint8_t count; /* 1..5 */
  uint8_t reserved;
  uint16_t weight[VIG_MAX_TABLES];
  uint32_t reserved2;
  const uint8_t* table[VIG_MAX_TABLES];
} vig_blend_req;

/* The record a post-processing function is called with. */
typedef struct vig_postproc_rec {
  uint8_t gain_shift;
  uint8_t reserved;
  uint16_t columns, rows; /* 65, 49 */
  uint32_t window[5];     /* the full-view window */
  uint16_t* in[4];        /* RED, GREEN_EVEN, GREEN_ODD, BLUE */
  uint16_t* out[4];
} vig_postproc_rec;
typedef int (*vig_postproc_fn)(vig_postproc_rec* rec);
typedef int (*vig_hook_fn)(void);

/* Operation 4: a post-processing function and two hooks. */
typedef struct vig_postproc_reg {
  vig_postproc_fn fn;
  vig_hook_fn hook_a, hook_b;
} vig_postproc_reg;

/* Operation 0xfd: what changed, and the window (kinds 1 and 2). */
typedef struct vig_vin_change {
  uint8_t kind; /* 0 sensor mode, 1 video window, 2 still window */
  uint8_t reserved[3];
  const uint32_t* window;
} vig_vin_change;

/* Operation 0: the calibration request (see img_vignette_cal.cpp). */
typedef struct vig_cal_req {
  const uint16_t* raw; /* 14-bit samples, rows of the width rounded up to 16 */
  int16_t black[4];    /* R, Gr, Gb, B, added to every sample */
  uint16_t width, height;
  uint8_t bayer; /* 0..3 */
  uint8_t reserved;
  uint8_t lookup_shift;      /* 0..3, 255 automatic */
  uint8_t file_flags;        /* bit 0 binary, bit 1 text gain files, bit 2 information file */
  uint16_t threshold;        /* max/min ratio limit in 1/1024, 0 none */
  uint16_t compensate_ratio; /* in 1/1024 */
  uint16_t max_ratio;        /* result, in 1/1024 */
  uint8_t reserved2[34];
  uint8_t* table; /* the stored table to fill */
} vig_cal_req;

/* MW_IA_VIGNETTE_CAL_CMD's entry: the operation's result, -1 for an
 * unknown operation. */
int img_vignette_cmd(uintptr_t op, uintptr_t rec);

/* Once, from the image-algorithm task's start: the pipe configurations
 * switched off, the full-view record set up, the lock created and the
 * command entry registered with the manager. */
void img_vignette_init(void);
int img_vignette_set_mode(uint8_t mode);
int img_vignette_blend(const vig_blend_req* req);
int img_vignette_register_postproc(vig_postproc_fn fn);
/* Kind 0 the current video window, 1 the still (calibration) window, 2
 * and 3 the given window for video and still. 0 or -1. */
int img_vignette_update(uint32_t kind, const uint32_t* window);
int img_vignette_vin_changed(uint32_t kind, const uint32_t* window);
/* The capture sequences' vignette slot: mode 0 issues the video pipe's
 * configuration, 1 the still pipe's (resampled first when its update is
 * pending). The vignette core's result. */
int img_vignette_send(uint32_t mode);
/* Which 0 the sensor's current geometry, 1 its calibration geometry, 100
 * the full view: out takes the five words. 0 or -1. */
int img_vignette_get_geometry(uint32_t which, uint32_t out[5]);
int img_vignette_calibrate(vig_cal_req* req);
void img_vignette_save_files(const vig_cal_req* req);
uint16_t quick_select(uint16_t* a, uint32_t n, uint32_t k);

/* Packs 8 gains into five words / unpacks them. */
void vig_pack8(const uint16_t g[8], uint16_t w[5]);
void vig_unpack8(const uint16_t w[5], uint16_t g[8]);

/* The module's state, for tests and the tools. */
uint8_t img_vignette_mode(void);
uint8_t img_vignette_still_pending(void);
/* The full-view record: valid byte, gain shift, window, input and output
 * maps (3,192 u16 each). */
typedef struct vig_full_view {
  uint8_t valid, gain_shift;
  uint32_t window[5];
  uint16_t* in[4];
  uint16_t* out[4];
} vig_full_view;
const vig_full_view* img_vignette_full_view(void);
/* Prints a configuration's four 33 x 33 tables. */
void img_vignette_print_config(const uint8_t cfg[20]);
/* The calibration file number (always 0) and the vignette data lock (for
 * the calibration files): the kernel's result. */
uint32_t img_vignette_file_number(void);
int img_vignette_lock(void);
int img_vignette_unlock(void);
/* Back to power-on (no kernel objects; tests). */
void img_vignette_reset(void);

#ifdef __cplusplus
}
#endif
