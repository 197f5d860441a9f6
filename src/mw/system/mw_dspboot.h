// The middleware's DSP boot: the resource manager's boot-or-mode-change
// step (its command 0xb8001007) and the start-up task that boots the DSP
// into encode mode once the microcode loader has read the DSP partition.
// Task context.
#pragma once

#include <cstdint>

// Mode 0 (encode) or 1 (decode). A DSP that was never booted is booted into
// that mode ("================ Booting DSP start to encode" / "... to
// decode", dsp_boot, "================ Booting DSP end") and the boot's
// result returned; a booted DSP is switched with change_dsp_mode. Without
// microcode (no usable DSP partition, or a failed loader) the boot fails:
// "DSP boot failed (%d): no DSP microcode" and the loader's negative error.
int mwres_dsp_boot(uint32_t mode);

// Creates the "DSP Boot" task, which boots the DSP into encode mode, gives
// both video outputs their start-up screen (the black background; the LCD
// 320 x 240 on channel 0, the TV 720 x 480 on channel 1) and ends. 0, or -1 when the task cannot be created.
int mwres_dsp_boot_start(void);
