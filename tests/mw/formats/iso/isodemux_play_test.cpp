// The ISO demuxer through its format operations, as the player drives it:
// open, normal play, the end of the stream and close on ffmpeg-made MP4
// and MOV files (the fed video decodes with ffmpeg to the file's framemd5,
// the audio descriptors hold the muxed frames at ffprobe's times), a
// re-open that keeps the parsed context, time search with audio resume
// and repositioning, and the thumbnail frame.
#include <gtest/gtest.h>

#include <cmath>

#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "tests/iav/iav_rig.h"
#include "tests/mw/formats/iso/isodemux_play.h"

namespace {

using isoplay::Movie;
using isoplay::Player;

void module(uint32_t M, uint32_t N, uint32_t idr) {
  fmt_isodemux_reset();
  ASSERT_EQ(fmt_isodemux_init(), 0);
  iso_udta_info_t e{};
  e.width = e.height = 0xffff;
  e.sample_delta = 512;
  e.time_scale = 12800;
  e.M = uint16_t(M);
  e.N = uint16_t(N);
  e.idr_interval = uint16_t(idr);
  ASSERT_EQ(fmt_isodemux_func(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, mw_arg_of(&e)), 0);
}

void pool() {
  if (iav_buf_get_free_size() == 0) {
    ASSERT_EQ(iav_buf_pool_init(0x400000), 0);
  }
}

const char* kSrc =
    "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1.92 -pix_fmt yuv420p "
    "-c:v libx264 -crf 35 -g 12 -keyint_min 12 -sc_threshold 0 ";

struct Case {
  const char* name;
  const char* ext;
  const char* args;
  uint32_t M;
};
const Case kCases[] = {
    {"b_aac", "mp4", "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -c:a aac", 3},
    {"p_pcm", "mov", "-bf 0 -c:a pcm_s16le", 1},
};

class Play : public ::testing::TestWithParam<Case> {};

TEST_P(Play, OpenPlayEndAndCloseThroughTheFormatOperations) {
  const Case& k = GetParam();
  const Movie mv = isoplay::make(k.name, k.ext, std::string(kSrc) + k.args + " -shortest");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  Player p;
  iavrig::run({}, [&] {
    pool();
    module(k.M, 12, 1);
    isoplay::play_to_end_and_reopen(p, mv);
  });
  isoplay::check_normal_play(p, mv, k.name, std::string(k.ext) == "mp4", iavrig::take());
}

INSTANTIATE_TEST_SUITE_P(Files, Play, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Every picture a key frame: ffmpeg then writes no sync-sample table, which
// means that every sample is a sync sample. The file plays whole (its rate
// matches no assigned entry, so the demuxer reads the GOP from the file).
TEST(PlayAllKey, AFileWithoutASyncSampleTablePlaysEveryPicture) {
  const Movie mv = isoplay::make("all_key", "mp4",
                                 "-f lavfi -i testsrc=size=320x240:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 "
                                 "-t 1.5015 -pix_fmt yuv420p -c:v libx264 -g 1 -bf 0 -c:a aac -shortest");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  ASSERT_EQ(mv.bytes.find("stss"), std::string::npos) << "ffmpeg wrote a sync-sample table";
  Player p;
  iavrig::run({}, [&] {
    pool();
    module(1, 12, 1);
    isoplay::play_to_end_and_reopen(p, mv);
  });
  isoplay::check_normal_play(p, mv, "all_key", true, iavrig::take());
}

TEST(PlaySearch, TimeSearchAudioResumeAndRepositionStayInStep) {
  const Movie mv = isoplay::make(
      "search", "mp4", std::string(kSrc) + "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -c:a aac -shortest");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  Player p;
  iavrig::run({}, [&] {
    pool();
    module(3, 12, 1);
    ASSERT_TRUE(p.start(mv, u"A:\\DCIM\\SEEK0001.MP4"));
    ASSERT_EQ(p.open(), 0);
    ASSERT_EQ(p.cmd(ISODEMUX_CMD_FW_SEARCH, 0), 0);
    const isodemux_ctx_t* c = p.ctx();
    ASSERT_EQ(c->off_v, 0u);
    // The demuxer's time of each sample, from ffprobe's.
    const double p0 = double(fmt_isodemux_v_pts(c, &p.m, 0));
    const auto pts = [&](size_t i) { return p0 + double(mv.v[i].pts - mv.v[0].pts) * 90000.0 / mv.tb; };
    const double d = p.m.vframe_dur, a = p.m.aframe_dur;
    ASSERT_GT(d, 0);
    ASSERT_GT(a, 0);
    const double offs[] = {0, 1, 2.5, 11.5, 12, 13, 25.25, 35, 46, 47, 60};
    for (double f : offs) {
      const uint64_t t = uint64_t(p0 + f * d);
      const uint32_t cmd = f > 30 ? ISODEMUX_CMD_BW_SEARCH : ISODEMUX_CMD_FW_SEARCH;
      ASSERT_EQ(p.cmd(cmd, t), 0) << f;
      const uint32_t v = p.m.cur_frame;
      ASSERT_LT(v, mv.v.size());
      if (f <= 47)
        EXPECT_LT(std::fabs(pts(v) - double(t)), d) << f << " -> frame " << v;
      else
        EXPECT_EQ(v, mv.v.size() - 1) << f;
      // Audio back in step at the frame found: the first frame fed plays
      // within one audio frame of it, 50 frames or up to the end.
      p.audio.clear();
      ASSERT_EQ(p.cmd(ISODEMUX_CMD_RESUME_A, uint64_t(pts(v))), 0) << f;
      ASSERT_FALSE(p.audio.empty()) << f;
      // (At the end the last audio frame is fed: it starts within one
      // audio frame after the picture, or before it when the sound ends
      // first.)
      const double at = double(p.audio[0].pts);
      if (p.audio[0].no + 1 < mv.a.size())
        EXPECT_LE(std::fabs(at - pts(v)), a) << f;
      else
        EXPECT_LE(at, pts(v) + a) << f;
      EXPECT_TRUE(p.audio.size() >= 50 || p.audio.back().no + 1 == mv.a.size()) << f;
      for (const auto& ad : p.audio) {
        ASSERT_LT(ad.no, mv.a.size());
        EXPECT_TRUE(ad.bytes == mv.bytes.substr(mv.a[ad.no].second, mv.a[ad.no].first)) << ad.no;
      }
    }
    // Repositioned for normal play from the middle: back to the IDR or I
    // frame before, whose header starts the next pass, and the audio
    // resumed at its time.
    ASSERT_EQ(p.cmd(ISODEMUX_CMD_FW_SEARCH, uint64_t(pts(30))), 0);
    ASSERT_EQ(p.cmd(ISODEMUX_CMD_REPOS, 1), 0);
    const uint32_t v = p.m.cur_frame;
    EXPECT_TRUE(mv.v[v].key) << v;
    EXPECT_LE(v, 30u);
    p.audio.clear();
    ASSERT_EQ(p.cmd(ISODEMUX_CMD_RESUME_A, uint64_t(pts(v))), 0);
    ASSERT_FALSE(p.audio.empty());
    EXPECT_LE(std::fabs(double(p.audio[0].pts) - pts(v)), a);
    const size_t before = p.frames().size();
    ASSERT_GE(p.cmd(ISODEMUX_CMD_PLAY, 4), 0);
    const auto fed = p.frames();
    ASSERT_GT(fed.size(), before);
    EXPECT_EQ(fed[before].sample, int(v));
    EXPECT_TRUE(fed[before].header);
    EXPECT_EQ(p.close(), 0);
  });
}

}  // namespace

namespace {

// The text samples of a movie with a text track, as ffprobe lists them.
std::vector<std::pair<uint32_t, uint64_t>> text_packets(const std::string& path) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  const auto r =
      vtest::run_tool("ffprobe -v error -select_streams s:0 -show_entries packet=size,pos -of csv=p=0 '" + path + "'");
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    unsigned s = 0;
    unsigned long long p = 0;
    if (std::sscanf(l.c_str(), "%u,%llu", &s, &p) == 2) out.push_back({s, p});
  }
  return out;
}

