// SD host controller driver: one SD/MMC command with its data phase per
// request, clock, power and bus width, resets, card detect and write
// protect, and the 32-byte block copies (see sd.h).
#include <string.h>

#include "kernel.h"
#include "src/arch/soc_map.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/sd/debou.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/sd/sd.h"
#include "src/base/cmdline.h"
#include "src/base/mem_map.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace {

constexpr uint32_t kBase = SOC_SD_BASE;
enum : uint32_t {
  kSdma = 0x00,
  kBlkSize = 0x04,
  kBlkCount = 0x06,
  kArg = 0x08,
  kXferMode = 0x0c,
  kCommand = 0x0e,
  kResp = 0x10,
  kPresent = 0x24,
  kHostCtl = 0x28,
  kPowerCtl = 0x29,
  kClockCtl = 0x2c,
  kTimeoutCtl = 0x2e,
  kReset = 0x2f,
  kNormStat = 0x30,
  kErrStat = 0x32,
  kNormEn = 0x34,
  kErrEn = 0x36,
  kNormSig = 0x38,
  kErrSig = 0x3a,
  kCaps = 0x40,
  kMode = 0x60,
  kLineStatus = 0x7c,
};
constexpr uint32_t kLine = 18;
constexpr uint32_t kCdLine = 24;
constexpr uint32_t kCdGpio = 67;
constexpr uint32_t kWindow = 0x7ffffu;  // SDMA buffer boundary 512 KiB
constexpr uint32_t kBounce = 0xc0000000u;
constexpr uint32_t kMaxClockHz = 44000000u;
constexpr uint32_t kSourceHz = 48000000u;
constexpr FLGPTN kFlagCmd = 1u, kFlagData = 2u;

SD_HOST sd_hosts[SD_HOSTS];
SD_HOST* sd_host_table[SD_HOSTS];
uint8_t sdio_slot_enabled;

uint32_t R(uint32_t off) { return kBase + off; }

// Response-type bits of the command register.
constexpr uint16_t kRspBits[10] = {0x00, 0x1a, 0x1b, 0x09, 0x02, 0x02, 0x1a, 0x1b, 0x1a, 0x1a};

// Software reset and the interrupt set-up of a full reset.
void sdtsr_soft_reset_all() {
  reg_write8(R(kReset), 1);
  sdtsr_wait_reg(R(kReset), 1, 1, 0, 0, 100);
  reg_write8(R(kTimeoutCtl), 0x0e);
  reg_write16(R(kNormStat), 0xffff);
  reg_write16(R(kErrStat), 0xffff);
  reg_write16(R(kNormEn), 0xcf);
  reg_write16(R(kErrEn), 0x1ff);
  reg_write16(R(kNormSig), 0x1cf);
  reg_write16(R(kErrSig), 0x1ff);
}

int sd_error_of(uint16_t err, bool data) {
  if (data) {
    if (err & 0x40) return SDERR_ENDBIT;
    if (err & 0x20) return SDERR_CRC;
    if (err & 0x10) return SDERR_TIMEOUT;
    return SDERR_INVALID;
  }
  if (err & 0x04) return SDERR_ENDBIT;
  if (err & 0x02) return SDERR_CRC;
  if (err & 0x01) return SDERR_TIMEOUT;
  return SDERR_INVALID;
}

void copy_response(SD_CMD* c) {
  const uint32_t r0 = reg_read32(R(kResp)), r1 = reg_read32(R(kResp + 4)), r2 = reg_read32(R(kResp + 8)),
                 r3 = reg_read32(R(kResp + 12));
  c->resp[0] = (r3 << 8) | (r2 >> 24);
  c->resp[1] = (r2 << 8) | (r1 >> 24);
  c->resp[2] = (r1 << 8) | (r0 >> 24);
  c->resp[3] = r0 << 8;
}

// Copy through the 32-byte block routines by alignment of the far side.
void bounce_in(void* dst, const void* src, uint32_t len) {
  if (len == 0 || (len & 31u)) {
    memcpy(dst, src, len);
    return;
  }
  switch (reinterpret_cast<uintptr_t>(src) & 7u) {
    case 4: blkcpy32_w2w(dst, src, len); break;
    case 2:
    case 6: blkcpy32_h2w(dst, src, len); break;
    case 0: blkcpy32_w2w(dst, src, len); break;
    default: blkcpy32_b2w(dst, src, len); break;
  }
}

