// The DAI model's line out: what the transmitter sends is kept in a window
// of the latest samples and handed whole to a sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/core/machine.h"
#include "sim/soc/dai.h"

namespace {

// 16-bit stereo words carrying the sample pairs (v, -v) for v = first ...
std::vector<uint8_t> words(int first, int pairs) {
  std::vector<uint8_t> b(size_t(pairs) * 4);
  for (int i = 0; i < pairs; ++i) {
    const uint32_t w = uint16_t(int16_t(first + i)) | uint32_t(uint16_t(int16_t(-(first + i)))) << 16;
    std::memcpy(&b[size_t(i) * 4], &w, 4);
  }
  return b;
}

class DaiLineOut : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.power_on([] {});
    ASSERT_TRUE(dai_.write(0x24, 4, 1u | 4u));  // on, transmitter on
  }
  void send(int first, int pairs) {
    const std::vector<uint8_t> b = words(first, pairs);
    ASSERT_TRUE(dai_.transmit_port().dma_push(b.data(), uint32_t(b.size())));
  }
  sim::Machine m_;
  sim::Dai& dai_ = m_.own<sim::Dai>(m_);
};

// Far more than the window: the line out keeps the latest samples, between
// one and two windows of them, the total counts all, and the sink is given
// every sample in order.
TEST_F(DaiLineOut, KeepsAWindowOfTheLatestSamplesAndTheSinkHearsThemAll) {
  dai_.set_line_out_window(1000);
  std::vector<int32_t> heard;
  dai_.set_line_out_sink([&](const int32_t* s, size_t n) { heard.insert(heard.end(), s, s + n); });
  const int blocks = 50, pairs = 128;  // 12,800 samples
  for (int k = 0; k < blocks; ++k) send(k * pairs, pairs);
  const std::vector<int32_t>& line = dai_.line_out();
  EXPECT_EQ(dai_.line_out_total(), uint64_t(blocks) * pairs * 2);
  EXPECT_GE(line.size(), 1000u);
  EXPECT_LE(line.size(), 2000u);
  ASSERT_EQ(line.size() % 2, 0u);
  // The window ends with the last sample sent and runs without a gap.
  const int last = blocks * pairs - 1;
  const int first = last - int(line.size() / 2) + 1;
  for (size_t i = 0; i < line.size(); i += 2) {
    ASSERT_EQ(line[i], first + int(i / 2)) << i;
    ASSERT_EQ(line[i + 1], -(first + int(i / 2))) << i;
  }
  ASSERT_EQ(heard.size(), size_t(blocks) * pairs * 2);
  for (size_t i = 0; i < heard.size(); i += 2) ASSERT_EQ(heard[i], int(i / 2)) << i;
}

// Within the window nothing is dropped; with the transmitter off nothing
// is heard; a reset empties the line out and keeps the sink.
TEST_F(DaiLineOut, ShortSoundsAreKeptWholeAndAResetEmptiesTheLineOut) {
  size_t heard = 0;
  dai_.set_line_out_sink([&](const int32_t*, size_t n) { heard += n; });
  send(0, 480);
  ASSERT_TRUE(dai_.write(0x24, 4, 1u));  // transmitter off
  send(1000, 480);
  EXPECT_EQ(dai_.line_out().size(), 960u);
  EXPECT_EQ(dai_.line_out().front(), 0);
  EXPECT_EQ(dai_.line_out().back(), -479);
  dai_.reset();
  EXPECT_TRUE(dai_.line_out().empty());
  EXPECT_EQ(dai_.line_out_total(), 0u);
  ASSERT_TRUE(dai_.write(0x24, 4, 1u | 4u));
  send(7, 10);
  EXPECT_EQ(dai_.line_out().size(), 20u);
  EXPECT_EQ(heard, 960u + 20u);
}

}  // namespace
