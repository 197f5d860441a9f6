// The board's audio-codec link: the WM8978 on I2C bus 2 at 0x34, linked
// into the codec table when the audio tasks start.
#pragma once

#include "src/audio/chip/codec_wm8978.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The board codec descriptor bsp_link_codec fills (I2C, bus 2, 0x34). */
extern codec_desc_t bsp_codec_link;

int bsp_link_codec(void); /* the codec's slot index, -1 when none was free */

#ifdef __cplusplus
}
#endif
