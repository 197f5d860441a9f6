// Firmware image programming (see fw_prog.h).
#include "src/fio/fwupdate/fw_prog.h"

#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kUnit = 16384;  // file data per transfer outside OOB mode
constexpr uint32_t kBst = 0, kPtb = 1, kBld = 2, kRom = 9, kDsp = 10, kAdd = 13, kAdc = 14;
constexpr uint32_t kBstMax = 2048;
constexpr uint32_t kBootPromFlag = 0x4;

uint32_t min_u(uint32_t a, uint32_t b) { return a < b ? a : b; }

struct align_buf {
  void *p = nullptr, *raw = nullptr;
  explicit align_buf(uint32_t n) {
    if (get_align_buf(&p, &raw, n, 32, ALIGN_BUF_POOL_GENERAL) < 0) p = raw = nullptr;
  }
  ~align_buf() {
    if (raw && rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) < 0) printk("rel_align_buf failed");
  }
  uint8_t* bytes() { return static_cast<uint8_t*>(p); }
};

// The text of a programming result.
const char* err_text(int r);

// A chip whose layout keeps a backup kernel right behind the kernel (the
// kernel's blocks split between the two) keeps that split when the file
// lays the same blocks out as one kernel partition without a backup: the
// backup stays where the boot loader looks for it, and is written after
// the kernel (the file's sizes would leave it no blocks while the table
// still names it).
void keep_backup_kernel(uint32_t* start, uint32_t* count) {
  const fw_part_geo* now = fw_part_get_geometry();
  const uint32_t pri = FW_PART_PRI, bak = FW_PART_BAK;
  if (now->count[bak] == 0 || count[bak] != 0 || now->start[bak] != now->start[pri] + now->count[pri]) return;
  for (uint32_t i = pri + 1; i < bak; ++i)
    if (count[i] != 0 || now->count[i] != 0) return;
  if (start[pri] != now->start[pri] || count[pri] != now->count[pri] + now->count[bak]) return;
  count[pri] = now->count[pri];
  start[bak] = now->start[bak];
  count[bak] = now->count[bak];
  printk("the backup kernel keeps its blocks (%u-%u)", static_cast<unsigned>(start[bak]),
         static_cast<unsigned>(start[bak] + count[bak] - 1));
}

// Whether the file goes on past the zero padding that its writer puts
// behind the last image (up to the next 2048-byte boundary, a full 2048
// bytes when the image ends on one): such a file was damaged or added to
// after it was written, and what it carries is not what its header says.
bool longer_than_images(const fw_src* s, const uint8_t* hdr) {
  uint32_t last = 0;
  for (uint32_t i = 0; i < FW_IMAGE_IDS; ++i) {
    const uint32_t end = load_le32(hdr + 128 + 4 * i);
    if (end > last) last = end;
  }
  if (last == 0) return false;
  const uint32_t padded = last + (2048u - last % 2048u);
  uint8_t extra = 0;
  return s->seek(s->ctx, padded) == 0 && s->read(s->ctx, &extra, 1) != 0;
}

bool nand_boot() { return flash_get_boot_device() == FLASH_BOOT_NAND; }
// Test results the walks skip (initial mark, unreadable, unknown).
bool skip(int t) { return (t & (SLC_BAD_INITIAL | SLC_BAD_UNKNOWN)) != 0; }

// ---- sources ----
int file_seek(void* c, uint32_t off) { return ff_fseek(static_cast<FF_FILE*>(c), off, 0) < 0 ? -1 : 0; }
uint32_t file_read(void* c, void* buf, uint32_t n) { return ff_fread(buf, 1, n, static_cast<FF_FILE*>(c)); }
int mem_seek(void* c, uint32_t off) {
  fw_mem_src* m = static_cast<fw_mem_src*>(c);
  if (off > m->length) return -1;
  m->pos = off;
  return 0;
}
uint32_t mem_read(void* c, void* buf, uint32_t n) {
  fw_mem_src* m = static_cast<fw_mem_src*>(c);
  const uint32_t k = min_u(n, m->length - m->pos);
  memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return k;
}

bool read_at(const fw_src* s, uint32_t off, void* buf, uint32_t n) {
  return s->seek(s->ctx, off) == 0 && s->read(s->ctx, buf, n) == n;
}

// The bytes one block takes of an image (page records in OOB mode).
uint64_t block_bytes(const fw_part_geo* g, bool oob) {
  return static_cast<uint64_t>(g->pages_per_block) * (g->page_size + (oob ? g->spare_size : 0));
}

