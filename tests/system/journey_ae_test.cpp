// The camcorder's exposure under the light of lamps and of the night. The
// simulator's scene lamps run on 50 or 60 Hz mains (scene flicker): the
// flicker measurement the console starts (t ia2 -3a flk) names the mains
// whose pulses it sees in the rows of the statistics. In a dark scene the
// night scene mode lets the exposure run longer than a frame of the video
// rate (slow shutter): the movie recorded then keeps its frame rate and
// its length, and is brighter than the one recorded before in the same
// dark. Night falling while a movie records: the sensor's frame takes two
// frame times of the movie, the DSP codes each sensor frame twice, and
// the movie keeps its rate and plays to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The mains the flicker measurement reports ("" when it reports none).
std::string measured_mains(Camcorder& cam) {
  const std::size_t from = cam.mark();
  cam.shell("t ia2 -3a flk");
  const std::string head = "------------flicker : ";
  if (!cam.wait_for(head, from, 30)) return "";
  const std::string out = cam.since(from);
  const std::size_t at = out.find(head) + head.size();
  return out.substr(at, out.find("Hz", at) - at);
}

// The video shutter index the console shows (" video ae : ... sht: N").
int video_shutter(Camcorder& cam) {
  const std::string out = cam.shell("t ia2 -ae info");
  const std::size_t at = out.find(" video ae : ");
  if (at == std::string::npos) return -1;
  const std::size_t sht = out.find("sht:", at);
  return sht == std::string::npos ? -1 : std::atoi(out.c_str() + sht + 4);
}

// The shutter indices of 1/120, 1/60 and 1/30 s on the camcorder's sensor
// (128 a halving): the exposures of whole pulses of 60 Hz mains lamps.
constexpr int kWholePulses[] = {1268, 1140, 1012};

// The menu's Setting page (three below the video page the menu opens on),
// its second item (TV), NTSC (the camcorder then takes the 60 Hz mains).
void choose_ntsc(Camcorder& cam) {
  for (const char* k : {"KEY_1B", "DOWN", "DOWN", "DOWN", "ENTER", "DOWN", "RIGHT", "KEY_1B", "KEY_1B"}) cam.key(k);
}

// On the 60 Hz mains' exposure (whole 1/120 s pulses) the pulses of lamps
// on 50 Hz mains show in the picture's rows, those of 60 Hz lamps do not.
TEST(AeJourney, TheFlickerMeasurementNamesTheMainsOfTheScenesLamps) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  choose_ntsc(cam);
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  cam.run_for(2);
  // The exposure on a plateau of the 60 Hz mains.
  const int shutter = video_shutter(cam);
  EXPECT_NE(std::find(std::begin(kWholePulses), std::end(kWholePulses), shutter), std::end(kWholePulses)) << shutter;
  for (const char* mains : {"50", "60", "50"}) {
    SCOPED_TRACE(std::string("lamps on ") + mains + " Hz mains");
    ASSERT_EQ(cam.control(std::string("scene flicker ") + mains), "ok");
    cam.run_for(2);
    EXPECT_EQ(measured_mains(cam), mains) << cam.tail(3000);
  }
  EXPECT_EQ(
      cam.control("scene flicker 55"),
      "error: usage: scene ev N (-8-8) | scene kelvin K (2800-7500) | scene picture bars|detailed|dark|flat|dots | "
      "scene distance CM (10-100000) | scene shading PERCENT (10-100) | scene flicker 50|60|off");
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

// The mean luma (0-255) of a movie's pictures between its seconds a and b.
double mean_luma(const std::string& file, const std::string& dir, double a, double b) {
  const std::string stats = dir + "/yavg.txt";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file + " -map 0:v:0 -vf trim=start=" + std::to_string(a) +
                   ":end=" + std::to_string(b) +
                   ",signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats + " -f null -"))
    return -1;
  const std::string text = systest::read_file(stats);
  double sum = 0;
  int n = 0;
  for (std::size_t at = text.find("YAVG="); at != std::string::npos; at = text.find("YAVG=", at + 5), ++n)
    sum += std::strtod(text.c_str() + at + 5, nullptr);
  return n ? sum / n : -1;
}

