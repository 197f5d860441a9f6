// The ISO demuxer's normal play on ffmpeg-made MP4 and MOV files (H.264
// with and without B pictures, AAC and PCM): the bytes fed to the decode
// ring, the private control NAL left out, are the movie's access units in
// Annex B form, and ffmpeg decodes them to the file's own framemd5; each
// audio descriptor holds a muxed frame, its size and (AAC, whose edit list
// leaves out the coder's delay) the time ffmpeg presents it at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/iav/iavobj.h"
#include "tests/fio/fs_tool.h"
#include "tests/iav/iav_rig.h"
#include "tests/mw/formats/iso/isodemux_src.h"
#include "tests/support/shell_out.h"

namespace {

struct Case {
  const char* name;
  const char* args;
  const char* ext;
  uint32_t M;
};

const Case kCases[] = {
    {"p_aac", "-bf 0 -c:a aac", "mp4", 1},
    {"b_aac", "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -c:a aac", "mp4", 3},
    {"b_pcm", "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -c:a pcm_s16le", "mov", 3},
};

std::string tmpdir() {
  static std::string d = [] {
    std::string t = fstest::scratch("isofeed_XXXXXX");
    return std::string(mkdtemp(t.data()));
  }();
  return d;
}

std::vector<std::string> md5s(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.size() > 32 && l[0] != '#') v.push_back(l.substr(l.size() - 32));
  return v;
}

// Annex B bytes without the 22-byte control NAL units (type 26).
std::string strip_ctrl(const std::string& b) {
  std::string out;
  size_t i = 0;
  while (i < b.size()) {
    if (i + 5 <= b.size() && b.compare(i, 4, std::string("\0\0\0\1", 4)) == 0 && (uint8_t(b[i + 4]) & 0x1f) == 26) {
      i += 22;
      continue;
    }
    out += b[i++];
  }
  return out;
}

class Feed : public ::testing::TestWithParam<Case> {};

