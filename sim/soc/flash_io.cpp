#include "sim/soc/flash_io.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/board/nand_chip.h"
#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {

constexpr std::uint32_t kCtrl = 0x000, kStatus = 0x004, kDmaCtrl = 0x080, kDmaAddr = 0x084, kSpareAddr = 0x088,
                        kDmaStatus = 0x08c, kNandCtrl = 0x120, kNandCmd = 0x124, kTiming = 0x128, kNandStatus = 0x140,
                        kId = 0x144, kCbDst = 0x148, kDone = 0x150, kCe = 0x154, k1d0 = 0x1d0, k24c = 0x24c;
constexpr std::uint32_t kCountMask = 0x3fffffu;
// The chip's array times (HY27UF081G2A: page read 25 us, page program 200 us
// typical, block erase 2 ms typical) and the bus: a byte every 15.6 ns.
constexpr Time kTr = 25, kTprog = 200, kTbers = 2000, kTcmd = 1;
constexpr std::uint32_t kBusBytesPerUs = 64;

unsigned parity8(unsigned v) { return __builtin_parity(v & 0xffu); }

// Line parities from the XOR of the indexes of the odd-parity bytes (P) and
// their count's parity (T): LP(2k+1) = bit k of P, LP(2k) = T ^ bit k of P.
// Bit k of P is the parity of the bytes whose index has bit k set, taken
// eight bytes a word: index bits 0-2 are a byte's place in its word, bits
// 3-7 the word's index.
void ecc256(const std::uint8_t* d, std::uint8_t* ecc) {
  std::uint64_t w[32];
  std::memcpy(w, d, sizeof w);
  // hi[k]: the XOR of the words whose index has bit k set, folded in pairs.
  std::uint64_t hi[5] = {0, 0, 0, 0, 0}, s16[16], s8[8], s4[4];
  for (unsigned i = 0; i < 16; ++i) {
    hi[0] ^= w[2 * i + 1];
    s16[i] = w[2 * i] ^ w[2 * i + 1];
  }
  for (unsigned i = 0; i < 8; ++i) {
    hi[1] ^= s16[2 * i + 1];
    s8[i] = s16[2 * i] ^ s16[2 * i + 1];
  }
  for (unsigned i = 0; i < 4; ++i) {
    hi[2] ^= s8[2 * i + 1];
    s4[i] = s8[2 * i] ^ s8[2 * i + 1];
  }
  hi[3] = s4[1] ^ s4[3];
  hi[4] = s4[2] ^ s4[3];
  const std::uint64_t all = s4[0] ^ s4[1] ^ s4[2] ^ s4[3];
  // The bytes of a word at places with bit k set (the words are loaded
  // little-endian, as the host is).
  static_assert(std::endian::native == std::endian::little, "the words are taken little-endian");
  static constexpr std::uint64_t kPlace[3] = {0xff00ff00ff00ff00ull, 0xffff0000ffff0000ull, 0xffffffff00000000ull};
  unsigned idx = 0;
  for (unsigned k = 0; k < 3; ++k) idx |= unsigned(__builtin_parityll(all & kPlace[k])) << k;
  for (unsigned k = 0; k < 5; ++k) idx |= unsigned(__builtin_parityll(hi[k])) << (k + 3);
  const unsigned odd = unsigned(__builtin_parityll(all));
  std::uint64_t f = all ^ (all >> 32);
  f ^= f >> 16;
  f ^= f >> 8;
  const unsigned bytes = unsigned(f & 0xffu);  // the XOR of all 256 bytes
  unsigned lp = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned bit = (idx >> k) & 1u;
    lp |= (bit << (2 * k + 1)) | ((odd ^ bit) << (2 * k));
  }
  unsigned cp = 0;
  const unsigned masks[6] = {0x55, 0xaa, 0x33, 0xcc, 0x0f, 0xf0};
  for (unsigned k = 0; k < 6; ++k) cp |= parity8(bytes & masks[k]) << k;
  ecc[0] = static_cast<std::uint8_t>(~lp);
  ecc[1] = static_cast<std::uint8_t>(~(lp >> 8));
  ecc[2] = static_cast<std::uint8_t>(~(cp << 2) | 3u);
}

}  // namespace

