#include "sim/harness/harness.h"

#include <cstring>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/core/dram.h"
#include "sim/harness/soc_machine.h"
#include "src/arch/soc_map.h"

namespace harness {

namespace {

// Where the rig keeps things in DRAM.
constexpr uint32_t kPageTable = 0xc0004000u;  // 16 KiB first-level table
// As the firmware's memory map has them: the kernel's own memory at the end
// of the image's .bss (clear of the translation tables the memory map
// keeps below it), pool 1 on the cached heap.
constexpr uint32_t kKernelMem = 0xc0140000u;
constexpr uint32_t kKernelMemSize = 0xc0200000u - kKernelMem;
constexpr uint32_t kPool1 = 0xc0210000u;

constexpr uint32_t kVic1 = SOC_VIC0_BASE;
constexpr uint32_t kTimer = SOC_TIMER_BASE;

struct RigState {
  KernelRig* rig = nullptr;
  std::function<void()> body;
  bool body_done = false;
  uint32_t pool1_size = 0;
  uint32_t apb_hz = 0;
  bool tick = true;
  int pri = 10;
};
RigState g_rig;

void write_le32(sim::Dram& d, uint32_t bus, uint32_t v) {
  auto* p = static_cast<uint8_t*>(d.to_ptr(bus, 4));
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The memory map's translation table, reduced to what a rig needs: the two
// peripheral windows and DRAM, all as sections.
void build_page_table(sim::Machine& m) {
  sim::Dram& d = m.dram();
  for (uint32_t i = 0; i < 4096; ++i) write_le32(d, kPageTable + i * 4, i << 20);  // fault
  auto section = [&](uint32_t va, uint32_t pa, uint32_t bits) {
    write_le32(d, kPageTable + (va >> 20) * 4, (pa & 0xfff00000u) | bits);
  };
  for (uint32_t s = 0; s < 16; ++s) {
    section(SOC_AHB_PHYS + (s << 20), SOC_AHB_PHYS + (s << 20), 0x10c12);
    section(SOC_AHB_VIRT + (s << 20), SOC_AHB_PHYS + (s << 20), 0x10c12);
    section(SOC_APB_PHYS + (s << 20), SOC_APB_PHYS + (s << 20), 0x10c12);
    section(SOC_APB_VIRT + (s << 20), SOC_APB_PHYS + (s << 20), 0x10c12);
  }
  for (uint32_t s = 0; s < 128; ++s) section(0xc0000000u + (s << 20), 0xc0000000u + (s << 20), 0x10c0e);
}

void mmu_on() {
  sim::Machine& m = *sim::Machine::current();
  m.cp15().write(2, 0, 0, 0, kPageTable);
  m.cp15().write(3, 0, 0, 0, 1);
  m.cp15().write(1, 0, 0, 0, m.cp15().read(1, 0, 0, 0) | 0x1005u);
}

void tick_isr(UINT line) {
  sim::Machine& m = *sim::Machine::current();
  m.cpu_write(kVic1 + 0x38, 4, 1u << line);  // acknowledge the edge
  isig_tim();
}

void rig_tick() {
  // The tick: timer 1 every millisecond on line 12, rising edge.
  sim::Machine& m = *sim::Machine::current();
  m.cpu_write(kVic1 + 0x24, 4, m.cpu_read(kVic1 + 0x24, 4) & ~(1u << 12));
  m.cpu_write(kVic1 + 0x28, 4, m.cpu_read(kVic1 + 0x28, 4) & ~(1u << 12));
  m.cpu_write(kVic1 + 0x2c, 4, m.cpu_read(kVic1 + 0x2c, 4) | (1u << 12));
  T_DINH dinh{TA_HLNG, reinterpret_cast<FP>(&tick_isr)};
  def_inh(12, &dinh);
  const uint32_t reload = g_rig.apb_hz / 1000;
  m.cpu_write(kTimer + 0x04, 4, reload);
  m.cpu_write(kTimer + 0x00, 4, reload);
  m.cpu_write(kTimer + 0x30, 4, m.cpu_read(kTimer + 0x30, 4) | 0x5u);
  ena_int(12);
}

void rig_task(VP_INT) {
  sim::Machine& m = *sim::Machine::current();
  if (g_rig.tick) rig_tick();
  if (g_rig.pool1_size) {
    T_CMPL cmpl{TA_TFIFO, g_rig.pool1_size, m.dram().to_ptr(kPool1, g_rig.pool1_size)};
    cre_mpl(1, &cmpl);
  }
  if (g_rig.body) g_rig.body();
  g_rig.body_done = true;
}

void rig_reset() {
  build_page_table(*sim::Machine::current());
  mmu_on();
  static KERNEL_TASK_CFG tasks[1];
  tasks[0] = {1, {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&rig_task), g_rig.pri, 0x1000, nullptr}};
  static KERNEL_CONFIG cfg;
  cfg = {nullptr, 0, tasks, 1, kKernelMem, kKernelMemSize};
  kernel_start(&cfg);
}

}  // namespace

KernelRig::KernelRig(RigOptions opts) : opts_(opts) {
  const SocMachine soc = build_soc_machine(opts_.apb_hz, opts_.stop_on_deadlock);
  machine_ = soc.machine;
  vics_ = soc.vics;
  timer_ = soc.timer;
  gpio_ = soc.gpio;
  uart_[0] = soc.uart[0];
  uart_[1] = soc.uart[1];
}

KernelRig::~KernelRig() {
  if (machine_) {
    machine_->power_cut();
    kernel_set_hooks(nullptr);
    kernel_set_intc(nullptr);
    kernel_set_assert(FALSE);
  }
  delete machine_;
  if (g_rig.rig == this) g_rig = RigState{};
}

void KernelRig::boot() {
  if (booted_) return;
  booted_ = true;
  machine_->power_on(rig_reset);
}

sim::RunResult KernelRig::run_task(std::function<void()> body, sim::Time limit, int pri) {
  if (booted_) {
    // The kernel runs already: cut the power and boot again.
    machine_->power_cut();
    booted_ = false;
  }
  g_rig.rig = this;
  g_rig.pri = pri;
  g_rig.body = std::move(body);
  g_rig.body_done = false;
  g_rig.pool1_size = opts_.pool1_size;
  g_rig.apb_hz = opts_.apb_hz;
  g_rig.tick = opts_.tick;
  boot();
  return machine_->run_for(limit, [] { return g_rig.body_done; });
}

sim::RunResult KernelRig::run_for(sim::Time duration, const std::function<bool()>& cond) {
  machine_->make_current();
  return machine_->run_for(duration, cond);
}

std::string KernelRig::report() const { return machine_->last_report(); }

}  // namespace harness
