/*
 * Models an SD, SDIO, combo or MMC card as a host controller meets it: command() takes an opcode
 * and argument and returns the answer, and read_block() and write_block() then carry the data of
 * whatever operation the command left in op_. The memory side moves state_ from idle through
 * ready, identification and standby to transfer, and refuses many commands outside their state.
 * Errors gather in pending_status_ until a status answer reports and clears them. Memory contents
 * live in an image file, while the SDIO registers are byte arrays in RAM. Nothing answers before
 * power(true), and injected faults are tried before a command or block is handled.
 */
#include "sim/board/sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Positions in the 32-bit card status that r1() returns. The error bits wait in pending_status_,
// while kReadyForData and kAppCmd are worked out at the moment of the answer.
enum : std::uint32_t {
  kOutOfRange = 1u << 31,
  kAddressError = 1u << 30,
  kEraseSeqError = 1u << 28,
  kWpViolation = 1u << 26,
  kComCrcError = 1u << 23,
  kIllegalCommand = 1u << 22,
  kReadyForData = 1u << 8,
  kAppCmd = 1u << 5,
  // Bits that a status read clears.
  kClearOnRead = kOutOfRange | kAddressError | kEraseSeqError | kWpViolation | kComCrcError | kIllegalCommand,
};

constexpr std::uint32_t kSdOcr = 0x00ff8000u;  // 2.7-3.6 V
constexpr std::uint32_t kIoOcr = 0x00ff8000u;
// Only polls that carry a non-zero voltage window count; a zero window merely asks for the OCR.
// The three commands share one counter, so the third counted poll is the first that can report
// ready.
constexpr unsigned kReadyAfterPolls = 3;  // ACMD41 / CMD1 / CMD5 polls before ready
// CIS chains take one 0x100 slot each inside function 0: the common one at 0x1000, function f at
// 0x1000 + f * 0x100. With seven functions the last starts at 0x1700, inside kFn0Size.
constexpr std::uint32_t kCisBase = 0x1000u;
constexpr std::size_t kFn0Size = 0x2000u;
constexpr std::size_t kFn1Size = 0x10000u;

// Sets bits [start, start + size) of a 128-bit register stored big-endian
// (byte 0 holds bits 127-120).
void set_bits(std::uint8_t* reg, unsigned start, unsigned size, std::uint32_t value) {
  // Clears as well as sets, so a later call may overwrite a field. Start 126 with size 2 lands in
  // byte 15 - 126 / 8 = 0, bits 6 and 7. The field must end by bit 127, or the byte index wraps
  // below zero.
  for (unsigned i = 0; i < size; ++i) {
    const unsigned bit = start + i;
    const unsigned byte = 15 - bit / 8;
    const std::uint8_t m = static_cast<std::uint8_t>(1u << (bit % 8));
    if ((value >> i) & 1u)
      reg[byte] |= m;
    else
      reg[byte] &= static_cast<std::uint8_t>(~m);
  }
}

}  // namespace

// A failure to open or grow the image only clears ok_; the object is still built, registers
// included.
SdCard::SdCard(Config cfg) : cfg_(std::move(cfg)) {
  ok_ = true;
  if (memory() && !cfg_.image.empty()) {
    // Opened without truncation, so contents last from run to run. A file shorter than the
    // capacity is extended, which reads as zeros, and a longer one keeps its size.
    fd_ = ::open(cfg_.image.c_str(), O_RDWR | O_CREAT, 0644);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
      ok_ = false;
    } else if (static_cast<std::uint64_t>(st.st_size) < cfg_.capacity &&
               ftruncate(fd_, static_cast<off_t>(cfg_.capacity)) != 0) {
      ok_ = false;
    }
  }
  if (io()) build_sdio_regs();
  build_ext_csd();
}

SdCard::~SdCard() {
  if (fd_ >= 0) ::close(fd_);
}

// Tells whether command arguments count 512-byte blocks or bytes. For combo and MMC cards the test
// is strict: exactly 2 GiB is still byte addressed.
bool SdCard::block_addressed() const {
  switch (cfg_.kind) {
    case Kind::kSdhc:
    case Kind::kSdxc: return true;
    case Kind::kCombo: return cfg_.capacity > (2ull << 30);
    case Kind::kMmc: return cfg_.capacity > (2ull << 30);
    default: return false;
  }
}

// Keys are the opcode, plus 64 for an application command (ACMD41 is 105), or -1 for a fault that
// fits every command. Each key holds one entry, so a new fault replaces the old one.
void SdCard::set_fault(int opcode, FaultEntry f, bool app) { faults_[opcode < 0 ? -1 : opcode + (app ? 64 : 0)] = f; }

bool SdCard::has_fault(unsigned opcode, bool app, Fault f) const {
  for (int key : {static_cast<int>(opcode + (app ? 64 : 0)), -1}) {
    auto it = faults_.find(key);
    if (it != faults_.end() && it->second.fault == f && it->second.count != 0) return true;
  }
  return false;
}

