// The boot loader's USB device side: only what its main needs so far.
// The USB device controller driver (endpoints, the chapter 9 requests) is
// not there yet: these two are its minimal forms.
#include "src/arch/arch.h"
#include "src/bld/bld.h"
#include "src/arch/soc_map.h"

namespace {

constexpr uint32_t kUdcStatus = SOC_PHYS(SOC_UDC_BASE) + 0x04u;  // bit 0: VBUS from a host
constexpr uint32_t kVbus = 1u << 0;

}  // namespace

extern "C" {

int usb_vbus_present(void) { return (reg_read32(kUdcStatus) & kVbus) ? 1 : 0; }

// The PHY goes off through the clock block's USB interface bits (the
// interface suspended); only with the HAL mapped, whose entry sets them.
void usb_phy_off(void) {
  if (g_haladdr == HAL_WINDOW) rct_suspend_usb();
}

}  // extern "C"