// ---- spare-area free regions ----
struct oobfree {
  uint8_t off, len;
};
constexpr oobfree oobfree_512[] = {{0, 5}, {11, 5}, {0, 0}};
constexpr oobfree oobfree_2048[] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}, {0, 0}};

const oobfree* oob_free(uint32_t page_size) {
  return page_size == 512 ? oobfree_512 : page_size == 2048 ? oobfree_2048 : nullptr;
}

// Spare image of a page from the image's spare record: 0xff, with the
// record's first bytes placed into the free regions one after another.
bool fill_oob(const uint8_t* rec, uint8_t* spare, uint32_t page_size, uint32_t spare_size) {
  const oobfree* r = oob_free(page_size);
  if (!r) return false;
  memset(spare, 0xff, spare_size);
  uint32_t k = 0;
  for (; r->len; ++r)
    for (uint32_t i = 0; i < r->len; ++i) spare[r->off + i] = rec[k++];
  return true;
}

bool oob_same(const uint8_t* a, const uint8_t* b, uint32_t page_size) {
  for (const oobfree* r = oob_free(page_size); r && r->len; ++r)
    if (memcmp(a + r->off, b + r->off, r->len) != 0) return false;
  return true;
}

void report(fw_progress_fn progress, void* arg, uint32_t done, uint32_t length) {
  if (progress) progress(length ? static_cast<int>(static_cast<uint64_t>(done) * 100 / length) : 100, arg);
}

// CRC-32 of n bytes of the source from off: 0, -9 or -11.
int crc_of(const fw_src* s, uint32_t off, uint32_t n, uint32_t* crc) {
  align_buf b(kUnit);
  if (!b.p) return -11;
  if (s->seek(s->ctx, off) != 0) return -9;
  uint32_t c = 0xffffffffu;
  while (n) {
    const uint32_t k = min_u(n, kUnit);
    if (s->read(s->ctx, b.p, k) != k) return -9;
    c = crc32_update(b.p, k, c);
    n -= k;
  }
  *crc = crc32_finish(c);
  return 0;
}

// ---- block walks ----

// Programs the pages of one block from the source: true when every page
// went in and read back the same. *rem is reduced by the bytes consumed.
// -9 in *err for a short read.
bool program_block(const fw_src* s, uint32_t b, uint32_t* rem, uint8_t* data, uint8_t* back, int* err) {
  const fw_part_geo* g = fw_part_get_geometry();
  const uint32_t ps = g->page_size, ss = g->spare_size;
  const bool oob = g->oob_mode != 0;
  for (uint32_t p = 0; *rem > 0 && p < g->pages_per_block;) {
    const uint32_t n = oob ? min_u(*rem, ps) : min_u(min_u(*rem, kUnit), (g->pages_per_block - p) * ps);
    const uint32_t pages = (n + ps - 1) / ps;
    memset(data, 0xff, pages * ps);
    if (s->read(s->ctx, data, n) != n) return *err = -9, false;
    const int bi = static_cast<int>(b), pi = static_cast<int>(p), pn = static_cast<int>(pages);
    if (flash_ops.program(b, p, pages, data, NAND_XFER_MAIN_ECC) != 0) {
      printk("program failed. <block %d, page %d, pages %d>", bi, pi, pn);
      return false;
    }
    if (flash_ops.read(b, p, pages, back, NAND_XFER_MAIN_ECC) != 0) {
      printk("read failed. <block %d, page %d, pages %d>", bi, pi, pn);
      return false;
    }
    if (memcmp(back, data, pages * ps) != 0) {
      printk("check failed. <block %d, page %d, pages %d>", bi, pi, pn);
      return false;
    }
    uint32_t used = n;
    if (oob) {
      uint8_t rec[64], spare[64];
      const uint32_t k = min_u(*rem - n, ss);
      memset(rec, 0xff, sizeof rec);
      if (ss > sizeof rec || s->read(s->ctx, rec, k) != k) return *err = -9, false;
      if (!fill_oob(rec, spare, ps, ss)) {
        printk("fill oob failed. <block %d, page %d, pages %d>", bi, pi, pn);
        return false;
      }
      memcpy(data, spare, ss);
      if (flash_ops.program(b, p, 1, data, NAND_XFER_SPARE) != 0 ||
          flash_ops.read(b, p, 1, back, NAND_XFER_SPARE) != 0 || !oob_same(back, spare, ps)) {
        printk("oob check failed. <block %d, page %d, pages %d>", bi, pi, pn);
        return false;
      }
      used += k;
    }
    *rem -= used;
    p += pages;
  }
  return true;
}

