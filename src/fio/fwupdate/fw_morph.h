// The firmware morph: a firmware file from a drive runs in place of the
// running firmware, without programming anything (a development service
// of the debug shell and of the card-triggered reload).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the file at path (UTF-16) and runs the kernel it carries from load
 * address addr. The file is a firmware file (its header and the kernel's
 * partition image) or a single partition image; the image's length and
 * CRC-32 must check and it must fit DRAM at addr. Returns only on
 * failure, after printing why ("morph failed: ..."). */
void fw_morph(const char16_t* path, uint32_t addr);

#ifdef __cplusplus
}
#endif
