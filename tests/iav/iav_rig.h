// The DSP interface on the simulated core with the DSP model: a kernel rig
// with the model on the bus, a DSP partition served through the firmware
// partition access (an image in host memory), pool 2, the interrupt table,
// the middleware queues, a kernel command line, and the console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_image.h"
#include "sim/soc/board_io.h"
#include "src/arch/arch.h"
#include "tests/support/shell_out.h"

namespace iavrig {

struct Options {
  std::vector<uint8_t> partition = dsp::build_partition(dsp::build_images());
  bool partition_usable = true;
  std::string cmdline;
  uint32_t chip_id = 7;
  // Faults armed in the model before the boot.
  std::function<void(dsp::Dsp&)> arm;
  // Puts the SoC's board I/O models (DMA, graphics DMA, PWM, IR, RTC and
  // power controller, watchdog, DAI) on the machine too.
  bool board_io = false;
  // GPIO inputs held high from the start (switches of the board).
  std::vector<unsigned> gpio_high;
  sim::Time limit = 60 * sim::kSec;
  // Start the loader and the IAV tasks (ucld_init, iav_tasks_init).
  bool start = true;
};

// Runs body in a task of priority 20 after the start-up steps.
void run(const Options& o, const std::function<void()>& body);
dsp::Dsp& model();
// The board I/O models of a run with board_io (null members otherwise).
sim::BoardIo& board();
std::string& console();
// Console text since the last call.
std::string take();
bool has(const std::string& text);
// Virtual time in ms.
uint64_t now_ms();
void settle(uint32_t ms = 5);

// DRAM at a bus address, and the little-endian word there.
inline uint8_t* at(uint32_t a) { return static_cast<uint8_t*>(dram_ptr(a)); }
inline uint32_t rd(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, at(a), 4);
  return v;
}
// Output of a shell command (ffmpeg, ffprobe, djpeg) with its stderr.
inline std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

}  // namespace iavrig
