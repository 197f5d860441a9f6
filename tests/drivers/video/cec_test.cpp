// CEC on the HDMI connector model's bus: logical-address claim, physical
// address report, the recording device's answers, frame checks and
// transmit failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/drivers/video/cec.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout_dev.h"
#include "tests/drivers/video/edid_fixtures.h"
#include "tests/drivers/video/hdmi_rig.h"

namespace {

using Frame = std::vector<uint8_t>;

// Plugs the TV (physical address 1.0.0.0) with devices at logical
// addresses 1 and 2 that acknowledge, and lets the camcorder claim.
void plug_and_claim(hdmirig::Rig& r, bool others = true) {
  if (others) {
    r.sink->add_cec_device(1, {});
    r.sink->add_cec_device(2, {});
  }
  r.sink->plug(edidfix::tv_1080p_audio());
  hdmirig::wait_ms(50);
  ASSERT_EQ(vout_dev_check_sink(1), 0);
  hdmirig::wait_ms(200);
}

bool heard(const hdmirig::Rig& r, const Frame& f) {
  for (const Frame& h : r.sink->cec_heard())
    if (h == f) return true;
  return false;
}

TEST(Cec, ClaimsNineWhenOneAndTwoAnswerAndReportsItsAddress) {
  hdmirig::run([](hdmirig::Rig& r) {
    plug_and_claim(r);
    EXPECT_EQ(cecbus_own_la(), 9);
    EXPECT_EQ(cecbus_phys_addr(), 0x1000);
    const std::vector<Frame> expect = {{0x11}, {0x22}, {0x99}, {0x9f, 0x84, 0x10, 0x00, 0x01}};
    EXPECT_EQ(r.sink->cec_heard(), expect);
    EXPECT_EQ(r.tx->reg(0x538) & 0xfu, 9u);
  });
}

TEST(Cec, FirstFreeAddressIsOne) {
  hdmirig::run([](hdmirig::Rig& r) {
    plug_and_claim(r, false);
    EXPECT_EQ(cecbus_own_la(), 1);
  });
}

TEST(Cec, AnswersTheTv) {
  hdmirig::run([](hdmirig::Rig& r) {
    plug_and_claim(r);
    r.sink->clear_cec_heard();
    ASSERT_TRUE(r.sink->cec_send({0x09, 0x46}));  // Give OSD name
    hdmirig::wait_ms(200);
    // Set OSD name "Tsra Cam": header, opcode and eight bytes, ten blocks.
    const Frame osd = {0x90, 0x47, 'T', 's', 'r', 'a', ' ', 'C', 'a', 'm'};
    EXPECT_TRUE(heard(r, osd));
    ASSERT_TRUE(r.sink->cec_send({0x09, 0xff}));  // Abort
    hdmirig::wait_ms(200);
    EXPECT_TRUE(heard(r, {0x90, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(r.sink->cec_send({0x09, 0x8f}));  // Give Device Power Status
    hdmirig::wait_ms(200);
    EXPECT_TRUE(heard(r, {0x90, 0x90, 0x00}));
    r.sink->clear_cec_heard();
    ASSERT_TRUE(r.sink->cec_send({0x0f, 0x83}, true));  // Give Physical Addr broadcast: wrong addressing
    hdmirig::wait_ms(200);
    EXPECT_TRUE(r.sink->cec_heard().empty());
    ASSERT_TRUE(r.sink->cec_send({0x09, 0x41, 0x05}));  // Play, search forward
    hdmirig::wait_ms(200);
    EXPECT_TRUE(heard(r, {0x90, 0x04}));  // Image View On to the TV
    EXPECT_EQ(cecbus_deck_info(), 0x17);
    EXPECT_EQ(busrig::log_count("CEC Desk Info: Search Forward"), 1);
  });
}

TEST(Cec, FramesThatFailTheChecksAreDropped) {
  hdmirig::run([](hdmirig::Rig& r) {
    plug_and_claim(r);
    static int seen = 0;
    ASSERT_EQ(cecbus_add_callback([](const uint8_t*) { ++seen; }), 0);
    r.sink->clear_cec_heard();
    const std::vector<Frame> bad = {{0x05, 0x46},   // for logical address 5
                                    {0x09},         // header only
                                    {0x09, 0x77},   // unknown opcode
                                    {0x09, 0x41},   // Play without its operand
                                    {0x0f, 0x46}};  // Give OSD name broadcast
    for (const Frame& f : bad) {
      ASSERT_TRUE(r.sink->cec_send(f, true));
      hdmirig::wait_ms(50);
    }
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(r.sink->cec_heard().empty());
    ASSERT_TRUE(r.sink->cec_send({0x09, 0x46}));
    hdmirig::wait_ms(100);
    EXPECT_EQ(seen, 1);
  });
}

TEST(Cec, TransmitTimeOutIsAFailure) {
  hdmirig::run([](hdmirig::Rig& r) {
    plug_and_claim(r);
    cecbus_frame_t f{};
    f.header = 0x90;
    f.opcode = 0x04;
    EXPECT_EQ(cecbus_send(&f, 2), 0);  // the TV acknowledges
    r.tx->set_cec_stuck(true);
    EXPECT_EQ(cecbus_send(&f, 2), -1);
    EXPECT_EQ(cecbus_send(&f, 2), -1);  // and the bus never came free
  });
}

TEST(Cec, UnplugForgetsTheAddresses) {
  hdmirig::run([](hdmirig::Rig& r) {
    plug_and_claim(r);
    r.sink->unplug();
    hdmirig::wait_ms(50);
    EXPECT_EQ(cecbus_own_la(), 15);
    EXPECT_EQ(cecbus_phys_addr(), 0xffff);
  });
}

}  // namespace
