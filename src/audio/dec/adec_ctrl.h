/*
 * Audio control interface of the player: the decoder set-up record and its
 * set-up, the start, stop, pause, resume and release sequences with their
 * bounded waits, the state queries, the middleware notifications, and the
 * decode flow (PCM ring, transmit ring, stream buffer, output-effect
 * buffer) that playback needs.
 *
 * Task context (the player's task); the calls post commands to the decode
 * and output tasks and poll their states with dly_tsk.
 */
#pragma once

#include <stdint.h>

#include "src/audio/audio_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The player's decoder set-up record (the fields this system reads). */
typedef struct adec_setup {
  uint8_t type;    /* audio type code */
  uint8_t iav_obj; /* bitstream object number */
  uint8_t mode;    /* 0 frame mode (movie), 1 stream mode (sound) */
  uint8_t aac_format;
  uint8_t adjust_mode; /* output extra-samples flag */
  uint8_t pll_mode;
  uint32_t adjust_period;
  uint32_t sample_rate;
  uint8_t stream_chmode;
  uint32_t aac_config;
  uint8_t out_chmode;
  uint16_t fade_in_ms, fade_out_ms;
  uint32_t adpcm_block_samples;
  uint32_t prefill_ms;
  uint32_t sample_bits;    /* 16 or 24 (PCM) */
  uint8_t out_chmode_used; /* written: 2 */
} adec_setup_t;

/* Playback frame table: samples per frame and maximum frame bytes. */
uint32_t adec_frame_samples_of(uint8_t type);
uint32_t audio_get_dec_frame_size(uint8_t type, uint32_t stream);
int audio_dec_type_unsupported(uint8_t type);

/* Sets decoder and output up for a stream and posts 0x0100 and 0x0400:
 * 0; -1 when the decode flow cannot be had (nothing is posted). */
int adec_setup_start(adec_setup_t* s);
void adec_aout_start(void);
void adec_aout_resume(void);
void adec_aout_pause(void);
void adec_aout_stop(void);
void adec_aout_stop_ramp(void);
void adec_aout_abort(void);
/* Posts the close and release, waits for both tasks to be idle and only
 * then releases the decode flow: 0; -1 when they did not become idle (the
 * flow is kept, its buffers may still be in use). */
int adec_aout_stop_release(void);
/* Waits: 0 when the condition was met, 1 after the last try. */
int adec_aout_wait_idle(void);
int adec_aout_wait_stopped(void);
int adec_aout_wait_paused(void);
int adec_aout_wait_running(void);
int adec_wait_halted(void);
int adec_aout_is_running(void);
int adec_aout_is_ready(void);
int adec_aout_is_paused(void);
int adec_aout_is_active(void);
int aout_wait_dai_tx_empty(void);
void aout_mute(void);
void aout_unmute(void);
/* Mutes the playback (0x0407), waits for the decoder to halt (check
 * first, 30 ms, 100 tries), then mutes the codec chip. */
void adec_aout_mute(void);
/* Posts 0x0104 to the decoder. */
void adec_cmd4(void);
/* The presentation time of the output's current frame. */
void aout_get_last_pts(uint32_t* out);
/* Stores an effect in slot 0-15 of the output effect table (under the
 * output mutex): 0, -1 for a slot out of range. */
int aout_effect_install(uint32_t slot, audio_effect_t* effect);
/* The digital receiver's status, polled up to 16 times every
 * max(10, code / 16) ms: 1 bitstream data, 0 PCM data, 2 nothing found
 * (always 2 on this board: its codec layer reports status 0). */
int spdif_rx_check(uint32_t code);
/* Up to 16 polls every code / 16 ms (1 ms when 0): 0 when the receiver
 * reports ready, else 1. */
int aucodec_wait_ready(uint32_t code);
void audio_set_volume(uint32_t step);

void adec_set_wakeup_flag(void);
void adec_set_mw_queue(uint32_t queue);
void adec_notify_mw(void);
/* Sets bits of the middleware event flag (when one is attached). */
void adec_mw_event(uint32_t bits);
/* The sound player's signal: bit 0x100 of the middleware event flag (set
 * when the output starts a sound-only playback's DMA). */
void plyr_audio_dec_fail_signal(void);
void adec_beep_flag_clear_released(void);

/* The flow record's output dispatch mode and output muted flag. */
void adec_set_dispatch(uint8_t v);
uint8_t adec_dispatch_mode(void);
uint8_t* audio_out_muted_flag(void);

/* The decode flow. */
int adec_flow_mem_alloc(void);
int adec_flow_mem_free(void);
int adec_flow_allocated(void);
uint8_t* adec_tx_area(void);

/* Loop-back monitor: the output plays what the input captures. The board
 * value "record and playback at once" (0 on this board) decides whether
 * the start goes beyond waiting for the input. */
#define AUDIO_LOOPBACK_PASSES 3u /* tries of the wait for a sound to end */
uint8_t* audio_board_rec_play_flag(void);
/* 0 started (or, on this board, the input found running); -1 when the
 * input did not run within 1 s ("AIN is not at process state !!") or a
 * sound did not end ("Beep is not complete !!"). */
int audio_loopback_start(void);
/* 0 stopped (or nothing to stop); -1 when the output did not go idle (the
 * bypass flow is then kept). */
int audio_loopback_stop(void);
/* The output set up from the input context, bypass flow, 0x0400: 0, -1
 * when the flow cannot be had. */
int adec_bypass_start(void);
int adec_bypass_flow_mem_alloc(void);
int adec_bypass_flow_mem_free(void);

/* Format conversions in and out of the output chain (effects 0 and 15)
 * for the output context's widths, layout and DAI resolution. */
void aout_fmtconv_setup(void);
/* The output sample-rate converter (effect 13) on: the converter-enabled
 * word set, the converter's history cleared and effect 13 configured with
 * the configuration record and switched on (logged and nothing done when
 * effect 13 is not installed). Off: enabled word and up-sampling code 0,
 * effect 13 off. */
#define AOUT_SRC_CHANNELS 6u /* channels the converter's history holds */
void audio_src_plugin_effect_turnon(void);
void audio_src_plugin_effect_turnoff(void);
/* The output rate for a stream rate, the up-sampling code stored in the
 * output context: with the converter enabled 8000/11025/12000 Hz go up
 * four-fold, 16000/22050/24000 Hz two-fold, 32000, 44100, 48000, 64000,
 * 88200 and 96000 Hz stay (code 0) and any other rate gives -1 (code 0,
 * logged). With the converter off: the rate itself, code 0 (logged). */
int32_t audio_sample_rate_convert_upsample(uint32_t rate);
/* The output sample-rate converter for an up-sampling code (0 none, 1
 * two-fold, 2 four-fold) when effect 13 is installed and the converter
 * is on: the decoder's frame length and reserve, the output frame length
 * and DMA slots (x2 and 8, x4 and 4, or x1 and 16), effect 13 configured
 * with the filter; the output rate. Otherwise 16 slots and the decoder's
 * rate. */
uint32_t aout_src_setup(uint32_t code);

#ifdef __cplusplus
}
#endif
