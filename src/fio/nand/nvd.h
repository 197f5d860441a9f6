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
// Errors: the NVD_E_ values below; -1 a release step failed.
//
// Task context; each store has its own mutex once nvd_init_lock has run.
#pragma once

#include <stdint.h>

enum {
  NVD_E_READ = -21,          // an object read failed
  NVD_E_WRITE = -22,         // an object write failed
  NVD_E_META_WRITE = -23,    // the meta write failed
  NVD_E_NO_MEMORY = -24,     // no pool memory for the tables or a chain
  NVD_E_NO_SPACE = -25,      // not enough free sectors
  NVD_E_META_INVALID = -27,  // no valid meta copy (the store is reset)
  NVD_E_STORE = -28,         // a store index other than 0 or 1
  NVD_E_DEVICE = -29,        // the backing device is not ready
  NVD_E_META_SIZE = -30,     // the meta is larger than the partition
  NVD_E_ID = -31,            // an id out of range
  NVD_E_ABSENT = -32,        // the object is absent or of another size
  NVD_E_MUTEX = -33,         // the mutex was not created
  NVD_E_RELEASE = -34,       // a chain node could not be given back
  NVD_E_CRC = -60,           // the object's CRC does not match
  NVD_E_ERASE = -100,        // the partition could not be erased
};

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
/* Size in bytes of object id (0 when absent), or NVD_E_ID / NVD_E_STORE. */
int nvd_api_get_size(int store, int id);
/* Erases the whole store (all objects are lost); the backing erase's result. */
int nvd_api_reinit(int store);
void nvd_api_get_info(int store, nvd_info* info);
/* The store's name ("nvd-pref", "nvd-calib"), NULL for a bad index. */
const char* nvd_store_name(int store);
void nvd_reset_state(void);
}
