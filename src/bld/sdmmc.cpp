// The boot images' SD/MMC host driver: a polled driver for the SD host
// controller (the standard register layout), the SD and MMC initialisation
// sequences, and sector reads and writes by the controller's simple DMA in
// 512-byte blocks, cut so that no transfer crosses a 512 KiB DMA boundary.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"

namespace {

constexpr uint32_t sd_base = SOC_PHYS(SOC_SD_BASE);  // the host controller
constexpr uint32_t kDmaAddr = sd_base + 0x00, kBlkSize = sd_base + 0x04, kBlkCount = sd_base + 0x06,
                   kArg = sd_base + 0x08;
constexpr uint32_t kXferMode = sd_base + 0x0c, kCmd = sd_base + 0x0e, kResp = sd_base + 0x10, kState = sd_base + 0x24;
constexpr uint32_t kHostCtl = sd_base + 0x28, kPower = sd_base + 0x29, kClock = sd_base + 0x2c,
                   kTimeout = sd_base + 0x2e;
constexpr uint32_t kReset = sd_base + 0x2f, kNormal = sd_base + 0x30, kError = sd_base + 0x32;
constexpr uint32_t kNormalEn = sd_base + 0x34, kErrorEn = sd_base + 0x36, kNormalSig = sd_base + 0x38,
                   kErrorSig = sd_base + 0x3a;
constexpr uint16_t kCmdDone = 1u << 0, kXferDone = 1u << 1, kDmaBoundary = 1u << 3, kErrorSummary = 1u << 15;
constexpr uint32_t kBlockSizeWord = 0x7200u;  // 512-byte blocks, DMA boundary 512 KiB
constexpr uint32_t kWindow = 512u * 1024u;
constexpr uint32_t kPiece = 1024u;  // sectors in one driver call at most
// The pads of the two card types (GPIO bank 2's function and drive words).
constexpr uint32_t kPadSel = SOC_PHYS(SOC_GPIO2_BASE) + 0x18, kPadCtl = SOC_PHYS(SOC_GPIO2_BASE) + 0x2c;
constexpr uint32_t kFioCtrl = BLD_FIO + 0x000, kFioDmaCtrl = BLD_FIO + 0x080;
// The millisecond clock: system timer 3 running down from all ones (timer
// 1 is the boot loader's 100 ms tick, timer 2 its 1 ms tick).
constexpr uint32_t kTimerCount = BLD_TIMER + 0x20, kTimerReload = BLD_TIMER + 0x24, kTimerCtrl = BLD_TIMER + 0x30;
// Where a transfer to or from memory outside DRAM (or across a DMA
// boundary) goes through: one window-aligned staging area in DRAM.
constexpr uint32_t kStage = 0xc0f40000u, kStageSectors = 128;
// The bounce sector for a sector whose memory crosses a 512 KiB DMA
// boundary: the staging area's first 512 bytes.
constexpr uint32_t safe_buf = kStage;

struct sd_card {
  uint32_t sd2;        // SD version 2 (answered CMD8)
  uint32_t rca;        // relative card address
  uint32_t ocr;        // operating-conditions argument
  uint32_t hcs;        // high capacity
  uint32_t resp[4];    // the last long response
  uint64_t capacity;   // bytes
  uint32_t clock;      // target clock
  uint8_t retry, mmc;  // retries made; an MMC device
  uint32_t read_bl_len, c_size, c_size_mult;
};
sd_card card;
uint32_t sector_mode;

void timer_start(void) {
  reg_write32(kTimerCtrl, reg_read32(kTimerCtrl) & ~(0xfu << 8));
  reg_write32(kTimerReload, 0xffffffffu);
  reg_write32(kTimerCount, 0xffffffffu);
  reg_write32(kTimerCtrl, reg_read32(kTimerCtrl) | (1u << 8));
}
uint32_t elapsed_ms(void) {
  const uint32_t per_ms = get_core_bus_freq_hz() / 2000u;
  return per_ms ? (0xffffffffu - reg_read32(kTimerCount)) / per_ms : 0;
}
void wait_ms(uint32_t ms) {
  timer_start();
  while (elapsed_ms() < ms) {
  }
}

void clear_status(void) {
  reg_write16(kNormal, reg_read16(kNormal));
  reg_write16(kError, reg_read16(kError));
}

int controller_reset(void) {
  reg_write8(kReset, 1);
  timer_start();
  while (reg_read8(kReset) != 0)
    if (elapsed_ms() > 100) return -1;
  reg_write8(kPower, 0x81);
  reg_write8(kTimeout, 14);
  reg_write16(kClock, 0x8005);
  timer_start();
  while (!(reg_read16(kClock) & 2u))
    if (elapsed_ms() > 100) return -1;
  reg_write16(kNormalEn, 0x1cf);
  reg_write16(kErrorEn, 0x1ff);
  reg_write16(kNormalSig, 0x1cf);
  reg_write16(kErrorSig, 0x1ff);
  return 0;
}

void wait_lines_free(void) {
  timer_start();
  while ((reg_read32(kState) & 3u) && elapsed_ms() < 1000) {
  }
}

// Bits hi..lo of the CSD (the long response re-aligned by 8 bits).
uint32_t csd_bits(const uint32_t* csd, uint32_t hi, uint32_t lo) {
  uint32_t v = 0;
  for (uint32_t b = hi + 1; b-- > lo;) v = v << 1 | ((csd[b / 32] >> (b % 32)) & 1u);
  return v;
}

void read_long(void) {
  for (uint32_t i = 0; i < 4; ++i) card.resp[i] = reg_read32(kResp + 4 * i);
}

int app_command(uint16_t word, uint32_t arg, uint32_t timeout) {
  if (sdmmc_command(0x371a, card.rca << 16, 1000) != 0) return -1;
  return sdmmc_command(word, arg, timeout);
}

// One attempt of the sequence from CMD0 on: 0, or -1.
int init_attempt(uint32_t kind) {
  if (sdmmc_command(0x0000, 0, 1000) != 0) return -1;
  bool mmc = false, poll_sd = true;
  switch (kind) {
    case 1: sector_mode = 0; break;
    case 2:
      sector_mode = 1;
      card.sd2 = 1;
      break;
    case 3:
      sector_mode = 0;
      mmc = true;
      break;
    case 4:
      sector_mode = 1;
      card.ocr = 0x40ff0000u;
      mmc = true;
      break;
    default:
      if (sdmmc_command(0x081a, 0x1aa, 1000) != 0) {
        if (sdmmc_command(0x0000, 0, 1000) != 0) return -1;
      } else {
        card.sd2 = 1;
        sector_mode = 1;
      }
      break;
  }
  if (!mmc && kind != 1) {
    // CMD55 unanswered: the device is an MMC.
    if (sdmmc_command(0x371a, card.rca << 16, 1000) != 0) {
      mmc = true;
      poll_sd = false;
    } else if (sdmmc_command(0x2902, card.ocr | card.sd2 << 30, 1000) != 0) {
      return -1;
    }
  }
  if (!mmc && poll_sd) {
    uint32_t n = 0, ocr = 0;
    for (;;) {
      ocr = reg_read32(kResp);
      if (ocr & (1u << 31)) break;
      if (++n >= 3000) return -1;
      if (app_command(0x2902, card.ocr | card.sd2 << 30, 1000) != 0) return -1;
    }
    card.hcs = (ocr >> 30) & 1u;
    sector_mode = card.hcs;
  }
  if (mmc) {
    card.mmc = 1;
    if (sdmmc_command(0x0000, 0, 12288) != 0) return -1;
    card.ocr = 0x40ff0000u;
    uint32_t n = 0, ocr = 0;
    for (;;) {
      if (sdmmc_command(0x0102, card.ocr, 12288) != 0) return -1;
      ocr = reg_read32(kResp);
      if (ocr & (1u << 31)) break;
      if (++n >= 1000) return -1;
    }
    sector_mode = (ocr >> 30) & 1u;
  }
  // Identification, address, CSD.
  if (sdmmc_command(0x0209, 0, 1000) != 0) return -1;
  if (card.mmc) {
    if (sdmmc_command(0x031a, G_bld_mmc_rca << 16, 1000) != 0) return -1;
    card.rca = G_bld_mmc_rca++;
  } else {
    if (sdmmc_command(0x031a, 0, 1000) != 0) return -1;
    card.rca = reg_read32(kResp) >> 16;
  }
  if (sdmmc_command(0x0909, card.rca << 16, 1000) != 0) return -1;
  read_long();
  uint32_t csd[4];
  for (uint32_t i = 0; i < 4; ++i) csd[i] = card.resp[i] << 8 | (i ? card.resp[i - 1] >> 24 : 0);
  card.read_bl_len = csd_bits(csd, 83, 80);
  if (card.hcs) {
    card.c_size = csd_bits(csd, 69, 48);
    card.capacity = (uint64_t(card.c_size) + 1) * 512u * 1024u;
  } else {
    card.c_size = csd_bits(csd, 73, 62);
    card.c_size_mult = csd_bits(csd, 49, 47);
    card.capacity = (uint64_t(card.c_size + 1) << (card.c_size_mult + 2)) << card.read_bl_len;
  }
  // Selected, bus width, block length.
  reg_write8(kHostCtl, 0);
  if (sdmmc_command(0x0d1a, card.rca << 16, 1000) != 0) return -1;
  if (sdmmc_command(0x071b, card.rca << 16, 1000) != 0) return -1;
  if (!card.mmc) {
    if (app_command(0x2a1a, 0, 12288) != 0) return -1;
    if (app_command(0x061a, 2, 12288) != 0) return -1;
    reg_write8(kHostCtl, 2);
  }
  if (sdmmc_command(0x101a, 512, 1000) != 0) return -1;
  // The card clock at its target.
  reg_write16(kClock, reg_read16(kClock) & ~5u);
  rct_set_sd_pll(card.clock);
  reg_write16(kClock, 5);
  timer_start();
  while (!(reg_read16(kClock) & 2u))
    if (elapsed_ms() > 100) return -1;
  reg_write16(kBlkSize, kBlockSizeWord);
  // A test read of one sector, then of two.
  uint8_t* safe = static_cast<uint8_t*>(dram_ptr(kStage));
  if (sdmmc_read_sector(0, 1, safe) != 0 || sdmmc_read_sector(0, 2, safe) != 0) {
    card.clock -= 2000000u;
    return -1;
  }
  return 0;
}

// One DMA command of count sectors between the card and DRAM at bus: 0 or -1.
int dma_command(uint32_t sector, uint32_t count, uint32_t bus, bool write) {
  if (bus / kWindow != (bus + count * 512u - 1) / kWindow) {
    uart_putstr("WARNING: crosses 512KB DMA boundary!\r\n");
    return -1;
  }
  if (write)
    clean_d_cache(bus, count * 512u);
  else
    clean_flush_d_cache(bus, count * 512u);
  wait_lines_free();
  reg_write32(kDmaAddr, bus);
  const uint32_t arg = sector_mode ? sector : sector * 512u;
  uint16_t mode, word;
  if (count == 1) {
    reg_write16(kBlkCount, 0);
    mode = write ? 0x01 : 0x11;
    word = write ? 0x183a : 0x113a;
  } else {
    reg_write16(kBlkCount, static_cast<uint16_t>(count));
    mode = write ? 0x27 : 0x37;
    word = write ? 0x193a : 0x123a;
  }
  reg_write16(kXferMode, mode);
  uint16_t err = 0;
  if (sdmmc_command(word, arg, 1000) != 0) {
    err = 0xffff;
  } else {
    timer_start();
    for (;;) {
      const uint16_t st = reg_read16(kNormal);
      if (st) reg_write16(kNormal, st);
      if (st & kErrorSummary) {
        err = reg_read16(kError);
        if (!err) err = 0x8000;
        break;
      }
      if (st & kDmaBoundary) reg_write32(kDmaAddr, reg_read32(kDmaAddr));
      if (st & kXferDone) break;
      if (elapsed_ms() > 5000) {
        err = 0x10;
        break;
      }
    }
  }
  clear_status();
  if (!write) flush_d_cache_region(bus & ~31u, (count * 512u + (bus & 31u) + 31u) & ~31u);
  if (err == 0) return 0;
  uart_putstr(write ? "sdmmc_write_sector() failed (0x" : "sdmmc_read_sector() failed (0x");
  uart_puthex(err);
  uart_putstr(")\r\n");
  return -1;
}

// count sectors (at most one piece) between the card and buf.
int dma_piece(uint32_t sector, uint32_t count, uint8_t* buf, bool write) {
  const uint32_t bus = dram_bus(buf);
  if (bus == 0) {
    // Memory the controller cannot reach: through the staging area.
    uint8_t* stage = static_cast<uint8_t*>(dram_ptr(kStage));
    while (count) {
      const uint32_t n = count < kStageSectors ? count : kStageSectors;
      if (write) memcpy(stage, buf, n * 512u);
      if (dma_command(sector, n, kStage, write) != 0) return -1;
      if (!write) memcpy(buf, stage, n * 512u);
      sector += n;
      buf += n * 512u;
      count -= n;
    }
    return 0;
  }
  uint32_t at = bus;
  while (count) {
    const uint32_t room = (kWindow - at % kWindow) / 512u;
    int rc;
    uint32_t n;
    if (room == 0) {
      // A sector straddling the boundary goes through the bounce sector.
      uint8_t* safe = static_cast<uint8_t*>(dram_ptr(safe_buf));
      n = 1;
      if (write) memcpy(safe, dram_ptr(at), 512);
      rc = dma_command(sector, 1, safe_buf, write);
      if (rc == 0 && !write) memcpy(dram_ptr(at), safe, 512);
    } else {
      n = count < room ? count : room;
      rc = dma_command(sector, n, at, write);
    }
    if (rc != 0) return -1;
    sector += n;
    at += n * 512u;
    count -= n;
  }
  return 0;
}

int transfer(uint32_t sector, uint32_t count, uint8_t* buf, bool write) {
  while (count) {
    const uint32_t n = count < kPiece ? count : kPiece;
    const int rc = write ? sdmmc_write_sector_DMA(sector, n, buf) : sdmmc_read_sector_DMA(sector, n, buf);
    if (rc != 0) return rc;
    sector += n;
    buf += n * 512u;
    count -= n;
  }
  return 0;
}

}  // namespace

