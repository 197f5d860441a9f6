// The AV (movie) recorder kind: its private context rec_av_ctx_t with the
// records its parameter commands fill and its set-up computations read,
// and its kind operations.
//
// The context is written without locks by the command switch (caller's
// task), the state functions (STM task) and the mux handlers (Recorder Mux
// Manager task); every field is a plain byte or word store.
#pragma once

#include <cstdint>

#include "src/iav/dsp/dsp_cmd.h"
#include "src/mwcore/mw_types.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/photo/rec_postproc.h"

struct mmgr_pool_t;
struct mmgr_ctx_t;
struct photo_postproc_info_t;

// A rectangle of 16-bit values.
struct rec_rect_t {
  uint16_t w, h, x, y;
};

// One display channel's preview.
struct rec_preview_t {
  uint16_t w, h;       // window size
  uint16_t x, y;       // window offsets
  uint16_t rate_code;  // frame-rate code of the preview
  uint8_t field;       // 1: shown as fields
};

// The preview configuration.
struct rec_preview_cfg_t {
  uint8_t mode;        // the first byte: non-zero keeps the image algorithm out
  uint8_t rate_class;  // 1 or 10 (rec_vin_setup)
  uint16_t vin_w, vin_h;
  uint32_t vin_w_q15, vin_h_q15;  // the same shifted left by 15
  uint16_t vin_rate_code;
  uint8_t vin_mode_bytes[2];
  uint32_t vin_timing;
  rec_preview_t preview[2];  // the first (channel 0) and the second (channel 1)
  uint8_t flags;             // bit 7 changed, bit 4 field, low nibble the first preview's field nibble
  uint8_t enc_bits;          // 3-bit flag field (MW_REC_SET_ENC_BITS)
  uint8_t bytes[2];          // MW_REC_SET_PREVIEW_BYTES
  uint32_t word;             // MW_REC_SET_PREVIEW_WORD
  uint16_t enc_w, enc_h;     // the encode size kept here
  uint16_t win_x, win_y;     // capture window offsets
  uint16_t cap_w, cap_h;     // capture window
  uint32_t zoom_x, zoom_y;   // 16.16
  uint8_t ready;
  uint8_t stream_out;  // low nibble: the primary is shown; high nibble: the secondary is
  uint8_t display_flags;
  rec_rect_t crop[2];  // per channel
  uint16_t rate_copy;
  uint8_t enlarge;
};

// One stream configuration (primary, secondary).
struct rec_stream_cfg_t {
  uint16_t rate_code;     // encoder frame-rate code
  uint16_t in_rate_code;  // input frame-rate code
  uint8_t scan;           // `mode`: 1 frames, 2 fields
  uint16_t M, N, H;
  uint32_t idr_interval;
  uint32_t bitrate;
  uint8_t brate_mode;
  uint32_t packed;  // packed bit-rate limits
  uint32_t peak;    // kbit/s
  uint32_t brate_extra;
  uint16_t duration[2];  // MW_REC_SET_DURATION_A / _B values
  uint32_t iav_obj, iav_obj2;
  uint8_t second_obj, second_is_buf;
  uint32_t quality;
  uint8_t audio_rate_code;
  uint32_t rc_word[2];
  uint16_t w, h;  // the secondary's sizes live in the 16-byte record; these for stream 0 requests
};

// The encode configuration.
struct rec_enc_cfg_t {
  uint16_t win_w, win_h;
  int32_t obj[2];
  uint8_t opt[2];  // the first and the second option byte
  uint8_t bytes3[3];
  uint8_t rate_byte;
  uint8_t brc[2];
  uint16_t flags;
  uint8_t mode;
  uint8_t b25;  // byte 0x25
  uint8_t b11, b15;
  uint8_t b10[2];
  uint8_t b1;
  uint8_t module_byte;
  uint8_t pq[5];
  uint8_t stream_count;
  uint8_t counters[4];
  // H.264 VUI.
  uint16_t vui_flags;
  uint8_t aspect_present, aspect_idc;
  uint16_t sar_w, sar_h;
  uint8_t video_format, vui_a, vui_b;
  uint8_t colour_primaries, transfer, matrix;
  uint8_t crop_on, crop_bottom;
  uint16_t disp_w, disp_h;
  rec_rect_t window;  // rotation window coordinates
  uint8_t restarted;  // the video input was restarted for this configuration
};

