// The clip information file: written by the AVCHD muxer's close beside
// the clip and read back by its own reader; every entry point names a
// packet that starts a PES whose PTS is ffprobe's I-picture PTS; the
// codes of 25 and 50 Hz, of 44.1 and 32 kHz and of the picture sizes read
// back as written; a truncated file and an EP map out of range give the
// error.
#include <gtest/gtest.h>

#include <sstream>

#include "src/mw/formats/ts/clpi.h"
#include "src/mw/formats/ts/tsmux.h"
#include "tests/fio/ff_rig.h"
#include "tests/mw/formats/ts/ts_rig.h"

namespace {

using isorig::sh;

// The reader on the camcorder (it reports what it refuses).
int parse(const std::string& b, size_t len, clpi_info_t* out) {
  int r = -99;
  ffrig::reset();
  ffrig::boot([&] { r = clpi_parse(reinterpret_cast<const uint8_t*>(b.data()), uint32_t(len), out); });
  return r;
}

const isorig::Video& video() {
  static const isorig::Video v = isorig::make_video("clv", 75, 160, 96, 15, 2);
  return v;
}

// The PTS of every I picture ffprobe finds, in 90 kHz ticks.
std::vector<uint64_t> i_picture_pts(const std::string& file) {
  const std::string out =
      sh("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pict_type,pts -of csv " + file);
  std::vector<uint64_t> pts;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag, p, type;
    std::getline(f, tag, ',');
    std::getline(f, p, ',');
    std::getline(f, type, ',');
    if (type.rfind("I", 0) == 0) pts.push_back(std::stoull(p));
  }
  return pts;
}

TEST(ClipInformation, WrittenAtCloseAndReadBack) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  static const auto ac3 = tsrig::make_ac3("cla", 3, 48000, 2, 192);
  tsrig::Rec rc;
  rc.video = &video();
  rc.audio = &ac3;
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.close_result, 0) << res.log;
  ASSERT_FALSE(res.clpi.empty());
  clpi_info_t ci{};
  ASSERT_EQ(parse(res.clpi, res.clpi.size(), &ci), 0);
  EXPECT_EQ(ci.packets * 192, res.bytes.size());
  EXPECT_EQ(ci.ts_rate_bps, 2000000u);
  EXPECT_EQ(ci.M, 3);
  EXPECT_EQ(ci.N, 15);
  EXPECT_EQ(ci.vcfno, video().frames.size());
  EXPECT_EQ(ci.streams, 2u);
  EXPECT_EQ(ci.audio_tag, uint32_t(TSMUX_AUDIO_AC3));
  EXPECT_EQ(ci.channels, 2u);
  EXPECT_EQ(ci.sample_rate, 48000u);
  EXPECT_EQ(ci.rate, 180000u);
  EXPECT_EQ(ci.scale, 6006u);
  EXPECT_EQ(ci.aspect_x, 16);
  EXPECT_EQ(ci.duration_ms, uint32_t(75 * 1001 / 30));
  EXPECT_EQ(ci.ext_at + 94, res.clpi.size());
  ASSERT_EQ(ci.n_ep, 1u);
  const clpi_ep_stream_t& ep = ci.ep[0];
  EXPECT_EQ(ep.pid, 0x1011);
  // One entry point per GOP (an I picture each 15 frames).
  const auto ipts = i_picture_pts(res.file);
  ASSERT_EQ(ep.fine, ipts.size());
  const auto an = tsrig::analyse(res.bytes, 192);
  std::map<uint32_t, const tsrig::Pes*> by_packet;
  for (const auto& e : an.pes)
    if (e.pid == 0x1011) by_packet[e.first_packet] = &e;
  const std::string& b = res.clpi;
  uint32_t coarse_i = 0;
  for (uint32_t i = 0; i < ep.fine; ++i) {
    while (coarse_i + 1 < ep.coarse && (tsrig::be32(b, ep.coarse_at + 8 * (coarse_i + 1)) >> 14) <= i) ++coarse_i;
    const uint32_t cw = tsrig::be32(b, ep.coarse_at + 8 * coarse_i);
    const uint32_t spn_c = tsrig::be32(b, ep.coarse_at + 8 * coarse_i + 4);
    const uint32_t fw = tsrig::be32(b, ep.fine_at + 4 * i);
    const uint32_t spn = (spn_c & ~0x1ffffu) | (fw & 0x1ffffu);
    const uint64_t pts = uint64_t(cw & 0x3fff) << 19 | uint64_t(fw >> 17 & 0x7ff) << 9;
    auto it = by_packet.find(spn);
    ASSERT_NE(it, by_packet.end()) << "entry " << i << " points at packet " << spn << " without PUSI";
    EXPECT_TRUE(an.packets[spn].pusi);
    EXPECT_EQ(it->second->pts, ipts[i]) << i;
    EXPECT_EQ(it->second->pts & ~0x1ffull, pts) << i;
    EXPECT_GE(fw >> 28, 1u);
  }
  // Cut short: the reader refuses it.
  for (size_t cut : {size_t(30), size_t(200), size_t(ep.fine_at + 2)}) {
    clpi_info_t t{};
    EXPECT_EQ(parse(b, cut, &t), -1) << cut;
    EXPECT_EQ(t.error, 1u);
  }
  // An EP map whose counts pass the file's end.
  std::string bad = b;
  bad[ci.cpi_at + 8 + 2 + 3] = char(0xff);
  clpi_info_t t{};
  EXPECT_EQ(parse(bad, bad.size(), &t), -1);
}

