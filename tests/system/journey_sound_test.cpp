// Journeys of watching what was shot, each a row of a table: a movie the
// camcorder recorded with its record key, or one a PC made with ffmpeg and
// put on the card with mtools, opened from the record screen with the keys
// and played to its end with its sound; and ten minutes of playback that
// leave the simulator's memory where it was after the first minute.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
  // At exact instants of virtual time, however slowly the host runs the
  // simulator: the press, the play it starts, the release 0.2 s later and
  // the movie's end.
  const std::vector<std::string> a =
      cam.control_together({"key press ENTER", Camcorder::until_command("PB_Video_On_Button_Play()", 5), "run 200",
                            "key release ENTER", Camcorder::until_command("PB_Video_On_Message(C0000003)", limit)});
  EXPECT_EQ(a[0], "ok");
  const double start = Camcorder::time_of(a[1]);
  EXPECT_GE(start, 0) << a[1] << "\n" << cam.since(from);
  EXPECT_EQ(a[2], "ok");
  EXPECT_EQ(a[3], "ok");
  const double end = Camcorder::time_of(a[4]);
  p.ended = start >= 0 && end >= 0;
  p.seconds = p.ended ? end - start : limit;
  // The console read up to the end, which the simulator saw first.
  if (p.ended) {
    EXPECT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 5)) << cam.tail();
  }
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

// The movie's tone heard on the line out: as long as the movie's sound
// within 5 %, at its pitch.
::testing::AssertionResult heard_the_tone(const journey::Heard& h, double seconds) {
  std::printf("[ heard ] %.2f s of %.2f s at %.1f Hz\n", h.seconds, seconds, h.hz);
  if (std::abs(h.seconds - seconds) > 0.05 * seconds || std::abs(h.hz - 440) > 20)
    return ::testing::AssertionFailure() << "the line out sounded " << h.seconds << " s of " << seconds << " s, at "
                                         << h.hz << " Hz (440 Hz made)";
  return ::testing::AssertionSuccess();
}

// The camcorder's own movies: recorded in a container with the record key,
// then played on the camcorder from the record screen.
struct Recorded {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code
  const char* ext;
  bool full_hd = false;  // Full HD (1080p30) chosen in the menu first
  // Above 0: the movie is cut to this part of its bytes on a PC (a copy
  // broken off) and put back before it is played.
  double kept = 0;
  // The sound chosen with the container (`t app muxfmt CODE SOUND`) and
  // the codec ffprobe then finds; nullptr: the container's own.
  const char* sound = nullptr;
  const char* codec = nullptr;
};

const Recorded kRecorded[] = {
    {"mp4", 3, "MP4"},
    {"mov", 2, "MOV"},
    {"iso", 1, "MP4"},
    {"avi_1080p", 25, "AVI", true},
    {"mp4_1080p", 3, "MP4", true},
    {"mov_1080p", 2, "MOV", true},
    {"iso_1080p", 1, "MP4", true},
    {"avi_cut_short", 25, "AVI", false, 0.4},
    {"avi_ac3", 25, "AVI", false, 0, "ac3", "ac3"},
};

// The menu key, Video, Resolution and its first choice, Full HD (1080p30),
// and the menu key out to the preview again.
::testing::AssertionResult choose_full_hd(Camcorder& cam) {
  std::size_t from = cam.mark();
  cam.key("KEY_1B");
  if (!cam.wait_for("App_Menu_Start()", from, 5)) return ::testing::AssertionFailure() << "no menu";
  cam.key("ENTER");  // Video
  cam.key("ENTER");  // Resolution, on its first choice
  from = cam.mark();
  cam.key("ENTER");
  if (!cam.wait_for("Menu_VideoRes_Set(idx = 0)", from, 5))
    return ::testing::AssertionFailure() << "Full HD not chosen\n" << cam.since(from);
  from = cam.mark();
  for (int i = 0; i < 3; ++i) cam.key("KEY_1B");
  if (!cam.wait_for("App_Rec_Start()", from, 20))
    return ::testing::AssertionFailure() << "not back at the record screen\n" << cam.since(from);
  cam.run_for(3);
  return ::testing::AssertionSuccess();
}

void PrintTo(const Recorded& r, std::ostream* os) { *os << r.name; }

class RecordedMovieJourney : public ::testing::TestWithParam<Recorded> {};

