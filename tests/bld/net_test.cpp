// The boot loader's Ethernet driver and network stack on the rig, with a
// host at the other end of the cable (tests/bld/net_peer.h): the driver's
// frame lengths and its ring; ARP and echo answered, and what must not be
// (fragments, bad checksums, IPv6, other hosts' UDP, lengths past the
// frame); ping; the network boot's TFTP downloads (a file of whole blocks,
// a lost ACK, bounds of the room and of DRAM, the code head check) and its
// hand-over with the ramdisk tag; a board without Ethernet. Also the HAL
// loader's keeping of a HAL already in memory when the table cannot be
// read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/hal/hal_host.h"
#include "sim/harness/code_head.h"
#include "src/bld/net.h"
#include "tests/bld/bld_rig.h"
#include "tests/bld/net_peer.h"

namespace {

using netpeer::Bytes;
using netpeer::kBoardIp;
using netpeer::kBoardMac;
using netpeer::kPeerIp;
using netpeer::kPeerMac;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Bytes pattern(std::size_t n, uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// The images a network boot asks for.
struct NetImage {
  uint32_t addr = 0;
  std::string file;
  bool comp = false;
};

// The table's device parameters of a development board: MAC, 192.0.2.2/24,
// the TFTP server 192.0.2.1, and the images.
void dev_table(uint8_t* t, const NetImage& pri, const NetImage& rmd, const NetImage& dsp) {
  std::memset(t, 0, PTB_SIZE);
  for (uint32_t i = 0; i < 12; ++i) put32(t + 28 * i + 24, PTB_MAGIC);
  uint8_t* d = t + PTB_DEV_PARAM;
  std::memcpy(d + 1064, kBoardMac, 6);
  std::memcpy(d + 1070, kBoardIp, 4);
  const uint8_t mask[4] = {255, 255, 255, 0};
  std::memcpy(d + 1074, mask, 4);
  std::memcpy(d + 1083, kPeerIp, 4);
  const struct {
    const NetImage* img;
    uint32_t at;
  } rows[] = {{&pri, 1087}, {&rmd, 1124}, {&dsp, 1161}};
  for (const auto& r : rows) {
    put32(d + r.at, r.img->addr);
    std::memcpy(d + r.at + 4, r.img->file.data(), std::min<std::size_t>(r.img->file.size(), 32));
    d[r.at + 36] = r.img->comp ? 1 : 0;
  }
  put32(d + 1200, PTB_MAGIC);
}

// A kernel the loader starts: its code head over some bytes.
Bytes kernel_payload(std::size_t n) { return codehead::make_payload(codehead::code_kind::kernel, pattern(n, 7)); }

struct Started {
  bool kernel = false;
  uint32_t addr = 0, r1 = 0, r2 = 0;
  std::string why;
  // The tags the kernel found: the ramdisk's start and size (0 without).
  uint32_t initrd = 0, initrd_size = 0;
  std::string cmdline;
};
Started g_started;

void kernel_entry(uint32_t, uint32_t r1, uint32_t r2) {
  g_started.kernel = true;
  g_started.r1 = r1;
  g_started.r2 = r2;
  sim::Machine& m = *sim::Machine::current();
  for (uint32_t p = r2, n = 0; n < 16; ++n) {
    const auto* w = static_cast<const uint8_t*>(m.dram().to_ptr(p, 8));
    if (!w || rd32(w) == 0) break;
    const uint32_t size = rd32(w), tag = rd32(w + 4);
    const auto* body = static_cast<const uint8_t*>(m.dram().to_ptr(p + 8, 8));
    if (tag == 0x54420005u && body) {
      g_started.initrd = rd32(body);
      g_started.initrd_size = rd32(body + 4);
    }
    if (tag == 0x54410009u) g_started.cmdline = static_cast<const char*>(m.dram().to_ptr(p + 8));
    p += 4 * size;
  }
  m.halt();
}

class BldNet : public ::testing::Test {
 protected:
  BldNet() {
    eth_ = &rig_.machine().own<sim::EthMac>(rig_.machine(), *rig_.soc.vics);
    eth_->map(rig_.machine().bus());
    peer_ = std::make_unique<netpeer::Peer>(rig_.machine(), *eth_);
    set_ethernet(true);
    hal_host::register_code();
    g_started = {};
    sim::Machine& m = rig_.machine();
    m.set_image_loader([&m](uint32_t addr, uint32_t attach_len, void** entry) -> std::string {
      *entry = reinterpret_cast<void*>(&kernel_entry);
      if (attach_len) return "";
      const auto* head = static_cast<const uint8_t*>(m.dram().to_ptr(addr, codehead::kHeadSize));
      if (!head) return "no image";
      const auto* bytes = static_cast<const uint8_t*>(m.dram().to_ptr(addr, rd32(head + 20)));
      g_started.why = bytes ? codehead::check(bytes, rd32(head + 20), codehead::code_kind::kernel, nullptr) : "DRAM";
      g_started.addr = addr;
      return g_started.why;
    });
  }
  ~BldNet() override {
    g_eth_dev = nullptr;
    hal_host::unregister_code();
  }
  void set_ethernet(bool on) {
    const uint32_t v = rig_.soc.rct->system_config();
    rig_.soc.rct->set_system_config(on ? (v | 0x80u) : (v & ~0x80u));
  }

  // The boot loader's bring-up as its main makes it, on a NAND with the
  // table t: console, interrupts, NAND, the HAL (already in memory), the
  // timers, the network interface; then fn.
  bool run(const uint8_t* t, const std::function<void()>& fn, sim::Time limit = 120 * sim::kSec) {
    return rig_.run(
        [&] {
          arch_set_vectors(irq, nullptr);  // the loader's interrupt entry, as its reset code sets it
          vic_init();
          if (nand_init() == 0) (void)nand_reset();
          if (t && flprog_set_part_table(t) != 0) return;
          (void)hal_host::place_default(*sim::Machine::current());
          mmu_init();
          (void)load_hal();
          timer_init();
          net_init();
          fn();
        },
        limit);
  }

  bldrig::Rig rig_;
  sim::EthMac* eth_ = nullptr;
  std::unique_ptr<netpeer::Peer> peer_;
  uint8_t table_[PTB_SIZE] = {};
};

// ---- driver ----

TEST_F(BldNet, TheDriverHandsFramesOnWithoutTheirCheckSequence) {
  dev_table(table_, {}, {}, {});
  static uint32_t lengths[8];
  static uint32_t count;
  count = 0;
  ASSERT_TRUE(run(table_, [&] {
    // A handler of the test's in place of the stack's IPv4 one.
    g_eth_dev->ipv4_rx = [](void*, uint8_t*, uint32_t len) {
      if (count < 8) lengths[count++] = len;
      return 0;
    };
    // A 64-byte frame on the wire (60 bytes and the check sequence), and
    // a shorter one the MAC pads.
    peer_->inject(netpeer::eth(kBoardMac, kPeerMac, 0x0800, Bytes(46, 0x11)));
    peer_->inject(netpeer::eth(kBoardMac, kPeerMac, 0x0800, Bytes(20, 0x22)), 100);
    peer_->inject(netpeer::eth(kBoardMac, kPeerMac, 0x0800, Bytes(1000, 0x33)), 200);
    timer_reset_count(1);
    while (timer_get_count(1) < 2) arch_wait_for_interrupt();
  }));
  ASSERT_EQ(count, 3u) << rig_.console();
  EXPECT_EQ(lengths[0], 60u);
  EXPECT_EQ(lengths[1], 60u);
  EXPECT_EQ(lengths[2], 1014u);
}

// Every receive descriptor comes back: frames of other types (IPv6) are
// dropped and their descriptors returned, so after more of them than the
// ring holds the board still answers.
TEST_F(BldNet, DroppedFramesGiveTheirDescriptorsBack) {
  dev_table(table_, {}, {}, {});
  int rc = 100;
  ASSERT_TRUE(run(table_, [&] {
    for (int i = 0; i < 40; ++i)
      peer_->inject(netpeer::eth(kBoardMac, kPeerMac, 0x86dd, Bytes(60, static_cast<uint8_t>(i))), 10 + 40 * i);
    timer_reset_count(1);
    while (timer_get_count(1) < 2) arch_wait_for_interrupt();
    rc = ping_host(kPeerIp, 2000);
  }));
  EXPECT_EQ(rc, 0) << rig_.console();
  EXPECT_EQ(peer_->echo_requests_from_board, 1);
  EXPECT_EQ(eth_->counts().no_descriptor, 0u);
}

// ---- ARP, echo and what is dropped ----

TEST_F(BldNet, EchoAndArpRequestsAreAnswered) {
  dev_table(table_, {}, {}, {});
  ASSERT_TRUE(run(table_, [&] {
    peer_->inject(netpeer::eth(netpeer::kPeerMac, kPeerMac, 0, {}), 1);  // (not for the board: filtered)
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, zero[6] = {};
    peer_->inject(netpeer::eth(bcast, kPeerMac, 0x0806, netpeer::arp(1, kPeerMac, kPeerIp, zero, kBoardIp)));
    peer_->inject(netpeer::eth(kBoardMac, kPeerMac, 0x0800,
                               netpeer::ipv4(kPeerIp, kBoardIp, 1, netpeer::icmp_echo(8, 77, 1, pattern(56, 1)))),
                  500);
    timer_reset_count(1);
    while (timer_get_count(1) < 3) arch_wait_for_interrupt();
  }));
  ASSERT_EQ(peer_->echo_replies_from_board, 1) << rig_.console();
  // The ARP reply, then the echo reply: the same message back.
  const Bytes* arp = nullptr;
  const Bytes* echo = nullptr;
  for (const Bytes& f : peer_->frames) {
    if (netpeer::be16(&f[12]) == 0x0806) arp = &f;
    if (netpeer::be16(&f[12]) == 0x0800) echo = &f;
  }
  ASSERT_NE(arp, nullptr);
  EXPECT_EQ(netpeer::be16(&(*arp)[14 + 6]), 2);
  EXPECT_EQ(std::memcmp(&(*arp)[14 + 8], kBoardMac, 6), 0);
  EXPECT_EQ(std::memcmp(&(*arp)[14 + 14], kBoardIp, 4), 0);
  EXPECT_EQ(std::memcmp(&(*arp)[0], kPeerMac, 6), 0);
  ASSERT_NE(echo, nullptr);
  const uint8_t* ip = &(*echo)[14];
  EXPECT_EQ(netpeer::inet_checksum(ip, 20), 0);
  EXPECT_EQ(std::memcmp(ip + 12, kBoardIp, 4), 0);
  EXPECT_EQ(std::memcmp(ip + 16, kPeerIp, 4), 0);
  EXPECT_EQ(ip[8], 255);
  EXPECT_EQ(netpeer::inet_checksum(ip + 20, 64), 0);
  EXPECT_EQ(ip[20], 0);
  EXPECT_EQ(netpeer::be16(ip + 24), 77);
  const Bytes payload = pattern(56, 1);
  EXPECT_EQ(std::memcmp(ip + 28, payload.data(), 56), 0);
}

struct DropCase {
  const char* name;
  Bytes frame;
};

std::vector<DropCase> drop_cases() {
  const Bytes echo = netpeer::icmp_echo(8, 5, 1, pattern(32, 2));
  const uint8_t other_ip[4] = {192, 0, 2, 77}, bcast_ip[4] = {255, 255, 255, 255};
  auto to_board = [](const Bytes& ip) { return netpeer::eth(kBoardMac, kPeerMac, 0x0800, ip); };
  Bytes bad_ihl = netpeer::ipv4(kPeerIp, kBoardIp, 1, echo);
  bad_ihl[0] = 0x44;
  Bytes v6 = netpeer::ipv4(kPeerIp, kBoardIp, 1, echo);
  v6[0] = 0x65;
  return {
      {"more_fragments", to_board(netpeer::ipv4(kPeerIp, kBoardIp, 1, echo, {0x2000}))},
      {"fragment_offset", to_board(netpeer::ipv4(kPeerIp, kBoardIp, 1, echo, {0x0010}))},
      {"bad_ip_checksum", to_board(netpeer::ipv4(kPeerIp, kBoardIp, 1, echo, {0, true}))},
      {"bad_icmp_checksum", to_board(netpeer::ipv4(kPeerIp, kBoardIp, 1, netpeer::icmp_echo(8, 5, 1, {}, true)))},
      {"another_ip", to_board(netpeer::ipv4(kPeerIp, other_ip, 1, echo))},
      {"broadcast_echo", to_board(netpeer::ipv4(kPeerIp, bcast_ip, 1, echo))},
      {"header_length_4", to_board(bad_ihl)},
      {"version_6_in_ipv4", to_board(v6)},
      {"total_length_past_the_frame", to_board(netpeer::ipv4(kPeerIp, kBoardIp, 1, echo, {0, false, 40}))},
      {"ipv6", netpeer::eth(kBoardMac, kPeerMac, 0x86dd, Bytes(60, 0x60))},
      {"udp_to_a_closed_port",
       to_board(netpeer::ipv4(kPeerIp, kBoardIp, 17, netpeer::udp(kPeerIp, kBoardIp, 9, 9, {1})))},
  };
}

class BldNetDrop : public BldNet, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BldNetDrop, NothingAnswers) {
  const DropCase c = drop_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  dev_table(table_, {}, {}, {});
  ASSERT_TRUE(run(table_, [&] {
    peer_->inject(c.frame);
    timer_reset_count(1);
    while (timer_get_count(1) < 3) arch_wait_for_interrupt();
  }));
  EXPECT_EQ(peer_->answers(), 0u) << rig_.console();
  EXPECT_EQ(peer_->frames.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Net, BldNetDrop, ::testing::Range<std::size_t>(0, 11),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           return std::string(drop_cases()[i.param].name);
                         });

// Lengths that claim more than the frame: the handlers read nothing past
// its last byte (the frame lies in a buffer of exactly its length, which
// the sanitizer build watches) and take nothing from it.
TEST_F(BldNet, LengthsPastTheFrameAreRefusedWithoutReadingOn) {
  dev_table(table_, {}, {}, {});
  int open = 100, got = 100;
  ASSERT_TRUE(run(table_, [&] {
    open = udp_open(kPeerIp, 4000);
    if (open != 0) return;
    const struct { int ip_delta, udp_delta; } rows[] = {{200, 0}, {0, 100}, {0, 1}, {100, 100}, {-10, 0}};
    for (const auto& r : rows) {
      const Bytes u = netpeer::udp(kPeerIp, kBoardIp, 69, 4000, pattern(40, 3), false, r.udp_delta);
      Bytes f =
          netpeer::eth(kBoardMac, kPeerMac, 0x0800, netpeer::ipv4(kPeerIp, kBoardIp, 17, u, {0, false, r.ip_delta}));
      std::unique_ptr<uint8_t[]> exact(new uint8_t[f.size()]);
      std::memcpy(exact.get(), f.data(), f.size());
      (void)net_ipv4_rx(net_iface(), exact.get(), static_cast<uint32_t>(f.size()));
    }
    // A frame shorter than its headers.
    Bytes tiny = netpeer::eth(kBoardMac, kPeerMac, 0x0800, Bytes(10, 0x45));
    std::unique_ptr<uint8_t[]> exact(new uint8_t[tiny.size()]);
    std::memcpy(exact.get(), tiny.data(), tiny.size());
    (void)net_ipv4_rx(net_iface(), exact.get(), static_cast<uint32_t>(tiny.size()));
    uint8_t buf[64];
    uint16_t from = 0;
    got = udp_recv(&from, buf, sizeof buf, 300);
    udp_close();
  }));
  ASSERT_EQ(open, 0) << rig_.console();
  EXPECT_EQ(got, -1) << "a datagram was taken";
}

// The ARP slot is filled only by a reply to the board's own request: an
// earlier unsolicited one naming another MAC for the peer is not taken.
TEST_F(BldNet, TheArpSlotTakesOnlyTheReplyToItsRequest) {
  dev_table(table_, {}, {}, {});
  int rc = 100;
  const uint8_t liar[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
  ASSERT_TRUE(run(table_, [&] {
    peer_->inject(netpeer::eth(kBoardMac, liar, 0x0806, netpeer::arp(2, liar, kPeerIp, kBoardMac, kBoardIp)));
    timer_reset_count(1);
    while (timer_get_count(1) < 2) arch_wait_for_interrupt();
    rc = ping_host(kPeerIp, 2000);
  }));
  EXPECT_EQ(rc, 0) << rig_.console();
  EXPECT_EQ(peer_->echo_dst_mac, Bytes(kPeerMac, kPeerMac + 6));
}

TEST_F(BldNet, PingPrintsAliveOrNoEchoReply) {
  dev_table(table_, {}, {}, {});
  int alive = 100, silent = 100;
  const uint8_t nobody[4] = {192, 0, 2, 9};
  ASSERT_TRUE(run(table_, [&] {
    alive = net_ping(kPeerIp);
    silent = net_ping(nobody);
  }));
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(silent, -1);
  EXPECT_EQ(rig_.console(), "alive!\r\nno echo reply! ...\r\n");
  // The echo request: 74 bytes, identifier 0x0200, the 32 bytes 0-31.
  const Bytes* req = nullptr;
  for (const Bytes& f : peer_->frames)
    if (netpeer::be16(&f[12]) == 0x0800) req = &f;
  ASSERT_NE(req, nullptr);
  ASSERT_EQ(req->size(), 74u);
  EXPECT_EQ(netpeer::be16(&(*req)[14 + 24]), 0x0200);
  for (int i = 0; i < 32; ++i) EXPECT_EQ((*req)[42 + i], i);
}

// ---- network boot ----

TEST_F(BldNet, NetbootStartsTheKernelWithTheRamdiskTag) {
  // The ramdisk is 512 x 12 bytes: it ends with an empty block 13.
  dev_table(table_, {0xc0100000u, "k.bin"}, {0xc1000000u, "rd.img"}, {0xc2000000u, "dsp.bin"});
  const Bytes kernel = kernel_payload(70000), rd = pattern(512 * 12, 4), dsp = pattern(3000, 5);
  peer_->files = {{"k.bin", kernel}, {"rd.img", rd}, {"dsp.bin", dsp}};
  peer_->lose_ack_of = 5;  // one ACK of the first file's lost on the way
  (void)(run(table_, [&] { (void)netboot("console=tty rd=net"); }));
  ASSERT_TRUE(g_started.kernel) << g_started.why << "\n" << rig_.console();
  EXPECT_EQ(g_started.addr, 0xc0100000u);
  EXPECT_EQ(g_started.r1, BLD_MACHINE_TYPE);
  EXPECT_EQ(g_started.initrd, 0xc1000000u);
  EXPECT_EQ(g_started.initrd_size, 512u * 12);
  EXPECT_EQ(g_started.cmdline, "console=tty rd=net");
  EXPECT_EQ(peer_->requests, (std::vector<std::string>{"dsp.bin", "rd.img", "k.bin"}));
  const std::string c = rig_.console();
  EXPECT_NE(c.find("downloading dsp ... got 3000 bytes\r\n"), std::string::npos) << c;
  EXPECT_NE(c.find("downloading ramdisk ... got 6144 bytes\r\n"), std::string::npos) << c;
  EXPECT_NE(c.find("downloading rtos ...."), std::string::npos) << c;  // a dot at block 100
  EXPECT_NE(c.find(". got " + std::to_string(kernel.size()) + " bytes\r\n"), std::string::npos) << c;
  sim::Dram& d = rig_.machine().dram();
  EXPECT_EQ(std::memcmp(d.to_ptr(0xc2000000u), dsp.data(), dsp.size()), 0);
  EXPECT_EQ(std::memcmp(d.to_ptr(0xc1000000u), rd.data(), rd.size()), 0);
}

TEST_F(BldNet, AFileOfWholeBlocksEndsWithAnEmptyBlock) {
  dev_table(table_, {0xc0100000u, "k.bin"}, {}, {});
  // The kernel padded to whole blocks (the head's size stays its own).
  Bytes kernel = kernel_payload(5000);
  kernel.resize((kernel.size() + 511) / 512 * 512, 0);
  const std::size_t n = kernel.size() / 512;
  peer_->files = {{"k.bin", kernel}};
  (void)(run(table_, [&] { (void)netboot(""); }));
  ASSERT_TRUE(g_started.kernel) << rig_.console();
  ASSERT_EQ(peer_->blocks.size(), n + 1);
  EXPECT_EQ(peer_->blocks.back(), 0u);
  EXPECT_EQ(peer_->acks.back(), n + 1);
  EXPECT_EQ(g_started.initrd, 0u) << "no ramdisk tag";
}

// A lost ACK: the server sends the block again, the board acknowledges it
// again and the download goes on.
TEST_F(BldNet, ARepeatedBlockIsAcknowledgedAgain) {
  dev_table(table_, {0xc0100000u, "k.bin"}, {}, {});
  const Bytes kernel = kernel_payload(20000);
  peer_->files = {{"k.bin", kernel}};
  peer_->lose_ack_of = 7;
  (void)(run(table_, [&] { (void)netboot(""); }));
  ASSERT_TRUE(g_started.kernel) << rig_.console();
  int sevens = 0;
  for (uint16_t a : peer_->acks) sevens += a == 7;
  EXPECT_EQ(sevens, 1) << "the ACK the server saw (the first was lost)";
  EXPECT_EQ(std::memcmp(rig_.machine().dram().to_ptr(0xc0100000u), kernel.data(), kernel.size()), 0);
}

// Datagrams from another host or port, or with a bad checksum, during a
// download are not taken: the file arrives as the server sent it.
TEST_F(BldNet, ForeignDatagramsDoNotEnterTheDownload) {
  dev_table(table_, {0xc0100000u, "k.bin"}, {}, {});
  const Bytes kernel = kernel_payload(30000);
  peer_->files = {{"k.bin", kernel}};
  const uint8_t other_ip[4] = {192, 0, 2, 66};
  (void)(run(table_, [&] {
    // With each block of the server's, forged ones for the board's port:
    // from another host, with a bad checksum, from another port of the
    // server's host; the next block's number and the one after.
    peer_->on_block = [this, other_ip](uint16_t b, uint16_t port) {
      for (uint16_t n : {static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)}) {
        Bytes d = {0, 3, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        const Bytes junk = pattern(512, n);
        d.insert(d.end(), junk.begin(), junk.end());
        auto to_board = [](const Bytes& ip) { return netpeer::eth(kBoardMac, kPeerMac, 0x0800, ip); };
        peer_->inject(to_board(netpeer::ipv4(other_ip, kBoardIp, 17, netpeer::udp(other_ip, kBoardIp, 50000, port, d))),
                      25);
        peer_->inject(
            to_board(netpeer::ipv4(kPeerIp, kBoardIp, 17, netpeer::udp(kPeerIp, kBoardIp, 50000, port, d, true))), 27);
        peer_->inject(to_board(netpeer::ipv4(kPeerIp, kBoardIp, 17, netpeer::udp(kPeerIp, kBoardIp, 50001, port, d))),
                      29);
      }
    };
    (void)netboot("");
  }));
  ASSERT_TRUE(g_started.kernel) << rig_.console() << " acks " << peer_->acks.size() << " blocks "
                                << peer_->blocks.size() << " requests " << peer_->requests.size();
  EXPECT_EQ(std::memcmp(rig_.machine().dram().to_ptr(0xc0100000u), kernel.data(), kernel.size()), 0);
}

struct RefuseRow {
  const char* name;
  NetImage pri;
  std::size_t bytes;
  bool check_fails;
  const char* message;
  bool requested;   // the file was asked for
  bool error_sent;  // the transfer was ended with an error to the server
};

const RefuseRow kRefusals[] = {
    {"compressed_over_the_staging_room",
     {0xc0100000u, "k.gz", true},
     2 * 1024 * 1024 + 1,
     false,
     " larger than its room of 2097152 bytes: failed!\r\n",
     true,
     true},
    {"beyond_the_end_of_dram",
     {0xc7ff0000u, "k.bin"},
     65537,
     false,
     " larger than its room of 65536 bytes: failed!\r\n",
     true,
     true},
    {"address_outside_dram",
     {0xc8100000u, "k.bin"},
     1000,
     false,
     "downloading rtos ... address 0xc8100000 outside the download area!\r\n",
     false,
     false},
    {"address_on_the_loader",
     {0xc0000000u, "k.bin"},
     1000,
     false,
     "downloading rtos ... address 0xc0000000 outside the download area!\r\n",
     false,
     false},
    {"compressed_into_the_staging_area",
     {0xc7f00000u, "k.gz", true},
     1000,
     false,
     "downloading rtos ... address 0xc7f00000 outside the download area!\r\n",
     false,
     false},
    {"code_head_does_not_check",
     {0xc0100000u, "k.bin"},
     5000,
     true,
     "rtos image does not check: not started!\r\n",
     true,
     false},
};

class BldNetRefuse : public BldNet, public ::testing::WithParamInterface<RefuseRow> {};

TEST_P(BldNetRefuse, TheImageIsRefusedWithItsMessage) {
  const RefuseRow& r = GetParam();
  dev_table(table_, r.pri, {}, {});
  Bytes file = r.check_fails ? kernel_payload(r.bytes) : pattern(r.bytes, 9);
  if (r.check_fails) file[100] ^= 0xff;
  peer_->files = {{r.pri.file, file}};
  int rc = 100;
  ASSERT_TRUE(run(
      table_, [&] { rc = netboot(""); }, 600 * sim::kSec));
  EXPECT_FALSE(g_started.kernel);
  EXPECT_LT(rc, 0);
  EXPECT_NE(rig_.console().find(r.message), std::string::npos) << rig_.console();
  EXPECT_EQ(peer_->requests.size(), r.requested ? 1u : 0u);
  EXPECT_EQ(peer_->errors.size(), r.error_sent ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Net, BldNetRefuse, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefuseRow>& i) { return std::string(i.param.name); });

// A board whose Ethernet is not fitted: no driver, the block untouched;
// netboot stops at the link, ping has no answer.
TEST_F(BldNet, WithoutEthernetNothingIsSetUp) {
  set_ethernet(false);
  dev_table(table_, {0xc0100000u, "k.bin"}, {}, {});
  int boot = 100, ping = 100, open = 100;
  ASSERT_TRUE(run(table_, [&] {
    boot = netboot("");
    ping = net_ping(kPeerIp);
    open = udp_open(kPeerIp, 0);
  }));
  EXPECT_EQ(boot, -6);
  EXPECT_EQ(ping, NET_NO_DRIVER);
  EXPECT_EQ(open, NET_NO_DRIVER);
  EXPECT_EQ(rig_.console(), "link down ...\r\nno echo reply! ...\r\n");
  EXPECT_EQ(g_eth_dev, nullptr);
  EXPECT_TRUE(peer_->frames.empty());
}

// The parameters netboot needs, checked in order.
struct ParamRow {
  uint32_t at, len;
  const char* message;
  int rc;
};
const ParamRow kParams[] = {{1064, 6, "netboot parameter 'eth_mac' is invalid!\r\n", -2},
                            {1070, 4, "netboot parameter 'lan_ip' is invalid!\r\n", -3},
                            {1074, 4, "netboot parameter 'lan_mask' is invalid!\r\n", -4},
                            {1083, 4, "netboot parameter 'tftpd' is invalid!\r\n", -5}};

class BldNetParam : public BldNet, public ::testing::WithParamInterface<ParamRow> {};

TEST_P(BldNetParam, NetbootNamesTheMissingParameter) {
  const ParamRow& r = GetParam();
  dev_table(table_, {0xc0100000u, "k.bin"}, {}, {});
  std::memset(table_ + PTB_DEV_PARAM + r.at, 0, r.len);
  int rc = 100;
  ASSERT_TRUE(run(table_, [&] { rc = netboot(""); }));
  EXPECT_EQ(rc, r.rc);
  EXPECT_EQ(rig_.console(), r.message);
}

INSTANTIATE_TEST_SUITE_P(Net, BldNetParam, ::testing::ValuesIn(kParams),
                         [](const ::testing::TestParamInfo<ParamRow>& i) {
                           return "field_" + std::to_string(i.param.at);
                         });

// ---- the HAL loader ----

// A HAL already in memory serves when the table cannot be read (nothing
// was loaded over it); the failure is still the loader's answer. A load
// that ran and failed its check leaves no HAL.
TEST_F(BldNet, AHalInMemoryServesWhenTheTableCannotBeRead) {
  dev_table(table_, {}, {}, {});
  int unreadable = 100, damaged = 100;
  uint32_t addr_unreadable = 0, addr_damaged = 0;
  ASSERT_TRUE(rig_.run([&] {
    arch_set_vectors(irq, nullptr);
    vic_init();
    if (nand_init() == 0) (void)nand_reset();
    // A HAL entry whose bytes do not give its CRC.
    put32(table_ + 28 * PART_HAL + 12, 4096);
    put32(table_ + 28 * PART_HAL + 16, HAL_LOAD_ADDR);
    put32(table_ + 28 * PART_HAL, 0x12345678u);
    if (flprog_set_part_table(table_) != 0) return;
    (void)hal_host::place_default(*sim::Machine::current());
    mmu_init();
    rig_.nand->fail_read(1, 0);
    rig_.nand->fail_read(2, 0);
    unreadable = load_hal();
    addr_unreadable = g_haladdr;
    rig_.nand->clear_faults();
    g_haladdr = 0;
    (void)hal_host::place_default(*sim::Machine::current());
    damaged = load_hal();
    addr_damaged = g_haladdr;
  }));
  EXPECT_NE(unreadable, 0) << rig_.console();
  EXPECT_EQ(addr_unreadable, HAL_WINDOW);
  EXPECT_LT(damaged, 0);
  EXPECT_NE(addr_damaged, HAL_WINDOW);
  EXPECT_NE(rig_.console().find("HAL is not present in system!\r\n"), std::string::npos) << rig_.console();
}

}  // namespace
