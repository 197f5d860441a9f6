// Split recordings and play lists as one time line: the parts of a
// recording played one after another with one end of stream at the end,
// the times of the later parts following on, and damaged movies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "kernel.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/player/plyr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_video.h"
#include "sim/soc/dai.h"
#include "tests/fio/ff_rig.h"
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

// The same with sound: it plays on the line out through every part (it
// resumes at each crossing), and the pictures are those of the parts.
TEST(PlyrSeg, ThreePartRecordingWithSoundPlaysItsSoundAcrossTheCrossings) {
  std::vector<plyrig::Movie> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(plyrig::make_movie(
        "apart" + std::to_string(i), "640x480", "30000/1001", 1.0, "-c:a aac -ar 48000 -ac 2 -shortest",
        "-f lavfi -i sine=frequency=" + std::to_string(400 + 200 * i) + ":sample_rate=48000:duration=1"));
    ASSERT_EQ(parts.back().why, "");
  }
  std::vector<std::string> want;
  for (const auto& p : parts) want.insert(want.end(), p.md5.begin(), p.md5.end());
  std::vector<std::string> got;
  std::vector<int32_t> line;
  bool eos = false;
  plyrig::Options o;
  o.files = {{parts[0].path, "DCIM/100MEDIA/IMAG0001.MP4"},
             {parts[1].path, "DCIM/100MEDIA/IM010001.MP4"},
             {parts[2].path, "DCIM/100MEDIA/IM020001.MP4"}};
  o.audio = true;
  plyrig::run(o, [&] {
    ASSERT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 2), 0);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
    line = plyrig::dai().line_out();
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got, want) << tail(log);
  // Each part's tone in turn on the line out (its frequency from the zero
  // crossings of 0.4 s in the middle of its second), with sound all along.
  size_t first = 0;
  while (2 * first < line.size() && line[2 * first] == 0) ++first;
  ASSERT_LT(2 * (first + 3 * 48000), line.size() + 2 * 4800) << "the sound ended early";
  for (int k = 0; k < 3; ++k) {
    const size_t from = first + size_t(k) * 48000 + 14400, to = from + 19200;
    int crossings = 0;
    double energy = 0;
    for (size_t i = from + 1; i < to; ++i) {
      crossings += (line[2 * i - 2] < 0) != (line[2 * i] < 0);
      energy += double(line[2 * i]) * line[2 * i];
    }
    const double hz = crossings / 2.0 / 0.4;
    EXPECT_NEAR(hz, 400 + 200 * k, 10) << "part " << k;
    EXPECT_GT(energy / 19200, 1e6) << "part " << k << " is silent";
  }
}

// Parts whose sound runs on behind their last picture in the file (as a
// camcorder's split parts end: the audio chunk after the last pictures):
// the feed that reaches such a tail finds no picture left in its part, and
// the pictures it was asked for come from the next part, so the decoder is
// never left without pictures at a crossing. Many short parts, so that a
// lost feed at each crossing would starve the decoder before the end.
TEST(PlyrSeg, PartsWhoseSoundEndsBehindTheirLastPicturePlayToTheEnd) {
  constexpr int kParts = 8;
  std::vector<plyrig::Movie> parts;
  for (int i = 0; i < kParts; ++i) {
    // 32 pictures (a whole number of the decoder's feeds of 4), the sound
    // a frame longer.
    parts.push_back(plyrig::make_movie("tpart" + std::to_string(i), "320x240:duration=1.0677", "30000/1001", 1.09,
                                       "-c:a aac -ar 48000 -ac 2", "-f lavfi -i sine=frequency=500:sample_rate=48000"));
    ASSERT_EQ(parts.back().why, "");
    ASSERT_EQ(parts.back().md5.size(), 32u);
  }
  std::vector<std::string> want;
  for (const auto& p : parts) want.insert(want.end(), p.md5.begin(), p.md5.end());
  std::vector<std::string> got;
  bool eos = false;
  plyrig::Options o;
  o.files.push_back({parts[0].path, "DCIM/100MEDIA/IMAG0001.MP4"});
  for (int i = 1; i < kParts; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "DCIM/100MEDIA/IM%02d0001.MP4", i);
    o.files.push_back({parts[size_t(i)].path, name});
  }
  o.audio = true;
  plyrig::run(o, [&] {
    ASSERT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 2), 0);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 30000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(occurrences(log, "DMGR: demux cross split files"), kParts - 1) << tail(log);
  EXPECT_EQ(got, want) << tail(log);
}

