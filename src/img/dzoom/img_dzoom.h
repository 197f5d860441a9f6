/*
 * The digital-zoom module (TSRA_DZOOM): zoom requests of the
 * image-algorithm manager (move by steps at a speed, move with a pan
 * target, jump to a step with a pan, stop) turned into one zoom factor and
 * pan per frame, each sent as the digital-zoom window to the sensor-image
 * component (0xb60010e1); the registered zoom table, the sensor's
 * high-resolution zoom levels and the frame-by-frame binning change.
 *
 * Contexts: task. The caller's tasks and the manager's task meet here;
 * the context's mutex guards every field. Stop, status, jump and the
 * HR-zoom switch block their caller for at most ten frame waits of 50 ms.
 */
#pragma once

#include <stdint.h>

#include "src/img/manager/img_dz.h"
#include "src/img/warp/img_warp_win.h"
#include "src/mwcore/mw_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { DZ_NOT_REGISTERED = 1, DZ_IDLE = 2, DZ_MOVING = 3, DZ_JUMPING = 4 };

enum {
  IA_PARAM_DZ_REF_STEP = (int)0xc5002001,
  IA_PARAM_DZ_REPEAT_ENABLE = (int)0xc5002003,
};

#define MAX_ZF_VIREO 0x780000u /* 120x */
enum { DZ_HRZ_LEVELS = 4 };

/* The zoom table object an application registers: its information (out
 * {u32 total steps, u32 maximum factor 16.16}, negative on failure) and
 * the factor of a step (16.16). */
typedef struct dzoom_table_t {
  int (*get_info)(void* out);
  uint32_t (*get_factor)(uint32_t step);
} dzoom_table_t;

typedef warp_geo_t hrz_geo_t;

/* The HR-zoom description of a sensor mode: four levels. */
typedef struct hrz_info_t {
  uint32_t valid[DZ_HRZ_LEVELS];
  uint32_t window_id[DZ_HRZ_LEVELS];
  uint32_t zoom_in_repeat[DZ_HRZ_LEVELS];
  uint32_t zoom_out_repeat[DZ_HRZ_LEVELS];
  uint32_t control_a[DZ_HRZ_LEVELS];
  uint32_t control_b[DZ_HRZ_LEVELS];
  hrz_geo_t geometry[DZ_HRZ_LEVELS];
} hrz_info_t;

typedef struct hrz_range_t {
  uint16_t step; /* within the level (the current copy only) */
  uint16_t count;
  uint16_t first;
  uint16_t binning;
} hrz_range_t;

/* Requests and replies. */
typedef struct dzoom_move_t {
  uint8_t direction; /* 0 in, 1 out */
  uint16_t speed;
  uint32_t steps;
} dzoom_move_t;
typedef struct dzoom_adv_move_t {
  dzoom_move_t move;
  int32_t pan_x, pan_y; /* 16.16 fractions of half the full window */
} dzoom_adv_move_t;
typedef struct dzoom_jump_t {
  uint32_t step;
  int32_t pan_x, pan_y;
} dzoom_jump_t;
typedef struct dzoom_status_t {
  uint8_t zoomed, moving;
  uint16_t step;
  uint32_t factor;
} dzoom_status_t;
typedef struct dzoom_adv_status_t {
  dzoom_status_t st;
  int32_t pan_x, pan_y;
} dzoom_adv_status_t;
typedef struct dz_window_t {
  uint32_t mode;
  uint32_t zoom_x, zoom_y;
  int32_t pan_x, pan_y;
  uint32_t zero[3];
} dz_window_t;