// The audio configuration.
struct rec_audio_cfg_t {
  uint8_t format;  // audio type code
  uint8_t chmode;  // channel mode
  uint32_t rate, rate2, rate3;
  uint8_t rate_code[2];
  uint8_t rate_flag;
  uint16_t duration[2];  // ms
  uint8_t mode;          // mode byte: the frame size from the option block
  uint8_t b5;
  uint32_t out_rate;  // output rate word
  uint8_t out_byte;
  uint32_t bits;
  uint32_t bitrate;
  uint32_t frame_size;
  uint32_t word;
  uint8_t opt[20];  // option block
};

// The audio request of MW_REC_SET_AUDIO_ENCODE.
struct rec_audio_req_t {
  uint32_t type, channels, rate, rate_code, bits, bitrate;
};

// The movie mux parameters of one stream.
struct mmgr_movie_par_t {
  uint32_t format_id;
  char16_t name[5];  // name parameters (10 bytes)
  uint16_t brc_mode;
  uint16_t audio_spf;  // samples per audio frame
  uint32_t avg_brate, min_brate, max_brate;
  uint32_t size_limit;  // MiB
  uint32_t split_mode;
  uint32_t audio_type;
  uint32_t audio_channels;
  uint32_t audio_rate;
  uint32_t audio_obj;
  uint32_t video_type;
  uint16_t mode, H, M, N;
  uint16_t aspect_x, aspect_y;
  uint32_t idr_interval;
  uint32_t width, height;
  uint32_t rate, scale;  // clock and frame tick
  uint32_t spare0;
  uint32_t video_obj;
  uint32_t sink_stream, index_stream;
  uint32_t one_flag, img_algo_word, value2;
  uint16_t pixel_h, pixel_v, disp_w, disp_h;
  uint32_t role;
  uint16_t conv[2];  // frame-rate factor first / second
  double dsp_vdelta;
  uint32_t video_buf_obj;
  uint8_t index_kind, index_kind2;
  uint32_t stream_set[2];  // the sink's buffer size and bank count (MW_REC_SET_STREAM_TIMES)
  uint32_t prerecord, pre_video, pre_audio;
  int32_t slot;
  uint32_t ac3_value[2];
  uint32_t audio_bitrate;
  uint8_t audio_bits;
  uint8_t module_byte;
  uint32_t coded_w, coded_h;
  uint32_t vin_config[2];
};

// The record of MW_REC_SET_FILE_FORMAT.
struct rec_file_format_req_t {
  uint32_t type, format, stream;
  const char16_t* name;  // 10 bytes of UTF-16
};

// The record of MW_REC_SET_GPS_PARAM.
struct rec_gps_req_t {
  uint32_t w[6];
  uint32_t pict_select;
  const uint8_t* block;  // 8 bytes
};

// A track-type record (types 2, 7, 4, 8, 9).
struct rec_track_rec_t {
  uint32_t format;
  uint32_t stream;
  char16_t name[5];
};

// An extra track.
struct rec_ext_track_t {
  uint8_t mode;  // 0xff after start-up; 1 a GPS track
  uint8_t used;
  uint32_t period;    // ms, at least 500
  uint32_t word;      // the EXT channel's data source
  uint32_t sizes[4];  // bitstream, descriptor and two more
  uint32_t obj;       // the track's IAV object while a recording runs, else 0
  int32_t task;       // the track's EXT channel while a recording runs, else -1
};

// The thumbnail-movie settings: the companion motion-JPEG movie of a
// recording (no command of the parameter switch sets them yet).
struct rec_thm_set_t {
  uint32_t frame_quota;     // pictures to write
  uint32_t frame_interval;  // ms between two pictures
  uint32_t format_id, stream_id;
  uint32_t pict_select;  // 1 the picture-select size, 3 the PIV size
  uint8_t name[8];       // name parameters
};

struct rec_gps_param_t {
  uint32_t w[6];
  uint32_t pict_select;
  uint8_t block[8];
};

