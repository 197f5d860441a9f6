// The simulated board of the audio tests: a kernel rig with DMA, I2C (the
// WM8978 on bus 2), the DAI and the HAL; the audio module started before
// the test's body runs in a task. The kernel log is captured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/clock.h"

namespace sim {
class Dai;
class DmaController;
class Wm8978;
}  // namespace sim

namespace audiorig {

struct Board {
  sim::Dai* dai = nullptr;
  sim::Wm8978* codec = nullptr;
  sim::DmaController* dma = nullptr;
};

// prepare runs on the machine before it starts, body in a task after the
// audio module's start-up.
void run_board(const std::function<void(Board&)>& body, const std::function<void(Board&)>& prepare = {},
               sim::Time limit = 300 * sim::kSec);
// The kernel log of the current (or last) run, flushed.
const std::string& log();
// Forgets what the log holds so far.
void clear_log();

// Microphone sound for the power meter: a 1 kHz tone, stereo 16-bit at
// 48 kHz, whose power on each channel is `place` dB below the meter's full
// scale (twice the square of a full-scale word).
std::vector<int32_t> meter_tones(double place_l, double place_r, double seconds);

// The measurement capture (stereo PCM at 48 kHz, the input alone, its
// receiver on at once) into an audio object of its own; running after
// start(). stop() ends it and deletes the object.
struct MeterCapture {
  uint32_t obj = 0;
  bool start();
  void stop();
};

}  // namespace audiorig