void bounce_out(void* dst, const void* src, uint32_t len) {
  if (len == 0 || (len & 31u)) {
    memcpy(dst, src, len);
    return;
  }
  switch (reinterpret_cast<uintptr_t>(dst) & 7u) {
    case 4:
    case 0: blkcpy32_w2w(dst, src, len); break;
    case 2:
    case 6: blkcpy32_w2h(dst, src, len); break;
    default: blkcpy32_w2b(dst, src, len); break;
  }
}

int other_slot_busy(SD_HOST* h, int slot) { return h->slots[slot ^ 1].busy; }

// A core-clock change: the host is reset and its bus settings applied
// again, between requests (the flash I/O controller is held meanwhile).
void sdtsr_clock_changed(void* arg, uint32_t, uint32_t) {
  SD_HOST* h = static_cast<SD_HOST*>(arg);
  fio_select(5, 1);
  sdtsr_reset_all(h);
  fio_unselect(1);
}

}  // namespace

SD_HOST* sdmmc_get_card(int host) { return host >= 0 && host < SD_HOSTS ? sd_host_table[host] : nullptr; }

int sdtsr_wait_reg(uint32_t reg, uint32_t mask, int width, int mode, uint32_t value, uint32_t timeout_ms) {
  auto rd = [&]() -> uint32_t {
    if (width == 1) return reg_read8(reg);
    if (width == 2) return reg_read16(reg);
    return reg_read32(reg);
  };
  auto done = [&]() {
    const uint32_t v = rd() & mask;
    return mode == 0 ? v == value : v != value;
  };
  for (int i = 0; i < 10; ++i)
    if (done()) return 0;
  for (uint32_t t = 0; t < timeout_ms; ++t) {
    if (sns_ctx()) continue;  // no sleeping in handlers: the quick polls must do
    dly_tsk(1);
    if (done()) return 0;
  }
  return -1;
}

int sdtsr_card_present(SD_HOST*, int slot) {
  if (slot == 0) {
    const uint32_t was = arch_irq_save();
    uint16_t level = 1;
    gpio_config(kCdGpio, GPIO_MODE_INPUT);
    gpio_get(kCdGpio, &level);
    gpio_config(kCdGpio, GPIO_MODE_HW);
    arch_irq_restore(was);
    return level == 0 ? 1 : 0;
  }
  // No card-detect input for slot 1 on this board.
  return sdio_slot_enabled ? 1 : 0;
}

int sdtsr_get_ro(SD_HOST*, int slot) {
  if (slot != 0) {
    fio_select(4, 0);
    fio_unselect(0);
    return 0;
  }
  fio_select(3, 0);
  const int ro = (reg_read32(R(kPresent)) >> 19) & 1u;
  fio_unselect(0);
  return ro;
}

void sdtsr_reset_lines(SD_HOST*) {
  reg_write8(R(kReset), 2);
  sdtsr_wait_reg(R(kReset), 2, 1, 0, 0, 100);
  reg_write8(R(kReset), 4);
  sdtsr_wait_reg(R(kReset), 4, 1, 0, 0, 100);
  reg_write16(R(kNormStat), 0xffff);
  reg_write16(R(kErrStat), 0xffff);
}

