// The simulated camcorder's core: clock, CPU, CP15, bus and DRAM, and the
// run loop that is the CPU's idle context.
//
// One machine is current at a time (the firmware's register and memory
// helpers reach it). Power-on starts the reset entry on a fiber of its own;
// from then on the operating system runs tasks on fibers, and the run loop
// advances virtual time whenever every task waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/cp15.h"
#include "sim/core/cpu.h"
#include "sim/core/dcc.h"
#include "sim/core/dram.h"

namespace sim {

enum class RunResult {
  Condition,   // the caller's condition became true
  TimeLimit,   // virtual time reached the limit
  Deadlock,    // every task waits and nothing is pending that could wake one
  Halted,      // the CPU stopped (fatal error path of the firmware)
  PoweredOff,  // the firmware switched the power off
  Reset,       // the firmware asked for a chip reset
  Idle,        // nothing to do and no event pending, with no task at all
};
const char* run_result_name(RunResult r);

// The timer that gives the kernel its periodic tick. While every task
// waits, the run loop skips the ticks at which the kernel has nothing due
// (as a tickless idle would); the kernel learns from the source how many
// ticks have passed.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Ticks since the source was started (counted whether delivered or not).
  virtual uint64_t ticks_elapsed() const = 0;
  // The pending clock event of the next tick interrupt (0 when stopped) and
  // the tick number it stands for.
  virtual EventId next_tick_event() const = 0;
  virtual uint64_t next_tick_number() const = 0;
  // Makes the next tick interrupt the one of tick number `tick` (later than
  // next_tick_number()); the ticks between are not delivered.
  virtual void skip_to(uint64_t tick) = 0;
  // Virtual time of tick number `tick`.
  virtual Time time_of_tick(uint64_t tick) const = 0;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  static Machine* current();
  void make_current();

  Clock& clock() { return clock_; }
  Time now() const { return clock_.now(); }
  Cpu& cpu() { return cpu_; }
  Cp15& cp15() { return cp15_; }
  Dcc& dcc() { return dcc_; }
  Bus& bus() { return bus_; }
  Dram& dram() { return dram_; }

  // Devices owned by the machine: mapped on the bus and reset at power-on.
  template <class T, class... Args>
  T& add_device(uint32_t base, uint32_t size, Args&&... args) {
    auto dev = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *dev;
    bus_.map(base, size, &ref);
    devices_.push_back(std::move(dev));
    return ref;
  }
  // Any other object whose life is the machine's (models off the bus).
  template <class T, class... Args>
  T& own(Args&&... args) {
    auto obj = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
    T& ref = obj->value;
    owned_.push_back(std::move(obj));
    return ref;
  }

  // Data access by virtual address through the MMU, as the CPU makes it. A
  // failed translation or an address nothing answers raises a data abort
  // and reads as 0.
  //
  // Polling: when the CPU reads a register twice in a row with the same
  // answer and nothing else between (no other access, no charged time, no
  // interrupt, no switch of context), and the register's block says that
  // only one of its pending events can change it (read_awaits_event), the
  // reads the loop would go on making until the next clock event (or the
  // end of the CPU's slice) are not made one by one: their time passes at
  // once, and the loop's next read comes at the virtual time it would have
  // come at. What the loop sees and when is unchanged; only the number of
  // its turns drops. With no interrupt taken in between, so while one is
  // pending and unmasked, every read is made.
  uint32_t cpu_read(uint32_t va, unsigned width);
  void cpu_write(uint32_t va, unsigned width, uint32_t value);
  // Polling reads passed at once (on by default; off, every read is made).
  void set_pass_polls(bool on) { pass_polls_ = on; }

  // Power-on: devices reset, time 0, then `reset_entry` runs on the reset
  // fiber when the run loop first gets the CPU.
  void power_on(std::function<void()> reset_entry);
  // Cuts the power: every context is dropped; devices keep what survives a
  // power cut (their own business) until the next power_on.
  void power_cut();

  // Runs until `until` (absolute virtual time), the condition, or a stop.
  RunResult run_until(Time until, const std::function<bool()>& cond = {});
  RunResult run_for(Time duration, const std::function<bool()>& cond = {}) {
    return run_until(clock_.now() + duration, cond);
  }
  bool running() const { return powered_ && !halted_; }
  // True when this power-on follows a chip reset rather than a power cut:
  // registers that keep their value through a reset (a reset-cause word)
  // look at it in their reset().
  bool warm_boot() const { return warm_; }
  // The CPU sleeps in a wait for interrupt (it wakes on any pending line).
  void set_cpu_wfi(bool on) { cpu_wfi_ = on; }
  // True when the firmware asked for a chip reset that the next power_on
  // performs.
  bool warm_boot_pending() const { return reset_req_; }
  // Whether a chip reset keeps DRAM's contents (the memory itself is not
  // reset; a power cut always clears it). Off by default.
  void set_keep_dram_on_reset(bool on) { keep_dram_on_reset_ = on; }
  bool halted() const { return halted_; }
  bool powered() const { return powered_; }

