/*
 * The NAND chip table: one record per part the firmware accepts, searched
 * in order by its four ID bytes. The kernel's NAND driver and the boot
 * images share it (plain C, no kernel calls).
 *
 * Record fields, in order: name; a word that is 1 in every record; bank
 * (die) count; controller configuration word (its bank bits 2-3 are set at
 * run time); the ID bytes maker, device, third, fourth; page size, spare
 * bytes per page, page with spare, pages per block; seven geometry words
 * (blocks per zone, the same again, blocks per bank, zones per bank, total
 * blocks, total zones, zones per bank); plane mask (block-number bits that
 * select a plane, 0 = none) and copy-back support (non-zero = supported);
 * seven controller words (page type, row address cycles, column address
 * cycles, four further parameters) passed on unchanged; 23 timing values in
 * nanoseconds, in the controller's order.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NAND_CHIP_TABLE_SIZE 39u
#define NAND_TIMINGS 23u

typedef struct nand_chip_rec {
  const char* name;
  uint32_t one;
  uint32_t banks;
  uint32_t config;
  uint8_t id[4];
  uint32_t page_size;
  uint32_t spare_size;
  uint32_t page_with_spare;
  uint32_t pages_per_block;
  uint32_t geometry[7];
  uint32_t plane_mask;
  uint32_t copyback;
  uint32_t ctrl[7];
  uint32_t timing_ns[NAND_TIMINGS];
} nand_chip_rec;

/* Null-terminated; entries 1 and 2 point to the same record. */
extern const nand_chip_rec* const G_nand_db[NAND_CHIP_TABLE_SIZE + 1];

/* The 32-bit ID word of a record (maker in bits 24-31). */
static inline uint32_t nand_chip_id(const nand_chip_rec* r) {
  return ((uint32_t)r->id[0] << 24) | ((uint32_t)r->id[1] << 16) | ((uint32_t)r->id[2] << 8) | r->id[3];
}

#ifdef __cplusplus
}
#endif
