// The display devices' driver operations (see the header).
#include "src/devices/vout_dev_ops.h"

#include "src/devices/lcd_dev.h"
#include "src/drivers/dev_table.h"
#include "src/drivers/video/dve.h"
#include "src/drivers/video/vout.h"

namespace {

// The LCD panel: its mode operation (slot 2 of the LCD device table) takes
// the mode and the aspect-ratio code; slot 12 is its post-configuration.
bool lcd_has_mode(uint32_t ch) {
  const LCD_DEV* d = lcd_dev_get(ch);
  return d && d->op[1].ab;
}

int lcd_configure(uint32_t ch, uint32_t mode, uint32_t aspect, uint32_t) {
  if (!lcd_has_mode(ch)) return VOUT_DEV_NO_DRIVER;
  return lcd_dev_call2(ch, mode, aspect);
}

// The panel keeps its power (the application switches it); the channel's
// digital path stops feeding it.
int lcd_stop(uint32_t ch) { return vout_path_enable(ch, VOUT_PATH_DIGITAL, 0); }

// The panel takes a new aspect ratio with its mode programmed again (its
// mode information keeps the code).
int lcd_set_aspect(uint32_t ch, uint32_t mode, uint32_t aspect) {
  if (!lcd_has_mode(ch)) return -1;
  return lcd_dev_call2(ch, mode, aspect);
}

int lcd_post_config(uint32_t ch, uint32_t mode, uint32_t aspect) { return lcd_dev_call12(ch, mode, aspect); }

// The on-chip video encoder: operation 0 of device 1 programs an analog
// mode (mode, aspect-ratio code, variant).
bool dve_present() {
  const VOUT_DEV* e = dev_table_get(DVE_DEVICE_NUMBER);
  return e && e->ops[0];
}

int tv_configure(uint32_t, uint32_t mode, uint32_t aspect, uint32_t) {
  if (!dve_present()) return VOUT_DEV_NO_DRIVER;
  return vout_dev_op(DVE_DEVICE_NUMBER, 0, mode, aspect, 0, 0);
}

int tv_stop(uint32_t ch) { return vout_path_enable(ch, VOUT_PATH_ANALOG, 0); }

// The encoder's mode again with the new code and the mode's own variant.
int tv_set_aspect(uint32_t ch, uint32_t mode, uint32_t aspect) {
  if (!dve_present()) return -1;
  return vout_dev_op(DVE_DEVICE_NUMBER, 0, mode, aspect, vout_channel(ch)->mode.mode_arg, 0);
}

constexpr vout_dev_ops_t kLcd = {lcd_configure, lcd_stop, lcd_set_aspect, lcd_post_config};
constexpr vout_dev_ops_t kTv = {tv_configure, tv_stop, tv_set_aspect, nullptr};

}  // namespace

extern "C" const vout_dev_ops_t* vout_dev_ops(uint32_t device) {
  switch (device) {
    case 0: return &kLcd;
    case 1:
    case 3: return &kTv;
    default: return nullptr;
  }
}
