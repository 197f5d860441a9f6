// The DSP command queue.
//
// Only the start-up step is here yet; the command queue itself is not there yet.
#pragma once

#include <stdint.h>

int iav_cmd_cb_run(uint32_t code, uint32_t p1, uint32_t p2);
