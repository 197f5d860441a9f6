// The IAV API of encode and capture: video preprocessing, the H.264 encode
// set-up, start and stop, and the timer-mode switch.
//
// Every poll and wait is bounded: the encode start gives up after 5 s
// without a new encoded picture, the timer-mode switch after 5 s without
// the DSP's confirmation, the stop's wait for the end of the encode after
// 5 s ("ERR: wait encode stop time out").
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_cmd.h"

// set_video_timer_mode's record.
typedef struct iav_timer_mode_rec {
  uint8_t timer_scaler;
  uint8_t display_opt;
  uint8_t video_term_opt;
  uint8_t pad[2];
  uint8_t no_wait;
  uint8_t force;
} IAV_TIMER_MODE;

// 0 in (or already in) TIMER_MODE; -1 wrong mode, refused, or the DSP did
// not confirm within 5 s ("ERR: wait for entering timer mode time out").
int set_video_timer_mode(IAV_TIMER_MODE* rec);
int iav_enter_timer_mode(IAV_TIMER_MODE* rec);

// The preview's programming outside the encode mode: on, the commands of
// the switchable builders are collected in the default-command area, which
// the DSP reads when it next starts a mode; off, they go to the command
// buffer again. 0.
int iav_dsp_prepare(int on);

// Per-stream records of the H.264 calls; the first record's count is the
// number of records (1 or 2).
typedef struct iav_h264_setup {
  dsp_h264_encode_setup_rec enc;  // its obj_id names the video encode object
  uint32_t cavlc_obj;             // CAVLC output object (with enc.pjpg 1)
  uint8_t count;
} IAV_H264_SETUP;

typedef struct iav_h264_start {
  dsp_h264_encode_rec enc;
  uint8_t interval;  // 1: interval capture from the start
  uint32_t still;    // still-in-recording parameter (0 none)
  uint8_t count;
  // 1: the recording's sound starts with its first picture: the audio-start
  // trigger is armed in the period the start's command goes to the DSP (the
  // trigger then fires in the period the DSP takes it, and the first
  // picture is the next frame of the video input).
  uint8_t sound;
} IAV_H264_START;

typedef struct iav_h264_stop {
  uint32_t stop_method;
  uint8_t channel, stream;
  uint8_t count;
} IAV_H264_STOP;

// Opens the encode pipeline (the DSP's VIDEO_MODE with preview): the commit
// delay of the VIN frame-rate code, the command, the VDSP phase, the sizes
// kept in the encode status. The command's result, or -1 (wrong mode,
// "ERR: wrong vin_frame_rate in set_video_preproc()").
int set_video_preproc(const dsp_video_preprocessing_rec* rec);
int iav_video_preproc_again(void);
int iav_store_preproc(const dsp_video_preprocessing_rec* rec);

int iav_h264_encode_setup(const IAV_H264_SETUP* streams);
int iav_h264_encode_start(const IAV_H264_START* streams);
int iav_h264_encode_stop(const IAV_H264_STOP* stops);
int iav_encode_stop_all(void);
int start_interval_capture(uint32_t frames);

uint16_t iav_get_frame_rate_code(void);
uint16_t iav_get_vin_per_vdsp(void);
// The CAVLC path for the encode object's frames (the recorder's video
// object is cavlc_obj): input object, purposes 12 and 13, the encoder's
// objects, pjpeg FIFO, enable and reset. 0, or -1 (bad object).
int iav_cavlc_attach(uint32_t enc_obj, uint32_t cavlc_obj);
uint32_t iav_cavlc_get_in_obj(void);
uint32_t iav_cavlc_get_out_obj(void);
// Bytes of the video encode object's ring that frames of the CAVLC output
// hold: added as the coder takes them, taken (and cleared) when the output
// frame is removed, which releases them in the video object too. Task or
// CPU-locked context.
void iav_cavlc_add_pending(uint32_t bytes);
uint32_t iav_cavlc_take_pending(void);
// The chip version stored by the last encode start (major, minor).
void iav_get_api_chip_version(uint8_t out[2]);
uint8_t iav_cavlc_get_filter(void);
uint8_t iav_cavlc_get_channel(void);
// The video encode object of the last set-up (0 none).
uint32_t iav_get_video_obj(void);
// Back to power-on (tests, a fresh simulated boot).
void iav_enc_api_reset(void);