// Uses up one occurrence of a fault, trying the command's own key before the catch-all. A positive
// count runs down to 0, which means spent; a negative count is never reduced, so the fault stays
// for good. *busy is written only when a fault is found.
bool SdCard::take_fault(unsigned opcode, bool app, Fault f, Time* busy) {
  for (int key : {static_cast<int>(opcode + (app ? 64 : 0)), -1}) {
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.fault != f || it->second.count == 0) continue;
    if (it->second.count > 0) --it->second.count;
    if (busy) *busy = it->second.busy_us;
    return true;
  }
  return false;
}

// Switching either way drops the card to idle with no address, a 1-bit bus and no operation in
// progress. Write-protect groups and injected faults survive.
void SdCard::power(bool on) {
  powered_ = on;
  state_ = kIdle;
  app_next_ = false;
  pending_status_ = 0;
  rca_ = 0;
  ocr_ready_polls_ = 0;
  hcs_ = cmd8_ok_ = io_ready_ = false;
  bus_width_ = 1;
  hs_on_ = false;
  block_len_ = 512;
  op_ = kOpNone;
  // These two EXT_CSD bytes mirror the bus width and high-speed choice made through CMD6, so they
  // go back with bus_width_ and hs_on_; the rest of the register stays as built.
  ext_csd_[183] = 0;
  ext_csd_[185] = 0;
}

// Builds the status word and clears the pending errors, so each error is reported once. It shows
// the state at the time of the call, so a command that changes state_ takes its status first if
// the host is to see the old state.
std::uint32_t SdCard::r1(std::uint32_t extra) {
  std::uint32_t s = pending_status_ | extra;
  pending_status_ = 0;
  s |= static_cast<std::uint32_t>(state_ == kIna ? kIdle : state_) << 9;
  if (state_ == kTran) s |= kReadyForData;
  // command() clears app_next_ on entry, so this bit appears only in the answer to CMD55, which
  // sets it again.
  if (app_next_) s |= kAppCmd;
  return s;
}

SdResponse SdCard::short_answer(std::uint32_t w, Time busy) const {
  SdResponse r;
  r.kind = SdResponse::kShort;
  r.words[0] = w;
  r.busy_us = busy;
  return r;
}

SdResponse SdCard::long_answer(const std::uint8_t* reg) const {
  // The response registers hold bits 127-8 (the CRC byte is dropped).
  SdResponse r;
  r.kind = SdResponse::kLong;
  // For lo_byte 14 this gathers bytes 11 to 14, which are bits 39-8. For lo_byte 2 the fourth
  // index would be -1 and is skipped, leaving the top 8 bits of that word zero.
  auto bits = [&](unsigned lo_byte) {  // 4 bytes ending at byte index lo_byte (big-endian)
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int b = static_cast<int>(lo_byte) - i;
      if (b >= 0) v |= std::uint32_t(reg[b]) << (8 * i);
    }
    return v;
  };
  r.words[0] = bits(14);  // bits 39-8
  r.words[1] = bits(10);  // 71-40
  r.words[2] = bits(6);   // 103-72
  r.words[3] = bits(2);   // 127-104 (24 bits)
  return r;
}

void SdCard::build_cid(std::uint8_t* c) const {
  std::memset(c, 0, 16);
  c[0] = mmc() ? 0x15 : 0x03;
  c[1] = 'V';
  c[2] = 'S';
  const char* name = mmc() ? "VMMC4X" : "VSIM1";
  for (int i = 0; i < 5; ++i) c[3 + i] = static_cast<std::uint8_t>(name[i]);
  // The MMC name has six characters and runs on into this byte; the SD name has five, so here the
  // byte holds the product revision.
  c[8] = mmc() ? static_cast<std::uint8_t>(name[5]) : 0x10;
  const std::uint32_t sn = cfg_.serial;
  c[9] = static_cast<std::uint8_t>(sn >> 24);
  c[10] = static_cast<std::uint8_t>(sn >> 16);
  c[11] = static_cast<std::uint8_t>(sn >> 8);
  c[12] = static_cast<std::uint8_t>(sn);
  // Manufacturing date: 2012, month 6 (year offset in bits 19-12, month 11-8).
  c[13] = 0x00 | 0x01;
  c[14] = 0x26;
  // Only the end bit is set, with no CRC worked out: long_answer() does not pass this byte on.
  c[15] = 0x01;
}

