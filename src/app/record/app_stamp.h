// Date printing: the date and time texts, their stamps drawn into the
// graphic blending areas at the encode size, the stamp records and the
// blend configuration handed to the recorder; the debug and logo stamps;
// the movie and photograph area layouts and the blend clear.
//
// The record screen hands over at start-up what the stamping needs of it
// (APP_STAMP_ENV): the encode size of a stamping type, the date-printing
// preference and the recorder's blend configuration call.
//
// Contexts: the application task.
#pragma once

#include <stdint.h>

enum {
  APP_STAMP_MOVIE = 1,
  APP_STAMP_PHOTO = 2,
  APP_STAMP_PIV = 9,  // a picture taken during a movie
  APP_STAMP_DATE_ON = 3,
  APP_STAMP_RECORD_BYTES = 28,
  APP_STAMP_CONFIG_BYTES = 16,
  APP_STAMP_MODES = 6,
};

// What app_stamp_str_dimension computes.
typedef struct app_stamp_desc {
  int32_t x, y;             // of the stamp in the frame
  uint32_t obj_w, obj_h;    // text width + 6, 56
  uint32_t font_h;          // 56
  uint32_t draw_w, draw_h;  // scaled size
  uint32_t enc_w, enc_h;
  uint32_t margin_h, margin_v;
  float factor;
  uint32_t valid;  // also the scaled-drawing flag of the draw
  uint32_t obj_id;
} APP_STAMP_DESC;

typedef struct app_stamp_env {
  // Encode width and height of a stamping type (movie, photograph, PIV); 0 or -1.
  int (*encode_size)(int type, uint32_t* width, uint32_t* height);
  // The date-printing preference (3 = on).
  int (*date_print)(void);
  // The recorder's blend configuration {mode, count, 3 stamp record bus addresses}.
  int (*set_blend)(const uint8_t* config_info);
} APP_STAMP_ENV;

void app_stamp_set_env(const APP_STAMP_ENV* env);
// The size and place of a stamp text for the encode size of a type; the
// text is measured at font_height (0: the stamps' 56 rows). 0, or -1.
int app_stamp_str_dimension(int type, APP_STAMP_DESC* d, uint32_t string_id, int font_height);
int app_stamp_date_time(int type);
// The debug stamp (with gsSysStatus.stamp_text_on): three lines
// "WWWWWGGGGG" one above the other where the stamps of the type end, in
// areas 0-2, sent as a movie configuration of three stamps (a line its
// area cannot take is left out, -1); letters the stamps' 56-row font lacks
// are measured and drawn in the free text lines' 28-row font. The logo stamp (with
// stamp_bitmap_on): object 134 at 128 x 64 drawn into area 1, placed at
// (55, 20), sent as a movie configuration of one stamp. -1 with the flag
// clear or when nothing could be drawn.
int app_stamp_debug(int type);
int app_stamp_logo(void);
int app_gblend_config_video(void);
int app_gblend_config_photo(void);
int app_gblend_clear(void);
// Stamp record i (0-2) as the recorder reads it (28 bytes), and the last
// configuration sent.
const uint8_t* app_stamp_record(int i);
void app_stamp_reset(void);
