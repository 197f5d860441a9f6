// The NAND driver (see nand.h).
#include "src/fio/nand/nand.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand_layout.h"
#include "src/drivers/sys_timer.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"

namespace {

// Runs NAND commands by filling the single request in g_host, loading the controller registers
// from it and waiting on an event flag for completion. Start-up goes from flash_host_init through
// nand_tsr_init and nand_dev_init to nand_probe_chip, which matches the chip ID against G_nand_db
// and fills the device's geometry, configuration word, timing and layout. Later commands depend on
// that configuration word. The request, its DMA descriptor and the bounce buffer are shared, so
// commands must run one after another.
constexpr uint32_t kWritePin = 39;  // NAND write enable: high only while programming or erasing
constexpr TMO kRequestWait = 5000;
constexpr uint32_t kBuiltinId = 0xadf1801du;
// 135168 bytes, which is also the longest transfer nand_tsr_read and nand_tsr_program accept,
// since any of them may have to go through the bounce buffer.
constexpr uint32_t kBounceSize = 64u * 2112u;
constexpr int kReadAttempts = 4;
// Timings converted with the adjust flag (t10, t14, t15, t16, t21, t22).
constexpr uint32_t kAdjustMask = (1u << 10) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 21) | (1u << 22);

nand_host g_host;
// The device last given to nand_dev_init; null before that.
nand_device* g_cur;
void *g_bounce, *g_bounce_raw;

int unsupported(nand_device*) { return -1; }

// Filled by position. Some slots have the same signature, such as read_id and read_status, so the
// compiler would not notice a swap.
const nand_host_ops kHostOps = {
    nand_tsr_reset, nand_tsr_read_id,    nand_tsr_pre_init_read_id4, nand_tsr_read_status,
    unsupported,    nand_tsr_get_status, nand_tsr_copyback,          nand_tsr_erase,
    nand_tsr_read,  unsupported,         nand_tsr_program,           nand_tsr_write_timing,
};

// Copy-back, erase and program, the commands that need the write-enable pin high.
bool writes(uint32_t cmd) { return cmd == 7 || cmd == 9 || cmd == 15; }
bool data_cmd(uint32_t cmd) { return cmd == 0xe || cmd == 0xf; }

