// Support for the platform-driver tests: a kernel rig with the GPIO banks
// and UARTs, the kernel log captured, the interrupt table set up, and
// helpers for handler context and interrupt timing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/harness/harness.h"
#include "sim/soc/gpio.h"
#include "sim/soc/timer.h"
#include "sim/soc/uart.h"
#include "sim/soc/vic.h"

namespace peritest {

struct Options {
  bool rig_tick = true;     // the rig's own tick (false: the firmware's timer driver)
  bool irq_table = true;    // irq_table_init before the body
  bool capture_log = true;  // plug the capturing output into the kernel log
  bool expect_done = true;  // the body must return
};

// Runs body in a task of priority 10 on a fresh rig, with the kernel log,
// the timer state and the HAL clocks reset. Returns the run's result.
sim::RunResult run(const std::function<void()>& body, Options opts = {});

// The running rig.
harness::KernelRig& rig();
sim::Machine& machine();

// Everything the capturing log output received (printk_flush first).
std::string log();
std::string& captured();

// Runs fn once from an alarm handler and waits until it has run.
void in_handler(const std::function<void()>& fn);

// Physical-address register peek of the rig's bus.
uint32_t peek(uint32_t pa);

// Virtual time in microseconds.
uint64_t now_us();

}  // namespace peritest
