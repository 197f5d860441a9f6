// The owner who records while the camera shakes in their hands, on the
// whole camcorder: vireo-sim driven by its keys, its console and its
// control socket (the shake), judged by the movie on its card. The
// detailed scene pans slowly by itself; a shake turns the camera to and
// fro, the gyro senses the turn and the view moves with it. The movie
// shows it: the frame-to-frame shift of the picture, measured from the
// movie's decoded pictures, swings with the shake and stays even without
// one while the stabiliser is off; zoomed in, at the wide end and with the
// lens zoomed in to its tele end, the stabiliser switched on with its key
// takes most of the swing out. Every movie decodes to its end and the
// volume is clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"
#include "tests/system/journey_motion.h"

namespace {

using journey::Camcorder;

constexpr unsigned kW = 240, kH = 136;  // the pictures the shift is measured on
constexpr int kSearch = 24;
// Frames of a shake's period: the shakes below are at 2 Hz, 30 frames a second.
constexpr std::size_t kShakeFrames = 15;

std::vector<std::vector<uint8_t>> pictures(const std::string& file, const std::string& dir) {
  return motion::pictures(file, dir, kW, kH);
}
double spread(const std::vector<int>& s) { return motion::spread(s); }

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
  const std::vector<int> shifts = motion::shifts(pics, kW, kH, kSearch);
  const double s = spread(shifts);
  EXPECT_GE(s, r.min_spread) << ::testing::PrintToString(shifts);
  EXPECT_LE(s, r.max_spread) << ::testing::PrintToString(shifts);
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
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

// The step the shell's zoom status shows (-1 when it shows none).
int zoom_step(Camcorder& cam) {
  const std::string st = cam.shell("t ia2 -dzoom status");
  const std::size_t at = st.find("current step: ");
  return at == std::string::npos ? -1 : std::atoi(st.c_str() + at + 14);
}

// The owner records while the camera shakes, once with the stabiliser off
// and once after switching it on with its key: the second movie's
// frame-to-frame shift swings far less. Zoomed in, the stabiliser moves the
// zoomed window inside the sensor's picture; at the wide end its margin
// crops the picture, and it moves the crop within the margin.
struct ZoomRow {
  const char* name;
  int step;           // the digital zoom's step (0: the wide end)
  bool tele;          // the lens zoomed in to its tele end first (tele held)
  const char* shake;  // control command
  // The swing left with the stabiliser on, at most, of the swing without
  // (the correction comes a frame after the turn and leaves some).
  double left;
};

void PrintTo(const ZoomRow& r, std::ostream* os) { *os << r.name; }

// At the end of the zoom key's travel a turn moves the view 20 times as far
// as at the lens's wide end: a shake of one degree a second swings the
// picture as 20 do at the wide end, and the stabiliser, set up at the wide
// end when the camcorder started, must follow the lens to take it out.
const ZoomRow kZoomRows[] = {
    {"zoomed_in", 300, false, "gyro shake 8 0 2", 0.5},
    {"at_the_wide_end", 0, false, "gyro shake 16 0 2", 0.5},
    {"lens_at_its_tele_end", 0, true, "gyro shake 1 0 2", 0.5},
};

// The lens's zoom position as the shell shows it (-1 when it shows none).
int lens_zoom(Camcorder& cam) {
  const std::string st = cam.shell("t lens status");
  const std::size_t at = st.find(" zoom ");
  return st.find("lens state 3 ") == std::string::npos || at == std::string::npos ? -1 : std::atoi(st.c_str() + at + 6);
}

class StabiliserJourney : public ::testing::TestWithParam<ZoomRow> {};

TEST_P(StabiliserJourney, AShakenMovieIsSteadierWithTheStabiliserOn) {
  const ZoomRow& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "ffmpeg", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  if (r.tele) {
    // The start-up homes the lens to its wide end; tele is held until the
    // lens has come to its tele end (the stabiliser reports the focal
    // length and the zoom ratio on the way) and rests there.
    int at = -1;
    for (int s = 0; s < 30 && at < 0; ++s) {
      cam.run_for(1);
      at = lens_zoom(cam);
    }
    ASSERT_GE(at, 0) << cam.shell("t lens status");
    const std::size_t from = cam.mark();
    ASSERT_TRUE(cam.press("TELE"));
    EXPECT_TRUE(cam.wait_for("zp_focal=", from, 30)) << cam.since(from);
    // The zoom key's travel ends at the last row of the lens map (2830,
    // 21 steps short of the lens's own end).
    for (int s = 0, last = -2; s < 30 && at != last; ++s) {
      last = at;
      cam.run_for(1);
      at = lens_zoom(cam);
    }
    ASSERT_TRUE(cam.release("TELE"));
    cam.run_for(2);
    ASSERT_GE(lens_zoom(cam), 2830) << cam.shell("t lens status");
  }
  if (r.step != 0) {
    cam.shell("t ia2 -dzoom jump " + std::to_string(r.step));
    bool rests = false;
    for (int s = 0; s < 20 && !rests; ++s) {
      rests = zoom_step(cam) == r.step;
      if (!rests) cam.run_for(1);
    }
    ASSERT_TRUE(rests) << cam.shell("t ia2 -dzoom status");
  }
  ASSERT_EQ(cam.control(r.shake), "ok");
  cam.run_for(1);
  EXPECT_NE(cam.shell("t ia2 -eis status").find("enable: 0"), std::string::npos) << cam.tail();
  record_movie(cam);
  // The stabiliser's key: on, and running a second of frames later.
  const std::size_t on = cam.mark();
  cam.key("KEY_1C", 0.2);
  ASSERT_TRUE(cam.wait_for("HXC_IP_Set_Eis_Dis(pref_eis=0)", on, 10)) << cam.since(on);
  cam.run_for(3);
  EXPECT_NE(cam.shell("t ia2 -eis status").find("enable: 1"), std::string::npos) << cam.since(on);
  // The zoom stays where it was: the stabiliser's margin is no zoom step.
  EXPECT_EQ(zoom_step(cam), r.step);
  record_movie(cam);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::vector<std::string> movies = card.files("DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 2u);
  std::sort(movies.begin(), movies.end());
  double swings[2] = {0, 0};
  for (std::size_t m = 0; m < 2; ++m) {
    const std::string host = cam.home() + "/movie" + std::to_string(m) + ".avi";
    ASSERT_TRUE(card.copy_out("DCIM/100MEDIA/" + movies[m], host));
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(host, &err)) << movies[m] << ": " << err;
    const std::vector<std::vector<uint8_t>> pics = pictures(host, cam.home());
    ASSERT_GE(pics.size(), 90u) << movies[m];
    const std::vector<int> shifts = motion::shifts(pics, kW, kH, kSearch);
    swings[m] = motion::swing(shifts, kShakeFrames);
    std::printf("%s (stabiliser %s): swing %.2f %s\n", movies[m].c_str(), m ? "on" : "off", swings[m],
                ::testing::PrintToString(shifts).c_str());
  }
  EXPECT_GE(swings[0], 1.0) << "the shake shows without the stabiliser";
  EXPECT_LE(swings[1], swings[0] * r.left) << "the stabiliser takes the shake out";
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Zooms, StabiliserJourney, ::testing::ValuesIn(kZoomRows),
                         [](const ::testing::TestParamInfo<ZoomRow>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Rows, ShakeJourney, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
