// The camcorder white-balances what it records: the lens looks at the
// simulator's evenly lit grey chart under a warm (3200 K) or a cool
// (6500 K) light while a movie records, and ffmpeg's signalstats reads the
// movie back from the card: its first pictures carry the light's cast (the
// chroma away from grey), and the white balance brings the grey chart back
// to grey (U and V near 128) within a bounded time, where it stays. Each
// journey is a row of a table: the light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The mean U and V (0-255) of each picture of a movie, in display order
// (empty when ffmpeg cannot read it).
struct Chroma {
  double u = 0, v = 0;
};
std::vector<Chroma> chroma(const std::string& file, const std::string& dir) {
  const std::string stats = dir + "/uv.txt";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file +
                   " -map 0:v:0 -vf signalstats,metadata=print:file=" + stats + " -f null -"))
    return {};
  std::vector<Chroma> out;
  const std::string text = systest::read_file(stats);
  for (std::size_t at = text.find("UAVG="); at != std::string::npos; at = text.find("UAVG=", at + 5)) {
    Chroma c;
    c.u = std::strtod(text.c_str() + at + 5, nullptr);
    const std::size_t v = text.find("VAVG=", at);
    if (v == std::string::npos) break;
    c.v = std::strtod(text.c_str() + v + 5, nullptr);
    out.push_back(c);
  }
  return out;
}

double off_grey(const Chroma& c) { return std::fabs(c.u - 128) + std::fabs(c.v - 128); }

// Grey: U and V within this of 128 together; a visible cast is beyond
// kCast.
constexpr double kGrey = 4.0, kCast = 8.0;
// The white balance may take this many pictures to get there (16 s at 30
// a second: it moves a few percent of the way at each update) and holds
// it for the rest of the movie.
constexpr std::size_t kBound = 480;

struct LightRow {
  const char* name;
  int kelvin;
  int u_sign, v_sign;  // the cast's direction: warm light is red (V up) and not blue (U down)
};
void PrintTo(const LightRow& r, std::ostream* os) { *os << r.name; }

class AwbMovieJourney : public ::testing::TestWithParam<LightRow> {};

TEST_P(AwbMovieJourney, TheGreyChartComesBackToGreyInTheMovie) {
  const LightRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture flat"), "ok");
  cam.run_for(3);
  // The light changes as the movie starts.
  const std::size_t from = cam.mark();
  ASSERT_EQ(cam.control("scene kelvin " + std::to_string(row.kelvin)), "ok");
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(22);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.tail();
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.tail();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  const std::string host = cam.home() + "/grey.avi";
  ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], host));
  const std::vector<Chroma> c = chroma(host, cam.home());
  ASSERT_GE(c.size(), 600u) << "pictures: " << c.size();
  std::string trace;
  for (std::size_t i = 0; i < c.size(); i += 30)
    trace += "(" + std::to_string(int(c[i].u)) + "," + std::to_string(int(c[i].v)) + ") ";
  // The light's cast at the start, in its direction.
  EXPECT_GT(off_grey(c[2]), kCast) << trace;
  EXPECT_EQ((c[2].u > 128) - (c[2].u < 128), row.u_sign) << trace;
  EXPECT_EQ((c[2].v > 128) - (c[2].v < 128), row.v_sign) << trace;
  // Grey within the bound, and grey from there to the end.
  std::size_t grey_at = c.size();
  for (std::size_t i = 0; i < c.size(); ++i)
    if (off_grey(c[i]) <= kGrey) {
      grey_at = i;
      break;
    }
  EXPECT_LE(grey_at, kBound) << trace;
  for (std::size_t i = std::min(c.size(), grey_at + 30); i < c.size(); ++i)
    ASSERT_LE(off_grey(c[i]), kGrey) << "picture " << i << ": " << trace;
}

INSTANTIATE_TEST_SUITE_P(Light, AwbMovieJourney,
                         ::testing::Values(LightRow{"Warm3200K", 3200, -1, 1}, LightRow{"Cool6500K", 6500, 1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
