// Pause, step, seek and scans of the video player on an ffmpeg movie: the
// pictures the DSP shows are the ones the seek and step rules give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "kernel.h"
#include "sim/dsp/dec_unit.h"
#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "tests/mw/player/plyr_rig.h"
#include "tests/support/shell_out.h"

namespace {

constexpr uint32_t kFd = 3003;        // 30000/1001 in 90 kHz ticks
constexpr uint32_t kLast = 59 * kFd;  // the last of 60 pictures
const char kName[] = "D:\\DCIM\\100MEDIA\\IMAG0001.MP4";

const plyrig::Movie& movie() {
  static const plyrig::Movie m = plyrig::make_movie("trick", "640x480", "30000/1001", 2.0, "-an");
  return m;
}

uint32_t shown_now() { return uint32_t(iav_get_dec_pts()) & 0x1fffffffu; }

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

std::string tail(const std::string& s) { return s.substr(s.size() > 6000 ? s.size() - 6000 : 0); }

// Milliseconds to the picture the seek shows: whole frames, at least one
// frame, at most the last picture.
struct SeekCase {
  uint32_t ms, want;
};
const SeekCase kSeeks[] = {
    {0, kFd},                         // below one frame: one frame
    {20, kFd},                        // 1.8 frames round down to 1
    {500, 14 * kFd},                  // 45000 / 3003 = 14 frames
    {1001, 30 * kFd},                 // exactly 30 frames
    {1500, 44 * kFd},                 // 135000 / 3003 = 44.95 -> 44
    {1966, 58 * kFd}, {5000, kLast},  // past the end: the last picture
};

TEST(PlyrTrick, SeeksInPauseShowTheWholeFrameTargets) {
  ASSERT_EQ(movie().why, "");
  std::vector<std::pair<uint32_t, uint32_t>> got;  // want, shown
  std::vector<int> results;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 1), 0);
    EXPECT_EQ(plyr_video_state(plyr_video_rec(0)), PLYR_V_PAUSE);
    for (const SeekCase& c : kSeeks) {
      results.push_back(plyrig::cmd(PLYR_CMD_SEEK, c.ms));
      dly_tsk(100);
      got.push_back({c.want, shown_now()});
    }
  });
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(results[i], 0) << kSeeks[i].ms;
    EXPECT_EQ(got[i].second, got[i].first) << "seek to " << kSeeks[i].ms << " ms\n"
                                           << (i == 0 ? tail(plyrig::log()) : "");
  }
}

TEST(PlyrTrick, PauseHoldsThePictureAndStepsShowTheNextOnes) {
  ASSERT_EQ(movie().why, "");
  uint32_t paused = 0, held = 0;
  std::vector<uint32_t> steps;
  size_t shown_at_pause = 0, shown_after_hold = 0;
  int r_pause = -9, r_resume = -9;
  bool eos = false;
  std::vector<std::string> all;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(400);
    r_pause = plyrig::cmd(PLYR_CMD_PAUSE, 0);
    paused = shown_now();
    shown_at_pause = plyrig::shown().size();
    dly_tsk(300);
    held = shown_now();
    shown_after_hold = plyrig::shown().size();
    for (int i = 0; i < 3; ++i) {
      plyrig::cmd(PLYR_CMD_STEP, 0);
      dly_tsk(100);
      steps.push_back(shown_now());
    }
    r_resume = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
    all = plyrig::shown();
  });
  EXPECT_EQ(r_pause, 0);
  EXPECT_EQ(r_resume, 0);
  EXPECT_GT(paused, 0u);
  EXPECT_EQ(held, paused) << "a paused picture stays";
  EXPECT_EQ(shown_after_hold, shown_at_pause);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], paused + kFd);
  EXPECT_EQ(steps[1], paused + 2 * kFd);
  EXPECT_EQ(steps[2], paused + 3 * kFd);
  EXPECT_TRUE(eos) << tail(plyrig::log());
  // Every picture once, in order: pause, steps and resume lose none.
  EXPECT_EQ(all, movie().md5);
}

