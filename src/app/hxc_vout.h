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

// Display devices.
#define HXC_VOUT_LCD 0
#define HXC_VOUT_TV 1
#define HXC_VOUT_HDMI 3

// The first forms of the output control the framework calls: the OSD
// rotation of the display module, the output device switch, the device
// check and the video input/output mode are only logged and remembered
// (the display module's calls are not there yet).
void HXC_Vout_LCD_Set_Rotate(int r);
// 1 when the device can be driven (every device is accepted yet).
int HXC_Vout_Check_Device(int dev);
void HXC_Vout_Set_Device(int dev);
void HXC_Vout_Set_Vin_Vout(int type, uint32_t mode);
// The last device set (-1 none).
int HXC_Vout_Get_Device(void);