// One command of the current request, inside the NAND route of the
// controller. A time-out is a failure, whatever the latched status says.
int nand_tsr_request(nand_device* dev) {
  nand_request& q = g_host.req;
  // The upper address word lands from bit 28 up: addr_hi 1 sets 0x10000000.
  uint32_t ctrl = dev->config | (1u << 10) | (q.addr_hi << 28);
  fio_select(0, 1);
  // Both are cleared before the command is issued, so what they show later belongs to this
  // request.
  reg_write32(FIO_NAND_DONE, 0);
  reg_write32(FIO_DMA_STATUS, 0);
  if (writes(q.cmd)) gpio_set(kWritePin);
  bool bounced = false;
  // Reset has no address and skips the control word.
  if (q.cmd == 2) {
    reg_write32(FIO_NAND_CMD, 2);
  } else if (!data_cmd(q.cmd)) {
    if (q.cmd == 7) {
      ctrl |= 1u << 20;
      reg_write32(FIO_NAND_CB_DST, q.cb_dst);
    }
    reg_write32(FIO_NAND_CTRL, ctrl);
    // The command code takes the low four bits of the address word: reading at 0x20800 writes
    // 0x2080e.
    reg_write32(FIO_NAND_CMD, (q.addr_lo & ~0xfu) | q.cmd);
  } else {
    // Bits 4 and 2 may be left over from the previous transfer, so they are cleared and set again
    // only as this one needs.
    uint32_t fctrl = reg_read32(FIO_CTRL) & ~((1u << 4) | (1u << 2));
    if (q.xfer == NAND_XFER_MAIN_ECC || q.xfer == NAND_XFER_RECORD || q.xfer == NAND_XFER_RECORD_RAW)
      ctrl |= 0x4000000u;
    if (q.xfer == NAND_XFER_SPARE || q.xfer == NAND_XFER_SPARE_CHK) ctrl |= 0xc000000u;
    if (q.xfer != NAND_XFER_MAIN) fctrl |= 1u << 4;
    // The mode sits at a different place for each direction: mode 2 gives 0x80000 on a read and
    // 0x20000 on a program.
    if (q.spare_mode) ctrl |= q.spare_mode << (q.cmd == 0xe ? 18 : 16);
    if (q.spare_mode >= 2) fctrl |= 1u << 2;
    reg_write32(FIO_CTRL, fctrl);
    q.dma.addr_word = q.addr_lo;
    q.dma.buf = q.buf;
    q.dma.len = q.len;
    q.dma.dma_status = 0;
    // The DMA has to be ready before the command register is written below, as that write starts
    // the transfer. A non-zero result means g_bounce stands in for the caller's buffer.
    bounced = (q.cmd == 0xe ? fio_dma_read_setup(&q.dma, g_bounce) : fio_dma_write_setup(&q.dma, g_bounce)) != 0;
    reg_write32(FIO_NAND_CTRL, ctrl);
    reg_write32(FIO_NAND_CMD, (q.addr_lo & ~0xfu) | q.cmd);
  }
  FLGPTN ptn = 0;
  // Data commands wait for both flag bits, the others for bit 0 alone.
  const ER er = twai_flg(g_host.flag, data_cmd(q.cmd) ? 0x3 : 0x1, TWF_ANDW, &ptn, kRequestWait);
  int rc = 0;
  if (er != E_OK) {
    printk("nand_tsr_request twai_flg failed");
    if (data_cmd(q.cmd)) printk("command 0x%x(0xe:read, 0xf:write)", static_cast<unsigned>(q.cmd));
    printk("ercd %d", static_cast<int>(er));
    rc = NAND_OP_DRIVER_ER;
  }
  // Reached after a time-out as well, so the pin never stays high.
  if (writes(q.cmd)) gpio_clr(kWritePin);
  // The result is stored only on success; after a failure the caller's variable keeps its old
  // value.
  if (rc == 0 && q.cmd == 0xa && q.result) *q.result = reg_read32(FIO_NAND_ID);
  if (rc == 0 && q.cmd == 0xc && q.result) *q.result = reg_read32(FIO_NAND_STATUS);
  if (data_cmd(q.cmd)) {
    // The wait runs even after a time-out, but its outcome then does not replace the first error.
    const int w = fio_dma_wait();
    if (rc == 0) rc = w != 0 ? NAND_OP_DRIVER_ER : fio_dma_status_result(q.dma.dma_status);
    if (bounced && q.cmd == 0xe) memcpy(q.buf, g_bounce, q.len);
  }
  fio_unselect(1);
  return rc;
}

void set_request(uint32_t cmd, uint32_t hi, uint32_t lo) {
  nand_request& q = g_host.req;
  // Everything from the previous request is wiped, so callers fill in result, buf and the other
  // fields after this call, not before.
  memset(&q, 0, sizeof q);
  q.cmd = cmd;
  q.addr_hi = hi;
  q.addr_lo = lo;
  q.flag = 1;
}

void split(uint64_t addr, uint32_t& hi, uint32_t& lo) {
  hi = static_cast<uint32_t>(addr >> 32);
  lo = static_cast<uint32_t>(addr);
}

void copy_record(nand_device* dev, const nand_chip_rec* r, uint32_t banks) {
  // The last byte of name is never written; the terminator of a long name is the zero already
  // there.
  strncpy(dev->name, r->name, sizeof dev->name - 1);
  dev->one[0] = dev->one[1] = r->one;
  dev->banks = banks;
  dev->page_size = r->page_size;
  dev->spare_size = r->spare_size;
  dev->page_with_spare = r->page_with_spare;
  dev->sector_size = 512;
  dev->pages_per_block = r->pages_per_block;
  // A 2048-byte page gives 4 sectors, and with 64 pages a block has 256.
  dev->sectors_per_page = r->page_size / 512;
  dev->sectors_per_block = dev->sectors_per_page * r->pages_per_block;
  memcpy(dev->geometry, r->geometry, sizeof dev->geometry);
  dev->plane_mask = r->plane_mask;
  dev->copyback = r->copyback;
  memcpy(dev->ctrl, r->ctrl, sizeof dev->ctrl);
  // Bits 2 and 3 of the configuration word encode the bank count: 0 for one bank, 4 for two, 8 for
  // more.
  const uint32_t bank_bits = banks == 1 ? 0u : banks == 2 ? 4u : 8u;
  dev->config = (r->config & ~0xcu) | bank_bits;
  nand_pack_timing(r->timing_ns, dev->timing);
  nand_tsr_write_timing(dev);
}

