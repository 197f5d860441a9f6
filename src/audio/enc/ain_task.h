/*
 * The audio input task: PCM from the DAI receive DMA ring (16 buffers)
 * through the input effect chain into the PCM ring that the encode task
 * reads frame by frame; level ramps for start, stop and mute. Driven by
 * messages (control 0x03xx, encode 0x23xx, DMA 0x53xx).
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/audio/enc/aenc_ac3.h"
#include "src/audio/audio_effect.h"
#include "src/audio/audio_msg.h"
#include "src/audio/chip/dai_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AIN_NUM_RX_BUFFER 16u
#define AIN_MAX_UPSMP_LEVEL 7u
#define AIN_DMA_ATTR 0x00b20007u

enum { AIN_IDLE, AIN_READY, AIN_PROC, AIN_STOP, AIN_FX, AIN_ACCEPT, AIN_HOLD, AIN_MUTE };

/* A state change of the task as one code: the state it leaves in the high
 * nibble, the state it enters in the low one. */
#define AIN_MOVE(from, to) ((unsigned)(from) << 4 | (unsigned)(to))

/* Input effect ids. */
enum {
  AIN_FX_FMT_IN = 0,
  AIN_FX_CAL = 1,
  AIN_FX_VOLUME = 2,
  AIN_FX_RESAMPLE = 3,
  AIN_FX_PWR = 5,
  AIN_FX_STEREO = 8,
  AIN_FX_FMT_OUT = 15
};

/* Input error-word bits. */
#define AIN_ERR_RING 0x1000000u
#define AIN_ERR_PROC 0x8000000u

typedef struct ain_pcm_ring {
  uint8_t *base, *end, *wp, *rp;
  uint8_t empty;
  uint32_t size;
} ain_pcm_ring_t;

typedef struct ain_ctx {
  uint8_t state, next, saved_state, enc_type;
  uint32_t rate;
  uint16_t vol_target, vol_cur, fade_in_step;
  uint8_t fade_in_done, rx_enable;
  uint16_t fade_out_step;
  uint8_t fade_out_done, rx_on;
  uint32_t frame_samples;
  uint32_t ring_units;
  uint32_t done_count;
  int32_t vfps;
  uint8_t dma_idx, proc_idx, resample, rate_flag, finished;
  uint8_t channels, capture_channels, out_channels, fx_channels;
  uint8_t sel_value, sel_ack, sel_pending;
  uint8_t* ring_wp_snapshot;
  uint32_t level_l, level_r;
  /* Level effect (input effect 11): its two level words, its two counters
   * and its level word (the level index + 4). */
  uint32_t lvfx_word_a, lvfx_word_b, lvfx_count_a, lvfx_count_b, lvfx_level;
  uint32_t adj_max, dwnsmp_cnt, upsmp_cnt;
  uint32_t time_ms;
  uint32_t start_offset;
  uint8_t no_notify;
  uint32_t first_done, start_idx, first_samples;
  uint8_t monitor;
  uint32_t monitor_count;
  uint8_t out_16bit, out_layout;
  uint16_t dai_mode, fx_mode_a, fx_mode_b, capture_mode;
  uint32_t cal_params[9];
} ain_ctx_t;

typedef struct ain_rx {
  uint32_t* report;
  dai_dma_desc_t* desc;
  uint8_t* buf[AIN_NUM_RX_BUFFER];
  ain_pcm_ring_t pcm;
} ain_rx_t;

/* The input pre-process library's context: its version record, two input
 * and two output slots pointing at the table's buffer descriptors, and two
 * sample counters. Set at start-up; the input path does not read it. */
typedef struct ain_preproc_buf {
  void* ptr;
  uint32_t samples;
} ain_preproc_buf_t;
typedef struct ain_preproc {
  audio_lib_version_t version;
  ain_preproc_buf_t buf[2];
  ain_preproc_buf_t* in[2];
  ain_preproc_buf_t* out[2];
  uint32_t samples[2];
} ain_preproc_t;

ain_ctx_t* ain_ctx(void);
ain_preproc_t* ain_preproc(void);
/* Pre-process library start-up: variant 0 writes the version record
 * (revision "1412") and sets the first input and output slots, variant 1
 * the second ones; each clears the two sample counters. */
void ain_preproc_init(uint32_t variant);
ain_rx_t* ain_rx(void);
audio_effect_table_t* ain_effect_table(void);
/* Context defaults of the start-up (state 0, 48000 Hz, full level 0x7fff,
 * fade steps 0x3000 / 0x2000, the receiver enabled by the task). */
