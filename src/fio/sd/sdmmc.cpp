// SD/MMC card initialisation and identification: power cycle, SDIO, SD or
// MMC probe, voltage and capacity negotiation, CID/CSD/EXT_CSD, capacity,
// bus clock, width and speed, test reads, lowered clock on retries; the
// per-slot suspend, resume and re-initialisation entries (see sd.h).
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "src/base/cmdline.h"

namespace {

// Address given to the next MMC card. An MMC card takes its address from the host, where an SD
// card picks its own; 0 is reserved for deselecting, hence the start at 1.
uint16_t next_mmc_rca = 1;
uint32_t uhs_enable[SD_POSITIONS];

constexpr uint32_t kIdentKhz = 100;
constexpr uint32_t kDefaultKhz = 24000;
constexpr uint32_t kMinKhz = 400;  // a lowered clock never goes below this
constexpr uint16_t kVdd = 0x17;

const uint32_t kTaacUnitNs[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
const uint32_t kMantX10[16] = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};
// Units already divided by ten, to go with the tenths in kMantX10: a tran_speed of 0x32 picks
// 1000000 and 25, which gives 25,000,000 Hz.
const uint32_t kRateUnit[8] = {10000, 100000, 1000000, 10000000, 0, 0, 0, 0};

// Starts from a copy of the host's settings, so the fields not named here keep their values. power
// is 2 for a running bus; the power cycle passes 0 for clock, voltage and power.
void set_bus(SD_HOST* h, int s, uint32_t khz, uint16_t vdd, uint8_t power) {
  SD_IOS ios = h->ios;
  ios.clock_khz = khz;
  ios.vdd = vdd;
  ios.bus_mode = 1;
  ios.power_mode = power;
  h->ops.set_ios(h, s, &ios);
}

// The slot's clock on the bus, with the slot routed.
void apply_clock(SD_HOST* h, int s) {
  SD_SLOT& sl = h->slots[s & 1];
  fio_select(s == 0 ? 3 : 4, 0);
  set_bus(h, s, sl.clock_khz, sl.signalling == 5 ? 5 : kVdd, 2);
  fio_unselect(0);
}

uint16_t lowest_ocr_bit(uint32_t ocr) {
  for (uint16_t b = 0; b < 24; ++b)
    if (ocr & (1u << b)) return b;
  return kVdd;
}

// High-capacity cards count c_size in units of 512 KiB; others scale it by two exponents: c_size
// 4095, c_size_mult 7 and read_bl_len 9 give 4096 << 9 << 9, which is 1 GiB.
void compute_capacity(SD_SLOT& sl) {
  const SD_CSD& c = sl.csd;
  if (sl.ccs)
    sl.capacity = (uint64_t(c.c_size) + 1) * 524288u;
  else
    sl.capacity = (uint64_t(c.c_size) + 1) << (c.c_size_mult + 2) << c.read_bl_len;
  // Set but not cleared here, since an MMC card in sector mode has it set before its CSD is read.
  if (sl.ccs) sl.block_addr = 1;
  sl.taac_ns = (kMantX10[(c.taac >> 3) & 0xf] * kTaacUnitNs[c.taac & 7] + 9) / 10;
  sl.taac_clks = uint32_t(c.nsac) * 100u;
  sl.max_rate_hz = kRateUnit[c.tran_speed & 7] * kMantX10[(c.tran_speed >> 3) & 0xf];
}

// SD bus speed: high speed on request, or the UHS modes when enabled.
int sd_speed_step(SD_HOST* h, int s, int pos) {
  SD_SLOT& sl = h->slots[s & 1];
  uint8_t status[64];
  const bool uhs = sl.s18a && h->uhs_capable && uhs_enable[pos];
  if (!uhs && cmdline_has_value("sdspeed", "high")) {
    const uint8_t hs[6] = {1, 0xf, 0xf, 0xf, 0xf, 0xf};
    // Mode 0 just asks; a nibble of 0xf in byte 16 means that the card cannot switch. Without a 50
    // MHz rate the card stays at its default speed, which is no error.
    if (sd_cmd6_switch_func(h, s, 0, hs, status) == 0 && (status[16] & 0x0f) != 0x0f) sl.max_rate_hz = 50000000u;
    if (sl.max_rate_hz != 50000000u) return 0;
    // A clock that earlier attempts have lowered below 24,000 kHz skips the switch, so the retry
    // does not jump back to 50,000.
    if (sl.clock_khz >= kDefaultKhz) {
      const int rc = sd_cmd6_switch_func(h, s, 1, hs, status);
      if (rc < 0) return rc;
      // Group 1 support is halfword 6 (host order), the selection the low
      // nibble of byte 16.
      const uint16_t support = static_cast<uint16_t>(status[12] | status[13] << 8);
      if (!(support & 0x2u) || (status[16] & 0x0f) != 1) return SDERR_TIMEOUT;
      sl.high_speed = 1;
      if (!sl.fixed_khz) sl.clock_khz = 50000;
    }
    return 0;
  }
  if (!uhs) return 0;
  const uint8_t check[6] = {0xf, 0xf, 0xf, 0xf, 0xf, 0xf};
  int rc = sd_cmd6_switch_func(h, s, 0, check, status);
  if (rc < 0) return rc;
  for (int g = 0; g < 3; ++g) sl.uhs_mask[g] = uint32_t(status[12 - 2 * g] | status[13 - 2 * g] << 8) & 0xeu;
  uint8_t sel[6] = {0, 0xf, 0xf, 0xf, 0xf, 0xf};
  uint32_t khz = 50000;
  if ((sl.uhs_mask[0] & (1u << 3)) && (sl.uhs_mask[2] & 0x2u)) {
    sel[0] = 3;
    sel[3] = 3;
    khz = 208000;
  } else if (sl.uhs_mask[0] & (1u << 2)) {
    sel[0] = 2;
    sel[3] = 3;
    khz = 100000;
  } else if (sl.uhs_mask[0] & (1u << 4)) {
    sel[0] = 4;
  }
  if ((rc = sd_cmd6_switch_func(h, s, 1, sel, status)) < 0) return rc;
  sl.clock_khz = khz;
  if (sel[0] == 4) sl.ddr = 1;
  uint8_t tune[64];
  // A failed tuning command is logged and no more; test_reads later decides whether the attempt
  // stands.
  if (sd_cmd19_send_tuning(h, s, tune) != 0) printk("SDMMC tuning command fail!");
  return 0;
}

// MMC bus width by the bus tests.
int mmc_bus_width(SD_HOST* h, int s) {
  // One width is tried per call, and a failure is returned so that the whole attempt fails.
  // mmc_bw_fail outlives the attempt: 8 bits failing sets its bit 1, the next attempt tries 4
  // bits, and if that fails too the third stays at 1 bit.
  SD_SLOT& sl = h->slots[s & 1];
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 1024, 512, ALIGN_BUF_POOL_GENERAL) < 0) return SDERR_NOMEM;
  uint8_t *wbuf = static_cast<uint8_t*>(aligned), *rbuf = wbuf + 512;
  int rc = 0;
  auto test = [&](uint32_t width, uint32_t bytes) {
    memset(wbuf, 0, 512);
    memset(rbuf, 0, 512);
    for (uint32_t i = 0; i < bytes; ++i) wbuf[i] = 0x5a;
    sl.bus_width = width;
    int r = mmc_cmd19_bus_test_w(h, s, wbuf);
    if (r == 0) r = mmc_cmd14_bus_test_r(h, s, rbuf);
    // A card answers the bus test with the pattern inverted, so 0x5a must come back as 0xa5. Only
    // then is EXT_CSD byte 183 switched, to 2 for 8 bits or 1 for 4.
    for (uint32_t i = 0; r == 0 && i < bytes; ++i)
      if (rbuf[i] != 0xa5) r = SDERR_TIMEOUT;
    if (r == 0) r = mmc_cmd6_switch(h, s, 3, 183, width == 8 ? 2 : 1, 0);
    return r;
  };
  const bool no8 = cmdline_has_value("mmc8", "disable") || cmdline_has_value("mmc4", "disable");
  const bool no4 = cmdline_has_value("mmc4", "disable");
  if (!(sl.mmc_bw_fail & 2u) && !no8) {
    if ((rc = test(8, 2)) != 0) sl.mmc_bw_fail |= 2u;
  } else if (!(sl.mmc_bw_fail & 1u) && !no4) {
    if ((rc = test(4, 1)) != 0) sl.mmc_bw_fail |= 1u;
  } else {
    sl.bus_width = 1;
  }
  if (rc != 0) sl.bus_width = 1;
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

