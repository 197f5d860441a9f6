// The record application's video encoding configuration (over the
// record-mode, bit-rate and encode-configuration tables of
// src/app/framework/app_video_table.h): the rate control, GOP, video
// source and bitstream mode of a recording, and the thin wrappers the
// record screen uses during one (pause, resume, PIV, time lapse, trick
// record). Every command goes through the recorder command entry with the
// handles of the recorder selection (app_rec_select.h). Application main
// task.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_video_table.h"
#include "src/app/image/app_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rate-control record sent with 0xba001060. */
typedef struct app_rc_t {
  uint8_t mode, stream, reserved[2];
  uint32_t average, maximum, minimum;
} app_rc_t;

/* The last rate-control records of stream 0 and 1. */
const app_rc_t* app_video_rc(int stream);

int app_set_video_bitrate(void);
int app_set_video_gop(void);
int app_select_video_source(int input_source, int input_channel, int mode);
int app_select_video_source_cb(int input_source, int input_channel, int row);
int app_set_video_config(int n);
/* app_vin_refresh_mode: src/app/image/app_sensor.h. */
/* The pre-record buffer through the record pipe, only while pre-record
 * is set in the menu (else "pre_record is not set in menu" and -1): on
 * (non-zero) starts it when no screen is busy and the recorder is in
 * preview (digital zoom stopped where there is one, GOP, bit rate and
 * bitstream mode applied, a pre-record time of 3000 ms,
 * APP_FLAG_PRERECORD_STARTING set on the record screen; dual streams are
 * switched off first on the internal drive, HXC_Vin_Dual_Streams_
 * Protection); 0 stops a running pre-record (back to preview, pre-record
 * time 0). 0 otherwise, whether or not anything was started or stopped. */
int HXC_Vin_Set_PreRecord(int on);
/* The application's external-source hook: (VIN mode, source) by
 * reference; 0 when it handled the external source. A camcorder
 * customisation installs it (NULL: none, the hook answers -1). */
typedef int (*app_ext_source_fn)(uint8_t* vin_mode, uint8_t* source);
void app_set_ext_source_hook(app_ext_source_fn fn);
int app_ext_source_hook(uint8_t* vin_mode, uint8_t* source);
/* Selects the video source of the system status again (nothing while a
 * capture is open on the record screen, gflags bit 0). For an external YUV
 * source (VIN modes 100-131) the external-source hook runs next; when it
 * handled the source (0) the source is selected again with the status's own
 * values and, twice, the YUV source's current mode m gives VIN mode m + 100:
 * a mode other than 0xff that differs is stored and selected. 0. */
int app_vin_sync_source(void);
/* The audio input's levels {left, right} from the power meter of the two
 * configured input channels (each -59 when not measured): the right one. */
int app_ain_get_levels(int32_t* out);
/* The still row (20 bytes: a sensor still-table row) as the recorder's
 * post-processing set-up: a copy with byte 17 cleared goes to the record
 * pipe's recorder (0xba00105e). 0 (the recorder's answer is not passed on). */
int app_rec_register_postproc(const void* record);
int app_select_bitstream_mode(void);
int app_debug_set_video_bitrate(int n);
int app_debug_set_rc(int mode, int ratio, int percent);
/* The same setters in the units of the application's test command:
 * app_store_video_bitrate stores tenths / 10 Mbit/s as the bit rate of the
 * current record mode and quality ("Set video bitrate:%2.1f Mbps");
 * app_set_rc_mode stores the rate-control mode and, for a mode other than
 * 1, the maximum ratio a and minimum percent b (mode 1 stores zeros). The
 * next recording codes with them. 0. */
int app_store_video_bitrate(uint32_t tenths);
int app_set_rc_mode(int mode, uint8_t a, uint8_t b);

void app_video_set_vin_geometry(void);
/* The recording configuration to the recorder before a recording starts
 * outside the record screen (the factory checks): configuration 0, the
 * movie of the current resolution (the record pipe's source size). 0, or
 * -1 for another configuration. */
