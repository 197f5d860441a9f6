// Partition programming of the boot images: one partition image onto the
// NAND past its bad blocks (every page read back and compared, a failing
// block marked on pages 2 and 3 and its data moved to the next block) or
// onto sector media in verified 16 KiB chunks; the bad-block list written
// into the last block of the rom and dsp partitions; the table entry of a
// programmed image recorded; partitions erased. Every step reports on the
// console.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kImageMagic = 0xa324eb90u, kBbMagic = 0x55667788u, kBbMax = 126;
constexpr uint32_t kChunk = 16384;
constexpr uint32_t kFlagOob = 0x8u, kFlagEraseAndroid = 0x10u;

// Free spare positions of a 2048-byte and a 512-byte page ({offset,
// length}, ending with a zero length).
constexpr uint8_t kFree2k[][2] = {{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}, {0, 0}};
constexpr uint8_t kFree512[][2] = {{0, 5}, {11, 5}, {0, 0}};

const uint8_t (*free_list(uint32_t main_size))[2] {
  return main_size == 2048 ? kFree2k : main_size == 512 ? kFree512 : nullptr;
}

void put_block_page(const char* text, uint32_t block, uint32_t page) {
  uart_putstr(text);
  uart_putdec(block);
  uart_putstr(", page ");
  uart_putdec(page);
  uart_putstr(">\r\n");
}

void progress(flprog_progress_fn fn, uint32_t position, uint32_t length) {
  if (!fn) return;
  // Payloads under 100 bytes are done at once.
  const uint32_t step = length / 100;
  fn(position >= length ? 100 : step ? position / step : 100);
}

// The programming of one NAND page with its spare image: 0, or the failure
// text.
const char* prog_page(uint32_t b, uint32_t p, const uint8_t* data) {
  const uint32_t ms = g_flnand.page_size, ss = g_flnand.spare_size;
  if (nand_prog_pages(b, p, 1, data) != 0) return "program failed. <block ";
  if (nand_read_pages(b, p, 1, check_buf) != 0) return "read failed. <block ";
  if (memcmp(check_buf, data, ms) != 0) return "check failed. <block ";
  if (!g_flnand.oob_in_image) return nullptr;
  if (nand_fill_oob(data + ms, page_data, ms, ss) != 0) return "fill oob failed. <block ";
  if (nand_prog_spare(b, p, 1, page_data) != 0) return "program spare failed. <block ";
  if (nand_read_spare(b, p, 1, check_buf) != 0) return "read spare failed. <block ";
  if (memcmp_oob(page_data, check_buf, ms) != 0) return "oob check failed. <block ";
  return nullptr;
}

}  // namespace

