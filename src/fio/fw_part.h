// The firmware partition table of the boot medium (4,096 bytes).
//
// Only the two calls the RTC's flash mode makes are here yet.
#pragma once

#include <stdint.h>

#define FW_PART_TABLE_SIZE 4096u

extern "C" {
// Fills buf (4,096 bytes) with the table: 0 or more, negative on failure.
int fw_get_part_table(uint8_t* buf);
// Writes the table back: 0 or more, negative on failure.
int fw_set_part_table(const uint8_t* buf);
}
