// The flash programmer's SPI driver against the SoC's serial port model:
// clock dividers, transmit-only, receive-only and full-duplex transfers in
// the Motorola modes, Microwire reads and writes, both controllers, and
// the refusals (slave, mode, odd Microwire count, a full-duplex Microwire
// slave, a slave whose clock is stopped).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bld/bld_rig.h"

namespace {

// A device on a chip select: it keeps every frame it is sent with its
// format and answers 0x100, 0x101, ... in turn.
struct Recorder : sim::SpiDevice {
  std::vector<uint16_t> got;
  std::vector<sim::SpiFormat> formats;
  uint16_t next = 0x100;
  int selects = 0;
  void select(bool on) override { selects += on; }
  uint16_t exchange(uint16_t mosi, const sim::SpiFormat& fmt) override {
    got.push_back(mosi);
    formats.push_back(fmt);
    return next++;
  }
};

// Runs fn on the rig after spi_init (13.5 MHz on both controllers).
std::string run(bldrig::Rig& rig, const std::function<void()>& fn) {
  EXPECT_TRUE(rig.run([&] {
    vic_init();
    timer_init();
    spi_init();
    fn();
  }));
  return rig.console();
}

TEST(BldSpi, DividersFromTheBitRate) {
  bldrig::Rig rig;
  uint16_t d[4] = {};
  uint32_t f = 0;
  run(rig, [&] {
    f = get_ssi_freq_hz();
    spi_config(0, 0, 0xf, 1000000);
    d[0] = spi_divider(0);
    spi_config(1, 0, 0xf, 4000000);
    d[1] = spi_divider(1);
    spi_config(2, 0, 0xf, -1);
    d[2] = spi_divider(2);
    spi_config(3, 0, 0xf, 13500000);
    d[3] = spi_divider(3);
  });
  // The next even number at or above the whole quotient. (The clock layer
  // makes the 13.5 MHz asked for as near as its dividers go.)
  ASSERT_GT(f, 12000000u);
  ASSERT_LT(f, 17000000u);
  auto even_up = [](uint32_t q) { return static_cast<uint16_t>((q + 1) & ~1u); };
  EXPECT_EQ(d[0], even_up(f / 1000000));
  EXPECT_EQ(d[1], even_up(f / 4000000));
  EXPECT_EQ(d[2], 0) << "clock stopped";
  EXPECT_EQ(d[3], 2);
}

TEST(BldSpi, WritesReachTheSlaveInOrderPastTheFifo) {
  for (uint32_t count : {3u, 16u, 17u, 40u}) {
    SCOPED_TRACE(count);
    bldrig::Rig rig;
    Recorder dev;
    rig.spi->master[0]->attach(2, dev);
    std::vector<uint16_t> w(count);
    for (uint32_t i = 0; i < count; ++i) w[i] = static_cast<uint16_t>(0xa000 + i * 3);
    int rc = 1;
    uint32_t ctrl0 = 0;
    const std::string t = run(rig, [&] {
      spi_config(2, 3, 0xf, 1000000);  // mode 3: polarity and phase 1
      rc = spi_write(2, w.data(), count);
      ctrl0 = rig.spi->master[0]->ctrl0();
    });
    EXPECT_EQ(rc, 0) << t;
    EXPECT_EQ(dev.got, w);
    ASSERT_FALSE(dev.formats.empty());
    EXPECT_EQ(dev.formats[0].cpol, 1u);
    EXPECT_EQ(dev.formats[0].cpha, 1u);
    EXPECT_EQ(dev.formats[0].bits, 16u);
    EXPECT_EQ((ctrl0 >> 8) & 3u, 1u) << "transmit only";
    EXPECT_FALSE(rig.spi->master[0]->enabled()) << "left disabled";
    EXPECT_EQ(rig.spi->master[0]->slave_select(), 0u);
    EXPECT_EQ(t, "");
  }
}

TEST(BldSpi, ReadAndFullDuplex) {
  bldrig::Rig rig;
  Recorder dev0, dev1;
  rig.spi->master[0]->attach(1, dev0);
  rig.spi->master[1]->attach(0, dev1);
  uint16_t rx[8] = {}, rx2[5] = {}, rx3[20] = {};
  const uint16_t tx[2] = {0x0003, 0x1234};
  std::vector<uint16_t> tx3(20);
  for (int i = 0; i < 20; ++i) tx3[i] = static_cast<uint16_t>(0x500 + i);
  int rc[3] = {9, 9, 9};
  run(rig, [&] {
    spi_config(1, 0, 0xf, 2000000);
    rc[0] = spi_read(1, rx, 8);
    spi2_config(0, 1, 0xf, 2000000);
    rc[1] = spi2_write_read(0, tx, rx2, 2, 5);
    rc[2] = spi2_write_read(0, tx3.data(), rx3, 20, 20);
  });
  // Receive only: zeros out, eight answers in.
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(dev0.got, std::vector<uint16_t>(8, 0));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rx[i], 0x100 + i);
  // Two words and three dummy zeros out, five answers in; then 20 both
  // ways, past the FIFO.
  EXPECT_EQ(rc[1], 0);
  EXPECT_EQ(rc[2], 0);
  ASSERT_EQ(dev1.got.size(), 25u);
  EXPECT_EQ(std::vector<uint16_t>(dev1.got.begin(), dev1.got.begin() + 5),
            (std::vector<uint16_t>{0x0003, 0x1234, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint16_t>(dev1.got.begin() + 5, dev1.got.end()), tx3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rx2[i], 0x100 + i);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rx3[i], 0x105 + i);
  EXPECT_EQ(dev1.formats[0].cpha, 1u);
  EXPECT_EQ(dev1.formats[0].cpol, 0u);
}

TEST(BldSpi, MicrowireControlWordsThenData) {
  bldrig::Rig rig;
  Recorder seq, each;
  rig.spi->master[0]->attach(4, seq);
  rig.spi->master[0]->attach(5, each);
  uint16_t a[4] = {0x0c, 0, 0, 0};
  uint16_t b[3] = {0x21, 0x22, 0x23};
  const uint16_t pairs[4] = {0x05, 0xbeef, 0x06, 0xcafe};
  int rc[3] = {9, 9, 9};
  run(rig, [&] {
    spi_config(4, 6, 0x7f, 1000000);  // sequential, 8-bit control words
    rc[0] = spi_read(4, a, 4);
    spi_config(5, 5, 0x7f, 1000000);  // one control word per data word
    rc[1] = spi_read(5, b, 3);
    rc[2] = spi_write(5, pairs, 4);
  });
  EXPECT_EQ(rc[0], 0);
  // One control word, then four data words in.
  ASSERT_FALSE(seq.got.empty());
  EXPECT_EQ(seq.got[0], 0x0c);
  EXPECT_TRUE(seq.formats[0].control);
  EXPECT_TRUE(seq.formats[0].sequential);
  EXPECT_EQ(seq.got.size(), 5u) << "one control word, four data words, nothing more";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], 0x101 + i);
  // Non-sequential: a control word before each data word.
  EXPECT_EQ(rc[1], 0);
  ASSERT_EQ(each.got.size(), 10u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(each.got[2 * i], 0x21 + i);
    EXPECT_TRUE(each.formats[2 * i].control);
    EXPECT_FALSE(each.formats[2 * i + 1].control);
    EXPECT_EQ(b[i], 0x101 + 2 * i);
  }
  EXPECT_FALSE(each.formats[0].sequential);
  // The write: every frame out as data, in order.
  EXPECT_EQ(rc[2], 0);
  EXPECT_EQ(std::vector<uint16_t>(each.got.end() - 4, each.got.end()),
            (std::vector<uint16_t>{0x05, 0xbeef, 0x06, 0xcafe}));
  EXPECT_FALSE(each.formats.back().control);
}

