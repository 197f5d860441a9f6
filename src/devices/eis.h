/*
 * Electronic image stabiliser: the framework around the image pipeline's
 * motion services. Modes: 0 off (the gyro failed its identity check), 1
 * the DSP's own stabiliser (driven by the DIS set-up record), 2 gyro
 * stabilisation (the rates of the GYRO_OPS device sampled every few
 * milliseconds by the "Gyro Task" into four rings, the zero-rate means
 * tracked by a first-order low-pass). It plugs into the image-algorithm
 * manager as EIS_OPS; the application switches it with eis_cmd.
 *
 * The start and stop, the window offsets (0x11009, 0x1100e), the geometry
 * refresh (0x1100a), the margin range (0x1100c) and the configuration of
 * a start (0x11007) are the image pipeline's stabiliser services, given
 * with eis_set_services at start-up: each frame the Gyro Task runs the
 * deferred start and stop, follows the lens's zoom (the gyro
 * arithmetic's gain goes with the focal length) and, while the stabiliser
 * is on, runs the gyro arithmetic over the frame's samples, whose shift
 * becomes the crop window's offset. Without the services the enable and disable only keep
 * the flags.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EIS_MODE_OFF 0u
#define EIS_MODE_DSP 1u
#define EIS_MODE_GYRO 2u
#define EIS_DIS_SETUP_SIZE 64u
#define EIS_MAX_RING 1024u /* samples per channel ring */

/* eis_cmd commands (p1, p2 as the service needs). */
enum eis_cmd_code {
  EIS_CMD_ENABLE = 0x11001,          /* on: enable or disable the service */
  EIS_CMD_SET_ACTIVE = 0x11002,      /* active flag */
  EIS_CMD_SET_VALID = 0x11003,       /* result-valid flag */
  EIS_CMD_GET_STATUS = 0x11004,      /* out: eis_status */
  EIS_CMD_SET_PENDING = 0x11005,     /* pending values a, b */
  EIS_CMD_GET_PENDING = 0x11006,     /* out a, out b */
  EIS_CMD_START = 0x11007,           /* start the mode (mode 0: reset the status factors) */
  EIS_CMD_CAPTURE_RAW = 0x11008,     /* gyro log: p1 an eis_log_request */
  EIS_CMD_MOTION_SET = 0x11009,      /* image pipeline's stabiliser service */
  EIS_CMD_MOTION_RUN = 0x1100a,      /* image pipeline's stabiliser service */
  EIS_CMD_SET_STRENGTH = 0x1100b,    /* x, y strengths */
  EIS_CMD_ZOOM_RANGE = 0x1100c,      /* zoom-range update, a <= b */
  EIS_CMD_SET_STRENGTH2 = 0x1100d,   /* second x, y strengths */
  EIS_CMD_GET_OFFSETS = 0x1100e,     /* current x/y offsets and limits */
  EIS_CMD_SEND_DIS = 0x1100f,        /* send the DIS set-up record to the DSP */
  EIS_CMD_SELECT_MODE = 0x11010,     /* gyro on, DSP on */
  EIS_CMD_SET_LEVEL = 0x11011,       /* mode, level */
  EIS_CMD_SET_PERCENT = 0x11012,     /* second percentage (0-4) */
  EIS_CMD_GET_PERIOD = 0x11013,      /* out: gyro sample period in ms */
  EIS_CMD_ALLOW_GYRO = 0x11014,      /* gyro stabilisation allowed */
  EIS_CMD_ROLLING_SHUTTER = 0x11015, /* x, y rolling-shutter requests */
  EIS_CMD_FREEZE = 0x11016,          /* freeze request */
};

/* The stabiliser's parameter block (the one set of module defaults; the
 * gyro arithmetic and t ia2 -eis read and write its fields). */
