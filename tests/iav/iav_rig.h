// The DSP interface on the simulated core with the DSP model: a kernel rig
// with the model on the bus, a DSP partition served through the firmware
// partition access (an image in host memory), pool 2, the interrupt table,
// the middleware queues, a kernel command line, and the console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_image.h"

namespace iavrig {

struct Options {
  std::vector<uint8_t> partition = dsp::build_partition(dsp::build_images());
  bool partition_usable = true;
  std::string cmdline;
  uint32_t chip_id = 7;
  // Faults armed in the model before the boot.
  std::function<void(dsp::Dsp&)> arm;
  sim::Time limit = 60 * sim::kSec;
  // Start the loader and the IAV tasks (ucld_init, iav_tasks_init).
  bool start = true;
};

// Runs body in a task of priority 20 after the start-up steps.
void run(const Options& o, const std::function<void()>& body);
dsp::Dsp& model();
std::string& console();
// Console text since the last call.
std::string take();
bool has(const std::string& text);
// Virtual time in ms.
uint64_t now_ms();
void settle(uint32_t ms = 5);

}  // namespace iavrig
