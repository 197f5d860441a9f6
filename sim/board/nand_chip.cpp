/*
 * Models the flash as one byte vector per block, where an empty vector stands for an erased block.
 * Reads copy a page record out and add the injected bit flips; programs AND their bytes in, so it
 * takes an erase to bring bits back to 1. Both program and erase return 0 when the chip does not
 * answer. Changed blocks are marked dirty, which lets save() rewrite just those in the image file.
 * Copy-back is a read into the page register followed by an ordinary program.
 */
#include "sim/board/nand_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

NandChip::NandChip(NandGeometry g) : g_(g) {
  // With the default geometry this is 65536 pages of 2112 bytes, an image of 138,412,032 bytes.
  const std::uint64_t pages = static_cast<std::uint64_t>(total_blocks()) * g_.pages_per_block;
  size_ = pages * record_size();
  blocks_.resize(total_blocks());
  dirty_.assign(total_blocks(), true);
  nprog_.assign(pages, 0);
}

std::uint64_t NandChip::image_size() const { return size_; }

std::uint8_t* NandChip::record(std::uint32_t block, std::uint32_t page) {
  if (!valid(block, page)) return nullptr;
  std::vector<std::uint8_t>& b = blocks_[block];
  dirty_[block] = true;
  // An erased block has no storage yet, so it gets a full block of 0xff first. The returned
  // pointer is good until the block is erased or an image is loaded.
  if (b.empty()) b.assign(static_cast<size_t>(record_size()) * g_.pages_per_block, 0xff);
  return b.data() + static_cast<size_t>(page) * record_size();
}

unsigned NandChip::program_count(std::uint32_t block, std::uint32_t page) const {
  return valid(block, page) ? nprog_[static_cast<std::uint64_t>(block) * g_.pages_per_block + page] : 0;
}

std::string NandChip::open_image(const std::string& path) {
  path_ = path;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // A new, erased chip (with the marks set so far).
    std::string e = save_image(path);
    if (e.empty()) dirty_.assign(total_blocks(), false);
    return e;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size < 0 || static_cast<std::uint64_t>(size) != size_) {
    std::fclose(f);
    // Forgetting the path turns a later save() into a no-op, so the refused file is left
    // untouched.
    path_.clear();
    return "wrong size of NAND image " + path + ": " + std::to_string(size) + " bytes, expected " +
           std::to_string(size_);
  }
  const size_t bsize = static_cast<size_t>(record_size()) * g_.pages_per_block;
  std::vector<std::uint8_t> buf(bsize);
  const std::vector<std::uint8_t> erased(bsize, 0xff);
  for (std::uint32_t b = 0; b < total_blocks(); ++b) {
    if (std::fread(buf.data(), 1, bsize, f) != bsize) {
      std::fclose(f);
      return "cannot read NAND image " + path;
    }
    // A block of nothing but 0xff is kept as an empty vector, the same form that erase_block()
    // leaves.
    if (std::memcmp(buf.data(), erased.data(), bsize) == 0)
      blocks_[b].clear();
    else
      blocks_[b] = buf;
  }
  std::fclose(f);
  dirty_.assign(total_blocks(), false);
  return {};
}

std::string NandChip::save_image(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "cannot create NAND image " + path;
  const size_t bsize = static_cast<size_t>(record_size()) * g_.pages_per_block;
  const std::vector<std::uint8_t> erased(bsize, 0xff);
  bool ok = true;
  for (const auto& b : blocks_) ok = ok && std::fwrite(b.empty() ? erased.data() : b.data(), 1, bsize, f) == bsize;
  // fclose() comes first in the expression so that the file is closed even after a failed write.
  // Its result counts too, since buffered data may only reach the disk here.
  ok = std::fclose(f) == 0 && ok;
  return ok ? std::string{} : "cannot write NAND image " + path;
}

