// The hot boot: the kernel asks the boot loader for a boot of chosen
// partitions after a chip reset. The request is four little-endian words
// at DRAM 0xc007fff0 {0x14cd78a0, partition pattern, 0, 0x319837fb}, which
// the boot loader's start-up takes over and clears. Pattern bit n selects
// partition index n + 4 (bit 1 pri, 2 sec, 3 bak, 4 rmd, 5 rom).
#pragma once

#include <stdint.h>

#define HOTBOOT_RECORD_ADDR 0xc007fff0u
#define HOTBOOT_RECORD_MAGIC0 0x14cd78a0u
#define HOTBOOT_RECORD_MAGIC3 0x319837fbu

extern "C" {
/* Masks interrupts, writes the request with the pattern and resets the
 * chip; does not return on the device (returns only when no reset
 * happened). */
void hotboot_reset(uint32_t pattern);
}