void sdtsr_set_ios(SD_HOST* h, int slot, SD_IOS* ios) {
  SD_SLOT& s = h->slots[slot & 1];
  const uint32_t caps = reg_read32(R(kCaps));
  // Power level.
  if (ios->vdd == 0) {
    if (!h->slots[0].powered && !h->slots[1].powered) reg_write8(R(kPowerCtl), 0);
  } else {
    uint8_t level = 0;
    if (ios->vdd < 6 && (caps & (1u << 26)))
      level = 0x20;
    else if (ios->vdd < 0x15 && (caps & (1u << 25)))
      level = 0x40;
    else if (caps & (1u << 24))
      level = 0x80;
    reg_write8(R(kPowerCtl), static_cast<uint8_t>(level | (reg_read8(R(kPowerCtl)) & 1u)));
  }
  // Clock.
  if (ios->clock_khz == 0) {
    reg_write16(R(kClockCtl), 0);
    ios->actual_hz = 0;
  } else {
    uint32_t n = 0;
    uint32_t want = ios->clock_khz * 1000u;
    if (!h->clock_from_hal) {
      const uint32_t base = get_sd_freq_hz();
      while (n < 128 && (n == 0 ? base : base / (2 * n)) > want) n = n == 0 ? 1 : n * 2;
      ios->actual_hz = n == 0 ? base : base / (2 * n);
    } else {
      if (want > h->max_clock_hz) {
        want = h->max_clock_hz;
        s.clock_khz = h->max_clock_hz / 1000u;
      }
      if (want < 10000000u) {
        set_sd_freq_hz(h->max_clock_hz);
        n = 128;
      } else {
        set_sd_freq_hz(want);
      }
      // The bus runs at the HAL's rate divided by 2N: that is what is
      // reported, not the HAL's rate itself.
      const uint32_t hal = get_sd_freq_hz();
      ios->actual_hz = n == 0 ? hal : hal / (2 * n);
    }
    uint32_t mode = reg_read32(R(kMode)) & ~1u;
    if (s.signalling == 5) mode |= 1u;
    reg_write32(R(kMode), mode);
    reg_write16(R(kClockCtl), static_cast<uint16_t>(n << 8 | 1u));
    sdtsr_wait_reg(R(kClockCtl), 2, 2, 0, 2, 10);
    reg_write16(R(kClockCtl), static_cast<uint16_t>(reg_read16(R(kClockCtl)) | 4u));
  }
  // Power mode.
  const uint8_t pwr = reg_read8(R(kPowerCtl));
  if (ios->power_mode == 0 && h->ios.power_mode != 0) {
    s.powered = 0;
    if (!h->slots[0].powered && !h->slots[1].powered) reg_write8(R(kPowerCtl), 0);
  } else if (ios->power_mode != 0) {
    s.powered = 1;
    reg_write8(R(kPowerCtl), static_cast<uint8_t>(pwr | 1u));
  }
  h->ios = *ios;
}

void sdtsr_power_off(SD_HOST* h, int slot) {
  SD_IOS ios = h->ios;
  ios.clock_khz = 0;
  ios.power_mode = 0;
  h->ios.power_mode = 2;  // so that the change to off is applied
  h->slots[slot & 1].powered = 0;
  sdtsr_set_ios(h, slot, &ios);
}

void sdtsr_reset_all(SD_HOST* h) {
  const uint32_t was = arch_irq_save();
  sdtsr_soft_reset_all();
  arch_irq_restore(was);
  SD_IOS ios = h->ios;
  ios.power_mode = 2;
  if (ios.vdd == 0) ios.vdd = 0x17;
  h->ios.power_mode = 0;
  for (int s = 0; s < SD_SLOTS; ++s)
    if (h->slots[s].powered) {
      sdtsr_set_ios(h, s, &ios);
      return;
    }
}

uint32_t sdtsr_read_line_status(SD_HOST*) {
  const uint32_t v = reg_read32(R(kLineStatus));
  reg_write32(R(kLineStatus), 0);
  return v;
}