// A play list of two movies: one time line, the second item starting at
// the end of the first's last picture, one crossing reported, one end of
// stream, every picture of both in order.
TEST(PlyrSeg, PlayListOfTwoMoviesPlaysAsOneTimeLine) {
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 2; ++i) {
    items.push_back(plyrig::make_movie("item" + std::to_string(i), "640x480", "30000/1001", 1.5,
                                       std::string(i ? "-vf hflip " : "") + "-an"));
    ASSERT_EQ(items.back().why, "");
    ASSERT_EQ(items.back().md5.size(), 45u);
  }
  std::vector<std::string> want;
  for (const auto& p : items) want.insert(want.end(), p.md5.begin(), p.md5.end());
  std::vector<std::string> got;
  std::vector<uint32_t> pts;
  bool eos = false;
  uint64_t start1 = 1, start2 = 0, end0 = 0, past = 0;
  char16_t name1[64] = {};
  int name_past = 0;
  plyrig::Options o;
  o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"}, {items[1].path, "DCIM/100MEDIA/TSRV0002.MP4"}};
  o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
  o.playlists = true;
  plyrig::run(o, [&] {
    char16_t list[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(list), 0);
    ASSERT_EQ(app_plist_open(list), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0001.MP4", 0), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0002.MP4", 0), 0);
    ASSERT_EQ(app_plist_close(0, 0), 0);
    std::string path;
    for (const char16_t* c = list; *c; ++c) path.push_back(char(*c));
    ASSERT_EQ(path, "D:\\MISC\\pList0001.pls");
    ASSERT_EQ(plyrig::open(path, 2), 0) << tail(plyrig::log());
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
    pts = plyrig::shown_pts();
    plyr_video_t* p = plyr_video_rec(0);
    start1 = plyr_video_demux_item_start(0, p);
    start2 = plyr_video_demux_item_start(1, p);
    past = plyr_video_demux_item_start(2, p);
    end0 = plyr_video_demux_item_end(0, p);
    plyr_video_demux_item_name(1, name1, p);
    char16_t none[64] = {u'x'};
    name_past = plyr_video_demux_item_name(2, none, p);
    EXPECT_EQ(none[0], 0);
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got, want) << tail(log);
  EXPECT_EQ(occurrences(log, "DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr"), 1) << tail(log);
  EXPECT_EQ(start1, 0u);
  EXPECT_EQ(start2, 45u * kFd);  // the end of the first item's last picture
  EXPECT_EQ(past, ~0ull);
  EXPECT_EQ(end0, 45u * kFd);
  std::string n1;
  for (const char16_t* c = name1; *c; ++c) n1.push_back(char(*c));
  EXPECT_EQ(n1, "D:\\DCIM\\100MEDIA\\TSRV0002.MP4");
  EXPECT_EQ(name_past, -1);
  ASSERT_EQ(pts.size(), 90u);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], kFd) << "picture " << i;
}

// A movie the DCF database does not know (no segment count) is not taken
// as one segment: its open fails with the decoder error that the player's
// forced stop answers, and no picture is shown.
TEST(PlyrSeg, AMovieOutsideTheDatabaseFailsToPlay) {
  const plyrig::Movie m = plyrig::make_movie("stray", "640x480", "30000/1001", 1.0, "-an");
  ASSERT_EQ(m.why, "");
  std::vector<std::string> got;
  bool forced = false;
  plyrig::Options o;
  o.files = {{m.path, "DCIM/100MEDIA/stray.mp4"}};
  plyrig::run(o, [&] {
    plyrig::open("D:\\DCIM\\100MEDIA\\stray.mp4", 2);
    forced = plyrig::wait_event(PLYR_MSG_FORCE_STOPPED, 1, 8000);
    got = plyrig::shown();
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(forced) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 0) << tail(log);
  EXPECT_TRUE(got.empty()) << got.size() << " pictures\n" << tail(log);
  EXPECT_NE(log.find("DMGR: no segments of play item 0"), std::string::npos) << tail(log);
}

// A movie played alone after a play list in which it was the second item
// (the format cache hands its context back with the play list's start
// offset in it): every picture from its own first time.
TEST(PlyrSeg, AMoviePlayedAfterAPlayListShowsEveryPictureFromItsFirstTime) {
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 2; ++i) {
    items.push_back(plyrig::make_movie("after" + std::to_string(i), "640x480", "30000/1001", 1.5,
                                       std::string(i ? "-vf hflip " : "") + "-an"));
    ASSERT_EQ(items.back().why, "");
    ASSERT_EQ(items.back().md5.size(), 45u);
  }
  std::vector<std::string> list_shown, alone;
  std::vector<uint32_t> alone_pts;
  bool eos1 = false, eos2 = false;
  plyrig::Options o;
  o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"}, {items[1].path, "DCIM/100MEDIA/TSRV0002.MP4"}};
  o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
  o.playlists = true;
  plyrig::run(o, [&] {
    char16_t list[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(list), 0);
    ASSERT_EQ(app_plist_open(list), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0001.MP4", 0), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0002.MP4", 0), 0);
    ASSERT_EQ(app_plist_close(0, 0), 0);
    std::string path;
    for (const char16_t* c = list; *c; ++c) path.push_back(char(*c));
    ASSERT_EQ(plyrig::open(path, 2), 0) << tail(plyrig::log());
    eos1 = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    list_shown = plyrig::shown();
    const size_t before = plyrig::shown_pts().size();
    ASSERT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\TSRV0002.MP4", 2), 0) << tail(plyrig::log());
    eos2 = plyrig::wait_event(PLYR_MSG_EOS, 2, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 2, 2000);
    const auto all = plyrig::shown();
    const auto all_pts = plyrig::shown_pts();
    alone.assign(all.begin() + long(std::min(before, all.size())), all.end());
    alone_pts.assign(all_pts.begin() + long(std::min(before, all_pts.size())), all_pts.end());
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos1) << tail(log);
  EXPECT_TRUE(eos2) << tail(log);
  EXPECT_EQ(list_shown.size(), 90u);
  EXPECT_EQ(alone, items[1].md5) << tail(log);
  ASSERT_FALSE(alone_pts.empty());
  EXPECT_EQ(alone_pts.front(), kFd);
  for (size_t i = 1; i < alone_pts.size(); ++i) EXPECT_EQ(alone_pts[i] - alone_pts[i - 1], kFd) << "picture " << i;
}

