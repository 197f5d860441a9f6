// Start-up of the boot loader: the core brought into a known state, the
// hot-boot request taken over, the page tables built and the MMU and
// caches on, then main; the hand-over to the kernel; the memory tests.
#include "src/bld/bld.h"

#include <string.h>

#include "hal/tsrhalmini.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kCtrlMmu = 1u << 0, kCtrlSys = 1u << 8, kCtrlRom = 1u << 9, kCtrlIcache = 1u << 12;
constexpr uint32_t kCtrlHighVec = 1u << 13, kCtrlUnaligned = 1u << 22, kCtrlXp = 1u << 23;

void put32(uint32_t bus, uint32_t v) { store_le32(dram_ptr(bus), v); }
uint32_t get32(uint32_t bus) { return load_le32(dram_ptr(bus)); }

void led_setup(void) {}  // the board's LED hooks are empty in this build

// Any exception but IRQ: the boot loader stops (on the device it spins
// in its blink loop with empty LED hooks, silently).
void exception_entry(unsigned excno, uint32_t addr) {
  (void)addr;
  blink_code(excno + 2);
  arch_halt();
}

// What the device's .bss clear and initialised data give at every start:
// the host keeps a loaded image's statics, so they are set here.
void clear_bss(void) {
  g_haladdr = 0;
  g_tag_list = 0;
  timer1_count = 0;
  timer2_count = 0;
  timer3_count = 0;
  tsr_mini_reset_state();
}

}  // namespace

extern "C" {

uint32_t hotboot_flag = 0;
uint32_t hotboot_pattern = 0;

void blink_code(uint32_t n) { (void)n; }

void hotboot_take(void) {
  if (get32(hotboot_request) != HOTBOOT_MAGIC0 || get32(hotboot_request + 12) != HOTBOOT_MAGIC3) return;
  hotboot_flag = 1;
  hotboot_pattern = get32(hotboot_request + 4);
  for (uint32_t i = 0; i < 4; ++i) put32(hotboot_request + 4 * i, 0);
}

void mmu_init(void) {
  cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) | kCtrlHighVec);
  for (uint32_t i = 0; i < 0x1000; ++i) {
    uint32_t d = 0;
    if (i >= 0x600 && i <= 0x7ff) d = (i << 20) | 0xc02u;  // peripherals, uncached
    if (i >= 0xc00 && i <= 0xc7f) d = (i << 20) | 0xc0eu;  // DRAM, write-back
    if (i == 0xfff) d = BLD_PAGETABLE_HV | 1u;             // the vector page
    put32(BLD_PAGETABLE + 4 * i, d);
  }
  for (uint32_t i = 0; i < 256; ++i) put32(BLD_PAGETABLE_HV + 4 * i, i == 0xf0 ? 0xc000000eu : 0);
  cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) & ~kCtrlMmu);
  cp15_write(2, 0, 0, 0, BLD_PAGETABLE);
  cp15_write(7, 0, 6, 0, 0);
  cp15_write(8, 0, 6, 0, 0);
  cp15_write(3, 0, 0, 0, 1);
  cp15_write(1, 0, 0, 0, (cp15_read(1, 0, 0, 0) & ~kCtrlSys) | kCtrlRom);
  cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) | kCtrlMmu);
}

void bld_reset(void) {
  for (;;) {
    uint32_t c = cp15_read(1, 0, 0, 0);
    c = (c | kCtrlIcache) & ~(kCtrlHighVec | kCtrlMmu | kCtrlUnaligned | kCtrlXp);
    cp15_write(1, 0, 0, 0, c);
    cp15_write(3, 0, 0, 0, 1);
    cp15_write(15, 0, 2, 4, 0x60000014u);
    disable_interrupts();
    arch_set_vectors(irq, exception_entry);
    // Drain a flash-controller transfer the bootstrap may have left.
    reg_write32(BLD_FIO_DMA_WORD, 0);
    reg_write32(BLD_FIO + 0x000, 0x15);
    reg_write32(BLD_FIO + 0x120, 0x04080110u);
    reg_write32(BLD_DMA1 + 0x30c, 0);
    reg_write32(BLD_DMA1 + 0x304, BLD_FIO_FIFO);
    reg_write32(BLD_DMA1 + 0x308, 0xc0100000u);
    reg_write32(BLD_DMA1 + 0x300, 0xae800020u);
    reg_write32(BLD_FIO + 0x084, 0);
    reg_write32(BLD_FIO + 0x080, 0x86800020u);
    // The waits of the drain are bounded: the controllers of this board
    // finish a 32-byte transfer long before.
    for (uint32_t n = 0; n < 100000 && !(reg_read32(BLD_DMA1 + 0x3f0) & 1u); ++n) {
    }
    reg_write32(BLD_DMA1 + 0x30c, 0);
    reg_write32(BLD_FIO + 0x150, 0);
    reg_write32(BLD_FIO + 0x08c, 0);
    hotboot_take();
    gpio_init();
    led_setup();
    mmu_init();
    _enable_dcache();
    clear_bss();
    // main returns only without a usable boot device: everything starts
    // again from the reset code.
    (void)bld_main();
  }
}

void jump_to_kernel(uint32_t entry) {
  _clean_flush_all_cache();
  _disable_icache();
  _disable_dcache();
  disable_interrupts();
  uint32_t c = cp15_read(1, 0, 0, 0);
  c = (c | kCtrlIcache) & ~(kCtrlMmu | kCtrlHighVec);
  cp15_write(1, 0, 0, 0, c);
  arch_set_vectors(nullptr, nullptr);
  arch_start_image(entry, 0, BLD_MACHINE_TYPE, g_tag_list);
}

int mem_test_pair(uint32_t addr) {
  volatile uint32_t* p = static_cast<volatile uint32_t*>(dram_ptr(addr));
  if (!p) return 1;
  const uint32_t a = p[0], b = p[1];
  int bad = 0;
  p[0] = 0x55;
  p[1] = 0xaa;
  if (p[0] != 0x55 || p[1] != 0xaa) bad = 1;
  p[0] = 0xaa;
  p[1] = 0x55;
  if (p[0] != 0xaa || p[1] != 0x55) bad = 1;
  p[0] = a;
  p[1] = b;
  return bad;
}

uint32_t mem_test_range(uint32_t addr, uint32_t len) {
  for (uint32_t off = 0; off < len; off += 4) {
    volatile uint32_t* p = static_cast<volatile uint32_t*>(dram_ptr(addr + off));
    if (!p) return addr + off;
    const uint32_t old = *p;
    *p = 0x55555555u;
    bool ok = *p == 0x55555555u;
    *p = 0xaaaaaaaau;
    ok = ok && *p == 0xaaaaaaaau;
    *p = old;
    if (!ok) return addr + off;
  }
  return 0;
}

}  // extern "C"
