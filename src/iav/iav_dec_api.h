// The IAV API of decode and playback: H.264 decode set-up, decode, stop,
// playback speed and trick play; JPEG, raw-picture and multi-scene
// decoding; rescale post-processing; still pictures taken from playback;
// and the recorder's helpers (capture hook table, frame-rate mapping,
// picture-in-video parameters, drive free space).
//
// Decode modes are DSP modes 1 (DECODE_MODE), 6, 7 and 9. Unless noted a
// call returns its builder's result (0 queued, 1 queued for the next
// period, negative not queued) and -1, with nothing issued, when its check
// fails. Task context (the player and the recorder).
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_cmd.h"

// Trick-play commands of set_video_trick_play.
#define PLAYBACK_PAUSE 2u
#define PLAYBACK_RESUME 3u
#define PLAYBACK_STEP 4u
// Trick-play states.
#define IAV_TRICK_PLAYING 1u
#define IAV_TRICK_PAUSED 2u

// The record's decode object (obj_id1) must have a bits ring of a multiple
// of 8 KiB, at most 0x3ffe000 bytes. With selector 0 the second object
// (obj_id2) is the FIFO and gets purpose 10; the decode object gets
// purpose 4.
int iav_h264_decode_setup(const dsp_h264_decode_setup_rec* rec);
// Trick-play state := playing; 0x5002.
int iav_h264_decode(const dsp_h264_decode_rec* rec);
// mode 0: stop byte 0 (the picture removed), refused in DEC_IDLE_STATE;
// other modes: stop byte 1 (the last picture kept), refused in
// DEC_IDLE_STATE and DEC_H264DEC_IDLE_STATE.
int iav_h264_decode_stop(uint32_t mode);
int iav_h264_decode_stop_mode(uint8_t stop_byte);
// In decoder states 0, 1 and 2.
int iav_set_playback_speed(const dsp_h264_playback_speed_rec* rec);
// PLAYBACK_PAUSE from playing, PLAYBACK_RESUME and PLAYBACK_STEP from
// paused; refusals are logged ("ERR : PLAYBACK_PAUSE command unsuitable"
// ...). A command the builder took (0 or 1) sets the new state and waits
// 50 ms.
int set_video_trick_play(uint32_t cmd);
uint8_t iav_get_trick_play_state(void);
// Copies each channel's flip, rotate and window (when width and height are
// both non-zero) into the VOUT side's video record, then 0x5005.
int iav_rescale_postproc(const dsp_rescale_postproc_rec* rec);

// Stills from playback: the record's object gets purpose 3 and is flushed;
// the capture then uses the stored record.
int iav_video_still_setup(const dsp_capture_video_picture_rec* rec);
// Decoder state 1 and paused; waits 60 ms after the command.
int iav_capture_video_picture(void);
int iav_still_decode_setup(const dsp_capture_still_picture_rec* rec);
// DSP mode 1, decoder state 5 or 9.
int iav_capture_still_picture(void);

// The encode of a played picture for the playback-capture recorder:
// source 1 the paused movie's picture (0x5011), 2 the shown photograph
// (0x5012); the main picture at the encode size (0 x 0: the picture's
// own), a thumbnail and a screennail (0 x 0: none) letterboxed in black by
// their strips, with the three tables. The setup stores the capture in the
// object (purpose 3, flushed); the encode triggers it. 0 or -1 (no such
// source, no record, or the refusal of the capture above).
typedef struct iav_pbcapture_rec {
  uint32_t obj_id;
  uint8_t source;
  uint8_t q_main, q_thumb, q_screen;
  uint16_t enc_w, enc_h, thumb_w, thumb_h, screen_w, screen_h;
  uint16_t thumb_strip_w, thumb_strip_h, screen_strip_w, screen_strip_h;
  uint8_t quant[3][128];  // main picture, thumbnail, screennail
} IAV_PBCAPTURE_REC;
int iav_pbcapture_encode_setup(const IAV_PBCAPTURE_REC* rec);
int iav_pbcapture_encode(const IAV_PBCAPTURE_REC* rec);

