// The camcorder and a computer: the cable plugged in on the DC adapter and
// on battery gives the computer the camcorder's drives, and unplugging it
// takes the camcorder back to recording instead of switching it off; a
// whole card image copied onto the card over the cable goes on in the
// background while the simulator answers its other commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A card image copied onto the camcorder's card by the computer.
struct Copy {
  const char* name;
  bool dump_first;  // the card read into the image first, then changed (else a new image, all written)
  unsigned card_mib;
  bool pulled;  // the cable pulled once the copy is seen going on
};
void PrintTo(const Copy& c, std::ostream* os) { *os << c.name; }

class UsbWriteJourney : public ::testing::TestWithParam<Copy> {};

// `usb write` answers at once with the blocks it is going to write; while
// they go over the cable the socket answers the time, the screen and how
// far the copy is; then the card holds the image's files and checks clean.
TEST_P(UsbWriteJourney, AWholeCardImageGoesOnInTheBackground) {
  const Copy& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat"}), "");
  const std::string dir = systest::new_dir("vireo_usbwrite_");
  ASSERT_FALSE(dir.empty());
  const std::string card = dir + "/card.img", image = dir + "/image.img", note = dir + "/note.txt";
  const std::string kib = std::to_string(c.card_mib * 1024u), blocks_of_card = std::to_string(c.card_mib * 2048u);
  ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -n OLDCARD -C " + card + " " + kib + " >/dev/null"));
  Camcorder::Options o;
  o.card = card;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t plug = cam.mark();
  ASSERT_EQ(cam.control("usb cable in"), "ok");
  ASSERT_TRUE(cam.wait_for("Initialize USB Mass Storage Class", plug, 10)) << cam.since(plug);
  const std::string luns = dir + "/luns.txt";
  ASSERT_EQ(cam.control("usb luns " + luns), "ok");
  const std::string units = systest::read_file(luns);
  const std::size_t unit = units.find("LUN 1: disk removable");
  ASSERT_NE(unit, std::string::npos) << units;
  EXPECT_NE(units.substr(unit, units.find('\n', unit) - unit).find(", " + blocks_of_card + " blocks of 512 bytes"),
            std::string::npos)
      << "the card's unit: " << units;
  if (c.dump_first) {
    ASSERT_EQ(cam.control("usb dump 1 " + image), "ok");
  } else {
    ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -n NEWCARD -C " + image + " " + kib + " >/dev/null"));
  }
  ASSERT_TRUE(journey::sh("echo copied over the cable > " + note + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " +
                          note + " ::/NOTE.TXT"));
  const double asked = cam.now();
  const std::string answer = cam.control("usb write 1 " + image);
  const double answered = cam.now();
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  const unsigned long blocks = std::strtoul(answer.c_str() + 3, nullptr, 10);
  if (c.dump_first) {
    EXPECT_GT(blocks, 0u);
    EXPECT_LT(blocks, 1024u) << "only the changed blocks";
  } else {
    EXPECT_EQ(blocks, c.card_mib * 2048ul) << "every block of the image";
  }
  EXPECT_LT(answered - asked, 60) << "the answer came " << answered - asked << " s of virtual time later";
  // Meanwhile the other commands are answered; the cable is the copy's
  // until it is done (asked at one instant: a short copy may end between
  // two commands).
  const std::vector<std::string> meanwhile = cam.control_together(
      {"usb status", "time", "screen 0 " + dir + "/during.png", "usb lsusb " + dir + "/lsusb.txt"});
  std::string status = meanwhile[0];
  EXPECT_EQ(meanwhile[1].rfind("ok ", 0), 0u) << meanwhile[1];
  EXPECT_EQ(meanwhile[2], "ok");
  if (status.rfind("ok writing ", 0) == 0) {
    EXPECT_EQ(meanwhile[3].rfind("error: ", 0), 0u) << "the copy has the cable: " << meanwhile[3];
  }
  std::vector<std::string> seen;
  while (status.rfind("ok writing ", 0) == 0) {
    if (seen.empty() || seen.back() != status) seen.push_back(status);
    if (c.pulled && seen.size() > 2) break;
    ASSERT_TRUE(cam.run_for(1)) << cam.tail();
    // The camcorder takes some 3 MB a second.
    ASSERT_LT(cam.now(), answered + 1200) << status;
    status = cam.control("usb status");
  }
  if (c.pulled) {
    ASSERT_GT(seen.size(), 2u) << status;
    const std::size_t unplug = cam.mark();
    ASSERT_EQ(cam.control("usb cable out"), "ok");
    const std::string ended = cam.control("usb status");
    EXPECT_EQ(ended.rfind("error: usb write: the cable was pulled (", 0), 0u) << ended;
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", unplug, 30)) << cam.since(unplug);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
    journey::sh("rm -rf " + dir);
    return;
  }
  EXPECT_EQ(status, "ok written " + std::to_string(blocks) + " blocks") << ::testing::PrintToString(seen);
  if (!c.dump_first) {
    EXPECT_GT(seen.size(), 1u) << "the copy takes its time over the cable";
  }
  const std::size_t unplug = cam.mark();
  ASSERT_EQ(cam.control("usb cable out"), "ok");
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", unplug, 30)) << cam.since(unplug);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const journey::Card on_card = cam.card();
  EXPECT_NE(journey::output_of("MTOOLS_SKIP_CHECK=1 mtype -i " + on_card.volume() + " ::/NOTE.TXT")
                .find("copied over the cable"),
            std::string::npos);
  std::string report;
  EXPECT_TRUE(on_card.fsck_clean(&report)) << report;
  journey::sh("rm -rf " + dir);
}

// A dump and its changes, a whole new image, and a whole image onto the
// camcorder's default 4 GiB card, whose copy the owner ends by pulling the
// cable once it is seen going on (the whole of it would write 4 GiB).
const Copy kCopies[] = {{"changed_blocks_of_a_dump", true, 512, false},
                        {"a_whole_new_image", false, 512, false},
                        {"a_whole_4gib_image_cable_pulled", false, 4096, true}};
INSTANTIATE_TEST_SUITE_P(Copies, UsbWriteJourney, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<Copy>& i) { return std::string(i.param.name); });

}  // namespace