void SdCard::build_csd(std::uint8_t* c) const {
  std::memset(c, 0, 16);
  set_bits(c, 0, 1, 1);
  set_bits(c, 112, 8, 0x0e);  // TAAC 1 ms
  set_bits(c, 96, 8, 0x32);   // TRAN_SPEED 25 MHz
  set_bits(c, 84, 12, 0x5b5);
  set_bits(c, 46, 1, 1);
  set_bits(c, 39, 7, 0x7f);
  set_bits(c, 26, 3, 2);
  const bool v2 =
      cfg_.kind == Kind::kSdhc || cfg_.kind == Kind::kSdxc || (cfg_.kind == Kind::kCombo && block_addressed());
  if (v2) {
    set_bits(c, 126, 2, 1);
    set_bits(c, 80, 4, 9);
    // The version 2 size field counts 512 KiB units less one: 8 GiB gives 16384 - 1 = 16383.
    set_bits(c, 48, 22, static_cast<std::uint32_t>(cfg_.capacity / (512u * 1024u) - 1));
    set_bits(c, 22, 4, 9);
    return;
  }
  if (mmc()) {
    set_bits(c, 126, 2, 2);
    set_bits(c, 122, 4, 4);    // MMC system version 4.x
    // Overwrites the SD transfer speed set above, so it must come after it.
    set_bits(c, 96, 8, 0x2a);  // 20 MHz
  }
  // The largest size the field can hold. A block-addressed MMC card keeps these values, and the
  // host takes its real size from the EXT_CSD sector count. They also stand when the search below
  // finds no exact fit.
  unsigned bl = 9, mult = 7;
  std::uint32_t csize = 0xfff;
  if (!block_addressed()) {
    // Looks for capacity = (csize + 1) * 2^(mult + 2 + bl) with csize + 1 in 1..4096, taking the
    // smallest block length that fits. 1 GiB fits at bl 9, mult 7, csize 4095; 2 GiB is too large
    // for bl 9 and ends at bl 10, mult 7, csize 4095.
    for (unsigned b = 9; b <= 11; ++b) {
      bool found = false;
      for (unsigned m = 0; m <= 7 && !found; ++m) {
        const unsigned sh = m + 2 + b;
        if (cfg_.capacity % (1ull << sh) == 0 && (cfg_.capacity >> sh) <= 4096 && (cfg_.capacity >> sh) > 0) {
          bl = b;
          mult = m;
          csize = static_cast<std::uint32_t>((cfg_.capacity >> sh) - 1);
          found = true;
        }
      }
      if (found) break;
    }
  }
  set_bits(c, 80, 4, bl);
  set_bits(c, 79, 1, 1);
  set_bits(c, 62, 12, csize);
  set_bits(c, 47, 3, mult);
  set_bits(c, 22, 4, bl);
}