/* The module's context. */
typedef struct dzoom_ctx_t {
  int16_t mutex;
  uint32_t enabled;
  uint32_t state;
  const dzoom_table_t* table;
  uint32_t total, max_zf;
  uint64_t zf;
  int32_t pan_x, pan_y;
  uint32_t speed;
  uint32_t step, ref_step;
  int32_t target_pan_x, target_pan_y;
  uint32_t target_step;
  int32_t pan_frames;
  uint32_t jump_step;
  int32_t jump_pan_x, jump_pan_y;
  uint64_t eis_zf;
  hrz_info_t hrz;
  uint8_t hrz_enable, hrz_enable_ez, hrz_active, level, first_level, last_level, binning_pending;
  uint8_t repeat_enable, repeat_count, repeat_value;
  uint32_t ratio_x, level_ratio_x[DZ_HRZ_LEVELS];
  uint32_t ratio_y, level_ratio_y[DZ_HRZ_LEVELS];
  hrz_range_t range, level_range[DZ_HRZ_LEVELS];
  uint8_t zf_changed;
  uint16_t resume_countdown;
  dzoom_status_t last_status;
} dzoom_ctx_t;

extern dzoom_ctx_t dzoom_ctx;
/* The module's operations table (the image-algorithm manager's digital-zoom
 * slot). */
extern const MW_MODULE img_dzoom_module;

/* What the module needs of the video input: the field flag of the last
 * statistics frame (2 a top field) and the wait for frames (count,
 * time-out in ms; 0 or negative). Installed by the IAV layer. */
typedef struct img_dzoom_frame_ops {
  int (*aaa_flag)(void);
  int (*wait_frames)(uint32_t count, int32_t timeout);
} img_dzoom_frame_ops;
void img_dzoom_set_frame_ops(const img_dzoom_frame_ops* ops);

/* Operations. */
int img_dzoom_init(void);
int img_dzoom_enable(void);
int img_dzoom_disable(void);
int img_dzoom_set_param(mw_arg handle, mw_arg id, mw_arg value);
int img_dzoom_get_param(mw_arg handle, mw_arg id, mw_arg out);
int img_dzoom_func(uint32_t code, mw_arg p1, mw_arg p2);
int img_dzoom_status(void* arg);

int img_dzoom_move(const dzoom_move_t* m);
int adv_dzoom(const dzoom_adv_move_t* a);
int img_dzoom_stop(void);
int img_dzoom_get_status(dzoom_status_t* out);
int img_dzoom_get_adv_status(dzoom_adv_status_t* out);
int img_dzoom_jump_step(const dzoom_jump_t* j);
int img_dzoom_set_window(uint32_t mode);
int img_dzoom_process(void);
int img_dzoom_pause_eis(void);
void img_dzoom_calc_shift(uint64_t zf, uint32_t w, uint32_t h, int32_t pan_x, int32_t pan_y, int32_t target_x,
                          int32_t target_y, int32_t frames, int32_t* dx, int32_t* dy);

/* Table registration and HR-zoom levels. */
int REG_DZ_TABLE(const dzoom_table_t* t);
int img_dzoom_vin_changed(uint32_t mode, uint32_t still_config);
int img_dzoom_get_hrzoom_idx(uint8_t* out);
int img_dzoom_set_hrzoom(uint8_t enable, uint8_t which);
uint8_t img_dzoom_find_hrz_idx(uint64_t zf, uint32_t which, int check);
int dsp_sensor_binning_on_change(uint32_t direction, uint32_t from_jump);
/* The sensor's HR-zoom description of a mode: 0 when it has one. */
int sensor_set_hrzoom(uint32_t mode, hrz_info_t* out);

/* Internal to the module's files: the stabiliser resume, HR-off defaults,
 * level set-up and the waits (mutex held by the caller where stated). */
void dzoom_resume_eis_(void);
void dzoom_hrz_off_(void);
void dzoom_levels_(uint32_t mode);
int dzoom_wait_binning_(void);
int dzoom_wait_jump_(void);
int dzoom_aaa_flag_(void);
uint64_t dzoom_factor_(uint32_t step);
int dzoom_eis_(uint32_t code, uintptr_t p1, uintptr_t p2);

/* Back to power-on (tests). */
void img_dzoom_reset(void);

#ifdef __cplusplus
}
#endif