struct RateCase {
  uint32_t clock, tick, rate, scale;
  uint32_t audio_rate;
  uint32_t height;  // the movie's lines (progressive)
  uint32_t width;   // as the reader gives them back (0: no code)
};

TEST(ClipInformation, FrameAndSamplingRatesReadBackAsWritten) {
  if (!isorig::need("x264", "x264")) return;
  static const isorig::Video v = isorig::make_video("clr", 20, 160, 96, 10, 0);
  static const auto a48 = tsrig::make_ac3("clr48", 1, 48000, 2, 192);
  static const auto a44 = tsrig::make_ac3("clr44", 1, 44100, 2, 192);
  static const auto a32 = tsrig::make_ac3("clr32", 1, 32000, 2, 192);
  // The video format codes of the table the muxer writes: 576p 7, 720p 5,
  // 1080p 6; 96 lines none.
  const RateCase cases[] = {{25, 1, 180000, 7200, 44100, 576, 720},
                            {50, 1, 180000, 3600, 32000, 720, 1280},
                            {60000, 1001, 180000, 3003, 48000, 1080, 1920},
                            {30000, 1001, 180000, 6006, 48000, 96, 0}};
  for (const RateCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.clock) + "/" + std::to_string(k.tick));
    tsrig::Rec rc;
    rc.video = &v;
    rc.N = 10;
    rc.audio = k.audio_rate == 44100 ? &a44 : k.audio_rate == 32000 ? &a32 : &a48;
    rc.audio_rate = k.audio_rate;
    rc.setup = [&](fmt_movie_t& m) {
      m.clock = k.clock;
      m.frame_tick = k.tick;
      m.height = k.height;
    };
    const auto res = tsrig::record(rc);
    ASSERT_EQ(res.close_result, 0) << res.log;
    clpi_info_t ci{};
    ASSERT_EQ(parse(res.clpi, res.clpi.size(), &ci), 0);
    EXPECT_EQ(ci.rate, k.rate);
    EXPECT_EQ(ci.scale, k.scale);
    EXPECT_EQ(ci.sample_rate, k.audio_rate);
    if (k.width != 0) {
      EXPECT_EQ(ci.width, k.width);
      EXPECT_EQ(ci.height, k.height);
      EXPECT_EQ(ci.mode, 1);
    }
    EXPECT_GT(ci.frame_dur, 0);
    EXPECT_EQ(ci.duration_ms, uint32_t(20.0 * k.scale / k.rate * 1000));
  }
}

TEST(ClipInformation, ClipNumberFromTheName) {
  ffrig::reset();
  ffrig::boot([] {
    EXPECT_EQ(clpi_clip_number(u"D:\\AVCHD\\00012.MTS"), 12u);
    EXPECT_EQ(clpi_clip_number(u"D:\\MOV00012.MTS"), 12u);
    EXPECT_EQ(clpi_clip_number(u"D:\\ABCDE.MTS"), 0u);
    EXPECT_EQ(clpi_clip_number(u"00007"), 7u);
  });
  EXPECT_NE(ffrig::log().find("Plist file number should be >=1"), std::string::npos);
}

}  // namespace