TEST_P(Feed, NormalPlayFeedsTheAccessUnitsAndTheAudioFrames) {
  const Case& k = GetParam();
  const std::string path = tmpdir() + "/" + k.name + "." + k.ext;
  auto r = vtest::run_tool(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1.92 "
      "-pix_fmt yuv420p -c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 " +
      std::string(k.args) + " -shortest '" + path + "'");
  ASSERT_TRUE(r.ok()) << "ffmpeg (Debian package ffmpeg): " << r.err;
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), {});
  const auto want_md5 = md5s(vtest::run_tool("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -").out);
  ASSERT_EQ(want_md5.size(), 48u);
  // The access units in Annex B form, from ffprobe's packets: 4-byte start
  // codes in place of the lengths, the sample entry's SPS and PPS in front
  // of every key frame.
  r = vtest::run_tool("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos,flags -of csv=p=0 '" + path +
                      "'");
  ASSERT_TRUE(r.ok()) << r.err;
  std::string want_es;
  {
    const size_t a = bytes.find("avcC") + 4;
    const size_t sl = (uint8_t(bytes[a + 6]) << 8) | uint8_t(bytes[a + 7]);
    const std::string sps = bytes.substr(a + 8, sl);
    const size_t pl = (uint8_t(bytes[a + 9 + sl]) << 8) | uint8_t(bytes[a + 10 + sl]);
    const std::string pps = bytes.substr(a + 11 + sl, pl);
    const std::string sc("\0\0\0\1", 4);
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      unsigned sz = 0;
      unsigned long long pos = 0;
      char flags[8] = {};
      if (std::sscanf(l.c_str(), "%u,%llu,%7s", &sz, &pos, flags) != 3) continue;
      if (flags[0] == 'K') want_es += sc + sps + sc + pps;
      for (size_t at = pos; at < pos + sz;) {
        const size_t n = (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
        want_es += sc + bytes.substr(at + 4, n);
        at += 4 + n;
      }
    }
  }
  // The audio frames and their sizes as ffprobe lists them.
  r = vtest::run_tool("ffprobe -v error -select_streams a:0 -show_entries packet=size,pos -of csv=p=0 '" + path + "'");
  std::vector<std::pair<uint32_t, uint64_t>> apk;
  {
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      unsigned s = 0;
      unsigned long long p = 0;
      if (std::sscanf(l.c_str(), "%u,%llu", &s, &p) == 2) apk.push_back({s, p});
    }
  }

  // Their presentation times (ffmpeg's time line, the edit lists
  // applied) against the first picture's, in 90 kHz.
  const auto times = [&](const char* stream) {
    std::vector<double> t;
    std::istringstream in(vtest::run_tool(std::string("ffprobe -v error -select_streams ") + stream +
                                          " -show_entries packet=pts_time -of csv=p=0 '" + path + "'")
                              .out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) t.push_back(std::atof(l.c_str()) * 90000);
    return t;
  };
  const std::vector<double> vt = times("v:0"), at = times("a:0");
  ASSERT_FALSE(vt.empty());
  const double first_picture = *std::min_element(vt.begin(), vt.end());

  std::string fed, audio_bytes;
  std::vector<uint32_t> desc_sizes, desc_no, desc_pts;
  uint64_t p0 = 0;
  int last = 0;
  iavrig::run({}, [&] {
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x400000), 0);
    }
    const uint32_t vobj = iavobj_create(1 << 20, 32 * 32), aobj = iavobj_create(1 << 19, 32 * 256);
    ASSERT_NE(vobj, 0u);
    ASSERT_NE(aobj, 0u);
    ASSERT_EQ(iavobj_set_purpose(4, vobj), 0);
    ASSERT_EQ(iavobj_set_purpose(5, aobj), 0);
    iso_udta_info_t e{};
    e.used = 1;
    e.width = e.height = 0xffff;
    e.sample_delta = 512;
    e.time_scale = 12800;
    e.M = uint16_t(k.M);
    e.N = 12;
    e.idr_interval = 1;
    isodmx::Parsed p = isodmx::parse(bytes, {e});
    ASSERT_EQ(p.result, 0) << isodmx::g_log;
    isodemux_ctx_t& c = p.ctx;
    isodemux_movie_t& m = p.movie;
    std::vector<uint8_t> win(fmt_isodemux_win_size(&c, &m));
    m.win = win.data();
    m.video_obj = vobj;
    m.audio_obj = aobj;
    m.feed = iavobj_feed_ops();
    isodmx::MemSource src{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    isodmx::MemSource idx = src;
    STREAM_DESC ops = isodmx::source_desc();
    STREAM_CONTEXT hs{}, hi{};
    // The source and the index stream are two positions on the same bytes.
    isodmx::g_src = &idx;
    ASSERT_EQ(fmt_isodemux_fw_load_v(&c, &m, &ops, &hi, 1), 0);
    p0 = fmt_isodemux_v_pts(&c, &m, 0);
    for (uint32_t j = 1; j < c.n_v; ++j) p0 = std::min<uint64_t>(p0, fmt_isodemux_v_pts(&c, &m, j));
    const uint32_t base = get_bitbuffer_base(vobj), wp0 = get_bitsbuffer_wp(vobj);
    const uint32_t first = wp0 == get_bitbuffer_limit(vobj) ? base : wp0 + 1;
    for (int call = 0; call < 100 && (m.next_vts != ISODEMUX_ENDED || m.next_ats != ISODEMUX_ENDED); ++call) {
      isodmx::g_src = &src;
      last = fmt_isodemux_forward(&c, &m, &ops, &hs, &ops, &hi, 8, ISODEMUX_FW_AV, 1);
      ASSERT_GE(last, 0);
    }
    isodmx::g_src = nullptr;
    const uint32_t wp = get_bitsbuffer_wp(vobj);
    ASSERT_GE(wp + 1, first);  // the ring is large enough not to wrap
    fed.assign(static_cast<const char*>(dram_ptr(first)), wp + 1 - first);
    const uint32_t dbase = get_descbuffer_base(aobj);
    for (int32_t i = 0; i < iavobj_get_avail_desc_count(aobj); ++i) {
      uint32_t d[8];
      std::memcpy(d, dram_ptr(dbase + 32 * uint32_t(i)), 32);
      desc_no.push_back(d[0]);
      desc_sizes.push_back(d[3] >> 8);
      desc_pts.push_back(d[1]);
      audio_bytes.append(static_cast<const char*>(dram_ptr(d[2])), d[3] >> 8);
    }
  });
  const std::string log = iavrig::take();
  // Video: the fed bytes are the access units (and the final
  // end-of-sequence NAL); ffmpeg shows the file's pictures from them.
  const std::string stripped = strip_ctrl(fed);
  const std::string want_fed = want_es + std::string("\0\0\0\1\x0a", 5);
  size_t diff = 0;
  while (diff < stripped.size() && diff < want_fed.size() && stripped[diff] == want_fed[diff]) ++diff;
  EXPECT_TRUE(stripped == want_fed) << "fed " << stripped.size() << " bytes, want " << want_fed.size()
                                    << ", first difference at " << diff << "\n"
                                    << log.substr(0, 3000);
  const std::string fed_path = tmpdir() + "/" + k.name + ".fed.h264";
  std::ofstream(fed_path, std::ios::binary) << fed;
  EXPECT_EQ(md5s(vtest::run_tool("ffmpeg -v error -i '" + fed_path + "' -f framemd5 -").out), want_md5);
  // Audio: every muxed frame once, in order, with its size (PCM: whole
  // chunks, which ffprobe cuts into packets of its own).
  std::string want_audio;
  for (const auto& a : apk) want_audio += bytes.substr(a.second, a.first);
  for (size_t i = 0; i < desc_no.size(); ++i) EXPECT_EQ(desc_no[i], i);
  if (std::string(k.ext) == "mp4") {
    ASSERT_EQ(desc_sizes.size(), apk.size());
    for (size_t i = 0; i < apk.size(); ++i) EXPECT_EQ(desc_sizes[i], apk[i].first) << i;
  }
  EXPECT_TRUE(audio_bytes == want_audio) << audio_bytes.size() << " audio bytes, want " << want_audio.size();
  // Each AAC frame is presented where ffmpeg presents it against the first
  // picture (its edit list leaves the coder's delay out: the first frames
  // fall before the time line's start, their times wrapped in 31 bits).
  if (std::string(k.ext) == "mp4") {
    ASSERT_EQ(desc_pts.size(), at.size());
    for (size_t i = 0; i < at.size(); ++i) {
      const int64_t want = int64_t(p0) + std::llround(at[i] - first_picture);
      EXPECT_NEAR(double(int32_t(desc_pts[i] << 1) >> 1), double(want), 1.0) << "audio frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Feed, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
