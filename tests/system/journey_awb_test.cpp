// The camcorder white-balances what it records: the lens looks at the
// simulator's evenly lit grey chart under a warm (3200 K) or a cool
// (6500 K) light while a movie records, and ffmpeg's signalstats reads the
// movie back from the card: its first pictures carry the light's cast (the
// chroma away from grey), and the white balance brings the grey chart back
// to grey (U and V near 128) within a bounded time, where it stays. Each
// journey is a row of a table: the light.
//
// The colour effects of the scene menu: a photograph taken after choosing
// one in the menu shows it (ffmpeg's signalstats reads the photograph: no
// colour at all for black and white, U below and V above grey all over for
// sepia), where the photograph of the automatic scene has its colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The chroma of a photograph as ffmpeg's signalstats reads it: the mean,
// lowest and highest U and V.
struct PhotoChroma {
  double uavg = -1, vavg = -1, umin = -1, umax = -1, vmin = -1, vmax = -1;
};
PhotoChroma photo_chroma(const std::string& file, const std::string& dir) {
  PhotoChroma c;
  const std::string stats = dir + "/photo_uv.txt";
  if (!journey::sh("ffmpeg -nostdin -loglevel error -i " + file + " -vf signalstats,metadata=print:file=" + stats +
                   " -f null -"))
    return c;
  const std::string text = systest::read_file(stats);
  auto value = [&text](const char* key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1.0 : std::strtod(text.c_str() + at + std::strlen(key), nullptr);
  };
  c.uavg = value("UAVG=");
  c.vavg = value("VAVG=");
  c.umin = value("UMIN=");
  c.umax = value("UMAX=");
  c.vmin = value("VMIN=");
  c.vmax = value("VMAX=");
  return c;
}

// A choice of the scene menu (Effect -> Scene): DOWN presses from the
// automatic scene the choices start on, and what the photograph must show.
struct EffectRow {
  const char* name;
  int downs;
  double u, v;  // every pixel's U and V near these (the colour of the effect)
};
void PrintTo(const EffectRow& r, std::ostream* os) { *os << r.name; }

class EffectJourney : public ::testing::TestWithParam<EffectRow> {};

TEST_P(EffectJourney, APhotographShowsTheColourEffectOfTheSceneMenu) {
  const EffectRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"ffmpeg", "mcopy"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // A photograph of the automatic scene: the colour bars in their colours.
  cam.photo();
  // The menu opens on its video page: two pages down is the effect page,
  // whose first item is the scene; its choices start on the automatic
  // scene.
  const std::size_t from = cam.mark();
  for (const char* k : {"KEY_1B", "DOWN", "DOWN", "ENTER", "ENTER"}) cam.key(k);
  for (int i = 0; i < row.downs; ++i) cam.key("DOWN");
  cam.key("ENTER");
  ASSERT_TRUE(cam.wait_for("Menu_Scene_Set(idx = " + std::to_string(row.downs) + ")", from, 10)) << cam.since(from);
  // Back to the record screen.
  for (const char* k : {"KEY_1B", "KEY_1B", "KEY_1B"}) cam.key(k);
  cam.run_for(1);
  cam.photo();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const std::vector<std::string> photos = cam.card().files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(photos.size(), 2u) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  PhotoChroma shot[2];
  for (int i = 0; i < 2; ++i) {
    const std::string host = cam.home() + "/photo" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + photos[i], host));
    shot[i] = photo_chroma(host, cam.home());
    ASSERT_GE(shot[i].uavg, 0) << "ffmpeg could not read " << photos[i];
  }
  // The automatic scene's photograph has colours far apart.
  EXPECT_GT(shot[0].umax - shot[0].umin, 60.0);
  EXPECT_GT(shot[0].vmax - shot[0].vmin, 60.0);
  // The effect's photograph one colour all over.
  SCOPED_TRACE(testing::Message() << "U " << shot[1].umin << ".." << shot[1].umax << " V " << shot[1].vmin << ".."
                                  << shot[1].vmax);
  EXPECT_NEAR(shot[1].uavg, row.u, 3.0);
  EXPECT_NEAR(shot[1].vavg, row.v, 3.0);
  EXPECT_LT(shot[1].umax - shot[1].umin, 12.0);
  EXPECT_LT(shot[1].vmax - shot[1].vmin, 12.0);
}

// A scene mode of the menu changes the picture: in dim light the night
// scene (the third choice) lets the exposure run longer than the automatic
// scene does, so the preview the LCD shows is brighter.
TEST(SceneModeJourney, TheNightSceneOfTheMenuBrightensADimPreview) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  ASSERT_EQ(cam.control("scene ev -6"), "ok");
  cam.run_for(6);
  const journey::Screen before = cam.screen();
  const std::size_t from = cam.mark();
  for (const char* k : {"KEY_1B", "DOWN", "DOWN", "ENTER", "ENTER", "DOWN", "DOWN", "ENTER"}) cam.key(k);
  ASSERT_TRUE(cam.wait_for("Menu_Scene_Set(idx = 2)", from, 10)) << cam.since(from);
  for (const char* k : {"KEY_1B", "KEY_1B", "KEY_1B"}) cam.key(k);
  cam.run_for(6);
  const journey::Screen after = cam.screen();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const double a = journey::mean_level(before, journey::whole(before)),
               b = journey::mean_level(after, journey::whole(after));
  EXPECT_GT(b, a * 1.15) << "auto " << a << ", night " << b;
}

// Black and white: no colour; sepia: U 25 below and V 25 above grey.
INSTANTIATE_TEST_SUITE_P(Effects, EffectJourney,
                         ::testing::Values(EffectRow{"BlackAndWhite", 4, 128, 128}, EffectRow{"Sepia", 5, 103, 153}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
