// Journeys of recordings that must keep their footage. A recording cut off
// by the power or by its card pulled out, each a row of a table: the owner
// records with the record key, the power goes (or the card comes out) at a
// point of the recording, and after the next power-on (or once the card is
// back) the movie on the card is whole (ffprobe reads it, ffmpeg -xerror
// decodes it to its end, the camcorder's player opens and plays it) and
// lasts up to at most 2 s less than what was recorded before the accident.
// A fixed sample runs here; VIREO_RECOVER_SWEEP=N adds N rows of seeded
// random containers, accidents and points (VIREO_RECOVER_SEED picks another
// seed). A raw H.264 recording stopped with the record key: the screen
// comes back and the stream is whole.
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
    {"iso", 1, "MP4"},
};

struct Cut {
  Container c;
  double seconds;      // of recording before the power goes (the card comes out)
  bool pull = false;   // the card pulled out and put back instead of a power cut
  unsigned thumb = 0;  // the shell's `t app thumb` kind: 1 a THM file beside the movie
};

// The movie's recorded time the repair may lose at most.
constexpr double kWindow = 2.0;

std::vector<Cut> rows() {
  // Within the first seconds, between two index writes, and past the
  // muxers' first full index buffer (1,024 pictures, 34 s).
  std::vector<Cut> r = {{kContainers[0], 1.4},
                        {kContainers[0], 9.3},
                        {kContainers[0], 36.4},
                        {kContainers[1], 2.6},
                        {kContainers[1], 12.7},
                        {kContainers[1], 35.2},
                        {kContainers[2], 1.8},
                        {kContainers[2], 6.1},
                        {kContainers[3], 2.2},
                        {kContainers[3], 7.7},
                        {kContainers[3], 35.9},
                        // The card pulled out while it records, and put back.
                        {kContainers[0], 5.6, true},
                        {kContainers[1], 9.8, true},
                        {kContainers[1], 36.1, true},
                        {kContainers[2], 3.3, true},
                        {kContainers[3], 8.4, true},
                        // With a THM file beside the movie: it stays beside the repaired movie.
                        {kContainers[0], 4.4, false, 1},
                        {kContainers[1], 6.2, true, 1}};
  const char* sweep = std::getenv("VIREO_RECOVER_SWEEP");
  const int n = sweep != nullptr ? std::atoi(sweep) : 0;
  const char* seed = std::getenv("VIREO_RECOVER_SEED");
  std::mt19937 rng(seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 78u);
  std::uniform_int_distribution<int> which(0, 3);
  std::uniform_real_distribution<double> when(1.0, 60.0);
  std::uniform_int_distribution<int> pull(0, 1);
  for (int i = 0; i < n; ++i) {
    const Container& c = kContainers[which(rng)];
    const double at = when(rng);
    r.push_back({c, at, pull(rng) == 1});
  }
  return r;
}

void PrintTo(const Cut& c, std::ostream* os) {
  *os << c.c.name << (c.thumb != 0 ? " with a THM" : "") << (c.pull ? " card pulled after " : " cut after ")
      << c.seconds << " s";
}

class AccidentJourney : public ::testing::TestWithParam<Cut> {};

