// The raw NAND flash chip of the camera (HY27UF081G2A by default: 1024 blocks
// of 64 pages of 2048 + 64 bytes, ID AD F1 80 1D), with one to four dies
// ("banks") on the bus.
//
// Contents are page records (main area then spare area). Erased bytes are
// 0xff; a program ANDs its bytes into the page (NAND cells only go from 1 to
// 0), and every program of a page counts as one partial program: more than
// kPartialLimit programs of one page between two erases are counted as
// violations (the data sheet allows four). Factory bad blocks carry a
// non-0xff byte in the spare of page 0 (byte 0 for 64-byte spares, byte 5
// for 16-byte spares).
//
// Faults for tests: a program or erase of a given block that fails (status
// bit 0), a worn block whose every erase fails, a read fault, bit flips
// that a read returns on top of the stored data, an absent chip (no
// answer), and a power cut after the N-th program from now: that program is
// torn (each bit it should clear is cleared or not at random) and the chip
// then ignores everything until power_on(). A copy-back program counts as
// a program (it can be torn the same way).
//
// Backing image file: the page records of all dies in order, exactly
// banks x blocks x pages x (page + spare) bytes. A missing file is created
// erased with the factory bad blocks given; a file of another size is
// refused.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct NandGeometry {
  std::uint32_t id = 0xadf1801du;  // maker, device, third, fourth ID byte (top down)
  std::uint32_t page_size = 2048;
  std::uint32_t spare_size = 64;
  std::uint32_t pages_per_block = 64;
  std::uint32_t blocks_per_bank = 1024;
  std::uint32_t banks = 1;
  // Copy-back: the block-number bits (within a bank) that select a plane or
  // die; a copy-back program must stay in the bank and plane it was read
  // from. copyback false: the part has no copy-back commands.
  std::uint32_t plane_mask = 1024;
  bool copyback = true;
};

class NandChip {
 public:
  static constexpr unsigned kPartialLimit = 4;
  // NAND status byte bits.
  static constexpr std::uint8_t kStatusFail = 0x01, kStatusReady = 0x40, kStatusNotProtected = 0x80;

  explicit NandChip(NandGeometry g = {});

  const NandGeometry& geometry() const { return g_; }
  std::uint32_t record_size() const { return g_.page_size + g_.spare_size; }
  std::uint32_t total_blocks() const { return g_.blocks_per_bank * g_.banks; }
  std::uint64_t image_size() const;

  // Image file: open (create when missing) and write back. An empty string
  // is returned on success, else the reason ("wrong size ...").
  std::string open_image(const std::string& path);
  std::string save_image(const std::string& path) const;
  // The same for the image file given to open_image (no-op without one):
  // only the blocks changed since it was opened or last saved are written,
  // in place.
  std::string save();

  // Factory bad block: erased with the maker's mark in page 0.
  void set_factory_bad(std::uint32_t block);

  // ---- operations of the controller (block numbers over all dies) ----
  bool present() const { return present_ && alive_; }
  bool bank_present(std::uint32_t bank) const { return present() && bank < g_.banks; }
  std::uint32_t read_id(std::uint32_t bank) const { return bank_present(bank) ? g_.id : 0; }
  // Reads one page record into out (record_size() bytes): stored data with
  // the bit flips of the page applied. False on a read fault or no chip.
  bool read_page(std::uint32_t block, std::uint32_t page, std::uint8_t* out);
  // Programs one page record (0xff bytes leave cells as they are); returns
  // the status byte.
  std::uint8_t program_page(std::uint32_t block, std::uint32_t page, const std::uint8_t* rec, bool write_enabled);
  std::uint8_t erase_block(std::uint32_t block, bool write_enabled);
  // Copy-back: "read for copy-back" (00h-35h) loads a page record into the
  // chip's page register without sending it out (false on a read fault, no
  // chip or a part without copy-back); "program for copy-back" (85h-10h)
  // programs the register into another page of the same bank and plane and
  // returns the status byte: fail for another bank or plane or without a
  // loaded register. The register carries the stored bits as they are (no
  // error correction on the way).
  bool read_for_copyback(std::uint32_t block, std::uint32_t page);
  std::uint8_t program_for_copyback(std::uint32_t block, std::uint32_t page, bool write_enabled);
  // Plane of a block for copy-back (its bank and plane bits).
  std::uint32_t copyback_plane(std::uint32_t block) const;
  // Status of the last program or erase.
  std::uint8_t status() const { return status_; }