void ain_ctx_defaults(void);
/* Installs the input effects 0, 1, 2, 3, 5, 8 and 15. */
void ain_effects_install(void);

/* The task body and its dispatch of one message (the tests drive it). */
void audio_input_process_task(VP_INT exinf);
void ain_dispatch(const audio_msg_t* m);

void ain_get_state(uint8_t* out);
/* The level effect (input effect 11): on enables it with level 0-7
 * (larger takes 7: level words 0x10 << level, counters cleared, level
 * word level + 4); is_on reads its enable bit; get_a / get_b its two
 * counters (under the input mutex). */
#define AIN_FX_LEVEL 11u
void ain_level_effect_on(uint32_t level);
uint32_t ain_level_effect_is_on(void);
uint32_t ain_level_get_a(void);
uint32_t ain_level_get_b(void);
/* Milliseconds captured since the capture started (under the input mutex). */
void ain_get_captured_time(uint32_t* out);
/* Copies size bytes of the PCM ring from its read position: the copy's
 * address; -1 when fewer than size bytes are buffered ("[ain_get_pcm_data]
 * pcm data not ready"), -2 when size exceeds the ring. */
intptr_t ain_get_pcm_data(uint32_t size);
/* Bytes buffered in the PCM ring. */
uint32_t ain_pcm_used(void);
int32_t ain_get_vfps(void);
void ain_invalidate_vfps(void);
uint32_t ain_level_index(uint32_t channel);
void ain_set_fade_steps(uint32_t fade_in_ms, uint32_t fade_out_ms);
void ain_fast_fade_out(void);
void ain_set_adjust_level(uint32_t shift);
void ain_add_upsmp(uint32_t n);
void ain_add_dwnsmp(uint32_t n);
void ain_get_dwnsmp(uint32_t* out);
void ain_set_sel(uint8_t v);
void ain_clear_sel(void);

/* Effect configuration (through the input effect channel). */
void ain_effect_on(uint32_t id);
void ain_effect_off(uint32_t id);
void ain_effect_config(uint32_t id, const audio_effect_stage_t* stage);
void ain_effect_cmds(void);
void ain_set_volume(uint32_t gain);
void ain_set_stereo(uint32_t select);
void ain_stereo_off(void);
void ain_effect_defaults(void);
/* Configures and enables the calibration curve (effect 1) from the input
 * context's nine calibration words; calibrating starts from clear work
 * areas. */
void ain_set_cal_curve(void);

/* Stores an effect in slot 0-15 of the input effect table (under the
 * input mutex): 0, -1 for a slot out of range. */
int ain_effect_install(uint32_t slot, audio_effect_t* effect);

/* Input task: runs effect 0 (installed: always) and the enabled effects
 * 1-14 in id order on one receive buffer, each on the output of the one
 * before; gives the last output with its channel and sample counts (the
 * buffer itself, the DAI channel count and the received samples when no
 * effect ran). Effect 15 runs after the ring check. */
void* ain_effect_chain(void* buf, uint32_t* ch, uint32_t* n);

/* The receive DMA handler's callbacks (interrupt context): 0x5300 (a
 * buffer completed) and 0x5301 (the ring ended) to the input task on its
 * static records. */
void ain_dma_done_cb(void);
/* The video encoder started (the DSP's message handler): a capture set up
 * without self-start begins now, its first sample with the first encoded
 * frame. Under the input mutex, the DAI receiver is enabled unless it runs
 * already. */
void ain_dsp_start_capture(void);
void ain_dma_end_cb(void);

/* The PCM ring of the encode flow, written by the input task and read by
 * the encode task; every step but the set-up under the input mutex.
 * init: the encode flow's ring of ring_units x 16 bytes, write = read =
 * base, empty. wp / rp / empty read the positions and the empty flag.
 * advance_wp / advance_rp move a position on by n with wrap; writing clears
 * the empty flag, reading up to the write position sets it.
 * space (n): -2 when n exceeds the ring, -1 when fewer than n bytes are
 * free, else 0 (an empty ring has room for any n up to its size).
 * has_frame (n): -2 when n exceeds the ring, -1 when empty or fewer than n
 * bytes are held, else 0. */
void aenc_ring_init(void);
uint8_t* aenc_ring_wp(void);
uint8_t* aenc_ring_rp(void);
uint8_t aenc_ring_empty(void);
void aenc_ring_advance_wp(uint32_t n);
void aenc_ring_advance_rp(uint32_t n);
int aenc_ring_space(uint32_t n);
int aenc_ring_has_frame(uint32_t n);

#ifdef __cplusplus
}
#endif