TEST(PlayText, TextSamplesAreFedOnceInFileOrderDuringNormalPlay) {
  const std::string srt = isoplay::tmpdir() + "/t.srt";
  {
    std::ofstream f(srt);
    f << "1\n00:00:00,000 --> 00:00:00,500\none\n\n2\n00:00:00,500 --> 00:00:01,200\ntwo\n\n"
         "3\n00:00:01,200 --> 00:00:01,900\nthree\n";
  }
  const Movie mv =
      isoplay::make("text", "mp4",
                    "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -i '" + srt +
                        "' -map 0:v -map 1:a -map 2:s -t 1.92 -pix_fmt yuv420p -c:v libx264 "
                        "-crf 35 -g 12 -keyint_min 12 -sc_threshold 0 -bf 0 -c:a aac -c:s mov_text");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  const auto want = text_packets(mv.path);
  ASSERT_GE(want.size(), 3u);
  Player p;
  std::vector<std::string> texts;
  std::vector<uint32_t> numbers;
  iavrig::run({}, [&] {
    pool();
    module(1, 12, 1);
    ASSERT_TRUE(p.start(mv, u"A:\\DCIM\\TEXT0001.MP4"));
    const uint32_t tobj = iavobj_create(1 << 16, 32 * 32);
    ASSERT_NE(tobj, 0u);
    ASSERT_EQ(iavobj_set_purpose(14, tobj), 0);
    p.m.misc[0].obj = tobj;
    ASSERT_EQ(p.open(), 0);
    for (int i = 0; i < 400 && (p.m.next_vts != ISODEMUX_ENDED || p.m.next_ats != ISODEMUX_ENDED); ++i)
      ASSERT_GE(p.cmd(ISODEMUX_CMD_PLAY, 8), 0);
    EXPECT_EQ(p.m.misc_count, 1);
    EXPECT_EQ(p.m.misc[0].mno, p.m.misc[0].count);
    EXPECT_GE(p.m.misc[0].count, want.size());
    const uint32_t base = get_descbuffer_base(tobj);
    for (uint32_t i = 0; i < 32; ++i) {
      uint32_t d[8];
      std::memcpy(d, dram_ptr(base + 32 * i), 32);
      if (d[0] == 0) break;
      numbers.push_back(d[0]);
      texts.emplace_back(static_cast<const char*>(dram_ptr(d[2])), d[3] >> 8);
    }
    EXPECT_EQ(p.close(), 0);
  });
  // ffprobe leaves out the empty sample that closes the track.
  ASSERT_GE(texts.size(), want.size()) << iavrig::take().substr(0, 2000);
  for (size_t i = want.size(); i < texts.size(); ++i) EXPECT_EQ(texts[i], std::string(2, '\0')) << i;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(numbers[i], i + 1);
    EXPECT_TRUE(texts[i] == mv.bytes.substr(want[i].second, want[i].first)) << i;
  }
}