extern "C" {

uint32_t G_bld_mmc_rca = 1;

int sdmmc_command(uint32_t word, uint32_t arg, uint32_t timeout_ms) {
  clear_status();
  reg_write32(kArg, arg);
  reg_write16(kCmd, static_cast<uint16_t>(word));
  timer_start();
  uint16_t st = 0, err = 0;
  bool done = false;
  for (;;) {
    st = reg_read16(kNormal);
    err = reg_read16(kError);
    if ((st & kCmdDone) || err || (st & kErrorSummary)) {
      done = (st & kCmdDone) && !err;
      break;
    }
    if (elapsed_ms() > timeout_ms) break;
  }
  // The command's own status; a transfer's completion comes later.
  reg_write16(kNormal, st & ~kXferDone);
  reg_write16(kError, err);
  if (done) return 0;
  uart_putstr("sdmmc_command( 0x");
  uart_puthex(word);
  uart_putstr(" ) timeout\r\n");
  if (err) {
    reg_write8(kReset, 2);
    timer_start();
    while ((reg_read32(kState) & 1u) && elapsed_ms() < 100) {
    }
    uart_putstr("sdmmc_command( 0x");
    uart_puthex(word);
    uart_putstr(" ) failed\r\n");
  }
  return -1;
}

int sdmmc_init(int type, int kind) {
  if (type != 3 && type != 11) return -13;
  timer_start();
  if (type == 3) {
    reg_write32(kPadSel, 0x1f);
    reg_write32(kPadCtl, 1);
    reg_clr32(kFioCtrl, 1u);
  } else {
    reg_write32(kPadSel, 0x7e1);
    reg_write32(kPadCtl, 1);
    reg_set32(kFioCtrl, 1u);
  }
  wait_ms(3);
  reg_set32(kFioDmaCtrl, 3u << 28);
  int rc = controller_reset();
  if (type == 3 && !(reg_read32(kState) & (1u << 16))) {
    uart_putstr("No card present.\r\n");
    return -13;
  }
  memset(&card, 0, sizeof card);
  card.clock = 24000000u;
  // The voltage window every SD card accepts (2.7-3.6 V): an argument
  // without it would only ask the card, never start it.
  card.ocr = 0x00ff8000u;
  for (;;) {
    if (rc == 0) rc = init_attempt(static_cast<uint32_t>(kind));
    if (rc == 0) return 0;
    if (card.retry >= 3) break;
    ++card.retry;
    const uint32_t clock = card.clock;
    const uint8_t retry = card.retry;
    memset(&card, 0, sizeof card);
    card.clock = clock;
    card.retry = retry;
    card.ocr = 0x00ff8000u;
    rc = controller_reset();
  }
  uart_putstr("sdmmc init fail\r\n");
  return rc ? rc : -1;
}

int sdmmc_read_sector(uint32_t sector, uint32_t count, uint8_t* buf) { return transfer(sector, count, buf, false); }
int sdmmc_write_sector(uint32_t sector, uint32_t count, const uint8_t* buf) {
  return transfer(sector, count, const_cast<uint8_t*>(buf), true);
}
int sdmmc_read_sector_DMA(uint32_t sector, uint32_t count, uint8_t* buf) {
  return dma_piece(sector, count, buf, false);
}
int sdmmc_write_sector_DMA(uint32_t sector, uint32_t count, const uint8_t* buf) {
  return dma_piece(sector, count, const_cast<uint8_t*>(buf), true);
}
int _sdmmc_read_sector_DMA(uint32_t sector, uint32_t count, uint8_t* buf) {
  const uint32_t bus = dram_bus(buf);
  return bus ? dma_command(sector, count, bus, false) : -1;
}
int _sdmmc_write_sector_DMA(uint32_t sector, uint32_t count, const uint8_t* buf) {
  const uint32_t bus = dram_bus(buf);
  return bus ? dma_command(sector, count, bus, true) : -1;
}

uint32_t sdmmc_get_total_sectors(void) { return static_cast<uint32_t>(card.capacity / 512u); }
uint32_t sdmmc_sector_mode(void) { return sector_mode; }
uint32_t sdmmc_is_mmc(void) { return card.mmc; }

}  // extern "C"
