// The kernel kit's port to the simulated core: task and idle contexts on
// fibers, the CPU's interrupt mask and mode, dispatch points and idling,
// the tick source, DRAM, halting, the exception vectors, and the default
// interrupt-controller operations. No other file of the kit includes sim/.
#include <cstring>

#include "kit/kernel/src/kernel_impl.h"
#include "sim/core/fiber.h"
#include "sim/core/machine.h"
#include "src/arch/soc_map.h"

namespace kernel {

namespace {

constexpr std::size_t kHostStack = 512 * 1024;  // host stack of a context

sim::Machine& machine() { return *sim::Machine::current(); }
sim::Cpu& cpu() { return machine().cpu(); }

sim::Fiber* fiber_of(PortContext* c) { return reinterpret_cast<sim::Fiber*>(c); }
const sim::Fiber* fiber_of(const PortContext* c) { return reinterpret_cast<const sim::Fiber*>(c); }

void exception_vector(unsigned excno, const sim::ExcFrame& f) {
  T_EXCINF info{};
  std::memcpy(info.r, f.r, sizeof info.r);
  info.sp = f.sp;
  info.lr = f.lr;
  info.pc = f.pc;
  info.spsr = f.spsr;
  info.fault_address = f.fault_address;
  exc_entry(excno, info);
}

uint64_t next_tick_vector() { return tmev_next_tick(); }

// ---- default interrupt-controller operations ----------------------------------------

constexpr UW kVicBase[2] = {SOC_VIC0_BASE, SOC_VIC1_BASE};
constexpr UW kGpioBase[3] = {SOC_GPIO0_BASE, SOC_GPIO1_BASE, SOC_GPIO2_BASE};
constexpr INTNO kFirstGpioLine = 64;

INT default_pending() {
  // Lowest pending line of the two vectored controllers (IRQ status).
  for (int c = 0; c < 2; ++c) {
    const UW st = machine().cpu_read(kVicBase[c] + SOC_VIC_IRQ_STATUS, 4);
    if (st) return c * 32 + __builtin_ctz(st);
  }
  return -1;
}

// Sets or clears a GPIO line's interrupt enable bit.
void gpio_line_enable(INTNO line, bool on) {
  const UW reg = kGpioBase[(line - kFirstGpioLine) / 32] + SOC_GPIO_INT_ENABLE;
  const UW bit = 1u << ((line - kFirstGpioLine) & 31);
  const UW v = machine().cpu_read(reg, 4);
  machine().cpu_write(reg, 4, on ? (v | bit) : (v & ~bit));
}

void default_enable(INTNO line) {
  if (line < kFirstGpioLine) {
    machine().cpu_write(kVicBase[line / 32] + SOC_VIC_ENABLE, 4, 1u << (line & 31));
  } else if (line <= TMAX_INTNO) {
    gpio_line_enable(line, true);
  }
}

void default_disable(INTNO line) {
  if (line < kFirstGpioLine) {
    machine().cpu_write(kVicBase[line / 32] + SOC_VIC_ENABLE_CLEAR, 4, 1u << (line & 31));
  } else if (line <= TMAX_INTNO) {
    gpio_line_enable(line, false);
  }
}

}  // namespace

const KERNEL_INTC_OPS port_default_intc = {default_pending, default_enable, default_disable};

// ---- execution contexts ----------------------------------------------------------------

PortContext* port_context_create(PortEntry entry, void* arg, const char* name) {
  return reinterpret_cast<PortContext*>(sim::fiber_create(kHostStack, entry, arg, name));
}

void port_context_restart(PortContext* c, PortEntry entry, void* arg) { sim::fiber_restart(fiber_of(c), entry, arg); }
void port_context_destroy(PortContext* c) { sim::fiber_destroy(fiber_of(c)); }
void port_context_switch(PortContext* to) { sim::fiber_switch(fiber_of(to)); }
std::size_t port_context_stack_used(const PortContext* c) { return sim::fiber_stack_used(fiber_of(c)); }

// ---- the CPU ------------------------------------------------------------------------------

bool port_irq_masked() { return cpu().irq_masked(); }
void port_set_irq_masked(bool masked) { cpu().set_irq_masked_raw(masked); }
void port_set_irq_mode(bool irq) { cpu().set_mode(irq ? sim::kModeIrq : sim::kModeSvc); }
void port_dispatch_point() { cpu().dispatch_point(); }
void port_idle() { cpu().yield_to_machine(true); }
void port_halt() { machine().halt(); }

void port_install_vectors() {
  sim::CpuVectors& v = cpu().vectors();
  v.irq = irq_entry;
  v.exception = exception_vector;
  v.next_tick = next_tick_vector;
  v.report = report_hook;
  v.shutdown = shutdown_hook;
}

// ---- time and memory ----------------------------------------------------------------------

bool port_ticks_elapsed(uint64_t* ticks) {
  sim::Machine* m = sim::Machine::current();
  if (!m || !m->tick_source()) return false;
  *ticks = m->tick_source()->ticks_elapsed();
  return true;
}

void* port_dram_ptr(UW bus, UW size) { return machine().dram().to_ptr(bus, size); }

}  // namespace kernel
