// The chip's boot ROM (see boot_rom.h).
#include "sim/harness/boot_rom.h"

#include <cstring>

#include "sim/board/nand_chip.h"
#include "sim/harness/code_head.h"
#include "src/bld/bld.h"

namespace harness {

namespace {

constexpr uint32_t kBootBytes = 2048;

// The routines built into the chip, by the name a bootstrap head gives.
const struct {
  const char* name;
  BootstrapFn fn;
} kBuiltins[] = {{"bst_reset", &bst_reset}};

constexpr uint32_t kSecondPlaces[] = {1, 2};

// The 2 KiB at page `page` of block `block` on.
bool read_place(sim::NandChip& chip, uint32_t block, uint32_t page, std::vector<uint8_t>* out) {
  const auto& g = chip.geometry();
  out->assign(kBootBytes, 0xff);
  std::vector<uint8_t> rec(chip.record_size());
  for (uint32_t p = 0; p * g.page_size < kBootBytes; ++p) {
    if (!chip.read_page(block, page + p, rec.data())) return false;
    std::memcpy(out->data() + p * g.page_size, rec.data(),
                std::min<uint32_t>(g.page_size, kBootBytes - p * g.page_size));
  }
  return true;
}

bool read_block0(sim::NandChip& chip, std::vector<uint8_t>* out) { return read_place(chip, 0, 0, out); }

// The first page of a block's last 2 KiB.
uint32_t tail_page(sim::NandChip& chip) {
  const auto& g = chip.geometry();
  const uint32_t n = (kBootBytes + g.page_size - 1) / g.page_size;
  return g.pages_per_block > n ? g.pages_per_block - n : 0;
}

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

namespace {

bool has_head(const std::vector<uint8_t>& b) {
  return rd32(b.data()) == codehead::kMagic &&
         rd32(b.data() + 8) == static_cast<uint32_t>(codehead::code_kind::bootstrap);
}

// Checks the bootstrap of one place: "" and *out, or why it cannot run.
std::string check_place(const std::vector<uint8_t>& b, BootRomImage* out) {
  // The head's total size says how much of the 2 KiB is the image.
  const uint32_t total = rd32(b.data() + 20);
  if (rd32(b.data()) != codehead::kMagic) return "no bootstrap in block 0";
  if (total < codehead::kHeadSize || total > kBootBytes) return "bootstrap size " + std::to_string(total);
  codehead::code_head h;
  const std::string e = codehead::check(b.data(), total, codehead::code_kind::bootstrap, &h);
  if (!e.empty()) return e;
  if (h.code_size < BST_IMAGE_HEAD) return "bootstrap parameter block too short";
  for (const auto& f : kBuiltins)
    if (h.entry == f.name) {
      out->bytes.assign(b.begin() + h.code_offset, b.begin() + h.code_offset + h.code_size);
      out->entry = f.fn;
      return "";
    }
  return "no built-in routine " + h.entry;
}

}  // namespace

bool boot_rom_has_bootstrap(sim::NandChip& chip) {
  std::vector<uint8_t> b;
  if (read_block0(chip, &b) && has_head(b)) return true;
  for (uint32_t blk : kSecondPlaces)
    if (blk < chip.total_blocks() && read_place(chip, blk, tail_page(chip), &b) && has_head(b)) return true;
  return false;
}

std::string boot_rom_read(sim::NandChip& chip, BootRomImage* out) {
  std::vector<uint8_t> b;
  // Block 0's reason is the one told when no place holds a bootstrap.
  std::string why = read_block0(chip, &b) ? check_place(b, out) : "block 0 does not read";
  if (why.empty()) return "";
  for (uint32_t blk : kSecondPlaces)
    if (blk < chip.total_blocks() && read_place(chip, blk, tail_page(chip), &b) && check_place(b, out).empty())
      return "";
  return why;
}

}  // namespace harness