TEST_P(AccidentJourney, TheMovieIsRepairedToWithinTwoSecondsOfTheAccident) {
  const Cut& cut = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (cut.c.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(cut.c.code));
    ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(cut.c.code)), std::string::npos) << out;
  }
  if (cut.thumb != 0) {
    const std::string out = cam.shell("t app thumb " + std::to_string(cut.thumb));
    ASSERT_NE(out.find("app thumb: kind " + std::to_string(cut.thumb) + ": 0"), std::string::npos) << out;
  }
  std::size_t from = cam.mark();
  cam.key("RECORD", 0);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  const double start = cam.now();
  cam.run_for(cut.seconds);
  const double recorded = cam.now() - start;
  if (cut.pull) {
    ASSERT_TRUE(cam.ok("card eject"));
    cam.run_for(3);
    from = cam.mark();
    ASSERT_TRUE(cam.ok("card insert"));
    ASSERT_TRUE(cam.wait_for("card insert done", from, 20)) << cam.since(from);
  } else {
    ASSERT_TRUE(cam.ok("power cut"));
    from = cam.mark();
    ASSERT_TRUE(cam.ok("power on"));
    ASSERT_TRUE(cam.wait_for("App_Func_First_Preview()", from, 60)) << cam.since(from);
  }
  // The editor's answer to the repair (0xbb000000 done, 0xbb000001 failed).
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Message(BB00000", from, 60)) << cam.since(from);
  const std::string after = cam.since(from);
  EXPECT_NE(after.find("App_Rec_On_Message(BB000000)"), std::string::npos) << after;
  cam.run_for(2);
  // The camcorder opens and plays it. After a power cut the record/play
  // key opens the playback chooser (no movie was recorded since the power
  // came), its movie half in focus, and Enter opens the movie screen on
  // the repaired movie; after the card came back the key plays the movie
  // of this session's recording at once. The player opens it and starts
  // playing.
  const std::size_t play = cam.mark();
  cam.key("RECPLAY", 0);
  std::size_t enter = play;
  if (!cut.pull) {
    EXPECT_TRUE(cam.wait_for("App_PB_Main_Start()", play, 20)) << cam.since(play);
    cam.run_for(2);
    enter = cam.mark();
    cam.key("ENTER", 0);
  }
  EXPECT_TRUE(cam.wait_for("app_pback_open(D:\\DCIM\\100MEDIA\\IMAG0001." + std::string(cut.c.ext) + ")", enter, 20))
      << cam.since(enter);
  EXPECT_TRUE(cam.wait_for("PB_Video_On_Message_PLY_TIME_VALID", enter, 20)) << cam.since(enter);
  cam.run_for(3);
  const std::string played = cam.since(enter);
  for (const char* bad : {"open fail", "OPEN_FAIL", "not support", "PB_Video_On_Message_ERR"})
    EXPECT_EQ(played.find(bad), std::string::npos) << bad << "\n" << played;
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
  EXPECT_GE(p.duration, recorded - kWindow) << "recorded " << recorded << " s before the accident";
  EXPECT_LE(p.duration, recorded + 0.5) << "recorded " << recorded << " s before the accident";
  // The movie's THM file, written with its first pictures, is beside it,
  // a 160 x 120 JPEG; without the kind there is none.
  const std::vector<std::string> thms = card.files("/DCIM/100MEDIA", "THM");
  if (cut.thumb == 0) {
    EXPECT_TRUE(thms.empty()) << ::testing::PrintToString(thms);
  } else {
    ASSERT_EQ(thms.size(), 1u) << "files: " << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
    EXPECT_EQ(thms[0], movies[0].substr(0, movies[0].rfind('.')) + ".THM");
    const std::string thm = cam.home() + "/movie.THM";
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + thms[0], thm));
    EXPECT_EQ(journey::exif(thm, "MIMEType"), "image/jpeg");
    EXPECT_EQ(journey::exif(thm, "ImageWidth") + "x" + journey::exif(thm, "ImageHeight"), "160x120");
  }
  std::printf("[ window ] %s %s after %.2f s recorded: %.2f s kept, %.2f s lost\n", cut.c.name,
              cut.pull ? "card pulled" : "cut", recorded, p.duration, recorded - p.duration);
}

INSTANTIATE_TEST_SUITE_P(Accidents, AccidentJourney, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Cut>& i) {
                           return std::string(i.param.c.name) + (i.param.thumb != 0 ? "_thm_" : "_") +
                                  std::to_string(i.index) + (i.param.pull ? "_pulled_at_" : "_at_") +
                                  std::to_string(static_cast<int>(i.param.seconds * 10)) + "ds";
                         });

// Rows of raw-stream recordings: seconds of each recording, one after the
// other in the same session.
struct RawRow {
  const char* name;
  std::vector<double> recordings;
};

class RawStreamJourney : public ::testing::TestWithParam<RawRow> {};

// The raw H.264 container (`t app muxfmt 12`): each stop with the record key
// brings the record screen back to its preview, the next press records
// again, and every stream on the card decodes to its last picture, as many
// pictures as the recorder closed it with.
TEST_P(RawStreamJourney, EachStopReturnsToThePreviewAndTheStreamIsWhole) {
  const RawRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string out = cam.shell("t app muxfmt 12");
  ASSERT_NE(out.find("app muxfmt: format 0xc"), std::string::npos) << out;
  std::vector<int> closed;
  for (double seconds : row.recordings) {
    const std::size_t from = cam.mark();
    cam.key("RECORD", 0);
    ASSERT_TRUE(cam.wait_for(".264 created", from, 10)) << cam.since(from);
    cam.run_for(seconds);
    const std::size_t stop = cam.mark();
    cam.key("RECORD", 0);
    ASSERT_TRUE(cam.wait_for(".264 closed (", stop, 20)) << cam.since(stop);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 20)) << cam.since(stop);
    const std::string t = cam.since(stop);
    closed.push_back(std::atoi(t.c_str() + t.find(".264 closed (") + 13));
    EXPECT_EQ(t.find("recorder_mmgr_poll_flags: timeout"), std::string::npos) << t;
    cam.run_for(1);
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", "264");
  ASSERT_EQ(movies.size(), row.recordings.size()) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  for (std::size_t i = 0; i < movies.size(); ++i) {
    SCOPED_TRACE(movies[i]);
    const std::string file = cam.home() + "/movie" + std::to_string(i) + ".264";
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[i], file));
    std::string err;
    int n = -1;
    EXPECT_TRUE(journey::decodes_to_end(file, &err, &n, "h264")) << err;
    EXPECT_EQ(n, closed[i]);
    EXPECT_GT(closed[i], static_cast<int>(row.recordings[i] * 29.97) - 15);
  }
}

INSTANTIATE_TEST_SUITE_P(Raw, RawStreamJourney,
                         ::testing::Values(RawRow{"one", {4.0}}, RawRow{"two_in_a_row", {3.0, 5.5}}),
                         [](const ::testing::TestParamInfo<RawRow>& i) { return std::string(i.param.name); });

}  // namespace
