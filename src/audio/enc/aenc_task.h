/*
 * The audio encode task: turns the PCM frames the input task leaves in its
 * PCM ring into coded frames in the recording's audio IAV object, through
 * the encoder object of the audio type (PCM, G.711, AAC, AC-3, IMA ADPCM,
 * big-endian PCM). Driven by control messages (0x02xx), the input task's
 * notifications (0x32xx) and its clock tick (0x6000, every 5 ms while
 * running: one frame per tick when the ring holds one).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#include "kernel.h"
#include "src/audio/audio_msg.h"

struct ac3_enc_obj;
struct aac_enc_obj;
struct adpcm_enc_obj;

enum { AENC_IDLE, AENC_READY, AENC_RUN, AENC_STOP, AENC_ACCEPT, AENC_MUTE };

/* A state change of the task as one code: the state it leaves in the high
 * nibble, the state it enters in the low one. */
#define AENC_MOVE(from, to) ((unsigned)(from) << 4 | (unsigned)(to))

/* Encode error-word bits. */
#define AENC_ERR_COMMIT 0x100u
#define AENC_ERR_NO_FRAME 0x1000000u
#define AENC_ERR_EMPTY_FRAME 0x2000000u
#define AENC_ERR_NO_DESC 0x4000000u
/* Attempts (10 ms apart) for a free descriptor within one step. */
#define AENC_DESC_TRIES 5u

/* The calibration word block the encode step checks after each frame. */
typedef struct aenc_calib {
  uint32_t mode, index, result, enable;
  const void* param[2];
  const uint8_t* curve;
  uint32_t frames, method;
} aenc_calib_t;

typedef struct aenc_ctx {
  uint32_t rate;          /* encoder input sample rate in Hz */
  uint32_t frame_samples; /* samples per channel and frame */
  uint8_t* in_ptr;        /* input of the next frame */
  uint8_t* out_ptr;       /* where the next coded frame goes */
  uint32_t coded_bytes;   /* size of the last coded frame (0: nothing to commit) */
  void* work;             /* the encode flow's work buffer, null until allocated */
  struct ac3_enc_obj* obj_ac3;
  uint32_t out_channels; /* channels coded (1 or 2) */
  uint8_t aac_transport; /* 0 raw, 1 ADTS, 2 ADIF, 3 LATM in LOAS */
  uint8_t aac_subtype;   /* AAC preset: the audio type code's low nibble */
  struct aac_enc_obj* obj_aac;
  /* The task's own fields. */
  uint8_t state, next;
  uint8_t type; /* audio type code */
  uint8_t subtype;
  uint32_t iav_obj; /* the audio IAV object (purpose 2) receiving the frames */
  uint8_t in_channels;
  uint32_t frame_bytes;
  uint8_t notify_on;
  uint32_t notify_interval, notify_countdown;
  uint8_t frames_per_step;
  uint32_t frame_no;
  uint32_t pcm_bits; /* 16 or 24 */
  uint8_t* desc;     /* the IAV descriptor being filled (32 bytes, little-endian words) */
  struct adpcm_enc_obj* obj_adpcm;
  uint8_t* pcm_copy;
  aenc_calib_t* calib; /* calibration word block of the running encoder (NULL: none) */
  uint32_t notified;   /* frames reported to the recorder */
  uint32_t mw_queue;   /* middleware queue of the frame reports (0: none) */
} aenc_ctx_t;

/* The one encode context. */
aenc_ctx_t* aenc_ctx(void);
void aenc_ctx_defaults(void);
/* Puts the built-in encoder object of a type index into the context's slot
 * for it (AAC 2, AC-3 5, IMA ADPCM 6; the other indexes have none). 3, 4
 * and indexes above 7 log "Unsupport Audio Encoder Type". The slots stay
 * over aenc_ctx_defaults. */
void aenc_register_type(uint32_t index);
/* The buffer ain_get_pcm_data copies a frame into. */
uint8_t* aenc_pcm_copy_buffer(void);

void audio_encode_task(VP_INT exinf);
void aenc_dispatch(const audio_msg_t* m);
/* The next state of a message from the transition tables, stored as the
 * context's next state: 0-5, or -1 (no transition: the error bit set, the
 * next state unchanged). aenc_dispatch runs it, then the handler. */
int aenc_next_state(const audio_msg_t* m);
/* Takes one encoded-frame report from the output data queue without
 * waiting into the task's record: 0, or -1 when none waits. */
int aenc_fetch_frame(void);

/* Frame number and size word of an end-of-stream descriptor. */
#define AENC_EOS_FRAME 0xffffffffu
#define AENC_EOS_SIZE 0xffffffu

/* The descriptor helpers of the recording's audio IAV object: the next
 * free descriptor and its frame slot (-1 when none is free: every
 * descriptor or every frame slot holds an unconsumed frame), the commit of
 * the coded frame (-1 when it is larger than the slot), the end of stream. */
int aenc_get_out_desc(void);
int aenc_commit_out_desc(void);
void aenc_put_eos_desc(void);
/* Recorder notifications: after every notify_interval coded frames 0xa2000006
 * (frames, bytes of 16-bit PCM they cover) goes to the middleware queue, the
 * flush reports the frames coded since the last report. */
void aenc_notify_frame(void);
void aenc_notify_flush(void);
/* Where and how often the encoder reports its frames (queue id, frames per
 * report); the audio IAV object's frame threshold sets them. */
void aenc_set_mw_queue(uint32_t queue, uint32_t frames);
/* The same setting as the IAV object module hands it over when the
 * encoder's audio object gets its queue and frame threshold. */
static inline void aenc_set_iav_obj(uint32_t queue, uint32_t frames) { aenc_set_mw_queue(queue, frames); }
/* The recorder's name of the same setting: its audio-data notice every
 * `frames` coded frames to the queue. */
static inline void aenc_set_notice(uint32_t queue, uint32_t frames) { aenc_set_mw_queue(queue, frames); }

/* Largest coded frame in bytes of an audio type on the recording side
 * (the audio object's fixed frame slot): PCM 4096 x the board's largest
 * channel count, the others from the record frame table. */
uint32_t audio_get_enc_frame_size(uint8_t type);

/* Samples per channel and frame of an audio type on the recording side. */
uint32_t audio_get_enc_frame_samples(uint8_t type);
/* Frames of the largest size of the type that buffer_bytes hold, and the
 * samples they span divided by divisor (0 when divisor is 0). */
void audio_enc_buffer_capacity(uint32_t* frames, uint32_t* span, uint8_t type, uint32_t divisor, uint32_t buffer_bytes);

/* Encoder objects: operations by audio type index. */
int aenc_pcm_encode(void);
int aenc_pcm_be_encode(void);

#ifdef __cplusplus
}
#endif