TEST(PlyrTrick, SeekWhilePlayingRestartsAtTheTargetPicture) {
  ASSERT_EQ(movie().why, "");
  uint32_t first_after = 0;
  int r = -9;
  bool eos = false;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(200);
    const size_t before = plyrig::shown().size();
    r = plyrig::cmd(PLYR_CMD_SEEK, 1200);
    const auto pts = plyrig::shown_pts();
    for (size_t i = before; i < pts.size(); ++i)
      if (pts[i] >= 34 * kFd) {
        first_after = pts[i];
        break;
      }
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
  });
  EXPECT_EQ(r, 0) << tail(plyrig::log());
  // 1200 ms: 108000 / 3003 = 35 whole frames; playing starts one frame
  // after the target.
  EXPECT_EQ(first_after, 36 * kFd) << tail(plyrig::log());
  EXPECT_TRUE(eos);
}

}  // namespace

namespace {

// A forward scan from PLAY restarts decoding at the scan speed (FWD_SCAN,
// the speed handed to the DSP); back at 0x100 the movie plays on to its
// end. The pictures a scan shows are the demuxer's choice.
TEST(PlyrTrick, ForwardScanRunsThenPlaysOn) {
  ASSERT_EQ(movie().why, "");
  std::vector<uint32_t> during;
  int r_scan = -9, r_play = -9;
  uint32_t state = 0, trick = 0;
  bool eos = false;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(150);
    const size_t from = plyrig::shown_pts().size();
    r_scan = plyrig::cmd(PLYR_CMD_FWD, 0x400);
    state = plyr_video_state(plyr_video_rec(0));
    dly_tsk(300);
    const auto pts = plyrig::shown_pts();
    during.assign(pts.begin() + long(from), pts.end());
    trick = plyrig::model().decoder().trick_mode();
    r_play = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
  });
  EXPECT_EQ(r_scan, 0) << tail(plyrig::log());
  EXPECT_EQ(state, PLYR_V_FWD_SCAN);
  EXPECT_EQ(r_play, 0);
  EXPECT_TRUE(eos) << tail(plyrig::log());
  EXPECT_EQ(trick, 1u) << "the scan runs";
  ASSERT_GE(during.size(), 1u) << tail(plyrig::log());
  EXPECT_GT(during.front(), 0u);
}

}  // namespace

namespace {

// A slow forward scan from PLAY shows the pictures at its speed and ends
// the movie: asked while the movie plays its middle, and while it plays its
// last pictures, after the demultiplexer has given the last one (so the
// player waits for it to be shown). At half speed the second half of the
// 2 s movie takes about 2 s.
TEST(PlyrTrick, ASlowScanFromPlayRunsAtItsSpeedAndEndsTheMovie) {
  ASSERT_EQ(movie().why, "");
  const struct {
    const char* what;
    uint32_t at_ms;
  } cases[] = {{"mid_movie", 1000}, {"last_pictures", 1800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int r = -9;
    bool eos = false;
    uint32_t asked = 0, shown = 0, ended = 0;
    std::vector<uint32_t> during;
    plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
      ASSERT_EQ(plyrig::open(kName, 2), 0);
      dly_tsk(c.at_ms);
      r = plyrig::cmd(PLYR_CMD_FWD, 0x80);
      asked = now_ms();
      const size_t from = plyrig::shown_pts().size();
      dly_tsk(400);
      const auto pts = plyrig::shown_pts();
      during.assign(pts.begin() + long(from), pts.end());
      shown = shown_now();
      eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
      ended = now_ms();
    });
    EXPECT_EQ(r, 0) << tail(plyrig::log());
    EXPECT_TRUE(eos) << tail(plyrig::log());
    EXPECT_LE(shown, kLast + kFd);
    // 400 ms at half speed: about 6 pictures, never the 12 of normal play.
    if (shown < kLast + kFd) {
      EXPECT_GE(during.size(), 4u);
      EXPECT_LE(during.size(), 8u);
    }
    if (c.at_ms == 1000) {
      EXPECT_GT(ended - asked, 1500u) << "the rest of the movie at half speed";
    }
  }
}

