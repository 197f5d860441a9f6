// The record application's recorder selection and still-capture glue: the
// movie, sound, photo, PC-camera and playback-capture recorders created
// once and handed their start-up parameters (their handles are in
// app_rec_ids, app_mux_format.h), and the small helpers around a photo.
// Application main task.
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"
#include "src/mw/recorder/core/rec_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The recorder kinds' descriptors the selection creates instances of
 * (NULL: the kind is not in this firmware, its handle stays -1). */
typedef struct app_rec_kinds_t {
  const rec_impl_t* movie;
  const rec_impl_t* sound;
  const rec_impl_t* photo;
  const rec_impl_t* pccam;
  const rec_impl_t* pbcap;
} app_rec_kinds_t;
extern app_rec_kinds_t app_rec_kinds;

/* The six monitor module ids handed to the recorder (0: none registered)
 * and the two index module ids of the movie recorder; filled at
 * start-up. */
extern uint32_t app_rec_monitor_ids[6];
extern uint8_t app_rec_index_ids[2];

/* Creates the recorders once and configures them; 0, or -1 ("No any
 * Recorder registered" without a recorder module; a recorder that could
 * not be created: the next call tries again). */
int app_rec_select_recorder(void);
/* The calibration captures' hook registration (calib_postproc_register),
 * which the selection runs last; set at start-up. */
void app_rec_set_calib_postproc(int (*fn)(void));
/* The selection state word (bit 0 recorders selected). */
uint32_t app_rec_select_state(void);
/* Back to the power-on state (the start-up; the movie recorder's run
 * records too). */
void app_rec_select_reset(void);

int app_rec_set_photo_quality(int quality);
int app_rec_set_screennail(int enable, int width, int height);
/* A tag of the still pictures: the EXIF muxer's tag command (item id,
 * count, value, the value's bytes); its result. */
int app_fmt_set_makernote(uint32_t id, uint32_t size, uint32_t flags, const void* data);
int app_rec_set_still_mode(int mode);
/* The capture flag of the recorder and the image pipeline (a still is
 * coming: 1): the still mode's capture number and VIN state. 0. */
int app_rec_set_capture_flag(int value);
/* The still size of row photo_size_check of the sensor's still table
 * (0 x 0 without a sensor or beyond the table): 0. */
int app_get_photo_resolution(uint32_t* width, uint32_t* height);
/* The still-capture mode word (0x10000 for a width below 65536, 0x10 for a
 * lens whose capability byte has bit 2, 1) to the recorder (0xba001056)
 * and the image-algorithm manager (0xc500106d): the recorder's result, or
 * -1 when the manager refuses. */
int app_set_capture_mode(void);
/* The quick-view record to the recorder (0xba0010b6): its result. */
int app_rec_set_quickview(const void* record);
int app_rec_set_raw_capture_buf(mw_arg handle);
/* Raw capture mode (1 on, 0 off) to the recorder (0xba001063) and the
 * image-algorithm manager (0xc50010a2). 0. */
int app_rec_set_raw_capture_mode(uint32_t mode);
int app_get_capture_number(void);
/* The raw-dump hook (callback app_dump_still_raw) registered with the
 * movie and the photo recorder; the photo recorder's id kept in
 * gsSysStatus.raw_hook_id and, when there is one, the hook disabled at
 * once (0xba00108f {id, 0, 0}). 0. */
int app_register_raw_dump_hook(void);
/* The raw-dump hook: the next photo name of the file database with ".raw",
 * ".y" and ".uv" gets the capture's raw picture, luma and chroma (pitch x
 * lines bytes each, a buffer outside DRAM or a file that cannot be opened
 * is skipped); then the sensor image manager dumps its tables 0..7 to
 * "X:\dump_N.bin" on the current drive. 0; -1 after "app_dump_still_raw:
 * app_dmf_pre_create_file fail". The recorder's task (UTF-16 paths for the
 * duration). */
struct photo_postproc_info_t;
int app_dump_still_raw(struct photo_postproc_info_t* info);
int app_card_check_nop(int value);

#ifdef __cplusplus
}
#endif

// AVI movies with ADPCM audio. 0.
int app_init_dcf_avi_adpcm();
// The start-up's file-format step: logs "App_Init_FileFormat()" and selects
// AVI movies with ADPCM audio. 0.
int App_Init_FileFormat(void);
// The system status record's audio byte (gsSysStatus.audio_format): 1 for
// ADPCM, else 0.
void app_sys_status_set_adpcm(uint8_t on);