int blocks_from_src(const fw_src* s, uint32_t offset, uint32_t length, uint32_t start, uint32_t blocks,
                    fw_progress_fn progress, void* arg) {
  const fw_part_geo* g = fw_part_get_geometry();
  if (static_cast<uint64_t>(g->page_size) * g->pages_per_block * blocks < length) return -2;
  const uint32_t unit = g->oob_mode ? g->page_size : kUnit;
  align_buf data(unit), back(unit);
  if (!data.p || !back.p) return -11;
  uint32_t done = 0, rem = length;
  for (uint32_t b = start; b < start + blocks && rem > 0; ++b) {
    const int t = flash_ops.is_bad_block(b);
    if (skip(t)) {
      fw_output_bad_block(b, t);
      continue;
    }
    const uint32_t before = rem;
    bool ok = false;
    int err = 0;
    if (flash_ops.erase(b) != 0) {
      printk("erase failed. <block %d>", static_cast<int>(b));
      printk("Try next block...");
    } else if (s->seek(s->ctx, offset + done) != 0) {
      return -9;
    } else {
      ok = program_block(s, b, &rem, data.bytes(), back.bytes(), &err);
      if (err) return err;
    }
    if (ok) {
      done += before - rem;
    } else {
      rem = before;
      if (flash_ops.mark_bad_block(b) < 0) {
        printk("Mark bad block failed while program firmware");
        return -6;
      }
    }
    report(progress, arg, length - rem, length);
  }
  return rem == 0 && done == length ? 0 : -6;
}

// The boot strap: erased without marking, stops at its first failure.
int bst_from_src(const fw_src* s, uint32_t offset, uint32_t length, uint32_t start, uint32_t blocks,
                 fw_progress_fn progress, void* arg) {
  const fw_part_geo* g = fw_part_get_geometry();
  if (static_cast<uint64_t>(g->page_size) * g->pages_per_block * blocks < length) return -2;
  align_buf data(kUnit), back(kUnit);
  if (!data.p || !back.p) return -11;
  if (s->seek(s->ctx, offset) != 0) return -9;
  uint32_t rem = length;
  for (uint32_t b = start; b < start + blocks && rem > 0; ++b) {
    const int t = flash_ops.is_bad_block(b);
    if (skip(t)) {
      fw_output_bad_block(b, t);
      continue;
    }
    if (flash_ops.erase_raw(b) != 0) {
      printk("erase failed. <block %d>", static_cast<int>(b));
      printk("Try to program...");
    }
    int err = 0;
    if (!program_block(s, b, &rem, data.bytes(), back.bytes(), &err)) return err ? err : -6;
    report(progress, arg, length - rem, length);
  }
  return rem == 0 ? 0 : -6;
}

// The bad-block pre-scan record in the last block of rom and dsp.
void bb_pre_scan_write(uint32_t start, uint32_t count, uint32_t img_len) {
  printk_cont("nand bb pre-scan... ");
  if (count == 0) return;
  const uint32_t last = start + count - 1;
  if (flash_ops.is_bad_block(last) != 0) {
    printk_cont("end blk is bad\r\n");
    return;
  }
  void *p = nullptr, *raw = nullptr;
  if (get_align_buf(&p, &raw, 512, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("get_align_buf fail in nand_partition_bb_scan");
    return;
  }
  uint8_t* t = static_cast<uint8_t*>(p);
  memset(t, 0, 512);
  store_le32(t + 4, FW_BB_PRE_SCAN_MAGIC);
  uint32_t n = 0;
  for (uint32_t b = start; b <= last; ++b) {
    if (flash_ops.is_bad_block(b) == 0) continue;
    if (n < FW_BB_PRE_SCAN_MAX)
      store_le32(t + 8 + 4 * n++, b);
    else
      printk_cont("Warning - partitiontoo many bad blocks...\r\n");
  }
  store_le32(t, n);
  // The blocks the image takes, the last one counted whole: a record in a
  // block the image uses part of would be erased over the image.
  const fw_part_geo* g = fw_part_get_geometry();
  const uint64_t bb = block_bytes(g, g->oob_mode != 0);
  const uint64_t used = (img_len + bb - 1) / bb;
  if (used + n >= count) {
    printk_cont("no enough blk\r\n");
  } else {
    printk_cont("blk %d", static_cast<int>(last));
    if (fw_prog_blocks_from_memory(t, 512, last, 1, nullptr, nullptr) == 0) printk_cont("..success\r\n");
  }
  if (rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) < 0) printk("nand_partition_bb_scan rel_align_buf failed");
}