// Recorded for about six seconds while the microphone hears a 440 Hz
// tone, the camcorder switched off and on again, the movie plays to its
// end on the camcorder with its sound within 5 % of the length ffprobe
// finds, the line out sounding the tone at its pitch and the screen
// counting its seconds; the record key brings the record screen back.
TEST_P(RecordedMovieJourney, PlaysToItsEndWithItsSound) {
  const Recorded& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe"}), "");
  Camcorder::Options heard;
  heard.args = {"--mic", "tone:440"};
  Camcorder cam(heard);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (r.full_hd) {
    ASSERT_TRUE(choose_full_hd(cam));
  }
  const std::string set =
      cam.shell("t app muxfmt " + std::to_string(r.code) + (r.sound ? std::string(" ") + r.sound : std::string()));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", r.code);
  ASSERT_NE(set.find(std::string("app muxfmt: format ") + hex), std::string::npos) << set;
  std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(r.kept > 0 ? 10 : 6);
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
  if (r.codec) {
    EXPECT_EQ(probe.first("audio")->codec, r.codec);
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
  }
  if (r.full_hd) {
    ASSERT_NE(probe.first("video"), nullptr);
    EXPECT_EQ(probe.first("video")->width, 1920u);
    EXPECT_EQ(probe.first("video")->height, 1080u);
  }
  double length = probe.duration;
  if (r.kept > 0) {
    // The frames the cut file still holds, as ffmpeg reads them.
    const std::string cut = cam.home() + "/cut." + r.ext;
    ASSERT_TRUE(journey::sh("head -c $(( $(stat -c %s " + file + ") * " + std::to_string(int(r.kept * 100)) +
                            " / 100 )) " + file + " > " + cut));
    ASSERT_TRUE(cam.card().copy_in(cut, "/DCIM/100MEDIA/" + movies[0]));
    const std::string frames = journey::output_of(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + cut);
    length = std::atoi(frames.c_str()) * 1001 / 30000.0;
    ASSERT_GT(length, 1.0) << frames;
    ASSERT_LT(length, 0.7 * probe.duration) << frames;
  }

  // Switched on again with the same card: the movie from the record screen.
  Camcorder::Options o;
  o.card = cam.card().image();
  Camcorder again(o);
  ASSERT_TRUE(again.ready()) << again.tail();
  ASSERT_TRUE(open_movie_screen(again)) << again.tail();
  const std::string played = again.home() + "/line_out.wav";
  ASSERT_TRUE(again.speaker_on(played));
  const Played p = play_to_end(again, 30);
  ASSERT_TRUE(p.ended) << "still playing after " << p.seconds << " s\n" << tail_of(p.log);
  EXPECT_NEAR(p.seconds, length, 0.05 * length) << tail_of(p.log);
  EXPECT_TRUE(counted_up(p.shown, length - 0.5));
  again.run_for(1.5);  // the speaker's file is brought up to date every second
  EXPECT_TRUE(heard_the_tone(again.speaker_off(played), length)) << tail_of(p.log, 20000);
  from = again.mark();
  again.key("RECORD", 3);
  EXPECT_TRUE(again.wait_for("App_Rec_Start()", from, 10)) << again.since(from);
  EXPECT_EQ(again.quit(), 0) << again.tail();
}

INSTANTIATE_TEST_SUITE_P(Containers, RecordedMovieJourney, ::testing::ValuesIn(kRecorded),
                         [](const ::testing::TestParamInfo<Recorded>& i) { return std::string(i.param.name); });

// Right after a recording the remote's Return reviews the movie at once:
// the movie screen opens it and plays it from its first picture to its end
// within 5 % of its length, the screen counting its seconds, and the record
// key records again.
TEST(ReviewJourney, TheMovieJustRecordedPlaysAtOnceToItsEnd) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string set = cam.shell("t app muxfmt 3");
  ASSERT_NE(set.find("app muxfmt: format 0x3"), std::string::npos) << set;
  cam.record(6);
  std::size_t from = cam.mark();
  EXPECT_TRUE(cam.ok("key press IR_RETURN"));
  ASSERT_TRUE(cam.wait_for("PB_Video_Start()", from, 5)) << cam.since(from);
  EXPECT_TRUE(cam.ok("key release IR_RETURN"));
  // The movie screen plays it as soon as it is open.
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 10)) << cam.since(from);
  const double start = cam.now();
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 30)) << cam.since(from);
  const double played = cam.now() - start;
  const std::string log = cam.since(from);
  std::vector<int> shown;
  const std::string head = "HXC_GUI_String_VideoTime(115, ";
  for (std::size_t at = log.find("auto play!!"); at != std::string::npos; at = log.find(head, at + 1)) {
    if (log.compare(at, head.size(), head) != 0) continue;
    const int t = std::atoi(log.c_str() + at + head.size());
    if (shown.empty() || shown.back() != t) shown.push_back(t);
  }
  from = cam.mark();
  cam.key("RECORD", 3);
  EXPECT_TRUE(cam.wait_for("App_Rec_Start()", from, 10)) << cam.since(from);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "MP4");
  ASSERT_EQ(movies.size(), 1u);
  const std::string file = cam.home() + "/movie.MP4";
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe probe = journey::probe(file);
  ASSERT_TRUE(probe.ok) << probe.error;
  // Start and end are seen by polling the camcorder's clock, each up to a
  // few tenths of a second late.
  EXPECT_NEAR(played, probe.duration, 0.05 * probe.duration + 0.3) << log;
  EXPECT_TRUE(counted_up(shown, probe.duration - 0.5)) << log;
}

