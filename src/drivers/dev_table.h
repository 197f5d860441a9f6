/*
 * The platform's device tables: the two registries through which the display
 * control reaches the on-chip video encoder and the extension devices (the
 * output devices of the channels have their own registry, vout_dev.h).
 *
 * VOUT_DEV: two entries indexed by device number. Device 1 is the on-chip
 * video encoder ("TESSARINE ON-CHIP DVE"), registered by vout_dev_init.
 * VOUT_EXT: a second table whose eleven operation slots nothing registers
 * yet, so every call through it returns -1.
 *
 * Every operation is called with the entry's own address first. The
 * meaning of the slots and of their argument words belongs to the display
 * control and the video-output drivers; unused argument words are 0.
 * Task context; the tables take no lock (registration happens at start-up).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEV_TABLE_COUNT 2
#define DEV_TABLE_NAME_SIZE 80
#define DEV_TABLE_SLOTS 6
#define VOUT_EXT_COUNT 2
#define VOUT_EXT_SLOTS 11
#define VOUT_EXT_DATA_SIZE 84 /* bytes before the first operation slot */

struct dev_table_entry;
typedef int (*dev_table_fn)(struct dev_table_entry* dev, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);

/* 112 bytes on the device. */
typedef struct dev_table_entry {
  char name[DEV_TABLE_NAME_SIZE]; /* NUL-padded */
  uint32_t channel;               /* 1 for the on-chip encoder */
  uint32_t reserved;              /* 0 */
  dev_table_fn ops[DEV_TABLE_SLOTS];
} VOUT_DEV;
/* The on-chip video encoder's entry (device 1). */
typedef VOUT_DEV dve_device_t;

struct vout_ext;
/* Slot 0 receives a pointer to its two argument words; the others the
 * words themselves. */
typedef int (*vout_ext_args_fn)(struct vout_ext* ext, const uintptr_t args[2]);
typedef int (*vout_ext_fn)(struct vout_ext* ext, uintptr_t a, uintptr_t b);

/* 128 bytes on the device: 84 bytes, then the eleven slots at offsets 84,
 * 88, ..., 124. */
typedef struct vout_ext {
  uint8_t data[VOUT_EXT_DATA_SIZE];
  vout_ext_args_fn op0;
  vout_ext_fn ops[VOUT_EXT_SLOTS - 1]; /* slots 1-10 */
} VOUT_EXT;

/* Empties entry n (nothing for n outside the table). */
void dev_table_clear(int n);
/* Copies *desc into entry n: 0; -1 for a NULL desc or n outside the table. */
int dev_table_register(int n, const VOUT_DEV* desc);
/* Start-up of the table: registers the on-chip video encoder as device 1
 * (vout_dve_register): 0. */
int vout_dev_init(void);
/* Calls operation `slot` of device n with (entry, a, b, c, d). Slot 0 gives
 * the operation's own result, slots 1-5 give 0 after the call; -1 without a
 * call for an empty slot, a slot outside 0-5 or n outside the table. */
int vout_dev_op(int n, int slot, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
/* Entry n (NULL outside the table), for the diagnostics and tests. */
const VOUT_DEV* dev_table_get(int n);

void vout_ext_clear(int n);
/* Copies *table into entry n: 0; -1 for a NULL table or n outside. */
int vout_ext_register(int n, const VOUT_EXT* table);
/* Nothing registers extensions yet: 0. */
int vout_ext_init(void);
/* Calls slot `slot` (0-10) of entry n. Slot 0 gets a pointer to {a, b} and
 * gives 0; slot 1 (offset 88) gives its own result; slots 2-10 give 0; -1
 * without a call for an empty slot, a slot outside 0-10 or n outside. */
int vout_ext_op(int n, int slot, uintptr_t a, uintptr_t b);

#ifdef __cplusplus
}
#endif
