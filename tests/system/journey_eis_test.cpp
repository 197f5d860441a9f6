// The owner who records while the camera shakes in their hands, on the
// whole camcorder: vireo-sim driven by its keys, its console and its
// control socket (the shake), judged by the movie on its card. The
// detailed scene pans slowly by itself; a shake turns the camera to and
// fro, the gyro senses the turn and the view moves with it. The movie
// shows it: the frame-to-frame shift of the picture, measured from the
// movie's decoded pictures, swings with the shake and stays even without
// one; the stabiliser is off. Every movie decodes to its end and the
// volume is clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

constexpr unsigned kW = 240, kH = 136;  // the pictures the shift is measured on

// The luma pictures of a movie at kW x kH (empty when ffmpeg cannot read it).
std::vector<std::vector<uint8_t>> pictures(const std::string& file, const std::string& dir) {
  const std::string raw = dir + "/luma.raw";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file + " -map 0:v:0 -vf scale=" + std::to_string(kW) + ":" +
                   std::to_string(kH) + ":flags=area -pix_fmt gray -f rawvideo -y " + raw))
    return {};
  const std::string b = systest::read_file(raw);
  std::vector<std::vector<uint8_t>> out;
  for (std::size_t at = 0; at + kW * kH <= b.size(); at += kW * kH)
    out.emplace_back(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + kW * kH));
  return out;
}

// The horizontal shift of picture b against picture a (the view moved
// right by dx when a's content lies dx further right in a): the smallest
// mean absolute difference over the centre, within +-kSearch pixels.
constexpr int kSearch = 24;
int shift_x(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int best = 0;
  double best_sad = 1e300;
  const int x0 = kSearch, x1 = int(kW) - kSearch, y0 = 16, y1 = int(kH) - 16;
  for (int dx = -kSearch; dx <= kSearch; ++dx) {
    double sad = 0;
    for (int y = y0; y < y1; y += 2)
      for (int x = x0; x < x1; ++x) sad += std::abs(int(a[y * kW + x + dx]) - int(b[y * kW + x]));
    if (sad < best_sad) {
      best_sad = sad;
      best = dx;
    }
  }
  return best;
}

// The spread of the frame-to-frame shift: its mean absolute deviation
// from the median (the scene's own pan is the median).
double spread(const std::vector<int>& s) {
  std::vector<int> sorted = s;
  std::sort(sorted.begin(), sorted.end());
  const int median = sorted[sorted.size() / 2];
  double d = 0;
  for (int v : s) d += std::abs(v - median);
  return d / double(s.size());
}

struct Row {
  const char* name;
  const char* shake;              // control command ("" none)
  double min_spread, max_spread;  // pixels of a kW-wide picture
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"a_still_camera_gives_an_even_pan", "", 0, 1.0},
    {"a_shake_moves_the_picture", "gyro shake 40 0 2", 1.5, 100},
};

class ShakeJourney : public ::testing::TestWithParam<Row> {};

TEST_P(ShakeJourney, TheMovieShowsTheShake) {
  const Row& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  cam.run_for(2);
  // The stabiliser is off.
  EXPECT_NE(cam.shell("t ia2 -eis status").find("enable: 0"), std::string::npos) << cam.tail();
  if (*r.shake) {
    ASSERT_EQ(cam.control(r.shake), "ok");
  }
  cam.run_for(1);
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(1.5);
  cam.run_for(2);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.since(stop);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.since(stop);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  const std::vector<std::string> movies = card.files("DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u);
  const std::string host = cam.home() + "/movie.avi";
  ASSERT_TRUE(card.copy_out("DCIM/100MEDIA/" + movies[0], host));
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(host, &err)) << movies[0] << ": " << err;
  const std::vector<std::vector<uint8_t>> pics = pictures(host, cam.home());
  ASSERT_GE(pics.size(), 60u);
  std::vector<int> shifts;
  for (std::size_t i = 1; i < pics.size(); ++i) shifts.push_back(shift_x(pics[i - 1], pics[i]));
  const double s = spread(shifts);
  EXPECT_GE(s, r.min_spread) << ::testing::PrintToString(shifts);
  EXPECT_LE(s, r.max_spread) << ::testing::PrintToString(shifts);
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Rows, ShakeJourney, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