// A play list of two movies with sound: each item's tone in turn on the
// line out (the sound resumes after the crossing), every picture of both,
// one end of stream.
TEST(PlyrSeg, PlayListOfTwoMoviesWithSoundPlaysBothItemsSound) {
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 2; ++i) {
    items.push_back(plyrig::make_movie(
        "aitem" + std::to_string(i), "640x480", "30000/1001", 3.0, "-c:a aac -ar 48000 -ac 2 -shortest",
        "-f lavfi -i sine=frequency=" + std::to_string(400 + 300 * i) + ":sample_rate=48000:duration=3"));
    ASSERT_EQ(items.back().why, "");
    ASSERT_EQ(items.back().md5.size(), 90u);
  }
  std::vector<std::string> want;
  for (const auto& p : items) want.insert(want.end(), p.md5.begin(), p.md5.end());
  std::vector<std::string> got;
  std::vector<int32_t> line;
  bool eos = false;
  plyrig::Options o;
  o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"}, {items[1].path, "DCIM/100MEDIA/TSRV0002.MP4"}};
  o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
  o.playlists = true;
  o.audio = true;
  plyrig::run(o, [&] {
    char16_t list[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(list), 0);
    ASSERT_EQ(app_plist_open(list), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0001.MP4", 0), 0);
    ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0002.MP4", 0), 0);
    ASSERT_EQ(app_plist_close(0, 0), 0);
    std::string path;
    for (const char16_t* c = list; *c; ++c) path.push_back(char(*c));
    ASSERT_EQ(plyrig::open(path, 2), 0) << tail(plyrig::log());
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 30000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
    line = plyrig::dai().line_out();
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got, want) << tail(log);
  EXPECT_EQ(occurrences(log, "DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr"), 1) << tail(log);
  // Each item's tone (from the zero crossings of 0.8 s in the middle of
  // its time), with sound there.
  size_t first = 0;
  while (2 * first < line.size() && line[2 * first] == 0) ++first;
  for (int k = 0; k < 2; ++k) {
    const size_t from = first + size_t(k) * 3 * 48000 + 48000, to = from + 38400;
    ASSERT_LT(2 * to, line.size()) << "the sound ended early, item " << k << tail(log);
    int crossings = 0;
    double energy = 0;
    for (size_t i = from + 1; i < to; ++i) {
      crossings += (line[2 * i - 2] < 0) != (line[2 * i] < 0);
      energy += double(line[2 * i]) * line[2 * i];
    }
    EXPECT_NEAR(crossings / 2.0 / 0.8, 400 + 300 * k, 10) << "item " << k;
    EXPECT_GT(energy / 38400, 1e6) << "item " << k << " is silent";
  }
}

// Sound is started with the pictures only when more than half a second of
// them is left, in the movie and in its play-list item: a seek to 0.27 s
// before the movie's last picture plays on without sound; a seek to 0.27 s
// before the end of a play list's first item logs the "too close" line and
// starts no sound there, and the second item's sound starts at the
// crossing; a seek to the middle starts it at once.
TEST(PlyrSeg, SoundStartsOnlyWithHalfASecondOfPicturesAhead) {
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 2; ++i) {
    items.push_back(plyrig::make_movie(
        "sitem" + std::to_string(i), "640x480", "30000/1001", 3.0, "-c:a aac -ar 48000 -ac 2 -shortest",
        "-f lavfi -i sine=frequency=" + std::to_string(400 + 300 * i) + ":sample_rate=48000:duration=3"));
    ASSERT_EQ(items.back().why, "");
  }
  const struct {
    const char* what;
    bool list;
    uint32_t seek_ms;
    bool starts;     // the seek starts the sound
    bool too_close;  // the "too close to next plist" line
  } cases[] = {
      {"movie_middle", false, 1500, true, false},
      {"movie_end", false, 2700, false, false},
      {"list_item_end", true, 2700, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string after;
    std::vector<int32_t> line;
    bool eos = false;
    plyrig::Options o;
    o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"}, {items[1].path, "DCIM/100MEDIA/TSRV0002.MP4"}};
    o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
    o.playlists = true;
    o.audio = true;
    plyrig::run(o, [&] {
      std::string path = "D:\\DCIM\\100MEDIA\\TSRV0001.MP4";
      if (c.list) {
        char16_t list[TPLIST_NAME_UNITS] = {};
        ASSERT_EQ(app_plist_create(list), 0);
        ASSERT_EQ(app_plist_open(list), 0);
        ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0001.MP4", 0), 0);
        ASSERT_EQ(app_plist_add_file(list, 0, u"D:\\DCIM\\100MEDIA\\TSRV0002.MP4", 0), 0);
        ASSERT_EQ(app_plist_close(0, 0), 0);
        path.clear();
        for (const char16_t* ch = list; *ch; ++ch) path.push_back(char(*ch));
      }
      ASSERT_EQ(plyrig::open(path, 2), 0) << tail(plyrig::log());
      dly_tsk(500);
      ASSERT_EQ(plyrig::cmd(PLYR_CMD_SEEK, c.seek_ms), 0) << tail(plyrig::log());
      const size_t heard_from = plyrig::dai().line_out().size();
      eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 30000);
      // From 0.2 s after the seek (what the output held before it is out).
      const auto all = plyrig::dai().line_out();
      line.assign(all.begin() + long(std::min(heard_from + 2 * 9600, all.size())), all.end());
    });
    // What the seek's start logged (the second start, after its prefeed),
    // up to its wait for its first picture.
    const std::string log = plyrig::log();
    const size_t first = log.find("PLYR_VIDEO: prefeed");
    const size_t second = first == std::string::npos ? first : log.find("PLYR_VIDEO: prefeed", first + 1);
    ASSERT_NE(second, std::string::npos) << tail(log);
    after = log.substr(second);
    after = after.substr(0, after.find("PLYR_VIDEO: hit target vpts"));
    EXPECT_TRUE(eos) << tail(plyrig::log());
    EXPECT_EQ(after.find("plyr_audio_start() begin...") != std::string::npos, c.starts) << after;
    EXPECT_EQ(after.find("PLYR_VIDEO: too close to next plist, skip start audio") != std::string::npos, c.too_close)
        << after;
    // The line out takes what the output plays (no silence): the seconds
    // of sound heard after the seek.
    const double heard = double(line.size() / 2) / 48000;
    if (c.starts || c.list) {
      EXPECT_GT(heard, 1.0) << "no sound after the seek";
    } else {
      EXPECT_LT(heard, 0.15) << "sound after a seek to the last half second";
    }
    if (c.list && heard > 1.0) {
      // The second item's tone, from its zero crossings over the middle
      // 0.8 s of what was heard.
      const size_t from = line.size() / 4 - 19200, to = from + 38400;
      int crossings = 0;
      for (size_t k = from + 1; k < to; ++k) crossings += (line[2 * k - 2] < 0) != (line[2 * k] < 0);
      EXPECT_NEAR(crossings / 2.0 / 0.8, 700, 10);
    }
  }
}

}  // namespace

