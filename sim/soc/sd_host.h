// The SD host controller of the SoC (physical 0x60002000, seen by the
// firmware at 0xd8002000), with its two card slots and its interrupt line 18.
//
// The register layout is the SD Host Controller Simplified Specification
// 2.00 as far as the firmware uses it, with the vendor power levels and two
// vendor registers:
//   0x00 SDMA system address (32)   0x04 block size (16): bits 0-11 size,
//   bits 12-14 SDMA buffer boundary 4 KiB << n   0x06 block count (16)
//   0x08 argument (32)   0x0c transfer mode (16): bit 0 DMA, 1 block count
//   enable, 2 auto CMD12, 4 read, 5 multiple blocks   0x0e command (16):
//   opcode bits 8-13, bit 5 data present, bit 4 index check, bit 3 CRC
//   check, bits 0-1 response (0 none, 1 136-bit, 2 48-bit, 3 48-bit busy);
//   writing its high byte starts the command
//   0x10-0x1f response (4 x 32): 48-bit answers bits 39-8 in 0x10; 136-bit
//   answers bits 127-8 in 0x10-0x1e
//   0x24 present state (32): bit 0 command inhibit, bit 1 data inhibit,
//   bits 16-18 card inserted, stable and its detect pin, bit 19
//   write-protect switch (1 = protected)
//   0x28 host control (8)   0x29 power control (8): bit 0 bus power, bits
//   5-7 voltage   0x2c clock control (16): bit 0 internal clock on, bit 1
//   stable (read-only), bit 2 card clock on, bits 8-15 divider
//   0x2e time-out control (8)   0x2f software reset (8): 1 all (every
//   register but the power control: the card stays powered), 2 command,
//   4 data; reads 0 (resets finish at once)
//   0x30 / 0x32 normal / error interrupt status (16, write 1 to clear;
//   normal bit 15 is the summary of the error status); normal bits: 0
//   command complete, 1 transfer complete, 3 DMA boundary, 6 insertion,
//   7 removal; error bits: 0 command time-out, 1 command CRC, 2 command end
//   bit, 4 data time-out, 5 data CRC, 6 data end bit
//   0x34 / 0x36 status enables, 0x38 / 0x3a signal enables (16)
//   0x40 capabilities (32): bits 24-26 3.3 V, 3.0 V, 1.8 V
//   0x60 vendor mode (32): bit 0 1.8 V signalling, bit 15 DDR
//   0x7c vendor line status (32): bits 0-2 data lines, bit 16 command line
// Interrupt line 18 is high while an enabled status bit is set and signalled.
//
// The slot that the controller talks to is chosen by the flash I/O
// controller (its route); the model asks a selector for it (slot 0 without
// one). Slot 0's card-detect switch drives interrupt line 24 (both edges are
// the firmware's choice) and GPIO 67: both low while a card is in.
//
// Commands and data take virtual time: each command its card's command
// latency, each block its card's block time, busy signalling as the card
// reports. SDMA stops at every buffer boundary with the DMA interrupt and
// goes on when the SDMA address register is written.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;
class GpioBanks;

// What a card answers on the command line.
struct SdResponse {
  enum Kind : std::uint8_t { kNone, kShort, kLong, kTimeout, kCrcError, kEndBitError };
  Kind kind = kNone;
  // kShort: words[0] = response bits 39-8; kLong: words[0..3] = bits
  // 39-8, 71-40, 103-72, 127-104 (as the response registers hold them).
  std::array<std::uint32_t, 4> words{};
  Time busy_us = 0;  // busy signalling after the answer (R1b)
};

enum class SdDataStatus : std::uint8_t { kOk, kTimeout, kCrcError, kEndBitError };

// A card in a slot, as the host controller sees it.
class SdCardDevice {
 public:
  virtual ~SdCardDevice() = default;
  // Bus power of the slot: off loses every state of the card.
  virtual void power(bool on) = 0;
  // One command; the data phase (if any) follows as blocks.
  virtual SdResponse command(unsigned opcode, std::uint32_t arg) = 0;
  virtual SdDataStatus read_block(std::uint8_t* dst, unsigned size) = 0;
  // Busy time of the card after the block (programming).
  virtual SdDataStatus write_block(const std::uint8_t* src, unsigned size, Time& busy_us) = 0;
  // End of a multi-block transfer (the host's automatic CMD12).
  virtual void stop() = 0;
  virtual bool write_protected() const = 0;
  // Time of one command exchange, of one data block on the bus.
  virtual Time command_time() const = 0;
  virtual Time block_time(unsigned size) const = 0;
  // A card that is switching to 1.8 V holds its lines low.
  virtual bool lines_low() const { return false; }
};

