// Journeys through the whole camcorder as its owner makes them, each a row
// of a table: vireo-sim driven by its keys, taps and console, the card read
// back on the PC with mtools, fsck.fat, ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A movie of the camcorder's containers: the shell's container code, the
// file's extension and the name ffprobe gives the format.
struct Container {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code; 0 keeps the camcorder's own (AVI)
  const char* ext;
  const char* format;  // ffprobe's format_name starts so
  const char* audio;   // ffprobe's name of the sound's codec
};

const Container kContainers[] = {
    {"avi", 0, "AVI", "avi", "adpcm_ima_wav"},
    {"mp4", 3, "MP4", "mov,mp4", "aac"},
    {"mov", 2, "MOV", "mov,mp4", "aac"},
    {"iso", 1, "MP4", "mov,mp4", "aac"},
};

// Records a movie of about `seconds` with the record key: the console from
// the first press on.
std::string record_movie(Camcorder& cam, double seconds) {
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  EXPECT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(seconds);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  EXPECT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.since(stop);
  // The record screen's preview again.
  EXPECT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 20)) << cam.since(stop);
  cam.run_for(1);
  return cam.since(from);
}

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class MovieJourney : public ::testing::TestWithParam<Container> {};

// A movie recorded with the record key in each container the recorder
// offers: on the card afterwards, which checks clean, it has its video and
// sound, lasts as long as it was recorded and decodes to its end.
TEST_P(MovieJourney, RecordedMovieIsWholeOnTheCard) {
  const Container& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (c.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(c.code));
    ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(c.code)), std::string::npos) << out;
  }
  record_movie(cam, 4);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", c.ext);
  ASSERT_EQ(movies.size(), 1u) << "files: " << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = cam.home() + "/movie." + c.ext;
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.format.rfind(c.format, 0), 0u) << p.format;
  const journey::Stream* v = p.first("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec, "h264");
  const journey::Stream* a = p.first("audio");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->codec, c.audio);
  // Four seconds between the presses, and the key's own hold and the
  // recorder's start and stop around them.
  EXPECT_GT(p.duration, 3.5);
  EXPECT_LT(p.duration, 7.0);
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
}

INSTANTIATE_TEST_SUITE_P(Containers, MovieJourney, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

}  // namespace