namespace {

const char kName[] = "D:\\DCIM\\100MEDIA\\IMAG0001.MP4";

const plyrig::Movie& plain() {
  static const plyrig::Movie m = plyrig::make_movie("seg_plain", "640x480", "30000/1001", 2.0, "-an");
  return m;
}

// Eleven macroblock error reports while the total error count stays under
// the limit of 100: the eleventh sends DSP_RUN_TIME_ERROR, once; the forced
// stop that follows posts 0xc0000006 and 0xc000000f and later reports are
// ignored. Any other decoder status sends it every time.
TEST(PlyrSeg, DecoderErrorReportsPastTheEventLimitForceOneStop) {
  ASSERT_EQ(plain().why, "");
  int before = -1, after11 = -1, after13 = -1;
  uint32_t state = 0;
  plyrig::run({{{plain().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    for (int i = 0; i < 10; ++i) plyr_dmgr_send(PLYR_NOTE_DEC_ERROR, 0x1c, 0);
    dly_tsk(50);
    before = plyrig::count(PLYR_MSG_FORCE_STOPPED);
    plyr_dmgr_send(PLYR_NOTE_DEC_ERROR, 0x1c, 0);
    plyrig::wait_event(PLYR_MSG_FORCE_STOPPED, 1, 2000);
    after11 = plyrig::count(PLYR_MSG_FORCE_STOPPED);
    plyr_dmgr_send(PLYR_NOTE_DEC_ERROR, 0x1c, 0);
    plyr_dmgr_send(PLYR_NOTE_DEC_ERROR, 1, 0);
    dly_tsk(200);
    after13 = plyrig::count(PLYR_MSG_FORCE_STOPPED);
    state = plyr_video_state(plyr_video_rec(0));
    EXPECT_EQ(plyrig::cmd(PLYR_CMD_STOP, 0), 0);
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(before, 0) << tail(log);
  EXPECT_EQ(after11, 1) << tail(log);
  EXPECT_EQ(after13, 1);
  EXPECT_EQ(state, PLYR_V_STOPPED);
  EXPECT_EQ(occurrences(log, "DMGR: Detected MB error from ucode, count"), 10);
  EXPECT_EQ(occurrences(log, "DMGR: Detected MB error from ucode, send DSP_RUN_TIME_ERROR msg"), 1);
  EXPECT_EQ(plyrig::count(PLYR_MSG_STOPPED), 1);
}

// Damaged movies: each ends in an error event (or plays), never in a hang;
// the application's stop closes the file and the pipe goes back to IDLE.
struct Damage {
  const char* name;
  const char* args;                         // ffmpeg arguments of the movie
  std::function<void(std::string&)> spoil;  // changes the file's bytes
};

void truncate_to(std::string& b, double part) { b.resize(size_t(double(b.size()) * part)); }
void zero_box_field(std::string& b, const char* box, size_t off) {
  const size_t at = b.find(box);
  if (at != std::string::npos && at + off + 4 <= b.size()) b.replace(at + off, 4, std::string(4, '\0'));
}

const Damage kDamages[] = {
    {"truncated_moov_last", "-an", [](std::string& b) { truncate_to(b, 0.6); }},
    {"truncated_moov_first", "-an -movflags +faststart", [](std::string& b) { truncate_to(b, 0.6); }},
    // stts: type, version/flags, entry count, then count and delta.
    {"zero_frame_duration", "-an", [](std::string& b) { zero_box_field(b, "stts", 16); }},
    // mdhd (version 0): type, version/flags, two times, then the time scale.
    {"zero_time_scale", "-an", [](std::string& b) { zero_box_field(b, "mdhd", 16); }},
    {"zero_duration", "-an", [](std::string& b) { zero_box_field(b, "mdhd", 20); }},
};

class PlyrDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(PlyrDamage, EndsInAnErrorOrPlaysAndGoesBackToIdle) {
  const Damage& d = GetParam();
  plyrig::Movie mv = plyrig::make_movie(std::string("dmg_") + d.name, "640x480", "30000/1001", 2.0, d.args);
  ASSERT_EQ(mv.why, "");
  std::string bytes;
  {
    FILE* f = std::fopen(mv.path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  d.spoil(bytes);
  {
    FILE* f = std::fopen(mv.path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  bool ended = false;
  int idle = -9;
  uint32_t pipe_state = 9;
  plyrig::run({{{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    plyrig::open(kName, 2);
    // The end of the movie or an error stop, within the movie's length and
    // the waits' bounds.
    ended = plyrig::wait_event(PLYR_MSG_STOPPED, 1, 15000);
    plyrig::cmd(PLYR_CMD_STOP, 0);
    idle = QMV_player_cmd(PLYR_TO_IDLE, plyrig::pipe(), PLYR_PARAM_WAIT);
    pipe_state = uint32_t(QMV_player_cmd(PLYR_FUNC_PIPE_STATE, plyrig::pipe(), 0));
  });
  EXPECT_TRUE(ended) << tail(plyrig::log());
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(pipe_state, 0u);
}

INSTANTIATE_TEST_SUITE_P(Movies, PlyrDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& i) { return std::string(i.param.name); });

// The card pulled while a movie plays (its reads fail from then on): the
// player stops with its force stop (no end of stream) and goes back to
// idle, no hang.
TEST(PlyrPull, ACardPulledWhilePlayingStopsThePlayAndTheDspGoesIdle) {
  const plyrig::Movie mv = plyrig::make_movie("pulled", "640x480", "30000/1001", 8.0, "-an");
  ASSERT_EQ(mv.why, "");
  bool stopped = false;
  size_t shown_at_pull = 0, shown_at_end = 0;
  int idle = -9;
  uint32_t pipe_state = 9;
  plyrig::run({{{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(3000);
    shown_at_pull = plyrig::shown().size();
    ffrig::slots[3].pulled = true;
    stopped = plyrig::wait_event(PLYR_MSG_STOPPED, 1, 15000);
    shown_at_end = plyrig::shown().size();
    plyrig::cmd(PLYR_CMD_STOP, 0);
    idle = QMV_player_cmd(PLYR_TO_IDLE, plyrig::pipe(), PLYR_PARAM_WAIT);
    pipe_state = uint32_t(QMV_player_cmd(PLYR_FUNC_PIPE_STATE, plyrig::pipe(), 0));
  });
  const std::string log = plyrig::log();
  EXPECT_GT(shown_at_pull, 30u) << tail(log);
  EXPECT_TRUE(stopped) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_FORCE_STOPPED), 1) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 0);
  EXPECT_LT(shown_at_end, mv.md5.size()) << "the movie did not play on after the pull";
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(pipe_state, 0u);
}

}  // namespace

namespace {

// A recording of more parts than the format cache holds movie contexts:
// the segment table keeps its capacity (the parts past it are left out,
// with a log line) and the parts it holds play to one end of stream.
TEST(PlyrSeg, PartsPastTheTableCapacityAreLeftOut) {
  std::vector<plyrig::Movie> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(plyrig::make_movie("cap" + std::to_string(i), "640x480", "30000/1001", 1.0, "-an"));
    ASSERT_EQ(parts.back().why, "");
  }
  std::vector<std::string> want;
  for (int i = 0; i < 2; ++i) want.insert(want.end(), parts[i].md5.begin(), parts[i].md5.end());
  std::vector<std::string> got;
  bool eos = false;
  plyrig::Options o;
  o.files = {{parts[0].path, "DCIM/100MEDIA/IMAG0001.MP4"},
             {parts[1].path, "DCIM/100MEDIA/IM010001.MP4"},
             {parts[2].path, "DCIM/100MEDIA/IM020001.MP4"}};
  o.movie_contexts = 2;
  plyrig::run(o, [&] {
    ASSERT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 2), 0);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    dly_tsk(200);
    got = plyrig::shown();
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got, want);
  EXPECT_NE(log.find("DMGR: segment table full (2)"), std::string::npos) << tail(log);
}

// A second video pipe cannot take the DSP while the first plays: the
// refused resource leaves it IDLE.
TEST(PlyrSeg, ASecondPipeIsRefusedTheDspWhileTheFirstHoldsIt) {
  int r = -9, state = -9;
  plyrig::run({}, [&] {
    int32_t inst = -1;
    ASSERT_EQ(QMV_player_cmd(PLYR_CMD_CREATE, 0, mw_arg_of(&inst)), 1) << "the second instance";
    r = QMV_player_cmd(PLYR_TO_VIDEO, mw_arg(inst), PLYR_PARAM_WAIT);
    state = QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(inst), 0);
  });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(state, 0);
  EXPECT_NE(plyrig::log().find("PLYR_STMGR: Resource not available!"), std::string::npos);
}

}  // namespace

namespace {

// Movie after movie opened on the pipe without a close between them (as a
// screen that gave up on a movie opens the next): each open first closes
// what the one before left open, so the file streams never run out and the
// last movie plays to its end.
TEST(PlyrSeg, OpensWithoutACloseBetweenLeaveNothingOpen) {
  const plyrig::Movie m = plyrig::make_movie("reopen", "320x240", "30000/1001", 0.5, "-an");
  ASSERT_EQ(m.why, "");
  plyrig::Options o;
  for (int i = 1; i <= 8; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "DCIM/100MEDIA/IMAG%04d.MP4", i);
    o.files.push_back({m.path, name});
  }
  bool eos = false;
  plyrig::run(o, [&] {
    for (int i = 1; i <= 8; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "D:\\DCIM\\100MEDIA\\IMAG%04d.MP4", i);
      EXPECT_EQ(plyrig::open(name, i < 8 ? 0 : 2), 0) << name;
    }
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(log.find("too many instances"), std::string::npos) << tail(log);
  EXPECT_TRUE(eos) << tail(log);
}

}  // namespace

namespace {

// A play list of the host movies (card paths below DCIM/100MEDIA), made
// with the playlist component and opened playing: the list's path.
std::string make_list(const std::vector<std::string>& names) {
  char16_t list[TPLIST_NAME_UNITS] = {};
  if (app_plist_create(list) != 0 || app_plist_open(list) != 0) return "";
  for (const std::string& n : names) {
    std::u16string p = u"D:\\DCIM\\100MEDIA\\";
    for (char c : n) p.push_back(char16_t(c));
    if (app_plist_add_file(list, 0, p.c_str(), 0) != 0) return "";
  }
  if (app_plist_close(0, 0) != 0) return "";
  std::string path;
  for (const char16_t* c = list; *c; ++c) path.push_back(char(*c));
  return path;
}

// Resume A on a recording of three parts of 15 pictures, the demultiplexer
// driven as the player drives it: 15 and 5 pictures fed forward take it 5
// pictures into the second part; the fake resume to a time of the first
// part (the player's move of the video at a play-list crossing) makes the
// first part current again, which ends at once, and the crossing back into
// the second part gives that part back its frame number and feeder words.
// Feeding then goes on from the sixth picture of the second part: its
// other 10 and the 15 of the third, no picture twice.
TEST(PlyrSeg, ResumeAGivesBackThePositionInThePartItReturnsTo) {
  std::vector<plyrig::Movie> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(plyrig::make_movie("resa" + std::to_string(i), "320x240", "30000/1001", 0.5, "-an"));
    ASSERT_EQ(parts.back().why, "");
    ASSERT_EQ(parts.back().md5.size(), 15u);
  }
  int32_t first = -9, rest = -9, more = -9;
  uint32_t seg_before = 0, seg_after = 0, vno_before = 0, vno_after = 0, words_before[2] = {}, words_after[2] = {};
  plyrig::Options o;
  o.files = {{parts[0].path, "DCIM/100MEDIA/IMAG0001.MP4"},
             {parts[1].path, "DCIM/100MEDIA/IM010001.MP4"},
             {parts[2].path, "DCIM/100MEDIA/IM020001.MP4"}};
  plyrig::run(o, [&] {
    ASSERT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4", 0), 0);
    plyr_video_t* p = plyr_video_rec(0);
    plyr_video_demux_new_generation(p);
    plyr_video_demux_sync(p);
    plyr_video_demux_request(PLYR_DMX_MODE, 1, p);
    plyr_video_demux_request(PLYR_DMX_FWD, 15, p);
    first = plyr_video_demux_last_result();
    plyr_video_demux_request(PLYR_DMX_FWD, 5, p);
    first += plyr_video_demux_last_result();
    seg_before = p->dm.cur_seg;
    const fmt_movie_t* m = plyr_movie_of(p->dm.cur);
    ASSERT_NE(m, nullptr);
    vno_before = m->cur_frame;
    words_before[0] = m->feed_state;
    words_before[1] = m->bw_run_start;
    plyr_video_demux_request(PLYR_DMX_RESUME_FAKE, plyr_time_block(5 * kFd), p);
    seg_after = p->dm.cur_seg;
    m = plyr_movie_of(p->dm.cur);
    ASSERT_NE(m, nullptr);
    vno_after = m->cur_frame;
    words_after[0] = m->feed_state;
    words_after[1] = m->bw_run_start;
    rest = 0;
    for (int i = 0; i < 8 && plyr_video_demux_state(p) == 0; ++i) {
      plyr_video_demux_request(PLYR_DMX_FWD, 4, p);
      more = plyr_video_demux_last_result();
      if (more > 0) rest += more;
    }
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(first, 20) << tail(log);
  EXPECT_EQ(seg_before, 2u) << tail(log);
  EXPECT_NE(log.find("DMGR: Fake RESUNE A, rem vno as 5"), std::string::npos) << tail(log);
  EXPECT_NE(log.find("DMGR: plyr_video_demux_check_eos, assign vno as 5"), std::string::npos) << tail(log);
  EXPECT_EQ(seg_after, 2u);
  EXPECT_EQ(vno_after, vno_before);
  EXPECT_EQ(vno_before, 5u);
  EXPECT_EQ(words_after[0], words_before[0]);
  EXPECT_EQ(words_after[1], words_before[1]);
  EXPECT_EQ(rest, 25) << "the pictures fed after the resume\n" << tail(log);
  EXPECT_NE(log.find("DMGR: demux eos"), std::string::npos) << tail(log);
}

// A play list of movies with sound whose middle item is shorter than the
// pictures the demultiplexer keeps ahead of the screen: the demultiplexer
// crosses into the third item before the screen reaches the second. The
// report of the later crossing takes the place of the one still awaited,
// and the sound is resumed in the third item: every picture of the three
// items once, in order, and one end of stream (armed only for the item on
// screen, the later end would not be reported, the third item's sound
// would never start and its pictures, held for it, would stop).
TEST(PlyrSeg, APlayListWithAnItemShorterThanTheFeedAheadPlaysEveryPicture) {
  const double seconds[] = {2.0, 7.0 / 15, 2.0};
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(plyrig::make_movie(
        "short" + std::to_string(i), "640x480", "15", seconds[i],
        std::string(i == 1 ? "-vf hflip " : "") + "-c:a aac -ar 48000 -ac 2 -shortest",
        "-f lavfi -i sine=frequency=" + std::to_string(400 + 200 * i) + ":sample_rate=48000:duration=2"));
    ASSERT_EQ(items.back().why, "");
  }
  std::vector<std::string> want;
  for (const auto& p : items) want.insert(want.end(), p.md5.begin(), p.md5.end());
  std::vector<std::string> got;
  bool eos = false;
  plyrig::Options o;
  o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"},
             {items[1].path, "DCIM/100MEDIA/TSRV0002.MP4"},
             {items[2].path, "DCIM/100MEDIA/TSRV0003.MP4"}};
  o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
  o.playlists = true;
  o.audio = true;
  plyrig::run(o, [&] {
    const std::string path = make_list({"TSRV0001.MP4", "TSRV0002.MP4", "TSRV0003.MP4"});
    ASSERT_FALSE(path.empty()) << tail(plyrig::log());
    ASSERT_EQ(plyrig::open(path, 2), 0) << tail(plyrig::log());
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(occurrences(log, "DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr"), 2) << tail(log);
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got, want) << tail(log);
}

// A play list holding a movie the DCF database does not know (not a DCF
// name): the list ends before that item. The items before it play to one
// end of stream, with no crossing into a next item, the list reports only
// them, and the list's file is closed as at the end of a whole list (its
// walk gives no first item).
TEST(PlyrSeg, AnItemOutsideTheDatabaseEndsThePlayList) {
  std::vector<plyrig::Movie> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(plyrig::make_movie("unk" + std::to_string(i), "640x480", "30000/1001", 1.0,
                                       std::string(i == 1 ? "-vf hflip " : "") + "-an"));
    ASSERT_EQ(items.back().why, "");
  }
  std::vector<std::string> got;
  bool eos = false;
  uint64_t second_start = 0;
  int second_name = 0, walk_after = 0;
  plyrig::Options o;
  o.files = {{items[0].path, "DCIM/100MEDIA/TSRV0001.MP4"},
             {items[1].path, "DCIM/100MEDIA/stray.mp4"},
             {items[2].path, "DCIM/100MEDIA/TSRV0002.MP4"}};
  o.dirs = {"DCIM", "DCIM/100MEDIA", "MISC"};
  o.playlists = true;
  plyrig::run(o, [&] {
    const std::string path = make_list({"TSRV0001.MP4", "stray.mp4", "TSRV0002.MP4"});
    ASSERT_FALSE(path.empty()) << tail(plyrig::log());
    ASSERT_EQ(plyrig::open(path, 2), 0) << tail(plyrig::log());
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
    plyr_video_t* p = plyr_video_rec(0);
    second_start = plyr_video_demux_item_start(1, p);
    char16_t none[64] = {u'x'};
    second_name = plyr_video_demux_item_name(1, none, p);
    char16_t first_name[64] = {};
    int32_t index = 0;
    const mw_arg rq[3] = {mw_arg_of(first_name), 64, mw_arg_of(&index)};
    walk_after = QMV_plist_cmd(MW_PLIST_FIRST_MARK, mw_arg_of(rq), 0);
  });
  const std::string log = plyrig::log();
  EXPECT_NE(log.find("DMGR: no segments of play item 1"), std::string::npos) << tail(log);
  EXPECT_TRUE(eos) << tail(log);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(plyrig::count(PLYR_MSG_FORCE_STOPPED), 0) << tail(log);
  EXPECT_EQ(occurrences(log, "DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr"), 0) << tail(log);
  EXPECT_EQ(got, items[0].md5) << tail(log);
  EXPECT_EQ(second_start, ~0ull);
  EXPECT_EQ(second_name, -1);
  EXPECT_EQ(walk_after, -1) << "the play list's file is still open";
}

}  // namespace