// A buffer group (bitstream sizes of one stream).
struct rec_bs_group_t {
  uint32_t w[5];  // bitstream size, a second size, descriptor size, two more
};

// The still-process source record of the DSP's still processing from
// memory: the fields the AV kind stores so far.
struct stillproc_src_cfg {
  uint16_t src_w, src_h, main_w, main_h;
  uint16_t thumb_w, thumb_h, thumb_active_h;
  uint32_t size_q15[2];
  uint8_t still_process_mode;
  uint8_t format[3];  // input format, Bayer pattern, resolution (MW_REC_SET_STILL_SRC)
  uint16_t pitch, chroma_pitch;
  uint16_t center_x, center_y;  // the half sizes
  uint16_t cap_cntl;
};

// One blending area: three sub-areas inside the encode picture.
struct rec_blend_sub_t {
  uint8_t enabled;
  uint16_t offset_x, offset_y, pitch, height;
  uint8_t mode, source, kind;  // the layer's mode, source and layer kind (MW_REC_SET_BLEND)
  uint32_t addr[3];            // Y, UV and alpha
};
struct rec_blend_area_t {
  uint8_t enabled;
  uint8_t kind;               // 0 the video frame, 1 the second picture
  uint16_t frame_w, frame_h;  // the picture the layers sit in (modes 1 to 3)
  rec_blend_sub_t sub[3];
};

// The pipeline block.
struct rec_pipe_block_t {
  uint8_t state;
  uint8_t recording;      // 1 while a movie or a still is under way
  uint8_t disp_out[2];    // by channel: high nibble the stream shown (1 primary, 2 secondary), bit 0 the output flag
  uint8_t changed[2];     // by channel
  uint8_t mult[2];        // the offsets' two multiplier bytes
  uint16_t offset[2][2];  // channel 0, channel 1: x, y
  uint8_t last_disp_type;
  uint16_t trick[2];   // trick-record factor
  rec_rect_t crop[2];  // MW_REC_SET_CROP (channel 0, channel 1)
  uint32_t display_option;
  uint16_t cap_w, cap_h;  // the published capture window
  uint8_t vin_busy;       // 1 while the video input is re-programmed
  uint8_t disp_busy;      // 1 while a display switch runs
};

