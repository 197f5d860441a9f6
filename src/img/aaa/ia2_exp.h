/*
 * The exposure module ("IA2 EXP"): the only writer of exposure to the
 * hardware (sensor shutter, sensor AGC, lens iris and the image-adjust
 * digital gain). Each component reaches the picture a number of frames
 * after it is written (its latency), so a queued exposure writes the slow
 * components first and all four land on the same frame. Shutters longer
 * than one frame of the sensor's video rate go to the slow-shutter
 * sequencer, which stretches the frame over a few steps while the DSP
 * repeats frames.
 *
 * Calls per statistics frame (Image Algo Task): without a slow-shutter
 * sequence, AE's step, then ia2_exp_request(IA2_EXP_QUEUE, request) when
 * the video exposure changed, ia2_exp_request(IA2_EXP_TICK_BEFORE), the wait
 * for the video-input sync and ia2_exp_request(IA2_EXP_TICK_AFTER); while a
 * sequence runs (ia2_ss_active) only ia2_ss_run.
 *
 * A queued request that arrives while an earlier one is still being written
 * is kept as the pending request and queued as soon as the window ends (at
 * the end of the after-sync tick), so the last exposure AE asked for always
 * reaches the sensor; a request is dropped only when a newer one replaces
 * it. The slow-shutter index in force changes only when the sequencer
 * accepts the change.
 *
 * Contexts: queue, ticks and the sequencer in the Image Algo Task; apply
 * now (IA2_EXP_APPLY), lock and verbose from command handlers and the test
 * shell.
 */
#pragma once

#include <stdint.h>

#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IA2_EXP_APPLY = 1,
  IA2_EXP_QUEUE = 16,
  IA2_EXP_TICK_BEFORE = 17,
  IA2_EXP_TICK_AFTER = 18,
};

/* Slow-shutter implementation methods a sensor may report. */
enum {
  IA2_SS_VBEXT = 0x10000,
  IA2_SS_VBEXT_OWN_TIMING = 0x10001,
  IA2_SS_VBEXT_REPEAT = 0x10002,
  IA2_SS_VBEXT_PROGRESSIVE = 0x10003, /* also 0x10004, 0x10005 */
  IA2_SS_VBEXT_GAIN_FIRST = 0x10006,
  IA2_SS_VBEXT_S3D = 0x10050,
};

typedef struct ia2_exp_req {
  int32_t shutter, agc, iris, dgain;
} ia2_exp_req;

typedef struct ia2_latency_t {
  int32_t lat_a, lat_s, lat_i, lat_d; /* frames */
  int32_t cnt_s, cnt_a, cnt_i, cnt_d; /* -1 idle */
  int32_t ss_step;                    /* -1 no sequence */
} ia2_latency_t;

typedef struct ia2_exp_t {
  int32_t ss_index; /* slow-shutter index in force: 0 x1, 1 x2, 2 x4 */
  uint32_t verbose;
  uint32_t locked;
  int32_t ss_index_req;
  uint32_t ss_method;
  ia2_exp_req current, pending, ss_target;
  uint8_t has_pending; /* a request waits for the window to end */
} ia2_exp_t;

extern ia2_exp_t ia2_exp;
extern ia2_latency_t ia2_latency;

/* What the sequencer needs from the layers above the image pipeline: the
 * DSP's frame repetition (ratio 1, 2, 4), the video input's manual
 * start-of-frame time (-1 automatic), the sensor frame time, the wait for
 * the next video-input sync, the DSP's repeat-frame command and the field
 * bits of interlaced input (0 progressive, 1 top, 2 bottom in the low two
 * bits of the count, the incoming field in the high two). A missing hook is
 * skipped. Set by the camcorder start-up. */
typedef struct ia2_ss_hooks {
  int (*upsample)(uint32_t ratio);
  int (*set_manual_vb)(int32_t time);
  uint32_t (*frame_time)(void);
  void (*wait_sync)(void);
  int (*repeat_frame)(void);
  uint32_t (*fields)(void);
} ia2_ss_hooks;
void ia2_ss_set_hooks(const ia2_ss_hooks* hooks);

/* mode 1, 16, 17, 18 as above; other modes log "mode:%d is not supported".
 * 0. */
int ia2_exp_request(uint32_t mode, const ia2_exp_req* request);
/* Countdowns and sequence idle, both request copies cleared; latencies from
 * the sensor (A = gain information field 4, S = shutter information field
 * 12; I = D = 1). */
void ia2_exp_reset(void);
void ia2_exp_set_verbose(uint32_t flag);
void ia2_exp_lock(uint32_t flag);
/* which 0 current, 1 pending; -1 for others or NULL. */
int ia2_exp_get(uint32_t which, ia2_exp_req* out);
void ia2_exp_from_ae_info(ia2_exp_req* out, const ae_info* ae);

/* 0 none, 1 (x2), 2 (x4) or -1 (not possible) for a shutter index at the
 * sensor's frame rate. */
int32_t ia2_shutter_to_ss_index(int32_t shutter);

/* Slow-shutter sequencer. */
int ia2_ss_request(int32_t index, const ia2_exp_req* request);
void ia2_ss_run(void);
int ia2_ss_active(void);
void ia2_ss_off(void);

/* The raw picture of a still, as the recorder's raw post-processing gives
 * it. */
typedef struct ia2_raw_desc {
  uint32_t src_raw_addr;
  uint32_t pitch;
  uint32_t height;
} ia2_raw_desc;

/* The 3A statistics of a still's raw picture: logs "postproc for raw_aaa:
 * src_raw_addr:0x%x pitch:%d, height:%d", has the sensor-image manager
 * gather the still CFA statistics the DSP left while it processed the raw
 * picture (IS2_GET_STILL_CFA_STAT, into the module's own statistics
 * buffer: the command writes a whole CFA block, never the caller's
 * descriptor), turns their white-balance tiles into the AWB tile table and
 * refreshes the adjust layer with still_busy (adj_raw_aaa_refresh: the
 * still AWB on those tiles). 0, or -1 for NULL or when the statistics
 * cannot be had (nothing refreshed: the still keeps its gains). Image Algo
 * Task or the recorder's post-processing. */
int ia2_raw_aaa_postproc(const ia2_raw_desc* raw, uint8_t* still_busy);

#ifdef __cplusplus
}
#endif