void SdCard::build_ext_csd() {
  std::memset(ext_csd_, 0, sizeof ext_csd_);
  if (!mmc()) return;
  ext_csd_[192] = 5;  // EXT_CSD revision (4.41)
  ext_csd_[194] = 2;
  ext_csd_[196] = cfg_.high_speed ? 0x03 : 0x01;
  // Zero tells the host to use the CSD size instead. The count is stored low byte first: 4 GiB is
  // 0x800000 sectors, kept as 00 00 80 00.
  const std::uint32_t sectors = block_addressed() ? static_cast<std::uint32_t>(cfg_.capacity / 512) : 0;
  for (int i = 0; i < 4; ++i) ext_csd_[212 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
}

void SdCard::build_sdio_regs() {
  fn0_.assign(kFn0Size, 0);
  fn1_.assign(kFn1Size, 0);
  fn0_[0x00] = 0x32;  // CCCR 2.0, SDIO 2.0
  fn0_[0x01] = 0x02;  // SD physical 2.0
  fn0_[0x08] = 0x02;  // card capability: multi-block
  // The function field of an SDIO command has 3 bits, so function 7 is the highest that can be
  // addressed.
  const unsigned nf = cfg_.sdio_functions > 7 ? 7 : cfg_.sdio_functions;
  // Common CIS: manufacturer id, function id (common), end.
  std::uint32_t p = kCisBase;
  // Stores a 24-bit CIS pointer low byte first, as the SDIO register map has it.
  auto put_ptr = [&](std::uint32_t at, std::uint32_t ptr) {
    fn0_[at] = static_cast<std::uint8_t>(ptr);
    fn0_[at + 1] = static_cast<std::uint8_t>(ptr >> 8);
    fn0_[at + 2] = static_cast<std::uint8_t>(ptr >> 16);
  };
  put_ptr(0x09, p);
  // Each tuple is a code, a body length and the body; 0xff ends the chain.
  const std::uint8_t common[] = {0x20, 4, 0x96, 0x02, 0x01, 0x00, 0x21, 2, 0x0c, 0x00, 0xff};
  std::memcpy(&fn0_[p], common, sizeof common);
  p += 0x100;
  for (unsigned f = 1; f <= nf; ++f) {
    fn0_[f * 0x100] = 0x07;  // standard interface code
    put_ptr(f * 0x100 + 9, p);
    const std::uint8_t fcis[] = {0x21, 2, 0x0c, 0x00, 0x22, 2, 0x01, static_cast<std::uint8_t>(f), 0xff};
    std::memcpy(&fn0_[p], fcis, sizeof fcis);
    p += 0x100;
  }
}

std::uint8_t SdCard::sdio_reg(unsigned fn, std::uint32_t addr) const {
  if (fn == 0) return addr < fn0_.size() ? fn0_[addr] : 0;
  return addr < fn1_.size() ? fn1_[addr] : 0;
}

// Gives null for an address past the end of a space and for functions 2 to 7, which have no
// storage here, so the caller must test it. The pointer leads into the vectors themselves, so
// writes through it change the card.
std::uint8_t* SdCard::io_space(unsigned fn, std::uint32_t addr) {
  if (fn == 0) return addr < fn0_.size() ? &fn0_[addr] : nullptr;
  if (fn == 1) return addr < fn1_.size() ? &fn1_[addr] : nullptr;
  return nullptr;
}

SdResponse SdCard::command(unsigned opcode, std::uint32_t arg) {
  // The CMD55 prefix covers just the next command and is used up even if that one times out, so a
  // retry needs a new CMD55.
  const bool app = app_next_;
  app_next_ = false;
  // Kept for the data phase: read_block() and write_block() look up data faults under the command
  // that started the transfer.
  app_cur_ = app;
  cur_opcode_ = opcode;
  SdResponse none;
  none.kind = SdResponse::kTimeout;
  if (!powered_) return none;
  if (take_fault(opcode, app, Fault::kCmdTimeout)) return none;
  // The command is not carried out, so state_ and op_ stay as they were, and the CRC error shows
  // in the next status answer.
  if (take_fault(opcode, app, Fault::kCmdCrc)) {
    pending_status_ |= kComCrcError;
    SdResponse r;
    r.kind = SdResponse::kCrcError;
    return r;
  }
  Time busy = 0;
  // Taken before the dispatch but added afterwards, because the handlers build a fresh response
  // with its own busy time.
  const bool busy_fault = take_fault(opcode, app, Fault::kBusy, &busy);
  SdResponse r;
  // A combo card splits its commands here. A card without memory answers only CMD0, CMD3 and CMD7
  // from the memory side, as it needs them for reset, addressing and selection.
  if (io() && (opcode == 5 || opcode == 52 || opcode == 53))
    r = io_command(opcode, arg);
  else if (memory() || opcode == 0 || opcode == 3 || opcode == 7)
    r = memory_command(opcode, arg, app);
  else
    r = none;
  if (busy_fault) r.busy_us += busy;
  return r;
}

SdResponse SdCard::io_command(unsigned opcode, std::uint32_t arg) {
  SdResponse none;
  none.kind = SdResponse::kTimeout;
  const unsigned nf = cfg_.sdio_functions > 7 ? 7 : cfg_.sdio_functions;
  if (opcode == 5) {
    if ((arg & 0xffffffu) != 0) ++ocr_ready_polls_;
    const bool ready = ocr_ready_polls_ >= kReadyAfterPolls;
    if (ready) io_ready_ = true;
    // Bit 31 is ready, bits 30-28 the number of functions and bit 27 memory present. An I/O-only
    // card with one function answers 0x10ff8000 twice, then 0x90ff8000.
    return short_answer((ready ? 1u << 31 : 0) | (nf << 28) | (cfg_.kind == Kind::kCombo ? 1u << 27 : 0) | kIoOcr);
  }
  // Register access needs both a finished CMD5 exchange and an address from CMD3; until then the
  // card is silent.
  if (!io_ready_ || rca_ == 0) return none;
  const unsigned fn = (arg >> 28) & 7u;
  const std::uint32_t addr = (arg >> 9) & 0x1ffffu;
  std::uint8_t flags = 0x10;  // I/O current state: command
  if (fn > nf) flags |= 0x02;
  std::uint8_t* reg = io_space(fn, addr);
  if (opcode == 52) {
    std::uint8_t data = 0;
    if (!reg) {
      flags |= (fn > nf) ? 0 : 0x01;
    } else {
      // The answer carries the register after the write, so a write also returns the new value.
      if (arg & (1u << 31)) *reg = static_cast<std::uint8_t>(arg);
      data = *reg;
    }
    return short_answer(std::uint32_t(flags) << 8 | data);
  }
  // CMD53: the data phase follows.
  if (!reg) return short_answer(std::uint32_t(flags | 0x01) << 8);
  // The block count in the argument is not kept. The operation stays in force across blocks, so
  // the length is set by how many blocks the host moves.
  io_fn_ = fn;
  io_addr_ = addr;
  // Without the increment bit, every byte goes to or comes from the same address, as for a FIFO.
  io_inc_ = (arg & (1u << 26)) != 0;
  op_ = (arg & (1u << 31)) ? kOpWriteIo : kOpReadIo;
  return short_answer(std::uint32_t(0x20) << 8);
}

bool SdCard::start_mem_read(std::uint32_t arg, bool multi) {
  // Widened before the multiplication: block 0x800000 is byte 4 GiB, which would not fit in 32
  // bits.
  const std::uint64_t byte = block_addressed() ? std::uint64_t(arg) * 512 : arg;
  if (!block_addressed() && (arg % 512) != 0) {
    pending_status_ |= kAddressError;
    return false;
  }
  // Checks only where the transfer starts; read_block() checks the end of each block. On failure
  // state_ and op_ are untouched and the reason is left in pending_status_ for the caller.
  if (byte >= cfg_.capacity) {
    pending_status_ |= kOutOfRange;
    return false;
  }
  addr_ = byte;
  multi_ = multi;
  op_ = kOpReadMem;
  state_ = kData;
  return true;
}

bool SdCard::start_mem_write(std::uint32_t arg, bool multi) {
  const std::uint64_t byte = block_addressed() ? std::uint64_t(arg) * 512 : arg;
  if (!block_addressed() && (arg % 512) != 0) {
    pending_status_ |= kAddressError;
    return false;
  }
  if (byte >= cfg_.capacity) {
    pending_status_ |= kOutOfRange;
    return false;
  }
  // Refused when the whole card is protected or when the start address falls in a group set by
  // CMD28. Groups are numbered by byte address / kWpGroupBytes.
  if (cfg_.write_protect || wp_groups_.count(byte / kWpGroupBytes)) {
    pending_status_ |= kWpViolation;
    return false;
  }
  addr_ = byte;
  multi_ = multi;
  op_ = kOpWriteMem;
  state_ = kRcv;
  return true;
}

SdResponse SdCard::memory_command(unsigned opcode, std::uint32_t arg, bool app) {
  SdResponse none;
  none.kind = SdResponse::kTimeout;
  // An illegal command gets no answer; the host learns of it from the error bit in the next status
  // it reads.
  auto illegal = [&] {
    pending_status_ |= kIllegalCommand;
    return none;
  };
  const bool sd = !mmc();
  if (app) {
    switch (opcode) {
      case 6:
        if (state_ != kTran) return illegal();
        bus_width_ = (arg & 3u) == 2 ? 4 : 1;
        return short_answer(r1());
      case 13:
      case 22:
      case 23:
      case 42:
        if (opcode != 42 && state_ != kTran) return illegal();
        return short_answer(r1());
      case 41: {
        if (state_ != kIdle && state_ != kReady) return illegal();
        const bool wants_hc = (arg >> 30) & 1u;
        const bool hc_card = block_addressed();
        // Polls count even while HCS or CMD8 is missing, so once both are in place a later poll
        // may succeed at once. Until then state_ stays idle, where CMD8 is still accepted.
        if ((arg & 0xffffffu) != 0) ++ocr_ready_polls_;
        // A high-capacity card does not start without the host's HCS.
        const bool ready = ocr_ready_polls_ >= kReadyAfterPolls && (!hc_card || (wants_hc && cmd8_ok_));
        std::uint32_t ocr = kSdOcr;
        if (ready) {
          ocr |= 1u << 31;
          if (hc_card) ocr |= 1u << 30;
          state_ = kReady;
        }
        return short_answer(ocr);
      }
      case 51:
        if (state_ != kTran) return illegal();
        buf_ = {0x02, 0x35, 0x80, 0, 0, 0, 0, 0};
        op_ = kOpReadBuf;
        return short_answer(r1());
      default: return illegal();
    }
  }
  switch (opcode) {
    case 0:
      // With this argument the command has no effect at all: no answer and no reset.
      if (arg == 0xf0f0f0f0u) return none;
      state_ = kIdle;
      ocr_ready_polls_ = 0;
      pending_status_ = 0;
      cmd8_ok_ = false;
      op_ = kOpNone;
      bus_width_ = 1;
      hs_on_ = false;
      // CMD0 resets the memory side only. A card with I/O keeps its address and io_ready_, so its
      // functions remain reachable.
      if (!io()) rca_ = 0;
      {
        SdResponse r;
        r.kind = SdResponse::kNone;
        return r;
      }
    case 1: {
      // SD cards stay silent here, which lets a host tell them from MMC cards.
      if (sd || state_ != kIdle) return none;
      if ((arg & 0xffffffu) != 0) ++ocr_ready_polls_;
      std::uint32_t ocr = 0x00ff8080u;
      if (ocr_ready_polls_ >= kReadyAfterPolls) {
        ocr |= 1u << 31;
        if (block_addressed()) ocr |= 1u << 30;
        state_ = kReady;
      }
      return short_answer(ocr);
    }
    case 2: {
      if (state_ != kReady) return illegal();
      std::uint8_t cid[16];
      build_cid(cid);
      state_ = kIdent;
      return long_answer(cid);
    }
    case 3:
      // Taken while the memory side is still idle. On a combo card the later CMD3 from the
      // identification state finds rca_ set and publishes the same address for the memory.
      if (io() && state_ == kIdle && io_ready_) {
        // SDIO: publish an address.
        if (rca_ == 0) rca_ = 0x0001;
        return short_answer(std::uint32_t(rca_) << 16 | 0x0500);
      }
      if (state_ != kIdent && state_ != kStby) return illegal();
      if (sd) {
        if (rca_ == 0) rca_ = 0xb368;
        // Read before the move to standby, so the answer shows the state in which the command
        // arrived. In R6 an illegal command, status bit 22, appears as bit 14 (0x4000).
        const std::uint32_t st = r1();
        state_ = kStby;
        // R6: address, then status bits 23, 22, 19 and 12-0.
        return short_answer(std::uint32_t(rca_) << 16 | ((st >> 8) & 0xc000u) | ((st >> 6) & 0x2000u) | (st & 0x1fffu));
      }
      // On MMC the host chooses the address and the card takes it over; an SD card names its own.
      rca_ = static_cast<std::uint16_t>(arg >> 16);
      {
        const std::uint32_t st = r1();
        state_ = kStby;
        return short_answer(st);
      }
    case 4: {
      SdResponse r;
      r.kind = SdResponse::kNone;
      return r;
    }
    case 6:
      if (state_ != kTran) return illegal();
      if (sd) {
        // Switch function status (64 bytes).
        buf_.assign(64, 0);
        buf_[0] = 0x00;
        buf_[1] = 0x64;
        const std::uint16_t support = cfg_.high_speed ? 0x8003 : 0x8001;
        // The groups are sent from 6 down to 1, so g == 5 is group 1, the access mode, in bytes 12
        // and 13. The other groups offer only their default function.
        for (int g = 0; g < 6; ++g) {
          buf_[2 + 2 * g] = static_cast<std::uint8_t>(g == 5 ? support >> 8 : 0x80);
          buf_[3 + 2 * g] = static_cast<std::uint8_t>(g == 5 ? support : 0x01);
        }
        // 0xf asks to keep the present function, and a result of 0xf reports one the card lacks.
        const unsigned want = arg & 0xfu;
        unsigned sel = 0;
        if (want == 0xf)
          sel = hs_on_ ? 1 : 0;
        else if (want == 0 || (want == 1 && cfg_.high_speed))
          sel = want;
        else
          sel = 0xf;
        buf_[16] = static_cast<std::uint8_t>(sel);
        buf_[17] = 0;
        // Bit 31 separates a switch from a mere query: 0x80fffff1 turns high speed on where
        // supported, while 0x00fffff1 only reports that it could be.
        if ((arg >> 31) && sel == 1) hs_on_ = true;
        op_ = kOpReadBuf;
        return short_answer(r1());
      }
      {
        const unsigned access = (arg >> 24) & 3u, index = (arg >> 16) & 0xffu, value = (arg >> 8) & 0xffu;
        // Access 3 writes a whole byte, and only that changes anything. Argument 0x03b70100 stores
        // 1 in byte 183 and so selects a 4-bit bus.
        if (access == 3 && index < 512) {
          ext_csd_[index] = static_cast<std::uint8_t>(value);
          if (index == 183) bus_width_ = value == 2 ? 8 : value == 1 ? 4 : 1;
          if (index == 185) hs_on_ = value != 0;
        }
        return short_answer(r1(), 50);
      }
    case 7: {
      const std::uint16_t rca = static_cast<std::uint16_t>(arg >> 16);
      // Address 0 never selects: CMD7 with 0 is how a host deselects every card, even one that has
      // no address yet.
      if (rca == rca_ && rca_ != 0) {
        const std::uint32_t st = r1();
        // Idle is accepted too, because an I/O-only card gets its address without ever leaving
        // idle.
        if (state_ == kStby || state_ == kIdle) state_ = kTran;
        return short_answer(st);
      }
      if (state_ == kTran) state_ = kStby;
      return none;  // deselected cards do not answer
    }
    case 8:
      if (sd) {
        if (state_ != kIdle || !cfg_.answers_cmd8) return illegal();
        cmd8_ok_ = true;
        // The host checks that its low byte comes back; the configured bad pattern answers 0x55
        // whatever was sent.
        const std::uint32_t pattern = cfg_.cmd8_bad_pattern ? 0x55u : (arg & 0xffu);
        return short_answer((arg & 0xf00u) | pattern);
      }
      // On MMC this opcode reads EXT_CSD, and only when selected. Silence in idle lets a host's SD
      // voltage check fail as it expects.
      if (state_ != kTran) return none;
      buf_.assign(ext_csd_, ext_csd_ + 512);
      op_ = kOpReadBuf;
      return short_answer(r1());
    case 9:
    case 10: {
      // Both registers can be read only in standby, so a host must fetch them before CMD7 selects
      // the card.
      if (state_ != kStby || static_cast<std::uint16_t>(arg >> 16) != rca_) return illegal();
      std::uint8_t reg[16];
      if (opcode == 9)
        build_csd(reg);
      else
        build_cid(reg);
      return long_answer(reg);
    }
    case 11: return illegal();  // no 1.8 V signalling
    case 12: {
      // Taken first, so the answer still shows the data or receive state that the command ends.
      const std::uint32_t st = r1();
      if (state_ == kData || state_ == kRcv) state_ = kTran;
      op_ = kOpNone;
      return short_answer(st, 10);
    }
    case 13: {
      if (static_cast<std::uint16_t>(arg >> 16) != rca_ || state_ == kIdle) return none;
      return short_answer(r1());
    }
    case 14:
      if (sd || state_ != kTran) return illegal();
      buf_ = bus_test_;
      // Returns the complement of the pattern from CMD19 (0x55 comes back as 0xaa), which proves
      // the lines to the host. With no wide bus the pattern returns unchanged and the test fails.
      if (cfg_.mmc_wide_bus)
        for (std::size_t i = 0; i < buf_.size() && i < 8; ++i) buf_[i] = static_cast<std::uint8_t>(~buf_[i]);
      op_ = kOpReadBuf;
      return short_answer(r1());
    case 15: state_ = kIna; return short_answer(0);
    case 16:
      if (state_ != kTran) return illegal();
      block_len_ = arg;
      return short_answer(r1());
    case 17:
    case 18: {
      if (state_ != kTran) return illegal();
      const std::uint32_t st = r1();
      // r1() has already cleared the older errors, so what is pending now comes from this start.
      // It is merged into this answer and cleared, so the host sees it at once and not a second
      // time.
      if (!start_mem_read(arg, opcode == 18)) {
        SdResponse r = short_answer(st | pending_status_);
        pending_status_ = 0;
        return r;
      }
      return short_answer(st);
    }
    case 19:
      if (state_ != kTran) return illegal();
      if (sd) {
        buf_.assign(64, 0);
        op_ = kOpReadBuf;
      } else {
        op_ = kOpWriteBusTest;
      }
      return short_answer(r1());
    case 23:
      if (state_ != kTran) return illegal();
      preset_count_ = static_cast<std::uint16_t>(arg);
      return short_answer(r1());
    case 24:
    case 25: {
      if (state_ != kTran) return illegal();
      const std::uint32_t st = r1();
      if (!start_mem_write(arg, opcode == 25)) {
        SdResponse r = short_answer(st | pending_status_);
        pending_status_ = 0;
        return r;
      }
      return short_answer(st);
    }
    case 20:
    case 35:
    case 36:
      if (sd || state_ != kTran) return illegal();
      if (opcode == 35) erase_start_ = std::uint64_t(arg) * (block_addressed() ? 512 : 1);
      if (opcode == 36) erase_end_ = std::uint64_t(arg) * (block_addressed() ? 512 : 1);
      return short_answer(r1());
    case 32:
    case 33:
      if (!sd || state_ != kTran) return illegal();
      (opcode == 32 ? erase_start_ : erase_end_) = std::uint64_t(arg) * (block_addressed() ? 512 : 1);
      return short_answer(r1());
    case 38: {
      if (state_ != kTran) return illegal();
      // Both ends must have been set since the last erase, and the end address is inclusive: equal
      // ends erase one block.
      if (erase_start_ == kNoAddr || erase_end_ == kNoAddr || erase_end_ < erase_start_ ||
          erase_end_ >= cfg_.capacity) {
        erase_start_ = erase_end_ = kNoAddr;
        pending_status_ |= kEraseSeqError;
        return short_answer(r1());
      }
      // Erased blocks read as zeros (the SCR's data-after-erase bit is 0):
      // the range's blocks in each write-protect group that is not
      // protected, in one write.
      static const std::vector<std::uint8_t> zero(kWpGroupBytes, 0);
      const std::uint64_t last = erase_end_ / 512;
      for (std::uint64_t b = erase_start_ / 512; b <= last;) {
        const std::uint64_t group = b * 512 / kWpGroupBytes;
        // Stops at the group boundary, so one write never exceeds the zero buffer and protection
        // is decided for each group. A range from a group's last block into the next takes two
        // writes.
        const std::uint64_t end = std::min(last + 1, (group + 1) * (kWpGroupBytes / 512));  // blocks [b, end)
        if (!wp_groups_.count(group)) {
          const std::size_t bytes = static_cast<std::size_t>(end - b) * 512;
          const ssize_t n =
              fd_ >= 0 ? ::pwrite(fd_, zero.data(), bytes, static_cast<off_t>(b * 512)) : static_cast<ssize_t>(bytes);
          if (n != static_cast<ssize_t>(bytes)) {
            blocks_erased_ += n > 0 ? static_cast<std::uint64_t>(n) / 512 : 0;  // the blocks written before the fault
            break;
          }
          blocks_erased_ += end - b;
        }
        b = end;
      }
      // Forgets the range, so a repeated CMD38 without new addresses gives a sequence error.
      erase_start_ = erase_end_ = kNoAddr;
      return short_answer(r1());
    }
    case 27:
    case 42:
      if (state_ != kTran) return illegal();
      return short_answer(r1());
    case 28:
    case 29: {
      if (state_ != kTran) return illegal();
      const std::uint64_t byte = std::uint64_t(arg) * (block_addressed() ? 512 : 1);
      if (byte >= cfg_.capacity) {
        pending_status_ |= kOutOfRange;
        return short_answer(r1());
      }
      if (opcode == 28)
        wp_groups_.insert(byte / kWpGroupBytes);
      else
        wp_groups_.erase(byte / kWpGroupBytes);
      return short_answer(r1());
    }
    case 30: {
      if (state_ != kTran) return illegal();
      // Bit i stands for group g0 + i, sent high byte first: with g0 = 4 and groups 4 and 6
      // protected, the data is 00 00 00 05.
      const std::uint64_t g0 = std::uint64_t(arg) * (block_addressed() ? 512 : 1) / kWpGroupBytes;
      std::uint32_t bits = 0;
      for (unsigned i = 0; i < 32; ++i)
        if (wp_groups_.count(g0 + i)) bits |= 1u << i;
      buf_ = {std::uint8_t(bits >> 24), std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)};
      op_ = kOpReadBuf;
      return short_answer(r1());
    }
    case 55:
      if (!sd && state_ == kIdle) return none;
      // In idle the address is not compared, since the card may not have one yet.
      if (state_ != kIdle && static_cast<std::uint16_t>(arg >> 16) != rca_) return illegal();
      app_next_ = true;
      return short_answer(r1());
    default: return illegal();
  }
}

