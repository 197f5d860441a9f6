// The isochronous test class against the simulated USB host: once the host
// configured the device it streams 300 KiB of zeros on endpoint 0x83,
// transfer after transfer; the host's alternate settings choose the packet
// size of its two endpoints (those the descriptors list are taken, others
// refused); deconfiguring ends the class and gives its buffer back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/usb/uavc_stream.h"
#include "src/usb/usb_class.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

bool all_zero(const std::vector<std::uint8_t>& d) {
  return std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == 0; });
}

struct AltCase {
  const char* name;
  bool high_speed;
  std::uint16_t alt;
  bool taken;            // the host's SET_INTERFACE is answered
  std::uint32_t packet;  // the endpoints' packet size afterwards
};

const AltCase kAlts[] = {
    {"HighSpeedDefault", true, 0, true, 512}, {"HighSpeedAlt1", true, 1, true, 256},
    {"HighSpeedAlt2", true, 2, true, 128},    {"HighSpeedAlt3", true, 3, false, 512},
    {"FullSpeedAlt1", false, 1, false, 512},
};

class IsoAlternateSetting : public ::testing::TestWithParam<AltCase> {};

TEST_P(IsoAlternateSetting, ChoosesThePacketSizeAndTheStreamGoesOn) {
  const AltCase& c = GetParam();
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2;
  rig.job([&] { r = usb_class_init(8); });
  ASSERT_EQ(r, 0) << sdtest::log();
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach(c.high_speed)) << h.error();
  ASSERT_EQ(iso_class_started(), 1u) << sdtest::log();
  // Configured: the first 300 KiB come at once.
  board::UsbHost::Result first = h.bulk_in(0x83, ISO_TEST_BYTES);
  ASSERT_TRUE(first.ok()) << sdtest::log();
  EXPECT_EQ(first.data.size(), ISO_TEST_BYTES);
  EXPECT_TRUE(all_zero(first.data));
  EXPECT_EQ(h.control(0x01, 0x0b, c.alt, 0, 0).ok(), c.taken);
  rig.run(20 * sim::kMs);
  board::UsbHost::Result cur = h.control(0x81, 0x0a, 0, 0, 1);
  ASSERT_TRUE(cur.ok());
  ASSERT_EQ(cur.data.size(), 1u);
  EXPECT_EQ(cur.data[0], c.taken ? c.alt : 0);
  EXPECT_EQ(sdtest::log_count("Select alt = 0x" + std::to_string(c.alt)), c.taken ? 1 : 0);
  EXPECT_EQ(udc_pipe_max_packet(7), c.packet);
  EXPECT_EQ(udc_pipe_max_packet(6), c.packet);
  // The next transfers follow, whole.
  for (int i = 0; i < 2; ++i) {
    board::UsbHost::Result next = h.bulk_in(0x83, ISO_TEST_BYTES);
    ASSERT_TRUE(next.ok()) << i;
    EXPECT_EQ(next.data.size(), ISO_TEST_BYTES) << i;
    EXPECT_TRUE(all_zero(next.data)) << i;
  }
  rig.job([] { usb_device_stop(); });
}

INSTANTIATE_TEST_SUITE_P(Iso, IsoAlternateSetting, ::testing::ValuesIn(kAlts),
                         [](const ::testing::TestParamInfo<AltCase>& i) { return std::string(i.param.name); });

// Deconfigured by the host: the class ends (its pipes cancelled, its task
// gone, its buffer back in pool 1); configured again it starts afresh.
TEST(IsoClass, DeconfigureEndsItAndGivesItsBufferBack) {
  usbtest::Rig rig;
  rig.boot(nullptr);
  int r = -2;
  T_RMPL before{}, during{}, after{};
  rig.job([&] { r = usb_class_init(8); });
  ASSERT_EQ(r, 0) << sdtest::log();
  rig.job([&] { ref_mpl(1, &before); });  // the stack started, the class not yet
  board::UsbHost& h = rig.host();
  ASSERT_TRUE(h.attach()) << h.error();
  ASSERT_TRUE(h.bulk_in(0x83, 4096).ok());
  rig.job([&] { ref_mpl(1, &during); });
  EXPECT_EQ(iso_class_started(), 1u);
  ASSERT_TRUE(h.control(0x00, 0x09, 0, 0, 0).ok()) << "SET_CONFIGURATION 0";
  rig.run(50 * sim::kMs);
  EXPECT_EQ(iso_class_started(), 0u) << sdtest::log();
  rig.job([&] { ref_mpl(1, &after); });
  EXPECT_LT(during.fmplsz + ISO_TEST_BYTES, before.fmplsz + 1) << "the buffer was taken";
  EXPECT_EQ(after.fmplsz, before.fmplsz) << "and given back";
  // Configured again: streaming again.
  ASSERT_TRUE(h.control(0x00, 0x09, 1, 0, 0).ok());
  rig.run(20 * sim::kMs);
  EXPECT_EQ(iso_class_started(), 1u);
  board::UsbHost::Result again = h.bulk_in(0x83, ISO_TEST_BYTES);
  ASSERT_TRUE(again.ok()) << sdtest::log();
  EXPECT_EQ(again.data.size(), ISO_TEST_BYTES);
  rig.job([] { usb_device_stop(); });
  EXPECT_EQ(iso_class_started(), 0u);
}

}  // namespace
