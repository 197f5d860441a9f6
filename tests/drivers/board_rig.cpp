/*
 * Builds a camcorder board from device models, boots the kernel on it and runs a test body in a
 * task with the drivers' static state cleared. A session keeps its machine across boots, while
 * run() makes a new one for a single boot. The current session, the log and the clock values are
 * file-wide, so the free functions act on whichever session was built or booted last. The C
 * functions at the end answer the drivers' clock calls from the same values.
 */
#include "tests/drivers/board_rig.h"

#include "sim/soc/board_io.h"
#include "sim/soc/vic.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/drivers/adc.h"
#include "src/drivers/dma.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/ir/ir.h"
#include "src/drivers/irq.h"
#include "src/drivers/peri_task.h"
#include "src/drivers/pwm.h"
#include "src/drivers/rtc.h"
#include "src/drivers/sys_timer.h"
#include "src/drivers/wdt.h"
#include "tests/support/test_tasks.h"

namespace boardtest {

namespace {

Session* g_session = nullptr;
std::string g_log;

constexpr uint32_t kBoardCoreHz = 132'000'000u;
uint32_t g_core_hz = kBoardCoreHz;
uint32_t g_pwm_hz = 0;
uint32_t g_ir_hz = 0;

void capture(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

Session::Session() {
  rig_ = std::make_unique<harness::KernelRig>();
  sim::Machine& m = rig_->machine();
  sim::VicPair& v = rig_->vics();
  // The models get the APB clock, half of 132 MHz, once at construction; set_core_hz does not
  // reach them later.
  const sim::BoardIo io = sim::add_board_io(m, v, kBoardCoreHz / 2);
  dma_[0] = io.dma[0];
  dma_[1] = io.dma[1];
  gdma_ = io.gdma;
  pwm_ = io.pwm;
  ir_ = io.ir;
  pwc_ = io.pwc;
  wdt_ = io.wdt;
  g_session = this;
}

Session::~Session() {
  printk_reset();
  // Clears the pointer only if it still names this session, so destroying an older one leaves a
  // newer one current.
  if (g_session == this) g_session = nullptr;
}

sim::RunResult Session::boot(const std::function<void()>& body, Options opts) {
  // Set again here because another session may have been built since this one's constructor ran.
  g_session = this;
  g_log.clear();
  testtasks::reset();
  printk_reset();
  sys_timer_reset();
  task_name_table_init();
  const sim::RunResult r = rig_->run_task(
      [&] {
        printk_set_output(capture);
        irq_table_init();
        // Driver variables live in the test process and survive a simulated power cycle, so each
        // driver is reset by hand. This has to come before peri_task starts and before the body
        // uses a driver.
        dma_reset_state();
        pwm_reset_state();
        ir_reset_state();
        adc_reset_state();
        rtc_reset_state();
        wdt_reset_state();
        if (opts.peri_task) {
          ASSERT_EQ(peri_task_start(), 0);
        }
        body();
      },
      opts.limit);
  // With expect_done off, a body that never returns is no failure here; the caller judges the
  // returned result.
  if (opts.expect_done) {
    EXPECT_EQ(r, sim::RunResult::Condition) << rig_->report();
  }
  return r;
}

sim::RunResult Session::run_for(sim::Time t, const std::function<bool()>& cond) { return rig_->run_for(t, cond); }

Session& session() { return *g_session; }

sim::RunResult run(const std::function<void()>& body, Options opts) {
  g_core_hz = kBoardCoreHz;
  // The recorded PWM and IR clocks are cleared before the run but not after it, so a test may
  // still read them then. The core clock is put back afterwards, so a changed value does not reach
  // a later session.
  g_pwm_hz = g_ir_hz = 0;
  Session s;
  const sim::RunResult r = s.boot(body, opts);
  g_core_hz = kBoardCoreHz;
  return r;
}

std::string log() {
  printk_flush();
  return g_log;
}

int log_count(const std::string& text) {
  const std::string s = log();
  int n = 0;
  // Continues behind each match, so overlapping occurrences count once.
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

void clear_log() {
  // Flushing first moves pending text into the log; otherwise it would turn up after the clearing.
  printk_flush();
  g_log.clear();
}

// Changes only what the clock functions below report to the drivers.
void set_core_hz(uint32_t hz) { g_core_hz = hz ? hz : kBoardCoreHz; }
uint32_t pwm_hz_set() { return g_pwm_hz; }
uint32_t ir_hz_set() { return g_ir_hz; }

uint8_t* dram(uint32_t bus) { return static_cast<uint8_t*>(session().machine().dram().to_ptr(bus, 1)); }

void in_handler(const std::function<void()>& fn) { testtasks::in_handler(fn); }
ID spawn(PRI pri, std::function<void()> fn) { return testtasks::spawn(pri, std::move(fn), 0x2000); }

}  // namespace boardtest

// The HAL wrappers the drivers call: the rig has no HAL image, so they stand
// in with the board's clocks (the core clock settable).
extern "C" {
// Core and AHB report the same clock and APB half of it, for example 132 MHz and 66 MHz.
uint32_t get_core_bus_freq_hz(void) { return boardtest::g_core_hz; }
uint32_t get_ahb_bus_freq_hz(void) { return boardtest::g_core_hz; }
uint32_t get_apb_bus_freq_hz(void) { return boardtest::g_core_hz / 2; }
int set_pwm_freq_hz(uint32_t hz) {
  boardtest::g_pwm_hz = hz;
  return 0;
}
int set_ir_freq_13khz(void) {
  boardtest::g_ir_hz = 13000;
  return 0;
}
uint32_t set_uart_freq_24mhz(void) { return 0; }
uint32_t get_uart_freq_hz(void) { return 24'000'000u; }
void rct_get_hal_version(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  *major = 5;
  *minor = 1;
  *patch = 0;
}
}
