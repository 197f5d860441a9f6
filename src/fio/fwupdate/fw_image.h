// The firmware image file writer: builds a firmware file (548-byte header,
// then each named partition's 256-byte image header and image at the next
// 2048-byte boundary, the file ending on a boundary) from the partitions
// in flash, as the partition table describes them. The image is copied a
// NAND block at a time, bad blocks skipped, with its CRC-32 kept on the fly
// and compared with the table's.
//
// Partition names: "bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak",
// "rmd", "rom", "dsp", "lnx" (exact). progress, when not NULL, gets
// (percent of the image copied, arg) during each copy.
//
// Results: 0, -1 (any failure; the file is left as far as it was written),
// or the partition table read's negative result.
//
// Task context. Paths in the calling task's code mode.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"
#include "src/fio/nand/fw_part.h"

extern "C" {
int fw_image_write(FF_FILE* file, uint32_t count, const char* const* names, fw_progress_fn progress, void* arg);
/* Opens path for writing, writes, closes ("%s: fopen failed", "%s: firmware
 * program failed", "%s: fclose failed"). */
int fw_image_write_file(const void* path, uint32_t count, const char* const* names, fw_progress_fn progress, void* arg);
/* The service's name for the same. */
int fw_gen_file(const void* path, uint32_t count, const char* const* names, fw_progress_fn progress, void* arg);
}
