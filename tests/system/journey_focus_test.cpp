// The camcorder focuses by itself: on the record screen continuous AF
// brings the simulated lens's focus motor to the subject's in-focus
// position and follows the subject when it comes closer; a half press of
// the shutter searches the focus for the photo. Only the simulator's
// outside interfaces are used: the control socket's keys, scene and lens
// commands, the console, and the card's photos read with mtools and
// measured with ffmpeg.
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

struct Lens {
  bool ok = false;
  double focus = 0, in_focus = 0, depth = 0;
  int zoom = 0;
};

Lens lens(Camcorder& cam) {
  Lens l;
  const std::string a = cam.control("lens");
  int f = 0;
  l.ok = std::sscanf(a.c_str(), "ok focus %d in-focus %lf depth %lf zoom %d", &f, &l.in_focus, &l.depth, &l.zoom) == 4;
  l.focus = f;
  return l;
}

// Within a few steps of the peak: half a depth of field and two steps.
double tolerance(const Lens& l) { return 2.0 + l.depth / 2.0; }

// Polls the lens until it stands near its in-focus position (at most
// `seconds` of virtual time).
Lens settle(Camcorder& cam, double seconds) {
  Lens l;
  for (double t = 0; t < seconds; t += 0.5) {
    cam.run_for(0.5);
    l = lens(cam);
    if (l.ok && std::fabs(l.focus - l.in_focus) <= tolerance(l)) break;
  }
  return l;
}

TEST(FocusJourney, PreviewFocusesAndFollowsTheSubject) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // The subject at 1 m from the start; continuous AF has searched and
  // monitors within a few seconds.
  ASSERT_EQ(cam.control("scene distance 100"), "ok");
  cam.run_for(6);
  Lens l = settle(cam, 15);
  ASSERT_TRUE(l.ok) << cam.control("lens");
  EXPECT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();

  // The subject comes to 40 cm: the in-focus position moves and the lens
  // follows it.
  cam.run_for(2);
  ASSERT_EQ(cam.control("scene distance 40"), "ok");
  const Lens moved = lens(cam);
  ASSERT_GT(std::fabs(moved.in_focus - l.in_focus), tolerance(moved)) << "the subject's step does not show";
  l = settle(cam, 15);
  EXPECT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();

  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

// How far the focus stands from the subject's in-focus position while the
// zoom runs: in the depth of field and the focus's own tolerance there.
double lag(const Lens& l) { return std::fabs(l.focus - l.in_focus) / (tolerance(l) + l.depth); }

// Holds the TELE key until the zoom motor stands at `zoom` (or `seconds` of
// virtual time passed), reading the lens every frame; the largest lag seen
// while the zoom ran.
double zoom_tele_to(Camcorder& cam, int zoom, double seconds) {
  if (!cam.press("TELE")) return 1e9;
  double worst = 0;
  int last = -1;
  double still = 0;
  for (double t = 0; t < seconds && still < 1.0; t += 0.033) {
    cam.run_for(0.033);
    const Lens now = lens(cam);
    if (!now.ok) break;
    still = now.zoom == last ? still + 0.033 : 0;
    last = now.zoom;
    worst = std::max(worst, lag(now));
    if (now.zoom >= zoom) break;
  }
  if (!cam.release("TELE")) return 1e9;
  return worst;
}

// Zooming toward tele with the TELE key held: the subject's in-focus
// position moves with the zoom, and the focus follows it while the zoom
// runs (zoom tracking) and stands at it once the zoom has stopped. Near the
// wide end the lens map's curves of all distances from infinity to 1.2 m
// lie within a few steps of each other, closer than continuous AF finds
// the peak, so which curves the tracking follows is only known from a
// middle zoom on: the journey's zoom to tele starts there.
TEST(FocusJourney, TheFocusFollowsTheZoom) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene distance 150"), "ok");
  cam.run_for(6);
  Lens l = settle(cam, 15);
  ASSERT_TRUE(l.ok) << cam.control("lens");
  ASSERT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();
  // From the wide end to the middle; the focus found again there.
  const double from_wide = zoom_tele_to(cam, 1800, 10);
  std::printf("from the wide end: worst lag %.2f, now %s\n", from_wide, cam.control("lens").c_str());
  l = settle(cam, 15);
  ASSERT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();
  // Continuous AF monitors: the focus stands within its tolerance at two
  // readings half a second apart.
  for (double t = 0; t < 15; t += 0.5) {
    cam.run_for(0.5);
    const Lens now = lens(cam);
    if (now.ok && now.focus == l.focus && std::fabs(now.focus - now.in_focus) <= tolerance(now)) break;
    l = now;
  }
  l = lens(cam);
  ASSERT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();
  const Lens mid = l;
  // From the middle to the tele end.
  const double worst = zoom_tele_to(cam, 2851 + 83, 30);
  l = lens(cam);
  std::printf("from the middle: worst lag %.2f, now %s\n", worst, cam.control("lens").c_str());
  EXPECT_GT(l.zoom, mid.zoom + 800) << "the zoom did not run";
  EXPECT_GT(std::fabs(l.in_focus - mid.in_focus), 4 * tolerance(l)) << "the zoom did not move the in-focus position";
  // While the zoom ran the focus stayed within a depth of field and the
  // tolerance of its place.
  EXPECT_LT(worst, 1.0) << cam.tail();
  l = settle(cam, 15);
  EXPECT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

