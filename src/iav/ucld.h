// The DSP microcode loader and the DSP mode change.
//
// Only the start-up step and the default-configuration switch are here yet;
// the loader and the mode change themselves are not there yet.
#pragma once

#include <stdint.h>

int ucld_init(void);

// 1 while the DSP layer collects start-up commands into the default-command
// area: switchable builders then hand their blocks to default_cmd.
extern uint32_t dsp_default_cmd_mode;
void dsp_set_default_config(int on);