TEST(BldSpi, Refusals) {
  bldrig::Rig rig;
  Recorder dev;
  rig.spi->master[0]->attach(0, dev);
  uint16_t w[4] = {1, 2, 3, 4};
  int rc[5] = {9, 9, 9, 9, 9};
  uint16_t before = 0, after = 0;
  const std::string t = run(rig, [&] {
    spi_config(0, 0, 0xf, 1000000);
    before = spi_divider(0);
    spi_config(8, 0, 0xf, 1000000);
    spi_config(0, 9, 0xf, 4000000);
    after = spi_divider(0);
    rc[0] = spi_write(8, w, 1);
    spi_config(1, 7, 0x7f, 1000000);
    rc[1] = spi_write(1, w, 3);
    rc[2] = spi_write_read(1, w, w, 1, 1);
    // A slave whose clock is stopped answers nothing: the read times out.
    spi_config(0, 0, 0xf, -1);
    rc[3] = spi_read(0, w, 2);
    rc[4] = spi_read(9, w, 2);
  });
  EXPECT_EQ(before, after) << "a refused configuration changes nothing";
  EXPECT_EQ(rc[0], -1);
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(rc[2], -1);
  EXPECT_EQ(rc[3], -1);
  EXPECT_EQ(rc[4], -1);
  EXPECT_TRUE(dev.got.empty());
  EXPECT_EQ(t,
            "Invalid SPI ID!\r\n"
            "Invalid SPI Mode!\r\n"
            "Invalid SPI ID!\r\n"
            "Invalid size!\r\n"
            "Invalid SPI ID!\r\n");
}

}  // namespace
