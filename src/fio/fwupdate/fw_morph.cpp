// The firmware morph (see fw_morph.h).
#include "src/fio/fwupdate/fw_morph.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/crc32.h"
#include "src/base/inflate.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fwupdate/fw_prog.h"
#include "src/fio/nand/fw_part.h"
#include "src/base/byteorder.h"

namespace {

constexpr ID kPool = 1;  // the general memory pool
constexpr uint32_t kSlack = 260;

// The path narrowed for the messages (characters above 0x7f as '?').
void narrow(const char16_t* path, char* out, uint32_t room) {
  uint32_t i = 0;
  for (; path[i] && i + 1 < room; ++i) out[i] = path[i] < 0x80 ? static_cast<char>(path[i]) : '?';
  out[i] = 0;
}

// The kernel's image inside the file: a firmware file (the file header
// names the kernel's partition image) or one partition image. Its
// payload's place and length when the header's length and CRC-32 check.
bool kernel_image(const uint8_t* file, uint32_t size, uint32_t* at, uint32_t* len, uint32_t* flag) {
  uint32_t image = 0, end = size;
  if (size >= FW_FILE_HEADER_SIZE && fw_check_file_header(file) == 0) {
    image = load_le32(file + 4 * FW_PART_PRI);
    end = load_le32(file + 128 + 4 * FW_PART_PRI);
    if (image == 0 || end <= image || end > size) return false;
  }
  if (end - image < FW_PART_HEADER_SIZE) return false;
  fw_img_header h{};
  fw_img_header_parse(file + image, &h);
  if (h.magic != FW_IMAGE_MAGIC || h.img_len == 0 || h.img_len > end - image - FW_PART_HEADER_SIZE) return false;
  if (crc32_compute(file + image + FW_PART_HEADER_SIZE, h.img_len) != h.crc32) return false;
  *at = image + FW_PART_HEADER_SIZE;
  *len = h.img_len;
  *flag = h.flag;
  return true;
}

// Overlap of two byte ranges.
bool overlaps(const uint8_t* a, uint32_t an, const uint8_t* b, uint32_t bn) { return a < b + bn && b < a + an; }

// The morph with the task's paths in UTF-16; returns only on failure.
void morph(const char16_t* path, uint32_t addr) {
  char name[128];
  narrow(path, name, sizeof name);
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0) {
    printk("morph failed: unable to fstat '%s'!", name);
    return;
  }
  if (st.size == 0 || st.size > DRAM_SIZE) {
    printk("morph failed: '%s' is not a valid image!", name);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(st.size);
  VP blk = nullptr;
  if (get_mpl(kPool, size + kSlack, &blk) != E_OK || blk == nullptr) {
    printk("morph failed: unable to allocate %d bytes of buffer!", static_cast<int>(size + kSlack));
    return;
  }
  uint8_t* buf = static_cast<uint8_t*>(blk);
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) {
    printk("morph failed: unable to open '%s'!", name);
    rel_mpl(kPool, blk);
    return;
  }
  uint32_t got = 0;
  while (got < size) {
    const uint32_t n = ff_fread(buf + got, 1, size - got, f);
    if (n == 0) break;
    got += n;
  }
  ff_fclose(f);
  if (got != size) {
    printk("morph failed: read error in '%s'!", name);
    rel_mpl(kPool, blk);
    return;
  }
  // The image must check and fit DRAM at its load address: a file that
  // would start garbage is refused while the running firmware can still
  // say so.
  // A compressed kernel (the image's gzip flag) is inflated to its load
  // address: its trailer gives the length it must have room for there.
  uint32_t at = 0, len = 0, flag = 0;
  const bool ok = kernel_image(buf, size, &at, &len, &flag);
  const bool gz = ok && (flag & FW_IMG_FLAG_GZIP) != 0;
  const uint32_t out_len = gz ? gzip_isize(buf + at, len) : len;
  if (!ok || (gz && (!gzip_is_member(buf + at, len) || out_len == 0)) || addr < DRAM_BASE ||
      addr - DRAM_BASE > DRAM_SIZE || out_len > DRAM_SIZE - (addr - DRAM_BASE)) {
    printk("morph failed: '%s' is not a valid image!", name);
    rel_mpl(kPool, blk);
    return;
  }
  uint8_t* dst = static_cast<uint8_t*>(dram_ptr(addr));
  const uint8_t* src = buf + at;
  // A member that lies where it inflates to moves to the top of DRAM first
  // (once nothing else runs), when that is clear of the output; else there
  // is no room to inflate it.
  uint8_t* top = static_cast<uint8_t*>(dram_ptr(DRAM_BASE + DRAM_SIZE - len));
  const bool move = gz && overlaps(src, len, dst, out_len);
  if (move && overlaps(top, len, dst, out_len)) {
    printk("morph failed: no room to inflate '%s'!", name);
    rel_mpl(kPool, blk);
    return;
  }
  printk_cont("Morphing...\r\n\r\n");
  arch_irq_disable();
  if (move) {
    memmove(top, src, len);
    src = top;
  }
  const char* error = nullptr;
  if (!gz)
    memmove(dst, src, len);
  else if (gzip_inflate(src, len, dst, out_len, &error) != static_cast<int32_t>(out_len))
    // What DRAM held at the load address is gone: the restart finds no
    // kernel there.
    printk("morph failed: '%s' does not inflate (%s)!", name, error ? error : "length error");
  arch_restart_image(addr, out_len);
}

}  // namespace

extern "C" void fw_morph(const char16_t* path, uint32_t addr) {
  const int mode = fs_get_codemode();
  fs_set_codemode(1);
  morph(path, addr);
  fs_set_codemode(mode);
}
