/*
 * The audio output task ("audio_output_process_task"): takes the decode
 * task's PCM frames, runs each through the output effect chain into one
 * buffer of the transmit DMA ring, and keeps the DAI transmit DMA running
 * over that ring; fades, mutes, pauses and stops, counts the played time
 * and checks the audio presentation time against the video time stamp.
 *
 * Other tasks read the context only through the getters (task context,
 * under the output mutex).
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AOUT_IDLE = 0,
  AOUT_READY = 1,
  AOUT_RUN = 2,
  AOUT_STOPPING = 3,
  AOUT_DRAIN = 4,
  AOUT_EV_EFFECT = 5,
  AOUT_BEEP_ONLY = 6,
  AOUT_EV_BEEP_MIX = 7,
  AOUT_EV_FRAME = 8,
  AOUT_MUTED = 10,
  AOUT_PAUSING = 11,
  AOUT_PAUSED = 12
};

#define AOUT_SLOTS 16u
#define AOUT_DMA_ATTR 0x00720007u
#define AOUT_ERR_NO_FRAME 0x8000000u

typedef struct aout_ctx {
  uint8_t state, next;
  uint8_t type;
  uint8_t sound_only;
  uint8_t dai_res; /* 0 16-bit words (two samples a word), 3 24-bit */
  uint32_t sample_rate;
  uint16_t queued;
  uint8_t tx_on;
  uint8_t resumed;
  uint8_t ring_ready;
  uint32_t frame_samples;
  uint32_t played_ms;
  uint32_t frames_played;
  uint8_t in_channels, out_channels;
  uint8_t fill, play;
  uint8_t extra_flag;
  uint32_t late, early;
  uint8_t early_lock;
  /* Completed buffers still to come before the window may ask for another
   * skip or repeat: the one asked for has not reached the output yet. */
  uint32_t sync_hold;
  uint8_t end_announced;
  uint8_t sound_busy;
  uint8_t dec_woken;
  audio_frame_info_t cur;
  uint32_t frame_ticks;
  uint32_t played_rem;
  uint8_t in_width, in_layout;
  uint32_t slots;
  uint32_t upsample;
  uint32_t src_enabled; /* 1: the output sample-rate converter is on */
  uint8_t beep_return;  /* the state a beep alone returns to */
  uint8_t video_known;
  uint32_t video_start;
} aout_ctx_t;

typedef struct aout_dma {
  uint32_t last_apts;
  uint32_t skip_req, repeat_req;
  uint32_t last_word;
  uint32_t* report;     /* 16 words */
  dai_dma_desc_t* desc; /* 16 descriptors */
  uint8_t* buf[AOUT_SLOTS];
  uint32_t pts[AOUT_SLOTS];
  uint32_t stamp[AOUT_SLOTS];
  uint32_t next_apts, last_stamp;
} aout_dma_t;

aout_ctx_t* aout_ctx(void);
aout_dma_t* aout_dma(void);
void aout_ctx_defaults(void);

void audio_output_process_task(VP_INT exinf);
/* One message through the state machine (the task loop's body). */
void aout_dispatch(void* msg);

/* Task context, under the output mutex. */
void aout_get_state(uint8_t* out);
uint8_t aout_get_sound_busy(void);
void aout_set_sound_busy(uint8_t v);
void aout_get_frame_pts(uint32_t* out);
void aout_get_played_time(uint32_t* out);
void aout_enable_dispatch(void);
void aout_set_extra_samples(uint32_t flag, uint32_t word);
/* Fill index, queued count and resumed back to 0; the frame records still
 * queued are taken (up to 32 tries, 10 ms apart). */
void aout_reset_pts_queue(void);
/* The video shows its first frame: the transmitter starts when the ring is
 * ready and the decoder found its start frame. */
void aout_video_started(uint32_t pts);

/* The last states the output went through, oldest first (up to 32, each
 * change once): the count. */
uint32_t aout_state_trace(uint8_t* out, uint32_t max);
void aout_state_trace_clear(void);

/* The transmit DMA handler's callbacks (interrupt context). */
void aout_dma_done_cb(void);
void aout_dma_end_cb(void);

/* The presentation-time window of one completed buffer: the next audio
 * time against the last stamp S (-1 none), frame ticks T and start offset
 * O. Late sets the skip request, early the repeat request (unless the
 * early lock is set), in sync clears both; -1 late, 1 early, 0 in sync
 * or no stamp. */
int aout_pts_check(uint32_t next_apts, uint32_t stamp, uint32_t ticks, uint32_t offset);

/* The end ramp of a buffer of n words from the last word: each 16-bit half
 * moves by 16 per word towards 0 and stays there. */
void aout_end_ramp(uint32_t* buf, uint32_t n, uint32_t last_word);

#ifdef __cplusplus
}
#endif
