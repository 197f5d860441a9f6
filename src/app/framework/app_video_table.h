// The video tables of the recordings: the record-mode table (a row per
// video resolution code), the bit-rate table (three qualities of each
// bit-rate row, in Mbps) and the encode-configuration table (the encoded
// size, scan and rate of each row), with the encode-configuration row of
// each bit-rate row. The record application's encoding configuration
// (src/app/record/app_video.h) sends them to the recorder; the image
// parameters read the rate of the recording, the storage estimates its bit
// rate. The bit rates and row 52 (the sensor's own size) change at run
// time; app_video_table_reset gives the tables their first values again.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_VIDEO_MODES 25u
#define APP_ENCODE_CONFIGS 69u
#define APP_BITRATE_ROWS 33u

/* A row of the record-mode table. */
typedef struct app_video_mode_t {
  uint32_t valid, width, height, aspect, rate;
} app_video_mode_t;

/* A row of the encode-configuration table. */
typedef struct app_encode_config_t {
  uint16_t width, height;
  uint8_t scan; /* 1 progressive, 2 interlaced */
  uint8_t reserved;
  uint16_t rate; /* rate code 0, 1, 3, or frames a second */
} app_encode_config_t;

/* The record-mode table row of a mode (NULL beyond the table). */
const app_video_mode_t* app_video_mode(uint32_t mode);

/* The table rate (Mbps) of a bit-rate row and quality column. */
float app_video_table_rate(uint32_t row, uint32_t quality);

/* The encode-configuration row of a video resolution code. */
int app_get_mres_attr(uint32_t mode);

/* The encode-configuration row row into out (when not NULL): 0, or -1 (and
 * "No such encode config %d" printed) beyond the table. */
int app_get_encode_config(uint32_t row, app_encode_config_t* out);

/* The bit-rate row of a video resolution code (row 0 for a code beyond the
 * table). */
uint32_t app_video_table_row(uint32_t mode);
/* Sets the rate (Mbps) of a bit-rate row and quality column (nothing
 * beyond the table). */
void app_video_set_table_rate(uint32_t row, uint32_t quality, float rate);
/* Sets an encode-configuration row (nothing beyond the table). */
void app_video_set_encode_config(uint32_t row, const app_encode_config_t* cfg);
/* The tables back to their first values. */
void app_video_table_reset(void);

#ifdef __cplusplus
}
#endif