int test_reads(SD_HOST* h, int s) {
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 1024, 1024, ALIGN_BUF_POOL_GENERAL) < 0) return SDERR_NOMEM;
  uint8_t* buf = static_cast<uint8_t*>(aligned);
  int rc = sd_cmd17_read_block(h, s, 0, buf);
  // 0x4000 goes to the card as it is: sector 16384 on a block-addressed card, byte 16384 (sector
  // 32) on a byte-addressed one.
  for (int i = 0; i < 3 && rc == 0; ++i) rc = sd_cmd18_read_blocks(h, s, 0x4000, 2, buf);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

// One attempt; *late is set once the attempt has passed the clock choice.
int init_attempt(SD_HOST* h, int s, uint32_t given_khz, bool* late) {
  SD_SLOT& sl = h->slots[s & 1];
  const int pos = sdmmc_slot_pos(static_cast<int>(h->host), s);
  int rc = 0;
  fio_select(s == 0 ? 3 : 4, 0);
  set_bus(h, s, kIdentKhz, kVdd, 2);
  fio_unselect(0);
  // SDIO probe.
  bool io_only = false;
  const int io = sdio_init_card(h, s);
  if (io < 0) return io;
  if (io == 0 && !sl.sdio_mem) io_only = true;
  if (!io_only) {
    // Memory probe.
    sd_cmd0_go_idle(h, s);
    sl.hcs = 0;
    rc = sd_cmd8_send_if_cond(h, s);
    if (rc == SDERR_UNUSABLE) return rc;
    // A card that does not know CMD8 fails it, so an error other than SDERR_UNUSABLE means an
    // older card: it is reset and probed without high capacity.
    if (rc < 0) {
      sl.hcs = 0;
      sd_cmd0_go_idle(h, s);
    }
    uint32_t ocr = 0;
    // ACMD41 with argument 0 asks for the voltage range without starting the card up. Its failure
    // sorts the card into the MMC branch.
    if (sd_acmd41_send_op_cond(h, s, 0, &ocr) == 0) {
      sl.ocr = ocr & 0xffffffu;
      set_bus(h, s, kIdentKhz, lowest_ocr_bit(sl.ocr), 2);
      const uint32_t hcs = sl.hcs;
      // An OCR of 0xff8000 gives 0x51ff8000 when hcs is 1 (bits 30, 28 and 24 added) and
      // 0x00ff8000 when it is 0.
      const uint32_t arg = sl.ocr | hcs << 30 | hcs << 28 | hcs << 24;
      bool ready = false;
      // Polled until ready; a poll without an answer ends the attempt at
      // once instead of costing each of the 3,000 polls its time-out.
      for (int i = 0; i < 3000 && !ready; ++i) {
        uint32_t got = 0;
        if ((rc = sd_acmd41_send_op_cond(h, s, arg, &got)) < 0) return rc;
        if (got & (1u << 31))
          ready = true;
        else
          dly_tsk(1);
      }
      if (!ready) return SDERR_TIMEOUT;
      sl.is_sd = 1;
      if (sl.s18a && h->uhs_capable && uhs_enable[pos] && (rc = sd_cmd11_voltage_switch(h, s)) != 0) return rc;
    } else {
      sd_cmd0_go_idle(h, s);
      bool ready = false;
      uint32_t got = 0;
      for (int i = 0; i < 1000 && !ready; ++i) {
        if ((rc = mmc_cmd1_send_op_cond(h, s, 0x40ff0000u, &got)) < 0) return rc;
        if (got & (1u << 31))
          ready = true;
        else
          dly_tsk(1);
      }
      if (!ready) return SDERR_TIMEOUT;
      sl.ocr = got & 0xffffffu;
      if (got & (1u << 30)) sl.block_addr = sl.mmc_sector_mode = 1;
      sl.is_mmc = 1;
    }
    if ((rc = sd_cmd2_all_send_cid(h, s)) != 0) return rc;
    uint16_t rca = 0;
    if (sl.is_mmc) rca = next_mmc_rca++;
    if ((rc = sd_cmd3_relative_addr(h, s, &rca)) != 0) return rc;
    sl.rca = rca;
    // CMD9 is answered by a deselected card, so the CSD has to be read before CMD7.
    if ((rc = sd_cmd9_send_csd(h, s)) != 0) return rc;
    compute_capacity(sl);
  }
  // Bus clock.
  if (!(sl.attempts > 1 && sl.clock_khz != kIdentKhz && sl.clock_khz != 0)) {
    sl.clock_khz = given_khz ? given_khz : kDefaultKhz;
    sl.fixed_khz = given_khz;
  }
  *late = true;
  if (io_only) {
    apply_clock(h, s);
    sl.initialised = 1;
    return 0;
  }
  if (sl.is_sd) {
    uint32_t st = 0;
    if ((rc = sd_cmd13_send_status(h, s, &st)) != 0) return rc;
    if ((rc = sd_cmd7_select(h, s, sl.rca)) != 0) return rc;
    sd_acmd42_set_clr_card_detect(h, s, 0);
    sl.bus_width = 1;
    if (!cmdline_has_value("sdbus", "1")) sl.bus_width = sd_acmd6_set_bus_width(h, s, 2) == 0 ? 4 : 1;
    if ((rc = sd_cmd16_set_blocklen(h, s, 512)) != 0) return rc;
    if ((rc = sd_speed_step(h, s, pos)) != 0) return rc;
    apply_clock(h, s);
  } else {
    sl.bus_width = 1;
    if ((rc = sd_cmd7_select(h, s, sl.rca)) != 0) return rc;
    if (sl.csd.spec_vers >= 4) {
      if ((rc = mmc_cmd8_send_ext_csd(h, s)) != 0) return rc;
    }
    if ((rc = sd_cmd16_set_blocklen(h, s, 512)) != 0) return rc;
    if (sl.csd.spec_vers >= 4) {
      const bool hs52 = (sl.ext_csd[196] & 0x2u) != 0;
      if (sl.attempts <= 1 && !sl.fixed_khz) sl.clock_khz = hs52 ? 52000 : kDefaultKhz;
      if (sl.mmc_sector_mode) {
        // The sector count replaces the capacity worked out from the CSD: 15,269,888 sectors give
        // 7,818,182,656 bytes. The 64-bit product is needed from 4 GiB on.
        const uint32_t sec = load_le32(sl.ext_csd + 212);
        sl.capacity = uint64_t(sec) * 512u;
      }
      if (hs52 && sl.clock_khz > kDefaultKhz) {
        if ((rc = mmc_cmd6_switch(h, s, 3, 185, 1, 0)) != 0) return rc;
        sl.high_speed = 1;
      }
      apply_clock(h, s);
      if ((rc = mmc_bus_width(h, s)) != 0) return rc;
    } else {
      apply_clock(h, s);
    }
  }
  // Read at the final clock and width; a failure here comes after *late is set, so the next
  // attempt runs slower.
  if ((rc = test_reads(h, s)) != 0) return rc;
  if (sl.is_sd) sl.wp = static_cast<uint8_t>(h->ops.get_ro(h, s) ? 1 : 0);
  sl.initialised = 1;
  return 0;
}

}  // namespace

