// The firmware's hardware helpers on the simulated machine.
#include "src/arch/arch.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/core/host_code.h"
#include "sim/core/machine.h"

namespace {

sim::Machine& m() {
  sim::Machine* mc = sim::Machine::current();
  if (!mc) {
    std::fprintf(stderr, "firmware hardware access without a machine\n");
    std::abort();
  }
  return *mc;
}

}  // namespace

extern "C" {

uint8_t reg_read8(uint32_t addr) { return static_cast<uint8_t>(m().cpu_read(addr, 1)); }
uint16_t reg_read16(uint32_t addr) { return static_cast<uint16_t>(m().cpu_read(addr, 2)); }
uint32_t reg_read32(uint32_t addr) { return m().cpu_read(addr, 4); }
void reg_write8(uint32_t addr, uint8_t value) { m().cpu_write(addr, 1, value); }
void reg_write16(uint32_t addr, uint16_t value) { m().cpu_write(addr, 2, value); }
void reg_write32(uint32_t addr, uint32_t value) { m().cpu_write(addr, 4, value); }

void* dram_ptr(uint32_t bus) { return m().dram().in_self_refresh() ? nullptr : m().dram().to_ptr(bus); }
uint32_t dram_bus(const void* ptr) { return m().dram().to_bus(ptr); }

uint32_t cp15_read(unsigned crn, unsigned op1, unsigned crm, unsigned op2) {
  return m().cp15().read(crn, op1, crm, op2);
}
void cp15_write(unsigned crn, unsigned op1, unsigned crm, unsigned op2, uint32_t value) {
  m().cp15().write(crn, op1, crm, op2, value);
}

uint32_t dcc_status(void) {
  m().cpu().bus_access();
  return m().dcc().status();
}
uint32_t dcc_read(void) {
  m().cpu().bus_access();
  return m().dcc().read();
}
void dcc_write(uint32_t word) {
  m().cpu().bus_access();
  m().dcc().write(word);
}

void arch_irq_disable(void) { m().cpu().set_irq_masked(true); }
void arch_irq_enable(void) { m().cpu().set_irq_masked(false); }
uint32_t arch_irq_save(void) {
  const uint32_t was = m().cpu().irq_masked() ? 1u : 0u;
  m().cpu().set_irq_masked(true);
  return was;
}
void arch_irq_restore(uint32_t was_masked) { m().cpu().set_irq_masked(was_masked != 0); }
int arch_irq_masked(void) { return m().cpu().irq_masked() ? 1 : 0; }
uint32_t arch_cpsr(void) { return m().cpu().cpsr(); }

void arch_halt(void) { m().halt(); }

void arch_undefined_instruction(void) {
  sim::ExcFrame f;
  f.pc = 0;
  m().cpu().raise_exception(sim::kExcUndefined, f);
}

uint32_t arch_call_code(uint32_t addr, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  sim::Machine& mc = m();
  uint32_t args[4] = {a0, a1, a2, a3};
  for (;;) {
    mc.cpu().bus_access();
    sim::ExcFrame f;
    f.pc = addr;
    f.fault_address = addr;
    for (unsigned i = 0; i < 4; ++i) f.r[i] = args[i];  // the call's argument registers
    uint32_t pa = 0;
    if (mc.cp15().translate(addr, false, pa) != sim::MmuFault::None) {
      mc.cpu().raise_exception(sim::kExcPrefetchAbort, f);
      (void)mc.cpu().take_exc_return();
      return 0;
    }
    uint32_t stub[3] = {};
    bool fetched = true;
    for (unsigned i = 0; i < 3 && fetched; ++i) fetched = mc.bus().read(pa + 4 * i, 4, stub[i]);
    if (!fetched) {
      mc.cpu().raise_exception(sim::kExcPrefetchAbort, f);
      (void)mc.cpu().take_exc_return();
      return 0;
    }
    const sim::HostCodeFn fn = stub[0] == sim::kHostCodeMarker ? sim::host_code_find(stub[1], stub[2]) : nullptr;
    if (fn) return fn(args[0], args[1], args[2], args[3]);
    // Code the core cannot execute. The handler may send the core back to
    // an address (a debugger that put the original instruction back), or
    // finish the call itself.
    mc.cpu().raise_exception(sim::kExcUndefined, f);
    const sim::Cpu::ExcReturnInfo ret = mc.cpu().take_exc_return();
    if (ret.how == sim::Cpu::ExcReturn::Complete) return ret.r[0];
    if (ret.how != sim::Cpu::ExcReturn::Resume) return 0;
    addr = ret.pc;
    for (unsigned i = 0; i < 4; ++i) args[i] = ret.r[i];
  }
}

void arch_exc_resume(uint32_t pc, const uint32_t r[4]) {
  sim::Cpu::ExcReturnInfo info;
  info.how = sim::Cpu::ExcReturn::Resume;
  info.pc = pc;
  for (unsigned i = 0; i < 4; ++i) info.r[i] = r ? r[i] : 0;
  m().cpu().set_exc_return(info);
}

void arch_exc_complete(uint32_t r0) {
  sim::Cpu::ExcReturnInfo info;
  info.how = sim::Cpu::ExcReturn::Complete;
  info.r[0] = r0;
  m().cpu().set_exc_return(info);
}

void arch_wait_for_interrupt(void) {
  // The core sleeps until an interrupt is pending, whether or not the I bit
  // lets it be taken. Woken with the I bit clear, it takes the interrupt
  // before its next instruction: a loop that waits for a count the handler
  // raises sees it raised without touching the bus.
  sim::Machine& mc = m();
  if (!mc.cpu().irq_asserted()) {
    mc.set_cpu_wfi(true);
    mc.cpu().yield_to_machine(true);
    mc.set_cpu_wfi(false);
  }
  mc.cpu().dispatch_point();
}

void arch_start_image(uint32_t addr, uint32_t r0, uint32_t r1, uint32_t r2) {
  sim::Machine& mc = m();
  mc.cpu().bus_access();
  void* entry = nullptr;
  const std::string why = mc.image_loader() ? mc.image_loader()(addr, 0, &entry) : "no code at the address";
  if (!why.empty() || !entry) {
    // What the core makes of bytes that are not code.
    sim::ExcFrame f;
    f.pc = addr;
    f.fault_address = addr;
    mc.cpu().raise_exception(sim::kExcUndefined, f);
    mc.halt();
  }
  mc.cpu().set_mode(sim::kModeSvc);
  mc.cpu().set_irq_masked_raw(true);
  reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t)>(entry)(r0, r1, r2);
  std::fprintf(stderr, "machine: the image started at %#x returned\n", addr);
  mc.halt();
}