// The menu's Effect page (two below the video page the menu opens on), its
// first item (Scene), the third choice (Night).
void choose_night(Camcorder& cam) {
  for (const char* k :
       {"KEY_1B", "DOWN", "DOWN", "ENTER", "ENTER", "DOWN", "DOWN", "ENTER", "KEY_1B", "KEY_1B", "KEY_1B"})
    cam.key(k);
}

// The shutter index of 1/30 s on the camcorder's sensor.
constexpr int kFrameShutter = 1012;

TEST(AeJourney, TheNightSceneExposesLongerThanAFrameAndTheMovieKeepsItsRate) {
  for (const char* tool : {"ffmpeg", "ffprobe"}) ASSERT_EQ(journey::missing_tools({tool}), "") << tool;
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  ASSERT_EQ(cam.control("scene ev -6"), "ok");
  cam.run_for(4);
  const int normal = video_shutter(cam);
  cam.record(6);
  choose_night(cam);
  EXPECT_NE(cam.shell("t ia2 -ae scene").find("video scene mode : 8"), std::string::npos) << cam.tail(3000);
  cam.run_for(4);
  const int night = video_shutter(cam);
  cam.record(6);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  // Without slow shutter the exposure stops at one frame; the night scene
  // goes on to two.
  EXPECT_GE(normal, kFrameShutter);
  EXPECT_LT(night, kFrameShutter) << "normal " << normal;

  std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 2u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  std::sort(movies.begin(), movies.end());
  double luma[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(movies[i]);
    const std::string host = cam.home() + "/m" + std::to_string(i) + ".avi";
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[i], host));
    const journey::Probe p = journey::probe(host);
    ASSERT_TRUE(p.ok) << p.error;
    // The frame rate of the recording mode, whatever the shutter, and a
    // picture for each frame time of the movie.
    const std::string v = journey::output_of(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=r_frame_rate,nb_read_frames -of csv=p=0 " +
        host);
    ASSERT_EQ(v.rfind("30000/1001,", 0), 0u) << v;
    const double frames = std::strtod(v.c_str() + v.find(',') + 1, nullptr);
    EXPECT_NEAR(frames, p.duration * 30000.0 / 1001.0, 3.0) << v;
    EXPECT_NEAR(p.duration, 6.0, 1.0);
    luma[i] = mean_luma(host, cam.home(), 2.0, 5.0);
    ASSERT_GT(luma[i], 0);
  }
  // Twice the exposure: clearly brighter in the same dark.
  EXPECT_GT(luma[1], luma[0] * 1.3) << "before " << luma[0] << ", night " << luma[1];
}

// For each picture of a movie after its first, whether it repeats the one
// before: its mean difference from it (in a 160 x 90 grey copy) is below a
// quarter of the median difference of the movie's first two seconds. An
// empty list when ffmpeg cannot decode the movie.
std::vector<bool> repeats(const std::string& file, const std::string& dir) {
  constexpr std::size_t kW = 160, kH = 90, kPic = kW * kH;
  const std::string raw = dir + "/grey.raw";
  if (!journey::sh("ffmpeg -nostdin -v error -i " + file + " -map 0:v:0 -vf scale=" + std::to_string(kW) + ":" +
                   std::to_string(kH) + ",format=gray -f rawvideo -y " + raw))
    return {};
  const std::string pics = systest::read_file(raw);
  std::remove(raw.c_str());
  const std::size_t n = pics.size() / kPic;
  std::vector<double> diff;
  for (std::size_t k = 1; k < n; ++k) {
    double sum = 0;
    for (std::size_t i = 0; i < kPic; ++i)
      sum += std::abs(int(uint8_t(pics[k * kPic + i])) - int(uint8_t(pics[(k - 1) * kPic + i])));
    diff.push_back(sum / kPic);
  }
  if (diff.size() < 60) return {};
  std::vector<double> first(diff.begin(), diff.begin() + 60);
  std::nth_element(first.begin(), first.begin() + 30, first.end());
  const double still = first[30] / 4;
  std::vector<bool> out{false};
  for (double d : diff) out.push_back(d < still);
  return out;
}

