// The DSP message task and IAV set-up.
//
// Only the start-up step is here yet; the IAV driver itself is not there yet.
#pragma once

#include <stdint.h>

int iav_tasks_init(uint32_t dsp_base, uint32_t layout, uint32_t obj_size);