typedef struct eis_config {
  uint8_t gyro_allowed; /* also the gyro arithmetic's enhanced switch: each
                           frame's integration starts from the last frame's */
  uint8_t zoom_ratio_index;
  uint8_t rs_active;   /* also the debug-port switch */
  uint8_t rs_x, rs_y;  /* also the two debug-port direction bytes */
  uint8_t vert_scale;  /* 6 */
  uint8_t trans_perct; /* 66: translation limits in percent of the window (first range) */
  uint8_t rate_perct;  /* 33: rate limits in percent of the window (second range) */
  uint32_t work_size;  /* also the histogram ring's size in bytes */
  uint32_t mean_shift; /* k; also the bias of the test commands */
  uint32_t line_margin;
  uint32_t G_high_limit_w;
  uint32_t retry_limit;
  uint32_t G_ch_high_limit; /* G_high_limit_w + 128 after a geometry refresh */
  uint32_t zoom_round[25];  /* rounding ratio in percent by optical-zoom ratio */
} eis_config;

typedef struct eis_control {
  ID mutex;
  uint8_t enable;                       /* 1 while the stabiliser runs */
  uint8_t rsc_enable;                   /* rolling-shutter correction on (the result-valid flag) */
  uint8_t mc_enable;                    /* motion compensation on (the active flag) */
  uint8_t stabilizer_type;              /* EIS_MODE_*: 0 none, 1 DIS, 2 gyro */
  uint8_t zoom_pause;                   /* the digital zoom holds the stabiliser (0x11016) */
  uint8_t start_pending;                /* a refused start, retried each frame */
  uint8_t stop_pending;                 /* a stop refused during a zoom pause */
  uint8_t adc_sampling_rate;            /* gyro sample period in ms */
  uint8_t enable_pref, rsc_enable_pref; /* the saved pair of 0x11005/0x11006 */
  uint8_t dis_dirty;
  uint8_t initialised;
  uint8_t cmd_dly;           /* the command delay of the gyro path's state */
  uint8_t rsc_str[2];        /* its rolling-shutter strengths (EIS_CMD_SET_STRENGTH2) */
  uint8_t samples_per_frame; /* gyro samples per frame */
} eis_control;

typedef struct eis_status {
  uint8_t enabled;
  uint8_t valid;
  uint8_t mode;
  uint8_t reserved;
  uint16_t x, y;
  uint16_t full_scale_x, full_scale_y; /* rad/s x 256 */
  uint32_t reserved2;
  uint32_t factor; /* 16.16 */
  uint32_t offset;
} eis_status;

/* A ring of u16 samples: the stabiliser's sample rings and the channels
 * of a gyro log (whose reader keeps its own read index). */
typedef struct eis_ring {
  uint16_t* base;
  uint32_t size;
  uint32_t write;
  uint32_t read;
} eis_ring;

/* A channel of the stabiliser's debug log: {u16 buffer, size in entries,
 * write index, reserved}. */
typedef eis_ring eis_log_channel;

/* A gyro log request (EIS_CMD_CAPTURE_RAW): mode 0 stops, 1 or 2 logs;
 * the Gyro Task stores every sample of the four channels at their write
 * indices until each has count entries. */
typedef struct eis_log_request {
  uint32_t mode;
  uint32_t count;
  eis_ring* channels; /* four */
} eis_log_request;

/* The image-based stabiliser's tuning that the test commands set; each
 * setter marks the DSP stabiliser's set-up as changed (dis_dirty). */
typedef struct eis_dis_config {
  uintptr_t hist_buf;  /* histogram buffer address */
  uint8_t print[2][2]; /* sorted histogram printed: [x 0, y 1][top 0, bottom 1] */
  uint32_t print_bins;
  uint8_t me_lamda;
  uint8_t mc_beta;                      /* 7 bits */
  uint8_t blk;                          /* the block used: 0 top, 1 bottom */
  uint16_t blk_start[2], blk_height[2]; /* percent of the picture height, 12 bits */
  int8_t me_res_x, me_res_y;            /* powers of two, -1 half a pixel (4-bit signed) */
} eis_dis_config;

#define EIS_DIS_HIST_BINS_X 128u
#define EIS_DIS_HIST_BINS_Y 64u

