// The file-system start-up and drive state (see fs_glue.h).
#include "src/fio/fs/fs_glue.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/fs/fs_empty.h"
#include "src/fio/fs/move_journal.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sdprf.h"
#include "kernel.h"
#include "src/arch/arch.h"
#include "src/fio/fs/sjis.h"
#include "src/base/cmdline.h"
#include "src/fio/fs/fs_os_port.h"

// The storage-priority step of the bring-up: the camcorder keeps every
// slot's settle delay.
void app_storage_priority_hook(uint8_t*, const uint8_t*, uint32_t*) {}

// Indexed by letter - 'A' like the volumes, but with 26 entries, so an index from
// fs_volume_of_letter always fits here while it may exceed the 13 volumes of the kit.
ff_drive ff_drive_table[FF_DRIVES];

namespace {

constexpr int kDriveA = 0, kDriveD = 3, kDriveG = 6, kDriveL = 11;
constexpr uint32_t kFsiIgnore = PF_FSI_IGNORE;  // request 30, argument 10
constexpr int kFsiCacheOn = 2;

// One entry more than there are volumes, for the NULL that ends the list given to pf_attach.
pf_drive_entry* fs_drivers[FS_VOLUMES + 1];
uint8_t fs_attached[FS_VOLUMES + 1];
uint8_t fs_fast_ecn_mode;
uint32_t fs_mixed_volume;
// Code, then detail. There is one pair for the whole system, so a later error from another task
// replaces an unread one.
int32_t ff_last_error[2];

// The drive-table entry of a volume: its own block driver where that driver
// offers one, the empty-drive driver otherwise.
pf_drive_entry* fs_volume_driver(int v) {
  pf_drive_entry* d = nullptr;
  switch (v) {
    case kDriveA: d = flprf_init(0); break;
    case kDriveD: d = sdprf_init(0); break;
    case kDriveG: d = flprf_init(1); break;
    case kDriveL: d = sdprf_init(2); break;
    default: break;
  }
  // Reached both for letters without a block driver and for a block driver that returned NULL.
  return d ? d : empty_drive_setup(v);
}

// Volume index of a drive letter (either case); -1 for another character.
int fs_volume_of_letter(int letter) {
  // The result runs to 25 for Z:, so callers that index a 13-entry volume table need their own
  // range check.
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// The file-system types the FAT kit serves (MBR system ids).
bool fs_fat_type(uint32_t t) {
  // Only the low byte is compared; bits above it in the status word do not affect the match.
  switch (t & 0xff) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x0e: return true;
    default: return false;
  }
}

size_t units16(const uint16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Copies a path into a directory field of FF_CWD_UNITS units, '\' appended
// when missing; false when it does not fit (the field is left as it was).
template <typename T>
bool fs_store_dir(T* field, const T* path, size_t len) {
  const bool slash = len > 0 && path[len - 1] == T('\\');
  // Room is needed for the path, a missing '\' and the terminator. 254 units without '\' need 254
  // + 1 + 1 = 256 and fit, 255 without it do not, 255 ending in '\' do. The check precedes the
  // first write, which is what keeps the old directory on failure. An empty path is stored as a
  // lone '\'.
  if (len + (slash ? 0 : 1) + 1 > FF_CWD_UNITS) return false;
  for (size_t i = 0; i < len; ++i) field[i] = path[i];
  if (!slash) field[len++] = T('\\');
  field[len] = T(0);
  return true;
}

}  // namespace

void fs_glue_init(void) {
  // The kit reads the mixed-volume mode through fs_get_mixed_volume.
  fs_mixed_volume = cmdline_has_value("prf2", "mixedvol") ? 1u : 0u;
  fs_set_fast_ecn(1);
  fs_glue_reset_state();
  // Must precede the driver loop below, since empty_drive_setup opens its disk and partition
  // through the disk manager.
  if (pdm_init_diskmanager() != 0) printk("pdm_init_diskmanager failed");
  if (pf_init_prfile2(&fs_os_port, &fat_code_set) != 0) printk("pf_init_prfile2 failed");
  pf_set_date_time_func(fs_get_date_time);
  // Renames and moves that take two directory writes are journaled in NVD,
  // so that a mount after a power cut finishes them.
  pf_set_move_journal(fs_move_journal());
  // So are the cluster edits (divide, combine, insert, delete) and file
  // removals: the mount after a cut undoes or finishes them.
  pf_set_cedit_journal(fs_cedit_journal());
  // Each entry ends up non-NULL because FS_VOLUMES equals EMPTY_DRIVE_COUNT; with more volumes
  // than empty drives, empty_drive_setup would return NULL and the flag loop after the attach
  // would dereference it.
  for (int v = 0; v < FS_VOLUMES; ++v) fs_drivers[v] = fs_volume_driver(v);
  fs_drivers[FS_VOLUMES] = nullptr;
  const int32_t rval = pf_attach(fs_drivers);
  if (rval < 0) {
    printk("pf_attach failed. rval %d", static_cast<int>(rval));
    // The attach flags stay 0 from fs_glue_reset_state, so fs_is_attached answers 0 for each
    // volume.
    return;
  }
  for (int v = 0; v < FS_VOLUMES; ++v) fs_attached[v] = (fs_drivers[v]->drive_flags & PF_DRIVE_ATTACHED) ? 1 : 0;
}

// Clears just the attach flags and the driver table; the mixed-volume and fast-count settings that
// fs_glue_init makes before calling it survive.
void fs_glue_reset_state(void) {
  memset(fs_attached, 0, sizeof fs_attached);
  memset(fs_drivers, 0, sizeof fs_drivers);
}

pf_drive_entry* const* fs_driver_table(void) { return fs_drivers; }

uint32_t fs_get_mixed_volume(void) { return fs_mixed_volume; }

void fs_set_fast_ecn(int on) {
  pf_set_free_counter(on ? fs_fast_ecn : nullptr);
  // Kept in step with the registration above, so that fs_get_fast_ecn can answer without asking
  // the kit.
  fs_fast_ecn_mode = on ? 1 : 0;
}

uint8_t fs_get_fast_ecn(void) { return fs_fast_ecn_mode; }

int fs_is_attached(int volume) {
  if (volume < 0 || volume >= FS_VOLUMES) return 0;
  return fs_attached[volume];
}

int ff_get_drive_kind(int letter) {
  const int v = fs_volume_of_letter(letter);
  if (v < 0) return -1;
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  const int rc = scardmgr_get_status(v, &st);
  // On failure the table keeps the kind recorded by the last successful query.
  if (rc < 0) return rc;
  uint32_t kind = FF_KIND_NONE;
  if (fs_fat_type(st.partition_type))
    kind = FF_KIND_FAT;
  else if (st.partition_type == FS_TYPE_UDF)
    kind = FF_KIND_UDF;
  else if (st.partition_type == FS_TYPE_ROMFS)
    kind = FF_KIND_ROMFS;
  ff_drive_table[v].kind = kind;
  return static_cast<int>(kind);
}

int ff_get_current_drive(void) {
  for (int i = 0; i < FF_DRIVES; ++i)
    if (ff_drive_table[i].state & FF_STATE_CURRENT) return i;
  return 0;
}

int ff_set_current_drive(int drive) {
  if (drive < 0 || drive >= FF_DRIVES) return -1;
  // Clearing before setting keeps at most one drive marked and also works when drive is already
  // the current one. The other state bits are left alone.
  ff_drive_table[ff_get_current_drive()].state &= ~FF_STATE_CURRENT;
  ff_drive_table[drive].state |= FF_STATE_CURRENT;
  return 0;
}

int ff_set_cwd(const void* path) {
  if (!path) return -1;
  ff_drive& d = ff_drive_table[ff_get_current_drive()];
  bool ok;
  // Only the field of the caller's code mode is written, and ff_get_cwd chooses by the same test;
  // the byte and UTF-16 directories are separate values, with no conversion between them.
  if (fs_get_codemode() == 1) {
    const uint16_t* p = static_cast<const uint16_t*>(path);
    ok = fs_store_dir(d.cwd_w, p, units16(p));
  } else {
    const char* p = static_cast<const char*>(path);
    ok = fs_store_dir(d.cwd, p, strlen(p));
  }
  return ok ? 0 : -1;
}

int ff_get_cwd(void* dest) {
  if (!dest) return -1;
  const ff_drive& d = ff_drive_table[ff_get_current_drive()];
  // The whole field is copied whatever the path's length: dest needs 512 bytes in UTF-16 mode, 256
  // otherwise.
  if (fs_get_codemode() == 1)
    memcpy(dest, d.cwd_w, sizeof d.cwd_w);
  else
    memcpy(dest, d.cwd, sizeof d.cwd);
  return 0;
}

void ff_set_last_error(int code, int detail) {
  ff_last_error[0] = code;
  ff_last_error[1] = detail;
}

void ff_get_last_error(int* code, int* detail) {
  if (code) *code = ff_last_error[0];
  if (detail) *detail = ff_last_error[1];
  // Both words are cleared even if the caller passed NULL for one of them, so a value not fetched
  // in this call is gone.
  ff_last_error[0] = ff_last_error[1] = 0;
}

const char* ff_strerror(int code) {
  switch (code) {
    case FF_E_INTERNAL: return "internal ff_fs error";
    case FF_E_PARAM: return "parameter error";
    case FF_E_UDF: return "udfif internal error";
    case FF_E_UNKNOWN: return "unknown ff_fs error";
    case FF_E_FS_TYPE: return "unknown file system type";
    case FF_E_ROMFS: return "romfs internal error";
    default: return "unknown fatal error";
  }
}

int fs_format_drive(int letter, const char* params) {
  const int v = fs_volume_of_letter(letter);
  if (v < 0) return -1;
  // Remembered before the cache is switched off for the format, so that only a cache that was on
  // is switched on again at the end.
  const bool fsi_cache = scardmgr_fsi_cache_status(v) > 0;
  if (fsi_cache) scardmgr_fsi_cache_set(v, 0);
  int rc = 0;
  switch (v) {
    case kDriveA:
      if ((rc = flprf2_format_drive(params)) < 0) printk("flprf2_format_drive failed");
      break;
    case kDriveD:
      if ((rc = sd1prf2_format_drive(params)) < 0) printk("sd1prf2_format_drive failed");
      break;
    case kDriveG:
      if ((rc = fl2prf2_format_drive(params)) < 0) printk("fl2prf2_format_drive failed");
      break;
    case kDriveL:
      if ((rc = sdioprf2_format_drive(params)) < 0) printk("sdioprf2_format_drive failed");
      break;
    default: break;
  }
  if (rc < 0) return rc;
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  // Asked after the format, since the FSINFO decision below must rest on the type the volume has
  // now.
  if ((rc = scardmgr_get_status(v, &st)) < 0) {
    printk("Can't get card status, skip enable fsi/fsi_cache");
    return rc;
  }
  const uint32_t type = st.partition_type & 0xff;
  // 0x0b and 0x0c are the FAT32 ids, and FSINFO exists only on FAT32; for other types the function
  // ends here with the status call's result.
  if (type == 0x0b || type == 0x0c) {
    // Rebuilding the letter from the index makes it upper case: 'd' gives v = 3 and so 'D'.
    if ((rc = pf_setupfsi('A' + v, kFsiIgnore)) < 0) {
      printk("pf_setupfsi failed");
      return rc;
    }
    // Only after pf_setupfsi has succeeded, so the cache is not enabled over an FSINFO that could
    // not be set up.
    if (fsi_cache && (rc = scardmgr_fsi_cache_set(v, kFsiCacheOn)) < 0) printk("fsi_cache_set failed");
  }
  return rc;
}

// Takes a volume index, not a letter, and passes on driver instances matching fs_volume_driver:
// volume 6 (G:) is NAND instance 1, volume 11 (L:) is SD slot 2.
void fs_check_format(int volume) {
  switch (volume) {
    case kDriveA: flprf_check_volume(0); break;
    case kDriveD: sdprf_check_format(0); break;
    case kDriveG: flprf_check_volume(1); break;
    case kDriveL: sdprf_check_format(2); break;
    default: break;
  }
}
