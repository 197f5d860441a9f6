// Movie playback through the player: a movie on the card opened by the
// video pipe, played to its end by the DSP model, the pictures shown equal
// to ffmpeg's decode of the file, and its AAC sound on the line out as
// ffmpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "kernel.h"
#include "sim/core/machine.h"
#include "sim/dsp/dec_unit.h"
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

// Where the line out's sound lies in the reference, from one coded frame
// (1024 samples) after its first non-zero sample (the output fades in over
// its first few ms, and the first frame played is decoded without the one
// before it, which the start search left out): the reference frame it
// starts at, the frames compared (up to the shorter end) and the
// signal-to-noise ratio in dB over them, both channels.
struct Match {
  long offset = -1, frames = 0;
  double snr_db = -100;
};
constexpr long kSkip = 1024;
Match best_match(const std::vector<int32_t>& line, const std::vector<int16_t>& ref, long max_offset) {
  long first = 0;
  while (size_t(2 * first + 1) < line.size() && line[size_t(2 * first)] == 0 && line[size_t(2 * first + 1)] == 0)
    ++first;
  first += kSkip;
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
  const plyrig::Movie mv =
      plyrig::make_movie("aac", "640x480", "30000/1001", 5.0, "-c:a aac -b:a 160k -ar 48000 -ac 2 -shortest",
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
  EXPECT_LE(m.offset, 3003 * 48000 / 90000 + 1024 + kSkip) << "sound lost at the start";
  EXPECT_GE(m.offset + m.frames, ref_frames - 1024) << "sound lost at the end";
}

// The audio track's edit list set to start its presentation `media_time`
// samples into its media (the first edit of the track whose handler is
// 'soun'); false when the file has no such edit.
bool set_audio_edit(const std::string& path, uint32_t media_time) {
  std::string b;
  {
    std::ifstream in(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t soun = b.find("soun");
  if (soun == std::string::npos) return false;
  const size_t trak = b.rfind("trak", soun);
  const size_t elst = trak == std::string::npos ? std::string::npos : b.find("elst", trak);
  if (elst == std::string::npos || elst > soun || elst + 20 > b.size()) return false;
  for (int i = 0; i < 4; ++i) b[elst + 16 + size_t(i)] = char(media_time >> (24 - 8 * i));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(b.data(), std::streamsize(b.size()));
  return bool(out);
}

// The first sample of a sound (interleaved stereo, from `from`) whose level
// passes half of a click's: the click's start, or -1.
long click_at(const std::vector<int16_t>& pcm, long from) {
  for (long i = from; 2 * i + 1 < long(pcm.size()); ++i)
    if (std::abs(int(pcm[size_t(2 * i)])) > 4000 || std::abs(int(pcm[size_t(2 * i + 1)])) > 4000) return i;
  return -1;
}

// A movie of a flash and a click at the same moment (picture 45, 1.5015 s)
// whose sound starts, by its edit list, after the AAC coder's delay: the
// 1024 samples ffmpeg's coder puts in front, the 1600 the camcorder's own
// coder does, or 0.1 s further in (the same movie with the edit moved:
// ffmpeg then presents the click that much earlier). Played on the
// camcorder, the click comes out of the line out where it lies on the
// movie's time line against the flash as ffmpeg presents them, within one
// audio frame (the sound starts on a whole frame).
TEST(PlyrPlay, TheSoundStartsWhereItsEditListSaysWithThePictures) {
  struct Row {
    uint32_t media_time;  // the audio edit's start, samples
  };
  for (const Row row : {Row{1024}, Row{1600}, Row{1024 + 4800}}) {
    SCOPED_TRACE(row.media_time);
    const std::string name = "edit" + std::to_string(row.media_time);
    plyrig::Movie mv = plyrig::make_movie(
        name, "320x240", "30000/1001", 3.0,
        "-vf \"drawbox=c=white:t=fill:enable='eq(n,45)'\" -c:a aac -b:a 128k -ar 48000 -ac 2 -shortest",
        "-f lavfi -i \"aevalsrc='if(between(t,1.5015,1.5035),0.5*sin(2*PI*4000*t),0)':s=48000:d=3\"");
    ASSERT_EQ(mv.why, "");
    ASSERT_GT(mv.md5.size(), 60u);
    if (row.media_time != 1024) {
      ASSERT_TRUE(set_audio_edit(mv.path, row.media_time));
      mv.md5 = plyrig::framemd5(mv.path);
    }
    // ffmpeg's presentation: the click's time against the flash's.
    std::string why;
    const std::string pcm = vtest::run_noting(
        "ffmpeg", "ffmpeg", "ffmpeg -v error -i '" + mv.path + "' -map 0:a -f s16le -ac 2 -ar 48000 -", &why);
    ASSERT_TRUE(why.empty()) << why;
    std::vector<int16_t> ref(pcm.size() / 2);
    std::memcpy(ref.data(), pcm.data(), ref.size() * 2);
    const long ref_click = click_at(ref, 0);
    ASSERT_GT(ref_click, 0);
    const double flash_s = 45 * 1001.0 / 30000;
    const double want = double(ref_click) / 48000 - flash_s;

    // On the camcorder: when (virtual time) each run of line-out samples
    // arrived (the DAI takes a buffer of the output's DMA whole as it
    // starts to play it), when each DSP period began (looked at every
    // millisecond), and the pictures shown with their periods.
    struct Run {
      sim::Time at;
      uint64_t begin, end;  // its samples, stereo frames from the first
    };
    std::vector<Run> runs;
    std::vector<sim::Time> period_at;
    std::vector<int32_t> line;
    std::vector<dsp::DecodeRecord> shown;
    plyrig::Options o;
    o.files = {{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}};
    o.audio = true;
    plyrig::run(o, [&] {
      plyrig::dai().set_line_out_sink([&](const int32_t*, std::size_t n) {
        const uint64_t begin = runs.empty() ? 0 : runs.back().end;
        runs.push_back({sim::Machine::current()->now(), begin, begin + n / 2});
      });
      EXPECT_EQ(plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4"), 0);
      EXPECT_EQ(plyrig::cmd(PLYR_CMD_FWD, 0x100), 0);
      for (int ms = 0; ms < 20000 && plyrig::count(PLYR_MSG_EOS) == 0; ++ms) {
        const uint64_t p = plyrig::model().period_index();
        while (period_at.size() <= p) period_at.push_back(sim::Machine::current()->now());
        dly_tsk(1);
      }
      EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
      plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
      plyrig::dai().set_line_out_sink(nullptr);
      line = plyrig::dai().line_out();
      shown = plyrig::model().decoder().decode_log();
    });
    ASSERT_FALSE(runs.empty());
    ASSERT_EQ(runs.back().end, line.size() / 2) << "the window dropped samples";
    std::vector<int16_t> out(line.size());
    for (size_t i = 0; i < line.size(); ++i) out[i] = int16_t(line[i]);
    const long click = click_at(out, 0);
    ASSERT_GT(click, 0) << "no click on the line out";
    // The click's time: its run's arrival and the samples before it.
    size_t r = 0;
    while (r < runs.size() && runs[r].end <= uint64_t(click)) ++r;
    ASSERT_LT(r, runs.size());
    const double click_s = double(runs[r].at) / 1e6 + double(uint64_t(click) - runs[r].begin) / 48000;
    // The flash's time: the start of the period it was first shown in
    // (within the millisecond of the look).
    size_t f = 0;
    while (f < shown.size() && shown[f].md5 != mv.md5[45]) ++f;
    ASSERT_LT(f, shown.size()) << "the flash was not shown";
    ASSERT_LT(shown[f].period, period_at.size());
    const double flash_at = double(period_at[shown[f].period]) / 1e6;
    const double got = click_s - flash_at;
    std::printf("edit %u: ffmpeg presents the click %+.1f ms after the flash, the camcorder %+.1f ms\n", row.media_time,
                want * 1000, got * 1000);
    EXPECT_NEAR(got, want, 1024.0 / 48000) << "the click " << (got - want) * 1000 << " ms late";
  }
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
