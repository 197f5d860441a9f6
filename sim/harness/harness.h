// Test and simulator harness: boots the simulated core with the kernel kit
// and runs firmware code on it in virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/core/machine.h"

namespace sim {
class VicPair;
class SysTimer;
class GpioBanks;
class Uart;
}  // namespace sim

namespace harness {

// What a bare rig sets up before the kernel starts.
struct RigOptions {
  uint32_t apb_hz = 66'000'000;    // timer input clock
  uint32_t pool1_size = 8u << 20;  // variable-size pool 1 (the general pool) in DRAM
  bool stop_on_deadlock = true;
  // The rig's own kernel tick (timer 1, line 12 -> isig_tim). Without it
  // the timer and line 12 are left to the firmware's timer driver.
  bool tick = true;
};

// A bare camcorder core for tests of firmware code: DRAM, the two interrupt
// controllers, the system timer driving the kernel tick (line 12 -> isig_tim),
// the clock and reset block,
// the peripheral windows of the memory map (0xd8000000 -> 0x60000000,
// 0xd9000000 -> 0x70000000) with the MMU on, and the kernel kit started.
// Memory pool 1 exists when a task body runs. The three GPIO banks and the
// two UARTs are there too (cascade lines 10, 11, 30; UART lines 9 and 25).
class KernelRig {
 public:
  explicit KernelRig(RigOptions opts = {});
  ~KernelRig();
  KernelRig(const KernelRig&) = delete;
  KernelRig& operator=(const KernelRig&) = delete;

  sim::Machine& machine() { return *machine_; }
  sim::VicPair& vics() { return *vics_; }
  sim::SysTimer& timer() { return *timer_; }
  sim::GpioBanks& gpio() { return *gpio_; }
  sim::Uart& uart(unsigned n) { return *uart_[n & 1u]; }

  // Boots the kernel with one task at priority `pri` that runs `body` and
  // then exits; runs the machine until the body has returned (Condition), or
  // the time limit, a deadlock or a halt. Other tasks the body created may
  // still exist afterwards; run_for() lets them go on. Called again, it cuts
  // the power and boots afresh (DRAM loses its contents, as on the device).
  sim::RunResult run_task(std::function<void()> body, sim::Time limit = 60 * sim::kSec, int pri = 10);
  // Runs the machine further.
  sim::RunResult run_for(sim::Time duration, const std::function<bool()>& cond = {});
  // The machine's last report (deadlock or halt): tasks, states, waits.
  std::string report() const;

 private:
  void boot();
  RigOptions opts_;
  sim::Machine* machine_ = nullptr;
  sim::VicPair* vics_ = nullptr;
  sim::SysTimer* timer_ = nullptr;
  sim::GpioBanks* gpio_ = nullptr;
  sim::Uart* uart_[2] = {nullptr, nullptr};
  bool booted_ = false;
};

}  // namespace harness
