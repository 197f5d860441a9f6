// The partition table's bytes (see ptb_image.h).
#include "src/fio/nand/ptb_image.h"

#include <string.h>

#include "src/base/crc32.h"
#include "src/fio/nand/fw_part.h"
#include "src/base/byteorder.h"

namespace {

// Encodes and decodes the table and its meta block at fixed byte offsets through little-endian
// loads and stores, so host byte order and alignment don't matter. ptb_build_meta writes what
// ptb_meta_checks verifies; ptb_meta_parse decodes without checking, so a caller that needs a
// whole copy runs ptb_meta_checks first. No state is kept between calls.
constexpr uint32_t kMetaSize = 2048, kMetaMagicAt = 320, kMetaCrcAt = 2044;

}  // namespace

extern "C" {

void ptb_part_parse(const uint8_t* raw, ptb_part* out) {
  out->crc32 = load_le32(raw);
  out->ver_num = load_le32(raw + 4);
  out->ver_date = load_le32(raw + 8);
  out->img_len = load_le32(raw + 12);
  out->mem_addr = load_le32(raw + 16);
  out->flag = load_le32(raw + 20);
  out->magic = load_le32(raw + 24);
}

// Running it twice changes nothing more, because every repaired part now carries its magic.
void ptb_sanitize(uint8_t* t) {
  uint8_t* dp = t + FW_DEV_PARAM_OFFSET;
  if (load_le32(dp + FW_DEV_PARAM_SIZE - 4) != FW_PTB_MAGIC) {
    memset(dp, 0, FW_DEV_PARAM_SIZE);
    t[FW_AUTOBOOT_OFFSET] = 1;
    strncpy(reinterpret_cast<char*>(t + FW_CMDLINE_OFFSET), FW_DEFAULT_CMDLINE, FW_CMDLINE_MAX);
    store_le32(dp + FW_DEV_PARAM_SIZE - 4, FW_PTB_MAGIC);
  }
  for (uint32_t i = 0; i < 12; ++i) {
    uint8_t* e = t + FW_PTB_ENTRY_SIZE * i;
    if (load_le32(e + 24) == FW_PTB_MAGIC) continue;
    memset(e, 0, FW_PTB_ENTRY_SIZE);
    store_le32(e + 24, FW_PTB_MAGIC);
  }
}

void ptb_build_meta(uint8_t* mb, const uint32_t start[15], const uint32_t count[15], const char* const* names) {
  memset(mb, 0, kMetaSize);
  for (uint32_t i = 0; i < FW_PART_IDS; ++i) {
    uint8_t* e = mb + 16 * i;
    // start and count hold 15 elements; later ids get a name and keep zero numbers.
    if (i < FW_PART_FIRMWARE) {
      store_le32(e, start[i]);
      store_le32(e + 4, count[i]);
    }
    // At most 4 of the field's 8 bytes are written, so the name stays zero-terminated.
    strncpy(reinterpret_cast<char*>(e + 8), names[i], 4);
  }
  store_le32(mb + kMetaMagicAt, FW_META_MAGIC);
  // Computed last, since it covers the entries and the magic.
  store_le32(mb + kMetaCrcAt, crc32_compute(mb, kMetaCrcAt));
}

void ptb_meta_parse(const uint8_t* mb, ptb_meta* out) {
  for (uint32_t i = 0; i < 20; ++i) {
    const uint8_t* e = mb + 16 * i;
    out->part_info[i].sblk = load_le32(e);
    out->part_info[i].nblk = load_le32(e + 4);
    memcpy(out->part_info[i].name, e + 8, 8);
    out->part_info[i].name[8] = 0;
  }
  out->magic = load_le32(mb + kMetaMagicAt);
  out->crc32 = load_le32(mb + kMetaCrcAt);
}

int ptb_meta_checks(const uint8_t* mb) {
  return load_le32(mb + kMetaMagicAt) == FW_META_MAGIC && load_le32(mb + kMetaCrcAt) == crc32_compute(mb, kMetaCrcAt)
             ? 1
             : 0;
}

}  // extern "C"