typedef struct eis_ops {
  int (*init)(void);
  int (*enable)(void);
  int (*disable)(void);
  int (*reserved3)(void);
  int (*reserved4)(void);
  int (*cmd)(uint32_t cmd, uintptr_t p1, uintptr_t p2);
  int (*reserved6)(void);
} EIS_OPS;

/* The image pipeline's stabiliser services: the start, stop, window,
 * margin and configuration steps, given at start-up (the pipeline sits
 * above this layer). Without them the enable and disable operations only
 * keep the flags and the window commands are refused. */
typedef struct eis_services {
  int (*start)(void);
  int (*stop)(void);
  int (*set_window)(int32_t* offset, int32_t* skew);
  int (*update_geometry)(void);
  int (*set_range)(uint32_t start, uint32_t end, uint32_t keep);
  int (*configure)(void);
  void (*pending_step)(void);
  void (*follow_lens)(void); /* each frame, after the deferred start and stop */
} eis_services;

/* Task context, at start-up; NULL takes them away (tests). */
void eis_set_services(const eis_services* s);
/* The gyro log request in force, NULL when none. */
eis_log_request* eis_log_get(void);
/* The Gyro Task's sample rings, NULL before the gyro mode started. */
const eis_ring* eis_sample_rings(void);

extern eis_config eis_cfg;
extern eis_control eis_ctrl;
extern eis_status eis_st;
extern uint8_t eis_dis_setup[EIS_DIS_SETUP_SIZE];
extern eis_ring eis_rings[4];
extern eis_dis_config eis_dis_cfg;
extern uint64_t eis_mean[2]; /* x, y: 8.8 fixed point of raw units */

const EIS_OPS* eis_get_ops(void);
/* One-time initialisation: -1 when already done. */
int eis_init(void);
int eis_cmd(uint32_t cmd, uintptr_t p1, uintptr_t p2);
int eis_enable(void);
int eis_disable(void);
/* Starts afresh (tests, a new boot). */
void eis_reset(void);

/* Frame period in ms: 1000 / rate + 1 (rate 0 counts as 30). */
uint32_t eis_frame_period(uint32_t fps);
/* The sampling window offset within a frame: the frame period minus a
 * constant per rate; half the period with "ERROR: unsupported frame rate
 * = %d" for other rates. */
uint32_t eis_sampling_offset(uint32_t fps);
/* One step of a zero-rate mean: ((2^k - 1) x mean + sample x 256) >> k. */
uint64_t eis_track_mean(uint64_t mean, uint16_t sample, uint32_t k);
/* The image pipeline's frame event (a new video frame). */
void eis_frame_tick(void);
/* Samples the Gyro Task has taken. */
uint32_t eis_samples(void);
/* The image-based stabiliser's setters (task context). */
void dis_set_hist_null(void);
void dis_get_hist_bins(uint32_t* x, uint32_t* y); /* 128 and 64 */
/* Enabling one direction and block's print disables every other; enable 0
 * clears that one. bins is the count printed. */
void dis_set_print_hist(uint32_t dir, uint32_t blk, uint32_t enable, uint32_t bins);
void dis_set_me_lamda(uint32_t lamda);
void dis_set_mc_beta(uint32_t beta);
void dis_set_blk(uint32_t blk);
/* Nothing when height is 0. */
void dis_set_blk_pos(uint32_t blk, uint32_t start, uint32_t height);
/* The maximum angular velocities of the status follow the resolution: x 2
 * for each step up, / 2 for each step down. */
void dis_set_me_res(int32_t x_res, int32_t y_res);
/* The debug print and the motion-estimation binning: nothing in this
 * build. */
void eis_print_dbg(void);
void eis_me_bin(void);

/* Writes a y offset into the video input's window registers inside the
 * line window, interrupts locked, within the retry limit; 0 or -1. */
int eis_dsp_offset_write(uint32_t v);

#ifdef __cplusplus
}
#endif
