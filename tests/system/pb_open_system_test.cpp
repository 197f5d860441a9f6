// Movies of every kind the camcorder meets, opened and played by its keys
// on the whole camcorder: the camera's own AVI and movies made by ffmpeg
// (AVI with H.264 or MJPEG and PCM or IMA ADPCM sound; MP4 with B
// pictures, its movie box first or last, an edit list that starts inside
// the media), copied onto the card with mtools. Each plays to its end in
// its duration of virtual time; a movie that cannot be opened leaves the
// camcorder usable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "tests/system/system_util.h"

namespace {

using systest::sh;

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ffprobe's duration of a file in seconds (0 when it cannot tell).
double probe_seconds(const std::string& file) {
  const std::string out = systest::scratch("vireo_pbopen_", "probe.txt");
  sh("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file + " >" + out + " 2>/dev/null");
  const double d = std::atof(systest::read_file(out).c_str());
  unlink(out.c_str());
  return d;
}

// A 6 s test picture at 29.97 frames/s without sound (PIC) or with a 48 kHz
// tone (SRC), and x264's coding (ffmpeg's arguments).
#define PIC "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=6 "
#define SRC PIC "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -ac 2 "
#define X264 "-c:v libx264 -pix_fmt yuv420p -threads 1 "

class MovieOpenOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "mkfs.fat", "mcopy", "mmd"})
      ASSERT_TRUE(sh(std::string("command -v ") + tool + " >/dev/null"))
          << tool << " is needed (Debian packages ffmpeg, dosfstools, mtools)";
    const std::vector<uint8_t> dsp_part = build_file("dsp.bin"), rom = build_file("romfs.bin");
    ASSERT_FALSE(dsp_part.empty());
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(dsp::program_dsp_partition(cam_.nand(), dsp_part), "");
    ASSERT_EQ(dsp::program_fw_partition(cam_.nand(), 9, rom), "");
    unlink(img_.c_str());
    ASSERT_TRUE(sh("mkfs.fat -F 16 -s 32 -C " + img_ + " 262144 >/dev/null"));
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mmd -i " + img_ + " ::/DCIM ::/DCIM/100MEDIA"));
  }
  void TearDown() override {
    if (const char* dump = std::getenv("VIREO_PB_TRANSCRIPT")) std::ofstream(dump) << cam_.transcript();
    if (cam_.machine().powered()) cam_.power_cut();
    unlink(img_.c_str());
    for (const std::string& f : files_) unlink(f.c_str());
  }
  // A file made by a shell command (OUT names it) copied onto the card.
  void put_on_card(const std::string& make, const std::string& name) {
    const std::string file = systest::scratch("vireo_pbopen_", name);
    files_.push_back(file);
    ASSERT_TRUE(sh("OUT=" + file + "; " + make)) << make;
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " " + file + " ::/DCIM/100MEDIA/" + name));
  }
  void boot() {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
    ASSERT_EQ(ctl_.execute("card insert " + img_), "ok");
    ASSERT_TRUE(cam_.wait_for("Card inserted: D", 20 * sim::kSec)) << cam_.transcript();
    ASSERT_TRUE(systest::wait_touch_after_first_preview(cam_, 10 * sim::kSec)) << cam_.transcript();
    cam_.run_for(1 * sim::kSec);
  }
  // A key held 0.25 s; the log it caused.
  std::string key(const std::string& name, sim::Time after = 750 * sim::kMs) {
    const size_t from = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(250 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
    cam_.run_for(after);
    return cam_.transcript().substr(from);
  }
  bool wait(const std::string& text, size_t from, sim::Time limit = 20 * sim::kSec) {
    return cam_.wait_for(text, limit, from);
  }
  // The virtual time since power-on, from the control channel.
  double now() {
    const std::string t = ctl_.execute("time");
    return t.rfind("ok ", 0) == 0 ? std::atof(t.c_str() + 3) : -1;
  }
  // Record mode's play key, then (at the chooser) Left and Enter: the
  // movie screen with the card's movie opened on its first picture.
  void open_movie_screen() {
    const size_t from = cam_.transcript().size();
    key("IR_RETURN", 3 * sim::kSec);
    if (cam_.transcript().find("App_PB_Main_Start()", from) != std::string::npos) {
      key("LEFT");
      key("ENTER");
    }
    ASSERT_TRUE(wait("PB_Video_Func_FileOpen_Play(nMode= 0)", from)) << cam_.transcript().substr(from);
    cam_.run_for(3 * sim::kSec);
  }
  // Enter plays the opened movie; the virtual seconds until the screen
  // hears its end (-1 when it does not end within the limit).
  double play_to_end(double limit_s) {
    const size_t from = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("key press ENTER"), "ok");
    if (!wait("PB_Video_On_Button_Play()", from, 2 * sim::kSec)) return -1;
    const double t0 = now();
    cam_.run_for(200 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release ENTER"), "ok");
    if (!wait("PB_Video_On_Message(C0000003)", from, sim::Time(limit_s * sim::kSec))) return -1;
    return now() - t0;
  }

  std::string img_ = systest::scratch("vireo_pbopen_", "card.img");
  std::vector<std::string> files_;
  harness::Camcorder cam_;
  simprog::Control ctl_{cam_};
};

