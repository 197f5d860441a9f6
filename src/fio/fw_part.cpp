// The firmware partition table.
//
// The flash layout and the NAND driver behind the table are not there yet:
// the table cannot be reached, so both calls fail (-1). The definitions are
// weak so that a test can put a table of its own in place.
#include "src/fio/fw_part.h"

extern "C" {
__attribute__((weak)) int fw_get_part_table(uint8_t*) { return -1; }
__attribute__((weak)) int fw_set_part_table(const uint8_t*) { return -1; }
}
