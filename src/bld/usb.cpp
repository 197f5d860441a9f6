// The boot loader's USB device controller driver: one vendor-specific
// interface with a bulk OUT and a bulk IN endpoint (endpoint 1), the
// standard descriptor requests on endpoint 0, transfers straight between
// DRAM and the controller's pipes. The interrupt handler turns every
// finished transfer and every descriptor answer into an event of a small
// ring in DRAM; the download engine (usbdl.cpp) consumes them in its loop
// and sends packet by packet from there.
//
// The controller: control register (connect, reset), status (VBUS, speed),
// interrupt status and enable, device address, the last set-up packet;
// pipe 0 endpoint 0 OUT, pipe 1 endpoint 0 IN, pipe 2 bulk OUT 1, pipe 3
// bulk IN 1, each with a DMA address, a length, a command, a status and
// the count of bytes moved.
#include <string.h>

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/bld/bld.h"

namespace {

constexpr uint32_t kBase = SOC_PHYS(SOC_UDC_BASE);
constexpr uint32_t kCtrl = kBase + 0x000u, kStatus = kBase + 0x004u, kIntStat = kBase + 0x008u, kIntEn = kBase + 0x00cu,
                   kAddr = kBase + 0x010u, kSetup0 = kBase + 0x020u, kSetup1 = kBase + 0x024u;
constexpr uint32_t pipe_reg(uint32_t p, uint32_t r) { return kBase + 0x100u + 0x20u * p + r; }
constexpr uint32_t kPCfg = 0x00u, kPAddr = 0x04u, kPLen = 0x08u, kPCmd = 0x0cu, kPStat = 0x10u, kPCount = 0x14u;

constexpr uint32_t kCtlConnect = 1u, kCtlReset = 2u, kCtlSelfPowered = 4u;
constexpr uint32_t kStVbus = 1u, kStFullSpeed = 8u;
constexpr uint32_t kIntReset = 1u, kIntSetup = 2u, kIntVbus = 4u;
constexpr uint32_t kCmdStart = 1u, kCmdAbort = 2u, kCmdStall = 4u, kCmdClear = 8u;
constexpr uint32_t kPsShort = 0x10u;

// Pipes of the endpoints.
constexpr uint32_t kPipeCtlIn = 1, kPipeBulkOut = 2, kPipeBulkIn = 3;
constexpr uint32_t pipe_done_bit(uint32_t p) { return 0x100u << p; }

constexpr uint32_t kUsbLine = SOC_UDC_IRQ;

// Driver memory in DRAM (above the loader's .bss).
constexpr uint32_t kBufIn0 = 0xc0043a00u, kBufIn1 = 0xc0043e00u, kBufOut1 = 0xc0044600u;
constexpr uint32_t kEventRing = 0xc0045a10u;

constexpr uint16_t kVendorId = USBDL_VENDOR_ID;

const uint8_t kDeviceDesc[18] = {18,   1, 0x00, 0x02, 0, 0, 0, 64, kVendorId & 0xff, kVendorId >> 8,
                                 0x01, 0, 0x00, 0x00, 1, 2, 3, 1};
const uint8_t kQualifierDesc[10] = {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0};

// The configuration block: configuration, interface, bulk OUT 0x01 and bulk
// IN 0x81, then two interrupt endpoints the declared total length (32)
// leaves out: 46 stored bytes.
#define USB_CONFIG_BLOCK(lo, hi)                                                                                       \
  {                                                                                                                    \
    9, 2, 32, 0, 1, 1, 0, 0xc0, 100, 9, 4, 0, 0, 2, 0xff, 0xff, 0, 0, 7, 5, 0x01, 2, lo, hi, 0, 7, 5, 0x81, 2, lo, hi, \
        0, 7, 5, 0x02, 3, 64, 0, 16, 7, 5, 0x82, 3, 64, 0, 16                                                          \
  }
const uint8_t kConfigHs[USB_CONFIG_STORED] = USB_CONFIG_BLOCK(0x00, 0x02);
const uint8_t kConfigFs[USB_CONFIG_STORED] = USB_CONFIG_BLOCK(64, 0x00);
#undef USB_CONFIG_BLOCK

const uint8_t kString0[4] = {4, 3, 0x09, 0x04};
const char* const kStrings[3] = {"TSRA", "Tessarine USB generic class", "123456789ABC"};

uint32_t rd(uint32_t a) { return reg_read32(a); }
void wr(uint32_t a, uint32_t v) { reg_write32(a, v); }

uint8_t* mem(uint32_t bus) { return static_cast<uint8_t*>(dram_ptr(bus)); }

usb_event* ring() { return static_cast<usb_event*>(dram_ptr(kEventRing)); }

void busy_wait(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) __asm__ volatile("" ::: "memory");
}

