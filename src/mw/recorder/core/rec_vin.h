// The video-input side of a recording pipeline: the switch of the video
// input source, image manager and DSP clock row at a video input mode
// change, the video-input set-up of a pipeline, the fit of the previews
// into the two display channels, their application to the video input and
// the displays, and the DSP clock choice. They run on the caller's task.
#pragma once

#include <cstdint>

#include "src/mw/recorder/av/rec_av.h"

// The request record of a video input mode change (MW_REC_SET_VIN_MODE).
struct rec_vin_request_t {
  uint32_t mode;
  uint32_t submode;
  uint32_t size;       // new encode width | height << 16
  uint32_t rate_scan;  // encoder frame-rate code | scan byte << 16
  uint32_t aspect;     // the device aspect code (0x403 4:3, 0x1009 16:9)
  uint16_t out_mode;   // filled: the 16-bit mode field of the new mode
};

// The module-level change: every pipeline is told (Part of the module).
int rec_module_set_vin_mode(rec_vin_request_t* req);
// The switch of source, image manager and clock row (step 4 of it).
void rec_vin_switch(const rec_vin_request_t* req);
// The YUV input switched again to the module's current input mode (the
// YUV image manager's mode command with {mode, sub-mode}): its answer, 0
// when the source took the mode, negative when it did not.
int rec_yuv_input_switch();
// A pipeline's video-input set-up after a mode change. 0.
int rec_vin_setup(rec_av_ctx_t* c, const rec_vin_request_t* req);
// The AV kind's MW_REC_SET_VIN_MODE.
int rec_av_set_vin_mode(rec_av_ctx_t* c, const rec_vin_request_t* req);

// What the display module tells of a channel (display command 0xb700101d).
struct rec_disp_info_t {
  uint16_t w, h;      // active size
  uint32_t aspect;    // aspect code
  float pixel;        // pixel aspect factor
  uint8_t type;       // display type byte (the device: 0 LCD, 1/3 TV, 2 HDMI)
  uint8_t scan;       // 1 interlaced, 2 progressive
  uint32_t rotation;  // 0..6
};
// 0, or -1 when the display module does not answer.
int rec_disp_info(uint32_t channel, rec_disp_info_t* out);
// 1 when the channel is on (0xb7001008 (ch, 0x10) and 0xb7001025 (ch, 0)).
int rec_disp_on(uint32_t channel);

// Fit of a picture of an aspect into one display channel.
struct rec_pv_request_t {
  uint32_t channel;
  uint32_t src_aspect;  // 0: the display's own
  uint32_t mode;        // 1 or 3: the show byte is computed
  uint8_t hold[2];
  // Out.
  uint16_t w, h, x, y;
  uint8_t show;
  uint8_t type;
};
void rec_calc_preview_window(rec_pv_request_t* req);
// The same fit for a given display (no display command).
void rec_fit_window(const rec_disp_info_t* d, rec_pv_request_t* req);

int rec_set_preview(rec_av_ctx_t* c);
int rec_apply_vin(rec_av_ctx_t* c);

// The sensor timing values of the clock choice.
struct rec_clock_timing_t {
  uint32_t W, B, C;  // 16-bit width, multiplier, 16-bit count
  uint32_t vb_ns;    // vertical blanking time
};
// The DSP clock index 0..6 of a row for a recording.
uint32_t rec_select_dsp_clock(uint32_t row, const rec_av_ctx_t* c, const rec_clock_timing_t* t);
// The sensor's frame timing and vertical blanking for the clock choice.
void rec_sensor_timing(rec_clock_timing_t* t);
// Tells the resource manager the chosen clock (0xb8001009 {clock, row, 0}).
void rec_clock_notice();
// Restarts the video input in timer mode when the module asks for it and
// the encode configuration has not restarted yet; every wait at most 1 s.
// 0, or -1 after its line.
int rec_restart_vin(rec_av_ctx_t* c);
// The table's entry (Hz).
uint32_t rec_dsp_clock_hz(uint32_t row, uint32_t index);

// The window record of the capture-window computation.
struct rec_window_rec_t {
  uint32_t mode;            // 1 rounds the capture size up to multiples of 16
  uint32_t device_aspect;   // the module's device aspect word
  uint32_t in_aspect;       // the video input's aspect
  uint16_t in_w, in_h;      // the video input size
  uint16_t cap_w, cap_h;    // in: the requested size; out: the capture window
  uint16_t x, y;            // out: the window offsets
  uint32_t zoom_x, zoom_y;  // out: 16.16
  uint8_t enlarge;          // enlarge by 1/8 (cleared for large captures)
};
void rec_calc_window(rec_window_rec_t* r);

// Capture window of the preview configuration for an encode size.
void rec_calc_capture_window(rec_av_ctx_t* c, uint16_t w, uint16_t h);

// The recorder's display-event callbacks.
extern const rec_display_cb_t rec_display_callbacks;
// The display window operation of a channel (output flag 0 or 1).
void rec_display_window(rec_av_ctx_t* c, uint32_t channel, uint32_t flag);