void sdmmc_set_uhs(int pos, uint32_t value) {
  if (pos >= 0 && pos < SD_POSITIONS) uhs_enable[pos] = value;
}

uint32_t sdmmc_get_uhs(int pos) { return pos >= 0 && pos < SD_POSITIONS ? uhs_enable[pos] : 0; }

// retries counts the attempts after the first: 3 gives up to four, 0 or less gives one. The result
// is 0 or the last attempt's error; a missing card ends the loop early.
int sdmmc_init_card(SD_HOST* h, int s, int retries, uint32_t clock_khz) {
  if (!h || s < 0 || s > 1) return SDERR_INVALID;
  SD_SLOT& sl = h->slots[s];
  sl.attempts = 0;
  sl.high_speed = 0;
  sl.bus_width = 1;
  int r = retries;
  uint32_t given = clock_khz;
  for (;;) {
    ++sl.attempts;
    // Each attempt identifies the card from nothing; attempts, clock_khz and mmc_bw_fail carry
    // over, as the retries build on them.
    sl.initialised = sl.is_sd = sl.is_mmc = sl.is_sdio = 0;
    sl.ccs = sl.s18a = sl.block_addr = sl.mmc_sector_mode = sl.ddr = 0;
    sl.high_speed = 0;
    bool late = false;
    const int rc = init_attempt(h, s, given, &late);
    if (rc == 0) return 0;
    if (late) {
      // Lower the clock for the next attempt.
      uint32_t k = sl.clock_khz;
      // With clock_from_hal the clock drops by 2,000 kHz, as from 24000 to 22000; otherwise it
      // halves: 24000, 12000, 6000, 3000, 1500, 750 and then 400, where it stays.
      k = h->clock_from_hal ? (k > kMinKhz + 2000 ? k - 2000 : kMinKhz) : (k / 2 > kMinKhz ? k / 2 : kMinKhz);
      sl.clock_khz = k;
    }
    // Power cycle.
    if (!h->slots[0].busy && !h->slots[1].busy) {
      fio_select(s == 0 ? 3 : 4, 0);
      set_bus(h, s, 0, 0, 0);
      fio_unselect(0);
    }
    dly_tsk(300);
    fio_select(s == 0 ? 3 : 4, 0);
    set_bus(h, s, kIdentKhz, kVdd, 2);
    fio_unselect(0);
    dly_tsk(1);
    if (!h->ops.card_present(h, s)) {
      // The card is gone. The last set_bus left the shared host at 100 kHz, so an initialised card
      // in the other slot gets its own clock back; otherwise the power goes off.
      const SD_SLOT& other = h->slots[s ^ 1];
      if (other.initialised) {
        SD_IOS ios = h->ios;
        ios.clock_khz = other.clock_khz;
        h->ops.set_ios(h, s ^ 1, &ios);
      } else {
        set_bus(h, s, 0, 0, 0);
      }
      dly_tsk(1);
      return rc;
    }
    if (!h->slots[0].busy && !h->slots[1].busy) h->ops.reset_lines(h);
    // No retries asked for: this was the only attempt (0 never means "for ever").
    if (r <= 0) return rc;
    r = r == 1 ? -1 : r - 1;
    if (late) given = sl.clock_khz;
  }
}

