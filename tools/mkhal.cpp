// Writes the HAL image file: header, entry table, one code stub per entry
// (naming the HAL's code by its identity and entry number), the entry
// names and the data area with its stored defaults. With a code file, the
// HAL partition: the image, zeros up to the next 64-byte boundary, then a
// code head of kind HAL and the code (the HAL's code module).
//
//   mkhal <output file> [<code file>]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "hal/hal_image.h"
#include "hal/pll.h"
#include "hal/rct.h"
#include "sim/core/host_code.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/code_head.h"

namespace {

void put32(std::vector<uint8_t>& img, uint32_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) img.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

void put_str(std::vector<uint8_t>& img, uint32_t off, const char* s, uint32_t field) {
  const std::size_t n = std::strlen(s);
  if (n >= field) {
    std::fprintf(stderr, "mkhal: '%s' does not fit its %u-byte field\n", s, field);
    std::exit(1);
  }
  std::memcpy(&img.at(off), s, n);
}

std::vector<uint8_t> build() {
  std::vector<uint8_t> img(HAL_IMAGE_SIZE, 0);
  put_str(img, 0, HAL_SIGNATURE, HAL_HDR_LENGTH);
  put32(img, HAL_HDR_LENGTH, 0);  // written by the boot loader
  put32(img, HAL_HDR_VERSION, HAL_VERSION_WORD);
  put32(img, HAL_HDR_VERSION2, 0);
  put_str(img, HAL_HDR_CHIP, HAL_CHIP_NAME, 8);
  uint32_t name = HAL_NAMES_OFFSET;
  for (uint32_t n = 0; n < HAL_ENTRY_COUNT; ++n) {
    const uint32_t code = HAL_CODE_OFFSET + n * HAL_CODE_STRIDE;
    put32(img, HAL_ENTRY_TABLE + 8 * n, code);
    put32(img, HAL_ENTRY_TABLE + 8 * n + 4, name);
    put32(img, code, sim::kHostCodeMarker);
    put32(img, code + 4, HAL_CODE_IDENTITY);
    put32(img, code + 8, n);
    const std::size_t len = std::strlen(hal_entry_names[n]) + 1;
    if (name + len > HAL_DATA_OFFSET) {
      std::fprintf(stderr, "mkhal: the entry names overrun the data area\n");
      std::exit(1);
    }
    std::memcpy(&img.at(name), hal_entry_names[n], len);
    name = static_cast<uint32_t>((name + len + 3) & ~std::size_t(3));
  }
  // The zero record after the last entry is already there.
  // The relocation table (offsets from the base, relocated by the first
  // tsr_hal_init) and the reset and lock mask tables behind it.
  put32(img, HAL_RELOC_OFFSET, 4 * HAL_RELOC_WORDS);
  for (uint32_t i = 0; i < HAL_RELOC_WORDS; ++i) put32(img, HAL_RELOC_OFFSET + 4 + 4 * i, hal_reloc_offsets[i]);
  for (uint32_t i = 0; i < 5; ++i) put32(img, HAL_RESET_MASKS_OFFSET + 4 * i, tsr_reset_fio_mask_table[i]);
  for (uint32_t i = 0; i < TSR_PLL_COUNT; ++i) put32(img, HAL_LOCK_MASKS_OFFSET + 4 * i, tsr_pll_lock_mask_table[i]);
  // Stored defaults: the physical peripheral bases.
  const uint32_t d = HAL_DATA_OFFSET;
  const uint32_t bases[11] = {0x70170000, 0x70009000, 0x7000a000, 0x7000e000, 0x7000d000, 0x70005000,
                              0x7000b000, 0x60004000, 0x60013000, 0x60003000, 0x60010000};
  for (int i = 0; i < 11; ++i) put32(img, d + HAL_D_BASES + 4 * i, bases[i]);
  // The PLL state rows as stored (tsr_hal_init renews them); the
  // remembered divider outputs and the operating-mode state are 0.
  for (uint32_t p = 0; p < TSR_PLL_COUNT; ++p) {
    uint32_t row[TSR_S_PLL_ROW];
    tsr_pll_state_defaults(p, row);
    for (uint32_t w = 0; w < TSR_S_PLL_ROW; ++w) {
      put32(img, d + HAL_D_STATE + 4 * (TSR_S_PLL_STATE + TSR_S_PLL_ROW * p + w), row[w]);
    }
  }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: mkhal <output file> [<code file>]\n");
    return 2;
  }
  std::vector<uint8_t> img = build();
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> code =
        in ? std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}} : std::vector<uint8_t>{};
    if (code.empty()) {
      std::fprintf(stderr, "mkhal: cannot read %s\n", argv[2]);
      return 1;
    }
    img.resize(hal_host::kCodeHeadOffset, 0);
    const std::vector<uint8_t> payload = codehead::make_payload(codehead::code_kind::hal, code);
    img.insert(img.end(), payload.begin(), payload.end());
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(img.data(), 1, img.size(), f) != img.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "mkhal: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
