// The digital zoom on the whole camcorder: vireo-sim driven from its debug
// shell on the control socket, judged by the shell's answers and the
// console. The zoom table the camera registers at start-up is the 745-step
// 120x curve; a move of ten steps in arrives at step 10 and the module
// comes to rest; a jump beyond the table lands on its last step after the
// console's complaint (117x, the curve's last factor); a zoom out comes back to the wide end.
// The zoom shows in the movies: recorded zoomed in, the detailed scene's
// detail is larger by the zoom's factor, as its slow pan, measured on the
// movies' decoded pictures (ffmpeg), moves that much faster across them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"
#include "tests/system/journey_motion.h"

namespace {

using journey::Camcorder;

// The step the shell's status shows (-1 when it shows none).
int step_of(const std::string& status) {
  const std::string key = "current step: ";
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(status.c_str() + at + key.size());
}

// Waits until the zoom rests at `want` (the status asked once a second).
bool rests_at(Camcorder& cam, int want, int seconds) {
  for (int s = 0; s < seconds; ++s) {
    if (step_of(cam.shell("t ia2 -dzoom status")) == want) return true;
    cam.run_for(1);
  }
  return false;
}

TEST(DzoomJourney, TheShellZoomsInJumpsAndComesBack) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  EXPECT_NE(cam.shell("t ia2 -dzoom info").find("total steps: 745"), std::string::npos)
      << cam.shell("t ia2 -dzoom info");
  EXPECT_EQ(step_of(cam.shell("t ia2 -dzoom status")), 0);
  cam.shell("t ia2 -dzoom 0 5 10");
  ASSERT_TRUE(rests_at(cam, 10, 20)) << cam.shell("t ia2 -dzoom status");
  const std::size_t from = cam.mark();
  cam.shell("t ia2 -dzoom jump 900");
  ASSERT_TRUE(cam.wait_for("Incorrect target jump step 900 > max step 744", from, 20)) << cam.since(from);
  ASSERT_TRUE(rests_at(cam, 744, 20)) << cam.shell("t ia2 -dzoom status");
  // The last step is the curve's 117x.
  const std::string st = cam.shell("t ia2 -dzoom status");
  const std::size_t at = st.find("current zoom factor: ");
  ASSERT_NE(at, std::string::npos) << st;
  EXPECT_EQ(std::atoi(st.c_str() + at + 21), 117) << st;
  cam.shell("t ia2 -dzoom 1 1 800");
  ASSERT_TRUE(rests_at(cam, 0, 60)) << cam.shell("t ia2 -dzoom status");
  EXPECT_EQ(cam.since(from).find("Cannot move dzoom"), std::string::npos) << cam.since(from);
  // The warp windows followed every step without a complaint.
  const std::string all = cam.since(0);
  for (const char* bad : {"warp fail", "Dzoom only", "Cannot set zf", "Cannot set warp", "cap geo", "ssr_crop_info",
                          "cannot cover", "Cannot get frame timing", "Cannot get idsp freq"})
    EXPECT_EQ(all.find(bad), std::string::npos) << bad << "\n"
                                                << all.substr(all.find(bad) < 400 ? 0 : all.find(bad) - 400, 800);
}

// One movie of about 3.5 s, recorded from the record screen.
void record_movie(Camcorder& cam) {
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(3.5);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.since(stop);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.since(stop);
}

// The zoom factor the shell's status shows (0 when it shows none).
double factor_of(const std::string& status) {
  const std::size_t at = status.find("current zoom factor: ");
  return at == std::string::npos ? 0 : std::atof(status.c_str() + at + 21);
}

