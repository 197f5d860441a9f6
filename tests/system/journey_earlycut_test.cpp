// Journeys of recordings cut off by the power in their first second,
// before the muxer has indexed a whole group of pictures: the owner
// presses the record key, the power goes 0.2 to 0.8 s after the movie's
// file was created, and the camcorder's next start settles what the card
// holds. Each row is a container and a moment: after the start the movie
// folder holds no hidden file (mdir -a), no index file and no companion
// without its movie, fsck.fat finds the card clean, and a movie left there
// is a finished one of its container (an AVCHD clip with its clip
// information) that ffprobe reads and ffmpeg decodes to its end; a movie
// of which nothing could be kept is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

const char* const kDir = "/DCIM/100MEDIA";
// ffprobe's name of the ISO containers (MP4 and MOV alike).
const char* const kIso = "mov,mp4,m4a,3gp,3g2,mj2";

struct Early {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code; 0 keeps the camcorder's own (AVI)
  const char* ext;
  const char* format;  // ffprobe's name of the container
  unsigned ms;         // from the movie's file created to the power cut
};

void PrintTo(const Early& e, std::ostream* os) { *os << e.name << " cut " << e.ms << " ms into the recording"; }

class EarlyCutJourney : public ::testing::TestWithParam<Early> {};

TEST_P(EarlyCutJourney, TheNextStartLeavesNoHiddenFileAndAPlayableMovieOrNone) {
  const Early& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (row.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(row.code));
    ASSERT_NE(out.find("app muxfmt: format"), std::string::npos) << out;
  }
  // The press, the movie begun (its file created), and the power gone
  // at the chosen moment after that, all in one batch of virtual time.
  std::size_t from = cam.mark();
  const std::vector<std::string> a =
      cam.control_together({"key press RECORD", "run 200", "key release RECORD",
                            Camcorder::until_command("created", 10), "run " + std::to_string(row.ms), "power cut"});
  ASSERT_EQ(a.size(), 6u);
  ASSERT_GE(Camcorder::time_of(a[3]), 0) << "no movie was begun\n" << cam.since(from);
  ASSERT_EQ(a[5], "ok") << a[5];
  from = cam.mark();
  ASSERT_TRUE(cam.ok("power on"));
  ASSERT_TRUE(cam.ready(60, from)) << cam.since(from);
  // A movie the cut left on the card is settled by the editor, whose
  // answer (0xbb000000 repaired, 0xbb000001 not kept) comes once the
  // record screen has run 3 s; a cut before the file reached the card
  // leaves nothing to settle.
  if (cam.since(from).find("case HMSG_ABNORMAL_TERMINATION:") != std::string::npos) {
    EXPECT_TRUE(cam.wait_for("App_Rec_On_Message(BB00000", from, 60)) << cam.since(from);
  }
  cam.run_for(2);
  const std::string after = cam.since(from);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> names = card.list(kDir, true);
  const std::vector<std::string> shown = card.list(kDir);
  EXPECT_EQ(names, shown) << "hidden files beside " << ::testing::PrintToString(shown);
  for (const std::string& n : names) EXPECT_NE(n[0], '.') << ::testing::PrintToString(names);
  EXPECT_TRUE(card.files(kDir, "IDX").empty()) << "an index file stays: " << ::testing::PrintToString(names);
  const std::vector<std::string> movies = card.files(kDir, row.ext);
  ASSERT_LE(movies.size(), 1u) << ::testing::PrintToString(names);
  if (movies.empty()) {
    // Nothing of the movie stays: no companion without its movie.
    EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names) << "\n" << after;
    std::printf("[ early ] %s cut %u ms into the recording: no movie kept\n", row.name, row.ms);
    return;
  }
  // A movie kept is a finished one, of its container, and plays to its end.
  EXPECT_NE(after.find("App_Rec_On_Message(BB000000)"), std::string::npos) << after;
  const std::string file = cam.home() + "/movie." + row.ext;
  ASSERT_TRUE(card.copy_out(std::string(kDir) + "/" + movies[0], file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.format, row.format);
  ASSERT_NE(p.first("video"), nullptr);
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
  if (std::string(row.ext) == "MTS") {
    const std::string stem = movies[0].substr(0, movies[0].rfind('.'));
    EXPECT_EQ(card.files(kDir, "IFO"), std::vector<std::string>{stem + ".IFO"}) << ::testing::PrintToString(names);
  }
  std::printf("[ early ] %s cut %u ms into the recording: %s kept, %.2f s\n", row.name, row.ms, movies[0].c_str(),
              p.duration);
}

// Within the first half second (before the muxers' first snapshot after
// pictures), and within the first second (a snapshot before the first
// whole group of pictures).
INSTANTIATE_TEST_SUITE_P(Cuts, EarlyCutJourney,
                         ::testing::Values(Early{"avchd", 0x1002, "MTS", "mpegts", 200},
                                           Early{"avchd", 0x1002, "MTS", "mpegts", 350},
                                           Early{"avchd", 0x1002, "MTS", "mpegts", 500},
                                           Early{"avchd", 0x1002, "MTS", "mpegts", 800},
                                           Early{"avi", 0, "AVI", "avi", 200}, Early{"avi", 0, "AVI", "avi", 350},
                                           Early{"avi", 0, "AVI", "avi", 500}, Early{"avi", 0, "AVI", "avi", 800},
                                           Early{"mp4", 3, "MP4", kIso, 200}, Early{"mp4", 3, "MP4", kIso, 350},
                                           Early{"mp4", 3, "MP4", kIso, 500}, Early{"mp4", 3, "MP4", kIso, 800},
                                           Early{"mov", 2, "MOV", kIso, 200}, Early{"mov", 2, "MOV", kIso, 350},
                                           Early{"mov", 2, "MOV", kIso, 500}, Early{"mov", 2, "MOV", kIso, 800},
                                           Early{"msmp4", 1, "MP4", kIso, 200}, Early{"msmp4", 1, "MP4", kIso, 350},
                                           Early{"msmp4", 1, "MP4", kIso, 500}, Early{"msmp4", 1, "MP4", kIso, 800}),
                         [](const ::testing::TestParamInfo<Early>& i) {
                           return std::string(i.param.name) + "_at_" + std::to_string(i.param.ms) + "ms";
                         });

}  // namespace