// ffmpeg's blur measure of a photograph (0 sharp, larger more blurred);
// negative when it gives none.
double blur_of(const std::string& jpg) {
  const std::string out = journey::output_of("ffmpeg -hide_banner -nostats -i '" + jpg +
                                             "' -vf blurdetect,metadata=print:file=- -f null -");
  const std::size_t at = out.find("lavfi.blur=");
  return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + 11);
}

// A half press on the record screen runs the still AF: the subject has
// just come closer and the continuous AF has not followed it yet; the
// search runs to its zone result, the lens stands at the subject's
// in-focus position and the photo taken with the full press is sharp. A
// full press straight through after the subject moved away again takes
// the picture at once, where the lens stands: that photo is blurred, as
// the measure shows.
TEST(FocusJourney, AHalfPressFocusesThePhoto) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(6);
  Lens l = settle(cam, 15);
  ASSERT_TRUE(l.ok) << cam.control("lens");
  ASSERT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();

  ASSERT_EQ(cam.control("scene distance 15"), "ok");
  const Lens off = lens(cam);
  ASSERT_GT(std::fabs(off.focus - off.in_focus), 4 * off.depth) << "the subject's step does not show";
  std::size_t from = cam.mark();
  ASSERT_TRUE(cam.press("SHUT1"));
  ASSERT_TRUE(cam.wait_for(" sf time: ", from, 20)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_FLock()", from, 20)) << cam.since(from);
  cam.run_for(0.5);
  l = lens(cam);
  EXPECT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.since(from);
  cam.key("SHUT2", 0.2);
  ASSERT_TRUE(cam.release("SHUT1"));
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Capture_Complete()", from, 20)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  cam.run_for(1.5);

  // Back to 3 m and at once the full press alone: no search.
  ASSERT_EQ(cam.control("scene distance 300"), "ok");
  const Lens before = lens(cam);
  ASSERT_GT(std::fabs(before.focus - before.in_focus), 4 * before.depth);
  from = cam.mark();
  cam.key("SHUT2", 0.2);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Capture_Complete()", from, 20)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  EXPECT_EQ(cam.since(from).find(" sf time: "), std::string::npos) << cam.since(from);
  cam.run_for(1);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), 2u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  double blur[2] = {};
  for (int i = 0; i < 2; ++i) {
    const std::string file = cam.home() + "/" + jpgs[i];
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[i], file)) << jpgs[i];
    blur[i] = blur_of(file);
    ASSERT_GE(blur[i], 0.0) << "ffmpeg measures no blur in " << jpgs[i];
  }
  EXPECT_LT(blur[0] * 2, blur[1]) << "the focused photo " << blur[0] << ", the one taken out of focus " << blur[1];
}

// The AF log from the console: the key file on the card gives the debug
// word that arms it (t ia2 -af cst, its key-file index 2, "check"); each
// still preparation of the photos is written to the card as
// d:\log_N.txt, numbered from 0, and mtools reads them: every line holds
// the record's sixteen numbers and ends with its newline.
TEST(FocusJourney, TheAfLogIsWrittenToTheCard) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mtype"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(3);
  cam.shell("echo key check 48864 > d:\\cat.txt");
  std::size_t from = cam.mark();
  cam.shell("t ia2 -af cst 0 0 0 0 2");
  ASSERT_TRUE(cam.wait_for("dump AF data ready", from, 5)) << cam.since(from);
  const std::string info = cam.shell("t ia2 -af capinfo");
  EXPECT_NE(info.find("AF capability:  All"), std::string::npos) << info;
  for (int i = 0; i < 2; ++i) {
    from = cam.mark();
    cam.photo();
    EXPECT_NE(cam.since(from).find("save af log file"), std::string::npos) << cam.since(from);
    cam.run_for(1);
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  for (const char* name : {"LOG_0.TXT", "LOG_1.TXT"}) {
    int st = 0;
    const std::string text = journey::output_of("MTOOLS_SKIP_CHECK=1 mtype -i " + card.volume() + " ::/" + name, &st);
    ASSERT_EQ(st, 0) << name << " is not on the card: " << ::testing::PrintToString(card.list("/"));
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      int n = 0;
      long v[17];
      char tail = 0;
      n = std::sscanf(line.c_str(), "%ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %c", &v[0], &v[1],
                      &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14],
                      &v[15], &tail);
      EXPECT_EQ(n, 16) << name << " line " << lines << ": \"" << line << "\"";
      ++lines;
      at = end + 1;
    }
    EXPECT_GT(lines, 0u) << name;
  }
}

}  // namespace