std::string NandChip::save() {
  if (path_.empty()) return {};
  // "r+b" opens without truncating, so the blocks skipped below keep their contents in the file.
  std::FILE* f = std::fopen(path_.c_str(), "r+b");
  if (!f) {
    // The file went away: written whole again.
    std::string e = save_image(path_);
    if (e.empty()) dirty_.assign(total_blocks(), false);
    return e;
  }
  const size_t bsize = static_cast<size_t>(record_size()) * g_.pages_per_block;
  const std::vector<std::uint8_t> erased(bsize, 0xff);
  bool ok = true;
  for (std::uint32_t b = 0; b < total_blocks() && ok; ++b) {
    if (!dirty_[b]) continue;
    const std::vector<std::uint8_t>& d = blocks_[b];
    // Blocks lie back to back in the image: at 135,168 bytes each by default, block 3 starts at
    // byte 405,504.
    ok = std::fseek(f, static_cast<long>(b * bsize), SEEK_SET) == 0 &&
         std::fwrite(d.empty() ? erased.data() : d.data(), 1, bsize, f) == bsize;
  }
  ok = std::fclose(f) == 0 && ok;
  // The dirty marks stay set on failure, so the next save() writes these blocks again.
  if (!ok) return "cannot write NAND image " + path_;
  dirty_.assign(total_blocks(), false);
  return {};
}

void NandChip::set_factory_bad(std::uint32_t block) {
  if (block >= total_blocks()) return;
  std::uint8_t* r = record(block, 0);
  // By default the mark lands at byte 2048 of the record, the first spare byte. It is written
  // directly and does not count as a program.
  r[g_.page_size + (g_.spare_size == 16 ? 5 : 0)] = 0x00;
}

void NandChip::flip_bit(std::uint32_t block, std::uint32_t page, std::uint32_t byte, unsigned bit) {
  // The mask is XORed into what a read returns, so adding the same flip twice cancels it. The
  // stored data never changes.
  flips_[key(block, page)].push_back({byte, static_cast<std::uint8_t>(1u << (bit & 7))});
}

// Also disarms a pending power cut, but does not bring back a chip that is absent or already
// without power.
void NandChip::clear_faults() {
  prog_fail_.clear();
  read_fail_.clear();
  erase_fail_.clear();
  flips_.clear();
  cut_at_ = 0;
}

void NandChip::cut_power_after(std::uint64_t n, std::uint32_t seed, bool spare_made_it) {
  // With 10 programs done and n = 2, programs 11 and 12 run normally and number 13 is torn.
  cut_at_ = programs_ + n + 1;
  cut_spare_whole_ = spare_made_it;
  rng_.seed(seed);
}

bool NandChip::read_page(std::uint32_t block, std::uint32_t page, std::uint8_t* out) {
  if (!present() || !valid(block, page)) return false;
  ++reads_;
  // A read fault still counts as a read, and out is left unwritten.
  if (read_fail_.count(key(block, page))) return false;
  const std::vector<std::uint8_t>& b = blocks_[block];
  if (b.empty())
    std::memset(out, 0xff, record_size());
  else
    std::memcpy(out, b.data() + static_cast<size_t>(page) * record_size(), record_size());
  const auto it = flips_.find(key(block, page));
  if (it != flips_.end())
    for (const auto& [at, mask] : it->second)
      if (at < record_size()) out[at] ^= mask;
  return true;
}

