// Firmware partition access (FW_PART).
//
// Not there yet: no NAND is described, partitions are unusable (-7) and
// page reads fail; a position moves on without bad blocks. The definitions
// are weak so that a test can put a medium of its own in place.
#include "src/fio/fw_part.h"

extern "C" {
__attribute__((weak)) const fw_nand_desc* fw_nand_get_desc(void) { return nullptr; }
__attribute__((weak)) int fw_part_check(uint32_t) { return -7; }
__attribute__((weak)) int fw_part_read_pages(uint32_t, uint32_t, uint32_t, void*) { return -1; }
__attribute__((weak)) void fw_part_advance(uint32_t, uint32_t* block, uint32_t* page, uint32_t pages) {
  const fw_nand_desc* d = fw_nand_get_desc();
  const uint32_t ppb = d && d->pages_per_block ? d->pages_per_block : 64;
  const uint32_t at = *page + pages;
  *block += at / ppb;
  *page = at % ppb;
}
__attribute__((weak)) void bb_pre_scan(uint32_t) {}
}
