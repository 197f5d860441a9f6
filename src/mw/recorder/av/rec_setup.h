// Movie set-up computations of the AV recorder: frame rate as rate and
// scale of the 90 kHz clock, the audio values of the movie parameters,
// coded size and cropping, VUI and sample aspect, bit-rate limits, IAV
// buffer sizes, rotated sizes, GOP and duration conversions, the encode
// option apply and the blending checks. They run on the caller's task.
#pragma once

#include <cstdint>

#include "src/mw/recorder/av/rec_av.h"

// Frame-rate codes: 0 and 1 are 30000/1001, 2 and 3 60000/1001, n >= 4 n.
double rec_frame_rate_of(uint32_t code);
double rec_stream_frame_rate(const rec_stream_cfg_t* s);
// The frame tick (scale of the 180000 clock) of a code below 61.
uint32_t rec_scale_of(uint32_t code);

// Start values: stream, encode and preview configurations; the audio
// configuration.
void rec_av_defaults(rec_av_ctx_t* c);
void rec_audio_defaults(rec_audio_cfg_t* a);

// The audio format byte of the audio configuration.
enum rec_audio_format : uint8_t {
  REC_AUDIO_FMT_PCM = 0x00,        // PCM, little-endian
  REC_AUDIO_FMT_AAC = 0x20,        // AAC-LC
  REC_AUDIO_FMT_HE_AAC = 0x21,     // HE-AAC: the core at half the rate
  REC_AUDIO_FMT_HE_AAC_V2 = 0x22,  // HE-AAC v2: half the rate, one channel carried
  REC_AUDIO_FMT_AC3 = 0x50,        // AC-3, 1536 samples a frame
  REC_AUDIO_FMT_IMA_ADPCM = 0x60,  // IMA ADPCM, 2041 samples a block
  REC_AUDIO_FMT_PCM_BE = 0x70,     // PCM, big-endian, 240 samples a frame
};

// The audio values a format byte gives the movie parameters.
struct rec_audio_kind_t {
  uint32_t spf;         // samples per frame
  uint8_t half_rate;    // 1: half the configured rate
  uint8_t mono;         // 1: one channel whatever the channel mode
  uint32_t audio_type;  // passed on to the muxer
};
rec_audio_kind_t rec_audio_kind_of(uint8_t format);
// The audio type the movie start derives from the format byte.
uint32_t rec_audio_type_of(uint8_t format);

// The frame-rate conversion record {output, input}.
struct rec_conv_t {
  uint16_t out, in;
};

// Fills the movie parameters of stream 0 or 1. 0; -1 (nothing muxable)
// when linear PCM audio would go into a container other than MOV ("PCM
// audio is written only into MOV files").
int rec_movie_setup(uint32_t audio_type, uint32_t video_type, rec_av_ctx_t* c, const rec_conv_t* conv, uint32_t stream);

// A new encode size, frame rate or scan of stream 0 or 1.
struct rec_enc_req_t {
  uint8_t stream;
  uint16_t w, h;
  uint32_t word;  // the device aspect word
  uint16_t rate_code;
  uint8_t scan;  // 0: from the module's field byte
};
// The checks (nothing changes; an unsupported frame-rate conversion is
// refused with its line), then the apply. 0.
int rec_set_enc_config(const rec_enc_req_t* req, rec_av_ctx_t* c);
// The apply: frame tick, scan, capture window and preview. 0.
int rec_apply_enc_config(const rec_enc_req_t* req, rec_av_ctx_t* c);

// Bit-rate limits of one stream.
struct rec_brate_req_t {
  uint8_t mode;  // 3 VBR, 2 PCBR, other CBR
  uint8_t stream;
  uint32_t avg, max, min;
};
struct rec_brate_rec_t {
  mmgr_movie_par_t* movie;
  rec_enc_cfg_t* enc;
  rec_stream_cfg_t* stream;
  rec_brate_req_t req;
  uint32_t packed;
  uint32_t monitor;
};
int rec_set_brate_limits(rec_brate_rec_t* r);