// The longest run of pictures that alternate between a new picture and its
// repetition, from where it starts.
std::size_t longest_pairing(const std::vector<bool>& rep, std::size_t from, std::size_t to) {
  std::size_t best = 0, run = 0;
  for (std::size_t k = from + 1; k < to; ++k) {
    run = rep[k] != rep[k - 1] ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

TEST(AeJourney, NightFallingWhileAMovieRecordsTakesTwoFrameTimesAndTheMovieKeepsItsRate) {
  for (const char* tool : {"ffmpeg", "ffprobe"}) ASSERT_EQ(journey::missing_tools({tool}), "") << tool;
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  choose_night(cam);
  // Every command the DSP takes goes to its log from now on.
  cam.shell("dsputil set_debug 0 2");
  cam.run_for(3);
  // In daylight the night scene needs no more than a frame.
  EXPECT_GE(video_shutter(cam), kFrameShutter);
  const std::size_t rec = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", rec, 10)) << cam.since(rec);
  cam.run_for(3);
  // Night falls: the exposure goes beyond a frame, the sensor's frame
  // takes two and the DSP is asked to code each one twice.
  const std::size_t dark = cam.mark();
  ASSERT_EQ(cam.control("scene ev -6"), "ok");
  ASSERT_TRUE(cam.wait_for("[SS] set lens vsync fps:15", dark, 20)) << cam.since(dark);
  EXPECT_NE(cam.since(dark).find("VDSP upsample ratio = 2"), std::string::npos) << cam.since(dark);
  const std::string dsp = cam.shell("dmesg dsp -400");
  EXPECT_NE(dsp.find("cmd 0x200e seq"), std::string::npos) << dsp;
  cam.run_for(6);
  const int night = video_shutter(cam);
  EXPECT_LT(night, kFrameShutter);
  EXPECT_GT(night, kFrameShutter - 128) << "at most two frames";
  // Day again: one frame each.
  const std::size_t day = cam.mark();
  ASSERT_EQ(cam.control("scene ev 0"), "ok");
  ASSERT_TRUE(cam.wait_for("[SS] set lens vsync fps:30", day, 20)) << cam.since(day);
  EXPECT_NE(cam.since(day).find("VDSP upsample ratio = 1"), std::string::npos) << cam.since(day);
  cam.run_for(4);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.tail();
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.tail();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  const std::string host = cam.home() + "/m.avi";
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], host));
  std::string err;
  int frames = -1;  // the pictures the decode gave
  EXPECT_TRUE(journey::decodes_to_end(host, &err, &frames)) << err;
  const journey::Probe p = journey::probe(host);
  ASSERT_TRUE(p.ok) << p.error;
  const std::string v =
      journey::output_of("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + host);
  ASSERT_EQ(v, "30000/1001\n") << v;
  EXPECT_NEAR(frames, p.duration * 30000.0 / 1001.0, 3.0) << v;
  EXPECT_GT(p.duration, 12.0);
  // Every picture new in the daylight at both ends (the first two may
  // show one frame: the recording starts at any point of one); in the
  // night, pairs of one sensor frame for seconds on end once the exposure
  // has settled (while it moves, a repeated frame is drawn at the newer
  // gain).
  const std::vector<bool> rep = repeats(host, cam.home());
  ASSERT_GT(rep.size(), 360u);
  const std::size_t n = rep.size();
  std::string pattern;  // r: a repetition
  for (bool r : rep) pattern += r ? 'r' : '.';
  EXPECT_EQ(std::count(rep.begin() + 2, rep.begin() + 75, true), 0) << "the first 2.5 s\n" << pattern;
  EXPECT_EQ(std::count(rep.end() - 60, rep.end(), true), 0) << "the last 2 s\n" << pattern;
  EXPECT_GE(longest_pairing(rep, 90, n - 60), 60u) << "2 s of pairs in the night\n" << pattern;
}

}  // namespace
