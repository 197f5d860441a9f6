// I2C (IDC) bus master: interrupt-paced byte steps on the two controllers,
// whole transactions under each controller's semaphore, FIFO writes, the
// E-DDC segment read and the prescalers that follow the bus clock.
#include "src/drivers/bus/idc.h"

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace {

// Runs I2C transactions on two controllers, one byte or one FIFO chunk at a time. A public call
// checks its arguments, takes the controller's semaphore in begin_, then writes commands and
// sleeps on the event flag that idc_isr sets, and gives the semaphore back after the stop. The
// first error skips the remaining steps but not the release. g_idc holds each controller's
// semaphore, flag and speed mode, so idc_init must run before any transfer.
constexpr uint32_t kBase[IDC_CONTROLLERS] = {SOC_IDC0_BASE, SOC_IDC1_BASE};
constexpr uint32_t kLine[IDC_CONTROLLERS] = {SOC_IDC0_IRQ, SOC_IDC1_IRQ};

enum : uint32_t {
  kRegEnable = 0x00,
  kRegCommand = 0x04,
  kRegData = 0x08,
  kRegPrescLow = 0x10,
  kRegPrescHigh = 0x14,
  kRegFifoCtrl = 0x18,
  kRegFifoData = 0x1c,
};

enum : uint32_t {
  kCmdNext = 0,   // send the data byte, or receive one and acknowledge it
  kCmdLast = 1,   // receive the last byte without acknowledge
  kCmdStart = 4,  // send the data byte as an address after a start condition
  kCmdStop = 8,
};

enum : uint32_t {
  kFifoBegin = 4,
  kFifoSendKeep = 2,
  kFifoSendStop = 0xa,
};

// GPIO pin 36: bank 1, bit 4; its afsel register.
constexpr uint32_t kPin36Afsel = SOC_GPIO1_BASE + 0x18u;
constexpr uint32_t kPin36Bit = 1u << 4;

constexpr uint16_t kDdcSegment = 0x60;
constexpr uint16_t kDdcWrite = 0xa0;
constexpr uint16_t kDdcRead = 0xa1;

IDC_CTRL g_idc[IDC_CONTROLLERS];

// What a transfer type asks for.
struct TypeInfo {
  bool ten_bit;
  unsigned sub_bytes;  // 0, 1 or 2
  bool wide;           // 16-bit data units
};

// Takes the type number apart: each half of the table has six entries, ordered by sub-address size
// and then unit width. Type 9 gives t = 3: a 10-bit address, one sub-address byte and 16-bit
// units.
TypeInfo type_info(uint8_t type) {
  const unsigned t = type % 6u;
  return TypeInfo{type >= 6, t / 2u, (t & 1u) != 0};
}

void ctrl_write(unsigned c, uint32_t reg, uint32_t value) { reg_write32(kBase[c] + reg, value); }
uint32_t ctrl_read(unsigned c, uint32_t reg) { return reg_read32(kBase[c] + reg); }

// Controller of a bus number (0 and 2 share controller 0); -1 for others.
int bus_controller(uint32_t bus) {
  switch (bus) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 0;
    default: return -1;
  }
}

// Prescaler of a speed mode from the APB clock.
uint32_t prescaler_for(uint8_t mode) {
  const uint32_t apb = get_apb_bus_freq_hz();
  // The slow divisor also serves any mode value that is neither normal nor fast.
  uint32_t div = 40'000u;
  if (mode == IDC_SPEED_NORMAL)
    div = 400'000u;
  else if (mode == IDC_SPEED_FAST)
    div = 1'600'000u;
  const uint32_t q = apb / div;
  // A clock below the divisor gives q = 0, where subtracting 1 would wrap. At an APB clock of 100
  // MHz, normal mode gives 250 - 1 = 249.
  return q ? q - 1u : 0u;
}

void program_prescaler(unsigned c, uint8_t mode) {
  const uint32_t p = prescaler_for(mode);
  // The value is split over two registers of 8 bits each: 2499 (0x9c3) goes out as 0xc3 and 0x09.
  ctrl_write(c, kRegPrescLow, p & 0xffu);
  ctrl_write(c, kRegPrescHigh, (p >> 8) & 0xffu);
}

// Pin 36 to its software pin (bus 0) or hardware function (bus 2).
void route_pin36(uint32_t bus) {
  if (bus == 1) return;
  // The afsel register holds other pins' bits too, so its read-modify-write must not be
  // interrupted.
  loc_cpu();
  if (bus == 2)
    reg_set32(kPin36Afsel, kPin36Bit);
  else
    reg_clr32(kPin36Afsel, kPin36Bit);
  unl_cpu();
}

