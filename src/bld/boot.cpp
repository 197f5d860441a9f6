// Partition loading and the kernel boot of the boot loader: one partition
// from flash into DRAM (its table entry's CRC-32, length and place checked
// first), the HAL image loaded, mapped at 0xfee00000 and initialised, the
// kernel chosen by the hot-boot state, the boot tag list, the hand-over.
#include "src/bld/bld.h"

#include <string.h>

#include "hal/hal_image.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kDramEnd = 0xc8000000u;
constexpr int kMediumNand = 1, kMediumSm = 3;

void put32(uint32_t bus, uint32_t v) { store_le32(dram_ptr(bus), v); }

// True when [addr, addr + len) lies in DRAM, clear of the running loader
// (its code, data, stacks and page tables below BLD_MEM_END).
bool fits_dram(uint32_t addr, uint32_t len) {
  if (addr < BLD_MEM_END || addr >= kDramEnd) return false;
  return len <= kDramEnd - addr;
}

// The partition's blocks as read for a load: the HAL and the kernel keep
// two copies (the first half of the partition's blocks, the second half),
// a firmware update writing the one the table does not name; the copy
// whose CRC-32 is the entry's is the image. Copy 0 is read from the
// partition's first block over the whole partition, as the flash
// programmer writes one copy there.
bool has_copies(uint32_t index, const ptb_part* e) {
  return (index == PART_HAL || index == PART_PRI) && g_flnand.nblk[index] >= 2 && !(e->flag & PART_FLAG_OOB);
}

int read_checked(uint32_t index, const ptb_part* e, uint8_t* dst) {
  const uint32_t first = g_flnand.sblk[index], count = g_flnand.nblk[index];
  if (nand_read_run(dst, first, count, e->img_len) == static_cast<int>(e->img_len) &&
      crc32(dst, e->img_len) == e->crc32)
    return 0;
  if (has_copies(index, e)) {
    const uint32_t half = count / 2;
    if (nand_read_run(dst, first + half, count - half, e->img_len) == static_cast<int>(e->img_len) &&
        crc32(dst, e->img_len) == e->crc32)
      return 0;
  }
  return -1;
}

void put_version(uint32_t v) {
  uart_putdec(v >> 16);
  uart_putchar('.');
  uart_putdec(v & 0xffffu);
}

}  // namespace