  // Requests from the firmware (through the power and reset registers).
  void request_power_off();
  void request_reset();
  // A chip reset after which the code image of len bytes at bus address
  // addr is the kernel (the firmware's morph).
  void request_restart(uint32_t addr, uint32_t len);
  // The image of a restart the firmware asked for, copied out of DRAM
  // (once): false when the pending reset is a plain one.
  bool take_restart_image(uint32_t* addr, std::vector<uint8_t>* bytes);
  [[noreturn]] void halt();

  // Text report of the tasks and pending events (deadlock, halt).
  std::string report() const;
  const std::string& last_report() const { return last_report_; }

  // Whether the run loop stops when every task waits for ever (false lets
  // an interactive simulator wait for outside input instead).
  void set_stop_on_deadlock(bool on) { stop_on_deadlock_ = on; }
  // Called by the run loop when the machine is idle with nothing pending
  // and deadlock stops are off: may inject outside events; returns false to
  // end the run.
  void set_idle_wait(std::function<bool(Time until)> fn) { idle_wait_ = std::move(fn); }
  // Whether a device still counts towards a chip reset while the core is
  // halted (a watchdog armed to reset): the run loop then lets time pass
  // until that reset instead of ending the run as halted.
  void set_halt_reset_armed(std::function<bool()> fn) { halt_reset_armed_ = std::move(fn); }

  // The loader of code images that the firmware's hand-over helpers use
  // (arch_start_image, arch_code_attach): given the bus address of an
  // image's bytes (and for attach its length; 0 for a start), it checks
  // and loads the code they carry. "" and *entry set, or the reason. The
  // harness that owns the loaded code installs it.
  using ImageLoader = std::function<std::string(uint32_t addr, uint32_t attach_len, void** entry)>;
  void set_image_loader(ImageLoader fn) { image_loader_ = std::move(fn); }
  const ImageLoader& image_loader() const { return image_loader_; }
  void set_tick_source(TickSource* t) { tick_source_ = t; }
  TickSource* tick_source() const { return tick_source_; }

  // Virtual time at which a busy CPU gives control back to the run loop.
  Time run_limit() const { return run_limit_; }
  // Virtual time of all earlier power periods (the clock starts at 0 at
  // every power-on); a battery-backed clock adds it to now().
  Time uptime_base() const { return uptime_base_; }
  // Bus access from outside the CPU (tests, the simulator's inspection):
  // no time cost, no exception.
  bool peek(uint32_t pa, unsigned width, uint32_t& value) { return bus_.read(pa, width, value); }
  bool poke(uint32_t pa, unsigned width, uint32_t value) { return bus_.write(pa, width, value); }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    template <class... Args>
    explicit Holder(Args&&... a) : value(std::forward<Args>(a)...) {}
    T value;
  };
  friend class Cpu;
  static void reset_trampoline(void* arg);
  void skip_ticks();
  bool deadlocked() const;
  void enter_cpu();
  void note_read(uint32_t pa, unsigned width, uint32_t value);

  Clock clock_;
  Dram dram_;
  Bus bus_;
  Cp15 cp15_;
  Dcc dcc_;
  Cpu cpu_;
  std::vector<std::unique_ptr<RegisterBlock>> devices_;
  std::vector<std::unique_ptr<HolderBase>> owned_;
  std::function<void()> reset_entry_;
  Fiber* reset_fiber_ = nullptr;
  Fiber* cpu_fiber_ = nullptr;  // where the CPU continues when the run loop hands it back
  bool cpu_idle_ = false;       // the CPU waits for an interrupt
  bool cpu_wfi_ = false;        // ... in a wait-for-interrupt, masked or not
  bool powered_ = false;
  bool halted_ = false;
  bool power_off_req_ = false;
  bool reset_req_ = false;
  bool restart_req_ = false;
  uint32_t restart_addr_ = 0, restart_len_ = 0;
  bool warm_ = false;
  bool keep_dram_on_reset_ = false;
  bool stop_on_deadlock_ = true;
  std::function<bool(Time)> idle_wait_;
  std::function<bool()> halt_reset_armed_;
  ImageLoader image_loader_;
  TickSource* tick_source_ = nullptr;
  Time run_limit_ = kNever;
  // The CPU's last read (valid while activity and switches are unchanged
  // but for the next access).
  struct LastRead {
    uint32_t pa = 0, value = 0;
    unsigned width = 0;
    uint64_t activity = 0, switches = 0;
  } last_read_;
  bool pass_polls_ = true;
  Time uptime_base_ = 0;
  std::string last_report_;
};

}  // namespace sim