SdDataStatus SdCard::read_block(std::uint8_t* dst, unsigned size) {
  if (!powered_) return SdDataStatus::kTimeout;
  // Checked for each block, so a fault with count 2 spoils two blocks of a transfer.
  if (take_fault(cur_opcode_, app_cur_, Fault::kDataTimeout)) return data_fault(SdDataStatus::kTimeout);
  if (take_fault(cur_opcode_, app_cur_, Fault::kDataCrc)) return data_fault(SdDataStatus::kCrcError);
  switch (op_) {
    case kOpReadBuf: {
      // A buffer shorter than the block is padded with zeros and a longer one is cut; either way
      // it is delivered once.
      std::memset(dst, 0, size);
      std::memcpy(dst, buf_.data(), buf_.size() < size ? buf_.size() : size);
      op_ = kOpNone;
      return SdDataStatus::kOk;
    }
    case kOpReadIo: {
      for (unsigned i = 0; i < size; ++i) {
        const std::uint8_t* r = io_space(io_fn_, io_addr_);
        dst[i] = r ? *r : 0;
        if (io_inc_) ++io_addr_;
      }
      return SdDataStatus::kOk;
    }
    case kOpReadMem: {
      if (addr_ + size > cfg_.capacity) {
        pending_status_ |= kOutOfRange;
        return SdDataStatus::kTimeout;
      }
      const ssize_t n = fd_ >= 0 ? ::pread(fd_, dst, size, static_cast<off_t>(addr_)) : 0;
      // Fills whatever the file did not supply. Without an image, or when the read fails, the
      // whole block is zeros.
      if (n < static_cast<ssize_t>(size)) std::memset(dst + (n > 0 ? n : 0), 0, size - (n > 0 ? n : 0));
      addr_ += size;
      blocks_read_ += size / 512;
      if (!multi_) {
        op_ = kOpNone;
        state_ = kTran;
        write_done();
      }
      return SdDataStatus::kOk;
    }
    default: return SdDataStatus::kTimeout;
  }
}