void flash_ecc512(const std::uint8_t* data, std::uint8_t* ecc) {
  std::uint8_t a[3], b[3];
  ecc256(data, a);
  ecc256(data + 256, b);
  const unsigned pa = ((a[1] >> 6) ^ (a[1] >> 7)) & 1u;
  const unsigned pb = ((b[1] >> 6) ^ (b[1] >> 7)) & 1u;
  // The halves' codes combined, stored so that erased data has erased
  // check bytes (the combined code of 0xff data is 00 00 03).
  ecc[0] = static_cast<std::uint8_t>(~(a[0] ^ b[0]));
  ecc[1] = static_cast<std::uint8_t>(~(a[1] ^ b[1]));
  ecc[2] = static_cast<std::uint8_t>((((a[2] ^ b[2]) & 0xfcu) | (pa ^ 1u) | ((pb ^ 1u) << 1)) ^ 0xfcu);
}

int flash_ecc512_fix(std::uint8_t* data, const std::uint8_t* stored) {
  std::uint8_t now[3];
  flash_ecc512(data, now);
  const std::uint32_t s = static_cast<std::uint32_t>(stored[0] ^ now[0]) |
                          (static_cast<std::uint32_t>(stored[1] ^ now[1]) << 8) |
                          (static_cast<std::uint32_t>(stored[2] ^ now[2]) << 16);
  if (s == 0) return 0;
  if ((s & (s - 1)) == 0) return 0;  // one flipped check bit: the data is right
  // One flipped data bit: every line and column parity pair has exactly one
  // bit set, and exactly one of the two half parities changed.
  const std::uint32_t lp = s & 0xffffu, cp = (s >> 18) & 0x3fu, half = (s >> 16) & 3u;
  for (unsigned k = 0; k < 8; ++k)
    if (((lp >> (2 * k)) & 3u) == 0 || ((lp >> (2 * k)) & 3u) == 3) return -1;
  for (unsigned k = 0; k < 3; ++k)
    if (((cp >> (2 * k)) & 3u) == 0 || ((cp >> (2 * k)) & 3u) == 3) return -1;
  if (half != 1 && half != 2) return -1;
  unsigned byte = 0, bit = 0;
  for (unsigned k = 0; k < 8; ++k) byte |= ((lp >> (2 * k + 1)) & 1u) << k;
  for (unsigned k = 0; k < 3; ++k) bit |= ((cp >> (2 * k + 1)) & 1u) << k;
  if (half == 2) byte += 256;
  data[byte] ^= static_cast<std::uint8_t>(1u << bit);
  return 1;
}

FlashIo::FlashIo(Machine& m, VicPair& vics, NandChip& chip) : m_(m), vics_(vics), chip_(chip) {}

bool FlashIo::map(Bus& bus, DmaController& dma) {
  dma.attach_port(kFifo, this);
  return bus.map(kBase, 0x1000, this);
}

void FlashIo::reset() {
  ctrl_ = dma_ctrl_ = dma_addr_ = spare_addr_ = dma_status_ = 0;
  nand_ctrl_ = nand_status_ = id_ = cb_dst_ = done_ = r1d0_ = r24c_ = ce_ = 0;
  std::fill(std::begin(timing_), std::end(timing_), 0u);
  fifo_.clear();
  fifo_pos_ = 0;
  fifo_filled_ = false;
  prog_pending_ = false;
  xfer_open_ = false;
  last_status_ = NandChip::kStatusReady | NandChip::kStatusNotProtected;
  ev_ = 0;  // the clock dropped its events
  chip_.power_on();
  update_lines();
}

bool FlashIo::read(std::uint32_t off, unsigned width, std::uint32_t& v) {
  if (width != 4 || off >= 0x1000) return false;
  v = 0;
  switch (off) {
    case kCtrl: v = ctrl_; break;
    case kStatus: v = done_ & 1u; break;
    case kDmaCtrl: v = dma_ctrl_; break;
    case kDmaAddr: v = dma_addr_; break;
    case kSpareAddr: v = spare_addr_; break;
    case kDmaStatus: v = dma_status_; break;
    case kNandCtrl: v = nand_ctrl_; break;
    case kNandStatus: v = nand_status_; break;
    case kId: v = id_; break;
    case kCbDst: v = cb_dst_; break;
    case kDone: v = done_; break;
    case kCe: v = ce_; break;
    case k1d0: v = r1d0_; break;
    case k24c: v = r24c_; break;
    default:
      if (off >= kTiming && off < kTiming + 24) v = timing_[(off - kTiming) / 4];
      break;
  }
  return true;
}

