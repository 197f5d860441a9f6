// The boot loader's network stack: answers ARP requests and ICMP echo
// requests, resolves one peer at a time by ARP, sends and receives single
// UDP datagrams (the TFTP client's transport, netboot.cpp) and sends echo
// requests (`ping`). Frames arrive in the Ethernet interrupt, whose
// handlers fill the ARP slots, the UDP buffers and the ping flag; the
// polled operations wait on those fields. Every length is checked against
// the frame before a byte behind it is read.
#include "src/bld/net.h"

#include <string.h>

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kEthHdr = 14, kIpHdr = 20, kUdpHdr = 8, kArpLen = 28;
constexpr uint16_t kTypeIpv4 = 0x0800, kTypeArp = 0x0806;
constexpr uint8_t kProtoIcmp = 1, kProtoUdp = 17;
constexpr uint16_t kPingId = 0x0200;
constexpr uint32_t kPingPayload = 32, kPingFrame = kEthHdr + kIpHdr + 8 + kPingPayload;  // 74
constexpr uint32_t kArpTicks = 50;                                                       // 5 s of timer 1
constexpr uint32_t kUdpMaxData = 1500 - kIpHdr - kUdpHdr;
const uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kBroadcastIp[4] = {255, 255, 255, 255};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The Internet checksum's running sum of n bytes.
uint32_t sum16(const uint8_t* p, uint32_t n, uint32_t sum) {
  for (uint32_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (n & 1u) sum += uint32_t(p[n - 1]) << 8;
  return sum;
}
uint16_t fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xffffu);
}
uint16_t checksum(const uint8_t* p, uint32_t n) { return fold(sum16(p, n, 0)); }

// The UDP checksum's sum over the pseudo-header (source, destination,
// protocol, UDP length).
uint32_t pseudo_sum(const uint8_t* src, const uint8_t* dst, uint32_t udp_len) {
  uint32_t s = sum16(src, 4, 0);
  s = sum16(dst, 4, s);
  return s + kProtoUdp + udp_len;
}

