// Journeys of the frame-rate monitors, each a row of a table: the
// camcorder's preview and its movies watched at the rate of the DSP's video
// interrupts. The console tells when the VDSP watch was validated and, at
// the end of a movie, how many frames were encoded against the time that
// passed; the movie ffprobe reads holds those frames, and nothing was late,
// dropped or out of sync.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Watched {
  const char* name;
  double record_s;     // 0: the preview only
  const char* muxfmt;  // the shell's `t app muxfmt` code (with a movie)
  const char* ext;
};

const Watched kWatched[] = {
    {"preview", 0, nullptr, nullptr},
    {"mp4_movie", 8, "3", "MP4"},
    {"avi_movie", 5, "25", "AVI"},
};

void PrintTo(const Watched& w, std::ostream* os) { *os << w.name; }

// The number after `key` in the text, -1 when absent.
double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

class FrameRateMonitorJourney : public ::testing::TestWithParam<Watched> {};

TEST_P(FrameRateMonitorJourney, TheConsoleTellsTheWatch) {
  const Watched& w = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // The preview's VDSP watch reports itself once its three seconds passed.
  ASSERT_TRUE(cam.wait_for("past validating Vdsp monitor.", 0, 10)) << cam.tail();
  const double validated = number_after(cam.log(), "FRMON_VDSP: ");
  EXPECT_GT(validated, 3000);
  EXPECT_LT(validated, 3100);
  if (w.record_s > 0) {
    const std::string set = cam.shell(std::string("t app muxfmt ") + w.muxfmt);
    ASSERT_NE(set.find("app muxfmt: format"), std::string::npos) << set;
    std::size_t from = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
    cam.run_for(w.record_s);
    from = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for(" closed (", from, 20)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
    const std::string stop = cam.since(from);
    ASSERT_NE(stop.find("TSRA_FRMON_AVSYNC: Stop recording. encoding frate: 29.970030frm/sec"), std::string::npos)
        << stop;
    const double total = number_after(stop, "total encoded frm: ");
    const double expected = number_after(stop, "expected encoded frm: ");
    EXPECT_NE(stop.find("dropped audio smp: 0, upsample audio smp: 0, smp freq: 48000smp/sec"), std::string::npos)
        << stop;
    // The watch started 16 frames into the movie; the frames came on time.
    EXPECT_GT(total, (w.record_s - 1) * 29.97) << stop;
    EXPECT_NEAR(total, expected, 3) << stop;
    cam.run_for(1);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
    const auto movies = cam.card().files("/DCIM/100MEDIA", w.ext);
    ASSERT_EQ(movies.size(), 1u);
    const std::string file = cam.home() + "/movie." + w.ext;
    ASSERT_TRUE(cam.card().copy_out("/DCIM/100MEDIA/" + movies[0], file));
    const std::string frames = journey::output_of(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + file);
    const int n = std::atoi(frames.c_str());
    // The movie holds the watched frames, the 16 before the start and the
    // rest of the last GOP.
    EXPECT_GE(n, int(total) + 16) << frames;
    EXPECT_LE(n, int(total) + 16 + 30) << frames;
  } else {
    cam.run_for(5);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const std::string log = cam.log();
  EXPECT_EQ(log.find("TSRA_FRMON_VDSP: Dropped"), std::string::npos) << log;
  EXPECT_EQ(log.find("TSRA_FRMON_VDSP: Frames arrived earlier"), std::string::npos) << log;
  EXPECT_EQ(log.find("OFFSYNC"), std::string::npos) << log;
  EXPECT_EQ(log.find("lost VDSP"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Watched, FrameRateMonitorJourney, ::testing::ValuesIn(kWatched),
                         [](const ::testing::TestParamInfo<Watched>& i) { return std::string(i.param.name); });

}  // namespace