bool FlashIo::write(std::uint32_t off, unsigned width, std::uint32_t v) {
  if (width != 4 || off >= 0x1000) return false;
  switch (off) {
    case kCtrl: ctrl_ = v; break;
    case kDmaCtrl:
      dma_ctrl_ = v;
      xfer_open_ = (v & 0x80000000u) != 0;
      if (v & 0x80000000u) {  // a new transfer: the FIFO starts empty
        fifo_.clear();
        fifo_pos_ = 0;
        fifo_filled_ = false;
        if (v & 0x40000000u) dma_request();  // a program takes the bytes from now on
      }
      break;
    case kDmaAddr: dma_addr_ = v; break;
    case kSpareAddr: spare_addr_ = v; break;
    case kDmaStatus: dma_status_ = 0; break;
    case kNandCtrl: nand_ctrl_ = v; break;
    case kNandCmd: command(v); break;
    case kCbDst: cb_dst_ = v; break;
    case kDone: done_ = v & 1u; break;
    case kCe: ce_ = v & 1u; break;
    case k1d0: r1d0_ = v; break;
    case k24c: r24c_ = v; break;
    default:
      if (off >= kTiming && off < kTiming + 24) timing_[(off - kTiming) / 4] = v;
      break;
  }
  update_lines();
  return true;
}

bool FlashIo::ecc_on() const {
  const std::uint32_t mode = (dma_ctrl_ & 0x40000000u) ? (nand_ctrl_ >> 16) & 3u : (nand_ctrl_ >> 18) & 3u;
  return area() == 1 && mode != 0;
}

bool FlashIo::reaches(std::uint64_t addr) const {
  const NandGeometry& g = chip_.geometry();
  const std::uint64_t bank_bytes = static_cast<std::uint64_t>(g.blocks_per_bank) * g.pages_per_block * g.page_size;
  return (ce_ & 1u) || addr < bank_bytes;
}

std::uint32_t FlashIo::page_of(std::uint64_t addr, std::uint32_t& block) const {
  const NandGeometry& g = chip_.geometry();
  const std::uint64_t page = addr / g.page_size;
  block = static_cast<std::uint32_t>(page / g.pages_per_block);
  return static_cast<std::uint32_t>(page % g.pages_per_block);
}

void FlashIo::command(std::uint32_t v) {
  const unsigned code = v & 0xfu;
  const std::uint64_t addr = (static_cast<std::uint64_t>(nand_ctrl_ >> 28) << 32) | (v & ~0xfu);
  const NandGeometry& g = chip_.geometry();
  const std::uint64_t bank_bytes = static_cast<std::uint64_t>(g.blocks_per_bank) * g.pages_per_block * g.page_size;
  if (!chip_.present()) return;  // nothing answers: the command never completes
  std::uint32_t block = 0;
  const std::uint32_t page = page_of(addr, block);
  switch (code) {
    case 0x2: finish(0, kTcmd); break;
    case 0xa:
      id_ = reaches(addr) ? chip_.read_id(static_cast<std::uint32_t>(addr / bank_bytes)) : 0;
      finish(0, kTcmd);
      break;
    case 0xc:
      nand_status_ = last_status_;
      finish(0, kTcmd);
      break;
    case 0x9: {
      if (!reaches(addr)) {
        last_status_ = NandChip::kStatusReady | NandChip::kStatusNotProtected | NandChip::kStatusFail;
        finish(0, kTcmd);
        break;
      }
      const std::uint8_t st = chip_.erase_block(block, write_enabled());
      if (!chip_.present()) {
        m_.request_power_off();
        return;
      }
      last_status_ = st;
      finish(0, kTbers);
      break;
    }
    case 0x7: {  // copy-back: the page record moves inside the chip
      std::uint32_t dblock = 0;
      const std::uint64_t dst = (static_cast<std::uint64_t>(nand_ctrl_ >> 28) << 32) | cb_dst_;
      const std::uint32_t dpage = page_of(dst, dblock);
      last_status_ = NandChip::kStatusReady | NandChip::kStatusNotProtected | NandChip::kStatusFail;
      if (reaches(addr) && reaches(dst) && chip_.read_for_copyback(block, page))
        last_status_ = chip_.program_for_copyback(dblock, dpage, write_enabled());
      if (!chip_.present()) {
        m_.request_power_off();
        return;
      }
      finish(0, kTr + kTprog);
      break;
    }
    case 0xe:
      if (!reaches(addr)) {
        fifo_.assign(dma_ctrl_ & kCountMask, 0xff);
        fifo_pos_ = 0;
        filled();
        finish(kDmaDone | kDmaFault, kTr);
        break;
      }
      data_read(addr);
      break;
    case 0xf:
      prog_pending_ = true;
      prog_addr_ = addr;
      prog_cmd_at_ = m_.clock().now();
      if (fifo_.size() >= (dma_ctrl_ & kCountMask)) start_program();
      break;
    default: break;
  }
}