std::uint8_t NandChip::program_page(std::uint32_t block, std::uint32_t page, const std::uint8_t* rec,
                                    bool write_enabled) {
  if (!present()) return 0;
  if (!valid(block, page)) return status_ = kStatusReady | kStatusNotProtected | kStatusFail;
  // The status lacks the not-protected bit but does not report a failure; neither the cells nor
  // the counters change.
  if (!write_enabled) return status_ = kStatusReady;  // protected: nothing happens
  std::uint8_t* r = record(block, page);
  std::uint8_t& n = nprog_[static_cast<std::uint64_t>(block) * g_.pages_per_block + page];
  // The fifth program of a page since its erase is the first violation. It is counted but still
  // carried out.
  if (++n > kPartialLimit) ++violations_;
  ++programs_;
  if (cut_at_ && programs_ == cut_at_) {
    // Torn: the cells were on their way; each bit to be cleared made it or not.
    std::uniform_int_distribution<int> pct(0, 100);
    // One draw sets how far the whole program got: at p = 0 no bit is cleared, at p = 100 nearly
    // all of them are.
    const int p = pct(rng_);
    for (std::uint32_t i = 0; i < record_size(); ++i) {
      if (cut_spare_whole_ && i >= g_.page_size) {
        r[i] &= rec[i];
        continue;
      }
      std::uint8_t keep = 0;
      for (int b = 0; b < 8; ++b)
        if (pct(rng_) >= p) keep |= static_cast<std::uint8_t>(1u << b);
      // Bits in keep survive although the data would clear them: 0xf0 with keep 0x05 turns a blank
      // byte into 0xf5.
      r[i] &= static_cast<std::uint8_t>(rec[i] | keep);
    }
    alive_ = false;
    return 0;
  }
  if (prog_fail_.count(key(block, page))) {
    // A failed program leaves part of the data behind.
    for (std::uint32_t i = 0; i < record_size(); i += 2) r[i] &= rec[i];
    return status_ = kStatusReady | kStatusNotProtected | kStatusFail;
  }
  bool overwrote = false;
  for (std::uint32_t i = 0; i < record_size(); ++i) {
    // A byte the program writes whose cells are already cleared where it
    // keeps them set: the page was not blank there.
    overwrote = overwrote || (rec[i] != 0xff && (rec[i] & ~r[i]) != 0);
    r[i] &= rec[i];
  }
  if (overwrote) ++overwrites_;
  return status_ = kStatusReady | kStatusNotProtected;
}

std::uint8_t NandChip::erase_block(std::uint32_t block, bool write_enabled) {
  if (!present()) return 0;
  if (block >= total_blocks()) return status_ = kStatusReady | kStatusNotProtected | kStatusFail;
  if (!write_enabled) return status_ = kStatusReady;
  ++erases_;
  // A failing erase is counted, yet leaves the data and the program counts as they were.
  if (erase_fail_.count(block)) return status_ = kStatusReady | kStatusNotProtected | kStatusFail;
  blocks_[block].clear();
  dirty_[block] = true;
  std::memset(&nprog_[static_cast<std::uint64_t>(block) * g_.pages_per_block], 0, g_.pages_per_block);
  return status_ = kStatusReady | kStatusNotProtected;
}

std::uint32_t NandChip::copyback_plane(std::uint32_t block) const {
  const std::uint32_t bank = block / g_.blocks_per_bank, in_bank = block % g_.blocks_per_bank;
  // The bank sits above the plane bits, so equal results mean the same bank and plane. With the
  // default mask of 1024 and 1024 blocks the plane part is 0, and only the bank matters.
  return (bank << 24) | (in_bank & (g_.blocks_per_bank - 1) & g_.plane_mask);
}

bool NandChip::read_for_copyback(std::uint32_t block, std::uint32_t page) {
  // Dropped before anything can fail, so a failed read never leaves an older page ready to be
  // programmed.
  page_reg_loaded_ = false;
  if (!g_.copyback) return false;
  page_reg_.resize(record_size());
  // Going through read_page() means that this counts as a read and that injected flips end up in
  // the register.
  if (!read_page(block, page, page_reg_.data())) return false;
  page_reg_block_ = block;
  page_reg_loaded_ = true;
  return true;
}

std::uint8_t NandChip::program_for_copyback(std::uint32_t block, std::uint32_t page, bool write_enabled) {
  if (!present()) return 0;
  const bool ok =
      page_reg_loaded_ && block < total_blocks() && copyback_plane(block) == copyback_plane(page_reg_block_);
  // One load serves one program attempt, even a refused one; the next needs a new
  // read_for_copyback().
  page_reg_loaded_ = false;
  if (!ok) {
    ++copybacks_refused_;
    return status_ = kStatusReady | kStatusNotProtected | kStatusFail;
  }
  ++copybacks_;
  return program_page(block, page, page_reg_.data(), write_enabled);
}

}  // namespace sim
