// The OSD colour table of the camcorder's screens (the colours that
// gui/demoapp/res/palette.txt gives the bitmaps): 256 RGB triplets and
// 4-bit alphas; index 0xff is the transparent colour, the indices without
// a colour of their own are a grey ramp.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void gui_osd_palette(uint8_t rgb[768], uint8_t alpha[256]);

#ifdef __cplusplus
}
#endif