bool is_zero(const uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// A MAC a peer may have: not zero, not broadcast or multicast.
bool unicast_mac(const uint8_t* m) { return !(m[0] & 1u) && !is_zero(m, 6); }

void eth_header(uint8_t* f, const uint8_t* dst, const uint8_t* src, uint16_t type) {
  memcpy(f, dst, 6);
  memcpy(f + 6, src, 6);
  put16(f + 12, type);
}

// The IPv4 header of a datagram of `payload` bytes (no options, no
// fragmentation), its checksum filled.
void ip_header(net_if* n, uint8_t* h, uint32_t payload, uint8_t ttl, uint8_t proto, const uint8_t* dst) {
  h[0] = 0x45;
  h[1] = 0;
  put16(h + 2, kIpHdr + payload);
  n->ip_id = static_cast<uint16_t>(n->ip_id + 1);
  put16(h + 4, n->ip_id);
  put16(h + 6, 0);
  h[8] = ttl;
  h[9] = proto;
  put16(h + 10, 0);
  memcpy(h + 12, n->ip, 4);
  memcpy(h + 16, dst, 4);
  put16(h + 10, checksum(h, kIpHdr));
}

// One frame out: the current transmit buffer filled by fill(buffer) with
// len bytes and sent. The interrupt's own answers use the same ring, so
// the polled side holds interrupts off meanwhile. False when the ring had
// no free buffer.
template <class Fill>
bool transmit(net_if* n, uint32_t len, Fill fill) {
  const uint32_t was = arch_irq_save();
  uint8_t* b = n->eth.eth_get_tx_buffer(&n->eth);
  if (b) {
    fill(b);
    (void)n->eth.eth_send(&n->eth, len);
  }
  arch_irq_restore(was);
  return b != nullptr;
}

// The ARP request for ip from our addresses, to everyone.
bool arp_request(net_if* n, const uint8_t* ip) {
  return transmit(n, kEthHdr + kArpLen, [n, ip](uint8_t* f) {
    eth_header(f, kBroadcastMac, n->mac, kTypeArp);
    uint8_t* a = f + kEthHdr;
    put16(a, 1);
    put16(a + 2, kTypeIpv4);
    a[4] = 6;
    a[5] = 4;
    put16(a + 6, 1);
    memcpy(a + 8, n->mac, 6);
    memcpy(a + 14, n->ip, 4);
    memcpy(a + 18, kBroadcastMac, 6);
    memcpy(a + 24, ip, 4);
  });
}

// Waits (sleeping between interrupts) until done() or `ticks` ticks of the
// 100-ms timer counted from its restart have passed (no limit for 0).
template <class Done>
bool wait_ticks(uint32_t ticks, Done done) {
  for (;;) {
    if (done()) return true;
    if (ticks && timer_get_count(1) >= ticks) return done();
    arch_wait_for_interrupt();
  }
}

// Resolves ip into slot s: a request out, then the reply's wait.
bool resolve(net_if* n, net_arp_slot* s, const uint8_t* ip, uint32_t ticks) {
  const uint32_t was = arch_irq_save();
  memcpy(s->want, ip, 4);
  memset(s->ip, 0, 4);
  memset(s->mac, 0, 6);
  s->resolved = 0;
  s->waiting = 1;
  arch_irq_restore(was);
  if (!arp_request(n, ip)) {
    s->waiting = 0;
    return false;
  }
  const bool ok = wait_ticks(ticks, [s] { return s->resolved != 0; });
  s->waiting = 0;
  return ok;
}

bool slot_ready(const net_arp_slot* s, const uint8_t* ip) { return s->resolved && memcmp(s->ip, ip, 4) == 0; }

// ---- receive side (interrupt context) ----

void icmp_rx(net_if* n, uint8_t* f, uint32_t ihl, uint32_t total) {
  uint8_t* ip = f + kEthHdr;
  uint8_t* icmp = ip + ihl;
  const uint32_t len = total - ihl;
  if (len < 8 || checksum(icmp, len) != 0) return;
  if (icmp[0] == 8 && icmp[1] == 0) {
    // An echo request to our own address (not a broadcast one) is answered
    // with the same message back.
    if (memcmp(ip + 16, n->ip, 4) != 0 || !unicast_mac(f + 6)) return;
    const uint32_t out_len = kEthHdr + total;
    (void)transmit(n, out_len, [n, f, ihl, total, out_len](uint8_t* o) {
      memcpy(o, f, out_len);
      eth_header(o, f + 6, n->mac, kTypeIpv4);
      uint8_t* h = o + kEthHdr;
      memcpy(h + 16, f + kEthHdr + 12, 4);
      memcpy(h + 12, n->ip, 4);
      n->ip_id = static_cast<uint16_t>(n->ip_id + 1);
      put16(h + 4, n->ip_id);
      h[8] = 255;
      put16(h + 10, 0);
      put16(h + 10, checksum(h, ihl));
      uint8_t* m = h + ihl;
      m[0] = 0;
      put16(m + 2, 0);
      put16(m + 2, checksum(m, total - ihl));
    });
    return;
  }
  if (icmp[0] == 0 && icmp[1] == 0 && kEthHdr + total == kPingFrame && ihl == kIpHdr) {
    if (memcmp(ip + 12, n->ping_ip, 4) != 0) return;
    if (be16(icmp + 4) != kPingId || be16(icmp + 6) != n->ping_seq) return;
    for (uint32_t i = 0; i < kPingPayload; ++i)
      if (icmp[8 + i] != i) return;
    n->ping_reply = 1;
  }
}

void udp_rx(net_if* n, uint8_t* f, uint32_t ihl, uint32_t total) {
  const uint8_t* ip = f + kEthHdr;
  const uint8_t* u = ip + ihl;
  if (total - ihl < kUdpHdr) return;
  const uint32_t ulen = be16(u + 4);
  // The UDP length lies inside the IP datagram, which lies inside the frame.
  if (ulen < kUdpHdr || ulen > total - ihl) return;
  if (be16(u + 6) != 0 && fold(sum16(u, ulen, pseudo_sum(ip + 12, ip + 16, ulen))) != 0) return;
  if (!n->udp_port || be16(u + 2) != n->udp_port || memcmp(ip + 12, n->udp_peer, 4) != 0) return;
  const uint32_t dlen = ulen - kUdpHdr;
  const uint16_t src = be16(u);
  if (n->rx_waiting) {
    const uint32_t take = dlen < n->rx_max ? dlen : n->rx_max;
    memcpy(n->rx_buf, u + kUdpHdr, take);
    n->rx_len = take;
    n->rx_src = src;
    n->rx_waiting = 0;
  } else if (!n->udp_full) {
    const uint32_t take = dlen < NET_UDP_MAX ? dlen : NET_UDP_MAX;
    memcpy(n->udp_data, u + kUdpHdr, take);
    n->udp_len = take;
    n->udp_src = src;
    n->udp_full = 1;
  }
}

}  // namespace

net_if* net_iface(void) { return static_cast<net_if*>(dram_ptr(BLD_NET_BLOCK)); }
bool net_have_driver(const net_if* n) { return n && n->eth.stack != nullptr; }

static_assert(sizeof(net_if) <= BLD_NET_BLOCK_SIZE, "the interface record outgrows its block");

