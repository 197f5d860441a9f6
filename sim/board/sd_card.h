// SD, SDHC, SDXC, MMC, SDIO and combined cards for the SD host model.
//
// A memory card keeps its blocks in a raw image file (a plain disk image:
// sector n at byte n x 512), created when missing and extended, sparse, to
// the card's capacity. SDSC cards take byte addresses, SDHC/SDXC and
// sector-mode MMC cards block numbers. The card follows the SD and MMC
// state machines (idle, ready, ident, stby, tran, data, rcv, prg) and answers
// R1 status bits as cards do: illegal commands, address and range errors,
// write-protect violations, the application-command bit.
//
// MMC 4.x cards have an EXT_CSD (card type, bus width and HS_TIMING written
// by CMD6, SEC_COUNT); SDIO cards have the CCCR, function basic registers
// and CIS tuples in function 0's register space and a 64 KiB register window
// in function 1; a combined card answers both sets of commands.
//
// A fault table makes commands fail: a CRC error or no answer on the command
// line, CRC errors or time-outs in the data phase, or a card that stays busy
// after the command; each fault for a number of times or for ever.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/soc/sd_host.h"

namespace sim {

class SdCard : public SdCardDevice {
 public:
  enum class Kind { kSdsc, kSdhc, kSdxc, kMmc, kSdio, kCombo };

  struct Config {
    Kind kind = Kind::kSdhc;
    std::string image;           // backing file; empty: no memory blocks
    std::uint64_t capacity = 0;  // bytes (multiple of 512)
    bool answers_cmd8 = true;    // false: a version 1.x card
    bool cmd8_bad_pattern = false;
    bool write_protect = false;
    bool high_speed = true;    // SD: switch function 1; MMC: 52 MHz card type
    bool mmc_wide_bus = true;  // MMC answers the bus tests at 4 and 8 bits
    unsigned sdio_functions = 1;
    Time command_us = 20;      // one command exchange
    Time read_block_us = 40;   // one 512-byte block read (scaled by size)
    Time write_busy_us = 100;  // programming after each written block
    std::uint32_t serial = 0x12345678u;
  };

  // What a fault entry does to its command.
  enum class Fault { kCmdCrc, kCmdTimeout, kDataCrc, kDataTimeout, kBusy };
  struct FaultEntry {
    Fault fault;
    int count = -1;    // times it still fires; -1 for ever
    Time busy_us = 0;  // kBusy: time the card stays busy
  };

  explicit SdCard(Config cfg);
  ~SdCard() override;
  SdCard(const SdCard&) = delete;
  SdCard& operator=(const SdCard&) = delete;

  // false when the image file could not be opened or sized.
  bool ok() const { return ok_; }
  const Config& config() const { return cfg_; }

  // Fault for a command; `app` for an application command (after CMD55).
  // opcode -1 applies to every command.
  void set_fault(int opcode, FaultEntry f, bool app = false);
  void clear_faults() { faults_.clear(); }
  void set_write_protect(bool on) { cfg_.write_protect = on; }

  // SdCardDevice
  void power(bool on) override;
  SdResponse command(unsigned opcode, std::uint32_t arg) override;
  SdDataStatus read_block(std::uint8_t* dst, unsigned size) override;
  SdDataStatus write_block(const std::uint8_t* src, unsigned size, Time& busy_us) override;
  void stop() override;
  bool write_protected() const override { return cfg_.write_protect; }
  Time command_time() const override { return cfg_.command_us; }
  Time block_time(unsigned size) const override { return cfg_.read_block_us * (size < 64 ? 64 : size) / 512; }
  bool lines_low() const override { return false; }