int sdtsr_request(SD_HOST* h, int slot, SD_REQUEST* req) {
  SD_SLOT& s = h->slots[slot & 1];
  SD_CMD* cmd = req->cmd;
  SD_DATA* data = req->data;
  if (!sdtsr_card_present(h, slot)) {
    cmd->error = SDERR_NO_CARD;
    h->mrq = nullptr;
    return 0;
  }
  if (s.stopped) {
    cmd->error = SDERR_UNUSABLE;
    return 0;
  }
  const uint32_t bytes = data ? data->blksz * data->blocks : 0;
  if (data && bytes && ((data->buf & ~kWindow) != ((data->buf + bytes - 1) & ~kWindow))) {
    printk("WARNING: sdtsr_request() crosses 512KB DMA boundary!");
    cmd->error = SDERR_INVALID;
    return 0;
  }
  fio_select(slot == 0 ? 3 : 4, 1);
  if (s.rca != h->last_rca || s.rca == 0) {
    SD_IOS ios = h->ios;
    ios.clock_khz = s.clock_khz ? s.clock_khz : h->ios.clock_khz;
    if (ios.vdd == 0) ios.vdd = 0x17;
    ios.power_mode = 2;
    sdtsr_set_ios(h, slot, &ios);
    h->last_rca = s.rca;
  }
  s.busy = 1;
  clr_flg(h->flag_id, 0);
  h->done = 0;
  h->mrq = req;
  reg_write16(R(kClockCtl), static_cast<uint16_t>(reg_read16(R(kClockCtl)) & ~4u));

  uint8_t hc = static_cast<uint8_t>(reg_read8(R(kHostCtl)) & ~(0x02u | 0x04u | 0x08u));
  uint16_t mode = 0;
  const uint32_t op = cmd->opcode;
  const bool bus_test = (op == 14 || op == 19) && data;
  if (data) {
    if (data->flags & SD_DATA_8BIT)
      hc |= 0x08;
    else if (data->flags & SD_DATA_4BIT)
      hc |= 0x02;
    if (op == 53)
      mode |= 0x22;
    else if ((op == 18 || op == 25) && data->blocks)
      mode |= 0x26;
    if (!(data->flags & SD_DATA_WRITE)) mode |= 0x10;
    mode |= 0x01;
  }
  reg_write8(R(kHostCtl), hc);
  reg_write8(R(kTimeoutCtl), bus_test ? 0x07 : 0x0e);
  const uint16_t command =
      static_cast<uint16_t>((op & 0x3fu) << 8 | (data ? 0x20u : 0u) | kRspBits[cmd->rsp_type < 10 ? cmd->rsp_type : 0]);
  uint32_t vmode = reg_read32(R(kMode)) & ~(1u | 0x8000u);
  if (s.signalling == 5) vmode |= 1u;
  if (s.ddr) vmode |= 0x8000u;
  reg_write32(R(kMode), vmode);
  reg_write16(R(kClockCtl), static_cast<uint16_t>(reg_read16(R(kClockCtl)) | 4u));

  // Wait until the lines are free.
  const uint32_t inhibit = data ? 2u : 1u;
  bool free = false;
  for (int i = 0; i < 1000 && !free; ++i) free = (reg_read32(R(kPresent)) & inhibit) == 0;
  for (int i = 0; i < 1000 && !free; ++i) {
    dly_tsk(1);
    free = (reg_read32(R(kPresent)) & inhibit) == 0;
  }
  bool bounced = false;
  uint8_t* user = nullptr;
  if (!free) {
    if (data)
      data->error = SDERR_DATA_BUSY;
    else
      cmd->error = SDERR_CMD_BUSY;
  } else {
    uint32_t buf = data ? data->buf : 0;
    if (data) {
      user = static_cast<uint8_t*>(dram_ptr(data->buf));
      if ((data->buf & 3u) && user) {
        bounced = true;
        buf = kBounce;
        if (data->flags & SD_DATA_WRITE) bounce_in(dram_ptr(kBounce), user, bytes);
      } else if (data->flags & SD_DATA_WRITE) {
        clean_d_cache(buf, bytes);
      } else {
        clean_flush_d_cache(buf, bytes);
      }
      reg_write32(R(kSdma), buf);
      reg_write16(R(kBlkSize), static_cast<uint16_t>(0x7000u | (data->blksz & 0xfffu)));
      reg_write16(R(kBlkCount), static_cast<uint16_t>(bus_test ? 1 : data->blocks));
    }
    reg_write32(R(kArg), cmd->arg);
    reg_write16(R(kXferMode), mode);
    reg_write16(R(kCommand), command);
    const FLGPTN want = data ? (kFlagCmd | kFlagData) : kFlagCmd;
    FLGPTN got = 0;
    const ER er = twai_flg(h->flag_id, want, TWF_ANDW, &got, static_cast<TMO>(cmd->timeout_ms));
    if (er == E_OK) {
      reg_write16(R(kClockCtl), static_cast<uint16_t>(reg_read16(R(kClockCtl)) & ~4u));
      if (bounced && !(data->flags & SD_DATA_WRITE) && data->error == 0) bounce_out(user, dram_ptr(kBounce), bytes);
      if (data && data->error == 0) data->bytes_done = bytes;
    } else {
      cmd->error = SDERR_ISR_TIMEOUT;
      if (data) {
        data->error = SDERR_ISR_TIMEOUT;
        sdtsr_reset_all(h);
      }
      printk("sdtsr_request wait failed cmd=%d ercd=%d", static_cast<int>(op), static_cast<int>(er));
    }
  }
  h->mrq = nullptr;
  s.busy = 0;
  fio_unselect(1);
  return 0;
}