// Banks that answer with the reference ID, counted from bank 0 (at most 4).
// The extra chip-enable pins' multiplexing is saved before and put back
// after the count.
uint32_t count_banks(nand_device* dev, const nand_chip_rec* r) {
  const uint32_t saved = dev->config;
  const uint32_t pins[3] = {47, 52, 53};
  uint8_t hw[3] = {}, level[3] = {}, out[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    gpio_get_status(pins[i], &hw[i], &level[i], &out[i]);
    gpio_config(pins[i], GPIO_MODE_HW);
  }
  // The controller drives CE1-CE3 only with its chip-enable bit set.
  const uint32_t ce = reg_read32(FIO_NAND_CE);
  reg_write32(FIO_NAND_CE, ce | FIO_NAND_CE_EXTRA);
  // Banks are probed with the widest bank setting, so that the addresses of all four can select
  // their chip.
  dev->config = (r->config & ~0xcu) | 8u;
  uint32_t ref = 0, n = 0;
  // If this read fails, ref stays 0 and the loop ends at once with a count of 0.
  nand_tsr_read_id(dev, 0, 0, &ref);
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t hi, lo, id = 0;
    // Start address of bank k. With 1024 blocks per bank, 64 pages and 2048 bytes, bank 2 starts
    // at 0x10000000. The cast makes the whole product 64 bits wide.
    split(static_cast<uint64_t>(k) * r->geometry[2] * r->pages_per_block * r->page_size, hi, lo);
    if (nand_tsr_read_id(dev, hi, lo, &id) != 0 || id != ref || id == 0) break;
    ++n;
  }
  dev->config = saved;
  reg_write32(FIO_NAND_CE, ce);
  for (uint32_t i = 0; i < 3; ++i) {
    if (hw[i]) {
      gpio_config(pins[i], GPIO_MODE_HW);
      continue;
    }
    // The level is set before the pin becomes an output again, so it does not briefly drive the
    // wrong value.
    if (out[i]) level[i] ? gpio_set(pins[i]) : gpio_clr(pins[i]);
    gpio_config(pins[i], out[i] ? GPIO_MODE_OUTPUT : GPIO_MODE_INPUT);
  }
  return n;
}

// Extra chip enables for banks 2-4: their pins in the controller function
// and the controller's chip-enable bit; one bank uses CE0 alone.
void set_bank_pins(uint32_t banks) {
  const uint32_t pins[3] = {47, 52, 53};
  // Two banks enable pin 47 alone; four enable all three pins.
  for (uint32_t i = 0; i < 3; ++i) gpio_config(pins[i], i + 1 < banks ? GPIO_MODE_HW : GPIO_MODE_INPUT);
  const uint32_t ce = reg_read32(FIO_NAND_CE) & ~FIO_NAND_CE_EXTRA;
  reg_write32(FIO_NAND_CE, banks > 1 ? ce | FIO_NAND_CE_EXTRA : ce);
}