// ---- image checks ----

// Checks the image of partition id at offset (length bytes with its
// header) against the geometry before anything is erased: header, length,
// magic, version, date, place in the partition, CRC-32.
int check_image(uint32_t id, const fw_src* s, uint32_t offset, uint32_t length, fw_img_header* h) {
  uint8_t raw[FW_PART_HEADER_SIZE];
  if (!read_at(s, offset, raw, sizeof raw)) return -9;
  fw_img_header_parse(raw, h);
  fw_output_header(h, length);
  if (h->img_len != length - FW_PART_HEADER_SIZE) return -2;
  if (h->magic != FW_IMAGE_MAGIC) return -1;
  if (h->ver_num == 0) return -4;
  if (h->ver_date == 0) return -5;
  const fw_part_geo* g = fw_part_get_geometry();
  const bool oob = (h->flag & FW_IMG_FLAG_OOB) != 0;
  if (id == kBst) {
    if (flash_get_boot_flags() & kBootPromFlag) {
      printk("program %s to PROM ...", g_part_str[id]);
      return -1;
    }
    if (h->img_len > kBstMax) {
      printk("%s length over 2048 bytes", g_part_str[id]);
      return -2;
    }
    if (oob) return -10;  // the boot strap is written without spare data
  }
  if (oob) {
    // Whole page records only, of a page size with known free regions.
    if (!oob_free(g->page_size)) return -10;
    if (h->img_len % (g->page_size + g->spare_size) != 0) return -2;
  }
  if (g->count[id] == 0 || h->img_len > block_bytes(g, oob) * g->count[id]) {
    printk("%s image of %u bytes does not fit its partition", g_part_str[id], static_cast<unsigned>(h->img_len));
    return -2;
  }
  uint32_t crc = 0;
  const int r = crc_of(s, offset + FW_PART_HEADER_SIZE, h->img_len, &crc);
  if (r < 0) return r;
  if (crc != h->crc32) {
    printk("verifying image crc ... 0x%x != 0x%x failed!", static_cast<unsigned>(h->crc32), static_cast<unsigned>(crc));
    return -3;
  }
  printk("verifying image crc ... done");
  return 0;
}

// Good blocks of a run, in bytes of an image (page records in OOB mode).
uint64_t run_capacity(uint32_t start, uint32_t count, bool oob) {
  uint64_t n = 0;
  for (uint32_t b = start; b < start + count; ++b)
    if (!skip(flash_ops.is_bad_block(b))) n += block_bytes(fw_part_get_geometry(), oob);
  return n;
}

// An image the partition already holds (the table names it and a copy of
// it checks) is not written again: the bootstrap's rewrite is its one
// window without a whole copy in block 0, and a boot loader rewritten
// for nothing costs its other copy.
bool unchanged_in_flash(uint32_t id, const fw_img_header* h, const uint8_t* ptb) {
  if ((id != kBst && id != kBld) || (h->flag & FW_IMG_FLAG_OOB) != 0) return false;
  const uint8_t* e = ptb + FW_PTB_ENTRY_SIZE * id;
  if (load_le32(e + 24) != FW_PTB_MAGIC || load_le32(e) != h->crc32 || load_le32(e + 12) != h->img_len) return false;
  uint32_t start = 0, count = 0;
  return fw_part_current_copy(id, e, &start, &count) >= 0;
}

// The table entry of an image from its header; automatic boot on.
void set_entry(uint8_t* ptb, uint32_t id, const fw_img_header* h) {
  uint8_t* e = ptb + FW_PTB_ENTRY_SIZE * id;
  const uint32_t w[7] = {h->crc32, h->ver_num, h->ver_date, h->img_len, h->mem_addr, h->flag, FW_PTB_MAGIC};
  for (uint32_t i = 0; i < 7; ++i) store_le32(e + 4 * i, w[i]);
  ptb[FW_AUTOBOOT_OFFSET] = 1;
}

