// The firmware image file writer (see fw_image.h).
#include "src/fio/fwupdate/fw_image.h"

#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/fio.h"
#include "src/fio/fwupdate/fw_prog.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"

namespace {

// Builds a firmware image file from the partitions in flash. A zeroed file header goes in first to
// hold the place; each named partition then follows on a 2048-byte boundary, copied by copy_nand
// or copy_sectors according to the boot source, and the offsets gathered on the way replace the
// placeholder at the end. The steps share the file position: padding and image offsets are both
// taken from it, so each step must leave it behind the data written so far.
constexpr uint32_t kAlign = 2048;
// Header words from 0x104 on, written as constants: the fifteen firmware
// partition sizes, the five storage partition sizes, then the storage
// partitions' zone limits, spare ratios, minimum spares and table copies.
constexpr uint32_t kSizes[20] = {0x800,    0x40000, 0x80000, 0x40000, 0, 0x600000, 0,         0, 0,       0xf00000,
                                 0x500000, 0,       0,       0,       0, 0xc00000, 0x2800000, 0, 0x40000, 0x80000};
constexpr uint32_t kZoneLimit = 1000, kSpareRatio = 24;
constexpr uint32_t kMinSpare[5] = {24, 24, 24, 5, 5};
constexpr uint32_t kTableCopies[5] = {0, 16, 16, 0, 0};

// Releases its buffer at the end of the scope. p is the aligned address to use, raw the one to
// hand back; both are null after a failed allocation, so users test p first.
struct align_buf {
  void *p = nullptr, *raw = nullptr;
  explicit align_buf(uint32_t n) {
    if (get_align_buf(&p, &raw, n, 32, ALIGN_BUF_POOL_GENERAL) < 0) p = raw = nullptr;
  }
  ~align_buf() {
    if (raw) rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  }
  uint8_t* bytes() { return static_cast<uint8_t*>(p); }
};

bool put(FF_FILE* f, const void* p, uint32_t n) {
  if (ff_fwrite(p, 1, n, f) == n) return true;
  printk("writing the image file failed (drive full or gone)");
  return false;
}

// Pads the file with zeros from its position up to the next 2048-byte
// boundary (a position on a boundary moves on by a whole 2048 bytes).
bool pad_to_boundary(FF_FILE* f) {
  const int64_t pos = ff_ftell(f);
  if (pos < 0) return false;
  uint8_t zero[256];
  memset(zero, 0, sizeof zero);
  // Behind the file header, at position 548, left is 2048 - 548 = 1500: five chunks of 256 bytes
  // and one of 220.
  for (uint32_t left = kAlign - static_cast<uint32_t>(pos % kAlign); left;) {
    const uint32_t n = left < sizeof zero ? left : sizeof zero;
    if (!put(f, zero, n)) return false;
    left -= n;
  }
  return true;
}

// The index is also the partition's entry number in the table and its slot in the file header.
int index_of(const char* name) {
  for (uint32_t i = 0; i < FW_IMAGE_IDS; ++i)
    if (strcmp(name, g_part_str[i]) == 0) return static_cast<int>(i);
  return -1;
}

void print_entry(const char* name, const uint8_t* e) {
  if (load_le32(e + 24) != FW_PTB_MAGIC) {
    printk("%s: partition appears damaged...", name);
    return;
  }
  const uint32_t ver = load_le32(e + 4), date = load_le32(e + 8);
  printk("--- %s ---", name);
  printk("crc32:\t\t0x%08x", static_cast<unsigned>(load_le32(e)));
  printk("ver_num:\t%d.%d", static_cast<int>(ver >> 16), static_cast<int>(ver & 0xffff));
  printk("ver_date:\t%d/%d/%d", static_cast<int>(date >> 16), static_cast<int>((date >> 8) & 0xff),
         static_cast<int>(date & 0xff));
  printk("img_len:\t%d", static_cast<int>(load_le32(e + 12)));
  printk("mem_addr:\t0x%08x", static_cast<unsigned>(load_le32(e + 16)));
  printk("flag:\t\t0x%08x", static_cast<unsigned>(load_le32(e + 20)));
}

// Copies len bytes of the partition at (start, count) into the file, a
// block at a time around bad blocks: the CRC-32 of what was written.
uint32_t copy_nand(FF_FILE* f, uint32_t start, uint32_t count, uint32_t len, fw_progress_fn progress, void* arg,
                   bool* ok) {
  const fw_part_geo* g = fw_part_get_geometry();
  const uint32_t bs = g->page_size * g->pages_per_block;
  uint32_t crc = 0xffffffffu;
  align_buf b(bs);
  *ok = b.p != nullptr;
  uint32_t done = 0;
  for (uint32_t blk = start; *ok && blk < start + count && done < len; ++blk) {
    // A bad block moves blk on but not done, so the image continues in the next good block. With
    // 131072-byte blocks, an image of 300000 bytes is written as 131072, 131072 and 37856.
    if (flash_ops.is_bad_block(blk) != 0) continue;
    // Stopping here leaves *ok true with the copy cut short; the caller finds out by comparing the
    // CRC.
    if (flash_ops.read(blk, 0, g->pages_per_block, b.bytes(), NAND_XFER_MAIN_ECC) != 0) break;
    const uint32_t n = len - done < bs ? len - done : bs;
    if (!put(f, b.p, n)) break;
    crc = crc32_update(b.p, n, crc);
    done += n;
    // The product needs 64 bits: done * 100 outgrows 32 bits from about 43 million bytes on.
    if (progress) progress(static_cast<int>(static_cast<uint64_t>(done) * 100 / len), arg);
  }
  printk("\nloading done.");
  return crc32_finish(crc);
}

// The same from sector media (a card boot): partition id's sectors one at a
// time through the partition table's device.
uint32_t copy_sectors(FF_FILE* f, uint32_t id, uint32_t len, fw_progress_fn progress, void* arg, bool* ok) {
  const sm_ptb* t = ptb_get_table();
  const sm_part* part = ptb_get_part(id);
  const uint32_t ss = t && t->sector_size ? t->sector_size : 512;
  uint32_t crc = 0xffffffffu;
  align_buf b(ss);
  *ok = b.p != nullptr && t && t->dev_param && part;
  uint32_t done = 0;
  for (uint32_t s = 0; *ok && part && s < part->size && done < len; ++s) {
    if (ptb_part_read(id, b.bytes(), s, 1) < 0) break;
    const uint32_t n = len - done < ss ? len - done : ss;
    if (!put(f, b.p, n)) break;
    crc = crc32_update(b.p, n, crc);
    done += n;
    if (progress) progress(static_cast<int>(static_cast<uint64_t>(done) * 100 / len), arg);
  }
  if (done < len) *ok = false;
  printk("\nloading done.");
  return crc32_finish(crc);
}

}  // namespace

