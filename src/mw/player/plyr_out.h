// The players' output helpers: aspect fit, the active output, the frozen
// picture, the JPEG queue wait, orientation composition, the colour matrix
// packing, the clock follow and the display-change callbacks that pass
// output changes on to every player pipe.
#pragma once

#include <cstdint>

// The aspect-fit record (all u16): inputs, then the results.
struct PLYR_ASPECT_FIT {
  uint16_t src_aspect, disp_aspect;
  uint16_t src_w, src_h, disp_w, disp_h;
  uint16_t out_w, out_h, off_x, off_y;
};

// The player output record.
struct PLYR_OUTPUT {
  uint32_t enabled;
  uint32_t frame_buf;
  uint32_t out_rate, in_rate;
  uint32_t width, height;
  uint8_t channel;  // 1 TV, 0 LCD, 0xff none
};
PLYR_OUTPUT* plyr_output();

// Fits the source into the display (rotation 0x1000 or 0x2000 turns the
// source a quarter). 0.
int plyr_aspect_fit(PLYR_ASPECT_FIT* rec, uint32_t rotation);
// The output shown: channel 1 when on and healthy, else 0. 1 found, 0 none.
int plyr_select_output();
// Keeps a copy of the shown picture on the output (-1 disabled or no frame).
int plyr_freeze_picture(int wait, int wide);
// Shows the DSP's own frame again. 0.
int plyr_restore_output();
// Waits until the DSP's JPEG queues are at most level. 0.
int plyr_check_jpeg_queue(uint32_t level);
// The orientation of a then b (codes in bits 12-19).
uint32_t plyr_compose_orientation(uint32_t a, uint32_t b);
// Twelve coefficients into their packed fields: words[0..4].
void plyr_pack_color_matrix(const int32_t coef[12], uint32_t words[5]);
// The clock follow before (apply 0) and at (apply 1) an audio start. 0.
int plyr_clock_follow(int apply, uint32_t rate);
// Registers the four display-change callbacks (display command 0xb700101b).
void plyr_out_register();
// The audio of an output channel: notice (the speaker allocation, 11 for
// the six-channel routing 7, else 0) and sample rate to the channel's
// device, the HDMI transmitter on channel 1. Its result; -1 when the
// channel's device takes no audio.
int plyr_chan_notify(uint32_t channel, uint32_t notice, uint32_t rate);
// The notice of an output routing: 11 (5.1) for the six-channel routing 7,
// else 0 (stereo).
uint32_t plyr_routing_notice(uint32_t routing);
// Display channel 1 shows on HDMI (its output information's device 2).
bool plyr_hdmi_channel();