extern "C" {

int net_arp_rx(void* stack, uint8_t* f, uint32_t len) {
  net_if* n = static_cast<net_if*>(stack);
  if (len < kEthHdr + kArpLen) return -100;
  uint8_t* a = f + kEthHdr;
  if (be16(a) != 1 || be16(a + 2) != kTypeIpv4 || a[4] != 6 || a[5] != 4) return -100;
  const uint16_t op = be16(a + 6);
  if (op == 1) {
    if (memcmp(a + 24, n->ip, 4) != 0 || !unicast_mac(a + 8)) return 0;
    (void)transmit(n, kEthHdr + kArpLen, [n, a](uint8_t* o) {
      eth_header(o, a + 8, n->mac, kTypeArp);
      uint8_t* r = o + kEthHdr;
      memcpy(r, a, 6);
      put16(r + 6, 2);
      memcpy(r + 8, n->mac, 6);
      memcpy(r + 14, n->ip, 4);
      memcpy(r + 18, a + 8, 10);
    });
    return 0;
  }
  if (op == 2) {
    // Only a reply to a request of ours fills a slot: sent to us, from the
    // station it names, with an address a peer can have.
    if (memcmp(a + 18, n->mac, 6) != 0 || memcmp(a + 24, n->ip, 4) != 0) return 0;
    if (!unicast_mac(a + 8) || memcmp(a + 8, f + 6, 6) != 0) return 0;
    for (net_arp_slot& s : n->arp) {
      if (!s.waiting || s.resolved || memcmp(s.want, a + 14, 4) != 0) continue;
      memcpy(s.ip, a + 14, 4);
      memcpy(s.mac, a + 8, 6);
      s.resolved = 1;
      s.waiting = 0;
    }
    return 0;
  }
  return -101;
}

int net_ipv4_rx(void* stack, uint8_t* f, uint32_t len) {
  net_if* n = static_cast<net_if*>(stack);
  if (len < kEthHdr + kIpHdr) return -1;
  const uint8_t* ip = f + kEthHdr;
  if ((ip[0] >> 4) != 4) return -1;
  const uint32_t ihl = (ip[0] & 0xfu) * 4u, total = be16(ip + 2);
  // Header and datagram within the frame (the rest is padding).
  if (ihl < kIpHdr || ihl > len - kEthHdr || total < ihl || total > len - kEthHdr) return -1;
  if (checksum(ip, ihl) != 0) return -1;
  if (be16(ip + 6) & 0x3fffu) return -1;  // more fragments, or an offset
  if (memcmp(ip + 16, n->ip, 4) != 0 && memcmp(ip + 16, kBroadcastIp, 4) != 0) return -1;
  if (ip[9] == kProtoIcmp)
    icmp_rx(n, f, ihl, total);
  else if (ip[9] == kProtoUdp)
    udp_rx(n, f, ihl, total);
  return 0;
}

void net_init(void) {
  static uint8_t table[PTB_SIZE];
  net_if* n = net_iface();
  memset(n, 0, sizeof *n);
  n->next_port = 1024;
  if (flprog_get_part_table(table) == 0) {
    ptb_dev_param dev;
    ptb_dev_param_get(table, &dev);
    memcpy(n->mac, dev.eth_mac, 6);
    memcpy(n->ip, dev.lan_ip, 4);
    memcpy(n->mask, dev.lan_mask, 4);
    memcpy(n->gw, dev.lan_gw, 4);
  }
  memcpy(n->arp[NET_SLOT_GW].want, n->gw, 4);
  n->eth.ipv4_rx = net_ipv4_rx;
  n->eth.arp_rx = net_arp_rx;
  eth_init(n, &n->eth, n->mac);
}

void net_stop(void) {
  net_if* n = net_iface();
  if (!net_have_driver(n)) return;
  vic_disable(ETH_IRQ);
  (void)n->eth.eth_reset(&n->eth);
}

int net_wait_link(uint32_t timeout_ms) {
  net_if* n = net_iface();
  if (!net_have_driver(n)) return NET_NO_DRIVER;
  timer_reset_count(1);
  const uint32_t ticks = timeout_ms / 100;
  for (;;) {
    if (n->eth.eth_link_up(&n->eth)) return 0;
    if (timeout_ms && timer_get_count(1) >= ticks) return -1;
    arch_wait_for_interrupt();
  }
}

int udp_open(const uint8_t* peer, uint16_t port) {
  net_if* n = net_iface();
  if (!net_have_driver(n)) return NET_NO_DRIVER;
  if (n->udp_port) return -1;
  if (!port) {
    port = n->next_port;
    n->next_port = static_cast<uint16_t>(n->next_port + 1);
    if (n->next_port < 1024) n->next_port = 1024;
  }
  const uint32_t was = arch_irq_save();
  n->udp_port = port;
  n->udp_full = 0;
  n->rx_waiting = 0;
  memcpy(n->udp_peer, peer, 4);
  arch_irq_restore(was);
  net_arp_slot* s = &n->arp[NET_SLOT_UDP];
  if (slot_ready(s, peer)) return 0;
  timer_reset_count(1);
  if (resolve(n, s, peer, kArpTicks)) return 0;
  n->udp_port = 0;
  return -1;
}

void udp_close(void) {
  net_if* n = net_iface();
  const uint32_t was = arch_irq_save();
  n->udp_port = 0;
  n->rx_waiting = 0;
  n->udp_full = 0;
  arch_irq_restore(was);
}

int udp_send(uint16_t dest_port, const uint8_t* data, uint32_t len) {
  net_if* n = net_iface();
  if (!net_have_driver(n)) return NET_NO_DRIVER;
  if (!n->udp_port || len > kUdpMaxData) return -1;
  const net_arp_slot* s = &n->arp[NET_SLOT_UDP];
  const bool sent = transmit(n, kEthHdr + kIpHdr + kUdpHdr + len, [n, s, dest_port, data, len](uint8_t* f) {
    eth_header(f, s->mac, n->mac, kTypeIpv4);
    uint8_t* h = f + kEthHdr;
    ip_header(n, h, kUdpHdr + len, 64, kProtoUdp, n->udp_peer);
    uint8_t* u = h + kIpHdr;
    put16(u, n->udp_port);
    put16(u + 2, dest_port);
    put16(u + 4, kUdpHdr + len);
    put16(u + 6, 0);
    memcpy(u + kUdpHdr, data, len);
    uint16_t c = fold(sum16(u, kUdpHdr + len, pseudo_sum(n->ip, n->udp_peer, kUdpHdr + len)));
    put16(u + 6, c ? c : 0xffffu);
  });
  return sent ? static_cast<int>(len) : -1;
}

int udp_recv(uint16_t* source_port, uint8_t* buf, uint32_t max, uint32_t timeout_ms) {
  net_if* n = net_iface();
  if (!net_have_driver(n)) return NET_NO_DRIVER;
  if (!n->udp_port) return -1;
  uint32_t was = arch_irq_save();
  if (n->udp_full) {
    const uint32_t take = n->udp_len < max ? n->udp_len : max;
    memcpy(buf, n->udp_data, take);
    if (source_port) *source_port = n->udp_src;
    n->udp_full = 0;
    arch_irq_restore(was);
    return static_cast<int>(take);
  }
  n->rx_buf = buf;
  n->rx_max = max;
  n->rx_waiting = 1;
  arch_irq_restore(was);
  timer_reset_count(1);
  const bool got = wait_ticks(timeout_ms / 100 ? timeout_ms / 100 : 1, [n] { return n->rx_waiting == 0; });
  was = arch_irq_save();
  const bool taken = got && n->rx_waiting == 0;
  n->rx_waiting = 0;
  arch_irq_restore(was);
  if (!taken) return -1;
  if (source_port) *source_port = n->rx_src;
  return static_cast<int>(n->rx_len);
}

int ping_host(const uint8_t* ip, uint32_t timeout_ms) {
  net_if* n = net_iface();
  if (!net_have_driver(n)) return NET_NO_DRIVER;
  timer_reset_count(1);
  const uint32_t ticks = timeout_ms / 100 ? timeout_ms / 100 : 1;
  net_arp_slot* s = &n->arp[NET_SLOT_PING];
  if (!slot_ready(s, ip) && !resolve(n, s, ip, ticks)) return -1;
  uint32_t was = arch_irq_save();
  memcpy(n->ping_ip, ip, 4);
  n->ping_seq = static_cast<uint16_t>(n->ping_seq + 1);
  n->ping_reply = 0;
  arch_irq_restore(was);
  (void)transmit(n, kPingFrame, [n, s, ip](uint8_t* f) {
    eth_header(f, s->mac, n->mac, kTypeIpv4);
    uint8_t* h = f + kEthHdr;
    ip_header(n, h, 8 + kPingPayload, 255, kProtoIcmp, ip);
    uint8_t* m = h + kIpHdr;
    m[0] = 8;
    m[1] = 0;
    put16(m + 2, 0);
    put16(m + 4, kPingId);
    put16(m + 6, n->ping_seq);
    for (uint32_t i = 0; i < kPingPayload; ++i) m[8 + i] = static_cast<uint8_t>(i);
    put16(m + 2, checksum(m, 8 + kPingPayload));
  });
  return wait_ticks(ticks, [n] { return n->ping_reply != 0; }) ? 0 : -2;
}

int net_ping(const uint8_t* ip) {
  const int rc = ping_host(ip, 5000);
  uart_putstr(rc < 0 ? "no echo reply! ...\r\n" : "alive!\r\n");
  return rc;
}

}  // extern "C"
