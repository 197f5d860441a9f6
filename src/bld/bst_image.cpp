// The bootstrap's header and parameter block (image bytes 0x000-0x0bf).
#include <string.h>

#include "hal/hal_image.h"
#include "src/bld/bld.h"
#include "src/base/byteorder.h"

namespace {

// Writes the header as little-endian words at fixed offsets into a zeroed buffer. The bootstrap
// reads the same offsets back: pll_dram_init takes the block at 0x010, loader the words from 0x070
// on. An offset changed here must change there too, and a slot that gets no write reads as zero.
void wr(uint8_t* p, uint32_t off, uint32_t v) { store_le32(p + off, v); }

}  // namespace

extern "C" void bst_build_image(uint8_t* out) {
  memset(out, 0, BST_IMAGE_HEAD);
  // An ARM branch counts words from eight bytes past itself: 0x9f * 4 + 8 = 0x284.
  wr(out, 0x000, 0xea00009fu);  // b 0x284: the reset code
  memcpy(out + 0x004, HAL_CHIP_NAME, 3);
  wr(out, 0x00c, HAL_VERSION_WORD);
  const uint32_t p = 0x010;
  wr(out, p + 0x00, 40);
  // The low two bits are 0, so pll_dram_init takes its kind == 0 sequence.
  wr(out, p + 0x0c, 0x00042154u);
  wr(out, p + 0x10, 0x28e9c8a3u);
  wr(out, p + 0x14, 0x00c72971u);
  wr(out, p + 0x18, 0x000000a3u);
  wr(out, p + 0x1c, 0x00020000u);
  wr(out, p + 0x20, 0x01001a63u);
  wr(out, p + 0x24, 0x01010000u);
  wr(out, p + 0x28, 0x01020000u);
  wr(out, p + 0x2c, 0x01030000u);
  wr(out, p + 0x34, 0x00000047u);
  wr(out, p + 0x38, 0x00020035u);
  wr(out, p + 0x3c, 0x00000061u);
  wr(out, p + 0x40, 0x00204830u);
  wr(out, p + 0x44, 0x00204830u);
  wr(out, p + 0x48, 0x1b111000u);
  wr(out, p + 0x4c, 0x00007ee5u);
  wr(out, p + 0x50, 0x3f770000u);
  wr(out, p + 0x54, 0x00068300u);
  wr(out, p + 0x58, 0x00000100u);
  wr(out, 0x06c, 0xffffffffu);
  wr(out, 0x070, BLD_LOAD_ADDR);
  const uint32_t more[5] = {0xc0010000u, 0xc0020000u, 0xc0030000u, 0xc0040000u, 5};
  for (uint32_t i = 0; i < 5; ++i) wr(out, 0x074 + 4 * i, more[i]);
  wr(out, 0x088, 0x11);
  wr(out, 0x08c, 0x20);
  // First block and block count for 2 KiB pages: the second copy starts at 3 + 4 / 2 = 5.
  wr(out, 0x090, 3);
  wr(out, 0x094, 4);
  wr(out, 0x098, 0x01200100u);
  wr(out, 0x09c, 1);
  const uint32_t timing[6] = {0x01010105u, 0x03030303u, 0x07041805u, 0x07041803u, 0x08030f01u, 0x00070702u};
  for (uint32_t i = 0; i < 6; ++i) wr(out, 0x0a0 + 4 * i, timing[i]);
}
