/*
 * Gives a test body a newly booted kernel with the HAL loaded and with slave models on both I2C
 * buses and both SPI masters. run() builds the machine, attaches the models, brings up the system
 * inside a task and then calls the body with pointers to the models. The machine owns the models
 * and is itself a local of run(), so those pointers, rig(), machine() and now_us() are good only
 * until run() returns. The captured log stays until the next run.
 */
#include "tests/drivers/bus_rig.h"

#include "sim/hal/hal_host.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace busrig {

namespace {

harness::KernelRig* g_rig = nullptr;
std::string g_log;

void capture(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

void run(const std::function<void(Board&)>& body, Options opts) {
  // Log and driver state are left over from the previous run in the same process, so they are
  // cleared before the new machine is built.
  g_log.clear();
  printk_reset();
  sys_timer_reset();
  hal_call_reset();
  harness::KernelRig r;
  g_rig = &r;
  sim::Machine& m = r.machine();
  Board b;
  b.idc = &m.own<sim::IdcPair>(m, r.vics(), 66'000'000u);
  b.reg8 = &m.own<sim::I2cRegisterSlave>(1u);
  b.reg16 = &m.own<sim::I2cRegisterSlave>(2u);
  b.silent = &m.own<sim::I2cSilentSlave>();
  b.ten = &m.own<sim::I2cRegisterSlave>(1u);
  b.bus1_reg = &m.own<sim::I2cRegisterSlave>(1u);
  b.edid = &m.own<sim::I2cRegisterSlave>(1u);
  b.touch = &m.own<sim::TouchPanel>(m, r.gpio());
  b.idc->bus[0].attach(kReg8Addr, *b.reg8);
  b.idc->bus[0].attach(kReg16Addr, *b.reg16);
  b.idc->bus[0].attach(kSilentAddr, *b.silent);
  b.idc->bus[0].attach(kTenBitAddr, *b.ten, true);
  b.idc->bus[0].attach(sim::TouchPanel::kAddress, *b.touch);
  b.idc->bus[1].attach(kBus1RegAddr, *b.bus1_reg);
  b.idc->bus[1].attach(kDdcEdidAddr, *b.edid);
  b.spi = &m.own<sim::SpiPorts>(m, r.vics());
  b.spi0_cs0 = &m.own<sim::SpiShiftDevice>();
  b.spi0_cs1 = &m.own<sim::SpiShiftDevice>();
  b.spi1_cs0 = &m.own<sim::SpiShiftDevice>();
  b.spi1_cs2 = &m.own<sim::SpiShiftDevice>();
  b.spi->master[0]->attach(0, *b.spi0_cs0);
  b.spi->master[0]->attach(1, *b.spi0_cs1);
  b.spi->master[1]->attach(0, *b.spi1_cs0);
  // Chip select 1 of this master is left without a device.
  b.spi->master[1]->attach(2, *b.spi1_cs2);
  b.stepper = &m.add_device<sim::StepperController>(sim::StepperController::kBase, sim::StepperController::kBlockSize,
                                                    r.vics());
  // The segment slave is optional, so display-data reads can be tested with and without a device
  // at that address.
  if (opts.segment_pointer) {
    b.ddc_segment = &m.own<sim::I2cRegisterSlave>(1u);
    b.idc->bus[1].attach(kDdcSegAddr, *b.ddc_segment);
  }
  // Extra devices must be added now, since the kernel starts with the next step.
  if (opts.prepare) opts.prepare(m, r);
  bool done = false;
  const sim::RunResult res = r.run_task([&] {
    // Comes first in the task, so messages of the start-up steps are captured too.
    printk_set_output(capture);
    irq_table_init();
    // The reset code's memory map (the rig's own stands for it until here),
    // then the boot loader's part: the HAL image in DRAM.
    mem_map_init();
    // A missing image records a failure and ends the task before the body, which leaves done false
    // for the check at the end.
    if (!hal_host::place_default(m)) {
      ADD_FAILURE() << "the build's HAL image is missing: " << hal_host::default_image_path();
      return;
    }
    hal_load();
    gpio_init();
    body(b);
    // Pending text is written out while the kernel still runs, so the log printed with a failure
    // is complete up to here.
    printk_flush();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report() << "\nlog:\n" << g_log;
  EXPECT_TRUE(done);
  printk_reset();
  hal_call_reset();
  g_rig = nullptr;
}

harness::KernelRig& rig() { return *g_rig; }
sim::Machine& machine() { return g_rig->machine(); }

std::string log() {
  printk_flush();
  return g_log;
}

uint64_t now_us() { return machine().now(); }

int log_count(const std::string& text) {
  const std::string l = log();
  int n = 0;
  // The search restarts one character after each match, so overlapping matches all count.
  for (std::size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
  return n;
}

}  // namespace busrig
