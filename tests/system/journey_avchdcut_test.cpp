// Journeys of AVCHD recordings cut off by the power: the owner records an
// AVCHD movie (.MTS; the shell's `t app muxfmt 0x1002`) with the record
// key, the power goes after a share of the recording, and after the next
// power-on the camcorder has repaired the clip: ffprobe reads it, ffmpeg
// -xerror decodes it to its last kept picture, its clip information
// (.IFO) is beside it, it lasts at most 2.5 s less than what was recorded
// before the cut, the entry-point file (.IDX) the repair read is gone and
// fsck.fat is clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

const char* const kDir = "/DCIM/100MEDIA";

// The clip's recorded time the repair may lose at most: half a second
// between two snapshots of the entry-point file, the pictures behind the
// last entry point kept and what the card had not yet taken.
constexpr double kWindow = 2.5;

class AvchdCutJourney : public ::testing::TestWithParam<double> {};

TEST_P(AvchdCutJourney, TheClipIsRepairedWithItsClipInformation) {
  const double seconds = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string fmt = cam.shell("t app muxfmt 0x1002");
  ASSERT_NE(fmt.find("app muxfmt: format"), std::string::npos) << fmt;
  std::size_t from = cam.mark();
  cam.key("RECORD", 0);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  const double start = cam.now();
  cam.run_for(seconds);
  const double recorded = cam.now() - start;
  ASSERT_TRUE(cam.ok("power cut"));
  from = cam.mark();
  ASSERT_TRUE(cam.ok("power on"));
  ASSERT_TRUE(cam.wait_for("App_Func_First_Preview()", from, 60)) << cam.since(from);
  // The editor's answer to the repair (0xbb000000 done, 0xbb000001 failed).
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Message(BB00000", from, 60)) << cam.since(from);
  const std::string after = cam.since(from);
  EXPECT_NE(after.find("App_Rec_On_Message(BB000000)"), std::string::npos) << after;
  cam.run_for(2);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> all = card.list(kDir);
  ASSERT_EQ(card.files(kDir, "MTS"), std::vector<std::string>{"IMAG0001.MTS"}) << ::testing::PrintToString(all);
  EXPECT_EQ(card.files(kDir, "IFO"), std::vector<std::string>{"IMAG0001.IFO"}) << ::testing::PrintToString(all);
  EXPECT_TRUE(card.files(kDir, "IDX").empty()) << "the entry-point file stays: " << ::testing::PrintToString(all);
  const std::string file = cam.home() + "/movie.MTS";
  ASSERT_TRUE(card.copy_out(std::string(kDir) + "/IMAG0001.MTS", file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.first("video"), nullptr);
  ASSERT_NE(p.first("audio"), nullptr);
  // The clip information describes the repaired clip: its header, and
  // its count of source packets that of the clip file.
  const std::string ifo = cam.home() + "/movie.IFO";
  ASSERT_TRUE(card.copy_out(std::string(kDir) + "/IMAG0001.IFO", ifo));
  const std::string info = systest::read_file(ifo);
  ASSERT_GE(info.size(), 60u);
  EXPECT_EQ(info.substr(0, 8), "HDMV0100");
  const auto byte = [&](std::size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(info[i])); };
  const uint64_t packets = byte(56) << 24 | byte(57) << 16 | byte(58) << 8 | byte(59);
  const uint64_t size = systest::read_file(file).size();
  EXPECT_EQ(packets * 192, size);
  EXPECT_EQ(size % 6144, 0u) << "a whole number of 32-packet units";
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
  EXPECT_GE(p.duration, recorded - kWindow) << "recorded " << recorded << " s before the cut";
  EXPECT_LE(p.duration, recorded + 0.5) << "recorded " << recorded << " s before the cut";
  std::printf("[ window ] avchd cut after %.2f s recorded: %.2f s kept, %.2f s lost\n", recorded, p.duration,
              recorded - p.duration);
}

// Within the first snapshots, and past a dozen of them.
INSTANTIATE_TEST_SUITE_P(Cuts, AvchdCutJourney, ::testing::Values(3.4, 12.7));

}  // namespace
