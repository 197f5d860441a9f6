// The device layer's video-output control (HXC_Vout_*).
//
// Only the OSD rotation query of the touch layer and the flip flag it reads
// are here yet; the output devices, modes and the LCD panel control are not
// there yet.
#pragma once

#include <stdint.h>

// Any context: 0 when the panel flip flag is 1, else 1 (the OSD is shown
// rotated); logs "HXC_Vout_LCD_Get_OSD_Rotate() = FALSE" / "= TRUE".
int HXC_Vout_LCD_Get_OSD_Rotate(void);
// Task context: sets the panel flip flag (r 1 flipped, 0 normal); the
// display module's rotation is not there yet.
void HXC_Vout_LCD_Rotate(int r);