// Looks for the full ID first and falls back to its upper 16 bits. index is written only when a
// record is found, and banks stays 1 unless the banks were counted.
const nand_chip_rec* find_record(uint32_t id, nand_device* dev, uint32_t& banks, int& index) {
  banks = 1;
  const nand_chip_rec* full = nullptr;
  int full_i = -1;
  for (int i = 0; G_nand_db[i]; ++i)
    if (nand_chip_id(G_nand_db[i]) == id) {
      full = G_nand_db[i];
      full_i = i;
      break;
    }
  // For these two IDs the ID alone does not settle the bank count, so the banks are counted and
  // the record with that count is preferred. Failing that, the single-bank record is used, while
  // banks keeps the counted number for nand_probe_chip.
  if (full && (id == 0xecd35195u || id == 0xecdcc115u)) {
    banks = count_banks(dev, full);
    if (banks == 0) return nullptr;
    const nand_chip_rec* one = nullptr;
    int one_i = -1;
    for (int i = 0; G_nand_db[i]; ++i) {
      if (nand_chip_id(G_nand_db[i]) != id) continue;
      if (G_nand_db[i]->banks == banks) {
        index = i;
        return G_nand_db[i];
      }
      if (!one && G_nand_db[i]->banks == 1) one = G_nand_db[i], one_i = i;
    }
    index = one_i;
    return one;
  }
  if (full) {
    index = full_i;
    return full;
  }
  // The first record in table order whose upper half agrees wins, so the order of the table
  // matters here.
  for (int i = 0; G_nand_db[i]; ++i)
    if ((nand_chip_id(G_nand_db[i]) >> 16) == (id >> 16)) {
      index = i;
      return G_nand_db[i];
    }
  return nullptr;
}

}  // namespace

