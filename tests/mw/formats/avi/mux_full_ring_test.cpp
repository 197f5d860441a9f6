// The AVI and ISO muxers on a ring whose descriptors are all written and not
// yet released (the mux manager is behind): a call without a frame budget
// answers "not ready" for the video, the audio and a data track instead of
// walking the ring for ever, and the recording then ends as a whole file;
// the data frames written are counted for the mux manager's release.
#include <gtest/gtest.h>

#include "src/iav/iavobj.h"
#include "src/mw/formats/avi/avimux.h"
#include "tests/mw/formats/avi/avi_rig.h"
#include "tests/support/shell_out.h"

namespace {

bool tools() {
  for (const auto& [t, p] : {std::pair{"ffmpeg", "ffmpeg"}, {"x264", "x264"}, {"mkfs.fat", "dosfstools"}})
    if (!vtest::have_tool(t)) {
      ADD_FAILURE() << t << " is missing (Debian package " << p << ")";
      return false;
    }
  return true;
}

const isorig::Video& video() {
  static const isorig::Video v = isorig::make_video("ring_v", 45, 160, 96, 15, 2);
  return v;
}
const std::vector<std::vector<uint8_t>>& aac() {
  static const auto a = isorig::make_aac("ring_aac", 1.6, 48000, 1);
  return a;
}

enum Track { kVideo, kAudio, kData };

struct Case {
  const char* name;
  bool avi;
  Track track;
  uint32_t iso_type = ISOMUX_MP4;
};

// Puts a full written ring in place of the track's object, makes that
// track the next to write and calls the muxer with no budget; everything is
// put back afterwards.
int process_on_written_ring(fmt_movie_t& m, FMT_CONTEXT& fc, const FMT_DESC& d, Track track) {
  const uint32_t ring = isorig::written_ring(track == kVideo ? 1 : track == kAudio ? 3 : 11, 16);
  EXPECT_NE(ring, 0u);
  const fmt_movie_t saved = m;
  switch (track) {
    case kVideo:
      m.video_obj = ring;
      m.vdts = 0;
      break;
    case kAudio:
      m.audio_obj = ring;
      m.adts = 0;
      break;
    case kData:
      if (m.misc_count == 0) m.misc_count = 1;
      m.misc[0].obj = ring;
      m.misc[0].next_ts = 0;
      m.adts = saved.adts == 0 ? 1 : saved.adts;
      break;
  }
  const int r = d.process(&fc, FMT_OP_FORWARD, 0, 0);
  m.video_obj = saved.video_obj;
  m.vdts = saved.vdts;
  m.audio_obj = saved.audio_obj;
  m.adts = saved.adts;
  m.misc_count = saved.misc_count;
  m.misc[0].obj = saved.misc[0].obj;
  m.misc[0].next_ts = saved.misc[0].next_ts;
  iavobj_delete(ring);
  return r;
}

class FullRing : public testing::TestWithParam<Case> {};

TEST_P(FullRing, ACallWithoutBudgetAnswersNotReady) {
  if (!tools()) return;
  const Case& c = GetParam();
  int r = 99;
  auto during = [&](fmt_movie_t& m, FMT_CONTEXT& fc, const FMT_DESC& d) {
    r = process_on_written_ring(m, fc, d, c.track);
  };
  int close = -99;
  std::string file;
  if (c.avi) {
    avirig::Rec rec;
    rec.video = &video();
    rec.audio = &aac();
    if (c.track == kData) rec.misc = {std::vector<std::vector<uint8_t>>(16, std::vector<uint8_t>(24, 'g'))};
    rec.during = during;
    const avirig::Result res = avirig::record(rec);
    close = res.close_result;
    file = res.file;
    // Every data frame written counts as taken for the mux manager's release.
    if (c.track == kData) {
      EXPECT_GT(res.movie.misc[0].total_count, 0u);
      EXPECT_EQ(res.movie.misc[0].taken, res.movie.misc[0].total_count);
    }
  } else {
    isorig::Rec rec;
    rec.type = c.iso_type;
    rec.video = &video();
    rec.audio = &aac();
    rec.M = 3;
    rec.N = 15;
    if (c.track == kData) rec.misc = {std::vector<std::vector<uint8_t>>(16, std::vector<uint8_t>(24, 'g'))};
    rec.during = during;
    const isorig::Result res = isorig::record(rec);
    close = res.close_result;
    file = res.file;
    if (c.track == kData) {
      EXPECT_GT(res.movie.misc[0].total_count, 0u);
      EXPECT_EQ(res.movie.misc[0].taken, res.movie.misc[0].total_count);
    }
  }
  EXPECT_EQ(r, FMT_NOT_READY);
  ASSERT_EQ(close, 0);
  int rc = 0;
  isorig::sh("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Muxers, FullRing,
                         testing::Values(Case{"AviVideo", true, kVideo}, Case{"AviAudio", true, kAudio},
                                         Case{"AviData", true, kData}, Case{"Mp4Video", false, kVideo},
                                         Case{"Mp4Audio", false, kAudio}, Case{"Mp4Data", false, kData},
                                         Case{"MovData", false, kData, ISOMUX_MOV},
                                         Case{"MsMp4Video", false, kVideo, ISOMUX_MSMP4},
                                         Case{"MsMp4Audio", false, kAudio, ISOMUX_MSMP4}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
