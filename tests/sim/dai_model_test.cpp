// The DAI model's line out: what the transmitter sends is kept in a window
// of the latest samples and handed whole to a sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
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

namespace {

// A sound given to the microphone runs in virtual time from the moment it
// is given: a receiver switched on later hears it from that point on; a
// sound heard once is silence after its end, a looping one begins again; a
// sound at another rate is taken at the link's.
struct MicCase {
  const char* name;
  bool loop;
  uint32_t rate;    // of the sound
  sim::Time on_at;  // when the receiver comes on
  int32_t first;    // the first sample it hears
};

const MicCase kMicCases[] = {
    {"half_a_second_in", false, 48000, 500000, 12000},
    {"after_the_end_once", false, 48000, 1500000, 0},
    {"after_the_end_looping", true, 48000, 1500000, 12000},
    {"half_rate_sound", false, 24000, 500000, 12000},
};

void PrintTo(const MicCase& c, std::ostream* os) { *os << c.name; }

class DaiMicrophone : public ::testing::TestWithParam<MicCase> {};

TEST_P(DaiMicrophone, TheSoundRunsInVirtualTimeFromWhenItWasGiven) {
  const MicCase& c = GetParam();
  sim::Machine m;
  m.power_on([] {});
  sim::Dai& dai = m.own<sim::Dai>(m);
  // One second of a ramp from 0 to 24000, at the sound's rate.
  std::vector<int32_t> ramp(c.rate);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = int32_t(i * 24000 / c.rate);
  dai.set_microphone_sound(ramp, 1, 16, c.rate, c.loop);
  m.clock().advance_to(c.on_at);
  ASSERT_TRUE(dai.write(0x24, 4, 1u | 2u));  // on, receiver on
  std::vector<uint8_t> b(8 * 4);
  ASSERT_TRUE(dai.receive_port().dma_pull(b.data(), uint32_t(b.size())));
  int32_t w[8];
  std::memcpy(w, b.data(), sizeof w);
  EXPECT_EQ(int16_t(w[0] & 0xffff), c.first);
  EXPECT_EQ(int16_t(w[1] & 0xffff), c.first) << "a mono sound is heard on both channels";
  // Frame by frame of the 48 kHz link the ramp rises by a half, or stays
  // silent after the end of a sound heard once.
  for (int f = 1; f < 4; ++f) {
    const int32_t v = int16_t(w[2 * f] & 0xffff);
    if (c.first == 0)
      EXPECT_EQ(v, 0) << f;
    else
      EXPECT_NEAR(v, c.first + f / 2.0, 0.51) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DaiMicrophone, ::testing::ValuesIn(kMicCases),
                         [](const ::testing::TestParamInfo<MicCase>& i) { return std::string(i.param.name); });

}  // namespace