extern "C" {

const char* const g_part_name[21] = {"bst", "ptb", "bld", "hal", "pba", "pri",  "sec", "bak", "rmd", "rom", "dsp",
                                     "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal", "all"};
uint32_t g_tag_list;

int load_partition(int medium, uint32_t index, const ptb_part* e, int verbose, int force) {
  if (index == PART_PTB || index > 14) {
    uart_putstr("illegal partition ID.\r\n");
    return -1;
  }
  const char* name = g_part_name[index];
  if (e->magic != PTB_MAGIC) {
    uart_putstr(name);
    uart_putstr(" partition appears damaged... skipping\r\n");
    return -1;
  }
  if (e->img_len == 0 || e->img_len == 0xffffffffu) return -2;
  if (!force && (e->flag & PART_FLAG_NOLOAD)) return -3;
  const bool gz = (e->flag & PART_FLAG_GZIP) != 0;
  const uint32_t dst = gz ? BLD_GZIP_STAGING : e->mem_addr;
  if (verbose) {
    uart_putstr("loading ");
    uart_putstr(name);
    uart_putstr(" to 0x");
    uart_puthex(dst);
    uart_putstr("\r\n");
  }
  int rc = 0;
  // The image must fit its partition and land in DRAM away from the
  // loader (and, compressed, its output too); its bytes must give the
  // entry's CRC-32. Anything else is not started.
  const uint32_t room = medium == kMediumSm     ? G_smdev.part[index].nblk * G_smdev.sector_size
                        : index < PART_FIRMWARE ? g_flnand.nblk[index] * g_flnand.block_size
                                                : 0;
  if (e->img_len > room) {
    uart_putstr(name);
    uart_putstr(": image longer than its partition\r\n");
    rc = -1;
  } else if (!fits_dram(dst, e->img_len) || (gz && (!fits_dram(e->mem_addr, 1) || e->mem_addr == BLD_GZIP_STAGING))) {
    uart_putstr(name);
    uart_putstr(": load address outside DRAM\r\n");
    rc = -1;
  } else if (medium == kMediumSm) {
    uint8_t* p = static_cast<uint8_t*>(dram_ptr(dst));
    rc = read_part_sm(index, p, e->img_len);
    if (rc == 0 && crc32(p, e->img_len) != e->crc32) {
      uart_putstr("failed!\r\n");
      rc = -1;
    }
  } else if (medium != kMediumNand) {
    rc = -1;  // the other flash kinds have no reader here
  } else {
    uint8_t* p = static_cast<uint8_t*>(dram_ptr(dst));
    if (read_checked(index, e, p) != 0) {
      uart_putstr("failed!\r\n");
      rc = -1;
    }
  }
  if (rc == 0 && gz) {
    // The output may grow up to the staging area (or to the DRAM end when
    // the image goes above it).
    const uint32_t limit = e->mem_addr < BLD_GZIP_STAGING ? BLD_GZIP_STAGING : kDramEnd;
    rc = gunzip(name, BLD_GZIP_STAGING, BLD_GZIP_STAGING + e->img_len, e->mem_addr, limit - e->mem_addr);
    if (rc == 0) rc = -1;
  }
  if (rc < 0) {
    uart_putstr(name);
    uart_putstr(" - load_partition() failed!\r\n");
  }
  return rc;
}

int load_hal(void) {
  static uint8_t table[PTB_SIZE];
  const uint32_t flags = rct_boot_from();
  int rc = flprog_get_part_table(table);
  ptb_part e;
  ptb_part_get(table, PART_HAL, &e);
  bool loaded = false;
  if (rc == 0) {
    int medium = 0;
    if (flags & 0x1)
      medium = 1;
    else if (flags & 0x2)
      medium = 2;
    else if (flags & 0x200)
      medium = 5;
    else if (flags & 0x100)
      medium = 4;
    else if (flags & 0xf0)
      medium = 3;
    if (medium) {
      rc = load_partition(medium, PART_HAL, &e, 0, 0);
      loaded = true;
    }
  }
  if (rc != 0) {
    // No HAL from flash: one may already be in memory. A load that ran and
    // failed its check leaves bytes that must not be mistaken for it (an
    // empty entry or an unread table put nothing there).
    char* sig = static_cast<char*>(dram_ptr(HAL_LOAD_ADDR));
    if (loaded && rc != -2 && sig) sig[0] = 0;
    if (!sig || strncmp(sig, HAL_SIGNATURE, sizeof HAL_SIGNATURE) != 0) {
      uart_putstr("HAL is not present in system!\r\n");
      return rc;
    }
    e.img_len = reg_read32(HAL_LOAD_ADDR + HAL_HDR_LENGTH);
    e.mem_addr = HAL_LOAD_ADDR;
  }
  // A length word that no loader wrote (0, or all ones in an image placed
  // by other means) maps the image's own size.
  if (e.img_len == 0 || e.img_len == 0xffffffffu) e.img_len = HAL_IMAGE_SIZE;
  // Map the window: the coarse table behind the level-1 entry of
  // 0xfee00000, small pages over the image and one page beyond.
  const uint32_t ctrl = cp15_read(1, 0, 0, 0);
  cp15_write(1, 0, 0, 0, ctrl & ~1u);
  put32(BLD_PAGETABLE + (HAL_WINDOW >> 20) * 4, BLD_PAGETABLE_HAL | 0x1u);
  const uint32_t base = e.mem_addr & ~0xfffu;
  for (uint32_t i = 0; i < 256; ++i) {
    const bool mapped = uint64_t(i) * 4096u <= uint64_t(e.img_len) + 4096u;
    put32(BLD_PAGETABLE_HAL + 4 * i, mapped ? (base + i * 4096u) | 0xffeu : 0);
  }
  cp15_write(8, 0, 6, 0, 0);
  cp15_write(1, 0, 0, 0, ctrl | 1u);
  arch_code_attach(e.mem_addr, e.img_len);
  g_haladdr = HAL_WINDOW;
  reg_write32(HAL_WINDOW + HAL_HDR_LENGTH, e.img_len);
  (void)bld_hal_call(0, 0x70000000u, 0x60000000u, 0, 0);
  // The load's result: a HAL found in memory after a failed load is
  // started all the same, and the failure is still told.
  return rc;
}

void setup_kernel_tags(uint32_t kernel, const char* cmdline, uint32_t mem_start, uint32_t mem_size,
                       uint32_t initrd_start, uint32_t initrd_size) {
  uint32_t base = BLD_TAG_BASE, start = mem_start, size = mem_size;
  if (kernel > 0xc1000000u) {
    base = kernel & ~0xfffffu;
    start = base;
    size = 0xc0000000u + mem_size - base;
  }
  // A list that would run into the kernel (loaded on the 1 MiB boundary
  // or less than the list's length above it) goes to the default place.
  uint32_t cmd_len = 0;
  if (cmdline)
    while (cmdline[cmd_len] && cmd_len < PTB_CMDLINE_MAX) ++cmd_len;
  const uint32_t list_bytes =
      20 + 16 + (initrd_start && initrd_size ? 16 : 0) + (cmd_len ? 4 * (cmd_len + 1 + 3) : 0) + 8;
  if (base != BLD_TAG_BASE && base + list_bytes > kernel) base = BLD_TAG_BASE;
  uint32_t p = base;
  put32(p, 5);
  put32(p + 4, 0x54410001u);
  put32(p + 8, 1);
  put32(p + 12, 4096);
  put32(p + 16, 0);
  p += 20;
  put32(p, 4);
  put32(p + 4, 0x54410002u);
  put32(p + 8, size);
  put32(p + 12, start);
  p += 16;
  if (initrd_start && initrd_size) {
    put32(p, 4);
    put32(p + 4, 0x54420005u);
    put32(p + 8, initrd_start);
    put32(p + 12, initrd_size);
    p += 16;
  }
  if (cmdline && cmdline[0]) {
    uint32_t len = 0;
    while (cmdline[len] && len < PTB_CMDLINE_MAX) ++len;
    const uint32_t n = len + 1;
    put32(p, n + 3);
    put32(p + 4, 0x54410009u);
    char* text = static_cast<char*>(dram_ptr(p + 8));
    memcpy(text, cmdline, len);
    text[len] = 0;
    p += 4 * (n + 3);
  }
  put32(p, 0);
  put32(p + 4, 0);
  g_tag_list = base;
}

int boot_from_flash(const char* cmdline, int verbose) {
  static uint8_t table[PTB_SIZE];
  const uint32_t flags = rct_boot_from();
  // The partitions come from the NAND, or from the card when the chip
  // boots from sector media.
  int medium = 0;
  if (flags & 0xf0)
    medium = kMediumSm;
  else if (flags & 0x1)
    medium = kMediumNand;
  else
    return -1;
  const int t = flprog_get_part_table(table);
  if (t != 0) return t;
  if (verbose) {
    print_part_table(table);
    for (uint32_t i = 0; i < PART_FIRMWARE; ++i) {
      uart_putstr(g_part_name[i]);
      uart_putstr(":");
      uart_putdec(medium == kMediumSm ? G_smdev.part[i].sblk : g_flnand.sblk[i]);
      uart_putstr("/");
      uart_putdec(medium == kMediumSm ? G_smdev.part[i].nblk : g_flnand.nblk[i]);
      uart_putstr("\r\n");
    }
    uart_putstr("\r\n");
  }
  const bool hot = hotboot_flag != 0;
  const uint32_t pat = hotboot_pattern;
  const int force = hot ? 1 : 0;
  uint32_t kernel = 0, initrd_start = 0, initrd_size = 0;
  int rc = -1;
  ptb_part e;
  if (!hot || (pat & (1u << 4))) {
    ptb_part_get(table, PART_RMD, &e);
    rc = load_partition(medium, PART_RMD, &e, verbose, force);
    if (rc >= 0) {
      initrd_start = e.mem_addr;
      initrd_size = rc > 0 ? static_cast<uint32_t>(rc) : e.img_len;
    }
  }
  if (!hot || (pat & (1u << 5))) {
    ptb_part_get(table, PART_ROM, &e);
    rc = load_partition(medium, PART_ROM, &e, verbose, force);
  }
  const uint32_t kernels[3][2] = {{PART_BAK, 1u << 3}, {PART_SEC, 1u << 2}, {PART_PRI, 1u << 1}};
  bool bak_tried = false, pri_tried = false;
  for (const auto& k : kernels) {
    const bool want = k[0] == PART_PRI ? (!hot || (pat & k[1])) : (hot && (pat & k[1]));
    if (!want) continue;
    ptb_part_get(table, k[0], &e);
    rc = load_partition(medium, k[0], &e, verbose, force);
    if (rc >= 0) kernel = e.mem_addr;
    bak_tried = bak_tried || k[0] == PART_BAK;
    pri_tried = pri_tried || k[0] == PART_PRI;
  }
  // A primary kernel that did not load (damaged, cut short, refused by its
  // checks) is replaced by the backup kernel when the table holds one,
  // before the boot falls through to the next path.
  if (kernel == 0 && pri_tried && !bak_tried) {
    ptb_part_get(table, PART_BAK, &e);
    if (e.magic == PTB_MAGIC && e.img_len != 0 && e.img_len != 0xffffffffu) {
      rc = load_partition(medium, PART_BAK, &e, verbose, force);
      if (rc >= 0) kernel = e.mem_addr;
    }
  }
  if (kernel == 0) return rc;
  if (verbose) {
    uart_putstr("jumping to 0x");
    uart_puthex(kernel);
    uart_putstr(" ...\r\n");
  }
  net_stop();
  setup_kernel_tags(kernel, cmdline, 0xc0000000u, 0x08000000u, initrd_start, initrd_size);
  jump_to_kernel(kernel);
}

int read_part_nand(uint32_t index, uint8_t* dst, uint32_t len) {
  if (index == PART_PTB || index > 14) return -1;
  if (nand_read_run(dst, g_flnand.sblk[index], g_flnand.nblk[index], len) != static_cast<int>(len)) {
    uart_putstr("failed!\r\n");
    return -1;
  }
  return 0;
}

int read_part_sm(uint32_t index, uint8_t* dst, uint32_t len) {
  if (index == PART_PTB || index > 14) return -1;
  const int rc = sm_read_sector(G_smdev.part[index].sblk, dst, len);
  if (rc < 0) uart_putstr("failed!\r\n");
  return rc;
}

int boot_pba(const char* cmdline, int verbose) {
  static uint8_t table[PTB_SIZE];
  const uint32_t flags = rct_boot_from();
  int medium = 0;
  if (flags & 0xf0)
    medium = kMediumSm;
  else if (flags & 0x1)
    medium = kMediumNand;
  else
    return -1;
  const int t = flprog_get_part_table(table);
  if (t != 0) return t;
  ptb_part e;
  ptb_part_get(table, PART_PBA, &e);
  const int rc = load_partition(medium, PART_PBA, &e, verbose, 0);
  if (rc < 0 || e.mem_addr == 0) return rc < 0 ? rc : -1;
  if (verbose) {
    uart_putstr("jumping to 0x");
    uart_puthex(e.mem_addr);
    uart_putstr(" ...\r\n");
  }
  net_stop();
  setup_kernel_tags(e.mem_addr, cmdline, 0xc0000000u, 0x08000000u, 0, 0);
  jump_to_kernel(e.mem_addr);
}

// The version and date words of the DSP image's code and memd sections
// (at section offsets 0x20 and 0x24; the section table at the image start
// gives each section's offset).
void dsp_part_hdr_parse(const uint8_t* raw, DSP_PART_HDR* out) {
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t* e = raw + 16 * i;
    out->section[i].offset = e[0] | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
    out->section[i].size = e[4] | uint32_t(e[5]) << 8 | uint32_t(e[6]) << 16 | uint32_t(e[7]) << 24;
    out->section[i].crc32 = e[8] | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
    out->section[i].reserved = e[12] | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16 | uint32_t(e[15]) << 24;
  }
}

