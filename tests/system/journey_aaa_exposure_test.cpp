// The camcorder exposes its own pictures: the simulator's scene command
// steps the light the lens gets by 4 EV up and down while a movie records,
// and the movie, read back from the card by ffmpeg, shows each step as a
// jump of its brightness that the exposure loop takes back within a
// bounded number of frames. Photographs taken under different light carry
// the exposure the loop set for them: exiftool reads their exposure time,
// ISO and exposure index, which follow the light and equal what the
// camcorder's console shows for the still.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The mean luma (0-255) of each picture of a movie's video in display
// order (empty when ffmpeg cannot read it).
std::vector<double> lumas(const std::string& file, const std::string& dir) {
  const std::string stats = dir + "/yavg.txt";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file +
                   " -map 0:v:0 -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats +
                   " -f null -"))
    return {};
  std::vector<double> y;
  const std::string text = systest::read_file(stats);
  for (std::size_t at = text.find("YAVG="); at != std::string::npos; at = text.find("YAVG=", at + 5))
    y.push_back(std::strtod(text.c_str() + at + 5, nullptr));
  return y;
}

// A step of the light as the movie shows it: the first picture whose
// brightness left the settled level by more than kVisible, its direction,
// and the pictures until it is back within kSettled for kHold pictures in
// a row (-1: never).
struct Step {
  std::size_t at = 0;
  int sign = 0;
  long frames = -1;
};
constexpr double kVisible = 0.35;  // a third brighter or darker
constexpr double kSettled = 0.12;
constexpr std::size_t kHold = 10;

std::vector<Step> steps(const std::vector<double>& y, double level) {
  std::vector<Step> out;
  for (std::size_t i = 0; i < y.size();) {
    const double r = y[i] / level - 1.0;
    if (std::fabs(r) <= kVisible) {
      ++i;
      continue;
    }
    Step s;
    s.at = i;
    s.sign = r > 0 ? 1 : -1;
    std::size_t j = i, run = 0;
    for (; j < y.size() && run < kHold; ++j) run = std::fabs(y[j] / level - 1.0) <= kSettled ? run + 1 : 0;
    if (run == kHold) s.frames = long(j - kHold - i);
    out.push_back(s);
    i = j;
  }
  return out;
}

// The pictures the loop may take to follow a 4 EV step: 3 s at 30 frames a
// second (the exposure moves by up to a quarter of the error a frame and
// the sensor takes the shutter two frames after it is written).
constexpr long kBound = 90;

TEST(ExposureJourney, AMovieShowsEachStepOfTheLightTakenBackWithinBoundedFrames) {
  for (const char* tool : {"ffmpeg", "ffprobe"}) ASSERT_EQ(journey::missing_tools({tool}), "") << tool;
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  cam.run_for(4);
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  // 4 s at each light: the start, 4 EV brighter, the start again, 4 EV
  // darker.
  cam.run_for(4);
  for (int ev : {4, 0, -4}) {
    ASSERT_EQ(cam.control("scene ev " + std::to_string(ev)), "ok");
    cam.run_for(4);
  }
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.tail();
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.tail();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  const std::string host = cam.home() + "/steps.avi";
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], host));
  const std::vector<double> y = lumas(host, cam.home());
  ASSERT_GE(y.size(), 400u) << "pictures: " << y.size();
  // The settled brightness: the median of the movie's first 3 s.
  std::vector<double> first(y.begin() + 10, y.begin() + 90);
  std::nth_element(first.begin(), first.begin() + first.size() / 2, first.end());
  const double level = first[first.size() / 2];
  ASSERT_GT(level, 40.0) << "the settled picture is too dark to show a step";
  ASSERT_LT(level, 170.0) << "the settled picture is too bright to show a step";

  std::string trace;
  for (std::size_t i = 0; i < y.size(); i += 10) trace += std::to_string(int(y[i])) + " ";
  const std::vector<Step> s = steps(y, level);
  // Brighter (4 EV up), darker (back to the start from the exposure for
  // 4 EV more), darker (4 EV down): each back at the settled level in time.
  ASSERT_EQ(s.size(), 3u) << "level " << level << ", every 10th picture: " << trace;
  const int signs[3] = {1, -1, -1};
  for (std::size_t k = 0; k < s.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "step " << k << " at picture " << s[k].at);
    EXPECT_EQ(s[k].sign, signs[k]) << trace;
    EXPECT_GE(s[k].frames, 0) << "never settled: " << trace;
    EXPECT_LE(s[k].frames, kBound) << trace;
  }
  // About 4 s apart, as the light was stepped.
  EXPECT_NEAR(double(s[1].at - s[0].at), 120.0, 15.0);
  EXPECT_NEAR(double(s[2].at - s[1].at), 120.0, 15.0);
}