// A slow scan made slower goes on from the picture on screen without a
// new start of decoding: every picture once, in order, at the new speed.
// Forward from playing, backward from a backward scan started in the
// middle of the movie.
TEST(PlyrTrick, ASlowScanMadeSlowerGoesOnWithoutARestart) {
  ASSERT_EQ(movie().why, "");
  const struct {
    const char* what;
    uint32_t code;
    uint32_t at_ms;
    int sign;
  } cases[] = {{"forward", PLYR_CMD_FWD, 300, +1}, {"backward", PLYR_CMD_BWD, 1300, -1}};
  auto decode_stops = [] {
    int n = 0;
    for (const auto& c : plyrig::model().command_log()) n += c.code == DSP_CMD_H264_DECODE_STOP;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int r1 = -9, r2 = -9, stops_before = 0, stops_after = -1;
    std::vector<uint32_t> pts;
    plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
      ASSERT_EQ(plyrig::open(kName, 2), 0);
      dly_tsk(c.at_ms);
      r1 = plyrig::cmd(c.code, 0x80);
      dly_tsk(300);
      const size_t at_change = plyrig::shown_pts().size();
      stops_before = decode_stops();
      r2 = plyrig::cmd(c.code, 0x40);
      stops_after = decode_stops();
      dly_tsk(800);
      const auto all = plyrig::shown_pts();
      pts.assign(all.begin() + long(std::min(at_change, all.size())), all.end());
    });
    const std::string log = plyrig::log();
    EXPECT_EQ(r1, 0) << tail(log);
    EXPECT_EQ(r2, 0) << tail(log);
    EXPECT_EQ(stops_after, stops_before) << "the decoder was stopped for the new speed";
    for (size_t i = 1; i < pts.size(); ++i)
      EXPECT_EQ(int64_t(pts[i]) - int64_t(pts[i - 1]), c.sign * int64_t(kFd)) << "picture " << i << "\n" << tail(log);
    EXPECT_GE(pts.size(), 4u);
    // 800 ms at a quarter of the speed: about 6 pictures, not the 12 of
    // half speed (the simulated DSP times slow play forward only).
    if (c.sign > 0) {
      EXPECT_LE(pts.size(), 8u);
    }
    EXPECT_EQ(log.find("miss target vpts"), std::string::npos) << tail(log);
  }
}

// The picture-in-picture buffers of the pipe (taken from the EXT module
// when the pipe is enabled) are told the direction of each start of
// decoding and start anew: forward for playing and a forward scan,
// backward for a backward scan.
struct ExtCall {
  uint32_t code, buf, param;
};
std::vector<ExtCall> g_ext;
int ext_init() { return 0; }
int ext_cmd(uint32_t code, mw_arg h, mw_arg p) {
  if (code == 0xc6001011) {
    static int32_t next = 0;
    *mw_ptr<int32_t>(p) = 40 + (next++ % 2);
    return 0;
  }
  g_ext.push_back({code, uint32_t(h), uint32_t(p)});
  return 0;
}
const MW_MODULE kExt = {ext_init, nullptr, nullptr, nullptr, nullptr, ext_cmd, nullptr};

TEST(PlyrTrick, PictureInPictureBuffersFollowEachStartOfDecoding) {
  ASSERT_EQ(movie().why, "");
  struct Step {
    const char* what;
    uint32_t code, speed, direction;
  };
  const Step steps[] = {{"play", 0, 0, 0x10000},
                        {"backward scan", PLYR_CMD_BWD, 0x200, 0x20000},
                        {"forward scan", PLYR_CMD_FWD, 0x200, 0x10000}};
  std::vector<std::vector<ExtCall>> seen;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_EXT, &kExt, &id), 0);
    // The pipe enabled again takes its buffers from the module.
    ASSERT_EQ(QMV_player_cmd(PLYR_TO_IDLE, plyrig::pipe(), PLYR_PARAM_WAIT), 0);
    ASSERT_EQ(QMV_player_cmd(PLYR_TO_VIDEO, plyrig::pipe(), PLYR_PARAM_WAIT), 0);
    for (const Step& s : steps) {
      g_ext.clear();
      if (s.code == 0) {
        ASSERT_EQ(plyrig::open(kName, 2), 0);
      } else {
        plyrig::cmd(s.code, s.speed);
      }
      seen.push_back(g_ext);
      dly_tsk(s.code == 0 ? 900 : 100);
    }
    g_ext.clear();
  });
  ASSERT_EQ(seen.size(), std::size(steps));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const ExtCall& c : seen[i])
      if (c.code == 0xc6001013 || c.code == 0xc600100a) got.push_back({c.code, c.param});
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0xc6001013, steps[i].direction}, {0xc600100a, 0}, {0xc6001013, steps[i].direction}, {0xc600100a, 0}};
    EXPECT_EQ(got, want);
  }
}