// A movie at the wide end and one zoomed in to step 300: the pan moves
// across the zoomed pictures by the zoom's factor more pixels.
TEST(DzoomJourney, TheZoomedMovieShowsTheSceneLarger) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  cam.run_for(1);
  record_movie(cam);
  cam.shell("t ia2 -dzoom jump 300");
  ASSERT_TRUE(rests_at(cam, 300, 20)) << cam.shell("t ia2 -dzoom status");
  const double factor = factor_of(cam.shell("t ia2 -dzoom status"));
  ASSERT_GT(factor, 2.0);
  cam.run_for(1);
  record_movie(cam);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::vector<std::string> movies = card.files("DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 2u);
  std::sort(movies.begin(), movies.end());
  // Pictures of 480 x 272; the shift over four pictures (the pan's 16
  // pixels of 1920 are 4 here at the wide end; its slower vertical pan is
  // searched for too), from every fourth picture on.
  constexpr unsigned kW = 480, kH = 272;
  double speed[2] = {0, 0};
  for (std::size_t m = 0; m < 2; ++m) {
    const std::string host = cam.home() + "/movie" + std::to_string(m) + ".avi";
    ASSERT_TRUE(card.copy_out("DCIM/100MEDIA/" + movies[m], host));
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(host, &err)) << movies[m] << ": " << err;
    const std::vector<std::vector<uint8_t>> pics = motion::pictures(host, cam.home(), kW, kH);
    ASSERT_GE(pics.size(), 90u) << movies[m];
    const std::vector<int> shifts = motion::shifts(pics, kW, kH, 40, 4, 4, 8);
    speed[m] = motion::typical(shifts);
    std::printf("%s: pan %.1f px per 4 pictures %s\n", movies[m].c_str(), speed[m],
                ::testing::PrintToString(shifts).c_str());
  }
  ASSERT_GE(speed[0], 2.0) << "the pan shows at the wide end";
  EXPECT_NEAR(speed[1] / speed[0], factor, 0.25 * factor) << "zoomed " << factor << "x";
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
}

// A photo taken while a zoomed-in movie records: the DSP holds one warp
// control for the movie and the still, and the movie keeps its own crop
// after the photo. The scene's slow pan crosses the movie's pictures as
// fast after the photo as before it (the zoom's factor faster than at the
// wide end); a movie that lost its crop to the still's would show the pan
// at the wide end's speed from the photo on.
TEST(DzoomJourney, APhotoDuringAZoomedMovieLeavesTheMoviesCrop) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "ffmpeg", "ffprobe", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  cam.shell("t ia2 -dzoom jump 300");
  ASSERT_TRUE(rests_at(cam, 300, 20)) << cam.shell("t ia2 -dzoom status");
  const double factor = factor_of(cam.shell("t ia2 -dzoom status"));
  ASSERT_GT(factor, 2.0);
  cam.run_for(1);
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(4);
  const std::size_t piv = cam.mark();
  cam.key("SHUT2", 0.2);
  ASSERT_TRUE(cam.wait_for("App_Func_Piv()", piv, 5)) << cam.since(piv);
  cam.run_for(5);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.since(stop);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.since(stop);
  cam.run_for(1);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  const std::vector<std::string> jpgs = card.files("DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), 1u) << ::testing::PrintToString(card.list("DCIM/100MEDIA")) << cam.since(piv);
  const std::string photo = cam.home() + "/piv.jpg";
  ASSERT_TRUE(card.copy_out("DCIM/100MEDIA/" + jpgs[0], photo));
  EXPECT_EQ(journey::exif(photo, "ImageWidth"), "1920");
  const std::vector<std::string> movies = card.files("DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u);
  const std::string host = cam.home() + "/movie.avi";
  ASSERT_TRUE(card.copy_out("DCIM/100MEDIA/" + movies[0], host));
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(host, &err)) << movies[0] << ": " << err;
  constexpr unsigned kW = 480, kH = 272;
  const std::vector<std::vector<uint8_t>> pics = motion::pictures(host, cam.home(), kW, kH);
  // About 4 s before the photo and 5 s after it, 30 pictures a second: the
  // pan's speed over the first 3 s and over the last 3.5 s.
  ASSERT_GE(pics.size(), 240u);
  const std::vector<std::vector<uint8_t>> before(pics.begin(), pics.begin() + 90);
  const std::vector<std::vector<uint8_t>> after(pics.end() - 105, pics.end());
  const std::vector<int> sb = motion::shifts(before, kW, kH, 40, 4, 4, 8);
  const std::vector<int> sa = motion::shifts(after, kW, kH, 40, 4, 4, 8);
  const double vb = motion::typical(sb), va = motion::typical(sa);
  std::printf("pan before the photo %.1f px per 4 pictures %s, after %.1f %s\n", vb,
              ::testing::PrintToString(sb).c_str(), va, ::testing::PrintToString(sa).c_str());
  // At the wide end the pan is about 4 pixels per 4 pictures here.
  ASSERT_GE(vb, 0.6 * 4 * factor) << "the zoomed pan shows before the photo";
  EXPECT_NEAR(va / vb, 1.0, 0.25) << "the movie keeps its " << factor << "x crop after the photo";
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
}

}  // namespace