void SdCard::write_done() {
  ++writes_;
  if (write_hook_) write_hook_();
}

SdDataStatus SdCard::write_block(const std::uint8_t* src, unsigned size, Time& busy_us) {
  // Cleared first, so every early return reports no busy time.
  busy_us = 0;
  if (!powered_) return SdDataStatus::kTimeout;
  if (take_fault(cur_opcode_, app_cur_, Fault::kDataTimeout)) return data_fault(SdDataStatus::kTimeout);
  if (take_fault(cur_opcode_, app_cur_, Fault::kDataCrc)) return data_fault(SdDataStatus::kCrcError);
  switch (op_) {
    case kOpWriteBusTest:
      bus_test_.assign(src, src + size);
      op_ = kOpNone;
      return SdDataStatus::kOk;
    case kOpWriteIo:
      for (unsigned i = 0; i < size; ++i) {
        std::uint8_t* r = io_space(io_fn_, io_addr_);
        // Bytes outside the space are dropped, yet the address still moves on, so later bytes keep
        // their place.
        if (r) *r = src[i];
        if (io_inc_) ++io_addr_;
      }
      return SdDataStatus::kOk;
    case kOpWriteMem: {
      if (addr_ + size > cfg_.capacity) {
        pending_status_ |= kOutOfRange;
        return SdDataStatus::kTimeout;
      }
      // A failed or short write is reported as a CRC error with addr_ left where it was. Without
      // an image the data is discarded and the block still counts as written.
      if (fd_ >= 0 && ::pwrite(fd_, src, size, static_cast<off_t>(addr_)) != static_cast<ssize_t>(size))
        return SdDataStatus::kCrcError;
      addr_ += size;
      blocks_written_ += size / 512;
      busy_us = cfg_.write_busy_us;
      if (!multi_) {
        op_ = kOpNone;
        state_ = kTran;
      }
      return SdDataStatus::kOk;
    }
    default: return SdDataStatus::kTimeout;
  }
}

// multi_ keeps its value from the last memory transfer, so op_ is tested as well: a register read
// that follows a multi-block transfer still ends at its fault.
SdDataStatus SdCard::data_fault(SdDataStatus st) {
  // A single-block transfer is over with its block, good or bad; a
  // multi-block one goes on until the host stops it.
  if (!multi_ || (op_ != kOpReadMem && op_ != kOpWriteMem)) {
    op_ = kOpNone;
    if (state_ == kData || state_ == kRcv) state_ = kTran;
  }
  return st;
}

// Ends a transfer from the host's side. It reads op_ and multi_ before clearing op_, so it has to
// run while op_ still names the transfer: after a CMD12, which clears op_, neither the range error
// nor write_done() would follow.
void SdCard::stop() {
  // A multi-block read that ended at the card's last block: the card had
  // gone on past its end when the stop came.
  if (op_ == kOpReadMem && multi_ && addr_ >= cfg_.capacity) pending_status_ |= kOutOfRange;
  if (state_ == kData || state_ == kRcv) state_ = kTran;
  const bool wrote = op_ == kOpWriteMem && multi_;
  op_ = kOpNone;
  if (wrote) write_done();
}

}  // namespace sim