// Programs a checked image and records it in the table copy ptb; the
// table is written when commit is set (else the caller writes it). The
// boot loader, the HAL and the kernel go into the copy the table entry
// does not name and are read back whole before the entry names them.
int program_image(uint32_t id, const fw_src* s, uint32_t offset, const fw_img_header* h, uint8_t* ptb,
                  fw_progress_fn progress, void* arg, bool commit = true) {
  fw_part_set_oob_mode((h->flag & FW_IMG_FLAG_OOB) ? 1 : 0);
  uint32_t start = 0, count = 0;
  fw_get_part_size(id, &start, &count);
  if (count == 0) return -1;
  printk("program %s to NAND flash ...", g_part_str[id]);
  bool copy = false;
  const bool unchanged = unchanged_in_flash(id, h, ptb);
  if (!unchanged && fw_part_has_copies(id) && (h->flag & FW_IMG_FLAG_OOB) == 0) {
    uint32_t cs = 0, cn = 0;
    const int cur = fw_part_current_copy(id, ptb + FW_PTB_ENTRY_SIZE * id, &cs, &cn);
    const uint32_t target = cur == 0 ? 1 : 0;
    fw_part_copy_range(id, target, &cs, &cn);
    if (run_capacity(cs, cn, false) >= h->img_len) {
      start = cs;
      count = cn;
      copy = true;
      printk("%s into copy %u (blocks %u-%u)", g_part_str[id], static_cast<unsigned>(target),
             static_cast<unsigned>(start), static_cast<unsigned>(start + count - 1));
    } else {
      printk("%s image of %u bytes does not fit half its partition: its only copy is written over", g_part_str[id],
             static_cast<unsigned>(h->img_len));
    }
  }
  const uint32_t payload = offset + FW_PART_HEADER_SIZE;
  int r = 0;
  if (unchanged) {
    printk("%s in flash is this image: not written again", g_part_str[id]);
    report(progress, arg, h->img_len, h->img_len);
  } else if (id == kBst) {
    // A new bootstrap goes first into the table blocks' copies, the table
    // naming it, and only then over block 0: a cut while block 0 is
    // rewritten leaves the boot ROM the copy.
    align_buf img(kBstMax);
    if (!img.p) return -11;
    if (!read_at(s, payload, img.p, h->img_len)) return -9;
    fw_part_set_next_bootstrap(img.bytes(), h->img_len);
    set_entry(ptb, id, h);
    r = fw_set_part_table(ptb);
    fw_part_set_next_bootstrap(nullptr, 0);
    if (r < 0) {
      printk("Unable to update ptb %s", g_part_str[id]);
      return r;
    }
    printk("bst copy behind the ptb");
    r = bst_from_src(s, payload, h->img_len, start, count, progress, arg);
  } else {
    r = blocks_from_src(s, payload, h->img_len, start, count, progress, arg);
  }
  if (r == 0 && copy) {
    uint32_t crc = 0;
    const int c = fw_part_blocks_crc(start, count, h->img_len, &crc);
    if (c == -11) {
      r = -11;
    } else if (c != 0 || crc != h->crc32) {
      printk("%s copy does not check after programming: the table keeps the copy in use", g_part_str[id]);
      r = -6;
    }
  }
  if (id == kRom || id == kDsp) bb_pre_scan_write(start, count, h->img_len);
  fw_part_set_oob_mode(0);
  if (id == kBst && r < 0 && r != -9 && r != -11) r = -6;
  if (r != 0) return r;
  // The entry from the header; the boot command line stays as it is (the
  // table completion defaults it only when the device parameters are not
  // valid), automatic boot on.
  set_entry(ptb, id, h);
  if (!commit) return 0;
  r = fw_set_part_table(ptb);
  if (r < 0) {
    printk("Unable to update ptb %s", g_part_str[id]);
    return r;
  }
  if (h->flag & FW_IMG_FLAG_ERASE_ANDROID) {
    const int a = fw_erase_partition(kAdd), c = fw_erase_partition(kAdc);
    if (a != 0 || c != 0) printk("Erase Android partitions failed");
    r = a | c;
    // The erases rewrote the table: go on from what is in flash now.
    if (fw_get_part_table(ptb) < 0) printk("Can't get ptb");
  }
  return r;
}

// The geometry a file's sizes of ids 0-14 give: 0, or -15 when it does not
// fit the NAND.
int geometry_of(const uint8_t* header, uint32_t start[FW_PART_FIRMWARE], uint32_t count[FW_PART_FIRMWARE]) {
  const fw_part_geo* g = fw_part_get_geometry();
  if (g->block_size == 0) return -15;
  const uint64_t total = static_cast<uint64_t>(g->blocks_per_bank) * g->banks;
  uint64_t next = 0;
  for (uint32_t i = 0; i < FW_PART_FIRMWARE; ++i) {
    const uint64_t n = (static_cast<uint64_t>(load_le32(header + 260 + 4 * i)) + g->block_size - 1) / g->block_size;
    count[i] = static_cast<uint32_t>(n);
    start[i] = (i < 3 && n == 0) ? 0 : static_cast<uint32_t>(next);
    next += n;
    if (next > total) return -15;
  }
  return 0;
}

