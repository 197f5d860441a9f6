/*
 * The audio decode task ("audio_decode_task"): the decoder context, its
 * table-driven state machine and the decode steps that turn the coded
 * frames of the player's bitstream object into PCM frames for the output
 * task. Frame mode decodes each descriptor in place (one coded frame with
 * its time stamp); stream mode appends descriptor slices to a 36864-byte
 * linear buffer and decodes from it.
 *
 * Only the decode task changes the context, except the set-up of the
 * control interface (before 0x0100), adec_set_video_start_pts (under the
 * decode mutex) and the output task's notify-on-idle flag. Other tasks read
 * it through the getters (task context, they take the decode mutex).
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/audio/enc/aenc_bits.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ADEC_IDLE = 0, ADEC_READY = 1, ADEC_RUN = 2, ADEC_END = 3, ADEC_STAY = 4, ADEC_RUN_MUTED = 5, ADEC_PAUSED = 6 };

#define ADEC_RING_FRAMES 16u
#define ADEC_STREAM_BYTES 36864u
#define ADEC_STREAM_RESERVE 18432u

/* Decode error-word bits of this task. */
#define ADEC_ERR_CONSUME 0x100u
#define ADEC_ERR_FETCH 0x200u
#define ADEC_ERR_NO_DATA 0x2000000u
#define ADEC_ERR_RING_FULL 0x8000000u

/* The current frame: a copy of one bitstream descriptor. */
typedef struct adec_frame_desc {
  uint32_t word0;
  uint32_t pts;
  uint32_t start; /* bus address of the frame's first byte */
  uint32_t unused;
  uint32_t size; /* descriptor word 3 >> 8 */
  uint32_t type; /* descriptor word 3 & 7: nonzero ends the stream */
  uint8_t eos;   /* end of stream reached (the fetch takes frames as they come) */
} adec_frame_desc_t;

typedef struct adec_ctx {
  uint8_t state, next;
  uint32_t sample_rate;
  uint8_t type;
  uint8_t stream_channels, out_channels;
  uint32_t ring_count;
  uint32_t iav_obj;
  uint8_t mode; /* 0 frame mode, 1 stream mode */
  uint8_t ring_wr, ring_rd;
  uint32_t coded_bytes;
  uint8_t out_format; /* 0 16-bit samples, 3 32-bit container */
  uint32_t frame_samples;
  uint32_t frames_decoded;
  uint32_t consumed;
  uint8_t* rd;  /* coded read pointer */
  uint8_t* pcm; /* ring slot being filled */
  uint32_t frame_reserve;
  uint32_t frame_pts;
  int32_t first_video_pts;
  uint8_t aac_format;
  uint8_t data_present;
  uint8_t av_started;
  uint8_t frame_output;
  uint8_t frame_partial;
  uint8_t* stream_buf;
  uint8_t source_healthy;
  uint32_t mw_queue;
  uint32_t aac_config;
  uint32_t skip_req, repeat_req, repeated;
  int32_t dec_error;
  uint32_t pcm_bits;
  void* obj[8];
  adec_frame_desc_t cur;
  uint32_t frame_ticks;
  uint8_t prefill_done;
  uint8_t steps_after_end;
  uint8_t notify_on_idle;
  uint32_t prefill_ms;
  uint32_t samples_in_frame;
  uint8_t step_iter;
  uint8_t input_exhausted;
  uint16_t stream_chmode;
  uint8_t eos;        /* end of stream reached */
  aenc_bits_t* bits;  /* the bitstream object of iav_obj */
  uint8_t slice_held; /* stream mode: the slice at the read pointer waits for room */
} adec_ctx_t;

adec_ctx_t* adec_ctx(void);
/* The PCM ring: 16 frame slots (set by the decode flow). */
uint8_t* adec_ring_slot(uint32_t i);
void adec_ring_set(uint8_t* base, uint32_t stride);

/* The task body; never returns. */
void audio_decode_task(VP_INT exinf);
/* The context's start values (audio start-up). */
void adec_ctx_defaults(void);

/* Task context, under the decode mutex. */
void adec_get_state(uint8_t* out);
uint32_t adec_get_eos(void);
void adec_get_ring_count(uint16_t* out);

/* One message through the state machine (the task loop's body; tests run
 * it directly). */
void adec_dispatch(const void* msg);

/* Registers the decoder objects of the built-in types (start-up); an
 * index above 7 logs "Unsupport Audio Decoder Type". */
void adec_register_type(uint32_t index);
void adec_register_external(void* obj);

/* The bitstream object the player fills for object number id (the player's
 * IAV bitstream objects stand behind this until the IAV driver hands them
 * over). */
void adec_attach_bits(uint32_t id, aenc_bits_t* bits);
aenc_bits_t* adec_bits_of(uint32_t id);

#ifdef __cplusplus
}
#endif