// A movie longer than the DSP's 29-bit shown time (2^29 ticks, 5965.2 s):
// one second of testsrc2 (30 pictures) repeated by ffmpeg's stream copy,
// so picture k shows the k mod 30-th picture of that second.
constexpr uint64_t kWrap = 1ull << 29;
constexpr uint32_t kLoops = 6000;

struct LongMovie {
  plyrig::Movie second;  // the repeated second and its framemd5
  std::string path, why;
};

const LongMovie& long_movie() {
  static const LongMovie m = [] {
    LongMovie l;
    l.second = plyrig::make_movie("wrap1s", "64x64", "30000/1001", 1.0, "-an -crf 45");
    if (!l.second.why.empty()) {
      l.why = l.second.why;
      return l;
    }
    if (l.second.md5.size() != 30) {
      l.why = "ffmpeg made " + std::to_string(l.second.md5.size()) + " pictures, not 30";
      return l;
    }
    l.path = plyrig::tmp("wrap.mp4");
    int rc = 0;
    const std::string out = vtest::shell_out("ffmpeg -v error -y -stream_loop " + std::to_string(kLoops - 1) + " -i '" +
                                                 l.second.path + "' -c copy '" + l.path + "' 2>&1",
                                             &rc);
    if (rc != 0) l.why = "ffmpeg (Debian package ffmpeg) could not repeat the movie: " + out;
    return l;
  }();
  return m;
}

int play_time_ms() { return QMV_player_cmd(PLYR_FUNC_PLAY_TIME, plyrig::pipe(), 0); }

// The pictures the DSP showed from index from on: each one frame after
// the one before (no jump at the wrap) and each ffmpeg's picture of its
// place in the repeated second (counted from the first one's).
void expect_run_without_jump(const std::vector<uint32_t>& pts, const std::vector<std::string>& md5, size_t from,
                             const std::vector<std::string>& second) {
  ASSERT_GT(pts.size(), from + 1);
  const auto at = std::find(second.begin(), second.end(), md5[from]);
  ASSERT_NE(at, second.end()) << "the first picture of the run is none of ffmpeg's";
  const uint32_t first = uint32_t(at - second.begin());
  for (size_t i = from; i < pts.size(); ++i) {
    if (i > from) {
      ASSERT_EQ(pts[i], pts[i - 1] + kFd) << "picture " << i - from << " of the run";
    }
    ASSERT_EQ(pts[i] % kFd, 0u);
    EXPECT_EQ(md5[i], second[(first + (pts[i] - pts[from]) / kFd) % 30]) << "pts " << pts[i];
  }
}