// The camera's own movie in its default container (AVI, H.264 with IMA
// ADPCM sound), recorded, the camcorder switched off and on, played back
// to its end.
TEST_F(MovieOpenOnCamcorder, TheCamerasOwnAviPlaysToItsEnd) {
  boot();
  const size_t from = cam_.transcript().size();
  key("RECORD", 6 * sim::kSec);
  const size_t stop = cam_.transcript().size();
  key("RECORD");
  ASSERT_TRUE(wait(".AVI closed", stop)) << cam_.transcript().substr(from);
  ASSERT_TRUE(wait("App_Rec_On_Mode_Preview()", stop)) << cam_.transcript().substr(from);
  cam_.run_for(2 * sim::kSec);
  const std::string movie = systest::scratch("vireo_pbopen_", "own.avi");
  files_.push_back(movie);
  cam_.power_cut();
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img_ + " ::/DCIM/100MEDIA/IMAG0001.AVI " + movie));
  const double seconds = probe_seconds(movie);
  ASSERT_GT(seconds, 4.0) << movie;
  ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
  ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
  ASSERT_TRUE(systest::wait_touch_after_first_preview(cam_, 10 * sim::kSec)) << cam_.transcript();
  cam_.run_for(1 * sim::kSec);
  open_movie_screen();
  const double played = play_to_end(3 * seconds + 10);
  EXPECT_NEAR(played, seconds, 0.05 * seconds) << cam_.transcript();
}

// A movie that cannot be played (an AVI cut short: its index lost) opened
// from record mode again and again: each time the movie screen gives up on
// it and the camcorder comes back to record mode, where the record key
// records; nothing of the failed opens is left behind (no file stream
// runs out).
TEST_F(MovieOpenOnCamcorder, AMovieThatCannotBeOpenedLeavesTheCamcorderUsable) {
  put_on_card(PIC X264 "$OUT.a.avi && head -c $(( $(stat -c %s $OUT.a.avi) / 2 )) $OUT.a.avi > $OUT && rm $OUT.a.avi",
              "IMAG0001.AVI");
  boot();
  const size_t from = cam_.transcript().size();
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const size_t at = cam_.transcript().size();
    key("IR_RETURN", 3 * sim::kSec);
    if (cam_.transcript().find("App_PB_Main_Start()", at) != std::string::npos) {
      key("LEFT");
      key("ENTER");
    }
    ASSERT_TRUE(wait("App_Rec_Start()", at, 20 * sim::kSec)) << cam_.transcript().substr(at);
    cam_.run_for(2 * sim::kSec);
  }
  const std::string log = cam_.transcript().substr(from);
  EXPECT_NE(log.find("is not valid"), std::string::npos) << log;
  EXPECT_EQ(log.find("too many instances"), std::string::npos) << log;
  const size_t rec = cam_.transcript().size();
  key("RECORD", 3 * sim::kSec);
  EXPECT_TRUE(wait("record pipe BA001043 (0)", rec, 3 * sim::kSec)) << cam_.transcript().substr(rec);
  key("RECORD");
  EXPECT_TRUE(wait(".AVI closed", rec)) << cam_.transcript().substr(rec);
}