TEST(PlayThumb, ThumbnailIsTheDecodableFrameBeforeTheTimeBehindTheParameterSets) {
  const Movie mv = isoplay::make("thumb", "mp4", std::string(kSrc) + "-bf 0 -c:a aac -shortest");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  const auto want_md5 = isoplay::md5s(mv.framemd5);
  ASSERT_EQ(want_md5.size(), mv.v.size());
  std::string sps_pps;
  {
    const size_t a = mv.bytes.find("avcC") + 4;
    const size_t sl = (uint8_t(mv.bytes[a + 6]) << 8) | uint8_t(mv.bytes[a + 7]);
    const size_t pl = (uint8_t(mv.bytes[a + 9 + sl]) << 8) | uint8_t(mv.bytes[a + 10 + sl]);
    sps_pps = std::string("\0\0\0\1", 4) + mv.bytes.substr(a + 8, sl) + std::string("\0\0\0\1", 4) +
              mv.bytes.substr(a + 11 + sl, pl);
  }
  struct Shot {
    double frame;  // target, in frames from the first
    int want;      // the sample shown
  };
  const Shot shots[] = {{0, 0}, {5, 0}, {30, 24}, {36, 36}, {47, 36}};
  for (const Shot& sh : shots) {
    Player p;
    std::string got;
    uint32_t start = 0, size = 0;
    iavrig::run({}, [&] {
      pool();
      module(1, 12, 1);
      ASSERT_TRUE(p.start(mv, u"A:\\DCIM\\THMB0001.MP4"));
      ASSERT_EQ(p.open(), 0);
      ASSERT_EQ(p.cmd(ISODEMUX_CMD_PARSE), 0);
      const double t = sh.frame == 0 ? 0 : double(p.m.vdts_off) + (sh.frame + 1) * p.m.vframe_dur;
      p.drain();
      ASSERT_EQ(fmt_isodemux_process(&p.fc, ISODEMUX_CMD_THUMB, mw_arg(uint64_t(t)), 0), 0) << sh.frame;
      // The frame starts on a 32-byte boundary behind the write pointer.
      const uint32_t wp = get_bitsbuffer_wp(p.vobj);
      start = wp == get_bitbuffer_limit(p.vobj) ? get_bitbuffer_base(p.vobj) : wp + 1;
      size = p.m.thumb_size;
      got.assign(static_cast<const char*>(dram_ptr(start)), size);
      EXPECT_EQ(p.close(), 0);
    });
    EXPECT_EQ(start % 32, 0u) << sh.frame;
    const std::string want = sps_pps + mv.v[sh.want].annexb;
    EXPECT_EQ(size, mv.v[sh.want].size + sps_pps.size() - 0u) << sh.frame;
    ASSERT_TRUE(got == want) << sh.frame << ": " << got.size() << " bytes, want " << want.size();
    const std::string path = isoplay::tmpdir() + "/thumb.h264";
    std::ofstream(path, std::ios::binary) << got;
    const auto md5 = isoplay::md5s(vtest::run_tool("ffmpeg -v error -i '" + path + "' -f framemd5 -").out);
    ASSERT_EQ(md5.size(), 1u);
    EXPECT_EQ(md5[0], want_md5[sh.want]) << sh.frame;
  }
}

}  // namespace

