// Support for the tests of the board-level drivers (DMA, graphics DMA, PWM,
// IR, ADC, RTC, watchdog, LCD table): a kernel rig with the device
// models of these blocks, the drivers' static state and the kernel log reset
// at every boot, and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "sim/soc/dma.h"
#include "sim/soc/ir.h"
#include "sim/soc/pwc.h"
#include "sim/soc/pwm.h"
#include "sim/soc/wdt.h"

namespace boardtest {

struct Options {
  bool peri_task = false;   // start peri_task before the body
  bool expect_done = true;  // the body must return (else the result is the caller's)
  sim::Time limit = 120 * sim::kSec;
};

// One camcorder core with the models; boot() may be called again on the
// same session (a power cycle: DRAM and the static state start afresh, the
// battery-backed RTC goes on).
class Session {
 public:
  Session();
  ~Session();
  sim::RunResult boot(const std::function<void()>& body, Options opts = {});
  sim::RunResult run_for(sim::Time t, const std::function<bool()>& cond = {});

  harness::KernelRig& rig() { return *rig_; }
  sim::Machine& machine() { return rig_->machine(); }
  sim::DmaController& dma(unsigned n) { return *dma_[n & 1u]; }
  sim::Gdma& gdma() { return *gdma_; }
  sim::Pwm& pwm() { return *pwm_; }
  sim::IrReceiver& ir() { return *ir_; }
  sim::Pwc& pwc() { return *pwc_; }
  sim::Watchdog& wdt() { return *wdt_; }

 private:
  std::unique_ptr<harness::KernelRig> rig_;
  sim::DmaController* dma_[2] = {nullptr, nullptr};
  sim::Gdma* gdma_ = nullptr;
  sim::Pwm* pwm_ = nullptr;
  sim::IrReceiver* ir_ = nullptr;
  sim::Pwc* pwc_ = nullptr;
  sim::Watchdog* wdt_ = nullptr;
};

// The session of the test running now.
Session& session();

// A fresh session running body once.
sim::RunResult run(const std::function<void()>& body, Options opts = {});

// The captured kernel log (flushed first) and how often text occurs in it.
std::string log();
int log_count(const std::string& text);
void clear_log();

// Creates a task of priority pri running fn; returns its id.
ID spawn(PRI pri, std::function<void()> fn);

// Runs fn once from an alarm handler and waits until it has run.
void in_handler(const std::function<void()>& fn);

// The clocks the HAL wrappers report: core (APB = half); 0 restores 132 MHz.
void set_core_hz(uint32_t hz);
// The PWM and IR clocks last set through the HAL wrappers (0 before).
uint32_t pwm_hz_set();
uint32_t ir_hz_set();

// DRAM helpers: a bus address of the rig's scratch area (above pool 1) and
// its pointer.
constexpr uint32_t kScratch = 0xc2000000u;
uint8_t* dram(uint32_t bus);

}  // namespace boardtest