// What the check of a whole file hands to the programming.
struct fw_file_plan {
  uint32_t start[FW_PART_FIRMWARE], count[FW_PART_FIRMWARE];
  uint32_t begin[FW_IMAGE_IDS], len[FW_IMAGE_IDS];
  fw_img_header h[FW_IMAGE_IDS];
};

bool entry_has_image(const uint8_t* e) {
  const uint32_t n = load_le32(e + 12);
  return load_le32(e + 24) == FW_PTB_MAGIC && n != 0 && n != 0xffffffffu;
}

const char* err_text(int r);

// Checks a whole firmware file without touching the NAND: header, the
// partition sizes (firmware and storage), every image. 0, or the result
// code with the reason logged.
int check_file(const fw_src* s, fw_file_plan* plan) {
  uint8_t hdr[FW_FILE_HEADER_SIZE];
  if (!read_at(s, 0, hdr, sizeof hdr)) {
    printk("can't read firmware file");
    return -9;
  }
  const int hc = fw_check_file_header(hdr);
  if (hc == -15) printk("firmware header is illegal!");
  if (hc == -16) printk("no partition info in firmware!");
  if (hc < 0) return hc;
  if (!nand_boot()) {
    printk("Unknow boot source.");
    return -1;
  }
  uint32_t* start = plan->start;
  uint32_t* count = plan->count;
  if (geometry_of(hdr, start, count) < 0) {
    printk("firmware header is illegal!");
    printk("partition sizes of the firmware do not fit the NAND");
    return -15;
  }
  keep_backup_kernel(start, count);
  if (fw_check_storage_sizes(hdr) != 0) {
    printk("firmware header is illegal!");
    return -15;
  }
  // The boot reads the table at its place; the HAL and the kernel in use
  // are kept while their new copies go in, so none of the three moves.
  const fw_part_geo* now = fw_part_get_geometry();
  if (start[kPtb] != now->start[kPtb] || count[kPtb] != now->count[kPtb]) {
    printk("firmware header is illegal!");
    printk("partition sizes of the firmware move the partition table (blocks %u-%u)",
           static_cast<unsigned>(now->start[kPtb]), static_cast<unsigned>(now->start[kPtb] + now->count[kPtb] - 1));
    return -15;
  }
  uint32_t* begin = plan->begin;
  uint32_t* len = plan->len;
  int short_ones = 0;
  for (uint32_t i = 0; i < FW_IMAGE_IDS; ++i) {
    begin[i] = load_le32(hdr + 4 * i);
    const uint32_t end = load_le32(hdr + 128 + 4 * i);
    len[i] = end > begin[i] ? end - begin[i] : 0;
    if (!len[i]) continue;
    printk("%s found in firmware!", g_part_str[i]);
    if (len[i] < FW_PART_HEADER_SIZE) {
      printk("%s code is not correct!", g_part_str[i]);
      ++short_ones;
    }
  }
  if (short_ones) return -short_ones;
  if (longer_than_images(s, hdr)) {
    printk("firmware header is illegal!");
    printk("the firmware file is longer than its images");
    return -15;
  }
  {
    align_buf ptb(FW_PART_TABLE_SIZE);
    if (!ptb.p) return -11;
    if (fw_get_part_table(ptb.bytes()) < 0) {
      printk("Can't get ptb: nothing programmed");
      return -7;
    }
    const uint32_t code_parts[2] = {FW_PART_HAL, FW_PART_PRI};
    for (const uint32_t id : code_parts) {
      if ((start[id] == now->start[id] && count[id] == now->count[id]) ||
          !entry_has_image(ptb.bytes() + FW_PTB_ENTRY_SIZE * id))
        continue;
      printk("firmware header is illegal!");
      printk("partition sizes of the firmware move the %s partition in use (blocks %u-%u)", g_part_str[id],
             static_cast<unsigned>(now->start[id]), static_cast<unsigned>(now->start[id] + now->count[id] - 1));
      return -15;
    }
  }
  // Every image is checked against the file's geometry before the first
  // erase; the geometry in use is put back until then.
  fw_part_geo saved = *now;
  fw_part_set_layout(start, count);
  for (uint32_t i = 0; i < FW_IMAGE_IDS; ++i) {
    if (!len[i] || i == kPtb) continue;
    const int r = check_image(i, s, begin[i], len[i], &plan->h[i]);
    if (r < 0) {
      fw_part_set_layout(saved.start, saved.count);
      printk_cont("\r\nfailed: (%s)!\r\n", err_text(r));
      printk("%s image refused: nothing programmed", g_part_str[i]);
      return r;
    }
  }
  fw_part_set_layout(saved.start, saved.count);
  return 0;
}

}  // namespace