// A movie made by ffmpeg: its name on the card and the commands that make
// it (OUT names the file). ffmpeg's MP4 with B pictures carries an edit
// list that starts the presentation at the first picture's composition
// time.
struct Made {
  const char* name;
  const char* card_name;
  const char* make;
};

class MadeMovieOnCamcorder : public MovieOpenOnCamcorder, public ::testing::WithParamInterface<Made> {};

const Made kMade[] = {
    {"AviH264ImaAdpcm", "IMAG0001.AVI", SRC X264 "-c:a adpcm_ima_wav $OUT"},
    {"AviH264Silent", "IMAG0001.AVI", PIC X264 "$OUT"},
    {"AviMjpegImaAdpcm", "IMAG0001.AVI", SRC "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a adpcm_ima_wav $OUT"},
    {"AviMjpegSilent", "IMAG0001.AVI", PIC "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p $OUT"},
    {"Mp4BFramesMovieLast", "IMAG0001.MP4", PIC X264 "-bf 3 $OUT"},
    {"Mp4BFramesMovieFirst", "IMAG0001.MP4", PIC X264 "-bf 3 -movflags +faststart $OUT"},
    {"Mp4EditListInsideTheMedia", "IMAG0001.MP4",
     PIC X264 "-bf 3 $OUT.a.mp4 && ffmpeg -loglevel error -y -ss 1.1 -i $OUT.a.mp4 -c copy $OUT && rm $OUT.a.mp4"},
};

// Played to its end by the movie screen's Enter, in its duration (ffprobe's)
// of virtual time within 5 %.
TEST_P(MadeMovieOnCamcorder, PlaysToItsEnd) {
  const Made& m = GetParam();
  put_on_card(m.make, m.card_name);
  const double seconds = probe_seconds(files_.back());
  ASSERT_GT(seconds, 3.0) << m.make;
  boot();
  open_movie_screen();
  const double played = play_to_end(3 * seconds + 10);
  EXPECT_NEAR(played, seconds, 0.05 * seconds) << cam_.transcript();
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MadeMovieOnCamcorder, ::testing::ValuesIn(kMade),
                         [](const ::testing::TestParamInfo<Made>& i) { return std::string(i.param.name); });

// ffmpeg's decode of a movie: the MD5 of each picture (framemd5).
std::vector<std::string> ffmpeg_framemd5(const std::string& movie) {
  const std::string out = systest::scratch("vireo_pbopen_", "framemd5.txt");
  std::vector<std::string> md5s;
  if (!sh("ffmpeg -loglevel error -y -i " + movie + " -an -f framemd5 " + out)) return md5s;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 2));
  }
  unlink(out.c_str());
  return md5s;
}

class MadeMoviePictures : public MovieOpenOnCamcorder, public ::testing::WithParamInterface<Made> {};

// ffmpeg's AVI (its legacy index only) with H.264 or Motion JPEG pictures:
// every picture the DSP shows while the movie plays equals ffmpeg's decode
// of the file, each once and all of them.
TEST_P(MadeMoviePictures, TheDspShowsThePicturesFfmpegDecodes) {
  const Made& m = GetParam();
  put_on_card(m.make, m.card_name);
  const std::vector<std::string> want = ffmpeg_framemd5(files_.back());
  ASSERT_EQ(want.size(), 30u) << m.make;
  boot();
  open_movie_screen();
  ASSERT_GT(play_to_end(20), 0) << cam_.transcript();
  std::vector<std::string> shown;
  for (const dsp::DecodeRecord& r : cam_.dsp().decoder().decode_log())
    if ((shown.empty() || shown.back() != r.md5) && shown.size() < want.size()) shown.push_back(r.md5);
  EXPECT_EQ(shown, want);
}

#define PIC1 "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=1 "

const Made kPictures[] = {
    {"AviH264", "IMAG0001.AVI", PIC1 X264 "$OUT"},
    {"AviMjpeg", "IMAG0001.AVI", PIC1 "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p $OUT"},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MadeMoviePictures, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<Made>& i) { return std::string(i.param.name); });

}  // namespace
