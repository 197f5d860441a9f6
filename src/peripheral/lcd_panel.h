// The LCD panel driver (AUO A030DN01).
//
// Only its registration in the LCD device table is here yet.
#pragma once

#include <stdint.h>

extern "C" {
// Registers the panel's descriptor in slots 0 and 1 of the LCD device table.
void lcd_panel_register(void);
}
