// Video output and OSD control: per VOUT channel the shadow records of the
// VOUT commands (mixer, video, OSD, OSD buffer, CSC, digital output), the
// display and TV-encoder register images, the shared CLUT, the setters
// that change single settings and request their command, and the
// per-period update (from the commit handler) that sends what is pending,
// at most 12 commands a period.
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_cmd.h"

#define VOUT_CHANNELS 2u
#define VOUT_REQ_MIXER 0x01u
#define VOUT_REQ_VIDEO 0x02u
#define VOUT_REQ_OSD 0x04u
#define VOUT_REQ_OSD_BUF 0x08u
#define VOUT_REQ_CLUT 0x20u
#define VOUT_REQ_CSC 0x40u
#define VOUT_REQ_DOUT 0x80u

#define VDSRC_DFLT_IMG 0u
#define VDSRC_BG_COLOR 1u
#define VDSRC_ENCODER 2u
#define VDSRC_DECODER 3u
#define VDSRC_NONE 0xfu

#define VOUT_DISP_IMAGE_SIZE 372u
#define VOUT_DVE_IMAGE_SIZE 512u

// iav_vout_setup's record.
typedef struct iav_vout_setup_rec {
  uint8_t output_mode;
  uint8_t frame_rate;
  uint16_t act_width, act_height;
  uint16_t video_width, video_height;
  uint8_t channel;
  uint16_t video_x, video_y;
  uint8_t bg_v, bg_u, bg_y;
  uint8_t hl_v, hl_u, hl_y, hl_thresh;
} IAV_VOUT_SETUP;

// A window of the video or OSD plane (x shifted by scale / 2).
typedef struct iav_vout_window {
  uint8_t channel;
  uint8_t scale;
  uint16_t x, y, width, height;
} IAV_VOUT_WINDOW;

typedef struct iav_vout_default_img {
  uint8_t channel;
  uint32_t y_addr, uv_addr;
  uint16_t pitch;
  uint8_t enable;
  uint8_t repeat_field;
} IAV_VOUT_DEFAULT_IMG;

typedef struct iav_vout_color {
  uint8_t channel;
  uint8_t v, u, y, thresh;
} IAV_VOUT_COLOR;

// iav_set_osd_info's record.
typedef struct iav_osd_info {
  uint32_t buf_addr;
  uint16_t width, height;
  uint16_t pitch;
  uint8_t pad0;
  uint8_t channel;
  uint16_t x, y;
  uint8_t src, premultiplied, pad1, rescaler_en;
  uint16_t rescaler_width, rescaler_height;
  uint8_t repeat_field, direct_mode;
  uint16_t transparent_color;
  uint8_t transparent_color_en;
} IAV_OSD_INFO;

typedef struct iav_vout_csc {
  uint8_t channel;
  uint16_t csc_type;
  int32_t params[9];
} IAV_VOUT_CSC;

int iav_vout_init(void);
void iav_vout_reset(void);  // power-on state (tests, a fresh simulated boot)
int iav_vout_boot_channel(uint32_t target_mode, uint32_t ch);
int iav_vout_setup(const IAV_VOUT_SETUP* rec);
int iav_vout_buf_init(uint32_t ch);
int iav_vout_restart_done(uint32_t ch);
int iav_vout_cmd_update(void);
int iav_vout_set_output_mode(uint32_t mode, uint32_t ch);
int iav_vout_set_mode_rate(uint32_t mode, uint32_t frame_rate, uint32_t ch);
int iav_vout_dump(uint32_t ch);

int iav_vout_video_enable(uint32_t en, uint32_t ch);
int iav_vout_set_data_src(uint32_t src, uint32_t ch);
int iav_vout_set_video_src(uint32_t src, uint32_t ch);
int iav_vout_set_video_src_wait(uint32_t src, uint32_t ch);
int iav_vout_set_bg_color(const IAV_VOUT_COLOR* rec);
int iav_vout_set_highlight(const IAV_VOUT_COLOR* rec);
int iav_vout_set_video_window(const IAV_VOUT_WINDOW* rec);
int iav_vout_set_default_img(const IAV_VOUT_DEFAULT_IMG* rec);
int iav_vout_get_default_img_ena(uint32_t ch);
int iav_vout_get_video_src(uint32_t ch);
const dsp_vout_video_setup_rec* iav_vout_video_recs(void);
int iav_vout_set_flip(uint32_t flip, uint32_t ch, uint32_t which);
int iav_vout_set_rotate(uint32_t rotate, uint32_t ch);
// Stores flip, rotate and window in the channel's video record without a
// request (the decoder's rescale placed the picture; later VOUT updates
// keep it). 0, or -1 for a bad channel.
int iav_vout_keep_video_window(uint32_t ch, uint8_t flip, uint8_t rotate, uint16_t x, uint16_t y, uint16_t w,
                               uint16_t h);
int iav_vout_request_osd_all(void);
int iav_set_osd_info(const IAV_OSD_INFO* rec);
int iav_set_osd_addr(uint32_t x, uint32_t addr, uint32_t ch, uint32_t repeat);
int iav_update_osd_addr(uint32_t x, uint32_t addr, uint32_t ch);
int iav_vout_set_osd_blend(uint32_t ch, uint32_t blend);
int iav_vout_set_osd_window(const IAV_VOUT_WINDOW* rec);
int iav_vout_osd_enable(uint32_t en, uint32_t ch);
// The display module's OSD update state of a channel (0/1 off, 2/3 on for
// progressive/interlaced outputs, 6 at start) with its OSD pixel format:
// states 2 and 3 show the OSD plane, 0 and 1 hide it, others only stored.
// 0, or -1 for a bad channel.
int iav_vout_osd_update(uint32_t ch, uint8_t state, uint8_t format);
int iav_vout_set_csc(const IAV_VOUT_CSC* rec);
// Programs the HDMI path's colour-space conversion of channel 1 for the
// sink's current timing: encoding 0 RGB, 1 YCbCr 4:4:4, 2 YCbCr 4:2:2;
// limited picks the limited-range matrix of YCbCr 4:4:4. HD timings (2, 3,
// 11, 13, 14, 24-27) take matrices 5/7/3 (or 2) with range 3/3/2, SD
// timings (1, 4, 12, 15) matrices 4/6/1 (or 0) with range 1/1/0, any other
// timing matrix 1 and range 0; the clamp row is range x 3 + encoding.
void vout_select_hdmi_csc(uint32_t encoding, uint32_t limited);
int iav_vout_set_dout(uint32_t ch, uint32_t value);

// Register access operations of the video-output devices.
int iav_vout_disp_set_word(uint32_t ch, uint32_t index, uint32_t value);
int iav_vout_dve_set_word(uint32_t ch, uint32_t index, uint32_t value);
int iav_vout_clut_set(uint32_t ch, uint32_t index, uint32_t value);
int iav_vout_disp_set_word_csc(uint32_t ch, uint32_t csc_type, uint32_t index, uint32_t value);
int iav_vout_dout_set(uint32_t ch, uint32_t mode, uint32_t value);
uint32_t iav_vout_disp_get_word(uint32_t ch, uint32_t index);
uint32_t iav_vout_dve_get_word(uint32_t ch, uint32_t index);
uint32_t iav_vout_clut_get(uint32_t ch, uint32_t index);
uint32_t iav_vout_dout_get(uint32_t ch);

// The channel's pending request bits and the initialised mask (tests).
uint8_t iav_vout_requests(uint32_t ch);
uint8_t iav_vout_initialised(void);