extern "C" {

void nand_reset_state(void) {
  memset(&g_host, 0, sizeof g_host);
  g_cur = nullptr;
  g_bounce = g_bounce_raw = nullptr;
}

int16_t nand_host_flag(void) { return g_host.flag; }
fio_dma_req* nand_host_dma(void) { return &g_host.req.dma; }
const nand_host* nand_host_info(void) { return &g_host; }

const char* nand_strerror(int code) {
  switch (code) {
    case NAND_OP_DRIVER_ER: return "Driver error";
    case NAND_OP_ERASE_ER: return "Erase error";
    case NAND_OP_PROG_ER: return "Program error";
    case NAND_OP_READ_ER: return "Read error";
    case NAND_OP_WP_ER: return "Write protect";
    case NAND_OP_NOT_READY_ER: return "Not ready";
    case NAND_OP_MARK_BBLK_ER: return "Mark bad block error";
    // Null for 0 and any unlisted code, so test the result before printing it.
    default: return nullptr;
  }
}

uint32_t nand_ns_to_cycles(int adjust, uint32_t ns) {
  const uint32_t hz = get_ahb_bus_freq_hz();
  // Counts half bus periods, rounded up. At 100 MHz a half period is 5 ns, so 12 ns gives 3, or 2
  // with adjust. The result is at least 1, even for 0 ns.
  uint32_t half = hz ? (1000000000u / hz) / 2 : 1;
  if (half == 0) half = 1;
  uint32_t c = (ns + half - 1) / half;
  if (adjust && c > 0) --c;
  return c < 1 ? 1 : c;
}

void nand_pack_timing(const uint32_t* ns, uint32_t* words) {
  uint8_t c[24] = {};
  // Each count has to fit in eight bits, because the cast keeps only the low byte.
  for (uint32_t i = 0; i < NAND_TIMINGS; ++i)
    c[i] = static_cast<uint8_t>(nand_ns_to_cycles((kAdjustMask >> i) & 1u, ns[i]));
  for (uint32_t w = 0; w < 5; ++w)
    words[w] = (static_cast<uint32_t>(c[4 * w]) << 24) | (static_cast<uint32_t>(c[4 * w + 1]) << 16) |
               (static_cast<uint32_t>(c[4 * w + 2]) << 8) | c[4 * w + 3];
  // The last word holds three timings in its low 24 bits; the others hold four, first in the top
  // byte, so counts 1, 2, 3, 4 pack to 0x01020304.
  words[5] = (static_cast<uint32_t>(c[20]) << 16) | (static_cast<uint32_t>(c[21]) << 8) | c[22];
}

int flash_host_init(void) {
  printk("Initialize TSR flash host controller");
  memset(&g_host, 0, sizeof g_host);
  // TA_CLR clears the flag when a wait is satisfied, so the next request starts with no bits set.
  const T_CFLG c = {TA_CLR, 0};
  const ER_ID id = acre_flg(&c);
  if (id <= 0) return -1;
  g_host.flag = static_cast<int16_t>(id);
  // A buffer from an earlier call is kept, since the memset above does not touch g_bounce.
  if (!g_bounce && get_align_buf(&g_bounce, &g_bounce_raw, kBounceSize, 32, ALIGN_BUF_POOL_GENERAL) < 0) return -1;
  gpio_config(kWritePin, GPIO_MODE_OUTPUT);
  gpio_clr(kWritePin);
  flash_set_boot_device();
  // Other boot devices stop here: no chip is probed and nand_get_dev stays null unless a device
  // was set earlier.
  if (flash_get_boot_device() != FLASH_BOOT_NAND) return 0;
  return nand_tsr_init();
}

int nand_tsr_init(void) {
  g_host.dev.ops = &kHostOps;
  const int r = nand_dev_init(&g_host.dev);
  // Zeroed after the probe, so the retry figures leave out reads made during start-up.
  g_host.read_retries = g_host.read_worst = 0;
  return r;
}

int nand_dev_init(nand_device* dev) {
  g_cur = dev;
  // Probing comes first because the page operations and the stored layout work from the geometry
  // it fills in.
  if (nand_probe_chip(dev) < 0) return -1;
  flash_ops_select(FLASH_BOOT_NAND);
  if (flash_ops.init() < 0) return -1;
  // The chip's own layout of the firmware partitions, where its table
  // keeps one (a backup kernel beside the kernel).
  fw_part_adopt_stored_layout();
  // The timings are in bus-clock cycles: a core (and so AHB) clock change
  // reprograms them.
  if (!clk_notify_registered(nand_clock_changed, nullptr) &&
      clk_notify_register(nand_clock_changed, nullptr, CLK_EVENT_CORE) != 0)
    printk("nand: no clock-change slot left");
  return 0;
}

nand_device* nand_get_dev(void) { return g_cur; }
int nand_is_probed(void) { return g_cur ? g_cur->probed : 0; }
void nand_clear_dev(nand_device* dev) { memset(dev, 0, sizeof *dev); }

void nand_clock_changed(void*, uint32_t, uint32_t) { nand_retiming(); }

void nand_retiming(void) {
  if (!g_cur) return;
  // An index of -1 marks the built-in configuration, which nand_probe_chip also takes from record
  // 0.
  const nand_chip_rec* r = g_cur->chip_index >= 0 ? G_nand_db[g_cur->chip_index] : G_nand_db[0];
  nand_pack_timing(r->timing_ns, g_cur->timing);
  nand_tsr_write_timing(g_cur);
}

int nand_probe_chip(nand_device* dev) {
  const nand_host_ops* ops = dev->ops ? dev->ops : &kHostOps;
  dev->ops = ops;
  dev->unset[0] = dev->unset[1] = -1;
  // Stays 0 if identification fails, so nand_is_probed does not report a half-filled device.
  dev->probed = 0;
  uint32_t id = 0;
  ops->reset(dev);
  ops->pre_init_read_id4(dev, &id);
  uint32_t banks = 1;
  int index = -1;
  const nand_chip_rec* r = G_nand_db[0];
  if (id == kBuiltinId || (id >> 16) == (kBuiltinId >> 16)) {
    dev->chip_index = -1;
    dev->config = 0x02e00140u;
    copy_record(dev, r, 1);
  } else {
    // Up to four more tries. A failed read also leaves id at 0, so errors are retried just like an
    // empty answer.
    for (int n = 1; id == 0 && n < 5; ++n) ops->pre_init_read_id4(dev, &id);
    r = id ? find_record(id, dev, banks, index) : nullptr;
    if (!r) {
      printk("wrong nand flash type (id = 0x%x)", static_cast<unsigned>(id));
      return -1;
    }
    set_bank_pins(banks);
    dev->chip_index = index;
    copy_record(dev, r, banks);
    // Read again now that the pins, configuration and timing of the chosen record are in place;
    // this value is the one stored.
    ops->read_id(dev, 0, 0, &id);
  }
  dev->id = id;
  // Set before the partition work below, because fw_part_init refuses to run on NAND until
  // nand_is_probed says yes.
  dev->probed = 1;
  fw_part_geometry();
  printk("%s with (id: 0x%x) (banks: %d)", dev->name, static_cast<unsigned>(id), static_cast<int>(dev->banks));
  // Adds up the block counts of the firmware partitions: counts of 4, 8 and 20 give 32, which is
  // passed to the layout calculation.
  uint32_t first = 0;
  for (uint32_t i = 0; i < FW_PART_FIRMWARE; ++i) {
    uint32_t start = 0, count = 0;
    fw_get_part_size(i, &start, &count);
    first += count;
  }
  nand_calc_layout(dev, &dev->layout, first);
  nand_apply_layout(dev, &dev->layout);
  return 0;
}

int nand_tsr_reset(nand_device* dev) {
  set_request(2, 0, 0);
  return nand_tsr_request(dev);
}

int nand_tsr_read_id(nand_device* dev, uint32_t hi, uint32_t lo, uint32_t* id) {
  set_request(0xa, hi, lo);
  g_host.req.result = id;
  return nand_tsr_request(dev);
}

int nand_tsr_pre_init_read_id4(nand_device* dev, uint32_t* id) {
  const uint32_t saved = dev->config;
  // Before a chip record is chosen the configuration word may be 0, so a default is borrowed for
  // this one read and the old value put back.
  if (dev->config == 0) dev->config = 0x02e00140u;
  const int r = nand_tsr_read_id(dev, 0, 0, id);
  dev->config = saved;
  if (r != 0) *id = 0;
  return r;
}

int nand_tsr_read_status(nand_device* dev, uint32_t hi, uint32_t lo, uint32_t* status) {
  set_request(0xc, hi, lo);
  g_host.req.result = status;
  return nand_tsr_request(dev);
}

int nand_tsr_get_status(nand_device* dev, uint32_t* status) { return nand_tsr_read_status(dev, 0, 0, status); }

int nand_tsr_copyback(nand_device* dev, uint32_t hi, uint32_t lo, uint32_t dst, uint8_t flag) {
  set_request(7, hi, lo);
  // The destination goes to a register of its own; hi extends the source address only.
  g_host.req.cb_dst = dst;
  g_host.req.flag = flag;
  return nand_tsr_request(dev);
}

int nand_tsr_erase(nand_device* dev, uint32_t hi, uint32_t lo, uint8_t flag) {
  set_request(9, hi, lo);
  g_host.req.flag = flag;
  // 0 means the controller finished the command. The chip's own verdict on the erase has to be
  // fetched with a status read.
  return nand_tsr_request(dev);
}

int nand_tsr_read(nand_device* dev, uint32_t hi, uint32_t lo, void* buf, uint32_t len, uint32_t xfer,
                  uint32_t spare_mode, uint8_t flag) {
  if (len > kBounceSize) return NAND_OP_DRIVER_ER;
  int r = 0, n = 0;
  do {
    set_request(0xe, hi, lo);
    nand_request& q = g_host.req;
    q.buf = buf;
    q.len = len;
    q.xfer = xfer;
    q.spare_mode = spare_mode;
    q.flag = flag;
    r = nand_tsr_request(dev);
    // Only -2, which comes from the DMA status result and has nothing to do with erasing, is tried
    // again, up to four attempts in all. Other errors return at once. Two failures and then a
    // success make n 3, adding one to read_retries and raising read_worst to at least 3.
    ++n;
  } while (r == -2 && n < kReadAttempts);
  if (n > 1) {
    ++g_host.read_retries;
    if (static_cast<uint32_t>(n) > g_host.read_worst) g_host.read_worst = static_cast<uint32_t>(n);
  }
  return r;
}

int nand_tsr_program(nand_device* dev, uint32_t hi, uint32_t lo, const void* buf, uint32_t len, uint32_t xfer,
                     uint32_t spare_mode, uint8_t flag) {
  if (len > kBounceSize) return NAND_OP_DRIVER_ER;
  set_request(0xf, hi, lo);
  nand_request& q = g_host.req;
  // The request has one buf for both directions; nand_tsr_request copies back into it only for
  // reads, so dropping const does not lead to a write there.
  q.buf = const_cast<void*>(buf);
  q.len = len;
  q.xfer = xfer;
  q.spare_mode = spare_mode;
  q.flag = flag;
  return nand_tsr_request(dev);
}

int nand_tsr_write_timing(nand_device* dev) {
  for (uint32_t i = 0; i < 6; ++i) reg_write32(FIO_NAND_TIMING0 + 4 * i, dev->timing[i]);
  return 0;
}

}  // extern "C"
