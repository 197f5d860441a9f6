/*
 * The lens operations table (LENS_OPS, 36 slots) and the records that go
 * through it. The lens driver (lens_motor.h) registers its table at
 * start-up; everything else reaches the lens through the dispatchers, which
 * call the active slot with their arguments unchanged. Every operation
 * returns 0 or -1 ("failed" or "not supported"); a dispatcher whose slot is
 * empty returns -1. Task context unless stated.
 */
#pragma once

#include <stdint.h>

#include "src/drivers/ssg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lens_info {
  uint8_t capability;
  uint8_t flash;
  uint8_t zoom_ratio;
  uint8_t lens_id;
  uint16_t focal_wide, focal_tele; /* 1/100 mm */
  uint32_t zoom_range;
  uint32_t zoom_pi;
  uint32_t zoom_wide;
  uint32_t zoom_tele;
  uint32_t focus_range;
  uint32_t focus_pi;
  uint32_t focus_inf;
  uint32_t focus_upend;
  uint16_t iris_range, iris_open, iris_smallest, iris_double;
  uint16_t fno_max, fno_min, av_max;
  uint16_t zoom_speed_max, focus_speed_max;
  uint16_t zoom_ustep, focus_ustep;
  uint8_t mshutter[42];
} LENS_INFO;

typedef struct lens_zoom_status {
  uint16_t focal; /* 1/100 mm at the current position */
  uint32_t point; /* steps */
  uint16_t speed;
  uint16_t req_speed;
  uint16_t status; /* 0 idle, 1 out, 2 in, 3 initialising */
  uint8_t pi;      /* 0/1 while the PI is on, else 0xff */
} lens_zoom_status;

typedef struct lens_focus_status {
  uint32_t point;
  uint32_t far_pt;
  uint32_t near_pt;
  uint32_t mid_pt;
  uint32_t macro_pt;
  uint16_t speed;
  uint16_t status; /* 0 idle, 1 far, 2 near, 3 initialising */
  uint8_t pi;
} lens_focus_status;

typedef struct lens_iris_status {
  uint16_t point;
  uint16_t reserved;
  uint16_t status;
  uint16_t fno; /* x 100 */
  uint16_t av;  /* APEX Av x 100 */
} lens_iris_status;

typedef int (*lens_op0)(void);
typedef int (*lens_op1)(uintptr_t a);
typedef int (*lens_op2)(uintptr_t a, uintptr_t b);
typedef int (*lens_op3)(uintptr_t a, uintptr_t b, uintptr_t c);

typedef struct lens_ops {
  int (*get_info)(LENS_INFO* out);                                       /* 0 */
  int (*load_calib)(uint32_t selector, uint32_t unused, void* block);    /* 1 */
  int (*init)(const uint32_t* targets);                                  /* 2 */
  int (*park)(void);                                                     /* 3 */
  int (*standby)(uint32_t on);                                           /* 4 */
  int (*get_zoom_status)(lens_zoom_status* out);                         /* 5 */
  int (*zoom_in)(uint32_t speed, uint32_t steps);                        /* 6 */
  int (*zoom_out)(uint32_t speed, uint32_t steps);                       /* 7 */
  int (*zoom_stop)(void);                                                /* 8 */
  int (*get_focus_status)(lens_focus_status* out);                       /* 9 */
  int (*get_focus_table)(void* out);                                     /* 10 */
  int (*focus_far)(uint32_t speed, uint32_t steps);                      /* 11 */
  int (*focus_near)(uint32_t speed, uint32_t steps);                     /* 12 */
  int (*focus_stop)(void);                                               /* 13 */
  int (*af_calib)(void* out);                                            /* 14 */
  int (*get_focus_pos)(uint32_t distance, uint32_t zoom, uint32_t* out); /* 15 */
  int (*get_iris_status)(lens_iris_status* out);                         /* 16 */
  int (*set_iris)(uint32_t index);                                       /* 17 */
  int (*get_pos_table)(void* out);                                       /* 18 */
  lens_op2 reserved19;
  int (*get_fno)(uint32_t iris, void* out); /* 20 */
  lens_op2 reserved21;
  int (*mshutter)(uint32_t a);       /* 22 */
  int (*mshutter_delay)(uint32_t a); /* 23 */
  lens_op2 reserved24;
  lens_op1 reserved25, reserved26;
  int (*on_aaa_stat)(void);                                 /* 27 */
  int (*set_vsync_fps)(uint32_t fps);                       /* 28 */
  int (*focus_set_pi)(uint32_t motor, uint32_t on);         /* 29 */
  int (*af_calib2)(uint32_t cmd, uintptr_t a, uintptr_t b); /* 30 */
  int (*zoom_goto)(uint32_t a, uint32_t b);                 /* 31 */
  lens_op1 reserved32, reserved33;
  lens_op0 reserved34, reserved35;
} LENS_OPS;

/* Copies the 36 slots: 0, or -1 for NULL (the table is kept). */
int lens_register(const LENS_OPS* ops);
int lens_clear(void);
const LENS_OPS* lens_get_ops(void);

int lens_get_info(LENS_INFO* out);
int lens_load_calib(uint32_t selector, uint32_t unused, void* block);
int lens_init(const uint32_t* targets);
int lens_park(void);
int lens_standby(uint32_t on);
int lens_get_zoom_status(lens_zoom_status* out);
int lens_zoom_in(uint32_t speed, uint32_t steps);
int lens_zoom_out(uint32_t speed, uint32_t steps);
int lens_zoom_stop(void);
int lens_get_focus_status(lens_focus_status* out);
int lens_get_focus_table(void* out);
/* The zoom points' motor positions (LENS_ZOOM_POINTS u32, wide to tele). */
int lens_get_pos_table(void* out);
int lens_focus_far(uint32_t speed, uint32_t steps);
int lens_focus_near(uint32_t speed, uint32_t steps);
int lens_focus_stop(void);
int lens_af_calib(void* out);
int lens_get_focus_pos(uint32_t distance, uint32_t zoom, uint32_t* out);
int lens_get_iris_status(lens_iris_status* out);
int lens_set_iris(uint32_t index);
int lens_get_fno(uint32_t iris, void* out);
int lens_mshutter(uint32_t a);
int lens_mshutter_delay(uint32_t a);
int lens_on_aaa_stat(void);
int lens_set_vsync_fps(uint32_t fps);
int lens_focus_set_pi(uint32_t motor, uint32_t on);
int lens_af_calib2(uint32_t cmd, uintptr_t a, uintptr_t b);
int lens_zoom_goto(uint32_t a, uint32_t b);

/* The lens map's focus position of a tracking curve (object distance
 * index) at a zoom position (slot 15): 0, or -1 with LENS_NO_FOCUS_VALUE
 * when the curve has no value there. */
#define LENS_NO_FOCUS_VALUE 0x7ffd
int lens_focus_lookup(uint16_t curve, int32_t zoom, int32_t* out);

/* Start-up step: the zoom and focus motor driver builds its table and
 * registers it (lens_motor.h). */
int lens_motor_register(void);

/* lens_timer_init, the system timer's start-up hook, is in ssg.h. */

/* The focus position of slot 15 for the auto-focus code, arguments passed
 * on unchanged; no motor moves. A test may plug in its own function. */
typedef int (*lens_focus_goto_fn)(uint8_t zoom_point, int32_t distance, int32_t* position);
int lens_focus_goto(uint8_t zoom_point, int32_t distance, int32_t* position);
void lens_focus_goto_register(lens_focus_goto_fn fn);

#ifdef __cplusplus
}
#endif