// JPEG and raw pictures, multi-scene pages, DRAM-to-DRAM rescale.
int iav_jpeg_decode_setup(const dsp_jpeg_decode_setup_rec* rec);
int iav_jpeg_decode(const dsp_jpeg_decode_rec* rec);
int iav_jpeg_decode_freeze(uint8_t freeze_state);
// The JPEG decoder's mode: 0 normal, 1 decode for effects (the picture may
// be drawn on before it is held), 2 hold the shown picture (decodes leave
// the outputs as they are). -1 outside the decode modes or for another
// mode.
int iav_jpeg_decode_cmd(uint32_t mode);
int iav_raw_pic_decode(const dsp_raw_pic_decode_rec* rec);
int iav_multi_scene_setup(const dsp_multi_scene_setup_rec* rec);
int iav_multi_scene_decode(const dsp_multi_scene_decode_rec* rec);
int iav_multi_scene_decode_adv(const dsp_multi_scene_decode_adv_rec* rec);
int iav_multi_scene_decode_adv2(const dsp_multi_scene_decode_adv2_rec* rec);
int iav_rescale_dram_to_dram(const dsp_rescale_dram_to_dram_rec* rec);

// A decoded picture as the decode status holds it: Y and UV as cached
// addresses, pitch (-1 until the DSP has the picture), width, height.
typedef struct iav_dec_pic_info {
  uint32_t y_addr, uv_addr, pitch, width, height;
} IAV_DEC_PIC_INFO;
// The rescaled picture of VOUT output 0 or 1 (-1 for another output or
// outside DECODE_MODE).
int iav_get_dec_pic_info(uint32_t output, IAV_DEC_PIC_INFO* rec);
// The decoded source picture (the JPEG at its decoded size, 4:2:2).
int iav_get_dec_src_pic_info(IAV_DEC_PIC_INFO* rec);
// The decoder's decoded-picture counter (0 outside DECODE_MODE).
uint32_t iav_get_dec_word30(void);
// The two u16 JPEG queue counters (pending JPEG decodes in bits 0-15,
// pending multi-scene jobs in bits 16-31; 0xffff each while unused;
// 0xffffffff outside DECODE_MODE).
uint32_t iav_get_jpeg_queue_counters(void);

// The player's end windows, as ring positions: the end of stream around
// pos ([pos - tolerance (0 below), pos + tolerance]) and the end of a
// play-list item ([pos - 100, pos + length - 100]); see
// iav_set_bits_window.
int iav_set_end_window(uint32_t pos, uint32_t tolerance, uint32_t arm);
int iav_set_plist_end_window(uint32_t pos, uint32_t length, uint32_t arm);

// Arms the playback audio start: the audio path starts when the picture of
// audio_start (90 kHz) is shown, within one frame_duration.
int iav_set_av_sync_start(uint32_t audio_start, uint32_t frame_duration);

// The decode objects of the last set-ups (0 none).
uint32_t iav_get_dec_obj(void);
uint32_t iav_get_dec_obj2(void);
uint32_t iav_get_jpeg_dec_obj(void);

// ---- recorder helpers ------------------------------------------------------------
// DSP frame-rate value of a movie frame-rate code: 1 -> 1; 3, 4, 16, 18 ->
// 3; 5, 6, 19, 20 -> 4; 7, 21, 22 -> 5; 23 -> 6; every other code -> 2.
uint32_t dsp_frame_rate_of(uint32_t code);

typedef struct iav_capture_hook {
  void (*start)(void);
  uint32_t start_enable;
  void (*stop)(void);
  uint32_t stop_enable;
} IAV_CAPTURE_HOOK;
// Four entries: 0, or -1 when all are in use.
int iav_capture_hook_register(const IAV_CAPTURE_HOOK* rec);
// 0, or -1 when rec is not registered.
int iav_capture_hook_unregister(const IAV_CAPTURE_HOOK* rec);
// Phase 1 runs the enabled start functions, phase 2 the enabled stop
// functions; 0, or -1 for another phase.
int iav_capture_hook_run(uint32_t phase);

// The recorder's picture-in-video words, stored under the CPU lock; 0.
int iav_piv_set_params(uint32_t a, uint32_t b, uint32_t c);
void iav_piv_get_params(uint32_t out[3]);
// Free space (KiB) of the middleware's root drive; 0 without a root.
int iav_rec_drive_free_space(void);

// Back to power-on (tests, a fresh simulated boot).
void iav_dec_api_reset(void);