void FlashIo::data_read(std::uint64_t addr) {
  const NandGeometry& g = chip_.geometry();
  const std::uint32_t n = dma_ctrl_ & kCountMask, rs = chip_.record_size();
  std::uint32_t block = 0;
  std::uint32_t page = page_of(addr, block);
  const bool records = area() == 1 && n % rs == 0;
  const std::uint32_t unit = area() == 3 ? g.spare_size : records ? rs : g.page_size;
  const std::uint32_t pages = (n + unit - 1) / unit;
  std::uint32_t status = kDmaDone;
  fifo_.assign(static_cast<size_t>(pages) * unit, 0xff);
  fifo_pos_ = 0;
  std::vector<std::uint8_t> rec(rs);
  for (std::uint32_t i = 0; i < pages; ++i, ++page) {
    if (page == g.pages_per_block) page = 0, ++block;
    if (!chip_.read_page(block, page, rec.data())) {
      status |= kDmaFault;
      continue;
    }
    if (ecc_on())
      for (std::uint32_t s = 0; s < g.page_size / 512; ++s) {
        const int r = flash_ecc512_fix(rec.data() + 512 * s, rec.data() + g.page_size + 16 * s + 8);
        if (r > 0) ++corrected_;
        if (r < 0) ++uncorrectable_, status |= kDmaEcc;
      }
    std::uint8_t* out = fifo_.data() + static_cast<size_t>(i) * unit;
    if (area() == 3)
      std::memcpy(out, rec.data() + g.page_size, g.spare_size);
    else
      std::memcpy(out, rec.data(), unit);
  }
  filled();
  finish(status, kTr * pages + n / 64);
}

void FlashIo::filled() {
  fifo_filled_ = true;
  dma_request();
}

bool FlashIo::dma_requests(bool pull) {
  if (!(dma_ctrl_ & 0x80000000u) || !xfer_open_) return false;
  const bool program = (dma_ctrl_ & 0x40000000u) != 0;
  return pull ? !program && fifo_filled_ : program;
}

bool FlashIo::dma_pull(std::uint8_t* dst, std::uint32_t n) {
  const std::uint32_t have = fifo_pos_ < fifo_.size() ? static_cast<std::uint32_t>(fifo_.size()) - fifo_pos_ : 0;
  const std::uint32_t k = std::min(n, have);
  if (k) std::memcpy(dst, fifo_.data() + fifo_pos_, k);
  std::memset(dst + k, 0xff, n - k);
  fifo_pos_ += k;
  if (fifo_pos_ >= (dma_ctrl_ & kCountMask)) end_transfer();  // the read's bytes are all taken
  return true;
}

bool FlashIo::dma_push(const std::uint8_t* src, std::uint32_t n) {
  fifo_.insert(fifo_.end(), src, src + n);
  if (prog_pending_ && fifo_.size() >= (dma_ctrl_ & kCountMask)) start_program();
  return true;
}

