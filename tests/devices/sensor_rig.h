// Support for the sensor, lens and gyro driver tests: a kernel rig with the
// HAL loaded, the interrupt table and GPIO set up, the kernel log captured,
// the I2C controllers with the OV5653 model on bus 0, the video input's
// receiver window and start-of-frame line, and a register image standing
// in for the image pipeline's VIN_OPS table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/board/gyro_model.h"
#include "sim/board/lens_motor_model.h"
#include "sim/board/ov5653_model.h"
#include "sim/harness/harness.h"
#include "sim/soc/idc.h"
#include "sim/soc/spi.h"
#include "sim/soc/stepper.h"
#include "sim/soc/vin.h"

namespace sensorrig {

struct Board {
  sim::IdcPair* idc = nullptr;
  sim::Ov5653* sensor = nullptr;
  sim::VinBlock* vin = nullptr;
  sim::SpiPorts* spi = nullptr;
  sim::LensMotorChip* lens = nullptr;  // SPI master 0, chip select 1
  sim::StepperController* stepper = nullptr;
  sim::Idg2000* gyro = nullptr;  // SPI master 1, chip select 0
};

// The register image the VIN_OPS table of the rig keeps.
struct VinImage {
  uint32_t ctrl = 0, inp_cfg = 0, frame_length = 0;
  uint32_t cap[4] = {0, 0, 0, 0};
  uint32_t min_v = 0, min_h = 0, sync_v = 0, sync_h = 0, total_v = 0, total_h = 0;
  uint32_t vsync_timeout = 0, hsync_timeout = 0;
};
VinImage& vin_image();

struct Options {
  uint8_t gyro_identity = 0x69;
  uint8_t revision = 0x51;
  uint8_t sub_revision = 0x01;
  // Extra devices, added to the machine before the kernel boots.
  std::function<void(sim::Machine&, harness::KernelRig&, Board&)> prepare;
};

// Runs body in a task of priority 10 on a fresh rig with the drivers'
// start-up done (I2C, SPI, the rig's VIN_OPS); the body must return.
void run(const std::function<void(Board&)>& body, Options opts = {});

sim::Machine& machine();
std::string log();
int log_count(const std::string& text);
// Start-of-frame interrupts taken by the firmware's handler on line 2, in
// virtual microseconds.
const std::vector<uint64_t>& sof_times_us();

}  // namespace sensorrig