void sdmmc_reset_slot(SD_HOST* h, int s) {
  if (!h || s < 0 || s > 1) return;
  h->ops.power_off(h, s);
  memset(&h->ios, 0, sizeof h->ios);
  memset(&h->slots[s], 0, sizeof h->slots[s]);
  h->slots[s].slot = static_cast<uint8_t>(s);
  // -1 marks a volume not looked at yet, where sdprf_check_format stores 0 for one it cannot use.
  h->slots[s].fs_type = -1;
  h->last_rca = 0;
}

int sdmmc_card_detect(int slot) {
  SD_HOST* h = sdmmc_get_card(0);
  return h ? h->ops.card_present(h, slot) : 0;
}

void sdmmc_card_removed(int slot) { sdmmc_reset_slot(sdmmc_get_card(0), slot); }

namespace {

int resume(int s, uint32_t khz) {
  SD_HOST* h = sdmmc_get_card(0);
  // Undoes suspend, so a slot that is not stopped is refused. The power was cut, so the card is
  // identified anew, with one retry.
  if (!h || !h->slots[s].stopped) return -1;
  h->slots[s].stopped = 0;
  h->ops.reset_all(h);
  return sdmmc_init_card(h, s, 1, khz);
}

int suspend(int s) {
  SD_HOST* h = sdmmc_get_card(0);
  if (!h || h->slots[s].stopped) return -1;
  h->ops.power_off(h, s);
  h->slots[s].stopped = 1;
  return 0;
}

int reinit(int s, uint32_t khz) {
  SD_HOST* h = sdmmc_get_card(0);
  if (!h) return -1;
  h->ops.reset_lines(h);
  return sdmmc_init_card(h, s, 1, khz);
}

}  // namespace