// The still's exposure as the console shows it: shutter index and ISO of
// " still ae : ...".
struct Shown {
  int shutter = -1, iso = -1;
};
Shown still_ae(Camcorder& cam) {
  const std::string out = cam.shell("t ia2 -ae info");
  Shown s;
  const std::size_t at = out.find(" still ae : ");
  if (at == std::string::npos) return s;
  const std::size_t sht = out.find("sht:", at), iso = out.find("ISO:", at);
  if (sht != std::string::npos) s.shutter = std::atoi(out.c_str() + sht + 4);
  if (iso != std::string::npos) s.iso = std::atoi(out.c_str() + iso + 4);
  return s;
}

// The sensor's exposure time of a shutter index: 1/30 s at 1012, halved
// every 128 indices.
double seconds_of(int shutter) { return std::exp2(-(shutter - 1012) / 128.0) / 29.97; }

// The built-in 3A and the demonstration algorithm the kernel command line's
// "algo=user" selects: either exposes each photo for its light.
class PhotoExposureJourney : public ::testing::TestWithParam<const char*> {};

TEST_P(PhotoExposureJourney, PhotosCarryTheExposureTheLoopSetForTheirLight) {
  ASSERT_EQ(journey::missing_tools({"exiftool"}), "");
  Camcorder::Options o;
  if (*GetParam() != '\0')
    o.args = {"--cmdline", std::string("demoapp=advthm demoapp=disp_dual lcd=a030dn01 ") + GetParam()};
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (*GetParam() != '\0') {
    ASSERT_NE(cam.log().find("[Demo algorithm]"), std::string::npos) << cam.tail();
  }
  struct Taken {
    int ev;
    Shown shown;
    std::string file;
  };
  std::vector<Taken> taken;
  for (int ev : {0, -3}) {
    ASSERT_EQ(cam.control("scene ev " + std::to_string(ev)), "ok");
    cam.run_for(4);
    cam.photo();
    taken.push_back({ev, still_ae(cam), ""});
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::vector<std::string> photos = cam.card().files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(photos.size(), taken.size()) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  for (std::size_t i = 0; i < photos.size(); ++i) {
    Taken& t = taken[i];
    SCOPED_TRACE(testing::Message() << photos[i] << " at " << t.ev << " EV");
    t.file = cam.home() + "/p" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + photos[i], t.file));
    ASSERT_GT(t.shown.shutter, 0);
    ASSERT_GT(t.shown.iso, 0);
    const double exposure = std::strtod(journey::output_of("exiftool -n -s3 -ExposureTime " + t.file).c_str(), nullptr);
    EXPECT_NEAR(exposure / seconds_of(t.shown.shutter), 1.0, 0.02) << exposure;
    EXPECT_EQ(journey::exif(t.file, "ISO"), std::to_string(t.shown.iso));
    EXPECT_EQ(std::atoi(journey::output_of("exiftool -n -s3 -ExposureIndex " + t.file).c_str()), t.shown.iso);
    const std::string warnings = journey::output_of("exiftool -validate -warning -a " + t.file);
    EXPECT_EQ(warnings.find("Warning"), std::string::npos) << warnings;
  }
  // Three EV less light: a longer exposure or more gain, and more light
  // gathered by well over one EV.
  const Taken &bright = taken[0], &dark = taken[1];
  EXPECT_TRUE(dark.shown.shutter < bright.shown.shutter || dark.shown.iso > bright.shown.iso)
      << bright.shown.shutter << "/" << bright.shown.iso << " then " << dark.shown.shutter << "/" << dark.shown.iso;
  const double gathered =
      seconds_of(dark.shown.shutter) * dark.shown.iso / (seconds_of(bright.shown.shutter) * bright.shown.iso);
  EXPECT_GT(std::log2(gathered), 1.5) << "the exposure follows the light";
}

INSTANTIATE_TEST_SUITE_P(Algorithms, PhotoExposureJourney, ::testing::Values("", "algo=user"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(*i.param ? "Demonstration" : "BuiltIn");
                         });

}  // namespace
