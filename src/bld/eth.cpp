// The boot loader's Ethernet controller driver: four transmit and sixteen
// receive descriptors with their frame buffers in one block, received ARP
// and IPv4 frames handed to the network stack from the interrupt handler
// (in place, in the ring's buffers), frames sent through the current
// transmit descriptor. Used only by the network boot and ping.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kMacConfig = BLD_ETH_MAC + 0x000, kMiiAddr = BLD_ETH_MAC + 0x010, kMiiData = BLD_ETH_MAC + 0x014;
constexpr uint32_t kMacHigh = BLD_ETH_MAC + 0x040, kMacLow = BLD_ETH_MAC + 0x044;
constexpr uint32_t kBusMode = BLD_ETH_DMA + 0x000, kTxPoll = BLD_ETH_DMA + 0x004, kRxPoll = BLD_ETH_DMA + 0x008;
constexpr uint32_t kRxList = BLD_ETH_DMA + 0x00c, kTxList = BLD_ETH_DMA + 0x010, kStatus = BLD_ETH_DMA + 0x014;
constexpr uint32_t kOpMode = BLD_ETH_DMA + 0x018, kIntEnable = BLD_ETH_DMA + 0x01c;

constexpr uint32_t kStTxDone = 1u << 0, kStTxUnavail = 1u << 2, kStRx = 1u << 6, kStRxUnavail = 1u << 7;
constexpr uint32_t kStFatal = 1u << 13, kStAbnormal = 1u << 15;
constexpr uint32_t kOwn = 1u << 31, kRxFirst = 1u << 9, kRxLast = 1u << 8, kRxError = 1u << 15;
constexpr uint32_t kTxControl = 0xe1000000u, kRxControl = 0x010005dcu, kEndOfRing = 1u << 25;
constexpr uint32_t kRxBufSize = kRxControl & 0x7ffu;
constexpr uint32_t kMiiBusy = 1u << 0;
// Waits for a transmit descriptor the DMA still holds: status reads (each
// a bus access) before the frame is given up.
constexpr uint32_t kTxWaitPolls = 20000;

enum { kStatusWord = 0, kControlWord = 1, kBufferWord = 2, kNextWord = 3 };

uint32_t bus_of(const void* p) { return dram_bus(p); }

void soft_reset(uint32_t polls) {
  reg_write32(kBusMode, 1);
  for (uint32_t n = 0; n < polls && (reg_read32(kBusMode) & 1u); ++n) {
  }
}

// The frames the DMA gave back from the receive index on (at most fifteen),
// each to the stack's handler for its type, its descriptor returned.
void receive_frames(eth_dev* d) {
  for (uint32_t n = 0; n < ETH_RX_DESCS - 1; ++n) {
    uint32_t* desc = d->rx_desc[d->rx_index];
    const uint32_t st = desc[kStatusWord];
    if (st & kOwn) break;
    const uint32_t wire = (st >> 16) & 0x3fffu;
    // A frame spread over descriptors, cut short or flagged bad is not
    // handed on: its length would run past the buffer it lies in.
    const bool whole = (st & (kRxFirst | kRxLast)) == (kRxFirst | kRxLast) && !(st & kRxError);
    if (whole && wire >= 14 + 4 && wire <= kRxBufSize) {
      uint8_t* frame = d->rx_buf[d->rx_index];
      const uint32_t len = wire - 4;
      const uint32_t type = uint32_t(frame[12]) << 8 | frame[13];
      if (type == 0x0800u && d->ipv4_rx)
        (void)d->ipv4_rx(d->stack, frame, len);
      else if (type == 0x0806u && d->arp_rx)
        (void)d->arp_rx(d->stack, frame, len);
    } else {
      d->rx_dropped = d->rx_dropped + 1;
    }
    desc[kStatusWord] = kOwn;
    _clean_d_cache();
    d->rx_index = (d->rx_index + 1) % ETH_RX_DESCS;
  }
}

}  // namespace

