/*
 * Plays the far end of the board's Ethernet link in simulated time: it answers ARP and ping and
 * serves files over TFTP. The free functions build packets from the inside out, each returned
 * buffer becoming the payload of the next layer, with switches for wrong checksums and lengths.
 * Frames from the board enter at on_frame, which records them and passes UDP on to on_udp; replies
 * leave through inject as clock events. One transfer runs at a time, its state shared by on_udp,
 * send_block and the resend timer.
 */
#include "tests/bld/net_peer.h"

#include <algorithm>
#include <cstring>

namespace netpeer {

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Adds big-endian 16-bit words without folding, so sums can be chained as long as every piece but
// the last has an even length. An odd last byte counts as the high half: 01 02 03 gives 0x0102 +
// 0x0300 = 0x0402.
uint32_t sum_of(const uint8_t* p, std::size_t n, uint32_t sum) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (n & 1u) sum += uint32_t(p[n - 1]) << 8;
  return sum;
}

}  // namespace

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The sum argument carries in words summed beforehand, such as UDP's pseudo header.
uint16_t inet_checksum(const uint8_t* p, std::size_t n, uint32_t sum) {
  sum = sum_of(p, n, sum);
  while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xffffu);
}

Bytes eth(const uint8_t* dst, const uint8_t* src, uint16_t type, const Bytes& payload) {
  Bytes f(14);
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, src, 6);
  put16(f.data() + 12, type);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

Bytes ipv4(const uint8_t* src, const uint8_t* dst, uint8_t proto, const Bytes& payload, IpOpts o) {
  Bytes h(20, 0);
  h[0] = 0x45;
  // The delta goes in before the checksum is taken, so a wrong total length still comes with a
  // matching header checksum.
  put16(&h[2], static_cast<uint32_t>(static_cast<int>(20 + payload.size()) + o.total_delta));
  put16(&h[4], 0x1234);
  put16(&h[6], o.flags_frag);
  h[8] = 64;
  h[9] = proto;
  std::memcpy(&h[12], src, 4);
  std::memcpy(&h[16], dst, 4);
  uint16_t c = inet_checksum(h.data(), 20);
  if (o.bad_checksum) c ^= 0x0101;
  put16(&h[10], c);
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

Bytes udp(const uint8_t* src_ip, const uint8_t* dst_ip, uint16_t sport, uint16_t dport, const Bytes& data,
          bool bad_checksum, int length_delta) {
  Bytes u(8, 0);
  put16(&u[0], sport);
  put16(&u[2], dport);
  const uint32_t len = static_cast<uint32_t>(8 + data.size());
  put16(&u[4], len);
  u.insert(u.end(), data.begin(), data.end());
  uint32_t pseudo = sum_of(src_ip, 4, 0);
  pseudo = sum_of(dst_ip, 4, pseudo) + 17 + len;
  uint16_t c = inet_checksum(u.data(), u.size(), pseudo);
  // A zero UDP checksum means none was sent, so a computed zero goes out as 0xffff.
  if (c == 0) c = 0xffff;
  if (bad_checksum) c ^= 0x0101;
  put16(&u[6], c);
  // Written after the checksum, which therefore covers the true length and not the altered one.
  put16(&u[4], static_cast<uint32_t>(static_cast<int>(len) + length_delta));
  return u;
}

Bytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const Bytes& payload, bool bad_checksum) {
  Bytes m(8, 0);
  m[0] = type;
  put16(&m[4], id);
  put16(&m[6], seq);
  m.insert(m.end(), payload.begin(), payload.end());
  uint16_t c = inet_checksum(m.data(), m.size());
  if (bad_checksum) c ^= 0x0101;
  put16(&m[2], c);
  return m;
}

Bytes arp(uint16_t op, const uint8_t* sha, const uint8_t* spa, const uint8_t* tha, const uint8_t* tpa) {
  Bytes a(28, 0);
  put16(&a[0], 1);
  put16(&a[2], 0x0800);
  a[4] = 6;
  a[5] = 4;
  put16(&a[6], op);
  std::memcpy(&a[8], sha, 6);
  std::memcpy(&a[14], spa, 4);
  std::memcpy(&a[18], tha, 6);
  std::memcpy(&a[24], tpa, 4);
  return a;
}

Peer::Peer(sim::Machine& m, sim::EthMac& mac) : m_(m), mac_(mac) {
  // The callback holds this, so the peer must stay at its address while the MAC can still deliver
  // frames.
  mac_.attach([this](const Bytes& f) { on_frame(f); });
}

void Peer::inject(const Bytes& frame, sim::Time delay_us) {
  // The event runs after the caller has returned, so it keeps its own copy of the frame.
  m_.clock().schedule_in(
      delay_us, [this, frame] { (void)mac_.receive(frame); }, sim::EventKind::Work, "peer frame");
}

