/*
 * Boots a kernel on a simulated machine, runs a test body in a task and captures what printk puts
 * out. StartupRig::run leaves the body in g_start, because the reset and task functions get no
 * context of their own, and powers the machine on. startup_reset then starts the kernel, whose one
 * configured task sets up the tick and memory pool 1, calls the body and sets done, which ends the
 * run. The free run function uses a KernelRig instead. Both clear the shared g_console first, so
 * it holds the latest run's text.
 */
#include "tests/init/init_rig.h"

#include <cstring>
#include <memory>

#include "kernel.h"
#include "kernel_port.h"
#include "sim/core/machine.h"
#include "sim/soc/ddrc.h"
#include "sim/soc/rct.h"
#include "sim/soc/timer.h"
#include "sim/soc/vic.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"

namespace initrig {

namespace {
std::string g_console;
void capture(const char* s, unsigned n) { g_console.append(s, n); }
constexpr uint32_t kKernelMem = 0xc0210000u;  // start of the cached heap
constexpr uint32_t kKernelMemSize = 8u << 20;
constexpr uint32_t kPool1 = kKernelMem + kKernelMemSize;
constexpr uint32_t kVic0 = 0xd8003000u;
constexpr uint32_t kTimer = 0xd900b000u;
constexpr uint32_t kApbHz = 66'000'000u;

struct StartupState {
  std::function<void()> body;
  bool done = false;
  bool mem_map = true;
  uint32_t pool1_size = 0;
};
StartupState g_start;

void tick_isr(UINT line) {
  sim::Machine& m = *sim::Machine::current();
  m.cpu_write(kVic0 + 0x38, 4, 1u << line);
  isig_tim();
}

void startup_task(VP_INT) {
  sim::Machine& m = *sim::Machine::current();
  // Each of these three read-modify-writes changes bit 12 alone, so the other lines keep their
  // settings.
  m.cpu_write(kVic0 + 0x24, 4, m.cpu_read(kVic0 + 0x24, 4) & ~(1u << 12));
  m.cpu_write(kVic0 + 0x28, 4, m.cpu_read(kVic0 + 0x28, 4) & ~(1u << 12));
  m.cpu_write(kVic0 + 0x2c, 4, m.cpu_read(kVic0 + 0x2c, 4) | (1u << 12));
  T_DINH dinh{TA_HLNG, reinterpret_cast<FP>(&tick_isr)};
  def_inh(12, &dinh);
  // 66,000,000 / 1000 = 66,000 counts, one tick each millisecond. The handler is already defined,
  // and the line is enabled only after the timer is set.
  m.cpu_write(kTimer + 0x04, 4, kApbHz / 1000);
  m.cpu_write(kTimer + 0x00, 4, kApbHz / 1000);
  m.cpu_write(kTimer + 0x30, 4, m.cpu_read(kTimer + 0x30, 4) | 0x5u);
  ena_int(12);
  T_CMPL cmpl{TA_TFIFO, g_start.pool1_size, m.dram().to_ptr(kPool1, g_start.pool1_size)};
  cre_mpl(1, &cmpl);
  if (g_start.body) g_start.body();
  // Not reached when the body halts the machine, so such a run ends as Halted instead of
  // Condition.
  g_start.done = true;
}

void startup_reset() {
  if (g_start.mem_map) mem_map_init();
  // Static, so that the tables outlive this call; filled by assignment, because an initializer
  // would run only at the first reset.
  static KERNEL_TASK_CFG tasks[1];
  tasks[0] = {1, {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&startup_task), 10, 0x4000, nullptr}};
  static KERNEL_CONFIG cfg;
  cfg = {nullptr, 0, tasks, 1, kKernelMem, kKernelMemSize};
  kernel_start(&cfg);
}

}  // namespace

StartupRig::StartupRig(StartupOptions opts) : opts_(std::move(opts)) {
  machine_ = new sim::Machine();
  machine_->make_current();
  auto& vics = machine_->own<sim::VicPair>(*machine_);
  vics.map(machine_->bus());
  auto& timer = machine_->own<sim::SysTimer>(*machine_, vics, kApbHz);
  timer.map(machine_->bus());
  rct_ = &machine_->own<sim::Rct>(*machine_);
  rct_->map(machine_->bus());
  rct_->hold_core_pll(true);  // the timer counts a fixed APB clock
  machine_->add_device<sim::Ddrc>(sim::Ddrc::kBase, sim::Ddrc::kBlockSize, &machine_->dram());
}

StartupRig::~StartupRig() {
  // Power goes off before the hooks are removed and the machine is deleted.
  machine_->power_cut();
  kernel_set_hooks(nullptr);
  kernel_set_intc(nullptr);
  kernel_set_assert(FALSE);
  delete machine_;
  // Drops the stored body and whatever it captured.
  g_start = StartupState{};
}

sim::RunResult StartupRig::run(std::function<void()> body, sim::Time limit) {
  g_console.clear();
  printk_reset();
  printk_set_output(capture);
  machine_->make_current();
  if (machine_->powered()) machine_->power_cut();
  // g_start has to be complete before power_on, since startup_reset reads it.
  g_start.body = std::move(body);
  g_start.done = false;
  g_start.mem_map = opts_.mem_map;
  g_start.pool1_size = opts_.pool1_size;
  machine_->power_on(startup_reset);
  if (opts_.prepare) opts_.prepare(*machine_);
  return machine_->run_for(limit, [] { return g_start.done; });
}

sim::RunResult run(std::function<void()> body, sim::Time limit, harness::KernelRig* rig) {
  g_console.clear();
  printk_reset();
  printk_set_output(capture);
  std::unique_ptr<harness::KernelRig> own;
  if (!rig) {
    // This rig is gone when the function returns, but the captured text stays in g_console.
    own = std::make_unique<harness::KernelRig>();
    rig = own.get();
  }
  return rig->run_task(std::move(body), limit);
}

std::string console_text() { return g_console; }

std::string console_flushed() {
  printk_flush();
  return g_console;
}

void put32(uint32_t bus, uint32_t v) {
  // Low byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  put_bytes(bus, b, 4);
}

uint32_t get32(uint32_t bus) {
  const auto* p = static_cast<const uint8_t*>(sim::Machine::current()->dram().to_ptr(bus, 4));
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_bytes(uint32_t bus, const void* data, std::size_t n) {
  void* p = sim::Machine::current()->dram().to_ptr(bus, n);
  // A null pointer from to_ptr makes the write do nothing.
  if (p) std::memcpy(p, data, n);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find("\r\n", pos);
    // An unfinished last line is kept, while a final "\r\n" adds no empty one: "a\r\n\r\nb" gives
    // "a", "" and "b".
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  return out;
}

int find_line(const std::vector<std::string>& ls, const std::string& want, int from) {
  for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < ls.size(); ++i)
    if (ls[i] == want) return static_cast<int>(i);
  return -1;
}

}  // namespace initrig
