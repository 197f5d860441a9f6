// Journeys of watching what was shot, each a row of a table: a movie the
// camcorder recorded with its record key, or one a PC made with ffmpeg and
// put on the card with mtools, opened from the record screen with the keys
// and played to its end with its sound; and ten minutes of playback that
// leave the simulator's memory where it was after the first minute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The remote's Return opens the playback chooser, Left chooses its video
// half and Enter the movie screen, which opens the list's movie; right
// after a recording Return opens the movie screen on it at once.
bool open_movie_screen(Camcorder& cam) {
  std::size_t from = cam.mark();
  cam.key("IR_RETURN");
  if (!cam.wait_for("_Start()", from, 10)) return false;
  if (cam.since(from).find("PB_Video_Start()") == std::string::npos) {
    if (!cam.wait_for("App_PB_Main_Start()", from, 10)) return false;
    cam.key("LEFT");
    from = cam.mark();
    cam.key("ENTER");
  }
  if (!cam.wait_for("PB_Video_Func_FileOpen(nMode=0)", from, 20)) return false;
  // Opened: the screen shows the movie's size (a long one takes a while).
  if (!cam.wait_for("HXC_GUI_Playback_VideoRes(", from, 60)) return false;
  return cam.run_for(2);
}

// What one playback showed: whether it reached the movie's end, the
// virtual seconds from the play key to the end, and the seconds the
// screen's time showed, in order and each once.
struct Played {
  bool ended = false;
  double seconds = 0;
  std::vector<int> shown;
  std::string log;
};

// Enter plays the opened movie; waits for its end (at most `limit` s). The
// seconds count from the screen's play (the remote's frame takes a while).
Played play_to_end(Camcorder& cam, double limit) {
  Played p;
  const std::size_t from = cam.mark();
  EXPECT_TRUE(cam.ok("key press ENTER"));
  EXPECT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 5)) << cam.since(from);
  const double start = cam.now();
  cam.run_for(0.2);
  EXPECT_TRUE(cam.ok("key release ENTER"));
  p.ended = cam.wait_for("PB_Video_On_Message(C0000003)", from, limit);
  p.seconds = cam.now() - start;
  p.log = cam.since(from);
  const std::string head = "HXC_GUI_String_VideoTime(115, ";
  for (std::size_t at = p.log.find(head); at != std::string::npos; at = p.log.find(head, at + 1)) {
    const int t = std::atoi(p.log.c_str() + at + head.size());
    if (p.shown.empty() || p.shown.back() != t) p.shown.push_back(t);
  }
  return p;
}

// The shown time counted every second from 0 to the last whole one.
::testing::AssertionResult counted_up(const std::vector<int>& shown, double seconds) {
  for (int t = 0; t < int(seconds); ++t)
    if (std::size_t(t) >= shown.size() || shown[std::size_t(t)] != t)
      return ::testing::AssertionFailure() << "the screen's time went " << ::testing::PrintToString(shown);
  return ::testing::AssertionSuccess();
}

std::string tail_of(const std::string& log, std::size_t n = 5000) {
  return log.substr(log.size() - std::min(n, log.size()));
}

// The camcorder's own movies: recorded in a container with the record key,
// then played on the camcorder from the record screen.
struct Recorded {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code
  const char* ext;
};

const Recorded kRecorded[] = {
    {"mp4", 3, "MP4"},
    {"mov", 2, "MOV"},
    {"iso", 1, "MP4"},
};

void PrintTo(const Recorded& r, std::ostream* os) { *os << r.name; }

class RecordedMovieJourney : public ::testing::TestWithParam<Recorded> {};

// Recorded for about six seconds, the camcorder switched off and on again,
// the movie plays to its end on the camcorder with its sound within 5 % of
// the length ffprobe finds, the screen counting its seconds; the record key
// brings the record screen back.
TEST_P(RecordedMovieJourney, PlaysToItsEndWithItsSound) {
  const Recorded& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell("t app muxfmt " + std::to_string(r.code));
  ASSERT_NE(set.find("app muxfmt: format 0x" + std::to_string(r.code)), std::string::npos) << set;
  std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(6);
  from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", from, 20)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  cam.run_for(1);

  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", r.ext);
  ASSERT_EQ(movies.size(), 1u);
  const std::string file = cam.home() + "/movie." + r.ext;
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe probe = journey::probe(file);
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_NE(probe.first("audio"), nullptr);

  // Switched on again with the same card: the movie from the record screen.
  Camcorder::Options o;
  o.card = cam.card().image();
  Camcorder again(o);
  ASSERT_TRUE(again.ready()) << again.tail();
  ASSERT_TRUE(open_movie_screen(again)) << again.tail();
  const Played p = play_to_end(again, 30);
  ASSERT_TRUE(p.ended) << "still playing after " << p.seconds << " s\n" << tail_of(p.log);
  EXPECT_NEAR(p.seconds, probe.duration, 0.05 * probe.duration) << tail_of(p.log);
  EXPECT_TRUE(counted_up(p.shown, probe.duration - 0.5));
  from = again.mark();
  again.key("RECORD", 3);
  EXPECT_TRUE(again.wait_for("App_Rec_Start()", from, 10)) << again.since(from);
  EXPECT_EQ(again.quit(), 0) << again.tail();
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordedMovieJourney, ::testing::ValuesIn(kRecorded),
                         [](const ::testing::TestParamInfo<Recorded>& i) { return std::string(i.param.name); });

// A PC's movie: ffmpeg's arguments (the H.264 video is added), the
// extension it gets on the card, its length.
struct PcMovie {
  const char* name;
  const char* ext;
  const char* args;
  double seconds;
};

