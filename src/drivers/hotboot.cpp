// The hot-boot request and chip reset (see hotboot.h).
#include "src/drivers/hotboot.h"

#include "src/arch/arch.h"
#include "src/drivers/hal_call.h"

extern "C" void hotboot_reset(uint32_t pattern) {
  arch_irq_disable();
  uint8_t* rec = static_cast<uint8_t*>(dram_ptr(HOTBOOT_RECORD_ADDR));
  if (rec) {
    const uint32_t w[4] = {HOTBOOT_RECORD_MAGIC0, pattern, 0, HOTBOOT_RECORD_MAGIC3};
    for (uint32_t i = 0; i < 16; ++i) rec[i] = static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4)));
  }
  (void)rct_reset_chip();
}
