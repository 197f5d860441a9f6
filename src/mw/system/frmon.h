// The frame-rate monitors: two monitors of the monitor framework
// (mw_monitor.h) that follow a preview or a recording at the rate of the
// DSP's video interrupts (VDSP).
//
// - The VDSP monitor ("Framerate monitor (VDSP)", log tag TSRA_FRMON_VDSP)
//   checks that the interrupts arrive on the grid the frame rate predicts
//   and logs late, dropped, drifting and early ones (callback events 2 and
//   3).
// - The A/V sync monitor ("Framerate monitor (AVSYNC)", TSRA_FRMON_AVSYNC)
//   compares the encoded video frames with the time that passed and, when
//   video and audio drift apart by more than its tolerance, has the audio
//   input drop or add samples (callback event 5); its stop (invalidate)
//   prints the recording's report.
//
// Time base: the DSP's free-running 32-bit tick counter, extended to 64
// bits, at the tick clock the video input reports (vin_get_status). The
// recorder's encoded-frame count is that of one stream (the DSP's total of
// every started stream over their number).
//
// The application registers both at start-up (their MW_MODULE tables),
// creates and enables their instance; the recorder validates and
// invalidates them (its first and third monitor).
//
// Contexts: commands from task context; each monitor's task runs at
// priority 35 (VDSP) and 34 (A/V sync).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  FRMON_CMD_FRAME_RATE = 0xb1001013,     // {u32 halving flag, u32 scale, u32 rate}
  FRMON_CMD_MULTIPLIER = 0xb1001014,     // value
  FRMON_CMD_SAMPLE_RATE = 0xb1001015,    // A/V sync: audio sample frequency
  FRMON_CMD_DOUBLE_PERIOD = 0xb1001016,  // A/V sync: double-period flag
  FRMON_CMD_VIN_MODE = 0xb1001019,       // VDSP: video-input mode byte
  // Parameters (0xb1001002 / 0xb1001003).
  FRMON_PARAM_TOLERANCE = 0xb1002001,   // VDSP: late tolerance %; A/V sync: ms
  FRMON_PARAM_WAIT = 0xb1002002,        // VDSP wait time-out in ms
  FRMON_PARAM_INTERVAL = 0xb1002003,    // A/V sync: check interval in ms
  FRMON_PARAM_BIAS = 0xb1002007,        // VDSP: bias tolerance %
  FRMON_PARAM_VALIDATION = 0xb100200d,  // VDSP: validation delay in ms (0xffff never)
  FRMON_PARAM_MODE11 = 0xb100200e,      // VDSP: mode-11 flag
};

extern const MW_MODULE frmon_vdsp_module;
extern const MW_MODULE frmon_avsync_module;

// What the monitors read of the DSP: the tick counter, one VDSP wait (0, or
// -1 when the DSP runs no VDSP or none came within the time-out), the
// encoded frames of one stream, and the millisecond clock.
struct frmon_timebase {
  uint32_t (*tick)();
  int (*wait_vdsp)(int32_t timeout_ms);
  uint32_t (*frames)();
  uint32_t (*now_ms)();
};
// The DSP's (the IAV driver) unless another is given; nullptr restores it.
void frmon_set_timebase(const frmon_timebase* tb);
const frmon_timebase* frmon_timebase_in_use();

// The audio input's operations the A/V sync monitor corrects with (the
// audio input's own, ain_sync.h, unless others are given; nullptr restores
// them).
struct ain_sync_ops_t;
void frmon_set_audio_ops(const ain_sync_ops_t* ops);

// The VDSP monitor's own state (the task, flag, in-use and state fields
// are the framework's, mw_monitor.h).
struct frmon_vdsp_state {
  uint8_t rate_changed;
  uint8_t multiplier;
  uint32_t tick_clock;
  double period;
  double prev_period;
  uint16_t late_tol;
  uint16_t bias_tol;
  uint32_t late_thr;
  uint32_t prev_late_thr;
  uint32_t bias_thr;
  uint64_t last_tick;
  uint32_t resync_ms;
  double expected;
  uint32_t wait_ms;
  uint16_t valid_delay;
  uint8_t validated;
  uint8_t halving;
  uint32_t rate;
  uint32_t scale;
  uint8_t recompute;
  uint8_t vin_mode;
  uint8_t mode11;
};
const frmon_vdsp_state* frmon_vdsp();

// The A/V sync monitor's own state.
struct frmon_avsync_state {
  uint32_t multiplier;
  uint32_t tick_clock;
  uint32_t wait_ms;
  uint32_t interval_ms;
  uint64_t last_tick;
  uint8_t phase;  // 0 idle, 1 running, 2 stop requested, 3 validated
  uint32_t start_frames;
  uint8_t double_period;
  uint16_t tolerance_ms;
  uint8_t halving;
  uint32_t rate;
  uint32_t scale;
  double period;
  uint64_t sync_tick;
  uint32_t check_frames;   // frame count at the last check
  uint32_t resync_frames;  // frame count at the last resynchronisation
  uint32_t interval_frames;
  uint32_t sample_rate;
  uint64_t start_tick;
  uint32_t dropped;
  uint32_t added;
  uint32_t tolerance_ticks;
  uint32_t frame_offset;
  uint32_t prev_frames;
  uint32_t periodic_frames;  // frame count at the last periodic step
  uint32_t frames_per_periodic;
  uint32_t repeat;
  uint32_t audio_threshold;
};
const frmon_avsync_state* frmon_avsync();