void sdtsr_isr(uintptr_t arg) {
  SD_HOST* h = reinterpret_cast<SD_HOST*>(arg);
  const uint16_t norm = reg_read16(R(kNormStat));
  const uint16_t err = reg_read16(R(kErrStat));
  if (norm == 0 && err == 0) return;
  if ((norm & 0x100u) && (reg_read16(R(kNormEn)) & 0x100u))
    reg_write16(R(kNormEn), static_cast<uint16_t>(reg_read16(R(kNormEn)) & ~0x100u));
  reg_write16(R(kNormStat), norm);
  reg_write16(R(kErrStat), err);
  if (norm & 0x08u) reg_write32(R(kSdma), reg_read32(R(kSdma)));
  SD_REQUEST* mrq = h->mrq;
  if (norm & 0x01u) h->done |= kFlagCmd;
  if (norm & 0x02u) h->done |= kFlagData;
  if (mrq) {
    const uint16_t cmd_err = err & 0x0fu, data_err = err & 0x70u;
    bool reset = false;
    if (norm & 0x01u) {
      mrq->cmd->error = cmd_err ? sd_error_of(cmd_err, false) : 0;
      if (cmd_err) reset = true;
      copy_response(mrq->cmd);
      iset_flg(h->flag_id, kFlagCmd);
    }
    if ((norm & 0x02u) && mrq->data) {
      mrq->data->error = data_err ? sd_error_of(data_err, true) : 0;
      if (data_err) reset = true;
      iset_flg(h->flag_id, kFlagData);
    }
    if (err && !(norm & 0x02u) && mrq->data && data_err) {
      mrq->data->error = sd_error_of(data_err, true);
      reset = true;
      iset_flg(h->flag_id, kFlagData);
    }
    if (err && !(norm & 0x01u) && cmd_err) {
      mrq->cmd->error = sd_error_of(cmd_err, false);
      copy_response(mrq->cmd);
      reset = true;
      // A command that failed has no data phase to wait for.
      iset_flg(h->flag_id, mrq->data ? (kFlagCmd | kFlagData) : kFlagCmd);
      if (mrq->data && mrq->data->error == 0) mrq->data->error = mrq->cmd->error;
    }
    if (reset) {
      // The full reset clears the bus power and clock: the next request
      // applies the slot's settings again (forgetting the last address makes
      // it do so), as the task-context full reset would at once.
      sdtsr_soft_reset_all();
      h->last_rca = 0;
    }
  }
  ack_irq(kLine, 1);
}

void sdtsr_cd_isr(uintptr_t arg) {
  SD_HOST* h = reinterpret_cast<SD_HOST*>(arg);
  uint16_t level = 1;
  gpio_config(kCdGpio, GPIO_MODE_INPUT);
  gpio_get(kCdGpio, &level);
  gpio_config(kCdGpio, GPIO_MODE_HW);
  if (level == 0) {
    debou_post_sd_insert_isr();
  } else {
    if (!other_slot_busy(h, 0)) {
      // A request of this slot that is still waiting fails: its card is gone.
      if (SD_REQUEST* mrq = h->mrq) {
        if (!(h->done & kFlagCmd)) mrq->cmd->error = SDERR_NO_CARD;
        if (mrq->data && !(h->done & kFlagData)) mrq->data->error = SDERR_NO_CARD;
      }
      iset_flg(h->flag_id, kFlagCmd | kFlagData);
      sdtsr_soft_reset_all();
      h->last_rca = 0;  // bus power and clock are gone: the next request sets them
    }
    debou_post_sd_eject_isr();
  }
  ack_irq(kCdLine, 1);
}

