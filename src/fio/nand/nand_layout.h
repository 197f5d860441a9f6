// NAND storage layout and flash media slots: where the five storage
// partitions of the translation layer lie behind the firmware partitions
// (raw 0, stg2 1, stg 2, prf 3, cal 4), how they divide into zones, the erase
// modes of the translation layer's partition erase, the boot-device
// selection, and the two card-manager media of A: (stg, slot 0, "NFTL
// Media") and G: (stg2, slot 6, "NFTL Media 2").
//
// Task context.
#pragma once

#include <stdint.h>

#include "src/fio/nand/nand.h"

#define NAND_PART_RAW 0u
#define NAND_PART_STG2 1u
#define NAND_PART_STG 2u
#define NAND_PART_PRF 3u
#define NAND_PART_CAL 4u

extern "C" {
/* Reads the SoC's boot-device flags once (rct_get_boot_device): bit 0 kind
 * 1 (NAND), else bit 1 kind 3, bit 8 kind 2, bit 9 kind 4, else 0. */
void flash_set_boot_device(void);
/* The same from given flags (the start-up code of a board without the HAL). */
void flash_set_boot_flags(uint32_t flags);
uint32_t flash_get_boot_device(void);
/* The boot-device flags the kind was taken from (bit 2: the boot strap is
 * in a PROM). */
uint32_t flash_get_boot_flags(void);
nand_device* flash_get_dev(void);
int flash_is_probed(void);

/* 0, or 1 with the device's out-of-space flag set ("NAND is out of space for
 * partitinos"). */
int nand_calc_layout(nand_device* dev, nand_layout* lay, uint32_t first_free);
void nand_apply_layout(nand_device* dev, const nand_layout* lay);
void nand_setup_partition(nand_device* dev, uint32_t index, uint32_t start, uint32_t end, uint32_t zones,
                          uint32_t spare, uint32_t copies);

/* Erase modes 1-3 of the translation layer's partition erase: 0, or -1 when
 * a bad block could not be marked (or there is no probed NAND or no such
 * partition). */
int nand_erase_partition(uint32_t index, int skip_bad);
int nand_blank_partition(uint32_t index);
int nand_blank_verify_partition(uint32_t index);

void nand_layout_reset_state(void);
}
