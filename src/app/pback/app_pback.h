// The application playback layer: the calls through which the playback
// screens drive the player pipes without knowing pipe types, command
// blocks or format contexts. Every call runs in the caller's task (the
// application main loop) and returns once the player took the command; the
// video commands of app_pback_cmd wait for the video player's result.
//
// The video and photo pipes are built (a picture goes to the photo pipe:
// the boot splash and the calibration screens show theirs through it); the
// sound and thumbnail players are not there yet: a sound file is only
// remembered, and app_pback_cmd drives the video pipe and stops the photo
// pipe.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a file or play list (UTF-16 name) on the pipe that suits it. Open
 * mode for a movie: 1 shows the first picture paused, 2 plays from the
 * start, others only open; bits 16-31 go to the correlated-name query.
 * While the thumbnail pipe shows its page (MULTI), a movie's thumbnail
 * companion (the DCF object's ".THM") is opened on the photo pipe in its
 * place, unless the thumbnail-source or no-correlated byte is set.
 * 0, the video player's result for modes 1 and 2, -1 on failure. */
#ifdef __cplusplus
int app_pback_open(const char16_t* name, uint32_t mode = 0);
#else
int app_pback_open(const char16_t* name, uint32_t mode);
#endif
/* The name of the last open ("" before any). */
const char16_t* app_pback_opened(void);
/* The photo open with display parameters: a picture is opened on the
 * photo pipe (0xc0001438) with the display record {mode, value 1, value
 * 2, value 3} (mode 0 a fly zoom to (value 1, value 2) at value 3 / 10 %,
 * else centred there at value 3 %); a play list, a movie or a sound file
 * gives 0 and opens nothing. -1 on failure. */
int app_pback_open_with_display(uint8_t mode, uint32_t value1, uint32_t value2, uint32_t value3, const char16_t* name,
                                uint32_t open_mode);
/* One playback command (0x12d, 0x12f, 0x130, 0x136, 0x137, 0x138, 0x140,
 * 0x142) to every pipe that is not idle: the video player's result when
 * the video pipe was not idle, else 0. */
int app_pback_cmd(uint32_t cmd, uint32_t arg);
/* The format module's file kind: 4 a play list, else the media type. */
int app_pback_get_file_kind(const char16_t* name);
/* The play position in milliseconds of the video pipe (0 when idle). */
uint32_t pback_get_play_time(void);
/* The play-list segment holding the time (ms) and its name (128 bytes). */
int pback_get_plist_seg(uint32_t ms, char16_t* name);
/* Registers the video pipe's demux-speed handler (0xc000120c). */
int pback_get_video_demux(uintptr_t handler);
/* The audio output setting of the video pipe (0xc0001225): 0, -1. */
int pback_config_audio_out_mode(uint32_t mode);
/* Logs that the conversion is the display module's: 0. */
int pback_yuv_to_yuv(void);

/* Settings passed through to the players: each creates the pipe it needs
 * (a creation failure logs "<name>: app_create_plyr_..._pipe fail" and
 * gives -1), sends one command and gives its result. */
/* Sound pipe 0xc000120b. */
int pback_set_sound_time_thd(uint32_t value);
/* Photo pipe 0xc0001212: registers a post-processing implementation; its
 * slot. */
int pback_reg_postproc(uintptr_t impl);
/* Photo pipe 0xc0001213 (enable nonzero) or 0xc0001214 with the slot. */
int pback_enable_postproc(uint32_t slot, uint32_t enable);
/* The application's photo post-processing function (the photo player's
 * frame record): hands the image-algorithm manager the picture rescaled
 * for video output 1, then the decoded picture, each as a buffer record
 * {-, pitch, height, luma address, chroma address} with
 * app_img_set_buffer_info. The second command's result. The player's
 * task. */
struct plyr_photo_pic_t;
int pback_photo_postproc(const struct plyr_photo_pic_t* pic);
/* Its registration record (the function in its first word), for
 * pback_reg_postproc. */
uintptr_t pback_photo_postproc_record(void);
/* The thumbnail pipe's fast mode (its parameter 0xc0002106) through the
 * system set command. */
int app_pback_config_thm_fast_mode(uint32_t value);
/* The thumbnail pipe's motion-thumbnail frame delay in ms (its parameter
 * 0xc0002108) through the system set command. */
int app_pback_config_thm_motion_delay(uint32_t ms);
/* Thumbnail pipe 0xc0001218 / 0xc0001216 with {image, file stream id}: the
 * picture the thumbnail player opens when an open fails / stops on. */
int app_pback_set_thm_fail_fn(const char16_t* image);
int app_pback_set_thm_stop_fn(const char16_t* image);
/* Thumbnail pipe 0xc0001217 with 0. */
int app_pback_trigger_thm_stop(void);
/* Photo pipe 0xc0001217 with 0, only when the pipe exists (0 otherwise). */
int pback_photo_trigger_stop(void);
/* A movie's maker-note box (its type id, set in the ISO demultiplexer):
 * file position and size of its bytes, 0; -1 with both 0 when the container
 * code is not 2 or 3 (MP4/MOV), the file is not valid or has no such box. */
int app_pback_get_makernote_info(const char16_t* name, uint32_t id, uint32_t* addr, uint32_t* size, uint32_t container);
/* A picture's EXIF maker note, respectively device-setting description:
 * file position and size, 0; -1 with both 0 when it has none. */
int app_pback_get_exif_makernote_info(const char16_t* name, uint32_t* addr, uint32_t* size);
int app_pback_get_exif_dvcsetdesc_info(const char16_t* name, uint32_t* addr, uint32_t* size);
/* The ISO demultiplexer's function 0xb300121b (an assigned GOP) with the
 * parameter: its result. */
int pback_iso_func(uintptr_t param);
/* The thumbnail-source byte (a nonzero value) and the no-correlated byte. */
void app_pback_set_thumb_source(uint32_t value);
/* The thumbnail-source byte (0 the EXIF thumbnail, 1 the main image, 3
 * the large preview) and its clearing. */
uint32_t app_pback_get_thumb_source(void);
void app_pback_clear_thumb_source(void);
/* The size of a picture's part the thumbnail source names (its EXIF
 * thumbnail, its main image or its large preview, the main image when it
 * has none): 0, or -1 when the picture cannot be read. */
int app_pback_get_picture_size(const char16_t* name, uint32_t source, uint32_t* w, uint32_t* h);
/* The mosaic base byte: the first thumbnail number of the mosaic view. */
uint32_t app_pback_get_mosaic_base(void);
void app_pback_set_mosaic_base(uint32_t value);
void app_pback_set_no_correlated(uint32_t value);

/* The media information of a movie or a photo as the playback screens
 * read it (a photo fills type 2, width, height and file_size). */
typedef struct app_pback_media_info {
  uint32_t type; /* 1 a movie, 2 a photo */
  uint32_t height;
  uint32_t width;    /* pixels */
  uint32_t frames;   /* frames of the video track */
  uint32_t duration; /* ms */
  uint32_t fps;      /* frames per second (rounded) */
  uint32_t file_size;
  uint16_t scan;     /* 1 progressive, 2 interlaced */
  uint8_t not_cavlc; /* non-zero when the video is not CAVLC coded */
  uint8_t spare;
} APP_PBACK_MEDIA_INFO;
/* Fills the media information of a movie or photo (UTF-16 name): 0, or -1
 * when no demuxer can read it (no such file, an empty or damaged file). */
int app_pback_get_media_info(const char16_t* name, APP_PBACK_MEDIA_INFO* info);

/* What the layer was last asked (tests of the screens). */
typedef struct app_pback_seen {
  uint32_t cmd, arg; /* the last command */
  uint32_t count;
} APP_PBACK_SEEN;
const APP_PBACK_SEEN* app_pback_seen(void);
void app_pback_reset(void);

#ifdef __cplusplus
}
#endif