TEST(PlyrTrick, ShownTimePlaysOnAcrossTheWrapOfTheDspsShownTime) {
  ASSERT_EQ(long_movie().why, "");
  const uint32_t wrap_ms = uint32_t(kWrap / 90);  // 5965232
  const uint32_t before_ms = wrap_ms - 1500, after_ms = wrap_ms + 2000;
  std::vector<int> times;       // the play time read every 100 ms
  std::vector<uint32_t> words;  // the DSP's shown-time word at the same moments
  size_t run_from = 0, seek_from = 0;
  int r_seek = -9, r_play = -9, r_seek2 = -9, r_stop = -9, r_again = -9, again_ms = -1;
  uint32_t first_after_seek = 0;
  std::vector<uint32_t> pts;
  std::vector<std::string> md5;
  plyrig::run({{{long_movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 1), 0);
    r_seek = plyrig::cmd(PLYR_CMD_SEEK, before_ms);
    run_from = plyrig::shown_pts().size() - 1;  // the paused picture at the target
    r_play = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    for (int i = 0; i < 30; ++i) {
      dly_tsk(100);
      times.push_back(play_time_ms());
      words.push_back(uint32_t(iav_get_dec_pts()));
    }
    // A seek past the wrap while playing starts one frame after its target.
    seek_from = plyrig::shown_pts().size();
    r_seek2 = plyrig::cmd(PLYR_CMD_SEEK, after_ms);
    dly_tsk(300);
    times.push_back(play_time_ms());
    pts = plyrig::shown_pts();
    md5 = plyrig::shown();
    for (size_t i = seek_from; i < pts.size(); ++i)
      if (pts[i] > kWrap) {
        first_after_seek = pts[i];
        break;
      }
    // Stopped and opened again, the movie plays from its beginning on a
    // time line of its own.
    r_stop = plyrig::cmd(PLYR_CMD_STOP, 0);
    r_again = plyrig::open(kName, 2);
    dly_tsk(500);
    again_ms = play_time_ms();
  });
  EXPECT_EQ(r_stop, 0);
  EXPECT_EQ(r_again, 0) << tail(plyrig::log());
  EXPECT_GE(again_ms, 300);
  EXPECT_LE(again_ms, 700);
  EXPECT_EQ(r_seek, 0) << tail(plyrig::log());
  EXPECT_EQ(r_play, 0) << tail(plyrig::log());
  EXPECT_EQ(r_seek2, 0) << tail(plyrig::log());
  // The DSP's word wrapped: its low 29 bits started again and its wrap
  // count went from 0 to 1.
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front() >> 29, 0u);
  EXPECT_EQ(words.back() >> 29, 1u);
  EXPECT_LT(words.back() & 0x1fffffffu, 90000u * 2);
  // The shown time went on: up by 100 ms (give or take the display's
  // periods) at every reading, from before to past the wrap.
  ASSERT_EQ(times.size(), 31u);
  EXPECT_LT(times.front(), int(wrap_ms));
  EXPECT_GT(times[29], int(wrap_ms));
  for (size_t i = 1; i < 30; ++i) {
    EXPECT_GE(times[i] - times[i - 1], 50) << "reading " << i;
    EXPECT_LE(times[i] - times[i - 1], 150) << "reading " << i;
  }
  // 2000 ms past the wrap: 178962 whole frames from time 0; playing starts
  // one frame later, and the shown time follows it.
  const uint64_t target = uint64_t(after_ms) * 90 / kFd * kFd;
  EXPECT_EQ(first_after_seek, target + kFd) << tail(plyrig::log());
  EXPECT_GE(times[30], int(after_ms));
  EXPECT_LE(times[30], int(after_ms) + 400);
  // Every picture of the run across the wrap one frame after the one
  // before, each ffmpeg's picture.
  std::vector<uint32_t> run(pts.begin(), pts.begin() + long(seek_from));
  expect_run_without_jump(run, md5, run_from, long_movie().second.md5);
  EXPECT_GT(run.back(), kWrap);
  std::remove(long_movie().path.c_str());
  std::remove(long_movie().second.path.c_str());
}

}  // namespace