// One byte step: a command and its completion interrupt. 0, or
// IDC_ERR_BUS after "IDC bus failure".
int step_(unsigned c, uint32_t cmd) {
  ctrl_write(c, kRegCommand, cmd);
  FLGPTN ptn = 0;
  // The flag clears itself when the wait ends, so each step waits for a completion of its own.
  if (twai_flg(g_idc[c].flg, 1, TWF_ORW, &ptn, IDC_BYTE_TIMEOUT_MS) != E_OK) {
    printk("IDC bus failure");
    return IDC_ERR_BUS;
  }
  return IDC_OK;
}

int send_(unsigned c, uint32_t cmd, uint8_t byte) {
  // The data register is loaded first because the command is what sends the byte.
  ctrl_write(c, kRegData, byte);
  return step_(c, cmd);
}

// Start (or repeated start) with the address in its 7- or 10-bit form.
int address_(unsigned c, const TypeInfo& ti, uint16_t address) {
  if (!ti.ten_bit) return send_(c, kCmdStart, static_cast<uint8_t>(address));
  // Address 0x2a5 goes out as 0xf2 and then 0xa5; only the first byte carries the start condition.
  const int r = send_(c, kCmdStart, static_cast<uint8_t>(0xf0u | ((address >> 8) & 7u)));
  return r ? r : send_(c, kCmdNext, static_cast<uint8_t>(address));
}

// High byte first: 0x1234 is sent as 0x12, 0x34. With a one-byte sub-address only 0x34 goes out,
// and with none this succeeds without touching the bus.
int subaddress_(unsigned c, const TypeInfo& ti, uint16_t sub) {
  int r = IDC_OK;
  if (ti.sub_bytes == 2) r = send_(c, kCmdNext, static_cast<uint8_t>(sub >> 8));
  if (!r && ti.sub_bytes >= 1) r = send_(c, kCmdNext, static_cast<uint8_t>(sub));
  return r;
}

int send_units_(unsigned c, const TypeInfo& ti, const uint16_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    int r = IDC_OK;
    if (ti.wide) r = send_(c, kCmdNext, static_cast<uint8_t>(data[i] >> 8));
    if (!r) r = send_(c, kCmdNext, static_cast<uint8_t>(data[i]));
    if (r) return r;
  }
  return IDC_OK;
}

// Receives count units; the very last byte without acknowledge.
int receive_units_(unsigned c, const TypeInfo& ti, uint16_t* data, uint32_t count) {
  const uint32_t bytes = ti.wide ? 2u * count : count;
  uint16_t unit = 0;
  for (uint32_t b = 0; b < bytes; ++b) {
    // Only the final byte of the whole transfer goes unacknowledged, not the last of each unit:
    // three 16-bit units make six bytes, and b = 5 takes kCmdLast.
    const int r = step_(c, b + 1 == bytes ? kCmdLast : kCmdNext);
    if (r) return r;
    const uint16_t byte = static_cast<uint16_t>(ctrl_read(c, kRegData) & 0xffu);
    if (!ti.wide) {
      data[b] = byte;
    } else if ((b & 1u) == 0) {
      unit = static_cast<uint16_t>(byte << 8);
    } else {
      // The even byte was kept as the high half, so 0x12 then 0x34 become 0x1234; bytes 2 and 3
      // land in data[1]. A unit cut short by an error is not stored.
      data[b / 2] = static_cast<uint16_t>(unit + byte);
    }
  }
  return IDC_OK;
}

// Takes the controller for one transaction: semaphore, pin routing, and no
// completion left over from an earlier, failed one.
void begin_(unsigned c, uint32_t bus) {
  // The semaphore comes before the pin routing because buses 0 and 2 share a controller and differ
  // only in that pin.
  wai_sem(g_idc[c].sem);
  route_pin36(bus);
  // A pattern of 0 clears every bit. A completion arriving after its step timed out would
  // otherwise satisfy the first wait of this transaction.
  clr_flg(g_idc[c].flg, 0);
}

// Ends failed and successful transactions alike, handing the result through. The stop is written
// before the semaphore is released, and its completion is not waited for.
int end_(unsigned c, int result) {
  ctrl_write(c, kRegCommand, kCmdStop);
  sig_sem(g_idc[c].sem);
  return result;
}

// Checked before the semaphore is taken, so a refused call leaves the bus alone. A null buffer
// passes only with count 0.
bool args_ok(uint32_t bus, uint8_t type, const void* data, uint32_t count) {
  return bus_controller(bus) >= 0 && type < IDC_TYPE_COUNT && (data || count == 0);
}

enum class Dir { Write, Read, RawRead };

