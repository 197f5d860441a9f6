// Split recordings and play lists as one time line: the parts of a
// recording played one after another with one end of stream at the end,
// the times of the later parts following on, and damaged movies.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

constexpr uint32_t kFd = 3003;

std::string tail(const std::string& s) { return s.substr(s.size() > 6000 ? s.size() - 6000 : 0); }

int occurrences(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(PlyrSeg, ThreePartRecordingPlaysAsOneTimeLine) {
  std::vector<plyrig::Movie> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(plyrig::make_movie("part" + std::to_string(i), "640x480", "30000/1001", 1.0, "-an"));
    ASSERT_EQ(parts.back().why, "");
    ASSERT_EQ(parts.back().md5.size(), 30u);
  }
  std::vector<std::string> want;
  for (const auto& p : parts) want.insert(want.end(), p.md5.begin(), p.md5.end());
  std::vector<std::string> got;
  std::vector<uint32_t> pts;
  bool eos = false;
  uint64_t end_time = 0;
  plyrig::run({{{parts[0].path, "DCIM/100MEDIA/IMAG0001.MP4"},
                {parts[1].path, "DCIM/100MEDIA/IM010001.MP4"},
                {parts[2].path, "DCIM/100MEDIA/IM020001.MP4"}}},
              [&] {
                ASSERT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 2), 0);
                eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
                dly_tsk(200);
                got = plyrig::shown();
                pts = plyrig::shown_pts();
                end_time = plyr_video_demux_last_video_end(plyr_video_rec(0));
              });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got, want) << tail(log);
  EXPECT_EQ(occurrences(log, "DMGR: demux cross split files"), 2) << tail(log);
  EXPECT_EQ(occurrences(log, "PMSG_VIDEO_PLIST_EOS"), 0);
  EXPECT_EQ(end_time, 90u * kFd);
  // The times run on across the crossings without a gap or a jump back.
  ASSERT_EQ(pts.size(), 90u);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], kFd) << "picture " << i;
}

}  // namespace
