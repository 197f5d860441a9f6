// The three GPIO banks as the boot images drive them.
#include "src/bld/bld.h"

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"

namespace {

constexpr uint32_t kBank[3] = {SOC_PHYS(SOC_GPIO0_BASE), SOC_PHYS(SOC_GPIO1_BASE), SOC_PHYS(SOC_GPIO2_BASE)};
constexpr uint32_t kData = 0x00, kDir = 0x04, kAfsel = 0x18, kMask = 0x28, kEnableAll = 0x2c;

bool locate(uint32_t line, uint32_t& base, uint32_t& bit) {
  if (line > 95) return false;
  base = kBank[line / 32];
  bit = 1u << (line % 32);
  return true;
}

void update(uint32_t addr, uint32_t bit, bool on) {
  const uint32_t v = reg_read32(addr);
  reg_write32(addr, on ? v | bit : v & ~bit);
}

}  // namespace

extern "C" {

// The board's power-on pin configuration: afsel, dir, mask, data per bank.
const uint32_t __gpio0_afsel_dval = 0x0000c07fu, __gpio0_dir_dval = 0x00020700u, __gpio0_mask_dval = 0x00020700u,
               __gpio0_data_dval = 0x40001800u;
const uint32_t __gpio1_afsel_dval = 0x00038089u, __gpio1_dir_dval = 0x88400006u, __gpio1_mask_dval = 0x88400006u,
               __gpio1_data_dval = 0x08400000u;
const uint32_t __gpio2_afsel_dval = 0x0fc3fffeu, __gpio2_dir_dval = 0x703c0000u, __gpio2_mask_dval = 0x703c0000u,
               __gpio2_data_dval = 0x30000000u;

void gpio_init(void) {
  const uint32_t v[3][4] = {{__gpio0_afsel_dval, __gpio0_dir_dval, __gpio0_mask_dval, __gpio0_data_dval},
                            {__gpio1_afsel_dval, __gpio1_dir_dval, __gpio1_mask_dval, __gpio1_data_dval},
                            {__gpio2_afsel_dval, __gpio2_dir_dval, __gpio2_mask_dval, __gpio2_data_dval}};
  for (uint32_t b = 0; b < 3; ++b) {
    reg_write32(kBank[b] + kAfsel, v[b][0]);
    reg_write32(kBank[b] + kDir, v[b][1]);
    reg_write32(kBank[b] + kMask, v[b][2]);
    reg_write32(kBank[b] + kData, v[b][3]);
    reg_write32(kBank[b] + kEnableAll, 0xffffffffu);
  }
}

void gpio_config_hw(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (!locate(line, base, bit)) return;
  update(base + kAfsel, bit, true);
  update(base + kMask, bit, false);
}
void gpio_config_sw_in(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (!locate(line, base, bit)) return;
  update(base + kAfsel, bit, false);
  update(base + kDir, bit, false);
  update(base + kMask, bit, true);
}
void gpio_config_sw_out(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (!locate(line, base, bit)) return;
  update(base + kAfsel, bit, false);
  update(base + kDir, bit, true);
  update(base + kMask, bit, true);
}
void gpio_set(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (locate(line, base, bit)) update(base + kData, bit, true);
}
void gpio_clr(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (locate(line, base, bit)) update(base + kData, bit, false);
}
int gpio_get(uint32_t line) {
  uint32_t base = 0, bit = 0;
  if (!locate(line, base, bit)) return 0;
  return (reg_read32(base + kData) & bit) ? 1 : 0;
}

}  // extern "C"