extern "C" {

// Images are laid down in the order of names, while fw_check_file_header wants the offsets to rise
// with the partition index. Names given out of g_part_str order therefore produce a file that it
// rejects with -15. The file stays open for the caller to close.
int fw_image_write(FF_FILE* f, uint32_t count, const char* const* names, fw_progress_fn progress, void* arg) {
  align_buf ptb(FW_PART_TABLE_SIZE);
  if (!ptb.p) return -1;
  const int g = fw_get_part_table(ptb.bytes());
  if (g < 0) return g;
  uint8_t hdr[FW_FILE_HEADER_SIZE];
  memset(hdr, 0, sizeof hdr);
  if (ff_fseek(f, 0, 0) != 0 || !put(f, hdr, sizeof hdr)) return -1;
  store_le32(hdr + 0x100, FW_FILE_MAGIC);
  for (uint32_t i = 0; i < 20; ++i) store_le32(hdr + 0x104 + 4 * i, kSizes[i]);
  for (uint32_t k = 0; k < 5; ++k) {
    // Each of these four rows is 0x28 bytes apart, room for ten words; the first five are set and
    // the rest stay zero.
    store_le32(hdr + 0x184 + 4 * k, kZoneLimit);
    store_le32(hdr + 0x1ac + 4 * k, kSpareRatio);
    store_le32(hdr + 0x1d4 + 4 * k, kMinSpare[k]);
    store_le32(hdr + 0x1fc + 4 * k, kTableCopies[k]);
  }
  for (uint32_t n = 0; n < count; ++n) {
    if (!pad_to_boundary(f)) return -1;
    const int id = index_of(names[n]);
    if (id < 0) {
      printk("%s: no such partition", names[n]);
      return -1;
    }
    const uint8_t* e = ptb.bytes() + FW_PTB_ENTRY_SIZE * id;
    const uint32_t len = load_le32(e + 12);
    if (len != 0 && len != 0xffffffffu) print_entry(g_part_str[id], e);
    const int64_t at = ff_ftell(f);
    if (at < 0) return -1;
    store_le32(hdr + 4 * id, static_cast<uint32_t>(at));
    uint32_t start = 0, blocks = 0;
    fw_get_part_size(static_cast<uint32_t>(id), &start, &blocks);
    // The HAL and the kernel: the copy the entry names.
    if (fw_part_has_copies(static_cast<uint32_t>(id)))
      fw_part_current_copy(static_cast<uint32_t>(id), e, &start, &blocks);
    if (load_le32(e + 24) != FW_PTB_MAGIC) {
      printk_cont("partition appears damaged\r\n");
      return -1;
    }
    if (len == 0 || len == 0xffffffffu) {
      printk_cont("image absent\r\n");
      return -1;
    }
    uint8_t ph[partimg_header::size];
    memset(ph, 0, sizeof ph);
    // Entry words 1 to 5 have the same order in the image header. The CRC field stays zero until
    // the copied data has been checked.
    memcpy(ph + partimg_header::ver_num_off, e + 4, 20);  // version, date, length, address, flags
    store_le32(ph + partimg_header::magic_off, FW_IMAGE_MAGIC);
    if (!put(f, ph, sizeof ph)) return -1;
    bool ok = false;
    uint32_t crc = 0;
    const uint32_t boot = flash_get_boot_flags();
    if (flash_get_boot_device() == FLASH_BOOT_NAND) {
      crc = copy_nand(f, start, blocks, len, progress, arg, &ok);
    } else if (boot & 0xf0u) {
      crc = copy_sectors(f, static_cast<uint32_t>(id), len, progress, arg, &ok);
    } else if ((boot & ~0x2u) != 0) {
      return -1;
    } else {
      // Nothing was copied, so ok is still false and the check below ends the call with -1.
      printk("\nloading done.");
    }
    if (!ok || crc != load_le32(e)) {
      printk("The crc of partition image check failed!");
      return -1;
    }
    store_le32(ph + partimg_header::crc32_off, crc);
    // Back to fill in the CRC, then forward again, because the next padding starts from the file
    // position. With at = 2048 and len = 1000, the data starts at 2304 and the position returns to
    // 3304, which is also the end offset stored in the header.
    if (ff_fseek(f, at, 0) != 0 || !put(f, ph, sizeof ph) || ff_fseek(f, at + partimg_header::size + len, 0) != 0)
      return -1;
    store_le32(hdr + 0x80 + 4 * id, static_cast<uint32_t>(at + FW_PART_HEADER_SIZE + len));
  }
  // longer_than_images in fw_prog.cpp computes this same padding, including the full 2048 bytes
  // after an image that ends on a boundary, and refuses a file with anything beyond it. Change
  // both together.
  if (!pad_to_boundary(f)) return -1;
  // Written last, so a run that fails earlier leaves a header without offsets or magic.
  if (ff_fseek(f, 0, 0) != 0 || !put(f, hdr, sizeof hdr)) return -1;
  return 0;
}

int fw_image_write_file(const void* path, uint32_t count, const char* const* names, fw_progress_fn progress,
                        void* arg) {
  char shown[64];
  // In code mode 1 path holds 16-bit characters, otherwise bytes; shown is a shortened copy for
  // the messages only.
  const bool wide = fs_get_codemode() == 1;
  uint32_t i = 0;
  for (; i + 1 < sizeof shown; ++i) {
    const uint32_t u = wide ? static_cast<const uint16_t*>(path)[i] : static_cast<const uint8_t*>(path)[i];
    if (!u) break;
    shown[i] = u < 0x100 ? static_cast<char>(u) : '?';
  }
  shown[i] = 0;
  FF_FILE* f = ff_fopen(path, "w");
  if (!f) {
    printk("%s: fopen failed", shown);
    return -1;
  }
  int r = fw_image_write(f, count, names, progress, arg);
  // Any negative result becomes -1 here, including the table read's own code.
  if (r < 0) {
    printk("%s: firmware program failed", shown);
    r = -1;
  }
  // The file is closed after a failed write too, and a failed close turns a good write into -1.
  if (ff_fclose(f) != 0) {
    printk("%s: fclose failed", shown);
    r = -1;
  }
  return r;
}

int fw_gen_file(const void* path, uint32_t count, const char* const* names, fw_progress_fn progress, void* arg) {
  return fw_image_write_file(path, count, names, progress, arg);
}

}  // extern "C"
