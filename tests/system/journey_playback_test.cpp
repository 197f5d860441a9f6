// Journeys of the owner who watches movies on the camcorder, each a row of
// a table: the camera's own AVI just recorded, and movies made on a PC with
// ffmpeg (AVI with H.264 or Motion JPEG and IMA ADPCM or no sound, MP4
// with B pictures, its movie box first or last, an edit list that starts
// inside the media) copied onto the card with mtools. Playback is opened with the record/play
// key, the movie is played with Enter to its end in its duration of
// virtual time, and the record/play key goes back to recording, where a
// movie is recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Watch {
  const char* name;
  const char* card_name;  // the movie's name in DCIM/100MEDIA
  const char* make;       // ffmpeg's commands (OUT names the file); "" records the camera's own
};

void PrintTo(const Watch& w, std::ostream* os) { *os << w.name; }

// A 6 s test picture at 29.97 frames/s, with a 48 kHz tone (SRC) or
// without sound (PIC), and x264's coding.
#define PIC "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=6 "
#define SRC PIC "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -ac 2 "
#define X264 "-c:v libx264 -pix_fmt yuv420p -threads 1 "

const Watch kWatches[] = {
    {"the_cameras_own_avi", "IMAG0001.AVI", ""},
    {"ffmpeg_avi_h264_ima_adpcm", "IMAG0001.AVI", SRC X264 "-c:a adpcm_ima_wav $OUT"},
    {"ffmpeg_avi_h264_silent", "IMAG0001.AVI", PIC X264 "$OUT"},
    {"ffmpeg_avi_mjpeg_ima_adpcm", "IMAG0001.AVI", SRC "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a adpcm_ima_wav $OUT"},
    {"ffmpeg_mp4_b_pictures_movie_box_last", "IMAG0001.MP4", PIC X264 "-bf 3 $OUT"},
    {"ffmpeg_mp4_b_pictures_movie_box_first", "IMAG0001.MP4", PIC X264 "-bf 3 -movflags +faststart $OUT"},
    {"ffmpeg_mp4_edit_list_inside_the_media", "IMAG0001.MP4",
     PIC X264 "-bf 3 $OUT.a.mp4 && ffmpeg -loglevel error -y -ss 1.1 -i $OUT.a.mp4 -c copy $OUT && rm $OUT.a.mp4"},
};

class WatchJourney : public ::testing::TestWithParam<Watch> {};

TEST_P(WatchJourney, TheMoviePlaysToItsEndAndRecordingGoesOn) {
  const Watch& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "mdir", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_watch_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img", movie = dir + "/" + w.card_name;
  ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -C " + img + " 1048576 >/dev/null"));
  if (*w.make) {
    ASSERT_TRUE(journey::sh(std::string("OUT=") + movie + "; " + w.make)) << w.make;
    ASSERT_TRUE(journey::sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img +
                            " ::/DCIM ::/DCIM/100MEDIA && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + movie +
                            " ::/DCIM/100MEDIA/" + w.card_name));
  }
  Camcorder::Options o;
  o.card = img;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (!*w.make) {
    // The camera's own movie, in the container it starts with.
    const std::size_t from = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
    cam.run_for(6);
    const std::size_t stop = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.since(stop);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 20)) << cam.since(stop);
    cam.run_for(1);
  }

  // The movie's duration: ffprobe's of the file put on the card, or the
  // frames the camcorder says it wrote at 29.97 frames/s (its record mode).
  double seconds = 0;
  if (*w.make) {
    const journey::Probe p = journey::probe(movie);
    ASSERT_TRUE(p.ok) << p.error;
    seconds = p.duration;
  } else {
    const std::size_t at = cam.log().rfind(" closed (");
    ASSERT_NE(at, std::string::npos);
    seconds = std::atof(cam.log().c_str() + at + 9) * 1001 / 30000;
  }
  ASSERT_GT(seconds, 4.0);

  // The record/play key: the chooser with the movies in focus, Enter the
  // movie screen with the movie opened on its first picture, and Enter
  // plays it. Right after a recording the key reviews the movie at once:
  // it opens and plays from its first picture on. The time is read before
  // the key that starts the play and after the end was seen, so the span
  // holds the whole play (and what the harness took to see the end: the
  // exact span is the whole-camcorder rig test's).
  std::size_t from = cam.mark();
  double t0 = -1;
  if (!*w.make) {
    t0 = cam.now();
    cam.key("RECPLAY", 0.2);
  } else {
    cam.key("RECPLAY", 1.0);
    ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", from, 20)) << cam.since(from);
    cam.run_for(1);
    cam.key("ENTER", 1.0);
    ASSERT_TRUE(cam.wait_for("PLYR_VIDEO: hit target vpts", from, 20)) << cam.since(from);
    cam.run_for(2);
    from = cam.mark();
    t0 = cam.now();
    cam.key("ENTER", 0.2);
    ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 2)) << cam.since(from);
  }
  // Its end comes after its duration of virtual time, not much later.
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 3 * seconds + 10)) << cam.since(from);
  const double played = cam.now() - t0;
  EXPECT_GT(played, 0.95 * seconds) << cam.since(from);
  EXPECT_LT(played, 1.5 * seconds + 3) << cam.since(from);
  EXPECT_EQ(cam.since(from).find("force_stop"), std::string::npos) << cam.since(from);

  // Back to recording with the same key, and a movie recorded there.
  from = cam.mark();
  cam.key("RECPLAY", 1.0);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  cam.run_for(1);
  from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(3);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.since(stop);
  cam.run_for(1);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  std::string report;
  EXPECT_TRUE(cam.card().fsck_clean(&report)) << report;
  journey::sh("rm -rf " + dir);
}