namespace {

// Normal play across the index windows of a movie of 17,000 frames: the
// fed video is every access unit once in file order (no frame lost or
// repeated where a window ends) and every audio frame goes out once.
TEST(PlayLong, WindowChangesDuringNormalPlayLoseAndRepeatNothing) {
  const Movie mv = isoplay::make("long", "mp4",
                                 "-f lavfi -i testsrc=size=64x64:rate=25 -f lavfi -i sine=sample_rate=8000 "
                                 "-frames:v 17000 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -vf setsar=0/1 -bf 0 "
                                 "-g 12 -keyint_min 12 -sc_threshold 0 -c:a aac -b:a 16k -ac 1 -shortest");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  ASSERT_EQ(mv.v.size(), 17000u);
  std::string want_es;
  {
    const size_t a = mv.bytes.find("avcC") + 4;
    const size_t sl = (uint8_t(mv.bytes[a + 6]) << 8) | uint8_t(mv.bytes[a + 7]);
    const size_t pl = (uint8_t(mv.bytes[a + 9 + sl]) << 8) | uint8_t(mv.bytes[a + 10 + sl]);
    const std::string sc("\0\0\0\1", 4);
    const std::string head = sc + mv.bytes.substr(a + 8, sl) + sc + mv.bytes.substr(a + 11 + sl, pl);
    for (const auto& s : mv.v) want_es += (s.key ? head : std::string()) + s.annexb;
    want_es += sc + "\x0a";
  }
  Player p;
  uint32_t windows = 0;
  iavrig::run({}, [&] {
    pool();
    module(1, 12, 1);
    ASSERT_TRUE(p.start(mv, u"A:\\DCIM\\LONG0001.MP4"));
    ASSERT_EQ(p.open(), 0);
    uint32_t last_off = ~0u;
    for (int i = 0; i < 2000 && (p.m.next_vts != ISODEMUX_ENDED || p.m.next_ats != ISODEMUX_ENDED); ++i) {
      ASSERT_GE(p.cmd(ISODEMUX_CMD_PLAY, 64), 0);
      if (p.ctx()->off_v != last_off) ++windows, last_off = p.ctx()->off_v;
    }
    EXPECT_EQ(p.m.cur_frame, 17000u);
    EXPECT_EQ(p.close(), 0);
  });
  EXPECT_GE(windows, 2u) << "the play crossed a window change";
  // The control NAL units out, the rest equals the access units.
  std::string fed;
  for (size_t i = 0; i < p.es.size();) {
    if (i + 5 <= p.es.size() && p.es.compare(i, 4, std::string("\0\0\0\1", 4)) == 0 &&
        (uint8_t(p.es[i + 4]) & 0x1f) == 26) {
      i += 22;
      continue;
    }
    fed += p.es[i++];
  }
  size_t diff = 0;
  while (diff < fed.size() && diff < want_es.size() && fed[diff] == want_es[diff]) ++diff;
  EXPECT_TRUE(fed == want_es) << "fed " << fed.size() << " bytes, want " << want_es.size() << ", first difference at "
                              << diff;
  ASSERT_EQ(p.audio.size(), mv.a.size());
  for (size_t i = 0; i < mv.a.size(); ++i) {
    ASSERT_EQ(p.audio[i].no, i);
    ASSERT_TRUE(p.audio[i].bytes == mv.bytes.substr(mv.a[i].second, mv.a[i].first)) << i;
  }
}

}  // namespace

