// Long movies in a row on the same camcorder and NAND image, recorded with
// the record key: every one is on the card whole, and the camcorder and the
// simulator keep running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// Two 40 s MP4 movies in a row, then (VIREO_LONG_MOVIE_MINUTES, default 0:
// none in CI) one of that many minutes, on the same camcorder.
TEST(LongMovies, MoviesInARowAreWholeAndNothingFaults) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string out = cam.shell("t app muxfmt 3");
  ASSERT_NE(out.find("app muxfmt: format 0x3"), std::string::npos) << out;
  std::vector<double> lengths = {40, 40};
  if (const char* m = std::getenv("VIREO_LONG_MOVIE_MINUTES")) lengths.push_back(60.0 * std::atof(m));
  for (double s : lengths) {
    if (s <= 0) continue;
    SCOPED_TRACE(std::to_string(s) + " s");
    cam.record(s);
    ASSERT_NE(cam.control("time").substr(0, 2), "") << "the simulator ended: " << cam.tail();
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  std::string report;
  EXPECT_TRUE(cam.card().fsck_clean(&report)) << report;
  const std::vector<std::string> movies = cam.card().files("/DCIM/100MEDIA", "MP4");
  ASSERT_EQ(movies.size(), lengths.size()) << ::testing::PrintToString(cam.card().list("/DCIM/100MEDIA"));
  for (std::size_t i = 0; i < movies.size(); ++i) {
    const std::string host = cam.home() + "/m" + std::to_string(i) + ".mp4";
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[i], host)) << movies[i];
    const journey::Probe p = journey::probe(host);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NEAR(p.duration, lengths[i], 3.0) << movies[i];
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(host, &err)) << movies[i] << ": " << err;
  }
}

}  // namespace