// H.264 VUI of a stream into the encode configuration; the sample aspect.
struct rec_sar_t {
  uint8_t indicator;  // 1 square samples, 0xff explicit
  uint16_t sar_w, sar_h;
  uint16_t disp_w, disp_h;
};
rec_sar_t rec_calc_sar(uint32_t width, uint32_t height);
void rec_set_vui(uint32_t flag, rec_enc_cfg_t* enc, const rec_preview_cfg_t* pv, const rec_stream_cfg_t* s);

// Sizes for rotated encoding (encode option bit 2).
void rec_venc_rotation_chk(rec_av_ctx_t* c);

// The IAV sizes of a recording from the free memory (the PC-camera
// recording's reservation).
struct rec_reserve_t {
  uint32_t time;        // T, 100 ms units
  uint32_t runout;      // R
  uint32_t video_bs;    // video bitstream bytes
  uint32_t video_desc;  // video descriptor bytes
  uint32_t unsaved;     // unsaved threshold
  uint32_t audio_bs, audio_desc, audio_thresh;
  uint32_t audio_frame;  // A
  uint32_t d;            // D
};
// 0, or -1 when the reserve time is below 3 s ("IAV Reserved time two
// short"; nothing to create).
int rec_iav_reserve_calc(uint32_t free_bytes, uint8_t prerecord, uint8_t audio_format, uint32_t bitrate, uint32_t gop,
                         uint32_t rate_code, rec_reserve_t* out);

// GOP request {mode, M, N, IDR distance} into a stream configuration.
struct rec_gop_req_t {
  uint8_t mode;
  uint8_t stream;
  uint16_t M, N, idr;
};
void rec_gop_setup(const rec_gop_req_t* req, rec_stream_cfg_t* s);

// Duration {value, ms} into stream 0's value, the audio duration and the
// frame count (second = 1: the second duration, not doubled for fields).
void rec_duration_to_frames(rec_av_ctx_t* c, int second, uint16_t value, uint16_t ms);

// The audio path of a pipeline runs (1) or not (0).
void rec_audio_path_on();
void rec_audio_path_off();
// Vertical blanking time in 100 ns units from the sensor frame timing;
// -1 when unavailable.
int32_t rec_vblank_time(const uint32_t* timing);
// Three request bytes into the encode configuration (second, third, first).
void rec_enc_set_bytes(rec_enc_cfg_t* enc, const uint8_t* bytes);

// The encode-option apply (MW_REC_APPLY_ENCODE_CONFIG). 0.
int rec_apply_encode_option(rec_av_ctx_t* c, uint8_t b0, uint8_t b1);

// Blending: mode 1 checks every enabled area against the encode size (1 on
// an area outside, else 0; -1 with blending disabled); mode 2 the summed
// area against 75 x 32 x 32 (0 within, 1 over).
int rec_blend_check(const rec_av_ctx_t* c, int mode, uint32_t enc_w, uint32_t enc_h);
// One slot's area checked against the picture it goes into (w x h) and
// handed to the DSP for a stream (0 primary, 1 secondary) or, with still
// 1, 2 or 3, for the still pictures (primary, thumbnail, screennail). The
// checks take every enabled area, or with alone_check (a capture's
// pictures) the slot's only and against the picture's size alone, not the
// streams' 75 x 32 x 32 total. 0, or -1 when a check fails or the DSP's
// command queue refuses it.
int rec_blend_area_send(rec_av_ctx_t* c, int slot, uint8_t stream, uint8_t still, uint32_t w, uint32_t h,
                        bool alone_check);
// The blending set-up of the three slots with a mode (1 primary size, 2
// secondary, 3 sensor); each slot's mode is cleared. 0, or -1 for a mode
// that is not allowed, an area that fails its checks or one the DSP
// refuses.
int rec_blend_setup(rec_av_ctx_t* c);
// The blend table cleared at a movie's end: no areas, no modes, and the
// areas no longer applied at once.
void rec_blend_clear(rec_av_ctx_t* c);