const PcMovie kPcMovies[] = {
    {"mp4_aac_48k", "MP4",
     "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=10 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=10 -c:a aac -ac 2",
     10},
    {"mp4_aac_44k", "MP4",
     "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=10 -f lavfi -i "
     "sine=frequency=440:sample_rate=44100:duration=10 -c:a aac -ac 2",
     10},
    {"3gp_aac", "3GP",
     "-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=8 -f lavfi -i "
     "sine=frequency=440:sample_rate=48000:duration=8 -c:a aac -ac 2",
     8},
};

void PrintTo(const PcMovie& m, std::ostream* os) { *os << m.name; }

// A FAT card image holding the movie as DCIM/100MEDIA/IMAG0001.<ext>, made
// by ffmpeg and copied with mtools; "" or why it could not be made.
std::string pc_card(const std::string& dir, const PcMovie& m, std::string* image) {
  const std::string f = dir + "/pc." + m.ext;
  *image = dir + "/pc_card.img";
  if (!journey::sh(std::string("ffmpeg -nostdin -loglevel error -y ") + m.args +
                   " -c:v libx264 -preset veryfast -threads 1 -pix_fmt yuv420p -g 15 " + f))
    return std::string("ffmpeg failed for ") + m.name;
  if (!journey::sh("mkfs.fat -F 32 -C " + *image + " 262144 >/dev/null") ||
      !journey::sh("MTOOLS_SKIP_CHECK=1 mmd -i " + *image + " ::/DCIM ::/DCIM/100MEDIA") ||
      !journey::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + *image + " " + f + " ::/DCIM/100MEDIA/IMAG0001." + m.ext))
    return "the card could not be made with mkfs.fat and mcopy";
  return "";
}

class PcMovieJourney : public ::testing::TestWithParam<PcMovie> {};

// The PC's movie plays to its end on the camcorder within 5 % of its
// length, the screen counting its seconds.
TEST_P(PcMovieJourney, PlaysToItsEndWithItsSound) {
  const PcMovie& m = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_journey_pc_");
  ASSERT_FALSE(dir.empty());
  std::string image;
  ASSERT_EQ(pc_card(dir, m, &image), "");
  {
    Camcorder::Options o;
    o.card = image;
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(open_movie_screen(cam)) << cam.tail();
    const Played p = play_to_end(cam, 3 * m.seconds);
    ASSERT_TRUE(p.ended) << "still playing after " << p.seconds << " s\n" << tail_of(p.log);
    EXPECT_NEAR(p.seconds, m.seconds, 0.05 * m.seconds) << tail_of(p.log);
    EXPECT_TRUE(counted_up(p.shown, m.seconds));
    EXPECT_EQ(cam.quit(), 0) << cam.tail();
  }
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) journey::sh("rm -rf " + dir);
}

INSTANTIATE_TEST_SUITE_P(Movies, PcMovieJourney, ::testing::ValuesIn(kPcMovies),
                         [](const ::testing::TestParamInfo<PcMovie>& i) { return std::string(i.param.name); });

// Ten minutes of playback with sound, a two-minute movie played five
// times over with the line out going to a WAV file: the simulator's
// resident memory at the end is within 50 MB of what it was after the
// first minute, each time the movie plays to its end, and the file holds
// the ten minutes.
TEST(PlaybackMemoryJourney, TenMinutesOfSoundLeaveTheMemoryAsAfterTheFirst) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_journey_pc_");
  ASSERT_FALSE(dir.empty());
  const PcMovie two = {"two_minutes", "MP4",
                       "-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=125 -f lavfi -i "
                       "sine=frequency=440:sample_rate=48000:duration=125 -c:a aac -ac 2 -b:v 200k",
                       125};
  std::string image;
  ASSERT_EQ(pc_card(dir, two, &image), "");
  {
    Camcorder::Options o;
    o.card = image;
    // What the line out plays goes to a WAV file as it plays.
    const std::string played = dir + "/line_out.wav";
    o.args = {"--speaker", played};
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(open_movie_screen(cam)) << cam.tail();
    std::size_t from = cam.mark();
    EXPECT_TRUE(cam.ok("key press ENTER"));
    ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 5)) << cam.since(from);
    cam.run_for(0.2);
    EXPECT_TRUE(cam.ok("key release ENTER"));
    ASSERT_TRUE(cam.run_for(60));
    const long first = cam.rss_kib();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, two.seconds)) << cam.tail();
    for (int k = 1; k < 5; ++k) {
      // At its end the screen opens the movie again on its first picture.
      const std::size_t end = cam.log().find("PB_Video_On_Message(C0000003)", from);
      ASSERT_TRUE(cam.wait_for("HXC_GUI_Playback_VideoRes(", end, 30)) << cam.tail();
      cam.run_for(2);
      from = cam.mark();
      const Played p = play_to_end(cam, 2 * two.seconds);
      ASSERT_TRUE(p.ended) << "time " << k + 1 << ", still playing after " << p.seconds << " s\n" << tail_of(p.log);
      EXPECT_NEAR(p.seconds, two.seconds, 0.05 * two.seconds) << "time " << k + 1;
    }
    const long tenth = cam.rss_kib();
    EXPECT_LT(tenth - first, 50 * 1024) << "KiB after one minute " << first << ", after ten " << tenth;
    EXPECT_EQ(cam.quit(), 0) << cam.tail();
    // The WAV file holds the ten minutes the line out played.
    const journey::Probe wav = journey::probe(played);
    ASSERT_TRUE(wav.ok) << wav.error;
    EXPECT_GE(wav.duration, 5 * two.seconds - 5) << "seconds of sound in " << played;
  }
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) journey::sh("rm -rf " + dir);
}

}  // namespace