void sdtsr_host_init(int host) {
  if (host != 0) return;
  printk("Initialize TSR SD host controller %d", host);
  set_sd_freq_hz(kSourceHz);
  sdio_slot_enabled = cmdline_has_value("sdio", "enable") ? 1 : 0;
  SD_HOST* h = &sd_hosts[host];
  if (clk_notify_register(sdtsr_clock_changed, h, CLK_EVENT_CORE) != 0) printk("sdtsr: no clock-change slot left");
  memset(h, 0, sizeof *h);
  sd_host_table[host] = h;
  h->host = static_cast<uint32_t>(host);
  h->ops = {sdtsr_card_present, sdtsr_get_ro,    sdtsr_request,   sdtsr_reset_lines,
            sdtsr_set_ios,      sdtsr_power_off, sdtsr_reset_all, sdtsr_read_line_status};
  h->max_clock_hz = kMaxClockHz;
  h->clock_from_hal = 1;
  for (int s = 0; s < SD_SLOTS; ++s) {
    h->slots[s].slot = static_cast<uint8_t>(s);
    h->slots[s].fs_type = -1;
  }
  const T_CFLG cf = {TA_CLR, 0};
  const ER_ID fid = acre_flg(&cf);
  h->flag_id = static_cast<int16_t>(fid > 0 ? fid : 0);
  sdtsr_soft_reset_all();
  SD_IOS off = {};
  sdtsr_set_ios(h, 0, &off);
  vic_set_type(kLine, IRQ_TYPE_HIGH);
  request_irq(kLine, IRQF_MASK_DURING_CALL | IRQF_OPTION, sdtsr_isr, reinterpret_cast<uintptr_t>(h));
  enable_irq(kLine, sdtsr_isr);
  vic_set_type(kCdLine, IRQ_TYPE_BOTH);
  request_irq(kCdLine, IRQF_MASK_DURING_CALL | IRQF_OPTION, sdtsr_cd_isr, reinterpret_cast<uintptr_t>(h));
  enable_irq(kCdLine, sdtsr_cd_isr);
  gpio_config(kCdGpio, GPIO_MODE_HW);
  for (int p = 0; p < SD_POSITIONS; ++p) sdmmc_set_uhs(p, 0);
  set_smio_drive_3();
  sdmmc_register_slots(h);
}

// ---- 32-byte block copies ----------------------------------------------------
void blkcpy32_b2w(void* dst, const void* src, uint32_t len) {
  uint32_t* d = static_cast<uint32_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < len / 4; ++i, s += 4) d[i] = load_le32(s);
}

void blkcpy32_h2w(void* dst, const void* src, uint32_t len) {
  uint32_t* d = static_cast<uint32_t*>(dst);
  const uint16_t* s = static_cast<const uint16_t*>(src);
  for (uint32_t i = 0; i < len / 4; ++i, s += 2) d[i] = uint32_t(s[0]) | uint32_t(s[1]) << 16;
}

void blkcpy32_w2b(void* dst, const void* src, uint32_t len) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint32_t* s = static_cast<const uint32_t*>(src);
  for (uint32_t i = 0; i < len / 4; ++i, d += 4) {
    d[0] = static_cast<uint8_t>(s[i]);
    d[1] = static_cast<uint8_t>(s[i] >> 8);
    d[2] = static_cast<uint8_t>(s[i] >> 16);
    d[3] = static_cast<uint8_t>(s[i] >> 24);
  }
}

void blkcpy32_w2h(void* dst, const void* src, uint32_t len) {
  uint16_t* d = static_cast<uint16_t*>(dst);
  const uint32_t* s = static_cast<const uint32_t*>(src);
  for (uint32_t i = 0; i < len / 4; ++i, d += 2) {
    d[0] = static_cast<uint16_t>(s[i]);
    d[1] = static_cast<uint16_t>(s[i] >> 16);
  }
}

void blkcpy32_w2w(void* dst, const void* src, uint32_t len) {
  uint32_t* d = static_cast<uint32_t*>(dst);
  const uint32_t* s = static_cast<const uint32_t*>(src);
  for (uint32_t i = 0; i < len / 4; ++i) d[i] = s[i];
}
