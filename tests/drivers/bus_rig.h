// Support for the bus-driver tests: a kernel rig with the HAL image loaded,
// the interrupt table set up, the kernel log captured, and the board's I2C
// buses with their devices (the touch panel's controller among them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kernel.h"
#include "sim/board/i2c_slaves.h"
#include "sim/board/spi_devices.h"
#include "sim/board/touch_panel.h"
#include "sim/harness/harness.h"
#include "sim/soc/idc.h"
#include "sim/soc/spi.h"
#include "sim/soc/stepper.h"

namespace busrig {

// Addresses of the devices on the test board's buses (7-bit).
constexpr uint16_t kReg8Addr = 0x50;     // bus of controller 0, 8-bit register pointer
constexpr uint16_t kReg16Addr = 0x51;    // controller 0, 16-bit register pointer
constexpr uint16_t kSilentAddr = 0x30;   // controller 0, never acknowledges
constexpr uint16_t kTenBitAddr = 0x2a5;  // controller 0, 10-bit address, 8-bit pointer
constexpr uint16_t kDdcSegAddr = 0x30;   // (0x60 >> 1) on controller 1: the E-DDC segment pointer
constexpr uint16_t kDdcEdidAddr = 0x50;  // (0xa0 >> 1) on controller 1: the sink's EDID
constexpr uint16_t kBus1RegAddr = 0x1a;  // controller 1, 8-bit pointer

struct Board {
  sim::IdcPair* idc = nullptr;
  sim::I2cRegisterSlave* reg8 = nullptr;
  sim::I2cRegisterSlave* reg16 = nullptr;
  sim::I2cSilentSlave* silent = nullptr;
  sim::I2cRegisterSlave* ten = nullptr;
  sim::I2cRegisterSlave* bus1_reg = nullptr;
  sim::I2cRegisterSlave* edid = nullptr;
  sim::I2cRegisterSlave* ddc_segment = nullptr;  // attached only when a test asks
  sim::TouchPanel* touch = nullptr;
  sim::SpiPorts* spi = nullptr;
  // Shift-register devices: port 0 chip selects 0 and 1, port 1 chip
  // selects 0 and 2.
  sim::SpiShiftDevice* spi0_cs0 = nullptr;
  sim::SpiShiftDevice* spi0_cs1 = nullptr;
  sim::SpiShiftDevice* spi1_cs0 = nullptr;
  sim::SpiShiftDevice* spi1_cs2 = nullptr;
  sim::StepperController* stepper = nullptr;
};

struct Options {
  bool segment_pointer = true;  // the sink has an E-DDC segment pointer
  // Extra devices, added to the machine before the kernel boots.
  std::function<void(sim::Machine&, harness::KernelRig&)> prepare;
};

// Runs body in a task of priority 10 on a fresh rig (HAL loaded, interrupt
// table set up, log captured); the body must return.
void run(const std::function<void(Board&)>& body, Options opts = {});

harness::KernelRig& rig();
sim::Machine& machine();
// The captured kernel log (flushed first).
std::string log();
uint64_t now_us();
// Occurrences of a text in the log.
int log_count(const std::string& text);

}  // namespace busrig