uint32_t pipe_of_ep(uint32_t ep) { return ep == 0 ? kPipeCtlIn : kPipeBulkIn; }

// Starts a transfer of a pipe: DMA address, length, start.
void pipe_start(uint32_t p, uint32_t bus, uint32_t len) {
  wr(pipe_reg(p, kPAddr), bus);
  wr(pipe_reg(p, kPLen), len);
  wr(pipe_reg(p, kPCmd), kCmdStart);
}

// The status stage of a control request without data: a zero-length IN.
void ep0_status_in() { pipe_start(kPipeCtlIn, kBufIn0, 0); }

void ep0_stall() { wr(pipe_reg(kPipeCtlIn, kPCmd), kCmdStall); }

// The bulk pipes of configuration 1, by the enumerated speed.
void configure_bulk() {
  const uint32_t mps = usb_dev.speed == 0 ? 512u : 64u;
  usb_dev.bulk_mps = mps;
  wr(pipe_reg(kPipeBulkOut, kPCfg), 1u | (2u << 1) | (1u << 4) | (mps << 16));
  wr(pipe_reg(kPipeBulkIn, kPCfg), 1u | (2u << 1) | 8u | (1u << 4) | (mps << 16));
  wr(pipe_reg(kPipeBulkOut, kPCmd), kCmdClear);
  wr(pipe_reg(kPipeBulkIn, kPCmd), kCmdClear);
}

// Queues a send event (the handler's descriptor answers, the engine's
// data): the next free ring slot.
void post(uint32_t ep, uint32_t kind, uint32_t buffer, uint32_t count, uint32_t last) {
  usb_event* e = &ring()[usb_ring.write];
  e->endpoint = ep;
  e->kind = kind;
  e->buffer = buffer;
  e->count = count;
  e->done = 0;
  e->last = last;
  e->valid = 1;
  usb_ring.write = (usb_ring.write + 1) % USB_EVENT_SLOTS;
}

void answer(const uint8_t* data, uint32_t len, uint32_t wanted) {
  if (len > wanted) len = wanted;
  if (len > 64) len = 64;  // every answer of this device fits one control packet
  if (len) memcpy(mem(kBufIn0), data, len);
  post(0, USB_EV_SEND, kBufIn0, len, 1);
}

void string_answer(uint32_t index, uint32_t wanted) {
  if (index == 0) return answer(kString0, sizeof kString0, wanted);
  uint8_t d[64];
  const char* s = kStrings[index - 1];
  uint32_t n = 2;
  for (uint32_t i = 0; s[i] && n + 2 <= sizeof d; ++i) {
    d[n++] = static_cast<uint8_t>(s[i]);
    d[n++] = 0;
  }
  d[0] = static_cast<uint8_t>(n);
  d[1] = 3;
  answer(d, n, wanted);
}