// The AV private context.
struct rec_av_ctx_t {
  rec_inst_hdr_t hdr;
  rec_preview_cfg_t* preview;
  rec_stream_cfg_t* stream[2];
  uint16_t* duration;  // two frame counts
  rec_enc_cfg_t* enc;
  uint8_t* rec16;        // 16-byte record (secondary sizes)
  uint8_t* jpeg_stream;  // 136-byte JPEG stream record
  uint8_t* rec4;
  rec_audio_cfg_t* audio;
  dsp_jpeg_encode_setup_rec* jpeg_main;  // the main JPEG set-up, with the still bitstream object
  dsp_still_capture_rec* capture;        // the capture configuration
  stillproc_src_cfg* still_src;
  uint8_t* time_lapse;  // 20 bytes: period, divisor, enable (words)
  dsp_jpeg_encode_setup_rec* jpeg_piv;
  uint8_t* piv_rec;  // 28 bytes
  uint32_t* enc_option;
  mmgr_movie_par_t* movie;  // two: primary, secondary
  rec_pipe_block_t blk;
  uint8_t setup_opt;
  mmgr_pool_t* mux;
  uint8_t piv_busy, piv_enable, enc_stopped, iav_reserve, setup_byte_a, video_only;
  rec_bs_group_t bs[4];      // primary video, audio, capture, secondary video
  rec_track_rec_t track[5];  // types 2, 7, 4, 8, 9
  uint16_t piv_w, piv_h, piv_x2, piv_y2;
  uint32_t capture_flags;
  uint8_t mux_byte;
  uint32_t prerecord_limit;
  uint8_t prerecord_mode;
  // 1: a pause ends the movie file and the resume goes on in a new one
  // (the recording's next file, as after an automatic split).
  uint8_t new_file_on_pause;
  uint8_t pp_type[8];
  void* pp_reg[8];
  uint8_t pp_slots[3][8];
  rec_pp_summary_t pp_sum;
  photo_postproc_info_t* pp_stats;  // the statistics block the post-processes get
  uint8_t brc_flag, piv_in_capture, bitstream_mode, sensor_piv_state;
  uint32_t sensor_piv_count;
  uint32_t module_id[6];
  uint8_t brate_form;
  void* rc_callback;
  uint64_t end_dts;
  uint8_t blend_enable;
  rec_blend_area_t* blend;  // three areas
  uint8_t blend_mode[3];
  uint8_t blend_now;  // 1: MW_REC_SET_BLEND applies the areas at once (while a movie records)
  uint8_t brc_enable, max_recode_lp;
  uint16_t brc_target;
  void* rc_func;
  void* snapshot_func;
  uint32_t mshutter_thr;
  void* still_src_cb;
  uint32_t still_src_size;
  uint32_t still_src_addr;  // the loaded memory source (DSP address, 0 none)
  void* still_src_heap;     // its pool block (nullptr: the DSP's memory or none)
  rec_gps_param_t* gps;
  rec_ext_track_t* ext;  // two
  uint8_t capture_opts[24];
  uint32_t start_word;
  uint16_t piv_src_w, piv_src_h;
  uint16_t pict_select[2];
  uint8_t field_mode[2];
  uint8_t mux_option;
  uint8_t sensor_option;
  uint8_t setup_byte_b;
  uint8_t capture_byte;
  uint32_t setup_word;
  uint8_t custom_q;  // custom quantisation marks
  uint32_t word30;
  uint8_t jpeg_quality;
  uint32_t audio_obj;  // the audio IAV object of a recording
  uint8_t still_mark;  // 1 once the still preview's image-algorithm modes are set
  rec_thm_set_t thm;   // the thumbnail-movie settings
  // The still capture under way (state functions, flow control, mux side).
  uint8_t still_kind;        // 0: through states 11-14; 1, 2, 3: back to 1 at the first, second, third event
  uint8_t pics_left;         // frames of the capture still to come
  uint8_t capture_param;     // the capture start's parameter byte
  uint8_t capture_reported;  // the capture start was announced
  uint8_t adv[2];            // the advance bytes of REC_STM_ADVANCE
  uint8_t pp_pending;        // 1, 2, 3: back to preview once stage 11, 12 or 13 ends
  uint8_t late;              // still events that came before their frame's end
  uint8_t capture_count;     // the captures counted in the statistics
  uint8_t keep_draining;     // the mux side drains the JPEG object to its end marker
  uint32_t still_start_ms;   // the capture's start (finishing budget)
  uint32_t capture_end_ms;   // the last frame's JPEGs were done
};

// The AV kind's table of operations and its module state.
extern const rec_impl_t rec_av_impl;
extern rec_kind_t rec_av_kind;
// The context of an instance index (NULL when none).
rec_av_ctx_t* rec_av_ctx(int handle);
// The AV parameter switch (slot 9).
int rec_av_cmd(uint32_t code, int handle, mw_arg param);
// The AV kind's state-message handler (on the State Transition Manager's
// task) and its mux-message handler (on the Recorder Mux Manager's task).
int rec_av_fctl(uint32_t code, uint32_t param, int index);
int avrec_mux_handler(uint32_t code, uint32_t param, void* slot);
// 0 when every bit of the mask is set in the state flag, -1 otherwise.
int mw_rec_av_refer(int handle, uint32_t mask);

