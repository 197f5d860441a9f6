// The flash I/O controller in NAND mode (physical 0x60001000) with its data
// FIFO (0x60000000, moved by a DMA channel) and the NAND chip behind it.
//
// Registers (32-bit, offsets in the block):
//   0x000 control       stored (route bit 0, spare enable bit 4 ...)
//   0x004 status        bit 0 command done (mirrors 0x150 bit 0); read only
//   0x080 DMA control   bit 31 start, bit 30 write, bits 0-21 byte count
//   0x084 DMA address   stored
//   0x088 spare address stored (not used by this model)
//   0x08c DMA status    bit 24 done, bit 25 transfer fault, bit 26
//                       uncorrectable ECC error; writing clears it
//   0x120 NAND control  bits 28-31 address bits 32-35; bits 26-27 area (0
//                       main, 1 main with spare, 3 spare only); bits
//                       16-19 spare mode (reads bits 18-19, programs
//                       16-17; non-zero with a main area = ECC on); bit 20
//                       copy-back
//   0x124 NAND command  low 4 bits: 2 reset, 7 copy-back, 9 erase, 0xa
//                       read ID, 0xc read status, 0xe read, 0xf program;
//                       the other bits the byte address (page aligned)
//   0x128-0x13c timing  stored
//   0x140 NAND status   status byte of the last read-status command
//   0x144 ID            ID word of the last read-ID command
//   0x148 copy-back destination address
//   0x150 command done  bit 0, cleared by writing 0
//   0x154 chip enables  bit 0: the extra chip enables CE1-CE3 are driven;
//                       clear, commands addressed past bank 0 reach no die
//                       (read ID gives 0, reads a transfer fault, programs
//                       and erases a failed status)
//   0x1d0, 0x24c        stored
// Interrupts: line 16 while command done is set, line 17 while the DMA
// status is non-zero.
//
// Data transfers: the DMA control word (written before the command) gives
// the byte count and direction. For reads the controller fills its FIFO at
// the command; for programs it waits until the DMA channel has pushed the
// count into the FIFO. The controller asks the DMA channel for the bytes
// as the chip's does: for a program from the DMA control word's write on,
// for a read once the command has filled the FIFO. A channel started
// before that waits for it (the driver starts the channel first, and the
// controller's FIFO starts empty at that write). Area "main with spare": page records of main and
// spare bytes when the count covers whole records, else main bytes only
// (the spare then 0xff apart from the check bytes). With ECC each 512-byte
// sector gets the 3-byte Hamming code in bytes 8-10 of its 16-byte spare
// section; a read corrects one flipped bit per sector and reports two as
// DMA status bit 26. Spare-only transfers move pages x spare bytes.
//
// Timing: a read takes the chip's page read per page and the bus time of
// its bytes (the DMA channel drains the FIFO meanwhile); a program moves
// each page onto the bus as the DMA channel fills the FIFO and uses the
// chip's cache program for the pages of one request, so that a page's bus
// transfer overlaps the program of the page before; an erase takes the
// chip's block erase time.
//
// Program and erase act only while the write-enable pin is high.
//
// Copy-back (command 7): the chip's read for copy-back of the source page
// into its page register, then its program for copy-back into the page at
// the destination address (0x148); the chip refuses a destination in
// another bank or plane (failed status). No data pass the FIFO or the ECC.
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/soc/dma.h"

namespace sim {

class Machine;
class VicPair;
class NandChip;

// The controller's 3-byte Hamming code of 512 bytes: the firmware's
// nand_ecc512 code XOR ff ff fc, so that 0xff data give 0xff check bytes
// and blank pages read clean. Fix: 1 corrected, 0 clean, -1 not
// correctable.
void flash_ecc512(const std::uint8_t* data, std::uint8_t* ecc);
int flash_ecc512_fix(std::uint8_t* data, const std::uint8_t* stored);

class FlashIo : public RegisterBlock, public DmaPort {
 public:
  static constexpr std::uint32_t kBase = SOC_PHYS(SOC_FIO_BASE);
  static constexpr std::uint32_t kFifo = 0x60000000u;
  static constexpr unsigned kCmdLine = 16, kDmaLine = 17;
  static constexpr std::uint32_t kDmaDone = 1u << 24, kDmaFault = 1u << 25, kDmaEcc = 1u << 26;

  FlashIo(Machine& m, VicPair& vics, NandChip& chip);
  // Maps the block and the FIFO and hands the FIFO to the DMA controller.
  bool map(Bus& bus, DmaController& dma);
  // The write-enable pin (GPIO 39 on the board).
  void set_write_enable(std::function<bool()> pin) { we_ = std::move(pin); }

  const char* name() const override { return "flash_io"; }
  bool read(std::uint32_t offset, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  void reset() override;

  bool dma_pull(std::uint8_t* dst, std::uint32_t n) override;
  bool dma_push(const std::uint8_t* src, std::uint32_t n) override;
  bool dma_requests(bool pull) override;

  NandChip& chip() { return chip_; }
  // The SD route of the control register (bit 0: slot 1).
  unsigned sd_slot() const { return ctrl_ & 1u; }
  // Sectors corrected and uncorrectable reads so far, for tests.
  std::uint64_t corrected() const { return corrected_; }
  std::uint64_t uncorrectable() const { return uncorrectable_; }

 private:
  void command(std::uint32_t v);
  void data_read(std::uint64_t addr);
  // The FIFO holds the read's bytes: the DMA channel may take them.
  void filled();
  void start_program();
  void finish(std::uint32_t dma_status, Time delay);
  // Virtual time from now (the FIFO holds the whole transfer) until a
  // program request of `pages` pages of `unit` bytes (`n` in all) is done.
  Time program_time(std::uint32_t pages, std::uint32_t unit, std::uint32_t n) const;
  void update_lines();
  std::uint32_t page_of(std::uint64_t addr, std::uint32_t& block) const;
  bool write_enabled() const { return we_ ? we_() : true; }
  // The die of a byte address answers (its chip enable is driven).
  bool reaches(std::uint64_t addr) const;
  unsigned area() const { return (nand_ctrl_ >> 26) & 3u; }
  bool ecc_on() const;

  Machine& m_;
  VicPair& vics_;
  NandChip& chip_;
  std::function<bool()> we_;
  std::uint32_t ctrl_ = 0, dma_ctrl_ = 0, dma_addr_ = 0, spare_addr_ = 0, dma_status_ = 0;
  std::uint32_t nand_ctrl_ = 0, timing_[6] = {}, nand_status_ = 0, id_ = 0, cb_dst_ = 0, done_ = 0;
  std::uint32_t r1d0_ = 0, r24c_ = 0, ce_ = 0;
  std::vector<std::uint8_t> fifo_;
  std::uint32_t fifo_pos_ = 0;
  bool fifo_filled_ = false;  // a read command filled the FIFO since the DMA control word
  bool prog_pending_ = false;
  // A transfer the DMA control word opened and that still wants bytes: a
  // program until its bytes are in, a read until they are all taken. The
  // control word keeps its value after, but asks for nothing more.
  bool xfer_open_ = false;
  void end_transfer();
  std::uint8_t last_status_ = 0xc0;
  std::uint64_t prog_addr_ = 0;
  Time prog_cmd_at_ = 0;  // when the pending program command came
  EventId ev_ = 0;
  std::uint64_t corrected_ = 0, uncorrectable_ = 0;
};

}  // namespace sim