int app_rec_set_record_config(int config);
void app_video_set_lapse(int n);
void app_video_lapse_capture(void);
int app_video_set_split(int mode);
int app_video_get_prerecord_time(int value);
void app_video_set_prerecord_time(int ms);
int app_video_check_prerecord(void);
int app_video_pause(uint64_t* ms);
void app_video_resume(void);
int app_video_set_piv_mode(int value);
int app_video_get_piv_state(void);
void app_video_piv_capture(void);
int app_video_check_piv_busy(void);
void app_video_set_trickrecord_factor(uint32_t a, uint32_t b);
void app_video_set_preview_param(int value);
/* The blend configuration of one blend mode (1 movie, 3 picture during a
 * movie, 4 photograph) to the record pipe: config_info is {u8 mode, u8
 * stamp count, then up to three u32 bus addresses of 28-byte stamp records
 * (enabled, 0, u16 width, pitch, height, u32 x, y, luma, chroma and alpha
 * plane addresses)}; count 0 switches the mode's blending off. The
 * recorder's result (-1 without a configuration or with an unreadable
 * stamp record). */
int app_rec_set_blend(const uint8_t* config_info);

/* Split size of the movie files: logs "app_set_split()"; refused (0, no
 * command) during a pre-record or recording; split mode 2 to the movie
 * recorder, then the threshold of the split-size byte of the system status
 * (1 or less "Split: 1G" 950, 2 "Split: 2G" 1900, more "Split: 4G" 3750)
 * to the record pipe. 0. */
int app_set_split(void);
/* Logs "app_time_lapse()"; only with time lapse off in the preferences:
 * the recorder's lapse parameter to 1 and lapse mode 0. 0. */
int app_time_lapse(void);
/* Logs "app_set_bitstream_mode()"; refused (0) during a pre-record or
 * recording; else chooses the bitstream mode and sends it to the record
 * pipe: the recorder's result. */
int app_set_bitstream_mode(void);
/* The PC camera's preview window {1, width, height}. */
void app_pccam_set_preview_window(uint32_t width, uint32_t height);
/* The record preview size {enable, width, height} (0xba00108b) of the PC
 * camera's pipe; the recorder's result. */
int app_set_preview_size(uint32_t enable, uint32_t width, uint32_t height);
/* The PC camera's encode stop. */
void app_pccam_send_108d(void);
/* The PC camera's MJPEG quality (0xba00107b) and the division of the IAV
 * buffers for MJPEG pictures of width x height and the sound
 * (app_plan_pccam_buffer). 0. */
int app_set_mjpeg_config(int quality, uint32_t width, uint32_t height);
/* A maker-data entry (three words: tag, size, data) added to, or the entry
 * of a tag removed from, the muxer of a movie format code (3 MP4, 2 MOV,
 * 25 AVI): the muxer's result; another code prints "...: unknown
 * format!!!" and gives -1. */
int app_video_set_makernote_info(uint32_t format, const void* note);
int app_video_disable_makernote_info(uint32_t format, uint32_t tag);

/* The movie's thumbnail companion (kind t): 0 none; 1 a THM file beside
 * each movie; 2 the thumbnail kept in the movie itself (the MP4 muxer
 * reserves its 256 KiB thumbnail box; a movie without one keeps the THM
 * file). With t not 0 the thumbnail size record goes to the movie
 * recorder first: {416 at 16:9 else 320, 240, 240, 55} for the MTS
 * format, else {160, 120, the rows of the picture's shape (90 at 16:9,
 * 106 at 3:2, else 120), 95}. 0, or -1 without a movie recorder or for a
 * kind above 2. */
int app_video_set_thumbnail(uint32_t t);

/* Back to the power-on state (tables and records; tests). */
void app_video_reset(void);

#ifdef __cplusplus
}
#endif