class SdHost : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = SOC_PHYS(SOC_SD_BASE);
  static constexpr std::uint32_t kBlockSize = 0x1000u;
  static constexpr unsigned kLine = SOC_SD_IRQ;
  static constexpr unsigned kDetectLine = 24;
  static constexpr unsigned kDetectGpio = 67;

  SdHost(Machine& m, VicPair& vics, GpioBanks* gpio);
  bool map(Bus& bus);

  const char* name() const override { return "sdhost"; }
  bool read(std::uint32_t offset, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  void reset() override;

  // Puts a card into a slot (nullptr pulls it). The model does not own it.
  void insert(unsigned slot, SdCardDevice* card);
  void remove(unsigned slot) { insert(slot, nullptr); }
  SdCardDevice* card(unsigned slot) const { return slot < 2 ? cards_[slot] : nullptr; }
  void set_slot_selector(std::function<unsigned()> sel) { selector_ = std::move(sel); }

  // Commands the controller sent, in order (opcode, argument), for tests.
  struct Sent {
    unsigned slot;
    unsigned opcode;
    std::uint32_t arg;
    std::uint16_t blocks;  // block count of a data command (1 for single)
  };
  const std::vector<Sent>& sent() const { return sent_; }
  void clear_sent() { sent_.clear(); }
  // Highest bus clock divider setting seen and the current one.
  std::uint16_t clock_control() const { return clock_; }
  std::uint8_t host_control() const { return host_ctl_; }
  std::uint8_t power_control() const { return power_; }
  // Software resets "all" so far.
  unsigned resets_all() const { return resets_all_; }

 private:
  struct Transfer {
    bool active = false;
    bool write = false;
    bool paused = false;
    bool auto_stop = false;
    unsigned slot = 0;
    std::uint32_t addr = 0;
    unsigned size = 0;
    unsigned left = 0;
    EventId ev = 0;
  };
  unsigned selected() const;
  SdCardDevice* selected_card() const;
  bool card_powered(unsigned slot) const;
  void start_command();
  void finish_command(SdResponse r, bool data, unsigned slot);
  void run_transfer();
  void end_transfer(SdDataStatus st);
  void raise(std::uint16_t normal, std::uint16_t error);
  void update_irq();
  void software_reset(std::uint8_t what);
  void apply_power();
  void detect_changed(unsigned slot);
  std::uint32_t present_state() const;
  std::uint32_t reg_value(std::uint32_t aligned4) const;
  void write_byte(std::uint32_t off, std::uint8_t v, bool& start, bool& sdma);

  Machine& m_;
  VicPair& vics_;
  GpioBanks* gpio_;
  std::function<unsigned()> selector_;
  std::array<SdCardDevice*, 2> cards_{};
  std::array<bool, 2> powered_{};
  std::vector<Sent> sent_;

  std::uint32_t sdma_ = 0, arg_ = 0, caps_ = 0, mode_ = 0, line_status_ = 0;
  std::uint16_t blksz_ = 0, blkcnt_ = 0, xfer_mode_ = 0, cmd_ = 0, clock_ = 0;
  std::uint16_t nstat_ = 0, estat_ = 0, nstat_en_ = 0, estat_en_ = 0, nsig_en_ = 0, esig_en_ = 0;
  std::uint8_t host_ctl_ = 0, power_ = 0, timeout_ = 0;
  std::array<std::uint32_t, 4> resp_{};
  bool cmd_busy_ = false;
  unsigned resets_all_ = 0;
  EventId cmd_ev_ = 0;
  Transfer xfer_;
};

// The flash I/O controller's control register as far as the SD slots use
// it (physical 0x60001000, bit 0 of register 0: the SD route to slot 1).
// It stands for that controller on a machine that has no model of it.
class FlashIoRoute : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = SOC_PHYS(SOC_FIO_BASE);
  static constexpr std::uint32_t kBlockSize = 0x1000u;
  const char* name() const override { return "fio-route"; }
  bool read(std::uint32_t offset, unsigned, std::uint32_t& value) override {
    value = offset == 0 ? control_ : 0;
    return true;
  }
  bool write(std::uint32_t offset, unsigned, std::uint32_t value) override {
    if (offset == 0) control_ = value;
    return true;
  }
  void reset() override { control_ = 0; }
  unsigned sd_slot() const { return control_ & 1u; }

 private:
  std::uint32_t control_ = 0;
};

}  // namespace sim