  // Test access.
  enum State { kIdle, kReady, kIdent, kStby, kTran, kData, kRcv, kPrg, kDis, kIna };
  State state() const { return state_; }
  std::uint16_t rca() const { return rca_; }
  unsigned bus_width() const { return bus_width_; }
  bool high_speed_on() const { return hs_on_; }
  std::uint8_t ext_csd(unsigned i) const { return ext_csd_[i & 511]; }
  std::uint8_t sdio_reg(unsigned fn, std::uint32_t addr) const;
  // Blocks read and written (sector units), for tests.
  std::uint64_t blocks_read() const { return blocks_read_; }
  std::uint64_t blocks_written() const { return blocks_written_; }
  std::uint64_t blocks_erased() const { return blocks_erased_; }
  // Memory writes taken whole (a single-block write with its block, a
  // multi-block one at its stop), and a hook called after each (the
  // simulator's power cut at a chosen write).
  std::uint64_t writes() const { return writes_; }
  void set_write_hook(std::function<void()> fn) { write_hook_ = std::move(fn); }
  // Size of a write-protect group (bytes).
  static constexpr std::uint64_t kWpGroupBytes = 1u << 20;
  static std::uint32_t next_mmc_rca_reset();

 private:
  enum DataOp { kOpNone, kOpReadMem, kOpWriteMem, kOpReadBuf, kOpWriteBusTest, kOpReadIo, kOpWriteIo };
  bool memory() const { return cfg_.kind != Kind::kSdio; }
  bool io() const { return cfg_.kind == Kind::kSdio || cfg_.kind == Kind::kCombo; }
  bool mmc() const { return cfg_.kind == Kind::kMmc; }
  bool block_addressed() const;
  std::uint32_t r1(std::uint32_t extra = 0);
  SdResponse short_answer(std::uint32_t w, Time busy = 0) const;
  SdResponse long_answer(const std::uint8_t* reg16) const;
  SdResponse memory_command(unsigned opcode, std::uint32_t arg, bool app);
  SdResponse io_command(unsigned opcode, std::uint32_t arg);
  void build_cid(std::uint8_t* out) const;
  void build_csd(std::uint8_t* out) const;
  void build_ext_csd();
  void build_sdio_regs();
  bool start_mem_read(std::uint32_t arg, bool multi);
  bool start_mem_write(std::uint32_t arg, bool multi);
  std::uint8_t* io_space(unsigned fn, std::uint32_t addr);
  SdDataStatus data_fault(SdDataStatus st);
  bool take_fault(unsigned opcode, bool app, Fault f, Time* busy = nullptr);
  bool has_fault(unsigned opcode, bool app, Fault f) const;

  Config cfg_;
  bool ok_ = false;
  int fd_ = -1;
  bool powered_ = false;
  State state_ = kIdle;
  bool app_next_ = false;
  bool app_cur_ = false;
  unsigned cur_opcode_ = 0;
  std::uint32_t pending_status_ = 0;  // error bits reported with the next R1
  std::uint16_t rca_ = 0;
  std::uint32_t ocr_ready_polls_ = 0;
  bool hcs_ = false;
  bool cmd8_ok_ = false;
  bool io_ready_ = false;
  unsigned bus_width_ = 1;
  bool hs_on_ = false;
  std::uint32_t block_len_ = 512;
  std::uint16_t preset_count_ = 0;
  // Erase range (bytes) and the write-protected groups.
  static constexpr std::uint64_t kNoAddr = ~std::uint64_t(0);
  std::uint64_t erase_start_ = kNoAddr, erase_end_ = kNoAddr;
  std::set<std::uint64_t> wp_groups_;
  std::uint64_t blocks_erased_ = 0;
  std::uint64_t writes_ = 0;
  std::function<void()> write_hook_;
  void write_done();
  DataOp op_ = kOpNone;
  std::uint64_t addr_ = 0;  // next byte of a memory transfer
  bool multi_ = false;
  std::vector<std::uint8_t> buf_;  // data of a buffer read
  std::vector<std::uint8_t> bus_test_;
  // SDIO: function 0 (CCCR, FBR, CIS) and function 1 register spaces.
  std::vector<std::uint8_t> fn0_;
  std::vector<std::uint8_t> fn1_;
  std::uint32_t io_addr_ = 0;
  bool io_inc_ = true;
  unsigned io_fn_ = 0;
  std::uint8_t ext_csd_[512] = {};
  std::map<int, FaultEntry> faults_;  // key: opcode + 64 for application commands; -1 all
  std::uint64_t blocks_read_ = 0, blocks_written_ = 0;
};

}  // namespace sim
