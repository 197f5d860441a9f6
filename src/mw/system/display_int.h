// The display module's own state and the helpers its two halves share:
// display.cpp (layers, OSD buffers, colour tables, windows, listeners) and
// display_output.cpp (devices, output modes, the mode policy, aspect ratio,
// TV system, rotation, 3D and the HDMI check). Not for other modules.
#pragma once

#include <cstdint>

#include "src/mw/system/display.h"

namespace d1 {

// A device aspect-ratio code: the ratio's two terms in its high and low
// bytes (0x910 is 9:16).
constexpr uint32_t aspect_code(uint32_t n, uint32_t d) { return n << 8 | d; }

struct SingleTable {
  uint32_t count;
  struct Entry {
    D1_KEY key;
    D1_WINDOW win;
  } e[D1_SINGLE_MAX];
};

struct MultiTable {
  uint32_t count;
  struct Entry {
    D1_KEY key;
    uint32_t n;
    D1_WINDOW win[D1_MULTI_WINDOWS];
  } e[D1_MULTI_MAX];
};

struct Display {
  uint32_t initialised;
  int16_t mutex;
  SingleTable single[3];
  MultiTable multi;
  D1_CHANNEL ch[D1_CHANNELS];
  D1_OSD_BUF osd[D1_CHANNELS];
  uint32_t paused;
  D1_LISTENER* listener[D1_LISTENERS];
  uint32_t double_buffer;
  uint32_t policy;
  uint32_t flag;
  uint32_t hdmi_checks;
  uint32_t stored;
  uint32_t zoom;
  uint32_t colour[D1_CHANNELS][10];
  // Where the OSD area was last placed on the output (the OSD window's
  // position, or the set area's), in frame lines.
  struct {
    int32_t x, y;
  } osd_at[D1_CHANNELS];
};

extern Display g_d;

constexpr int32_t kVoutWaitMs = 50;

void lock();
void unlock();
bool key_match(const D1_KEY& a, const D1_KEY& b);
D1_WINDOW full(const D1_CHANNEL& c);
// Listener notification of event 2-9 for a channel; a negative result of a
// listener is returned.
int notify(uint32_t ch, int event, uint32_t id, uint32_t reason);
// Hands the OSD area and the buffer shown to the DSP.
void program_osd(uint32_t ch);
// The OSD update state "on" or "off" by the scan.
void osd_switch(uint32_t ch, bool on);
// The video window fit of the channel's OSD buffer.
void fit_video(uint32_t ch);
// OSD area = OSD window (offset 0), placed where the window is.
void area_from_window(uint32_t ch);
// A scene change (reason-flag: bracketed by events 2 and 3).
void apply_scene(uint32_t ch, uint32_t reason_flag, uint32_t reason);
// After an output change: the mode's geometry and the windows of the key.
void device_refresh(uint32_t ch);

// ---- display_output.cpp ----
// Configures the channel's output for key k (0xb700100a) with the reason
// of its events: 1 when nothing changed, else the set-up's result.
int configure(uint32_t ch, const D1_KEY& k, uint32_t reason);
// Stops the channel's device (0xb7001016): no device afterwards.
int stop_output(uint32_t ch);
// The output-mode policy (0xb7001009): stored and applied to channel 0.
int set_policy(uint32_t value);
// The channel's output mode (0xb7001022 {mode, force}).
int set_output_mode(uint32_t ch, uint32_t mode, uint32_t force);
int set_device_aspect(uint32_t ch, uint32_t code);
int set_rotation(uint32_t ch, uint32_t mode);
int switch_system(uint32_t from, int32_t* out);
int hdmi_check(uint32_t* out);
int set_colour(uint32_t ch, const uint32_t* w);
int set_3d_mode(uint32_t ch, uint32_t in_3d, uint32_t out_3d);

}  // namespace d1