INSTANTIATE_TEST_SUITE_P(Movies, WatchJourney, ::testing::ValuesIn(kWatches),
                         [](const ::testing::TestParamInfo<Watch>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Journeys of the owner who scans a playing movie with the remote's scan
// keys: a minute of a picture that brightens steadily (its brightness
// tells its time), played from the chooser. The remote repeats a held key,
// and the camcorder scans for as long as it comes: rewind held long enough
// scans backward (some 20 s of it a second) to its first picture, where
// the movie ends on that picture; released before, and fast forward
// released, the movie plays on from where the scan took it. The LCD's
// pictures (the video plane's brightness) go back in time while rewind is
// held and ahead faster than playing while fast forward is. Rewind in the
// movie's first seconds (the scan's first feed already reaches the first
// picture) ends the movie on its first picture at once, without a picture
// from ahead of the one on screen.
struct Scan {
  const char* name;
  const char* key;
  double play_first;  // seconds played before the key
  int sign;           // -1 back in time, +1 ahead
  int hold_ms;        // how long the key is held
  int step_ms;        // a screen this often while it is
  bool to_start;      // held back to the movie's first picture
  double travel;      // seconds of the movie the scan goes at least
};

void PrintTo(const Scan& s, std::ostream* os) { *os << s.name; }

const Scan kScans[] = {
    {"rewind_held_to_the_first_picture", "IR_RR", 57, -1, 4000, 250, true, 3},
    {"rewind_held_and_released_plays_on", "IR_RR", 57, -1, 1000, 100, false, 3},
    // The release is taken some hundred milliseconds after the remote's last
    // repeat, and the scan goes on until then (several seconds of the
    // movie): the hold keeps the scan clear of the movie's end.
    {"fast_forward_held_and_released_plays_on", "IR_FF", 10, +1, 1500, 100, false, 3},
    {"rewind_in_the_first_seconds_ends_on_the_first_picture", "IR_RR", 0.6, -1, 1000, 100, true, 0},
};

class ScanJourney : public ::testing::TestWithParam<Scan> {};

TEST_P(ScanJourney, TheScanKeyScansThePlayingMovie) {
  const Scan& k = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_scan_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img", movie = dir + "/IMAG0001.MP4";
  ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null"));
  // Brightness 40 + 3 per second of the movie's time (to 220 at 60 s),
  // a GOP every half second.
  ASSERT_TRUE(
      journey::sh("ffmpeg -loglevel error -y -f lavfi -i "
                  "\"color=c=black:s=320x180:r=30000/1001:d=60,format=yuv420p,geq=lum='40+T*3':cb=128:cr=128\" "
                  "-c:v libx264 -pix_fmt yuv420p -threads 1 -g 15 -bf 0 " +
                  movie));
  ASSERT_TRUE(journey::sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img +
                          " ::/DCIM ::/DCIM/100MEDIA && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + movie +
                          " ::/DCIM/100MEDIA/IMAG0001.MP4"));
  Camcorder::Options o;
  o.card = img;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 1.0);
  ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", from, 20)) << cam.since(from);
  cam.run_for(1);
  cam.key("ENTER", 1.0);
  ASSERT_TRUE(cam.wait_for("PLYR_VIDEO: hit target vpts", from, 20)) << cam.since(from);
  cam.run_for(1);
  from = cam.mark();
  cam.key("ENTER", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Button_Play()", from, 2)) << cam.since(from);
  // From here the camcorder takes the socket's lines at exact instants of
  // virtual time, whatever the host's load: played for `play_first`, the
  // picture then, the key pressed and held for the row's time with a
  // screen every step, and released.
  const journey::Rect middle{120, 70, 720, 100};  // the video plane between the top icons and the buttons
  auto level = [&] { return journey::mean_level(cam.screen(0), middle); };
  auto png = [&](int i) { return cam.home() + "/scan" + std::to_string(i) + ".png"; };
  std::vector<std::string> steps{"run " + std::to_string(long(k.play_first * 1000)), "screen 0 " + png(0),
                                 std::string("key press ") + k.key};
  const int shots = k.hold_ms / k.step_ms;
  for (int i = 1; i <= shots; ++i) {
    steps.push_back("run " + std::to_string(k.step_ms));
    steps.push_back("screen 0 " + png(i));
  }
  steps.push_back(std::string("key release ") + k.key);
  from = cam.mark();
  const std::vector<std::string> answers = cam.control_together(steps);
  ASSERT_EQ(answers, std::vector<std::string>(steps.size(), "ok"));
  std::vector<double> held;
  for (int i = 0; i <= shots; ++i) {
    journey::Screen s;
    ASSERT_TRUE(dsp::read_png_rgb(png(i), s.w, s.h, s.rgb)) << png(i);
    held.push_back(journey::mean_level(s, middle));
  }
  const double before = held.front();
  held.erase(held.begin());
  ASSERT_GT(before, 20) << "a picture plays";
  cam.run_for(1.0);
  const double after1 = level();
  cam.run_for(1.0);
  const double after2 = level();
  const std::string log = cam.since(from);
  if (std::getenv("VIREO_SCAN_VERBOSE")) {
    std::printf("before %.1f held", before);
    for (double h : held) std::printf(" %.1f", h);
    std::printf(" after %.1f %.1f\n%s\n", after1, after2, log.c_str());
  }
  // While held, each picture is further in the key's direction than the
  // one before (or the same picture), and together they went several
  // seconds of the movie further than playing goes in that time.
  double prev = before;
  for (size_t i = 0; i < held.size() && k.travel > 0; ++i) {
    EXPECT_GE(k.sign * (held[i] - prev), -1.0) << "screen " << i << " while " << k.key << " is held\n" << log;
    prev = held[i];
  }
  if (k.travel > 0) {
    EXPECT_GT(k.sign * (held.back() - before), k.travel * 3) << "more than " << k.travel << " s of the movie\n" << log;
  } else {
    // A scan that ends the movie at once: no picture from further ahead
    // than the few frames played until the scan starts (the movie's end
    // may blank the screen a moment while it goes back to its first
    // picture).
    for (size_t i = 0; i < held.size(); ++i)
      EXPECT_LE(k.sign * (before - held[i]), 2.0) << "screen " << i << " while " << k.key << " is held\n" << log;
  }
  if (!k.to_start) {
    // Released, the movie plays on forward from there.
    EXPECT_GT(after2, after1 + 1.0) << log;
    EXPECT_EQ(log.find("PB_Video_On_Message(C0000003)"), std::string::npos) << log;
  } else {
    // Back at the start the movie ends on its first picture (brightness 40
    // of the video range: 28 on the screen).
    EXPECT_NE(log.find("PB_Video_On_Message(C0000003)"), std::string::npos) << log;
    EXPECT_NEAR(after2, 28.0, 4.0) << log;
  }
  EXPECT_EQ(log.find("force_stop"), std::string::npos) << log;
  EXPECT_EQ(log.find("miss target vpts"), std::string::npos) << log;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  journey::sh("rm -rf " + dir);
}

INSTANTIATE_TEST_SUITE_P(Keys, ScanJourney, ::testing::ValuesIn(kScans),
                         [](const ::testing::TestParamInfo<Scan>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The journey of the owner who plays one movie after another on the movie
// screen: two movies of 45 pictures whose brightness tells each picture
// (a step a picture, the second two and a half steps brighter than the
// first), the first played from the chooser, Right steps to the second and
// plays it, Left back to the first and plays it again. The LCD is read
// every 16 ms (a picture stays two 60 Hz periods): each play shows every
// picture of its movie, in order, from its first one (a movie's format
// record is kept between the plays, and the next play must not start from
// where the last one left it).
constexpr int kPictures = 45;
constexpr double kStep = 4.0;              // brightness (video levels) per picture
constexpr double kBase[2] = {30.0, 40.0};  // the first picture's, per movie

// The screen's level of picture n of a movie: video levels shown at full
// range.
double level_of(int n, double base) { return (base + kStep * n - 16) * 255 / 219; }

// The pictures a play showed: the number of each screen's picture of that
// movie (-1 when it is none of them), from the first screen up to the
// first that is none or goes back (at the end the movie screen shows the
// first picture again).
std::vector<int> pictures_seen(const std::vector<double>& levels, double base) {
  std::vector<int> seen;
  for (double l : levels) {
    int best = -1;
    double err = 1e9;
    for (int n = 0; n < kPictures; ++n) {
      const double e = std::fabs(l - level_of(n, base));
      if (e < err) {
        err = e;
        best = n;
      }
    }
    const int n = err < kStep * 255 / 219 / 3 ? best : -1;
    if (!seen.empty() && (n < 0 || n < seen.back())) break;
    seen.push_back(n);
  }
  return seen;
}

TEST(PlayAfterJourney, EachMoviePlayedAfterAnotherShowsEveryPictureFromItsFirst) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mmd", "mcopy", "ffmpeg"}), "");
  const std::string dir = systest::new_dir("vireo_after_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null"));
  ASSERT_TRUE(journey::sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::/DCIM ::/DCIM/100MEDIA"));
  for (int i = 0; i < 2; ++i) {
    const std::string lum = std::to_string(int(kBase[i])) + "+4*N";
    const std::string movie = dir + "/IMAG000" + std::to_string(i + 1) + ".MP4";
    ASSERT_TRUE(
        journey::sh("ffmpeg -loglevel error -y -f lavfi -i \"color=c=black:s=320x180:r=30000/1001:d=1.5015,"
                    "format=yuv420p,geq=lum='" +
                    lum + "':cb=128:cr=128\" -frames:v 45 -c:v libx264 -pix_fmt yuv420p " + "-threads 1 -g 15 -bf 0 " +
                    movie + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + movie + " ::/DCIM/100MEDIA/"));
  }
  Camcorder::Options o;
  o.card = img;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  std::size_t from = cam.mark();
  cam.key("RECPLAY", 1.0);
  ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", from, 20)) << cam.since(from);
  cam.run_for(1);
  cam.key("ENTER", 1.0);
  ASSERT_TRUE(cam.wait_for("PLYR_VIDEO: hit target vpts", from, 20)) << cam.since(from);
  cam.run_for(1);
  // The video plane right of the volume buttons and above the button bar.
  const journey::Rect middle{200, 40, 700, 125};
  // Enter plays the open movie: the screens of the next 2.5 s.
  auto play = [&](int n) {
    std::vector<std::string> steps{"key press ENTER", "run 100", "key release ENTER"};
    std::vector<std::string> pngs;
    for (int i = 0; i < 160; ++i) {
      pngs.push_back(cam.home() + "/after" + std::to_string(n) + "_" + std::to_string(i) + ".png");
      steps.push_back("run 16");
      steps.push_back("screen 0 " + pngs.back());
    }
    std::vector<double> levels;
    const std::vector<std::string> answers = cam.control_together(steps);
    EXPECT_EQ(answers, std::vector<std::string>(steps.size(), "ok"));
    for (const std::string& png : pngs) {
      journey::Screen s;
      if (!dsp::read_png_rgb(png, s.w, s.h, s.rgb)) break;
      levels.push_back(journey::mean_level(s, middle));
      if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) unlink(png.c_str());
    }
    return levels;
  };
  // The movie on the screen, by its first picture.
  auto which = [&](double level) {
    return std::fabs(level - level_of(0, kBase[0])) < std::fabs(level - level_of(0, kBase[1])) ? 0 : 1;
  };
  std::vector<int> movies;
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n == 0 ? "first play" : n == 1 ? "the other movie, after Right" : "the first again, after Left");
    from = cam.mark();
    const std::vector<double> levels = play(n);
    ASSERT_FALSE(levels.empty());
    const int movie = which(levels.front());
    movies.push_back(movie);
    const std::vector<int> seen = pictures_seen(levels, kBase[movie]);
    std::string got;
    for (int k : seen) got += std::to_string(k) + " ";
    for (int k = 0; k < kPictures; ++k)
      EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << "picture " << k << " not shown: " << got;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), -1), 0) << got;
    EXPECT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 5)) << cam.since(from);
    EXPECT_EQ(cam.since(from).find("force_stop"), std::string::npos) << cam.since(from);
    EXPECT_EQ(cam.since(from).find("miss target vpts"), std::string::npos) << cam.since(from);
    cam.run_for(1);
    if (n == 2) break;
    from = cam.mark();
    cam.key(n == 0 ? "RIGHT" : "LEFT", 1.0);
    ASSERT_TRUE(cam.wait_for("PLYR_VIDEO: hit target vpts", from, 20)) << cam.since(from);
    cam.run_for(1);
  }
  ASSERT_EQ(movies.size(), 3u);
  EXPECT_NE(movies[0], movies[1]) << "Right opened the other movie";
  EXPECT_EQ(movies[0], movies[2]) << "Left opened the first movie again";
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  journey::sh("rm -rf " + dir);
}

}  // namespace