// A PC's movie: ffmpeg's arguments for its sources and sound, its video
// coding ("" H.264 High with B pictures by x264), what is done to the
// file afterwards ("" nothing; IN and OUT name the files), the extension
// it gets on the card and its length. The sound is a 440 Hz tone.
struct PcMovie {
  const char* name;
  const char* ext;
  const char* args;
  double seconds;
  const char* video = "";
  const char* after = "";
};

#define PC_720P(S) "-f lavfi -i testsrc=size=1280x720:rate=30000/1001:duration=" #S " "
#define PC_360P(S) "-f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=" #S " "
#define PC_TONE(R, S) "-f lavfi -i sine=frequency=440:sample_rate=" #R ":duration=" #S " "
#define PC_MJPEG "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p"

const PcMovie kPcMovies[] = {
    {"mp4_aac_48k", "MP4", PC_720P(10) PC_TONE(48000, 10) "-c:a aac -ac 2", 10},
    {"mp4_aac_44k", "MP4", PC_720P(10) PC_TONE(44100, 10) "-c:a aac -ac 2", 10},
    {"mp4_aac_movie_box_first", "MP4", PC_360P(8) PC_TONE(48000, 8) "-c:a aac -ac 2 -movflags +faststart", 8},
    {"mp4_aac_edit_list_inside_the_media", "MP4", PC_360P(9) PC_TONE(48000, 9) "-c:a aac -ac 2", 7.9, "",
     "ffmpeg -nostdin -loglevel error -y -ss 1.1 -i $IN -c copy $OUT"},
    {"3gp_aac", "3GP",
     "-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=8 " PC_TONE(48000, 8) "-c:a aac -ac 2", 8},
    {"mov_pcm_little_endian", "MOV", PC_360P(8) PC_TONE(48000, 8) "-c:a pcm_s16le -ac 2", 8},
    {"mov_pcm_big_endian", "MOV", PC_360P(8) PC_TONE(48000, 8) "-c:a pcm_s16be -ac 2", 8},
    {"mov_pcm_big_endian_mono", "MOV", PC_360P(8) PC_TONE(48000, 8) "-c:a pcm_s16be -ac 1", 8},
    {"mov_pcm_little_endian_44k", "MOV", PC_360P(8) PC_TONE(44100, 8) "-c:a pcm_s16le -ac 2", 8},
    {"mov_pcm_big_endian_44k", "MOV", PC_360P(8) PC_TONE(44100, 8) "-c:a pcm_s16be -ac 2", 8},
    {"avi_h264_pcm", "AVI", PC_360P(8) PC_TONE(48000, 8) "-c:a pcm_s16le -ac 2", 8},
    {"avi_h264_ima_adpcm", "AVI", PC_360P(8) PC_TONE(48000, 8) "-c:a adpcm_ima_wav -ac 2", 8},
    {"avi_h264_ima_adpcm_mono", "AVI", PC_360P(8) PC_TONE(48000, 8) "-c:a adpcm_ima_wav -ac 1", 8},
    {"avi_mjpeg_pcm", "AVI", PC_360P(8) PC_TONE(48000, 8) "-c:a pcm_s16le -ac 2", 8, PC_MJPEG},
    {"avi_mjpeg_ima_adpcm", "AVI", PC_360P(8) PC_TONE(48000, 8) "-c:a adpcm_ima_wav -ac 2", 8, PC_MJPEG},
};

void PrintTo(const PcMovie& m, std::ostream* os) { *os << m.name; }

