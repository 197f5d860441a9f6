// Movie playback through the player: a movie on the card opened by the
// video pipe, played to its end by the DSP model, the pictures shown equal
// to ffmpeg's decode of the file, and its AAC sound on the line out as
// ffmpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "sim/soc/dai.h"
#include "tests/mw/player/plyr_rig.h"
#include "tests/support/shell_out.h"

namespace {

TEST(PlyrPlay, MovieOnTheCardPlaysToItsEndWithFfmpegsPictures) {
  const plyrig::Movie mv = plyrig::make_movie("plain", "640x480", "30000/1001", 2.0, "-an");
  ASSERT_EQ(mv.why, "");
  ASSERT_EQ(mv.md5.size(), 60u);
  std::vector<std::string> got;
  int open_r = -9, play_r = -9;
  bool eos = false, stopped = false;
  plyrig::run({{{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    open_r = plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    play_r = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    stopped = plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(open_r, 0);
  EXPECT_EQ(play_r, 0) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  EXPECT_TRUE(eos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(got, mv.md5);
  // 0xc0000003 comes before 0xc0000006.
  const auto& ev = plyrig::events();
  const auto e3 = std::find(ev.begin(), ev.end(), PLYR_MSG_EOS), e6 = std::find(ev.begin(), ev.end(), PLYR_MSG_STOPPED);
  EXPECT_LT(e3 - ev.begin(), e6 - ev.begin());
}

// Where the line out's sound lies in the reference, from 10 ms after its
// first non-zero sample (the output fades in over its first few ms): the
// reference frame it starts at, the frames compared (up to the shorter end)
// and the signal-to-noise ratio in dB over them, both channels.
struct Match {
  long offset = -1, frames = 0;
  double snr_db = -100;
};
Match best_match(const std::vector<int32_t>& line, const std::vector<int16_t>& ref, long max_offset) {
  long first = 0;
  while (size_t(2 * first + 1) < line.size() && line[size_t(2 * first)] == 0 && line[size_t(2 * first + 1)] == 0)
    ++first;
  first += 480;
  const long line_frames = long(line.size() / 2) - first, ref_frames = long(ref.size() / 2);
  const auto snr = [&](long offset, long frames) {
    double sig = 0, err = 0;
    for (long i = 0; i < 2 * frames; ++i) {
      const double r = ref[size_t(2 * offset + i)], d = double(line[size_t(2 * first + i)]) - r;
      sig += r * r;
      err += d * d;
    }
    return err > 0 ? 10 * std::log10(sig / err) : 200.0;
  };
  Match best;
  constexpr long kWindow = 4800;  // 0.1 s to place it
  for (long o = 0; o <= max_offset && o + kWindow <= ref_frames && kWindow <= line_frames; ++o) {
    const double v = snr(o, kWindow);
    if (v > best.snr_db) best = {o, kWindow, v};
  }
  if (best.offset < 0) return best;
  best.frames = std::min(line_frames, ref_frames - best.offset);
  best.snr_db = snr(best.offset, best.frames);
  return best;
}

TEST(PlyrPlay, AacSoundOfTheMoviePlaysOnTheLineOutAsFfmpegDecodesIt) {
  // Two different sweeps, one a channel: a swap or a lost channel shows.
  const plyrig::Movie mv = plyrig::make_movie(
      "aac", "640x480", "30000/1001", 5.0, "-c:a aac -b:a 160k -ar 48000 -ac 2 -shortest",
      "-f lavfi -i aevalsrc='0.3*sin(2*PI*(300+100*t)*t)|0.25*sin(2*PI*(900-60*t)*t)':s=48000:d=5");
  ASSERT_EQ(mv.why, "");
  ASSERT_EQ(mv.md5.size(), 150u);
  std::string why;
  const std::string pcm = vtest::run_noting(
      "ffmpeg", "ffmpeg", "ffmpeg -v error -i '" + mv.path + "' -map 0:a -f s16le -ac 2 -ar 48000 -", &why);
  ASSERT_TRUE(why.empty()) << why;
  std::vector<int16_t> ref(pcm.size() / 2);
  std::memcpy(ref.data(), pcm.data(), ref.size() * 2);
  ASSERT_GT(ref.size(), 2u * 48000 * 4);
  std::vector<std::string> got;
  std::vector<int32_t> line;
  bool eos = false;
  plyrig::Options o;
  o.files = {{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}};
  o.audio = true;
  plyrig::run(o, [&] {
    EXPECT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4"), 0);
    EXPECT_EQ(plyrig::cmd(PLYR_CMD_FWD, 0x100), 0);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
    line = plyrig::dai().line_out();
  });
  const std::string log = plyrig::log();
  EXPECT_TRUE(eos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  EXPECT_EQ(got, mv.md5);
  // The sound starts with the first picture (3003 ticks in, the sound
  // before it is dropped by the start search), then plays to the end of
  // the stream as ffmpeg decodes it.
  const Match m = best_match(line, ref, 48000 / 4);
  const long ref_frames = long(ref.size() / 2);
  EXPECT_GE(m.snr_db, 40.0) << "at " << m.offset << ", " << line.size() / 2 << " frames on the line out\n"
                            << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  EXPECT_LE(m.offset, 3003 * 48000 / 90000 + 1024 + 480) << "sound lost at the start";
  EXPECT_GE(m.offset + m.frames, ref_frames - 1024) << "sound lost at the end";
}

// Movies of other makers, with no GOP assigned to the demuxer: plain
// ffmpeg files of sizes outside the demuxer's aspect table, with and
// without B pictures, play to their end with ffmpeg's pictures.
TEST(PlyrPlay, PlainFfmpegMoviesPlayWithTheirOwnGop) {
  struct Case {
    const char* name;
    const char* size;
    const char* args;
    size_t frames;
  };
  const Case cases[] = {
      {"p160", "160x96", "-an", 45},
      {"b320", "320x240", "-an -bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -g 30 -keyint_min 30", 45},
      {"x264", "320x240", "-an -bf 3 -g 30 -keyint_min 30", 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plyrig::Movie mv = plyrig::make_movie(c.name, c.size, "30", 1.5, c.args);
    ASSERT_EQ(mv.why, "");
    ASSERT_EQ(mv.md5.size(), c.frames);
    std::vector<std::string> got;
    int open_r = -9, play_r = -9;
    bool eos = false;
    plyrig::Options o;
    o.files = {{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}};
    o.assigned_gop = false;
    plyrig::run(o, [&] {
      open_r = plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
      play_r = plyrig::cmd(PLYR_CMD_FWD, 0x100);
      eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
      plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
      got = plyrig::shown();
    });
    const std::string log = plyrig::log();
    EXPECT_EQ(open_r, 0) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    EXPECT_EQ(play_r, 0);
    EXPECT_TRUE(eos) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    EXPECT_EQ(got, mv.md5);
  }
}

}  // namespace