void setup_packet() {
  const uint32_t a = rd(kSetup0), b = rd(kSetup1);
  for (int i = 0; i < 4; ++i) {
    usb_dev.setup[i] = static_cast<uint8_t>(a >> (8 * i));
    usb_dev.setup[4 + i] = static_cast<uint8_t>(b >> (8 * i));
  }
  const uint8_t type = usb_dev.setup[0], request = usb_dev.setup[1];
  if ((type & 0x60u) != 0) return;  // class and vendor requests: none
  switch (request) {
    case 6: usb_get_descriptor(); return;
    case 5:  // SET_ADDRESS
      wr(kAddr, usb_dev.setup[2] & 0x7fu);
      ep0_status_in();
      return;
    case 9:   // SET_CONFIGURATION
    case 11:  // SET_INTERFACE
      configure_bulk();
      usb_dev.configured = 1;
      ep0_status_in();
      usb_arm_rx(kBufOut1, 512);
      return;
    default:
      uart_putstr("unknown request= ");
      uart_puthex(request);
      uart_putstr("\r\n");
      // The host hears a stall instead of waiting for its time-out.
      ep0_stall();
      return;
  }
}

uint32_t pipe_count(uint32_t p, uint32_t armed) {
  // The controller's count is trusted only up to the length it was given.
  const uint32_t n = rd(pipe_reg(p, kPCount));
  return n > armed ? armed : n;
}

}  // namespace