namespace {

// The journey of the owner who records a long movie that the camcorder
// splits into several files (the shell's `t app split`, small enough for
// a short movie; the camera's own AVI, and MP4 chosen with `t app
// muxfmt`) and reviews it at once with the record/play key: the files play
// as one movie, crossing from file to file, to one end in its duration of
// virtual time, with the sound of every file heard on the speaker. The
// player's end time, read on the console, is that of every picture of the
// files (counted by ffprobe on the card).
struct SplitWatch {
  const char* name;
  const char* muxfmt;  // the shell's `t app muxfmt` format, "" for the camera's own AVI
  const char* ext;
};
void PrintTo(const SplitWatch& w, std::ostream* os) { *os << w.name; }
class SplitWatchJourney : public ::testing::TestWithParam<SplitWatch> {};

TEST_P(SplitWatchJourney, ARecordingSplitIntoFilesPlaysAsOneMovie) {
  const SplitWatch& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe"}), "");
  Camcorder::Options o;
  o.args = {"--mic", "tone:1000"};
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (*w.muxfmt) {
    const std::string fmt = cam.shell(std::string("t app muxfmt ") + w.muxfmt);
    ASSERT_NE(fmt.find(std::string("app muxfmt: format 0x") + w.muxfmt), std::string::npos) << fmt;
  }
  ASSERT_NE(cam.shell("t app split 2 10").find("at 10 MiB: 0"), std::string::npos);
  const std::string rec = cam.record(24);
  ASSERT_NE(rec.find("@@Autosplit"), std::string::npos) << rec;
  const std::string line_out = cam.home() + "/line_out.wav";
  ASSERT_TRUE(cam.speaker_on(line_out));
  std::size_t from = cam.mark();
  const double t0 = cam.now();
  cam.key("RECPLAY", 0.2);
  ASSERT_TRUE(cam.wait_for("PB_Video_On_Message(C0000003)", from, 60)) << cam.since(from);
  const double played = cam.now() - t0;
  const std::string log = cam.since(from);
  cam.run_for(1.5);  // the speaker's file is brought up to date every second
  const journey::Heard heard = cam.speaker_off(line_out);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> files = card.files("/DCIM/100MEDIA", w.ext);
  ASSERT_GE(files.size(), 3u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  long pictures = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string host = cam.home() + "/split" + std::to_string(i) + ".mp4";
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + files[i], host));
    const std::string n = journey::output_of(
        "ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + host);
    ASSERT_GT(std::atol(n.c_str()), 0) << files[i];
    pictures += std::atol(n.c_str());
  }
  const double seconds = double(pictures) * 1001 / 30000;
  EXPECT_GT(played, 0.95 * seconds) << log;
  EXPECT_LT(played, 1.2 * seconds + 3) << log;
  // One crossing into each later file, one end of stream at the end of the
  // last picture of the last file.
  int crossings = 0;
  for (std::size_t at = log.find("DMGR: demux cross split files"); at != std::string::npos;
       at = log.find("DMGR: demux cross split files", at + 1))
    ++crossings;
  EXPECT_EQ(crossings, int(files.size()) - 1) << log;
  const std::size_t eos = log.find("DMGR: demux eos ");
  ASSERT_NE(eos, std::string::npos) << log;
  EXPECT_EQ(std::atoll(log.c_str() + eos + 16), pictures * 3003) << log.substr(eos, 60);
  EXPECT_EQ(log.find("force_stop"), std::string::npos) << log;
  EXPECT_EQ(log.find("miss target vpts"), std::string::npos) << log;
  // The microphone's tone through every file: the line out sounds for the
  // whole movie, the last file's sound too.
  std::printf("[ heard ] %.2f s of %.2f s at %.1f Hz\n", heard.seconds, seconds, heard.hz);
  EXPECT_NEAR(heard.hz, 1000, 20);
  EXPECT_GT(heard.seconds, seconds - 0.5) << "the line out sounded " << heard.seconds << " s of " << seconds << " s";
  EXPECT_LT(heard.seconds, seconds + 0.5);
}

const SplitWatch kSplitWatches[] = {
    {"the_cameras_own_avi", "", "AVI"},
    {"mp4", "3", "MP4"},
};
INSTANTIATE_TEST_SUITE_P(Files, SplitWatchJourney, ::testing::ValuesIn(kSplitWatches),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
