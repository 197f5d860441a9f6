// Journeys of a recording cut off by the power, each a row of a table: the
// owner records with the record key, the power goes at a point of the
// recording, and after the next power-on the movie on the card is whole
// (ffprobe reads it, ffmpeg -xerror decodes it to its end) and lasts up to
// at most 2 s less than what was recorded before the cut. A fixed sample
// runs here; VIREO_RECOVER_SWEEP=N adds N rows of seeded random containers
// and cut points (VIREO_RECOVER_SEED picks another seed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Container {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code; 0 keeps the camcorder's own (AVI)
  const char* ext;
};

const Container kContainers[] = {
    {"avi", 0, "AVI"},
    {"mp4", 3, "MP4"},
    {"mov", 2, "MOV"},
};

struct Cut {
  Container c;
  double seconds;  // of recording before the power goes
};

// The movie's recorded time the repair may lose at most.
constexpr double kWindow = 2.0;

std::vector<Cut> rows() {
  // Within the first seconds, between two index writes, and past the
  // muxers' first full index buffer (1,024 pictures, 34 s).
  std::vector<Cut> r = {{kContainers[0], 1.4}, {kContainers[0], 9.3},  {kContainers[0], 36.4},
                        {kContainers[1], 2.6}, {kContainers[1], 12.7}, {kContainers[1], 35.2},
                        {kContainers[2], 1.8}, {kContainers[2], 6.1}};
  const char* sweep = std::getenv("VIREO_RECOVER_SWEEP");
  const int n = sweep != nullptr ? std::atoi(sweep) : 0;
  const char* seed = std::getenv("VIREO_RECOVER_SEED");
  std::mt19937 rng(seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 78u);
  std::uniform_int_distribution<int> which(0, 2);
  std::uniform_real_distribution<double> when(1.0, 60.0);
  for (int i = 0; i < n; ++i) r.push_back({kContainers[which(rng)], when(rng)});
  return r;
}

void PrintTo(const Cut& c, std::ostream* os) { *os << c.c.name << " cut after " << c.seconds << " s"; }

class PowerCutJourney : public ::testing::TestWithParam<Cut> {};

TEST_P(PowerCutJourney, TheMovieIsRepairedAtTheNextStartToWithinTwoSecondsOfTheCut) {
  const Cut& cut = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (cut.c.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(cut.c.code));
    ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(cut.c.code)), std::string::npos) << out;
  }
  std::size_t from = cam.mark();
  cam.key("RECORD", 0);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  const double start = cam.now();
  cam.run_for(cut.seconds);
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
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", cut.c.ext);
  ASSERT_EQ(movies.size(), 1u) << "files: " << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = cam.home() + "/movie." + cut.c.ext;
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.first("video"), nullptr);
  ASSERT_NE(p.first("audio"), nullptr);
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
  EXPECT_GE(p.duration, recorded - kWindow) << "recorded " << recorded << " s before the cut";
  EXPECT_LE(p.duration, recorded + 0.5) << "recorded " << recorded << " s before the cut";
  std::printf("[ window ] %s cut after %.2f s recorded: %.2f s kept, %.2f s lost\n", cut.c.name, recorded,
              p.duration, recorded - p.duration);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutJourney, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Cut>& i) {
                           return std::string(i.param.c.name) + "_" + std::to_string(i.index) + "_at_" +
                                  std::to_string(static_cast<int>(i.param.seconds * 10)) + "ds";
                         });

}  // namespace