extern "C" {

usb_dev_t usb_dev;
usb_ring_t usb_ring;
int usb_ext_osc;

int usb_vbus_present(void) { return (rd(kStatus) & kStVbus) ? 1 : 0; }

void usb_soft_disconnect(void) {
  if (!usb_vbus_present()) return;
  wr(kCtrl, rd(kCtrl) & ~kCtlConnect);
}

void usb_phy_on(void) {
  rct_set_usb_debounce();
  busy_wait(256);
  if (usb_ext_osc)
    rct_set_usb_ext_clk();
  else
    rct_enable_usb();
  busy_wait(256);
  usb_soft_disconnect();
}

// The PHY goes off through the clock block's USB interface bits (the
// interface suspended); only with the HAL mapped, whose entry sets them.
void usb_phy_off(void) {
  if (g_haladdr != HAL_WINDOW) return;
  usb_phy_on();
  usb_soft_disconnect();
  rct_suspend_usb();
}

void init_usb_dev(void) {
  memset(&usb_dev, 0, sizeof usb_dev);
  usb_dev.speed = 0;
  usb_dev.ctl_mps = 64;
  usb_dev.bulk_mps = 512;
  memset(ring(), 0, USB_EVENT_SLOTS * sizeof(usb_event));
  memset(mem(USB_REPLY_ADDR), 0, 16);
  memset(&usb_ring, 0, sizeof usb_ring);
  usbdl_ctx_clear();
  uart_putstr("init_usb_dev done");
  uart_putstr("\r\n");
}

int init_usb_hardware(void) {
  rct_usb_reset();
  wr(kCtrl, kCtlReset);
  wr(kCtrl, kCtlSelfPowered);
  wr(kIntStat, 0xffffffffu);
  wr(kIntEn, kIntReset | kIntSetup | kIntVbus | pipe_done_bit(kPipeCtlIn) | pipe_done_bit(kPipeBulkOut) |
                 pipe_done_bit(kPipeBulkIn));
  uart_putstr("init_usb_hardware done");
  uart_putstr("\r\n");
  return 0;
}

void usb_connect(void) { wr(kCtrl, rd(kCtrl) | kCtlConnect); }

void usb_quiesce(void) {
  for (uint32_t p = 0; p < 4; ++p) wr(pipe_reg(p, kPCmd), kCmdAbort);
  wr(kIntEn, 0);
  wr(kIntStat, 0xffffffffu);
  wr(kCtrl, rd(kCtrl) & ~kCtlConnect);
}

void usb_arm_rx(uint32_t bus, uint32_t len) {
  usb_dev.rx_armed = len;
  usb_dev.rx_buffer = bus;
  pipe_start(kPipeBulkOut, bus, len);
}

void usb_isr(void) {
  if (!usb_dev.started) return;
  vic_disable(kUsbLine);
  const uint32_t st = rd(kIntStat) & rd(kIntEn);
  wr(kIntStat, st);
  if (st & kIntVbus) {
    if (!usb_vbus_present())
      usb_dev.cable_lost = 1;
    else if (usb_dev.connect_wanted)
      usb_connect();
  }
  if (st & kIntReset) {
    // Bus reset: the speed is known; the bulk pipes wait for the
    // configuration.
    usb_dev.speed = (rd(kStatus) & kStFullSpeed) ? 1u : 0u;
    usb_dev.bulk_mps = usb_dev.speed == 0 ? 512u : 64u;
    usb_dev.configured = 0;
    usb_ring.in_flight = 0;
  }
  if (st & kIntSetup) setup_packet();
  if (st & pipe_done_bit(kPipeBulkOut)) {
    const uint32_t n = pipe_count(kPipeBulkOut, usb_dev.rx_armed);
    const uint32_t short_pkt = (rd(pipe_reg(kPipeBulkOut, kPStat)) & kPsShort) != 0 || n < usb_dev.rx_armed;
    if (n == 0) {
      uart_putstr("rx_length is 0");
      uart_putstr("\r\n");
    }
    post(3, USB_EV_RECEIVED, usb_dev.rx_buffer, n, short_pkt);
  }
  for (uint32_t ep = 0; ep < 2; ++ep) {
    const uint32_t p = pipe_of_ep(ep);
    if (!(st & pipe_done_bit(p))) continue;
    const uint32_t n = pipe_count(p, usb_dev.tx_armed[ep]);
    usb_event* e = &ring()[usb_ring.read];
    if (usb_dev.tx_busy[ep] && e->valid && e->endpoint == ep && e->kind == USB_EV_SEND) {
      e->done = e->done + n;
      if (ep == 1) e->buffer = e->buffer + n;
    }
    // (A status stage of endpoint 0 is no packet of the engine's.)
    if (!usb_dev.tx_busy[ep]) continue;
    usb_dev.tx_busy[ep] = 0;
    if (usb_ring.in_flight) usb_ring.in_flight = usb_ring.in_flight - 1;
    if (usb_ring.in_flight != 0) uart_putstr(ep == 0 ? "response index failed\r\n" : "failed in ISR\r\n");
  }
  vic_enable(kUsbLine);
}

int usb_send_packet(uint32_t ep, uint32_t buffer, uint32_t* remaining) {
  const uint32_t mps = ep == 0 ? usb_dev.ctl_mps : usb_dev.bulk_mps;
  uint32_t size = remaining ? *remaining : 0;
  if (size > mps) size = mps;
  if (!remaining || *remaining == 0) buffer = ep == 0 ? kBufIn0 : kBufIn1;
  vic_disable(kUsbLine);
  _clean_flush_d_cache();
  usb_dev.tx_armed[ep] = size;
  usb_dev.tx_busy[ep] = 1;
  pipe_start(pipe_of_ep(ep), buffer, size);
  if (remaining) *remaining -= size;
  vic_enable(kUsbLine);
  if (size > 0 && size == mps) return 1;
  if (remaining && *remaining != 0) {
    uart_putstr("remaind size is not 0");
    uart_putstr("\r\n");
  }
  return 0;
}

void usb_get_descriptor(void) {
  const uint8_t* s = usb_dev.setup;
  const uint32_t type = s[3], index = s[2];
  const uint32_t wanted = static_cast<uint32_t>(s[6] | s[7] << 8);
  switch (type) {
    case 1: answer(kDeviceDesc, sizeof kDeviceDesc, wanted); return;
    case 2: answer(usb_dev.speed == 0 ? kConfigHs : kConfigFs, USB_CONFIG_STORED, wanted); return;
    case 3:
      if (index <= 3) return string_answer(index, wanted);
      uart_putstr("Unknown string index");
      uart_putstr("\r\n");
      return answer(nullptr, 0, 0);
    case 6: answer(kQualifierDesc, sizeof kQualifierDesc, wanted); return;
    case 7:
      uart_putstr("get other speed configuration");
      uart_putstr("\r\n");
      return answer(nullptr, 0, 0);
    default: answer(nullptr, 0, 0); return;
  }
}

usb_event* usb_event_at(uint32_t slot) { return &ring()[slot % USB_EVENT_SLOTS]; }

}  // extern "C"