int transaction(uint32_t bus, uint8_t type, uint16_t address, uint16_t sub, uint16_t* rdata, const uint16_t* wdata,
                uint32_t count, Dir dir) {
  if (!args_ok(bus, type, dir == Dir::Write ? static_cast<const void*>(wdata) : rdata, count)) return IDC_ERR_ARG;
  const unsigned c = static_cast<unsigned>(bus_controller(bus));
  const TypeInfo ti = type_info(type);
  begin_(c, bus);
  int r = IDC_OK;
  if (dir == Dir::RawRead) {
    r = address_(c, ti, address);
  } else {
    // A read selects the register in a write phase first: read address 0xa1 gives 0xa0 here, and
    // the repeated start below sends 0xa1. A type without sub-address still goes through both
    // address phases.
    const uint16_t first = dir == Dir::Read ? static_cast<uint16_t>(address - 1u) : address;
    r = address_(c, ti, first);
    if (!r) r = subaddress_(c, ti, sub);
    if (!r && dir == Dir::Read) r = address_(c, ti, address);
  }
  if (!r) r = dir == Dir::Write ? send_units_(c, ti, wdata, count) : receive_units_(c, ti, rdata, count);
  return end_(c, r);
}

// FIFO helpers.
void fifo_put(unsigned c, uint8_t byte) { ctrl_write(c, kRegFifoData, byte); }

// Queues the address and sub-address and returns the bytes used, 1 to 4, which the caller takes
// off the first chunk.
unsigned fifo_header(unsigned c, const TypeInfo& ti, uint16_t address, uint16_t sub) {
  unsigned h = 0;
  if (ti.ten_bit) {
    fifo_put(c, static_cast<uint8_t>(0xf0u | ((address >> 8) & 7u)));
    fifo_put(c, static_cast<uint8_t>(address));
    h = 2;
  } else {
    fifo_put(c, static_cast<uint8_t>(address));
    h = 1;
  }
  if (ti.sub_bytes == 2) fifo_put(c, static_cast<uint8_t>(sub >> 8));
  if (ti.sub_bytes >= 1) fifo_put(c, static_cast<uint8_t>(sub));
  return h + ti.sub_bytes;
}

}  // namespace

