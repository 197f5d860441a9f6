// The boot loader's USB download on the device controller model, with a
// host on the cable in the same process: a full-speed host (64-byte bulk
// packets), receives that end with a short or an empty packet, the CRC
// compare, the empty send, memory words, and the loader's own memory
// refused as a load address.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/board/usb_host.h"
#include "sim/harness/code_head.h"
#include "sim/soc/udc.h"
#include "tests/bld/bld_rig.h"

namespace {

struct UsbRig : bldrig::Rig {
  sim::Udc* udc = nullptr;
  UsbRig() {
    udc = &machine().own<sim::Udc>(machine(), *soc.vics);
    udc->map(machine().bus());
  }
};

std::vector<uint8_t> pattern(std::size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

uint32_t crc(const std::vector<uint8_t>& b) { return codehead::crc32(b.data(), b.size()); }

TEST(BldUsbDownload, AFullSpeedHostDrivesTheEngine) {
  UsbRig rig;
  sim::Machine& m = rig.machine();
  int result = 99;
  bool ended = false;
  rig.udc->plug(false);
  m.power_on([&] {
    uart_init();
    vic_init();
    arch_set_vectors(irq, [](unsigned, uint32_t) { arch_halt(); });
    result = usb_download(0xc0100000u, 0, 0);
    ended = true;
    arch_halt();
  });
  board::UsbHost host(*rig.udc,
                      [&](const std::function<bool()>& done, sim::Time limit) { (void)m.run_for(limit, done); });
  ASSERT_TRUE(host.attach(false)) << host.error() << rig.uart().transmitted();
  // Full speed: 64-byte bulk packets in the configuration.
  ASSERT_EQ(host.device().endpoints.size(), 2u);
  for (const auto& e : host.device().endpoints) EXPECT_EQ(e.max_packet, 64u);
  const board::UsbHost::Result all = host.get_descriptor(2, 0, 255);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.data.size(), 46u);
  EXPECT_EQ(all.data[22], 64u);
  EXPECT_EQ(all.data[23], 0u);
  EXPECT_EQ(host.get_descriptor(2, 0, 9).data.size(), 9u);
  EXPECT_EQ(host.get_descriptor(3, 2, 255).data.size(), 2u + 2u * 27u);

  // Receives: a short last packet; an exact multiple of the packet size,
  // ended by the host's empty packet; and one of exactly two armed
  // transfers, whose empty packet comes as a transfer of its own.
  const struct {
    uint32_t load;
    std::size_t size;
  } kReceives[] = {{0xc0200000u, 1000}, {0xc0300000u, 64 * 5}, {0xc0400000u, 0x20000}};
  for (const auto& r : kReceives) {
    SCOPED_TRACE(r.size);
    const std::vector<uint8_t> data = pattern(r.size, static_cast<uint32_t>(r.size));
    const auto set = host.dl_command(0, {2, r.load});
    ASSERT_TRUE(set.ok) << host.error();
    EXPECT_EQ(set.status, 0u);
    const auto got = host.dl_receive(data, crc(data));
    ASSERT_TRUE(got.ok) << host.error();
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(std::memcmp(dram_ptr(r.load), data.data(), data.size()), 0);
    // Memory read back by command 2 and 3: its length and CRC-32.
    const auto sel = host.dl_command(2, {0, 1, r.load, static_cast<uint32_t>(r.size)});
    ASSERT_TRUE(sel.ok);
    EXPECT_EQ(sel.word2, r.size);
    EXPECT_EQ(sel.word3, crc(data));
    std::vector<uint8_t> back;
    const auto sent = host.dl_send(static_cast<uint32_t>(r.size), &back);
    ASSERT_TRUE(sent.ok) << host.error();
    EXPECT_EQ(back, data);
  }
  EXPECT_NE(rig.uart().transmitted().find("rx_length is 0"), std::string::npos);
  // An announced CRC of 0 still compares.
  const std::vector<uint8_t> some = pattern(300, 9);
  ASSERT_NE(crc(some), 0u);
  EXPECT_EQ(host.dl_receive(some, 0).status, 1u);
  // Length 0: the previous CRC, then an empty packet and the completion.
  const auto none = host.dl_command(2, {0, 1, 0xc0200000u, 0});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.word2, 0u);
  EXPECT_EQ(none.word3, crc(pattern(0x20000, 0x20000)));
  std::vector<uint8_t> empty{1};
  const auto zero = host.dl_send(0, &empty);
  ASSERT_TRUE(zero.ok) << host.error();
  EXPECT_TRUE(empty.empty());
  // Memory words.
  EXPECT_EQ(host.dl_command(0, {8, 2, 0xc0500000u, 0xdeadbeefu}).status, 0u);
  const auto word = host.dl_command(0, {8, 1, 0xc0500000u});
  EXPECT_EQ(word.status, 0u);
  EXPECT_EQ(word.word2, 0xdeadbeefu);
  // The loader's own memory is no load address: the set is refused, and
  // the receive that follows drains the data and is refused too.
  EXPECT_EQ(host.dl_command(0, {2, 0xc0040000u}).status, 1u);
  const uint32_t before = *static_cast<uint32_t*>(dram_ptr(0xc0040000u));
  const auto refused = host.dl_receive(pattern(700, 4), crc(pattern(700, 4)));
  ASSERT_TRUE(refused.ok) << host.error();
  EXPECT_EQ(refused.status, 1u);
  EXPECT_EQ(*static_cast<uint32_t*>(dram_ptr(0xc0040000u)), before);
  // The end: the download returns what it moved.
  EXPECT_EQ(host.dl_command(0, {0x11}).status, 0u);
  (void)m.run_for(100 * sim::kMs, [&] { return ended; });
  ASSERT_TRUE(ended) << rig.uart().transmitted();
  EXPECT_GT(result, 0);
}

// The cable pulled while the host drives the download: it ends with a
// failure (nothing is started) instead of waiting for a host that is gone.
TEST(BldUsbDownload, ThePulledCableEndsTheDownload) {
  UsbRig rig;
  sim::Machine& m = rig.machine();
  int result = 99;
  bool ended = false;
  rig.udc->plug(true);
  m.power_on([&] {
    uart_init();
    vic_init();
    arch_set_vectors(irq, [](unsigned, uint32_t) { arch_halt(); });
    result = usb_download(0xc0100000u, 1, 0);
    ended = true;
    arch_halt();
  });
  board::UsbHost host(*rig.udc,
                      [&](const std::function<bool()>& done, sim::Time limit) { (void)m.run_for(limit, done); });
  ASSERT_TRUE(host.attach(true)) << host.error() << rig.uart().transmitted();
  for (const auto& e : host.device().endpoints) EXPECT_EQ(e.max_packet, 512u);
  ASSERT_EQ(host.dl_command(0, {2, 0xc0200000u}).status, 0u);
  host.detach();
  (void)m.run_for(sim::kSec, [&] { return ended; });
  ASSERT_TRUE(ended) << rig.uart().transmitted();
  EXPECT_EQ(result, -1);
  EXPECT_NE(rig.uart().transmitted().find("USB cable removed"), std::string::npos);
  EXPECT_EQ(rig.uart().transmitted().find("Start to run"), std::string::npos);
}

}  // namespace
