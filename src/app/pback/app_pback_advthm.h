// The application playback layer's advanced thumbnails: the layout record
// (a header and 27 slots of up to five key frames each, in 1/10000 of the
// screen) that the thumbnail player animates, the page-file table (3 rows
// of 24 columns) and the thumbnail wall built from it: shifting the rows by
// a column with or without animation, the page slides, the focus that
// enlarges one thumbnail, style and pair words, decode lists. Every call
// runs in the caller's task; the ones that send to the thumbnail pipe
// create it on first use (a failure logs the call's name and
// "app_create_plyr_thumb_pipe fail" and returns -1).
#pragma once

#include <stdint.h>

#include "src/mw/player/plyr_thumb.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ADVTHM_ROWS = 3,
  ADVTHM_COLS = 24,
  ADVTHM_ROW_SLOTS = 9,
  ADVTHM_NO_FOCUS = 0xff,
};

/* A screen rectangle {x, y, width, height}. */
typedef struct advthm_rect {
  int32_t x, y, w, h;
} ADVTHM_RECT;

/* The layout record (its header is the thumbnail player's request). */
typedef struct advthm_layout {
  plyr_thumb_req_t head;
  plyr_thumb_slot_t slot[PLYR_THUMB_SLOTS];
} ADVTHM_LAYOUT;

/* Grid place k (0..29: row k / 10, column k % 10). */
ADVTHM_RECT app_pback_advthm_grid(uint32_t k);
const ADVTHM_LAYOUT* app_pback_advthm_layout(void);

int app_pback_advthm_set_head(uint32_t column);
int app_pback_advthm_shift(void);
int app_pback_advthm_shift_rows(uint32_t animate, uint32_t steps, uint32_t thumb, uint32_t row, uint32_t direction);
int app_pback_advthm_shift_pipe(uint32_t slot);
int app_pback_advthm_focus(uint32_t slot, uint32_t duration);
int app_pback_advthm_set_style(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int app_pback_advthm_set_pair(uint32_t a, uint32_t b);
int app_pback_advthm_decode_list(uint32_t count, const uint8_t* numbers);
int app_pback_advthm_add_motion(const ADVTHM_LAYOUT* rec);
int app_pback_advthm_remove_thumb(uint32_t number);
int app_pback_advthm_reset(void);
/* The page-file table: files added to the thumbnail player at their
 * entries (row x 24 + column), decoded in lists of at most 9, the page
 * built from the head column and slid a column at a time. */
int app_pback_advthm_add_file(const char16_t* name, uint32_t mode, uint32_t number, uint32_t user, uint32_t aspect);
int app_pback_advthm_page_file_insert(const char16_t* name, uint32_t mode, uint32_t user, uint32_t entry);
int app_pback_advthm_decode_queued(void);
int app_pback_advthm_remove(uint32_t entry);
int app_pback_advthm_reset_all(void);
int app_pback_advthm_build_page(void);
int app_pback_advthm_page_slide_next(uint32_t mode, uint32_t steps);
int app_pback_advthm_page_slide_pre(uint32_t mode, uint32_t steps);
/* The head column now. */
uint32_t app_pback_advthm_head(void);
int app_pback_advthm_set_carousel(const int32_t* x, const int32_t* y, const int32_t* w, const int32_t* h);
/* The mosaic view: the picture's largest centred square cut into 5 x 5
 * square pieces added as thumbnails first .. first + 24 (crop origins in
 * picture pixels, aspect 1000) and the whole square as first + 25: 0 or
 * -1. The page adds them from the mosaic base byte, decodes them, flies
 * the pieces onto a 5 x 5 grid in three messages and shows the square in
 * the full-view rectangle: 0 or -1. */
int app_pback_advthm_add_mosaic(const char16_t* name, uint32_t mode, uint32_t first, uint32_t user);
int app_pback_advthm_mosaic_page(const char16_t* name, uint32_t mode);
/* Mosaic target cell i (0..24), and the full-view rectangle (i = 25). */
ADVTHM_RECT app_pback_advthm_mosaic_cell(uint32_t i);
/* The carousel view over the first 7 page entries (a ring, head modulo
 * 7): a file added at the ring's end (entry 0xff; direction 1 in front)
 * or at a given entry, the covers moved a place in five key frames: the
 * thumbnail number or -1. The redraws put the covers on their places. */
int app_pback_advthm_carousel_add(const char16_t* name, uint32_t mode, uint32_t direction, uint32_t entering,
                                  uint32_t entry);
int app_pback_advthm_update_time(uint32_t time, uint32_t offset, uint32_t direction);
int app_pback_advthm_update_fullview(uint32_t slot, uint32_t mode);
int app_pback_advthm_update(uint32_t mode);
/* Carousel place p (0..7). */
ADVTHM_RECT app_pback_advthm_carousel_place(uint32_t p);
void app_pback_advthm_reset_state(void);

#ifdef __cplusplus
}
#endif