void report_dsp_version(uint32_t image) {
  static const char* const kLabel[2][2] = {{"dsp code version: ", "dsp code date: "},
                                           {"dsp memd version: ", "dsp memd date: "}};
  const uint8_t* table = static_cast<const uint8_t*>(dram_ptr(image));
  DSP_PART_HDR hdr = {};
  const bool have = table && dram_ptr(image + 0x2f);
  if (have) dsp_part_hdr_parse(table, &hdr);
  for (uint32_t sec = 0; sec < 2; ++sec) {
    const uint32_t off = hdr.section[sec].offset;
    const uint8_t* w = have ? static_cast<const uint8_t*>(dram_ptr(image + off + 0x20)) : nullptr;
    const bool ok = w && dram_ptr(image + off + 0x27);
    const uint32_t ver = ok ? (w[0] | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24) : 0;
    const uint32_t date = ok ? (w[4] | uint32_t(w[5]) << 8 | uint32_t(w[6]) << 16 | uint32_t(w[7]) << 24) : 0;
    uart_putstr(kLabel[sec][0]);
    if (ok) {
      put_version(ver);
    } else {
      uart_putstr("Can't read");
    }
    uart_putstr("\r\n");
    uart_putstr(kLabel[sec][1]);
    if (ok) {
      uart_putdec(date >> 16);
      uart_putstr("/");
      uart_putdec((date >> 8) & 0xffu);
      uart_putstr("/");
      uart_putdec(date & 0xffu);
    } else {
      uart_putstr("Can't read");
    }
    uart_putstr("\r\n");
  }
}