// Pictures in video. The PIV command (MW_REC_DO_PIV): 0 or the DSP's
// answer, -1 refused (not recording, busy, off, the DSP refusing).
int rec_av_do_piv(rec_av_ctx_t* c);
// The AV kind's still commands: mw_postproc_register (its slot or -1),
// MW_REC_ENABLE_POSTPROC_FUNC and MW_REC_SET_STILL_PARAM (0 or -1; a
// record with a count, quality or size out of range changes nothing).
int rec_av_postproc_register(rec_av_ctx_t* c, mw_arg impl);
int rec_av_enable_postproc(rec_av_ctx_t* c, mw_arg req);
int rec_av_set_still_param(rec_av_ctx_t* c, mw_arg rec);
// MW_REC_SET_BLEND on the AV kind (the record of rec_photo.h's
// rec_blend_req_t): 0, or -1 with blending off, an unknown mode or, while
// a movie records, an area the blending set-up refuses.
int rec_av_set_blend(rec_av_ctx_t* c, mw_arg rec);
// The blend set-up of a still capture: the slots of modes 4, 5 and 6 go to
// the DSP for the primary picture, the thumbnail and the screennail of the
// capture configuration and the main JPEG set-up, the other modes to the
// movie side's blending set-up; every slot's mode is cleared. 0, or -1 when
// an area is refused.
int rec_still_blend_setup(rec_av_ctx_t* c);
// The same for the capture configuration and JPEG set-up given (the photo
// recorder's own, with its blend areas in c's table).
int rec_still_blend_setup(rec_av_ctx_t* c, const dsp_still_capture_rec* s, const dsp_jpeg_encode_setup_rec* j);
// MW_REC_SET_STILL_SRC on the AV kind (rec_photo.h's rec_still_src_req_t):
// the memory source's callback and size and its record. 0 or -1.
int rec_av_set_still_src(rec_av_ctx_t* c, mw_arg rec);
// MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: the memory source loaded (in timer
// mode only; 0 otherwise, and in state 0). 0 or -1.
int rec_av_load_still_src(rec_av_ctx_t* c);
// MW_REC_STILL_FROM_MEM: the loaded source coded by the DSP into the still
// object (-1 in state 0 or without a loaded source), the capture's two
// events posted as the DSP sends no readout of its own. 0, or the DSP's
// refusal.
int rec_av_still_from_mem(rec_av_ctx_t* c);
// The loaded source given back (the DSP's working region or the pool block).
void rec_av_release_still_src(rec_av_ctx_t* c);
// MW_REC_STILL_CAPTURE {u8 vsync skip, ..., u8 capture select at byte 4}:
// the DSP's still capture of the capture configuration (0 in state 0).
// The DSP's answer, or -1 refused (a high- or low-ISO burst).
int rec_av_still_capture(rec_av_ctx_t* c, mw_arg req);
// The state functions of a still capture (State Transition Manager's
// task): the capture (state 4), the return to preview after it and the
// post-processing stages 11 to 13 (stage 1, 2 or 3). 0, or -1 refused.
// With the capture flags' PHOTO_CF_FROM_MEM the capture codes the still
// source (timer mode, MW_REC_STILLPROC_FROM_MEM_LOAD_SRC, then
// MW_REC_STILL_FROM_MEM): one picture of the source's output size.
int rec_av_capture(rec_av_ctx_t* c);
int rec_av_capture_end(rec_av_ctx_t* c, uint32_t flags);
int rec_av_pp_stage(rec_av_ctx_t* c, int stage);
// The DSP's still events and the mux side's reports on an AV pipeline
// (0xa2000012, 0xa2000002, 0xa2000013, 0xa2000003, 0xa2000011,
// REC_STM_ADVANCE, REC_STM_PIC_END): 0, or -1 for another code.
int rec_av_still_event(rec_av_ctx_t* c, int index, uint32_t code, uint32_t param);
// The mux side's still-picture paths on an image context (not PIV):
// IAV_MSG_IMAGE_READY, the single JPEG of IAV_MSG_MJPEG_READY, and the
// capture's drain and failure clean-up.
int mmgr_image_data_ready(mmgr_ctx_t* ctx, uint32_t count);
int mmgr_mjpeg_data_ready(mmgr_ctx_t* ctx, uint32_t count);
int mmgr_write_pictures(uint32_t count, mmgr_ctx_t* ctx);
void mmgr_flush_image(mmgr_ctx_t* ctx);
int mmgr_image_fail(mmgr_ctx_t* ctx);
// The DSP's still-capture-in-recording command for a width x height
// picture (0 x 0: the video input's size), sent when issue is not 0.
int rec_issue_piv(rec_av_ctx_t* c, uint32_t width, uint32_t height, uint32_t issue);
// The mux side's PIV path (an image context of role 2 on
// IAV_MSG_IMAGE_READY): 0, or 0x81 stream, 0x82 DCF, 0x83 format failure.
int mmgr_piv_data_ready2(mmgr_ctx_t* ctx);
