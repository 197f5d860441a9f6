// The two vectored interrupt controllers as the boot loader drives them.
#include "src/bld/bld.h"

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kStatus = 0x00, kSelect = 0x0c, kEnable = 0x10, kEnableClr = 0x14;
constexpr uint32_t kSense = 0x24, kBothEdges = 0x28, kEvent = 0x2c, kEdgeClr = 0x38;

// Controller base and bit of a line; false above 63.
bool locate(uint32_t line, uint32_t& base, uint32_t& bit) {
  if (line > 63) return false;
  base = line < 32 ? BLD_VIC0 : BLD_VIC1;
  bit = 1u << (line & 31);
  return true;
}

}  // namespace

extern "C" {

void enable_interrupts(void) { arch_irq_enable(); }
void disable_interrupts(void) { arch_irq_disable(); }

void vic_init(void) {
  disable_interrupts();
  static const uint32_t kBases[2] = {BLD_VIC0, BLD_VIC1};
  for (uint32_t base : kBases) {
    reg_write32(base + kSense, 0);
    reg_write32(base + kBothEdges, 0);
    reg_write32(base + kEvent, 0);
    reg_write32(base + kSelect, 0);
    reg_write32(base + kEnable, 0);
    reg_write32(base + kEnableClr, 0xffffffffu);
    reg_write32(base + kEdgeClr, 0xffffffffu);
  }
  enable_interrupts();
}

void vic_set_type(uint32_t line, uint32_t type) {
  uint32_t base = 0, bit = 0;
  if (!locate(line, base, bit)) return;
  uint32_t sense = reg_read32(base + kSense), both = reg_read32(base + kBothEdges), event = reg_read32(base + kEvent);
  // sense, both edges, event per type: rising, falling, both, low, high.
  static const uint8_t kBits[5][3] = {{0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}};
  if (type <= 4) {
    sense = kBits[type][0] ? sense | bit : sense & ~bit;
    both = kBits[type][1] ? both | bit : both & ~bit;
    event = kBits[type][2] ? event | bit : event & ~bit;
  }
  reg_write32(base + kSense, sense);
  reg_write32(base + kBothEdges, both);
  reg_write32(base + kEvent, event);
}

void vic_enable(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (locate(line, base, bit)) reg_write32(base + kEnable, reg_read32(base + kEnable) | bit);
}
void vic_disable(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (locate(line, base, bit)) reg_write32(base + kEnableClr, bit);
}
void vic_ackint(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (locate(line, base, bit)) reg_write32(base + kEdgeClr, bit);
}

// The IRQ dispatcher: one snapshot of controller 0's status, the Ethernet
// line first, then the first pending of USB and the three timers.
void irq(void) {
  const uint32_t st = reg_read32(BLD_VIC0 + kStatus);
  if (st & (1u << ETH_IRQ)) eth_isr();
  if (st & (1u << SOC_UDC_IRQ))
    usb_isr();
  else if (st & (1u << 12))
    timer1_handler();
  else if (st & (1u << 13))
    timer2_handler();
  else if (st & (1u << 14))
    timer3_handler();
}

}  // extern "C"
