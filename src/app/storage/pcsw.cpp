// The PC-software disc image and the internal drive check (see pcsw.h).
#include "src/app/storage/pcsw.h"

#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/app/storage/app_storage.h"
#include "src/mwcore/mw_slot.h"
#include "src/base/byteorder.h"

namespace {

// Validates a disc image, copies it sector by sector onto a raw card slot, and decides whether a
// drive may serve as root. The copy runs the image check itself before its first sector write, so
// a caller need not check beforehand. File access goes through the file system, while the target
// is written through the slot driver, below any file system. The root drive path runs a
// scratch-file test whose pass is remembered in a shared status byte, so later calls go straight
// to setting the root.
constexpr uint32_t kRunSectors = 32;
constexpr uint32_t kPvdOffset = 0x8000;  // sector 16 of 2048-byte sectors
constexpr uint64_t kMinInternal = 0x800000;

// The path as bytes for messages.
void shown(const void* path, char* out, uint32_t n) {
  const bool wide = fs_get_codemode() == 1;
  const uint8_t* p = static_cast<const uint8_t*>(path);
  uint32_t i = 0;
  for (; i + 1 < n; ++i) {
    const uint32_t u = wide ? p[2 * i] | (p[2 * i + 1] << 8) : p[i];
    if (!u) break;
    out[i] = u < 0x100 ? static_cast<char>(u) : '?';
  }
  out[i] = 0;
}

// Either case gives the same slot, so 'G' and 'g' are both 6; anything but a letter gives -1,
// which callers must test before using it as a slot.
int slot_of(int letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// An ISO 9660 primary volume descriptor whose volume lies within size bytes.
bool primary_descriptor(const uint8_t* d, uint64_t size) {
  if (d[0] != 1 || memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1) return false;
  const uint32_t blocks = load_le32(d + 80);
  // The descriptor's little-endian copies are read: the block count at byte 80, the block size at
  // byte 128.
  const uint32_t block = d[128] | (d[129] << 8);
  // block & (block - 1) is 0 only for a power of two, which leaves 512, 1024 and 2048.
  if (block < 512 || block > 2048 || (block & (block - 1)) != 0 || blocks == 0) return false;
  // Widened before multiplying, as a 32-bit product could wrap and let an oversized volume pass.
  // With 1000 blocks of 2048 bytes the file needs at least 2,048,000 bytes.
  return static_cast<uint64_t>(blocks) * block <= size;
}

// A path of plain characters in the calling task's code mode.
void code_path(const char* text, uint8_t* out, uint32_t units) {
  const bool wide = fs_get_codemode() == 1;
  uint32_t i = 0;
  for (; text[i] && i + 1 < units; ++i) {
    if (wide) {
      out[2 * i] = static_cast<uint8_t>(text[i]);
      out[2 * i + 1] = 0;
    } else {
      out[i] = static_cast<uint8_t>(text[i]);
    }
  }
  if (wide) {
    out[2 * i] = out[2 * i + 1] = 0;
  } else {
    out[i] = 0;
  }
}

// The drive information, read with the drive's FAT cache eight times its
// configured size (the free-cluster count walks the whole FAT); the
// configuration is put back afterwards.
int query_drive(int letter, FF_DEVINFO* dev) {
  pf_vol_cfg cfg{};
  // Only a configuration that was read is changed and put back; otherwise the query runs with the
  // drive as it stands.
  const bool have_cfg = pf_get_volcfg(letter, &cfg) == 0;
  if (have_cfg) {
    cfg.mode |= PF_VOLCFG_SET_FAT_CACHE;
    cfg.fat_cache_size *= 8;
    pf_set_volcfg(letter, &cfg);
  }
  const int r = ff_getdev(letter, dev);
  if (have_cfg) {
    cfg.fat_cache_size /= 8;
    pf_set_volcfg(letter, &cfg);
  }
  return r;
}

// Zeros written by the write test (what they hold does not matter).
constexpr uint32_t kTestChunk = 4096;
const uint8_t kTestBytes[kTestChunk] = {};

// The write test of drive letter: 0 passed, -1 failed.
int write_test(int letter, int index) {
  FF_DEVINFO dev{};
  if (query_drive(letter, &dev) != 0) {
    printk("drive is not valid");
    return -1;
  }
  scardmgr_status st{};
  // A failed status query counts as not protected, so write errors are then judged as real ones.
  const bool protect = scardmgr_get_status(index, &st) == 0 && st.write_protect != 0;
  char text[8] = {static_cast<char>(letter), ':', '\\', '.', 'z', 'z', 'z', 0};
  uint8_t path[2 * sizeof text];
  code_path(text, path, sizeof text);
  FF_FILE* f = ff_fopen(path, "w+");
  if (!f) {
    printk("fopen %s error, %d", text, static_cast<int>(pf_errnum()));
    // A protected drive can't create the file, and that isn't held against it.
    return protect ? 0 : -1;
  }
  uint32_t written = 0;
  // 32 chunks of 4096 bytes make up the 131072; the first short write ends the loop.
  for (uint32_t at = 0; at < PCSW_TEST_BYTES; at += kTestChunk) {
    const uint32_t n = ff_fwrite(kTestBytes, 1, kTestChunk, f);
    written += n;
    if (n != kTestChunk) break;
  }
  int r = 0;
  if (written < PCSW_TEST_BYTES) {
    printk("fwrite fail %d", static_cast<int>(written));
    // A short write is excused when the drive had less room than the scratch file needs. The
    // figure comes from the query made before the file was created, so the file's own clusters
    // don't lower it.
    const uint64_t free_bytes = dev.empty_clusters * dev.sectors_per_cluster * dev.bytes_per_sector;
    if (free_bytes >= PCSW_TEST_BYTES && !protect) r = -1;
  }
  // Closed before the removal, on the short-write path as well, so a failed test doesn't leave its
  // scratch file open. A failed removal is only logged and doesn't change the result.
  ff_fclose(f);
  const int removed = ff_remove(path);
  if (removed != 0) printk("ffremove fail %d", removed);
  return r;
}

}  // namespace

extern "C" {

int pcsw_image_check(const void* path, int letter) {
  char name[64];
  shown(path, name, sizeof name);
  FF_STAT st;
  if (ff_fstat(path, &st) < 0) {
    printk("[PCSW] '%s' image file not exist", name);
    return -1;
  }
  scardmgr_status s;
  const int slot = slot_of(letter);
  if (slot < 0 || scardmgr_get_status(slot, &s) < 0 || !s.present) {
    printk("[PCSW]scardmgr_get_status() error");
    return -1;
  }
  if (st.size > static_cast<uint64_t>(s.total_sectors) * s.sector_size) {
    printk("[PCSW] Target drive too small for upgrading");
    return -5;
  }
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    printk("[PCSW] can not open '%s' image file", name);
    return -4;
  }
  uint8_t d[2048];
  // The order matters: the size test needs 0x8000 + 2048 = 34816 bytes, and d is examined only
  // after the seek and a full read succeeded, so it is never judged uninitialised.
  const bool ok = st.size >= kPvdOffset + sizeof d && ff_fseek(f, kPvdOffset, 0) == 0 &&
                  ff_fread(d, 1, sizeof d, f) == sizeof d && primary_descriptor(d, st.size);
  ff_fclose(f);
  if (!ok) {
    printk("[PCSW] '%s' not a correct image file", name);
    return -6;
  }
  return 0;
}

int pcsw_image_write(const void* path) {
  char name[64];
  shown(path, name, sizeof name);
  scardmgr_status s;
  // A sector size of 0 is refused here because it divides the file size below.
  if (scardmgr_get_status(PCSW_SLOT, &s) < 0 || !s.present || s.sector_size == 0) {
    printk("[PCSW]scardmgr_get_status() error");
    return -1;
  }
  printk("[PCSW]Target(type:%d, seccnt:%d, secsize:%d, wp:%d, format:%d)", static_cast<int>(s.card_type),
         static_cast<int>(s.total_sectors), static_cast<int>(s.sector_size), static_cast<int>(s.write_protect),
         static_cast<int>(s.partition_type));
  FF_STAT st;
  if (ff_fstat(path, &st) < 0) {
    printk("[PCSW] '%s' image file not exist", name);
    return -3;
  }
  // Rounded up to whole sectors: 100000 bytes on 512-byte sectors give 196, the last one partly
  // filled.
  const uint64_t sectors = (st.size + s.sector_size - 1) / s.sector_size;
  if (sectors > s.total_sectors) {
    printk("[PCSW]No enough space");
    return -5;
  }
  // Only a disc image that fits goes onto the drive PCs see.
  const int c = pcsw_image_check(path, 'A' + PCSW_SLOT);
  if (c < 0) return c;
  printk("[PCSW]File(size:%d, sectors:%d)", static_cast<int>(st.size), static_cast<int>(sectors));
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    printk("[PCSW] can not open '%s' image file", name);
    return -4;
  }
  const uint32_t run_bytes = kRunSectors * s.sector_size;
  void *buf = nullptr, *raw = nullptr;
  // buf is the aligned address used for the transfers; raw is the one that must be handed back to
  // the same pool.
  if (get_align_buf(&buf, &raw, run_bytes, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("[PCSW]Alloc memory failed");
    ff_fclose(f);
    return -2;
  }
  // The first error ends the loop through r, and control still reaches the release and close
  // below. Runs written before the error stay on the slot.
  int r = 0;
  uint64_t left = st.size;
  for (uint64_t first = 0; r == 0 && first < sectors; first += kRunSectors) {
    uint32_t run = kRunSectors;
    if (first + run > sectors) {
      // The last run is shortened so that nothing past the image is written. With 196 sectors the
      // runs start at 0, 32 and so on up to 192, and the last has 4 sectors.
      run = static_cast<uint32_t>(sectors - first);
      printk("[PCSW]Write last %d redundant sectors", static_cast<int>(run));
    }
    // n is the file bytes in this run, run * sector_size the bytes written. In the 100000-byte
    // example the last run reads 1696 bytes and writes 2048.
    const uint32_t n =
        left < static_cast<uint64_t>(run) * s.sector_size ? static_cast<uint32_t>(left) : run * s.sector_size;
    // The tail of the last sector is zero, not what the buffer held.
    memset(buf, 0, run * s.sector_size);
    if (ff_fread(buf, 1, n, f) != n) {
      printk("[PCSW]Read File[%s] error", name);
      r = -6;
    } else if (scardmgr_pwrite(PCSW_SLOT, buf, static_cast<uint32_t>(first), run) < 0) {
      printk("[PCSW]scardmgr_pwrite() error");
      r = -7;
    }
    left -= n;
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  ff_fclose(f);
  return r;
}

// A failed status query is answered like a drive that is too small, and nothing is formatted in
// either case. Formatting happens only when the partition type is 0, so an existing file system is
// kept.
int storage_check_internal(void) {
  scardmgr_status s;
  if (scardmgr_get_status(0, &s) < 0 || static_cast<uint64_t>(s.total_sectors) * s.sector_size < kMinInternal) {
    printk("NAND size is too small");
    return 0;
  }
  if (s.partition_type == 0) ff_format('a', "FAT16,spc=64");
  return 1;
}

int drive_check_and_set_root(int letter) {
  int index = -1;
  if (letter >= 'a' && letter <= 'z') index = letter - 'a';
  if (letter >= 'A' && letter <= 'Z') index = letter - 'A';
  if (index < 0) {
    printk("drive is not valid");
    return -1;
  }
  // flag stays null for a drive without a status byte, and the write test is then skipped.
  uint8_t* flag = nullptr;
  sys_status_field_ref(index, &flag, nullptr, nullptr);
  if (flag != nullptr && (*flag & PCSW_WRITTEN_FLAG) == 0) {
    // The flag is set only after a pass, so a failed drive is tested again on the next call.
    if (write_test(letter, index) < 0) return -1;
    *flag |= PCSW_WRITTEN_FLAG;
  }
  const char16_t drive[3] = {static_cast<char16_t>(letter), u':', 0};
  const int r = app_param_set_drive_info(drive);
  if (r == -1 || r == -2) {
    printk("*************** Set root Fail **************");
    return -2;
  }
  return 0;
}

}  // extern "C"