extern "C" {

uint8_t page_data[16384];
uint8_t check_buf[16384];
uint8_t G_bb_pre_scan[512];

void output_bad_block(uint32_t block, int state) {
  uart_putstr((state & 1)   ? "initial bad block. <block "
              : (state & 2) ? "late developed bad block. <block "
                            : "other bad block. <block ");
  uart_putdec(block);
  uart_putstr(">\r\n");
  uart_putstr("Try next block...\r\n");
}

int nand_mark_bad_block(uint32_t block) {
  const uint32_t ss = g_flnand.spare_size, at = g_flnand.page_size == 512 ? 5 : 0;
  for (uint32_t p = 2; p <= 3; ++p) {
    memset(check_buf, 0xff, ss);
    check_buf[at] = 0;
    int rc = nand_prog_spare(block, p, 1, check_buf);
    if (rc != 0) {
      uart_putstr("mark bad block failed >> write spare data error.\r\n");
      return rc;
    }
    rc = nand_read_spare(block, p, 1, check_buf);
    if (rc != 0) {
      uart_putstr("mark bad block failed >> read spare data error.\r\n");
      return rc;
    }
    if (check_buf[at] == 0xff) {
      uart_putstr("mark bad block failed >> verify failed at block ");
      uart_putdec(block);
      uart_putstr("\r\n");
      return -1;
    }
  }
  return 0;
}

int nand_fill_oob(const uint8_t* image, uint8_t* spare, uint32_t main_size, uint32_t spare_size) {
  const uint8_t(*list)[2] = free_list(main_size);
  if (!list) return -1;
  memset(spare, 0xff, spare_size);
  for (uint32_t i = 0, n = 0; list[i][1]; n += list[i][1], ++i) memcpy(spare + list[i][0], image + n, list[i][1]);
  return 0;
}

int memcmp_oob(const uint8_t* written, const uint8_t* read, uint32_t main_size) {
  const uint8_t(*list)[2] = free_list(main_size);
  if (!list) return -1;
  int runs = 0;
  for (uint32_t i = 0; list[i][1]; ++i)
    if (memcmp(written + list[i][0], read + list[i][0], list[i][1]) != 0) ++runs;
  return runs;
}

int nand_prog_block_loop(const uint8_t* data, uint32_t length, uint32_t first, uint32_t count, flprog_progress_fn fn) {
  const uint32_t ms = g_flnand.page_size, step = ms + (g_flnand.oob_in_image ? g_flnand.spare_size : 0);
  uint32_t position = 0;
  for (uint32_t b = first; b < first + count; ++b) {
    const int state = nand_is_bad_block(b);
    if (state == 1) {
      output_bad_block(b, state);
      continue;
    }
    if (nand_erase_block(b) != 0) {
      uart_putstr("erase failed. <block ");
      uart_putdec(b);
      uart_putstr(">\r\n");
      uart_putstr("Try next block...\r\n");
      if (nand_mark_bad_block(b) != 0) return -6;
      continue;
    }
    const uint32_t start = position;
    bool failed = false, finished = false;
    for (uint32_t p = 0; p < g_flnand.pages_per_block; ++p) {
      // The last page of a short image goes from a full page of the data
      // (the rest of it 0xff).
      const uint8_t* src = data + position;
      static uint8_t last[16384];
      if (position + step > length) {
        memset(last, 0xff, step);
        memcpy(last, data + position, length - position);
        src = last;
      }
      const char* why = prog_page(b, p, src);
      if (why) {
        put_block_page(why, b, p);
        failed = true;
        break;
      }
      position += step;
      if (position >= length) {
        finished = true;
        break;
      }
    }
    if (failed) {
      if (nand_mark_bad_block(b) != 0) return -6;
      position = start;
      continue;
    }
    progress(fn, position, length);
    if (finished) return 0;
  }
  return -6;
}

int nand_prog_block_loop_ns(const uint8_t* data, uint32_t length, uint32_t first, uint32_t count,
                            flprog_progress_fn fn) {
  const uint32_t ms = g_flnand.page_size;
  uint32_t position = 0;
  for (uint32_t b = first; b < first + count; ++b) {
    const int state = nand_is_bad_block(b);
    if (state == 1) {
      output_bad_block(b, state);
      continue;
    }
    if (nand_erase_block(b) != 0) {
      uart_putstr("erase failed. <block ");
      uart_putdec(b);
      uart_putstr(">\r\n");
      uart_putstr("Try to program...\r\n");
    }
    for (uint32_t p = 0; p < g_flnand.pages_per_block; ++p) {
      static uint8_t page[16384];
      memset(page, 0xff, ms);
      memcpy(page, data + position, length - position < ms ? length - position : ms);
      const char* why = nullptr;
      if (nand_prog_pages(b, p, 1, page) != 0)
        why = "program failed. <block ";
      else if (nand_read_pages(b, p, 1, check_buf) != 0)
        why = "read failed. <block ";
      else if (memcmp(check_buf, page, ms) != 0)
        why = "check failed. <block ";
      if (why) {
        put_block_page(why, b, p);
        return -6;
      }
      position += ms;
      if (position >= length) {
        progress(fn, position, length);
        return 0;
      }
    }
    progress(fn, position, length);
  }
  return -6;
}

int sm_prog_sector_loop(const uint8_t* data, uint32_t length, uint32_t first, uint32_t count, flprog_progress_fn fn) {
  uint32_t position = 0;
  int result = 0;
  for (uint32_t s = first; s < first + count && position < length; s += kChunk / 512) {
    uint32_t chunk = length - position < kChunk ? length - position : kChunk;
    const uint32_t take = chunk;
    chunk = (chunk + 7u) & ~7u;
    static uint8_t out[kChunk];
    memset(out, 0, sizeof out);
    memcpy(out, data + position, take);
    const char* why = nullptr;
    if (sm_write_sector(s, out, chunk) != 0) why = " ... failed in program\r\n";
    const int read = sm_read_sector(s, check_buf, chunk);
    if (!why && read != 0) why = " ... failed in read back\r\n";
    if (!why && memcmp(check_buf, out, chunk) != 0) why = " ... failed in verify\r\n";
    if (why) {
      uart_putstr("writing sector ");
      uart_putdec(s);
      uart_putstr(" len ");
      uart_putdec(chunk);
      uart_putstr(why);
      // Any chunk that did not go down fails the whole write.
      result = -1;
    }
    position += take;
    progress(fn, position, length);
  }
  return position >= length ? result : -1;
}

int flprog_validate_image(const uint8_t* header) {
  ptb_part h;
  ptb_part_parse(header, &h);
  if (h.magic != kImageMagic) {
    uart_putstr("wrong magic!\r\n");
    return -1;
  }
  if (h.ver_num == 0) {
    uart_putstr("invalid version!\r\n");
    return -4;
  }
  if (h.ver_date == 0) {
    uart_putstr("invalid date!\r\n");
    return -5;
  }
  uart_putstr("verifying image crc ... ");
  const uint32_t crc = crc32(header + 256, h.img_len);
  if (crc != h.crc32) {
    uart_putstr("0x");
    uart_puthex(crc);
    uart_putstr(" != 0x");
    uart_puthex(h.crc32);
    uart_putstr(" failed!\r\n");
    return -3;
  }
  uart_putstr("done\r\n");
  return 0;
}

int flprog_get_meta(uint8_t* meta) {
  if (rct_boot_from() & 0xf0) return sm_get_meta(meta);
  static uint8_t blk[PTB_SIZE + 2048];
  const uint32_t ps = g_flnand.page_size;
  if (ps && (PTB_SIZE + 2048) % ps == 0)
    for (uint32_t b = g_flnand.sblk[PART_PTB]; b < g_flnand.sblk[PART_PTB] + g_flnand.nblk[PART_PTB]; ++b) {
      if (nand_is_bad_block(b)) continue;
      bool ok = true;
      for (uint32_t p = 0; p < (PTB_SIZE + 2048) / ps && ok; ++p) ok = nand_read_pages(b, p, 1, blk + p * ps) == 0;
      if (!ok) continue;
      memcpy(meta, blk + PTB_SIZE, 2048);
      return 0;
    }
  uart_putstr("Get ptb failed\r\n");
  memset(meta, 0xff, 2048);
  return -20;
}

// The meta block behind the table, built again from the current layout.
// The table and its meta go out as one copy in each block of the table's
// partition (a power cut leaves the old pair or the new one), so the meta
// is written with the table read back: 0, or -19 when the table cannot be
// read or written.
int flprog_set_meta(void) {
  static uint8_t table[PTB_SIZE];
  if (flprog_get_part_table(table) != 0 || flprog_set_part_table(table) != 0) {
    uart_putstr("set meta failed\r\n");
    return -19;
  }
  return 0;
}

void flprog_get_dev_param(uint8_t* table) {
  table[PTB_AUTO_BOOT] = 1;
  memset(table + PTB_CMDLINE, 0, PTB_CMDLINE_MAX + 1);
  strncpy(reinterpret_cast<char*>(table + PTB_CMDLINE), PTB_DEFAULT_CMDLINE, PTB_CMDLINE_MAX);
}

// The table entry of a programmed image: the rest of the table (the other
// entries, the serial number, the network settings, auto_boot and the
// command line) is kept as read.
static int record_entry(uint32_t index, const uint8_t* header) {
  static uint8_t table[PTB_SIZE];
  if (flprog_get_part_table(table) != 0) {
    // Nothing is written over a table that could not be read: its other
    // entries and device parameters would be lost.
    uart_putstr("Can't get ptb, not updated\r\n");
    return -7;
  }
  bool outdated = false;
  for (uint32_t i = 0; i < 12; ++i)
    if (load_le32(table + PTB_ENTRY_SIZE * i + 24) != PTB_MAGIC) outdated = true;
  if (outdated) uart_putstr("PTB on flash is outdated, sanitizing ...\r\n");
  uint8_t* e = table + PTB_ENTRY_SIZE * index;
  memcpy(e, header, 24);
  store_le32(e + 24, PTB_MAGIC);
  // Entries without their magic become empty ones and device parameters
  // without theirs the defaults; everything else stays.
  return flprog_set_part_table(table);
}

// The bad-block list of a rom or dsp partition in its last block.
static void write_bb_list(uint32_t index, uint32_t img_len) {
  uart_putstr("program nand bad block info ... ");
  const uint32_t first = g_flnand.sblk[index], count = g_flnand.nblk[index];
  if (count == 0) {
    uart_putstr("end blk is bad\r\n");
    return;
  }
  const uint32_t end = first + count - 1;
  if (nand_is_bad_block(end)) {
    uart_putstr("end blk is bad\r\n");
    return;
  }
  memset(G_bb_pre_scan, 0, sizeof G_bb_pre_scan);
  store_le32(G_bb_pre_scan + 4, kBbMagic);
  uint32_t n = 0;
  for (uint32_t b = first; b <= end; ++b) {
    if (!nand_is_bad_block(b)) continue;
    if (n == kBbMax) {
      uart_putstr("Warning - partitiontoo many bad blocks ...\r\n");
      return;
    }
    store_le32(G_bb_pre_scan + 8 + 4 * n, b);
    store_le32(G_bb_pre_scan, ++n);
  }
  // The image takes its blocks rounded up: the list goes into the last
  // block only when the image and the bad blocks leave it free.
  const uint32_t bs = g_flnand.block_size, used = (img_len + bs - 1) / bs;
  if (used + n >= count) {
    uart_putstr("no enough blk\r\n");
    return;
  }
  uart_putstr("blk ");
  uart_putdec(end);
  if (g_flnand.page_size >= 512) {
    const uint32_t oob = g_flnand.oob_in_image;
    g_flnand.oob_in_image = 0;
    static uint8_t list[2048];
    memset(list, 0xff, sizeof list);
    memcpy(list, G_bb_pre_scan, sizeof G_bb_pre_scan);
    const int rc = nand_prog_block_loop(list, g_flnand.page_size, end, 1, nullptr);
    g_flnand.oob_in_image = oob;
    uart_putstr(rc == 0 ? "... success\r\n" : "... failed\r\n");
  } else {
    uart_putstr("\r\nbb_pre_scan struct size");
    uart_putdec(512);
    uart_putstr("lagger then a page\r\n");
    uart_putstr("erase bad blk info...");
    (void)nand_erase_block(end);
    uart_putstr("success.\r\n");
  }
}

int flprog_prog(uint32_t index, const uint8_t* header) {
  if (index == PART_PTB || index > 14) return -1;
  ptb_part h;
  ptb_part_parse(header, &h);
  g_flnand.oob_in_image = (h.flag & kFlagOob) ? 1 : 0;
  uart_putstr("program ");
  uart_putstr(g_part_name[index]);
  const uint32_t boot = rct_boot_from();
  const bool prom = index == 0 && (boot & 0x4);
  const bool sm = !prom && (boot & 0xf0);
  if (prom) {
    uart_putstr(" to PROM ...\r\n");
  } else if (sm) {
    uart_putstr(" to SDMMC ...\r\n");
  } else if (boot & 0x1) {
    uart_putstr(" to NAND flash ...\r\n");
  } else {
    return -1;
  }
  int rc = flprog_validate_image(header);
  if (rc < 0) return rc;
  if (index != 0 && h.img_len > get_part_size(index)) {
    uart_putstr(g_part_name[index]);
    uart_putstr(" length is bigger than partition\r\n");
    return -2;
  }
  if (index == 0) {
    if (prom) return -1;  // no PROM writer
    if (h.img_len > 2048) {
      uart_putstr("bst length is bigger than 2048\r\n");
      uart_putstr("It may be caused by nand and nor drivers compiled into bst at the same time\r\n");
      return -2;
    }
  }
  const uint8_t* payload = header + 256;
  if (sm) {
    const sm_part* p = sm_get_part(index);
    rc = sm_prog_sector_loop(payload, h.img_len, p->sblk, p->nblk, output_progress);
  } else if (index == 0) {
    rc = nand_prog_block_loop_ns(payload, h.img_len, g_flnand.sblk[0], g_flnand.nblk[0], output_progress);
  } else {
    rc = nand_prog_block_loop(payload, h.img_len, g_flnand.sblk[index], g_flnand.nblk[index], output_progress);
  }
  if (!sm && (index == PART_ROM || index == PART_DSP)) write_bb_list(index, h.img_len);
  if (rc != 0) return rc;
  rc = record_entry(index, header);
  if (rc != 0) return rc;
  if (h.flag & kFlagEraseAndroid) {
    const int a = flprog_erase_partition(13), b = flprog_erase_partition(14);
    if (a != 0 || b != 0) uart_putstr("Erase Android partitions failed\r\n");
    return a | b;
  }
  return 0;
}

// The flash-translation-layer partitions (raw, stg2, stg, prf, cal) on
// the NAND, as the kernel allocates them behind the firmware partitions:
// false when the chip has no room for them.
static bool ftl_layout(uint32_t first[5], uint32_t count[5]) {
  const uint32_t bs = g_flnand.block_size, total = g_flnand.blocks;
  memset(first, 0, 5 * sizeof(uint32_t));
  memset(count, 0, 5 * sizeof(uint32_t));
  uint32_t used = 0;
  for (uint32_t i = 0; i < 15; ++i) used += g_flnand.nblk[i];
  if (bs == 0 || used >= total) {
    uart_putstr("NAND is out of space for partitinos");
    return false;
  }
  auto blocks = [bs](uint32_t size, uint32_t min_reserve) {
    const uint32_t b = (size + bs - 1) / bs, z = (b + 999) / 1000;
    uint32_t r = ((b / z) * 24 + 999) / 1000;
    if (r < min_reserve) r = min_reserve;
    return b + r;
  };
  // Index order: raw 0, stg2 1, stg 2, prf 3, cal 4.
  count[4] = blocks(0x80000, 5);
  first[4] = total - count[4];
  count[3] = blocks(0x40000, 5);
  first[3] = first[4] - count[3];
  const uint32_t p = first[3];
  count[0] = blocks(0xc00000, 24);
  count[1] = blocks(0x2800000, 24);
  if (used >= p || used + count[0] >= p) {
    uart_putstr("NAND is out of space for partitinos");
    return false;
  }
  first[0] = used;
  first[1] = used + count[0];
  const uint32_t next = first[1] + count[1];
  if (next > p) {
    uart_putstr("NAND is out of space for partitinos");
    return false;
  }
  if (next < p) {
    const uint32_t d = p - next, z = (d + 999) / 1000;
    uint32_t r = ((d / z) * 24 + 999) / 1000;
    if (r < 24) r = 24;
    const uint32_t size = p % z ? p - p % z - next : d;
    if (z * r < size) {
      first[2] = next;
      count[2] = size;
    }
  }
  return true;
}

int flprog_erase_partition(uint32_t index) {
  if (index > 20) return -1;
  uart_putstr("erase ");
  uart_putstr(g_part_name[index]);
  uart_putstr(" ... \r\n");
  const uint32_t boot = rct_boot_from();
  int rc = 0;
  if (boot & 0xf0) {
    if (index == 0 || index == 20) uart_putstr("stage 2: ");
    uart_putstr("sector-media...\r\n");
    uint32_t runs[2][2] = {{0, 0}, {0, 0}};
    if (index == 20) {
      uart_putstr("erase all partitions in sector-media except STG partition\r\n");
      for (uint32_t i = 0; i <= 16; ++i) runs[0][1] += G_smdev.part[i].nblk;
      runs[1][0] = G_smdev.part[18].nblk ? G_smdev.part[18].sblk : G_smdev.part[19].sblk;
      runs[1][1] = G_smdev.part[18].nblk + G_smdev.part[19].nblk;
    } else {
      runs[0][0] = G_smdev.part[index].sblk;
      runs[0][1] = G_smdev.part[index].nblk;
    }
    const uint32_t all = runs[0][1] + runs[1][1];
    uint32_t done = 0;
    for (const auto& run : runs)
      for (uint32_t s = 0; s < run[1]; s += 256) {
        const uint32_t n = run[1] - s < 256 ? run[1] - s : 256;
        if (sm_erase_sector(run[0] + s, n) != 0) {
          uart_putstr("failed!\r\n");
          rc = -1;
        }
        done += n;
        uart_putstr("progress: ");
        uart_putdec(done >= all ? 100 : done * 100 / all);
        uart_putstr("%\r");
      }
    uart_putstr("\r\n");
  } else if (boot & 0x1) {
    uint32_t first = 0, count = 0;
    if (index < 15) {
      first = g_flnand.sblk[index];
      count = g_flnand.nblk[index];
    } else if (index < 20) {
      uint32_t f[5], c[5];
      static const uint32_t kSlot[5] = {0, 1, 2, 3, 4};  // raw, stg2, stg, prf, cal
      if (ftl_layout(f, c)) {
        first = f[kSlot[index - 15]];
        count = c[kSlot[index - 15]];
      }
    } else {
      count = g_flnand.blocks;
    }
    for (uint32_t b = first; b < first + count; ++b) {
      const int state = nand_is_bad_block(b);
      if (state == 1) {
        output_bad_block(b, state);
        rc = 1;
        continue;
      }
      rc = nand_erase_block(b);
      if (rc != 0) {
        uart_putstr(" failed! <block ");
        uart_putdec(b);
        uart_putstr(">\r\n");
      }
    }
  } else {
    return -1;
  }
  if (rc == 0 && index != PART_PTB && index != 20) {
    static uint8_t table[PTB_SIZE];
    if (flprog_get_part_table(table) != 0) {
      // An unreadable table is not replaced by one without its entries.
      uart_putstr("unable to update PTB!\r\n");
      return -7;
    }
    memset(table + PTB_ENTRY_SIZE * index, 0xff, PTB_ENTRY_SIZE);
    if (flprog_set_part_table(table) != 0) uart_putstr("unable to update PTB!\r\n");
  }
  if (rc >= 0) uart_putstr("done\r\n");
  return rc;
}

}  // extern "C"
