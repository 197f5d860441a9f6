// Firmware update from a file, with backup and restore of the stored data:
// the NVD objects of both stores ("nvd-pref" in prf, "nvd-calib" in cal)
// are copied into one backup file per store, the firmware file is
// programmed (fw_prog.h), then the storage partitions are laid out again
// from the file's header: every partition whose place or zone parameters
// changed is erased and started again (A: and G: formatted), and the NVD
// objects are written back into the stores whose partitions were erased;
// then the backup files are deleted.
//
// Backup file, one per store, "<drive>:\nvd_<store>.bin": bytes 0-615 the
// update context (path[32], changed[5], keep, 2 zero bytes, two store
// records of 288 bytes: object count, objects backed up, 32 data offsets,
// 32 sizes, backup path[16], total bytes, largest object), bytes 616-619 the
// CRC-32 of the context and the object data (a backup is complete when it
// matches), then from byte 1024 the data of every object in id order.
//
// The backups go to the firmware file's drive unless the new layout erases
// that drive (A: on stg, G: on stg2); then to the first other drive the
// update keeps (D:, A:, G:). A complete backup whose objects equal what the
// store holds now is kept rather than written again: after an update cut
// short between erase and restore, the store is empty or partly restored
// and the backup is the only copy. Everything the update reads from the
// firmware file (images, storage layout) is checked before the first
// change; an update whose new layout does not fit is refused.
//
// Results: 0; -1 not a NAND boot source, file not opened, programming
// failed as fw_prog_firmware says; -17 backup failed; -18 post-process or
// restore failed; the file API's code when the file cannot be found.
//
// Paths are in the calling task's code mode (bytes or UTF-16).
// Task context; no lock of its own (the storage partitions and stores are
// stopped and restarted through their own locked interfaces).
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"

#define FW_CTX_SIZE 616u
#define FW_BACKUP_DATA 1024u
#define FW_STORE_REC_SIZE 288u

typedef struct fw_store_rec {
  uint32_t count;  /* the store's id count */
  uint32_t backed; /* objects backed up */
  uint32_t offset[32];
  uint32_t size[32];
  char path[16];
  uint32_t total;
  uint32_t largest;
} fw_store_rec;

typedef struct fw_update_ctx {
  char path[32]; /* the firmware file's path, bytes, always terminated */
  uint8_t changed[NAND_PARTS];
  uint8_t keep;
  fw_store_rec store[2];
} fw_update_ctx;

extern "C" {
/* The CRC-32 of length bytes of an open file from byte offset on (64 KiB
 * at a time through an aligned pool-1 buffer); 0xffffffff when the buffer,
 * the seek or a read fails, 0 for a length of 0 or less. Task context. */
uint32_t crc32_file(FF_FILE* file, uint32_t offset, int32_t length);
int fw_file_prog(const void* path, fw_progress_fn progress, void* arg);
int fw_file_prog_only(const void* path, fw_progress_fn progress, void* arg);
int fw_file_pre_process(const void* path);
int fw_file_post_process(const void* path);

int nvd_backup(fw_update_ctx* ctx);
int nvd_restore_store(int store, fw_update_ctx* ctx);
int fw_post_process(FF_FILE* file, fw_update_ctx* ctx);
int flprog_post_process(FF_FILE* file, fw_update_ctx* ctx);
/* Fills partition index's spare, zones, count (n + spare) and table copies
 * in lay from the header's parameters of that index (n > 0). */
void fw_layout_partition(nand_layout* lay, const uint8_t* header, uint32_t n, uint32_t index);
/* The storage layout a firmware file's 548-byte header gives on dev: 0, 1
 * when it does not fit, -1 for parameters that make no layout. */
int fw_plan_layout(const nand_device* dev, const uint8_t* header, nand_layout* lay);

/* The firmware programming service of the storage subsystem: the whole
 * update, programming only, backup only, restore only (option and
 * progress as the callers pass them; the option word is not used). */
int fw_program_file(const void* path, uint32_t option, fw_progress_fn progress, void* arg);
int fw_program_only(const void* path, uint32_t option, fw_progress_fn progress, void* arg);
int fw_preprocess(const void* path, uint32_t option, fw_progress_fn progress, void* arg);
int fw_postprocess(const void* path, uint32_t option, fw_progress_fn progress, void* arg);

/* Serialised form of the context (616 bytes) and back; decode gives -1 for
 * a record that is not consistent (counts, sizes, unterminated paths). */
void fw_ctx_encode(const fw_update_ctx* ctx, uint8_t* out);
int fw_ctx_decode(const uint8_t* in, fw_update_ctx* ctx);
}