  // ---- faults ----
  void set_present(bool on) { present_ = on; }
  void fail_program(std::uint32_t block, std::uint32_t page) { prog_fail_.insert(key(block, page)); }
  void fail_erase(std::uint32_t block) { erase_fail_.insert(block); }
  void fail_read(std::uint32_t block, std::uint32_t page) { read_fail_.insert(key(block, page)); }
  // A bit that reads flipped (data byte index within the page record).
  void flip_bit(std::uint32_t block, std::uint32_t page, std::uint32_t byte, unsigned bit);
  void clear_faults();
  // The program after `n` more successful ones is torn, then the power is off
  // (power_on() brings it back; an armed cut stays armed through it).
  // With spare_made_it the torn program's spare bytes are all programmed and
  // only its main area is torn (the worst case for checks kept in the spare).
  void cut_power_after(std::uint64_t n, std::uint32_t seed, bool spare_made_it = false);
  void cancel_power_cut() { cut_at_ = 0; }
  bool power_was_cut() const { return !alive_; }
  void power_on() { alive_ = true; }

  // ---- counters and direct access for tests ----
  std::uint64_t programs() const { return programs_; }
  std::uint64_t copybacks() const { return copybacks_; }
  std::uint64_t copybacks_refused() const { return copybacks_refused_; }
  std::uint64_t erases() const { return erases_; }
  std::uint64_t reads() const { return reads_; }
  std::uint64_t partial_violations() const { return violations_; }
  // Programs that met a page that was not blank where they wrote: a byte
  // written whose stored cells were already cleared where the program
  // keeps them set (the stored byte is then not the one programmed).
  std::uint64_t overwrites() const { return overwrites_; }
  std::uint8_t* record(std::uint32_t block, std::uint32_t page);  // allocates the block
  unsigned program_count(std::uint32_t block, std::uint32_t page) const;

 private:
  static std::uint64_t key(std::uint32_t block, std::uint32_t page) {
    return (static_cast<std::uint64_t>(block) << 16) | page;
  }
  bool valid(std::uint32_t block, std::uint32_t page) const {
    return block < total_blocks() && page < g_.pages_per_block;
  }

  NandGeometry g_;
  // Block contents, allocated on first program (an absent block is erased).
  std::vector<std::vector<std::uint8_t>> blocks_;
  // Blocks changed since the image file was read or written (record()
  // marks its block: the caller may write through it).
  std::vector<bool> dirty_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> nprog_;  // programs per page since its erase
  std::string path_;
  bool present_ = true;
  bool alive_ = true;
  std::uint8_t status_ = kStatusReady | kStatusNotProtected;
  std::set<std::uint64_t> prog_fail_, read_fail_;
  std::set<std::uint32_t> erase_fail_;
  std::map<std::uint64_t, std::vector<std::pair<std::uint32_t, std::uint8_t>>> flips_;
  std::uint64_t cut_at_ = 0;  // programs_ value whose program is torn (0 = none)
  bool cut_spare_whole_ = false;
  std::mt19937 rng_{1};
  std::uint64_t programs_ = 0, erases_ = 0, reads_ = 0, violations_ = 0, overwrites_ = 0;
  std::vector<std::uint8_t> page_reg_;  // page register loaded for copy-back
  std::uint32_t page_reg_block_ = 0;
  bool page_reg_loaded_ = false;
  std::uint64_t copybacks_ = 0, copybacks_refused_ = 0;
};

}  // namespace sim
