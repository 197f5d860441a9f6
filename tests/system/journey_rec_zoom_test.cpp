// The owner who zooms in and then records, on the whole camcorder: vireo-sim
// driven by its keys, judged by its console and its card. Tele held zooms
// the lens in; back on the preview its zoom bar stays up while the lens is
// away from the wide end. The record key starts a movie: the start hides
// the preview's indications and draws the zoom bar again for the
// recording, and while the movie records the lens zooms at its own top
// speed, not at the preview's double speed, whose motor noise the
// microphone would hear; after the stop the preview's speed is back. At
// the wide end no bar is drawn. The movie on the card decodes to its end
// and the volume is clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Row {
  const char* name;
  double tele_s;  // how long tele is held before the recording (0: not at all)
  bool bar;       // the recording's screen shows the zoom bar
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"zoomed_in_the_bar_stays_on_the_recording", 1.5, true},
    {"at_the_wide_end_no_bar", 0, false},
};

class RecordZoomJourney : public ::testing::TestWithParam<Row> {};

TEST_P(RecordZoomJourney, TheRecordingShowsTheZoomAndZoomsAtTheLensSpeed) {
  const Row& r = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // The start-up homes the lens: ready at the wide end.
  bool lens = false;
  for (int s = 0; s < 30 && !lens; ++s) {
    cam.run_for(1);
    lens = cam.shell("t lens status").find("lens state 3 ") != std::string::npos;
  }
  ASSERT_TRUE(lens) << cam.shell("t lens status");
  if (r.tele_s > 0) {
    ASSERT_TRUE(cam.press("TELE"));
    cam.run_for(r.tele_s);
    ASSERT_TRUE(cam.release("TELE"));
  }
  // The zoom key's own bar goes with its timer; the preview's stays.
  cam.run_for(5);
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("HXC_GUI_Recording(1, ", from, 5)) << cam.since(from);
  cam.run_for(1.5);
  const std::string start = cam.since(from);
  // While the movie records the lens's own top speed.
  EXPECT_NE(start.find("oz_max_speed = 900"), std::string::npos) << start;
  if (r.bar) {
    // The last word of the start on the zoom bar draws it.
    const std::size_t last = start.rfind("HXC_GUI_Preview_Zoom(");
    ASSERT_NE(last, std::string::npos) << start;
    EXPECT_EQ(start.compare(last, 23, "HXC_GUI_Preview_Zoom(1,"), 0) << start;
  } else {
    EXPECT_EQ(start.find("HXC_GUI_Preview_Zoom(1,"), std::string::npos) << start;
  }
  cam.run_for(2);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 30)) << cam.since(stop);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 30)) << cam.since(stop);
  cam.run_for(1);
  EXPECT_NE(cam.since(stop).find("oz_max_speed = 1800"), std::string::npos) << cam.since(stop);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const journey::Card card = cam.card();
  const std::vector<std::string> movies = card.files("DCIM/100MEDIA", "AVI");
  ASSERT_EQ(movies.size(), 1u);
  const std::string host = cam.home() + "/movie.avi";
  ASSERT_TRUE(card.copy_out("DCIM/100MEDIA/" + movies[0], host));
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(host, &err)) << movies[0] << ": " << err;
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordZoomJourney, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