extern "C" {
extern const char* const FLPROG_ERR_STR[12];
}

namespace {
const char* err_text(int r) { return r <= 0 && r >= -11 ? FLPROG_ERR_STR[-r] : FLPROG_ERR_STR[6]; }
}  // namespace

extern "C" {

const char* const FLPROG_ERR_STR[12] = {"program ok",
                                        "wrong magic number",
                                        "invalid length",
                                        "invalid CRC32 code",
                                        "invalid version number",
                                        "invalid version date",
                                        "program image failed",
                                        "get ptb failed",
                                        "set ptb failed",
                                        "can't access firmware file",
                                        "incorrect firmware prog flag",
                                        "out of memory"};

void fw_src_file(fw_src* src, FF_FILE* file) {
  src->seek = file_seek;
  src->read = file_read;
  src->ctx = file;
}

void fw_src_mem(fw_src* src, fw_mem_src* mem, const uint8_t* data, uint32_t length) {
  mem->data = data;
  mem->length = length;
  mem->pos = 0;
  src->seek = mem_seek;
  src->read = mem_read;
  src->ctx = mem;
}

void fw_img_header_parse(const uint8_t* raw, fw_img_header* h) { ptb_part_parse(raw, h); }

void fw_output_header(const fw_img_header* h, uint32_t length) {
  printk("\tlength:\t\t%d", static_cast<int>(length));
  printk("\tcrc32:\t\t0x%08x", static_cast<unsigned>(h->crc32));
  printk("\tver_num:\t%d.%d", static_cast<int>(h->ver_num >> 16), static_cast<int>(h->ver_num & 0xffff));
  printk("\tver_date:\t%d/%d/%d", static_cast<int>(h->ver_date >> 16), static_cast<int>((h->ver_date >> 8) & 0xff),
         static_cast<int>(h->ver_date & 0xff));
  printk("\timg_len:\t%d", static_cast<int>(h->img_len));
  printk("\tmem_addr:\t0x%08x", static_cast<unsigned>(h->mem_addr));
  printk("\tflag:\t\t0x%08x", static_cast<unsigned>(h->flag));
  printk("\tmagic:\t\t0x%08x", static_cast<unsigned>(h->magic));
}

int fw_check_file_header(const uint8_t* header) {
  uint32_t highest = 0;
  for (uint32_t i = 0; i < 2 * FW_IMAGE_IDS; ++i) {
    const uint32_t w = load_le32(header + (i & 1 ? 128 : 0) + 4 * (i / 2));
    if (i > 0 && w != 0 && (w > FW_FILE_OFFSET_MAX || w < highest)) return -15;
    if (w > highest) highest = w;
  }
  // The first word bounded too: an offset past 0x10000000 names no image.
  if (load_le32(header) > FW_FILE_OFFSET_MAX) return -15;
  return load_le32(header + 256) == FW_FILE_MAGIC ? 0 : -16;
}

int fw_prog_blocks_from_file(FF_FILE* file, uint32_t offset, uint32_t length, uint32_t start, uint32_t blocks,
                             fw_progress_fn progress, void* arg) {
  fw_src s;
  fw_src_file(&s, file);
  return blocks_from_src(&s, offset, length, start, blocks, progress, arg);
}

int fw_prog_partition(uint32_t id, FF_FILE* file, uint32_t offset, uint32_t length, fw_progress_fn progress,
                      void* arg) {
  if (!nand_boot() || id >= FW_IMAGE_IDS || id == kPtb) return -1;
  if (length < FW_PART_HEADER_SIZE) return -2;
  fw_src s;
  fw_src_file(&s, file);
  align_buf ptb(FW_PART_TABLE_SIZE);
  if (!ptb.p) return -11;
  const int g = fw_get_part_table(ptb.bytes());
  if (g < 0) {
    printk("Can't get ptb");
    return g == -11 ? -11 : -7;
  }
  fw_img_header h;
  const int r = check_image(id, &s, offset, length, &h);
  return r < 0 ? r : program_image(id, &s, offset, &h, ptb.bytes(), progress, arg);
}

int fw_prog_firmware(FF_FILE* file, fw_progress_fn progress, void* arg) {
  fw_src s;
  fw_src_file(&s, file);
  return fw_prog_firmware_src(&s, progress, arg);
}

int fw_prog_firmware_mem(const uint8_t* image, uint32_t length, fw_progress_fn progress, void* arg) {
  fw_src s;
  fw_mem_src m;
  fw_src_mem(&s, &m, image, length);
  return fw_prog_firmware_src(&s, progress, arg);
}

int fw_check_firmware_src(const fw_src* s) {
  fw_file_plan plan;
  return check_file(s, &plan);
}

int fw_check_firmware(FF_FILE* file) {
  fw_src s;
  fw_src_file(&s, file);
  return fw_check_firmware_src(&s);
}

int fw_prog_firmware_src(const fw_src* s, fw_progress_fn progress, void* arg) {
  fw_file_plan plan;
  const int checked = check_file(s, &plan);
  if (checked < 0) return checked;
  const uint32_t* len = plan.len;
  const uint32_t* begin = plan.begin;
  const fw_img_header* h = plan.h;
  // The table as it stands, read where it is now; its entries and the
  // boot command line go into every update of it.
  align_buf ptb(FW_PART_TABLE_SIZE);
  if (!ptb.p) return -11;
  const int g = fw_get_part_table(ptb.bytes());
  if (g < 0) {
    printk("Can't get ptb: nothing programmed");
    return g == -11 ? -11 : -7;
  }
  fw_part_set_layout(plan.start, plan.count);
  int result = 0, first_failure = 0;
  uint32_t failed = 0;
  uint8_t hal_entry[FW_PTB_ENTRY_SIZE];
  bool hal_pending = false;
  const uint32_t order[FW_IMAGE_IDS] = {kBst, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kPtb};
  for (uint32_t k = 0; k < FW_IMAGE_IDS; ++k) {
    const uint32_t i = order[k];
    if (!len[i] || i == kPtb) continue;
    // A HAL that comes with a kernel is switched together with it: its
    // entry goes into the table the kernel's success writes.
    const bool defer = i == FW_PART_HAL && len[FW_PART_PRI] && fw_part_has_copies(FW_PART_HAL);
    if (defer) memcpy(hal_entry, ptb.bytes() + FW_PTB_ENTRY_SIZE * FW_PART_HAL, FW_PTB_ENTRY_SIZE);
    result = program_image(i, s, begin[i], &h[i], ptb.bytes(), progress, arg, !defer);
    if (result == 0) {
      printk_cont("\n\r%s\r\n", FLPROG_ERR_STR[0]);
    } else {
      printk_cont("\r\nfailed: (%s)!\r\n", err_text(result));
      failed |= 1u << i;
      if (first_failure == 0) first_failure = result;
    }
    if (defer && result == 0) hal_pending = true;
    if (i == FW_PART_PRI && hal_pending && result != 0) {
      // The kernel did not switch: neither does the HAL.
      memcpy(ptb.bytes() + FW_PTB_ENTRY_SIZE * FW_PART_HAL, hal_entry, FW_PTB_ENTRY_SIZE);
      printk("hal stays on the copy in use: the kernel did not switch");
      failed |= 1u << FW_PART_HAL;
    }
    if (i == FW_PART_PRI && result == 0 && !len[FW_PART_BAK]) {
      // The backup kernel follows the kernel once the kernel in use is the
      // new one: while it is written, the new kernel boots; while the
      // kernel was written, the old backup stood behind it.
      uint32_t bs = 0, bn = 0;
      fw_get_part_size(FW_PART_BAK, &bs, &bn);
      if (bn != 0) {
        const int rb = program_image(FW_PART_BAK, s, begin[i], &h[i], ptb.bytes(), progress, arg);
        if (rb == 0) {
          printk_cont("\n\r%s\r\n", FLPROG_ERR_STR[0]);
        } else {
          printk_cont("\r\nfailed: (%s)!\r\n", err_text(rb));
          printk("bak keeps its image: the backup kernel is the one before this update");
          result = rb;
          if (first_failure == 0) first_failure = rb;
        }
      }
    }
  }
  printk("\n------ Report ------");
  // The ptb image is never programmed: it is not reported as programmed.
  for (uint32_t i = 0; i < FW_IMAGE_IDS; ++i) {
    if (!len[i] || i == kPtb) continue;
    printk_cont("\r\nProgram to %s ", g_part_str[i]);
    printk_cont((failed & (1u << i)) ? "failure\n\r" : "success\n\r");
  }
  // A partition that failed fails the whole run, whichever came after it:
  // the caller's post-process and success wait for a run that programmed
  // every partition.
  return first_failure != 0 ? first_failure : result;
}

}  // extern "C"
