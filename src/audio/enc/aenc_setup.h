/*
 * The recorder's audio calls: the encoder set-up record and its set-up of
 * the input and encode tasks, the capture start and stop, and the stop with
 * the release of the encode flow. They run in the caller's task, fill the
 * task contexts and post commands to the audio tasks.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The encoder set-up record (the bytes marked spare are not read). */
typedef struct aenc_setup {
  uint8_t spare0;
  uint8_t type; /* audio type code; low nibble the sub-type */
  uint8_t spare1[2];
  uint32_t rate;     /* requested input rate in Hz */
  uint8_t pll_mode;  /* clock source */
  uint8_t in_chmode; /* DAI channel mode of the capture */
  uint8_t spare2;
  uint8_t aac_transport; /* kept only with self_start */
  uint8_t self_start;    /* the encoder reports frames, the input enables the receiver */
  uint8_t spare3[3];
  uint32_t notify_interval; /* frames per recorder notification */
  uint32_t start_offset;    /* samples of delay at the start */
  uint32_t iav_obj;         /* the audio IAV object receiving the frames */
  uint8_t spare4[8];
  uint8_t capture_chmode;
  uint8_t spare5[7];
  uint8_t enc_chmode;
  uint8_t spare6[7];
  uint32_t sample_bits; /* PCM: 16 or 24 */
  uint32_t aac_bitrate;
  uint8_t ac3_acmod;
  uint8_t spare7[3];
  uint32_t ac3_bitrate;
  /* dynamic range, second-programme dynamic range, spare, LFE, LFE
   * low-pass filter, host-command mode, surround delay, byte swap */
  uint8_t ac3_flags[8];
  uint16_t fade_in_ms, fade_out_ms;
  uint8_t adjust_shift;
  uint8_t spare8[3];
  uint32_t calib[5]; /* mode, curve index, enable, two parameters */
} aenc_setup_t;

/* Sets up input and encoder from the record and posts 0x0200 to the
 * encoder and 0x0300 to the input. 0; -1 when the encode flow could not be
 * allocated (nothing is posted then). */
int aenc_setup_start(const aenc_setup_t* rec);
/* Capture without an encoder, for the microphone measurements: the same
 * set-up with type 0 (PCM) and channel modes 2 whatever the record says,
 * the input notifying no encoder and its fades at full level at once
 * (steps 0x7fff); the encode flow is allocated (the input uses its
 * buffers), only 0x0300 is posted. 0; -1 as aenc_setup_start. */
int ain_start_pcm_only(const aenc_setup_t* rec);
/* The frame lengths from the contexts' type and rate: the encoder's by
 * type index (1024, 1536, the AAC preset's, 1152, 2048, 1536, 2041, 240),
 * the input's 2048 samples above 48000 Hz, else 1024. */
void aenc_set_frame_length(void);
/* 0x0302 to the input, 0x0307 while the input muted flag is set. */
void ain_start_capture(void);
/* 0x0303 to the input; the _ext form first halves the fade-out. */
void ain_stop_capture(void);
void ain_stop_capture_ext(void);
/* 0x0203 to the encoder and 0x0304 to the input, a wait until both are
 * idle (10 ms, 100 tries), then the encode flow is released. 0, or 1 when
 * the wait ran out. */
int aenc_ain_stop_release(void);
/* 0x0304 to the input, a wait until it is idle (10 ms, 100 tries), then
 * the encode flow is released: 0, or 1 when the wait ran out. */
int ain_stop_release(void);
/* 0x0302 to the input whatever the muted flag. */
void ain_capture_go(void);
/* 0x0202 to the encoder. */
void aenc_cmd2(void);
/* 0x0205 to the encoder and 0x0309 to the input. */
void aenc_abort(void);
/* Waits, 0 when the tasks reached the states, 1 after the last try:
 * encoder and input ready (1, 1) / both idle / running, (2, 2) or muted
 * (5, 7): 10 ms, 100 tries; the encoder idle, ready or muted: tested
 * first, then 30 ms, 100 tries. */
int audio_encode_chksta_rdy(void);
int aenc_ain_wait_idle(void);
/* After a capture stop: the encoder and the input both stopped (back in
 * their ready states), 10 ms and 100 tries; 1 on time-out. */
static inline int aenc_ain_wait_stopped(void) { return audio_encode_chksta_rdy(); }
int aenc_ain_wait_running(void);
int aenc_wait_halted(void);
/* The input's waits, 10 ms and 100 tries: ready / processing or muted /
 * ready, processing or muted; ain_wait by AIN_WAIT_* (idle among them). */
enum { AIN_WAIT_IDLE, AIN_WAIT_READY, AIN_WAIT_RUNNING, AIN_WAIT_ACTIVE };
int ain_wait(uint32_t which);
int ain_wait_ready(void);
int ain_wait_running(void);
int ain_wait_active(void);
/* Mute: the input's fade-out step from the fade index (0-3; larger takes
 * the slowest), the muted flag set, 0x0306. Unmute: the flag cleared, the
 * fade-in step from the index, 0x0204 to the encoder and 0x0308 to the
 * input. */
void ain_mute(uint32_t fade);
void ain_unmute(uint32_t fade);
/* The flow record's input muted flag. */
uint8_t* audio_in_muted_flag(void);
void aenc_get_state(uint8_t* out);

#ifdef __cplusplus
}
#endif