void Peer::on_frame(const Bytes& f) {
  frames.push_back(f);
  // 42 bytes are the Ethernet header plus either an ARP packet (14 + 28) or minimal IP and UDP or
  // ICMP headers (14 + 20 + 8).
  if (f.size() < 42) return;
  const uint16_t type = be16(&f[12]);
  if (type == 0x0806) {
    const uint8_t* a = &f[14];
    if (be16(a + 6) == 2) ++answers_;
    if (be16(a + 6) == 1 && answer_arp && std::memcmp(a + 24, kPeerIp, 4) == 0)
      inject(eth(a + 8, kPeerMac, 0x0806, arp(2, kPeerMac, kPeerIp, a + 8, a + 14)));
    return;
  }
  if (type != 0x0800) return;
  const uint8_t* ip = &f[14];
  // Lengths come from the IP header because a short frame may carry Ethernet padding, which must
  // not end up in the echoed payload.
  const std::size_t ihl = (ip[0] & 0xfu) * 4u, total = be16(ip + 2);
  if (total < ihl || 14 + total > f.size()) return;
  if (ip[9] == 1) {
    const uint8_t* m = ip + ihl;
    if (m[0] == 0) {
      ++echo_replies_from_board;
      ++answers_;
    }
    if (m[0] == 8) {
      ++echo_requests_from_board;
      echo_dst_mac.assign(f.begin(), f.begin() + 6);
      Bytes payload(m + 8, ip + total);
      inject(eth(&f[6], kPeerMac, 0x0800, ipv4(kPeerIp, ip + 12, 1, icmp_echo(0, be16(m + 4), be16(m + 6), payload))));
    }
  } else if (ip[9] == 17) {
    ++answers_;
    on_udp(ip, ip + ihl, total - ihl);
  }
}

void Peer::send_udp(uint16_t sport, uint16_t dport, const Bytes& data) {
  inject(eth(kBoardMac, kPeerMac, 0x0800, ipv4(kPeerIp, kBoardIp, 17, udp(kPeerIp, kBoardIp, sport, dport, data))));
}

void Peer::send_block() {
  const std::size_t at = std::size_t(block_ - 1) * 512;
  // Past the end of the data n is 0, which gives the empty block that closes a file whose size is
  // a multiple of 512.
  const std::size_t n = at >= data_.size() ? 0 : std::min<std::size_t>(512, data_.size() - at);
  Bytes d(4);
  put16(&d[0], 3);
  put16(&d[2], block_);
  d.insert(d.end(), data_.begin() + static_cast<long>(std::min(at, data_.size())),
           data_.begin() + static_cast<long>(std::min(at, data_.size()) + n));
  blocks.push_back(n);
  send_udp(port_, board_port_, d);
  if (on_block) on_block(block_, board_port_);
  // Cancelling first keeps a single resend pending, timed from the latest block.
  if (timer_) m_.clock().cancel(timer_);
  timer_ = m_.clock().schedule_in(
      sim::kSec,
      [this] {
        // Cleared first, since this event has already fired and send_block would otherwise cancel
        // it. An unanswered block is resent five times; the sixth expiry gives up.
        timer_ = 0;
        if (!active_ || ++resends_ > 5) return;
        send_block();
      },
      sim::EventKind::Work, "tftp resend");
}

void Peer::on_udp(const uint8_t* ip, const uint8_t* u, std::size_t len) {
  if (len < 12 || std::memcmp(ip + 16, kPeerIp, 4) != 0) return;
  const uint16_t sport = be16(u), dport = be16(u + 2);
  const uint8_t* t = u + 8;
  const std::size_t tlen = be16(u + 4) - 8;
  const uint16_t op = be16(t);
  if (dport == 69 && op == 1) {
    const std::string name(reinterpret_cast<const char*>(t + 2));
    requests.push_back(name);
    board_port_ = sport;
    // Each request gets a fresh server port, and later packets must match both ports, so strays
    // from an earlier transfer are ignored.
    port_ = next_port_++;
    auto it = files.find(name);
    if (it == files.end()) {
      Bytes e = {0, 5, 0, 1};
      for (char c : std::string("File not found")) e.push_back(static_cast<uint8_t>(c));
      e.push_back(0);
      send_udp(port_, board_port_, e);
      return;
    }
    data_ = it->second;
    block_ = 1;
    active_ = true;
    lost_once_ = false;
    resends_ = 0;
    send_block();
    return;
  }
  if (dport != port_ || sport != board_port_ || tlen < 4) return;
  if (op == 5) {
    errors.push_back(be16(t + 2));
    // A resend still pending finds active_ false and does nothing.
    active_ = false;
    return;
  }
  if (op != 4) return;
  const uint16_t n = be16(t + 2);
  if (n == lose_ack_of && !lost_once_) {
    lost_once_ = true;
    return;  // lost on the way: the block goes again at the time-out
  }
  acks.push_back(n);
  // A repeated acknowledgement of an earlier block is recorded but sends nothing, so duplicates
  // don't multiply the data blocks.
  if (!active_ || n != block_) return;
  // The transfer ends on a block shorter than 512 bytes: 1000 bytes end with block 2 (1024 >
  // 1000), while 1024 bytes need an empty block 3.
  const bool last = std::size_t(block_) * 512 > data_.size();
  if (last) {
    active_ = false;
    if (timer_) m_.clock().cancel(timer_);
    timer_ = 0;
    return;
  }
  ++block_;
  resends_ = 0;
  send_block();
}

}  // namespace netpeer
