// The camcorder and a computer: the cable plugged in on the DC adapter and
// on battery gives the computer the camcorder's drives, and unplugging it
// takes the camcorder back to recording instead of switching it off.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Power {
  const char* name;
  bool dc_in;
};
void PrintTo(const Power& p, std::ostream* os) { *os << p.name; }

class UsbJourney : public ::testing::TestWithParam<Power> {};

TEST_P(UsbJourney, TheComputerSeesTheDrivesAndUnpluggingReturnsToRecording) {
  Camcorder::Options o;
  o.dc_in = GetParam().dc_in;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t plug = cam.mark();
  ASSERT_EQ(cam.control("usb cable in"), "ok");
  ASSERT_TRUE(cam.wait_for("Initialize USB Mass Storage Class", plug, 10)) << cam.since(plug);
  const std::string luns = cam.home() + "/luns.txt";
  ASSERT_EQ(cam.control("usb luns " + luns), "ok") << cam.since(plug);
  const std::string list = systest::read_file(luns);
  // The internal drive, the card and the second internal drive.
  EXPECT_NE(list.find("LUN 2: disk"), std::string::npos) << list;
  const std::size_t unplug = cam.mark();
  ASSERT_EQ(cam.control("usb cable out"), "ok");
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", unplug, 20)) << cam.since(unplug);
  EXPECT_EQ(cam.since(unplug).find("Power Off"), std::string::npos) << cam.since(unplug);
  // The record key records again.
  const std::size_t rec = cam.mark();
  cam.key("RECORD", 2);
  EXPECT_TRUE(cam.wait_for("created", rec, 10)) << cam.since(rec);
  cam.key("RECORD", 2);
}

const Power kPowers[] = {{"dc_adapter", true}, {"battery", false}};
INSTANTIATE_TEST_SUITE_P(Power, UsbJourney, ::testing::ValuesIn(kPowers),
                         [](const ::testing::TestParamInfo<Power>& i) { return std::string(i.param.name); });

}  // namespace