namespace {

// The cache of parsed contexts: a file opened again keeps its context, a
// file that grew is parsed again, more files than contexts take the oldest
// slots in turn; a file that fails its parse answers -1 with both streams
// ended.
TEST(PlayContexts, CachedContextsGrownFilesRotationAndInvalidFiles) {
  const Movie mv = isoplay::make("ctx", "mp4", std::string(kSrc) + "-bf 0 -c:a aac -shortest");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  Movie grown = mv;
  grown.bytes += std::string("\0\0\x10\0free", 8) + std::string(4088, '\0');  // a free box behind the movie
  Movie broken = mv;
  const size_t moov = broken.bytes.find("moov") - 4;
  broken.bytes[moov] = broken.bytes[moov + 1] = broken.bytes[moov + 2] = 0;
  broken.bytes[moov + 3] = 3;  // a box size below its header
  iavrig::run({}, [&] {
    pool();
    module(1, 12, 1);
    ASSERT_EQ(fmt_isodemux_set(nullptr, MW_FMT_MAX_CONTEXTS, 2), 0);
    const auto open_parse = [&](Player& p, const Movie& m, const char16_t* name) {
      EXPECT_TRUE(p.start(m, name, 1u << 16, 1u << 16));
      EXPECT_EQ(p.open(), 0);
      return p.cmd(ISODEMUX_CMD_PARSE);
    };
    Player a, b, c, a2, g;
    EXPECT_EQ(open_parse(a, mv, u"A:\\M\\A.MP4"), 0);
    isodemux_ctx_t* slot_a = a.ctx();
    EXPECT_EQ(a.close(), 0);
    a.stop();
    // Again: the same slot, parsed, no new parse needed.
    ASSERT_TRUE(a2.start(mv, u"A:\\M\\A.MP4", 1u << 16, 1u << 16));
    ASSERT_EQ(a2.open(), 0);
    EXPECT_EQ(a2.ctx(), slot_a);
    EXPECT_EQ(a2.ctx()->parsed, 1);
    EXPECT_EQ(a2.close(), 0);
    a2.stop();
    // The file grew: parsed again on its next process.
    ASSERT_TRUE(g.start(grown, u"A:\\M\\A.MP4", 1u << 16, 1u << 16));
    ASSERT_EQ(g.open(), 0);
    EXPECT_EQ(g.ctx(), slot_a);
    EXPECT_EQ(g.ctx()->parsed, 0);
    EXPECT_EQ(g.cmd(ISODEMUX_CMD_PARSE), 0);
    EXPECT_EQ(g.ctx()->fsize, grown.bytes.size());
    EXPECT_EQ(g.close(), 0);
    g.stop();
    // Two more files with two contexts: the third takes the first slot.
    EXPECT_EQ(open_parse(b, mv, u"A:\\M\\B.MP4"), 0);
    EXPECT_NE(b.ctx(), slot_a);
    EXPECT_EQ(b.close(), 0);
    b.stop();
    EXPECT_EQ(open_parse(c, broken, u"A:\\M\\C.MP4"), -1);
    ASSERT_EQ(c.ctx(), slot_a);
    EXPECT_EQ(c.m.next_vts, ISODEMUX_ENDED);
    EXPECT_EQ(c.m.next_ats, ISODEMUX_ENDED);
    EXPECT_EQ(c.cmd(ISODEMUX_CMD_PLAY, 8), -1);
    EXPECT_EQ(c.cmd((ISODEMUX_DIR_BACKWARD << 16) | 2, 8), -1);
    EXPECT_TRUE(c.es.empty());
    EXPECT_EQ(c.close(), 0);
    c.stop();
  });
}

}  // namespace