void print_ptb_entry(const char* name, const ptb_part* e) {
  if (e->magic != PTB_MAGIC) {
    uart_putstr(name);
    uart_putstr(": partition appears damaged...\r\n");
    return;
  }
  if (e->img_len == 0 || e->img_len == 0xffffffffu) return;
  uart_putstr(name);
  uart_putstr(": 0x");
  uart_puthex(e->crc32);
  uart_putstr(" ");
  put_version(e->ver_num);
  uart_putstr(" \t(");
  if ((e->ver_date >> 16) == 0)
    uart_putstr("0000");
  else
    uart_putdec(e->ver_date >> 16);
  uart_putstr("/");
  uart_putdec((e->ver_date >> 8) & 0xffu);
  uart_putstr("/");
  uart_putdec(e->ver_date & 0xffu);
  uart_putstr(")\t0x");
  uart_puthex(e->mem_addr);
  uart_putstr(" 0x");
  uart_puthex(e->flag);
  uart_putstr(" (");
  uart_putdec(e->img_len);
  uart_putstr(")\r\n");
}

void print_part_table(const uint8_t* table) {
  for (uint32_t i = 0; i < 12; ++i) {
    ptb_part e;
    ptb_part_get(table, i, &e);
    print_ptb_entry(g_part_name[i], &e);
  }
}

}  // extern "C"