// D:'s operations act on its current position (cardmgr switch).
int sdmmc_resume_slot0(uint32_t khz) { return resume(sdprf_card_slot(0), khz); }
int sdmmc_resume_slot1(uint32_t khz) { return resume(1, khz); }
int sdmmc_suspend_slot0(uint32_t) { return suspend(sdprf_card_slot(0)); }
int sdmmc_suspend_slot1(uint32_t) { return suspend(1); }
int sdmmc_reinit_slot0(uint32_t khz) { return reinit(sdprf_card_slot(0), khz); }
int sdmmc_reinit_slot1(uint32_t khz) { return reinit(1, khz); }

int sd_cmd11_voltage_switch(SD_HOST* h, int s) {
  SD_CMD c;
  memset(&c, 0, sizeof c);
  c.opcode = 11;
  c.rsp_type = SD_RSP_R1;
  c.retries = 1;
  c.timeout_ms = static_cast<uint32_t>(sdmmc_get_timeout(sdmmc_slot_pos(static_cast<int>(h->host), s), 1));
  int rc = sdmmc_no_data_cmd(h, s, &c);
  if (rc < 0) return rc;
  fio_select(3, 0);
  uint32_t lines = h->ops.read_line_status(h);
  rc = SDERR_TIMEOUT;
  // After CMD11, bits 16 and 2..0 of the line status must all read 0; after the switch, bit 16 and
  // at least one of bits 2..0 must read 1. Otherwise rc stays SDERR_TIMEOUT.
  if ((lines & 0x10007u) == 0) {
    dly_tsk(5000);
    h->slots[s & 1].signalling = 5;
    set_bus(h, s, h->slots[s & 1].clock_khz ? h->slots[s & 1].clock_khz : kIdentKhz, 5, 2);
    dly_tsk(1000);
    lines = h->ops.read_line_status(h);
    if ((lines & 0x10000u) && (lines & 0x7u)) rc = 0;
  }
  fio_unselect(0);
  uint32_t st = 0;
  // CMD13 is sent whatever the line checks gave. Their error is kept if there was one;
  // SDERR_STATUS stands for a switch that seemed to work but whose card no longer answers.
  if (sd_cmd13_send_status(h, s, &st) < 0) return rc < 0 ? rc : SDERR_STATUS;
  return rc;
}
