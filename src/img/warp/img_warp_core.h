/*
 * The warp core: for the video pipe (mode 0) and the still pipe (mode 1)
 * everything the DSP's lens-distortion warp needs besides the warp table
 * itself: the sensor windows, zoom and pan of the crop, the stabiliser's
 * extra scale, the output size, the margin factor and the table reference.
 * Setters store their values and, for the video pipe while the DSP is
 * live (ENCODE_MODE or modes 5 and 8, the encoder neither resumable nor in
 * an unknown state), recompute the windows and send the warp.
 *
 * Contexts: task (the sensor-image component's commands, the IAV driver).
 * Results: 0, or the failing step's negative value ("calc warp fail",
 * "set warp fail" on the console).
 */
#pragma once

#include <stdint.h>

#include "src/img/warp/img_warp_table.h"
#include "src/img/warp/img_warp_win.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A table set: blend word a, output grid words b and c, the two calibrated
 * tables. */
typedef struct warp_table_set_t {
  uint32_t a, b, c;
  const warp_info* table;
  const warp_info* second;
} warp_table_set_t;

/* The warp core context. The output size comes without a pipe (the
 * encode size, the still run's warp size): the size set last is taken by
 * the next calculation of either pipe as that pipe's own, so a still's
 * size never becomes the video pipe's. Each pipe keeps its crops. */
typedef struct img_warp_core_ctx_t {
  warp_geo_t vin[WARP_MODES]; /* input windows, refreshed from their stores */
  warp_dummy_t dummy[WARP_MODES];
  warp_win_state_t win; /* stored dummy sizes, margin factor, recompute flags */
  uint32_t cfa_w, cfa_h;
  uint32_t out_w, out_h; /* the output size set last */
  uint8_t out_pending;   /* set, not yet taken by a calculation */
  uint8_t pipe_sized[WARP_MODES];
  uint32_t pipe_w[WARP_MODES], pipe_h[WARP_MODES]; /* each pipe's output size */
  uint32_t zoom_x, zoom_y;                         /* 16.16, 0 read as 1x */
  uint32_t eis_x, eis_y;                           /* 16.16; 0 and 0x10000: none */
  int32_t offset_x, offset_y;                      /* unbinned 16.16 pixels */
  int32_t skew;
  uint32_t reserved;
  uint16_t warp_flag;
  uint16_t table_skipped; /* one shot */
  warp_table_set_t set[WARP_MODES];
  ssr_crop_t cal_crop[WARP_MODES], crop[WARP_MODES];
  warp_request_t req[WARP_MODES];
  warp_out_geo_t geo[WARP_MODES];
} img_warp_core_ctx_t;

extern img_warp_core_ctx_t img_warp_core_ctx;

/* The stores of the input windows (the sensor-image component writes them). */
int img_warp_core_set_input_win(uint32_t mode, const warp_geo_t* win);
int img_warp_core_get_input_win(uint32_t mode, warp_geo_t* out);

int img_warp_core_set_output_size(uint32_t width, uint32_t height);
/* The output size of one pipe (the still runs' warp size: the still's). */
int img_warp_core_set_pipe_size(uint32_t mode, uint32_t width, uint32_t height);
int img_warp_core_set_warp_flag(uint16_t flag);
int img_warp_core_set_margin(uint32_t margin_factor);
int img_warp_core_set_zoom(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y, int32_t offset_x, int32_t offset_y,
                           int32_t skew, uint32_t reserved, uint32_t keep);
int img_warp_core_set_eis_scale(uint32_t mode, uint32_t scale_x, uint32_t scale_y);
int img_warp_core_set_table(uint32_t mode, const warp_info* table, const warp_info* second, uint32_t a, uint32_t b,
                            uint32_t c);
int img_warp_core_recompute(void);

/* Windows and request of a pipe, handed to the table calculation; skip
 * non-zero leaves the tables out (still: 2 also marks the next table
 * query as skipped). */
int img_warp_core_calc(uint32_t mode, uint32_t skip);
/* Sends the pipe's warp control. The DSP holds one warp control for both
 * pipes (the command names none): a still pipe's control sent while the
 * video pipe is live is followed at once by the video pipe's, so that the
 * movie or the preview keeps its own crop. */
int img_warp_core_send(uint32_t mode);

/* The capture sequences' warp operations (iav_capture_seq.h's slots).
 * compute: the pipe's windows, tables and warp control (a non-zero: a
 * fresh dummy window; b non-zero: the control sent), 0 or -1 ("calc warp
 * fail"); compute_zoom: the same once with the given zoom (the stored
 * zoom stays); switch_: value 1 the pipe's warp on (recomputed and sent),
 * value 0 for the still pipe: the DSP's warp control back to the video
 * pipe's while it is live; get_zoom: the zoom of a pipe (1x for none);
 * apply_record: a 76-byte warp control sent as it is. */
int img_warp_core_compute(uint32_t mode, uint32_t a, uint32_t b);
int img_warp_core_compute_zoom(uint32_t mode, uint32_t zoom_x, uint32_t zoom_y);
int img_warp_core_switch(uint32_t mode, uint32_t value);
int img_warp_core_get_zoom(uint32_t mode, uint32_t* zoom_x, uint32_t* zoom_y);
int img_warp_core_apply_record(uint32_t mode, const uint8_t record[76]);

/* what 0: zoom (0 read as 1x), 0; what 1: output over crop ratios (16.16),
 * -1 for a zero crop; any other: 0, 0 and -1. */
int img_warp_core_get(uint32_t what, uint32_t* x, uint32_t* y);
/* 1 in *out when the pipe has a table (0 once after a skipped still). 0. */
int img_warp_core_table_in_use(uint32_t mode, uint32_t* out);

/* Sampling factor of a shift code: 0-3 give 1, 2, 4, 8; another 0xff. */
uint8_t img_warp_core_get_smp_factor(uint32_t code);

/* The CFA window of a pipe from the sensor's frame timing and the DSP
 * clock: 0, or the failing query's result. */
int img_warp_core_calc_cfa_win(uint32_t mode, uint16_t* width, uint16_t* height);

/* Coordinate transfer on the video windows (see warp_coord_transfer). */
int img_warp_core_coord_transfer(uint32_t type, const uint32_t* in, uint32_t* out);

/* Back to power-on: recompute flags set, no tables (tests). */
void img_warp_core_reset(void);

#ifdef __cplusplus
}
#endif