// System set-up: the builder's result, or -1 in a DSP mode where the
// command makes no sense (named below) without issuing it.
// Encode modes (DSP mode 0, 5 or 8) or collection:
int set_cmd_proc_delay(uint32_t delay);  // "ERR: set_cmd_proc_delay API : DSP is not in ENC_MODE"
int iav_enable_second_stream(const dsp_enable_second_stream_rec* rec);
int iav_video_preview(const dsp_video_preview_rec* rec);
// TIMER_MODE in an encode mode, or collection (system_param_setup also in
// DSP modes 1, 6, 7 and 9): "ERR: ... API : DSP is not correct mode".
int system_param_setup(const dsp_system_parameter_setup_rec* rec);
int set_vid_enc_rotate(const dsp_video_encode_rotate_rec* rec);
// The chip version's major number to the DSP.
int iav_chip_select(void);
// Encode modes.
int iav_set_sensor_repeat_frame(const dsp_set_sensor_repeat_frame_rec* rec);
// Any mode.
int iav_system_info_setup(const dsp_system_info_setup_rec* rec);
int iav_jpeg_decode_thumbnail_warp(const dsp_jpeg_decode_thumbnail_warp_rec* rec);
// Stores the record's mode byte as the encode mode byte, any mode.
int iav_dummy_h264_encode_setup(const dsp_h264_encode_setup_rec* rec);
// The encode mode byte of the last set-up.
uint8_t iav_get_enc_mode_byte(void);
// Chip version 1 only: -1 on this chip.
int iav_hd_echo_setup(const void* rec);
int iav_set_rate_modify(uint32_t a, uint32_t b);

// Stills. The JPEG object (purpose 3; with is_mjpeg also purpose 1): bits
// length a multiple of 16 KiB up to 0x4d00000, descriptor length a
// multiple of 1 KiB, else -1.
int iav_jpeg_encode_setup(const dsp_jpeg_encode_setup_rec* rec, uint32_t flag);
int iav_jpeg_encode_setup_default(const dsp_jpeg_encode_setup_rec* rec);
// In encode modes with the encoder idle or paused: flushes the record's
// object unless keep, issues the capture, keeps the sizes.
int iav_still_capture(const dsp_still_capture_rec* rec, uint32_t keep);
int iav_jpeg_stop(void);
// MJPEG: a JPEG per chosen VIN frame into the JPEG object (flushed first),
// in encoder state 0 or 2; the stop is iav_jpeg_stop. Alongside a running
// H.264 encode (state 1): enable 1 starts, 0 ends it.
int iav_mjpeg_capture(const dsp_mjpeg_capture_rec* rec);
int iav_mjpeg_with_h264_capture(const uint32_t* enable);
// Picture in video: in encode modes with the encoder busy.
int iav_still_capture_in_recording(const dsp_still_capture_in_recording_rec* rec);
// Still capture from a picture in memory, encoder state 0 or 2: flushes
// the JPEG object, keeps the kind (output_select).
int iav_still_processing_from_memory(const dsp_still_processing_from_memory_rec* rec);
int iav_still_capture_adv(void);  // encode modes
// The raw capture object (purpose 11), encode modes. 0 or -1.
int iav_set_raw_obj(uint32_t id);
uint32_t iav_get_raw_obj(void);
// The raw capture of the next still goes into the JPEG object (purpose 11
// as well). 0 or -1.
int iav_raw_capture_setup(uint32_t jpeg_obj);
// How a still's pictures are told on a queue: 0xa2000001 with the count
// of descriptors every `type` descriptors (1 a raw capture, 2 a JPEG with
// its thumbnail, 3 with its screennail as well). 0 or -1.
int iav_obj_mem_out_type(int16_t queue, uint32_t obj, uint32_t type);
// The kind of the last capture (its output_select byte).
uint8_t iav_get_still_kind(void);
int iav_osd_insert(const dsp_osd_insert_rec* rec);
int iav_osd_blend(const dsp_osd_blend_rec* rec);
// One overlay (blending) area of a recording: up to three layers, each
// with its luma, interleaved chroma and alpha planes (bus addresses, all of
// the layer's pitch), mixed by the DSP into the pictures of one stream or
// into the still pictures. iav_blend_area_setup hands it over as the OSD
// blend command (the first layer's pitch in the command's bytes 26-27);
// the DSP's result, -1 without a record.
typedef struct iav_blend_layer {
  uint8_t enable;
  uint16_t width, pitch, height, x, y;
  uint32_t y_addr, uv_addr, alpha_addr;
} IAV_BLEND_LAYER;
typedef struct iav_blend_area {
  uint8_t stream;  // 0 the primary stream, 1 the secondary one
  uint8_t still;   // 1: the still pictures
  IAV_BLEND_LAYER layer[3];
} IAV_BLEND_AREA;
int iav_blend_area_setup(const IAV_BLEND_AREA* area);
uint32_t iav_get_jpeg_obj(void);
void iav_enc_still_reset(void);
