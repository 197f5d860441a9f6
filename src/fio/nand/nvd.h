// The NVD object store: a few small objects addressed by store index and
// object id, each with a CRC-32, in a translation-layer partition of the
// internal NAND. Store 0 "nvd-pref" (nftl_prf, ids 0-4; id 0 is the 512-byte
// preference record NVD_ID_PREF), store 1 "nvd-calib" (nftl_cal, ids 0-31,
// one object per calibration site).
//
// On-flash layout of a store of S 512-byte sectors (little-endian u32):
// two meta copies of M = ceil((540 + 4 S) / 512) sectors each, copy 0 at
// sector 0 and copy 1 at sector M, then object data. Meta bytes: 0 magic
// 0x3044564E + (store << 24) ("NVD0"/"NVD1"); 4 generation (the copy with the
// higher generation and a valid CRC is the current one); 8 meta length L =
// 540 + 4 S; 12 object table, 32 entries of {size in bytes (0 none), first
// sector, sector count, CRC-32 of the bytes}; 524 first meta sector (0); 528
// meta sectors per copy (M); 532 free sectors; 536 CRC-32 of bytes 0 to L-1
// with this field 0; 540 the allocation table: S words, 0 free, 0xFFFFFFFE
// meta, 0xFFFFFFF8 last sector of an object, else the next sector.
//
// A save writes the object into free sectors and then the meta copy that is
// not current, so a power loss leaves the old object and old meta, or the
// new ones; a store is erased only when neither meta copy is valid.
//
// Errors: -21 object read failed, -22 object write failed, -23 meta write
// failed, -25 not enough free sectors, -27 meta invalid (store reset), -28
// bad store index, -29 backing device not ready, -30 meta larger than the
// partition, -31 id out of range, -32 object absent or of another size, -33
// mutex not created, -60 object CRC mismatch, -100 partition not erased, -1
// a release step failed.
//
// Task context; each store has its own mutex once nvd_init_lock has run.
#pragma once

#include <stdint.h>

#define NVD_STORES 2
#define NVD_MAX_IDS 32
#define NVD_ID_PREF 0
#define NVD_META_HEAD 540u

typedef struct nvd_obj_entry {
  uint32_t size;
  uint32_t first;
  uint32_t count;
  uint32_t crc;
} nvd_obj_entry;

typedef struct nvd_info {
  uint32_t meta_sectors;
  uint32_t id_count;
  uint32_t used_ids;
  uint32_t free_sectors;
  nvd_obj_entry obj[NVD_MAX_IDS];
} nvd_info;

extern "C" {
int nvd_init_lock(int store);
int nvd_deinit_lock(int store);
int nvd_api_init(int store);
int nvd_api_deinit(int store);
int nvd_api_load(int store, int id, void* buf, uint32_t size);
int nvd_api_save(int store, int id, const void* buf, uint32_t size);
int nvd_api_erase(int store, int id);
/* Size in bytes of object id (0 when absent), or -31 / -28. */
int nvd_api_get_size(int store, int id);
/* Erases the whole store (all objects are lost); the backing erase's result. */
int nvd_api_reinit(int store);
void nvd_api_get_info(int store, nvd_info* info);
/* The store's name ("nvd-pref", "nvd-calib"), NULL for a bad index. */
const char* nvd_store_name(int store);
void nvd_reset_state(void);
}
