// The LCD panel driver: the panel's operations are not there yet, so its
// descriptor has the name and no operations (every call through the table
// reports the empty operation).
#include "src/peripheral/lcd_panel.h"

#include <string.h>

#include "src/peripheral/lcd_dev.h"

extern "C" void lcd_panel_register(void) {
  LCD_DEV d;
  memset(&d, 0, sizeof d);
  strncpy(d.name, "AUO_A030DN01", sizeof d.name - 1);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    d.index = slot;
    lcd_dev_register(slot, &d);
  }
}