void arch_restart_image(uint32_t addr, uint32_t len) {
  sim::Machine& mc = m();
  mc.cpu().bus_access();
  mc.cpu().set_irq_masked_raw(true);
  mc.request_restart(addr, len);
  // The machine does not come back to this core before its restart.
  for (;;) mc.cpu().yield_to_machine();
}

void arch_code_attach(uint32_t addr, uint32_t len) {
  sim::Machine& mc = m();
  mc.cpu().bus_access();
  void* entry = nullptr;
  if (mc.image_loader() && len > 0) (void)mc.image_loader()(addr, len, &entry);
}

void arch_set_vectors(arch_irq_entry irq, arch_exc_entry exc) {
  static arch_exc_entry s_exc;  // one core, one vector table
  static arch_irq_entry s_irq;
  s_exc = exc;
  s_irq = irq;
  sim::CpuVectors& v = m().cpu().vectors();
  // The IRQ entry runs with IRQ masked (the core sets the I bit when it
  // takes the exception) and returns with the interrupted mask.
  v.irq = irq ? +[] {
    sim::Cpu& cpu = m().cpu();
    const bool was = cpu.irq_masked();
    cpu.set_irq_masked_raw(true);
    s_irq();
    cpu.set_irq_masked_raw(was);
  }
              : nullptr;
  v.exception = exc ? +[](unsigned excno, const sim::ExcFrame& f) { s_exc(excno, f.fault_address); } : nullptr;
}

}  // extern "C"