namespace {

// Backward scans: from a playing movie, from a paused one, from the first
// GOP (the demultiplexer gives the first picture at once) and from the
// paused first picture. The pictures shown go back in time, each is
// ffmpeg's picture of its time, the first one is at or before the picture
// on screen at the request, the scan waits for it without a miss, and it
// ends on the movie's first picture with the end of the movie, also on a
// movie of 20 s, whose scan has 40 pictures to show after the demultiplexer
// gave its last.
const plyrig::Movie& long_movie20() {
  static const plyrig::Movie m = plyrig::make_movie("trick20", "320x180", "30000/1001", 20.0, "-an");
  return m;
}

struct BwdCase {
  const char* name;
  bool twenty_s;   // the 20 s movie
  int open_mode;   // 2 playing, 1 paused on the first picture
  uint32_t at_ms;  // playing: time played first; paused: the seek
  uint32_t speed;
  bool early_end;  // the demultiplexer's first feed reaches the movie's start
};
const BwdCase kBwd[] = {
    {"playing_2x", false, 2, 1500, 0x200, false},   {"playing_8x", false, 2, 1500, 0x800, false},
    {"paused_8x", false, 1, 1500, 0x800, false},    {"first_gop", false, 2, 300, 0x800, true},
    {"paused_at_start", false, 1, 0, 0x800, false}, {"twenty_seconds_8x", true, 2, 15000, 0x800, false},
};

TEST(PlyrTrick, BackwardScansShowThePicturesBackInTime) {
  ASSERT_EQ(movie().why, "");
  ASSERT_EQ(long_movie20().why, "");
  for (const BwdCase& c : kBwd) {
    SCOPED_TRACE(c.name);
    const plyrig::Movie& mv = c.twenty_s ? long_movie20() : movie();
    int r = -9;
    bool eos = false;
    uint32_t before = 0, state = 0;
    std::vector<uint32_t> pts;
    std::vector<std::string> md5;
    std::string log;
    plyrig::run({{{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
      ASSERT_EQ(plyrig::open(kName, c.open_mode), 0);
      if (c.open_mode == 2) {
        dly_tsk(c.at_ms);
      } else if (c.at_ms != 0) {
        ASSERT_EQ(plyrig::cmd(PLYR_CMD_SEEK, c.at_ms), 0);
        dly_tsk(100);
      }
      before = shown_now();
      const size_t from = plyrig::shown_pts().size();
      r = plyrig::cmd(PLYR_CMD_BWD, c.speed);
      state = plyr_video_state(plyr_video_rec(0));
      eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 8000);
      const auto all = plyrig::shown_pts();
      const auto m = plyrig::shown();
      pts.assign(all.begin() + long(from), all.end());
      md5.assign(m.begin() + long(from), m.end());
    });
    log = plyrig::log();
    EXPECT_EQ(r, 0) << tail(log);
    EXPECT_TRUE(eos) << tail(log);
    EXPECT_EQ(log.find("miss target vpts"), std::string::npos) << tail(log);
    EXPECT_EQ(log.find("BWD scan vno = 1 after flushed") != std::string::npos, c.early_end) << tail(log);
    if (c.at_ms == 0) {
      // At the first picture there is nothing before it: the movie ends.
      EXPECT_EQ(state, PLYR_V_STOPPED);
      EXPECT_EQ(plyrig::count(PLYR_MSG_STOPPED), 1);
      continue;
    }
    // Playing goes on until the command stops the decoder: the pictures
    // it still shows are not the scan's.
    while (c.open_mode == 2 && !pts.empty() && pts.front() > before) {
      before = pts.front();
      pts.erase(pts.begin());
      md5.erase(md5.begin());
    }
    ASSERT_GE(pts.size(), c.early_end ? 1u : 2u) << tail(log);
    EXPECT_LE(pts.front(), before) << tail(log);
    EXPECT_GE(pts.front() + 15 * kFd, before) << "the first picture within a GOP of the one on screen";
    for (size_t i = 0; i < pts.size(); ++i) {
      ASSERT_EQ(pts[i] % kFd, 0u) << i;
      const size_t k = pts[i] / kFd - 1;
      ASSERT_LT(k, mv.md5.size());
      EXPECT_EQ(md5[i], mv.md5[k]) << "the picture shown at " << pts[i] << " is ffmpeg's of that time";
      if (i > 0) {
        EXPECT_LT(pts[i], pts[i - 1]) << "picture " << i << " goes back in time";
      }
    }
    EXPECT_EQ(pts.back(), kFd) << "the scan ends on the movie's first picture";
  }
  std::remove(long_movie20().path.c_str());
}

}  // namespace