extern "C" {

void idc_isr(uintptr_t controller) {
  // An out-of-range argument falls back to controller 0 rather than indexing past the tables.
  const unsigned c = controller < IDC_CONTROLLERS ? static_cast<unsigned>(controller) : 0u;
  iset_flg(g_idc[c].flg, 1);
  vic_ackint(kLine[c]);
}

int idc_init(void) {
  int result = 0;
  const T_CSEM csem{0, 1, 1};
  const T_CFLG cflg{TA_CLR, 0};
  for (unsigned c = 0; c < IDC_CONTROLLERS; ++c) {
    g_idc[c] = IDC_CTRL{};
    const ER_ID sem = acre_sem(&csem);
    const ER_ID flg = acre_flg(&cflg);
    // Keeps the most recent error and carries on, so the other controller is still set up.
    if (sem < 0 || flg < 0) result = sem < 0 ? sem : flg;
    g_idc[c].sem = static_cast<ID>(sem > 0 ? sem : 0);
    g_idc[c].flg = static_cast<ID>(flg > 0 ? flg : 0);
  }
  // A second loop, so that every semaphore and flag has been requested before an interrupt line is
  // enabled.
  for (unsigned c = 0; c < IDC_CONTROLLERS; ++c) {
    vic_set_type(kLine[c], IRQ_TYPE_RISING);
    const int r = request_irq(kLine[c], IRQF_MASK_DURING_CALL, idc_isr, c);
    if (r)
      result = r;
    else
      enable_irq(kLine[c], idc_isr);
    ctrl_write(c, kRegEnable, 0);
    idc_set_speed(c, IDC_SPEED_NORMAL);
    ctrl_write(c, kRegEnable, 1);
  }
  clk_notify_register(idc_clock_changed, reinterpret_cast<void*>(&idc_clock_changed), CLK_EVENT_CORE);
  return result;
}

int idc_set_speed(uint32_t controller, uint8_t mode) {
  if (controller >= IDC_CONTROLLERS) return IDC_ERR_ARG;
  program_prescaler(controller, mode);
  g_idc[controller].speed = mode;
  return IDC_OK;
}

int idc_get_speed(uint32_t controller) {
  if (controller >= IDC_CONTROLLERS) return IDC_ERR_ARG;
  return g_idc[controller].speed;
}

void idc_clock_changed(void*, uint32_t, uint32_t) {
  for (unsigned c = 0; c < IDC_CONTROLLERS; ++c) {
    ctrl_write(c, kRegEnable, 0);
    // Recomputed from the stored mode, since the old prescaler value belongs to the old APB clock.
    program_prescaler(c, g_idc[c].speed);
    ctrl_write(c, kRegEnable, 1);
  }
}

int idc_write(uint32_t bus, uint8_t type, uint16_t address, uint16_t subaddress, const uint16_t* data, uint32_t count) {
  return transaction(bus, type, address, subaddress, nullptr, data, count, Dir::Write);
}

int idc_read(uint32_t bus, uint8_t type, uint16_t address, uint16_t subaddress, uint16_t* data, uint32_t count) {
  return transaction(bus, type, address, subaddress, data, nullptr, count, Dir::Read);
}

int idc_read_raw(uint32_t bus, uint8_t type, uint16_t address, uint16_t* data, uint32_t count) {
  return transaction(bus, type, address, 0, data, nullptr, count, Dir::RawRead);
}

int idc_ddc_read(uint32_t bus, uint8_t segment, uint8_t offset, uint16_t* cells, uint32_t count) {
  if (bus_controller(bus) < 0 || (!cells && count)) return IDC_ERR_ARG;
  const unsigned c = static_cast<unsigned>(bus_controller(bus));
  const TypeInfo ti = type_info(IDC_TYPE_A7_NOSUB_D8);
  begin_(c, bus);
  // Read while holding the semaphore; earlier, it could pick up the temporary speed of another
  // E-DDC read on this controller and restore that at the end.
  const uint8_t saved = g_idc[c].speed;
  idc_set_speed(c, IDC_SPEED_NORMAL);
  int r = send_(c, kCmdStart, kDdcSegment);
  if (!r) r = send_(c, kCmdNext, segment);
  if (r && segment == 0) r = IDC_OK;  // no segment pointer: segment 0 is all there is
  // For a non-zero segment the error still stands here and skips the rest, because the data would
  // come from the wrong segment.
  if (!r) r = address_(c, ti, kDdcWrite);
  if (!r) r = send_(c, kCmdNext, offset);
  if (!r) r = address_(c, ti, kDdcRead);
  for (uint32_t i = 0; !r && i < count; ++i) {
    r = step_(c, i + 1 == count ? kCmdLast : kCmdNext);
    if (!r) cells[i] = static_cast<uint16_t>(ctrl_read(c, kRegData) & 0xffu);
  }
  // Written out instead of calling end_, because the speed has to be restored between the stop and
  // the release of the semaphore.
  ctrl_write(c, kRegCommand, kCmdStop);
  idc_set_speed(c, saved);
  sig_sem(g_idc[c].sem);
  return r;
}

int idc_write_fifo(uint32_t bus, uint8_t type, uint16_t address, uint16_t subaddress, const uint16_t* data,
                   uint32_t count) {
  if (!args_ok(bus, type, data, count)) return IDC_ERR_ARG;
  const unsigned c = static_cast<unsigned>(bus_controller(bus));
  const TypeInfo ti = type_info(type);
  begin_(c, bus);
  ctrl_write(c, kRegFifoCtrl, kFifoBegin);
  const unsigned h = fifo_header(c, ti, address, subaddress);
  uint32_t done = 0;
  bool first = true;
  int r = IDC_OK;
  for (;;) {
    // The first chunk shares the FIFO with the header. With a 7-bit address and an 8-bit
    // sub-address h is 2, leaving 59 single bytes or 30 wide units; 100 bytes then go as 59 and
    // 41.
    const uint32_t cap = first ? (ti.wide ? (62u - h) / 2u : 61u - h) : (ti.wide ? 31u : 62u);
    const uint32_t n = count - done < cap ? count - done : cap;
    for (uint32_t i = 0; i < n; ++i) {
      if (ti.wide) fifo_put(c, static_cast<uint8_t>(data[done + i] >> 8));
      fifo_put(c, static_cast<uint8_t>(data[done + i]));
    }
    done += n;
    ctrl_write(c, kRegCommand, kCmdNext);
    // The stop belongs to the final chunk only; earlier ones keep the transaction open for more
    // data.
    ctrl_write(c, kRegFifoCtrl, done < count ? kFifoSendKeep : kFifoSendStop);
    FLGPTN ptn = 0;
    if (twai_flg(g_idc[c].flg, 1, TWF_ORW, &ptn, IDC_BYTE_TIMEOUT_MS) != E_OK) {
      printk("IDC bus failure");
      r = IDC_ERR_BUS;
      break;
    }
    ctrl_write(c, kRegCommand, kCmdLast);
    first = false;
    // Tested at the end so that count 0 still makes one pass, sending the header alone with a
    // stop.
    if (done >= count) break;
  }
  // Only a failure needs the stop command from end_; on success the last chunk already asked for
  // the stop through the FIFO control register.
  if (r) return end_(c, r);
  sig_sem(g_idc[c].sem);
  return r;
}

const IDC_CTRL* idc_ctrl_info(uint32_t controller) {
  return controller < IDC_CONTROLLERS ? &g_idc[controller] : nullptr;
}

}  // extern "C"
