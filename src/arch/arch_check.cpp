// Compile-only check of the firmware's two base interfaces, the hardware
// interface (arch.h) and the kernel (kernel.h, kernel_port.h). The ARM build
// compiles it for the target, where long and pointers are 32 bits; the words
// the hardware reads are 32 bits everywhere.
#include "src/arch/arch.h"

#include "kernel.h"
#include "kernel_port.h"

static_assert(sizeof(uint32_t) == 4 && sizeof(UW) == 4 && sizeof(W) == 4);
static_assert(sizeof(SYSTIM) == 8, "system time is two 32-bit words");
static_assert(DRAM_BASE + (DRAM_SIZE - 1u) > DRAM_BASE, "DRAM ends below 4 GiB");

#if defined(__arm__)
static_assert(sizeof(void*) == 4 && sizeof(long) == 4 && sizeof(size_t) == 4, "the target is 32-bit ARM");
static_assert(sizeof(VP_INT) == 4 && sizeof(INT) == 4);
#endif

// Something to compile the inline helpers and the declarations' linkage:
// sets bits in a register and reads the kernel's ticks.
void arch_check_use(uint32_t addr, SYSTIM* now) {
  reg_set32(addr, 1u);
  reg_clr32(addr, 2u);
  (void)get_tim(now);
}