// A FAT card image holding the movie as DCIM/100MEDIA/IMAG0001.<ext>, made
// by ffmpeg and copied with mtools; "" or why it could not be made. *file
// is the movie on the PC.
std::string pc_card(const std::string& dir, const PcMovie& m, std::string* image, std::string* file = nullptr) {
  const std::string f = dir + "/pc." + m.ext;
  *image = dir + "/pc_card.img";
  const std::string video = *m.video
                                ? std::string(m.video)
                                : std::string("-c:v libx264 -preset veryfast -bf 3 -threads 1 -pix_fmt yuv420p -g 15");
  const std::string made = *m.after ? dir + "/made." + m.ext : f;
  if (!journey::sh(std::string("ffmpeg -nostdin -loglevel error -y ") + m.args + " " + video + " " + made))
    return std::string("ffmpeg failed for ") + m.name;
  if (*m.after && !journey::sh("IN=" + made + "; OUT=" + f + "; " + m.after))
    return std::string("ffmpeg failed to make ") + m.name;
  if (!journey::sh("mkfs.fat -F 32 -C " + *image + " 262144 >/dev/null") ||
      !journey::sh("MTOOLS_SKIP_CHECK=1 mmd -i " + *image + " ::/DCIM ::/DCIM/100MEDIA") ||
      !journey::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + *image + " " + f + " ::/DCIM/100MEDIA/IMAG0001." + m.ext))
    return "the card could not be made with mkfs.fat and mcopy";
  if (file) *file = f;
  return "";
}

class PcMovieJourney : public ::testing::TestWithParam<PcMovie> {};

// The PC's movie plays to its end on the camcorder within 5 % of its
// length, the screen counting its seconds.
TEST_P(PcMovieJourney, PlaysToItsEndWithItsSound) {
  const PcMovie& m = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "ffmpeg", "ffprobe"}), "");
  const std::string dir = systest::new_dir("vireo_journey_pc_");
  ASSERT_FALSE(dir.empty());
  std::string image, file;
  ASSERT_EQ(pc_card(dir, m, &image, &file), "");
  const journey::Probe probe = journey::probe(file);
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_NE(probe.first("audio"), nullptr);
  const double seconds = probe.duration;
  ASSERT_NEAR(seconds, m.seconds, 0.5);
  {
    Camcorder::Options o;
    o.card = image;
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(open_movie_screen(cam)) << cam.tail();
    const std::string played = dir + "/line_out.wav";
    ASSERT_TRUE(cam.speaker_on(played));
    const Played p = play_to_end(cam, 3 * seconds);
    ASSERT_TRUE(p.ended) << "still playing after " << p.seconds << " s\n" << tail_of(p.log);
    EXPECT_NEAR(p.seconds, seconds, 0.05 * seconds) << tail_of(p.log);
    EXPECT_TRUE(counted_up(p.shown, seconds - 0.5));
    cam.run_for(1.5);  // the speaker's file is brought up to date every second
    EXPECT_TRUE(heard_the_tone(cam.speaker_off(played), seconds));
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

// A PC's movie of ten minutes (its tables hold tens of thousands of
// entries): the movie screen opens it on its first picture within seconds,
// and it plays, the screen counting its seconds.
TEST(LongPcMovieJourney, OpensOnItsFirstPictureAndPlays) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "ffmpeg", "ffprobe"}), "");
  const std::string dir = systest::new_dir("vireo_journey_pc_");
  ASSERT_FALSE(dir.empty());
  const PcMovie ten = {
      "ten_minutes", "MP4",
      "-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=610 " PC_TONE(48000, 610) "-c:a aac -ac 2 -b:v 150k",
      610, "-c:v libx264 -preset ultrafast -bf 3 -threads 1 -pix_fmt yuv420p -g 15"};
  std::string image;
  ASSERT_EQ(pc_card(dir, ten, &image), "");
  {
    Camcorder::Options o;
    o.card = image;
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(open_movie_screen(cam)) << cam.tail();
    EXPECT_NE(cam.since(0).find("HXC_GUI_Playback_VideoLength(610)"), std::string::npos);
    // The picture between the icons and the buttons: the test picture's
    // colours, not a black screen.
    EXPECT_GT(journey::mean_level(cam.screen(0), {120, 70, 720, 100}), 40);
    const Played p = play_to_end(cam, 12);
    EXPECT_FALSE(p.ended);
    EXPECT_TRUE(counted_up(p.shown, 10));
    EXPECT_EQ(cam.quit(), 0) << cam.tail();
  }
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) journey::sh("rm -rf " + dir);
}

}  // namespace
