// The record key refused, as its owner meets it, each journey a row of a
// table: vireo-sim driven by its keys, card and battery, its LCD read from
// the control socket's screens and compared with the firmware's own
// warning as the graphics rig draws it from the same layout and resources
// (tests/ui/golden), the card read back on the PC with mtools and fsck.fat.
// A record press that cannot make a movie says why on the LCD and starts
// no recording; a card the shell formatted records at once; a card that
// fills while recording stops the movie whole with "MEMORY FULL".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/dsp/png_io.h"
#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// What stands in the way of the recording.
enum class Obstacle {
  kLockedAtInsertion,     // the card's switch on when it went in
  kLockedAfterInsertion,  // moved to on while the card is in
  kFullCard,              // less free than the camcorder keeps
  kUnformattedCard,       // no file system
  kBatteryLow,            // on battery, below its last level
};

struct Refusal {
  const char* name;
  Obstacle obstacle;
  const char* golden;  // the warning line, from the graphics rig
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// A FAT32 card image of `mib` MiB holding a file of `fill_mib` MiB.
std::string card_with(const std::string& dir, unsigned mib, unsigned fill_mib) {
  const std::string img = dir + "/card.img", fill = dir + "/fill.bin";
  if (!journey::sh("mkfs.fat -F 32 -C " + img + " " + std::to_string(mib * 1024) + " >/dev/null")) return "";
  if (fill_mib != 0 && !journey::sh("head -c " + std::to_string(fill_mib * 1048576ull) + " /dev/zero > " + fill +
                                    " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + fill + " ::/FILL.BIN"))
    return "";
  unlink(fill.c_str());
  return img;
}

// The warning on the LCD while it blinks (shown three times for half a
// second within 2.5 s): a screen a quarter of a second after the press and
// one after each blink's half second, as the owner sees it, and how many of
// them show every pixel of the golden.
int screens_with_warning(Camcorder& cam, const std::string& golden, const std::string& dir) {
  const systest::Screen g = systest::golden(golden);
  std::vector<std::string> cmds{"key press RECORD", "run 250"};
  for (int i = 0; i < 3; ++i) {
    cmds.push_back("screen 0 " + dir + "/warn" + std::to_string(i) + ".png");
    cmds.push_back(i == 0 ? "key release RECORD" : "run 1");
    cmds.push_back(i == 2 ? "run 1" : "run 1000");
  }
  for (const std::string& a : cam.control_together(cmds)) EXPECT_EQ(a, "ok");
  int with = 0;
  for (int i = 0; i < 3; ++i) {
    systest::Screen s;
    const std::string png = dir + "/warn" + std::to_string(i) + ".png";
    EXPECT_TRUE(dsp::read_png_rgb(png, s.w, s.h, s.rgb)) << png;
    const systest::Match m = systest::compare(s, g);
    with += m.drawn > 0 && m.differ == 0;
  }
  return with;
}

class RefusalJourney : public ::testing::TestWithParam<Refusal> {};

// The record press: the warning on the LCD, no recording timer, nothing
// recorded, and the card as clean as it came.
TEST_P(RefusalJourney, RecordPressedSaysWhyAndRecordsNothing) {
  const Refusal& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat"}), "");
  const std::string dir = systest::new_dir("vireo_refusal_");
  ASSERT_FALSE(dir.empty());
  Camcorder::Options o;
  if (r.obstacle == Obstacle::kFullCard) {
    // 64 MiB with less than the 12 MiB left that the camcorder keeps.
    o.card = card_with(dir, 64, 56);
    ASSERT_FALSE(o.card.empty());
  } else if (r.obstacle == Obstacle::kUnformattedCard) {
    o.card = dir + "/card.img";
    ASSERT_TRUE(journey::sh("truncate -s 256M " + o.card));
  } else if (r.obstacle == Obstacle::kBatteryLow) {
    o.dc_in = false;
  }
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(1);
  switch (r.obstacle) {
    case Obstacle::kLockedAtInsertion: {
      ASSERT_TRUE(cam.ok("card eject"));
      cam.run_for(2);
      ASSERT_TRUE(cam.ok("card write-protect on"));
      const std::size_t in = cam.mark();
      ASSERT_TRUE(cam.ok("card insert"));
      ASSERT_TRUE(cam.wait_for("Card inserted: D", in, 10)) << cam.since(in);
      cam.run_for(2);
      break;
    }
    case Obstacle::kLockedAfterInsertion:
      ASSERT_TRUE(cam.ok("card write-protect on"));
      cam.run_for(1);
      break;
    case Obstacle::kBatteryLow:
      // Below the last level, above the power-off: the camcorder runs on.
      ASSERT_TRUE(cam.ok("battery 6600"));
      cam.run_for(8);
      break;
    default: break;
  }
  const std::size_t from = cam.mark();
  // Shown at 0.25 s, 1.25 s and 2.25 s after the press.
  EXPECT_EQ(screens_with_warning(cam, r.golden, dir), 3) << "the LCD does not show " << r.golden << "\n"
                                                         << cam.since(from);
  cam.run_for(1);
  const std::string t = cam.since(from);
  EXPECT_EQ(t.find("HXC_GUI_Recording(1, "), std::string::npos) << "a recording timer runs\n" << t;
  EXPECT_EQ(t.find("MMGR TASK: Error"), std::string::npos) << t;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  if (r.obstacle == Obstacle::kUnformattedCard) return;
  const journey::Card card = cam.card();
  EXPECT_EQ(card.files("/DCIM/100MEDIA", "AVI"), std::vector<std::string>{});
  // A locked card keeps the mark of its last mount (the camcorder may not
  // write it); the others are as clean as they came.
  std::string report;
  if (r.obstacle != Obstacle::kLockedAtInsertion && r.obstacle != Obstacle::kLockedAfterInsertion) {
    EXPECT_TRUE(card.fsck_clean(&report)) << report;
  }
  journey::sh("rm -rf " + dir);
}

// A card that fills while the camcorder records: the recording stops by
// itself with "MEMORY FULL" on the LCD and no timer running on, and the
// movie is whole on the card, which checks clean.
TEST(FullDuringRecordingJourney, RecordingStopsWithMemoryFullAndKeepsTheMovie) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_refusal_");
  ASSERT_FALSE(dir.empty());
  Camcorder::Options o;
  // About 20 MiB beyond the 12 MiB the camcorder keeps free: some twenty
  // seconds of Full HD.
  o.card = card_with(dir, 96, 60);
  ASSERT_FALSE(o.card.empty());
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(1);
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  const systest::Screen golden = systest::golden("rec_warn_memory_full");
  // The screens while the card fills, until three seconds after the stop.
  int warned = 0;
  double stop_at = -1;
  for (int shot = 0; shot < 100000; ++shot) {
    const double t = cam.now();
    ASSERT_GE(t, 0) << cam.tail();
    if (stop_at < 0 && cam.log().find("App_Rec_On_Storage_Runout(", from) != std::string::npos) stop_at = t;
    if (stop_at >= 0 && t > stop_at + 3) break;
    ASSERT_LT(t, 240) << "the card never filled\n" << cam.tail();
    const std::string png = dir + "/shot.png";
    ASSERT_EQ(cam.control("screen 0 " + png), "ok");
    systest::Screen s;
    ASSERT_TRUE(dsp::read_png_rgb(png, s.w, s.h, s.rgb)) << png;
    const systest::Match m = systest::compare(s, golden);
    warned += stop_at >= 0 && m.drawn > 0 && m.differ == 0;
    cam.run_for(0.1);
  }
  EXPECT_GT(warned, 0) << "the LCD did not show MEMORY FULL\n" << cam.since(from);
  ASSERT_TRUE(cam.wait_for(" closed (", from, 20)) << cam.tail();
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.tail();
  // No timer counts on once the movie has stopped.
  const std::size_t stopped = cam.mark();
  cam.run_for(3);
  const std::string after = cam.since(stopped);
  EXPECT_EQ(after.find("HXC_GUI_Recording(1, "), std::string::npos) << after;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = dir + "/movie.avi";
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_GT(p.duration, 5.0);
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
  journey::sh("rm -rf " + dir);
}

const Refusal kRefusals[] = {
    {"LockedAtInsertion", Obstacle::kLockedAtInsertion, "rec_warn_card_locked"},
    {"LockedAfterInsertion", Obstacle::kLockedAfterInsertion, "rec_warn_card_locked"},
    {"FullCard", Obstacle::kFullCard, "rec_warn_memory_full"},
    {"UnformattedCard", Obstacle::kUnformattedCard, "rec_warn_not_formatted"},
    {"BatteryLow", Obstacle::kBatteryLow, "rec_warn_battery_low"},
};
INSTANTIATE_TEST_SUITE_P(Obstacles, RefusalJourney, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