// The transfer has its bytes: its enable bit reads 0 from now on, so a
// read-modify-write of the control word (the route bits of a new
// selection) does not open it again.
void FlashIo::end_transfer() {
  xfer_open_ = false;
  dma_ctrl_ &= ~0x80000000u;
}

void FlashIo::start_program() {
  prog_pending_ = false;
  end_transfer();  // the program has its bytes
  const NandGeometry& g = chip_.geometry();
  const std::uint32_t n = dma_ctrl_ & kCountMask, rs = chip_.record_size();
  std::uint32_t block = 0;
  std::uint32_t page = page_of(prog_addr_, block);
  const bool records = area() == 1 && n % rs == 0;
  const std::uint32_t unit = area() == 3 ? g.spare_size : records ? rs : g.page_size;
  const std::uint32_t pages = (n + unit - 1) / unit;
  std::uint8_t st = NandChip::kStatusReady | NandChip::kStatusNotProtected;
  std::vector<std::uint8_t> rec(rs);
  fifo_.resize(static_cast<size_t>(pages) * unit, 0xff);
  if (!reaches(prog_addr_)) {
    last_status_ = st | NandChip::kStatusFail;
    finish(kDmaDone, kTprog);
    return;
  }
  for (std::uint32_t i = 0; i < pages; ++i, ++page) {
    if (page == g.pages_per_block) page = 0, ++block;
    std::fill(rec.begin(), rec.end(), 0xff);
    const std::uint8_t* in = fifo_.data() + static_cast<size_t>(i) * unit;
    if (area() == 3)
      std::memcpy(rec.data() + g.page_size, in, g.spare_size);
    else
      std::memcpy(rec.data(), in, unit);
    if (ecc_on())
      for (std::uint32_t s = 0; s < g.page_size / 512; ++s) {
        const std::uint8_t* d = rec.data() + 512 * s;
        flash_ecc512(d, rec.data() + g.page_size + 16 * s + 8);
      }
    const std::uint8_t s = chip_.program_page(block, page, rec.data(), write_enabled());
    if (!chip_.present()) {  // the power went during this program
      m_.request_power_off();
      return;
    }
    if (s & NandChip::kStatusFail) st |= NandChip::kStatusFail;
    if (!(s & NandChip::kStatusNotProtected)) st &= static_cast<std::uint8_t>(~NandChip::kStatusNotProtected);
  }
  last_status_ = st;  // the status of the whole transfer
  finish(kDmaDone, program_time(pages, unit, n));
}

// The controller moves each page from its FIFO onto the bus as the DMA
// channel fills it, and programs the pages of one request (never more than
// a block) with the chip's cache program: the next page goes into the
// chip's cache register while the one before is programmed, and only the
// last page waits for its program to end. The DMA channel has just pushed
// the last byte, streaming at the bus rate: page i was whole in the FIFO
// (pages - 1 - i) page times ago, and none went out before the command.
Time FlashIo::program_time(std::uint32_t pages, std::uint32_t unit, std::uint32_t n) const {
  const Time now = m_.clock().now(), page_bus = (unit + kBusBytesPerUs - 1) / kBusBytesPerUs;
  Time cache_free = prog_cmd_at_, array_free = prog_cmd_at_, end = now;
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint64_t after = std::uint64_t(n) > std::uint64_t(i + 1) * unit ? n - std::uint64_t(i + 1) * unit : 0;
    const Time whole = now - std::min<Time>(now - prog_cmd_at_, after / kBusBytesPerUs);
    const Time loaded = std::max(cache_free + page_bus, whole);
    const Time start = std::max(loaded, array_free);
    array_free = start + kTprog;
    cache_free = start;  // the page moved on into the data register
    end = array_free;
  }
  return end > now ? end - now : 0;
}

void FlashIo::finish(std::uint32_t dma_status, Time delay) {
  if (ev_) m_.clock().cancel(ev_);
  ev_ = m_.clock().schedule_in(
      delay,
      [this, dma_status] {
        ev_ = 0;
        done_ = 1;
        if (dma_status) dma_status_ = dma_status;
        update_lines();
      },
      EventKind::Work, name());
}

void FlashIo::update_lines() {
  vics_.set_line(kCmdLine, done_ & 1u);
  vics_.set_line(kDmaLine, dma_status_ != 0);
}

}  // namespace sim