extern "C" {

eth_dev* g_eth_dev;

void eth_init(void* stack, eth_dev* d, const uint8_t* mac) {
  if (!rct_is_eth_enabled()) return;
  soft_reset(1000);
  g_eth_dev = d;
  const eth_rx_fn ipv4 = d->ipv4_rx, arp = d->arp_rx;
  memset(d, 0, sizeof *d);
  d->ipv4_rx = ipv4;
  d->arp_rx = arp;
  for (uint32_t i = 0; i < ETH_TX_DESCS; ++i) {
    uint32_t* desc = d->tx_desc[i];
    desc[kStatusWord] = 0;
    desc[kControlWord] = kTxControl | (i + 1 == ETH_TX_DESCS ? kEndOfRing : 0u);
    desc[kBufferWord] = bus_of(d->tx_buf[i]);
    desc[kNextWord] = bus_of(d->tx_desc[(i + 1) % ETH_TX_DESCS]);
  }
  for (uint32_t i = 0; i < ETH_RX_DESCS; ++i) {
    uint32_t* desc = d->rx_desc[i];
    desc[kStatusWord] = kOwn;
    desc[kControlWord] = kRxControl | (i + 1 == ETH_RX_DESCS ? kEndOfRing : 0u);
    desc[kBufferWord] = bus_of(d->rx_buf[i]);
    desc[kNextWord] = bus_of(d->rx_desc[(i + 1) % ETH_RX_DESCS]);
  }
  _clean_flush_d_cache();
  d->eth_get_tx_buffer = eth_get_tx_buffer;
  d->eth_send = eth_send;
  d->eth_link_up = eth_link_up;
  d->eth_reset = eth_reset;
  d->stack = stack;
  vic_set_type(ETH_IRQ, 4);
  vic_enable(ETH_IRQ);
  reg_write32(kMacHigh, uint32_t(mac[4]) | uint32_t(mac[5]) << 8);
  reg_write32(kMacLow, uint32_t(mac[0]) | uint32_t(mac[1]) << 8 | uint32_t(mac[2]) << 16 | uint32_t(mac[3]) << 24);
  reg_write32(kRxList, bus_of(d->rx_desc[0]));
  reg_write32(kTxList, bus_of(d->tx_desc[0]));
  reg_write32(kMacConfig, 0x880c);
  reg_write32(kIntEnable, 0x1a2fd);
  reg_write32(kBusMode, 0x11002);
  reg_write32(kOpMode, 0x1e01a);
  reg_write32(kStatus, reg_read32(kStatus));
  reg_write32(kRxPoll, 1);
}

uint8_t* eth_get_tx_buffer(eth_dev* d) {
  if (!d) return nullptr;
  // A descriptor the DMA still sends from is not written over: wait a
  // while for it, then give the frame up.
  const uint32_t* desc = d->tx_desc[d->tx_index];
  for (uint32_t n = 0; n < kTxWaitPolls && (desc[kStatusWord] & kOwn); ++n) (void)reg_read32(kStatus);
  if (desc[kStatusWord] & kOwn) return nullptr;
  return d->tx_buf[d->tx_index];
}

int eth_send(eth_dev* d, uint32_t len) {
  if (!d) return -1;
  uint32_t* desc = d->tx_desc[d->tx_index];
  desc[kControlWord] = (desc[kControlWord] & ~0x7ffu) | (len & 0x7ffu);
  desc[kStatusWord] = kOwn;
  _clean_flush_d_cache();
  reg_write32(kTxPoll, 1);
  d->tx_index = (d->tx_index + 1) % ETH_TX_DESCS;
  return 0;
}

int eth_link_up(eth_dev* d) {
  (void)d;
  reg_write32(kMiiAddr, 0x849);
  for (uint32_t n = 0; n < 100000 && (reg_read32(kMiiAddr) & kMiiBusy); ++n) {
  }
  return (reg_read32(kMiiData) >> 5) & 1u;
}

int eth_reset(eth_dev* d) {
  (void)d;
  soft_reset(3000);
  return 0;
}

void eth_isr(void) {
  eth_dev* d = g_eth_dev;
  if (!d) return;
  vic_disable(ETH_IRQ);
  const uint32_t st = reg_read32(kStatus);
  if (st & kStFatal) d->fatal = d->fatal + 1;
  if (st & kStRx) {
    d->rx_frames = d->rx_frames + 1;
    receive_frames(d);
  }
  if (st & kStRxUnavail) {
    d->rx_unavailable = d->rx_unavailable + 1;
    for (uint32_t i = 0; i < ETH_RX_DESCS; ++i) d->rx_desc[i][kStatusWord] = kOwn;
    d->rx_index = 0;
    reg_write32(kRxList, bus_of(d->rx_desc[0]));
    _clean_flush_d_cache();
    reg_write32(kRxPoll, 1);
  }
  if (st & kStTxDone) d->tx_irqs = d->tx_irqs + 1;
  if (st & kStTxUnavail) d->tx_unavailable = d->tx_unavailable + 1;
  if (st & kStAbnormal) d->abnormal = d->abnormal + 1;
  if (st & ~(kStTxDone | kStTxUnavail | kStRx | kStRxUnavail | kStFatal | kStAbnormal | (1u << 16)))
    d->other = d->other + 1;
  reg_write32(kStatus, st);
  vic_ackint(ETH_IRQ);
  vic_enable(ETH_IRQ);
}

}  // extern "C"
