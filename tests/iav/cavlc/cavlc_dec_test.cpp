// CAVLC decoder glue on the DSP model: the decode service converts the
// decode bitstream FIFO's pictures (one wrapping around the input ring's
// end) into the output object, byte-reversed words that wrap around the
// output ring's end, and announces each with 0x5006 {start, end, pts};
// pictures whose conversion failed are not announced; the speed divider;
// start and stop; the player's batch feed; a movie converted by the glue
// and rebuilt by the DSP model shows ffmpeg's pictures.
#include "src/iav/cavlc/cavlc_dec.h"
#include "src/mw/formats/fmt_demux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/dsp/cavld_form.h"
#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iavobj.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kInBytes = 128 * 1024;
constexpr uint32_t kOutBytes = 512 * 1024;
constexpr uint32_t kPts0 = 1000;

// 12 pictures of 320x240 Baseline CAVLC, an I picture every second one,
// each behind four-byte start codes as the demuxers store them.
// Why pictures() came back short.
std::string g_pictures_why;

const std::vector<Bytes>& pictures() {
  static std::vector<Bytes> pics = [] {
    std::vector<Bytes> out;
    const std::string base = ::testing::TempDir() + "cavlc_dec_" + std::to_string(getpid());
    int rc = 0;
    vtest::run_noting(
        "ffmpeg", "ffmpeg",
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -pix_fmt yuv420p " + base + ".y4m",
        &g_pictures_why, &rc);
    if (rc == 0)
      vtest::run_noting("x264", "x264",
                        "x264 --quiet --threads 1 --profile baseline --ref 2 --partitions i4x4 --bframes 0 --keyint 2 "
                        "--min-keyint 2 --scenecut 0 -o " +
                            base + ".264 " + base + ".y4m",
                        &g_pictures_why, &rc);
    std::ifstream f(base + ".264", std::ios::binary);
    const Bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove((base + ".y4m").c_str());
    std::remove((base + ".264").c_str());
    if (rc != 0) return out;
    Bytes cur;
    size_t i = 0;
    std::vector<size_t> starts;
    for (i = 0; i + 3 <= s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t e = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
      while (e > starts[k] && s[e - 1] == 0) --e;
      cur.insert(cur.end(), {0, 0, 0, 1});
      cur.insert(cur.end(), s.begin() + long(starts[k]), s.begin() + long(e));
      const uint8_t type = s[starts[k]] & 0x1f;
      if (type == 1 || type == 5) {
        out.push_back(cur);
        cur.clear();
      }
    }
    return out;
  }();
  return pics;
}

bool ready() {
  if (pictures().size() != 12) {
    ADD_FAILURE() << (g_pictures_why.empty()
                          ? "x264's stream gave " + std::to_string(pictures().size()) + " pictures, not 12"
                          : g_pictures_why);
    return false;
  }
  return true;
}

// The decode format of each picture, converted by the picture decoder alone
// (before the glue prepares it again), as the bytes the DSP reads.
std::vector<Bytes> reference(const std::vector<Bytes>& pics) {
  CAVLC_DEC_CTX ctx{};
  Bytes work(CAVLD_WORK_BYTES);
  std::vector<uint32_t> out(1u << 18);
  ctx.out_buf = out.data();
  ctx.out_buf_size = uint32_t(out.size() * 4);
  cavld_setup_work_area(&ctx, work.data(), CAVLD_WORK_BYTES);
  cavld_init(&ctx);
  std::vector<Bytes> refs;
  for (Bytes p : pics) {
    ctx.error = 0;
    ctx.out_wp = ctx.out_buf;
    ctx.pic_start = p.data();
    ctx.pic_end = p.data() + p.size() - 1;
    cavld_decode_picture(&ctx);
    Bytes b;
    if (ctx.error == 0)
      for (uint32_t i = 0; i < ctx.out_len / 4; ++i)
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(out[i] >> (8 * k)));
    refs.push_back(b);
  }
  return refs;
}

struct Announced {
  uint32_t start, end, pts;
};

std::vector<Announced> announced() {
  std::vector<Announced> a;
  for (const auto& c : iavrig::model().command_log()) {
    if (c.code != 0x5006) continue;
    auto w = [&](unsigned o) {
      return uint32_t(c.block[o]) | uint32_t(c.block[o + 1]) << 8 | uint32_t(c.block[o + 2]) << 16 |
             uint32_t(c.block[o + 3]) << 24;
    };
    a.push_back({w(4), w(8), w(12)});
  }
  return a;
}

// Writes bytes after an object's write pointer (wrapping); their first and
// last byte.
std::pair<uint32_t, uint32_t> put(uint32_t id, const Bytes& b) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  uint32_t p = get_bitsbuffer_wp(id);
  const uint32_t first = p == limit ? base : p + 1;
  for (uint8_t v : b) {
    p = p == limit ? base : p + 1;
    *static_cast<uint8_t*>(dram_ptr(p)) = v;
  }
  EXPECT_EQ(iavobj_update_bits_wp(id, uint32_t(b.size())), 0);
  return {first, p};
}

// Moves both pointers of an object n bytes on (an emptied ring whose next
// byte is n bytes further).
void skip(uint32_t id, uint32_t n) {
  ASSERT_EQ(iavobj_update_bits_wp(id, n), 0);
  ASSERT_EQ(iavobj_update_bits_rp(id, n), 0);
}

// Bytes from first to last (DSP addresses) of an object's ring.
Bytes ring_bytes(uint32_t id, uint32_t first, uint32_t last) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  const uint32_t off = base & 0xe0000000u;
  Bytes b;
  for (uint32_t p = first | off;; p = p == limit ? base : p + 1) {
    b.push_back(*static_cast<uint8_t*>(dram_ptr(p)));
    if (p == (last | off) || b.size() > kOutBytes) break;
  }
  return b;
}

struct Session {
  uint32_t in = 0, out = 0;
};

// Boots into DECODE_MODE, opens the glue as the video player does and
// starts a stream on a fresh input object.
void open(Session& s, uint32_t in_bytes = kInBytes) {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0) << iavrig::take();
  for (uint32_t id = 1; id <= 9; ++id)
    if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
  if (iav_buf_get_free_size() == 0) {
    ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
  }
  iav_dec_api_reset();
  cavlc_dec_init();
  ASSERT_NE(cavlc_dec_service(), nullptr);
  s.out = cavlc_dec_create_out_obj(kOutBytes + 17);
  ASSERT_NE(s.out, 0u);
  EXPECT_EQ(cavlc_dec_create_out_obj(kOutBytes), s.out) << "created once";
  EXPECT_EQ(get_bitsbuffer_length(s.out), kOutBytes) << "rounded down to 32 bytes";
  s.in = iavobj_create(in_bytes, 0);
  ASSERT_NE(s.in, 0u);
  ASSERT_EQ(iavobj_set_purpose(10, s.in), 0);
  dsp_h264_decode_setup_rec r{};
  r.obj_id1 = s.out;
  r.selector = 1;
  ASSERT_GE(iav_h264_decode_setup(&r), 0);
  ASSERT_EQ(cavlc_dec_alloc(), 0);
  cavlc_dec_start_stream(s.in);
  EXPECT_EQ(dec_bits_fifo_count(), 0u);
  EXPECT_EQ(dec_bits_fifo_space(), 128u);
}

void close(Session& s) {
  cavlc_dec_stop();
  cavlc_dec_free();
  cavlc_dec_deinit();
  EXPECT_EQ(cavlc_dec_service(), nullptr);
  iavobj_delete(s.in);
}

// Each announced range holds the expected bytes, one after the other in
// the output ring.
void expect_ranges(const Session& s, const std::vector<Announced>& a, const std::vector<Bytes>& want,
                   const std::vector<uint32_t>& pts, uint32_t first) {
  ASSERT_EQ(a.size(), want.size());
  const uint32_t base = get_bitbuffer_base(s.out) & 0x1fffffffu, limit = get_bitbuffer_limit(s.out) & 0x1fffffffu;
  uint32_t next = first & 0x1fffffffu;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].start, next) << "picture " << i;
    EXPECT_EQ(a[i].pts, pts[i]) << "picture " << i;
    EXPECT_EQ(ring_bytes(s.out, a[i].start, a[i].end), want[i]) << "picture " << i;
    next = a[i].end == limit ? base : a[i].end + 1;
  }
}

TEST(CavlcDecode, ServiceConvertsPicturesAcrossBothRingEndsAndAnnouncesThemWithTheirPts) {
  if (!ready()) return;
  const std::vector<Bytes> refs = reference(pictures());
  for (const Bytes& r : refs) ASSERT_FALSE(r.empty());
  iavrig::run({}, [&] {
    Session s;
    open(s);
    if (::testing::Test::HasFatalFailure()) return;
    // The first picture wraps around the input ring's end, the first
    // converted one around the output ring's end.
    skip(s.in, kInBytes - 1000);
    skip(s.out, kOutBytes - 2000);
    const uint32_t out_first = get_bitsbuffer_wp(s.out) + 1;
    std::vector<uint32_t> pts;
    for (size_t i = 0; i < pictures().size(); ++i) {
      const auto [a, b] = put(s.in, pictures()[i]);
      if (i == 0) {
        EXPECT_LT(b, a) << "the first picture wraps";
      }
      pts.push_back(kPts0 + uint32_t(i) * 3003);
      dec_bits_fifo_put(a, b, pts.back());
    }
    EXPECT_EQ(dec_bits_fifo_count(), 12u);
    EXPECT_EQ(cavlc_dec_start(), 0);
    EXPECT_EQ(cavlc_dec_start(), 1) << "already running";
    for (int i = 0; i < 100 && dec_bits_fifo_count() > 0; ++i) iavrig::settle(16);
    iavrig::settle(20);
    EXPECT_EQ(dec_bits_fifo_count(), 0u);
    expect_ranges(s, announced(), refs, pts, out_first);
    EXPECT_EQ(cavlc_dec_dropped(), 0u);
    EXPECT_EQ(cavlc_dec_ctx()->pics_decoded, 12u);
    EXPECT_EQ(iavobj_check_undecoded_size(s.in), 0u) << "every picture's bytes released, the wrapped one in full";
    EXPECT_EQ(cavlc_dec_stop(), 0);
    EXPECT_EQ(cavlc_dec_stop(), 1) << "already stopped";
    close(s);
  });
}

TEST(CavlcDecode, PicturesWhoseConversionFailedAreNotAnnounced) {
  if (!ready()) return;
  const std::vector<Bytes> refs = reference(pictures());
  iavrig::run({}, [&] {
    Session s;
    open(s);
    if (::testing::Test::HasFatalFailure()) return;
    const uint32_t out_first = get_bitsbuffer_wp(s.out) + 1 == get_bitbuffer_limit(s.out) + 1
                                   ? get_bitbuffer_base(s.out)
                                   : get_bitsbuffer_wp(s.out) + 1;
    // Picture 0, a unit behind a three-byte start code, picture 0 cut in
    // half (slice data ends early), then pictures 1 and 2.
    const Bytes bad_start = {0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    Bytes cut(pictures()[0].begin(), pictures()[0].begin() + long(pictures()[0].size() / 2));
    const std::vector<Bytes> feed = {pictures()[0], bad_start, cut, pictures()[1], pictures()[2]};
    for (size_t i = 0; i < feed.size(); ++i) {
      const auto [a, b] = put(s.in, feed[i]);
      dec_bits_fifo_put(a, b, kPts0 + uint32_t(i));
    }
    cavlc_dec_start();
    for (int i = 0; i < 60 && dec_bits_fifo_count() > 0; ++i) iavrig::settle(16);
    iavrig::settle(20);
    EXPECT_EQ(dec_bits_fifo_count(), 0u);
    expect_ranges(s, announced(), {refs[0], refs[1], refs[2]}, {kPts0, kPts0 + 3, kPts0 + 4}, out_first);
    EXPECT_EQ(cavlc_dec_dropped(), 2u);
    EXPECT_TRUE(iavrig::has("picture not converted")) << iavrig::console();
    EXPECT_EQ(iavobj_check_undecoded_size(s.in), 0u) << "the failed pictures' bytes released too";
    close(s);
  });
}

TEST(CavlcDecode, SpeedCodeFourConvertsOnTheFirstTickThenEveryFourth) {
  if (!ready()) return;
  iavrig::run({}, [&] {
    Session s;
    open(s);
    if (::testing::Test::HasFatalFailure()) return;
    for (size_t i = 0; i < 6; ++i) {
      const auto [a, b] = put(s.in, pictures()[i]);
      dec_bits_fifo_put(a, b, kPts0 + uint32_t(i));
    }
    // The work steps run here, one per tick, without the service.
    cavlc_dec_set_speed(4);
    std::vector<uint32_t> left;
    for (int t = 0; t < 9; ++t) {
      cavlc_decode_work();
      left.push_back(dec_bits_fifo_count());
    }
    EXPECT_EQ(left, (std::vector<uint32_t>{5, 5, 5, 5, 4, 4, 4, 4, 3}));
    cavlc_dec_set_speed(0);
    cavlc_decode_work();
    cavlc_decode_work();
    EXPECT_EQ(dec_bits_fifo_count(), 1u) << "every tick works";
    // The service started, stopped and started again converts the rest.
    EXPECT_EQ(cavlc_dec_start(), 0);
    EXPECT_EQ(cavlc_dec_stop(), 0);
    EXPECT_TRUE(iavrig::has("[cavlc_decode_stop] cavld task is waiting for")) << iavrig::console();
    EXPECT_EQ(cavlc_dec_start(), 0);
    for (int i = 0; i < 20 && dec_bits_fifo_count() > 0; ++i) iavrig::settle(16);
    iavrig::settle(20);
    EXPECT_EQ(announced().size(), 6u);
    close(s);
  });
}

struct FeedCase {
  const char* name;
  uint32_t count;
  uint32_t converted;  // four I pictures end a batch: pictures 0, 2, 4, 6
};

std::string case_name(const FeedCase& c) { return c.name; }
VIREO_PARAM_PRINTER(FeedCase)

class CavlcFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(CavlcFeed, ConvertsUpToItsLimitsAndReturnsTheOutputRange) {
  if (!ready()) return;
  const FeedCase c = GetParam();
  const std::vector<Bytes> refs = reference(pictures());
  iavrig::run({}, [&] {
    Session s;
    open(s);
    if (::testing::Test::HasFatalFailure()) return;
    uint32_t first_in = 0;
    for (size_t i = 0; i < pictures().size(); ++i) {
      const auto [a, b] = put(s.in, pictures()[i]);
      if (i == 0) first_in = a;
      dec_bits_fifo_put(a, b, kPts0 + uint32_t(i));
    }
    const uint32_t wp0 = get_bitsbuffer_wp(s.out);
    uint32_t rec[3] = {first_in, 0, c.count};
    cavlc_dec_feed(rec);
    EXPECT_EQ(rec[0], get_bitbuffer_base(s.out));
    EXPECT_EQ(rec[1], get_bitsbuffer_wp(s.out));
    EXPECT_EQ(rec[2], c.converted);
    EXPECT_EQ(dec_bits_fifo_count(), 12u - c.converted);
    Bytes want;
    size_t in_bytes = 0;
    for (uint32_t i = 0; i < c.converted; ++i) {
      want.insert(want.end(), refs[i].begin(), refs[i].end());
      in_bytes += pictures()[i].size();
    }
    if (c.converted) {
      const uint32_t from = wp0 == get_bitbuffer_limit(s.out) ? get_bitbuffer_base(s.out) : wp0 + 1;
      EXPECT_EQ(ring_bytes(s.out, from & 0x1fffffffu, rec[1] & 0x1fffffffu), want);
    } else {
      EXPECT_EQ(rec[1], wp0);
    }
    size_t all = 0;
    for (const Bytes& p : pictures()) all += p.size();
    EXPECT_EQ(iavobj_check_undecoded_size(s.in), all - in_bytes) << "released to the last picture converted";
    iavrig::settle(20);
    EXPECT_TRUE(announced().empty()) << "the feed sends no command";
    close(s);
  });
}

INSTANTIATE_TEST_SUITE_P(Counts, CavlcFeed,
                         ::testing::Values(FeedCase{"none", 0, 0}, FeedCase{"three", 3, 3}, FeedCase{"twenty", 20, 7}),
                         vtest::CaseName());

}  // namespace

namespace {

struct Movie {
  std::vector<Bytes> pics;       // as the demuxers store them
  std::vector<std::string> md5;  // ffmpeg's framemd5, display order
  std::string why;               // how making it failed
};

// The private control unit in front of a stream's first picture: 1001
// ticks at 30000 per second, presentation time x.
Bytes control_unit(uint32_t x) {
  std::vector<bool> bits = {true, true};
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1u);
  };
  put(0, 16), put(1, 1), put(1001, 16), put(1, 1), put(0, 16), put(1, 1), put(30000, 16), put(1, 1);
  put(x >> 15, 16), put(1, 1), put(x & 0x7fff, 15), put(1, 1);
  bits.resize(104, false);
  Bytes n = {0, 0, 0, 1, 0x7a, 1, 1};
  for (size_t i = 0; i < 104; i += 8) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | (bits[i + k] ? 1 : 0));
    n.push_back(b);
  }
  return n;
}

// 20 pictures of 320x240 Baseline CAVLC (two references, an IDR picture
// every 10), the first behind a control unit, and ffmpeg's framemd5.
const Movie& movie() {
  static Movie m = [] {
    Movie out;
    const std::string base = ::testing::TempDir() + "cavlc_movie_" + std::to_string(getpid());
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -pix_fmt yuv420p " + base +
        ".y4m && x264 --quiet --threads 1 --profile baseline --ref 2 --partitions i4x4 --bframes 0 --keyint 10 "
        "--scenecut 0 -o " +
        base + ".264 " + base + ".y4m && ffmpeg -v error -i " + base + ".264 -f framemd5 " + base + ".md5";
    const vtest::ToolRun run = vtest::run_tool(cmd);
    const int rc = run.rc;
    if (rc != 0) out.why = vtest::tools_failure({{"ffmpeg", "ffmpeg"}, {"x264", "x264"}}, cmd, run);
    std::ifstream f(base + ".264", std::ios::binary);
    const Bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::ifstream md(base + ".md5");
    for (std::string line; std::getline(md, line);)
      if (line.size() > 32 && line[0] != '#') out.md5.push_back(line.substr(line.size() - 32));
    for (const char* ext : {".y4m", ".264", ".md5"}) std::remove((base + ext).c_str());
    if (rc != 0) return out;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    Bytes cur = control_unit(kPts0);
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t e = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
      while (e > starts[k] && s[e - 1] == 0) --e;
      cur.insert(cur.end(), {0, 0, 0, 1});
      cur.insert(cur.end(), s.begin() + long(starts[k]), s.begin() + long(e));
      const uint8_t type = s[starts[k]] & 0x1f;
      if (type == 1 || type == 5) {
        out.pics.push_back(cur);
        cur.clear();
      }
    }
    return out;
  }();
  return m;
}

// The player's start: a batch of three pictures converted by the feed and
// announced with 0x5002, then the decode service for the rest (0x5006 with
// each picture's pts). The model rebuilds every picture and shows the
// pictures ffmpeg decodes from the same stream, with the demuxer's pts.
TEST(CavlcMovie, GlueAndModelShowFfmpegsPicturesWithTheirPts) {
  const Movie& m = movie();
  if (m.pics.size() != 20 || m.md5.size() != 20) {
    ADD_FAILURE() << (m.why.empty() ? "x264's movie gave " + std::to_string(m.pics.size()) + " pictures and " +
                                          std::to_string(m.md5.size()) + " MD5s, not 20"
                                    : m.why);
    return;
  }
  iavrig::run({}, [&] {
    Session s;
    open(s);
    if (::testing::Test::HasFatalFailure()) return;
    uint32_t first_in = 0;
    for (size_t i = 0; i < m.pics.size(); ++i) {
      const auto [a, b] = put(s.in, m.pics[i]);
      ASSERT_GE(b, a) << "the stream fits the input ring unwrapped";
      if (i == 0) first_in = a;
      dec_bits_fifo_put(a, b, kPts0 + uint32_t(i) * 3003);
    }
    uint32_t rec[3] = {first_in, 0, 3};
    cavlc_dec_feed(rec);
    ASSERT_EQ(rec[2], 3u);
    dsp_h264_decode_rec d{};
    d.bits_fifo_start = rec[0];
    d.bits_fifo_end = rec[1];
    d.num_pics = rec[2];
    ASSERT_EQ(iav_h264_decode(&d), 0);
    ASSERT_EQ(cavlc_dec_start(), 0);
    const auto& log = iavrig::model().decoder().decode_log();
    for (int i = 0; i < 200 && (dec_bits_fifo_count() > 0 || log.size() < m.pics.size()); ++i) iavrig::settle(16);
    EXPECT_EQ(dec_bits_fifo_count(), 0u);
    EXPECT_EQ(cavlc_dec_dropped(), 0u);
    EXPECT_EQ(announced().size(), m.pics.size() - 3);
    const dsp::CavldForm::Counters& fc = iavrig::model().decoder().cavld_form().counters();
    EXPECT_EQ(fc.pictures, m.pics.size());
    EXPECT_EQ(fc.refused, 0u);
    EXPECT_EQ(iavrig::model().counters().format_errors, 0u);
    ASSERT_EQ(log.size(), m.md5.size());
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].md5, m.md5[i]) << "picture " << i;
      EXPECT_EQ(log[i].pts, kPts0 + uint32_t(i) * 3003) << "picture " << i;
    }
    close(s);
  });
}

// Three 1280x720 I pictures at quantiser 12 (about 100 KiB each, more than
// 139,264 bytes in the decode format): the first by the feed, the second
// across the input ring's end (copied whole for the picture decoder), the
// third by the service; all three shown as ffmpeg decodes them.
// Three 1280x720 I pictures at quantiser 12-ish noise (about 130 KB each,
// about 200 KB in the decode format) and ffmpeg's framemd5.
const Movie& large_movie() {
  static Movie m = [] {
    Movie out;
    const std::string base = ::testing::TempDir() + "cavlc_large_" + std::to_string(getpid());
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25,noise=alls=3:allf=t -frames:v 3 -pix_fmt "
        "yuv420p " +
        base + ".y4m && x264 --quiet --threads 1 --profile baseline --partitions i4x4 --keyint 1 --qp 19 -o " + base +
        ".264 " + base + ".y4m && ffmpeg -v error -i " + base + ".264 -f framemd5 " + base + ".md5";
    const vtest::ToolRun run = vtest::run_tool(cmd);
    const int rc = run.rc;
    if (rc != 0) out.why = vtest::tools_failure({{"ffmpeg", "ffmpeg"}, {"x264", "x264"}}, cmd, run);
    std::ifstream f(base + ".264", std::ios::binary);
    const Bytes st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::ifstream md(base + ".md5");
    for (std::string line; std::getline(md, line);)
      if (line.size() > 32 && line[0] != '#') out.md5.push_back(line.substr(line.size() - 32));
    for (const char* ext : {".y4m", ".264", ".md5"}) std::remove((base + ext).c_str());
    if (rc != 0) return out;
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 <= st.size(); ++i)
      if (st[i] == 0 && st[i + 1] == 0 && st[i + 2] == 1) at.push_back(i + 3);
    Bytes cur;
    for (size_t k = 0; k < at.size(); ++k) {
      size_t e = k + 1 < at.size() ? at[k + 1] - 3 : st.size();
      while (e > at[k] && st[e - 1] == 0) --e;
      cur.insert(cur.end(), {0, 0, 0, 1});
      cur.insert(cur.end(), st.begin() + long(at[k]), st.begin() + long(e));
      if ((st[at[k]] & 0x1f) == 5) {
        out.pics.push_back(cur);
        cur.clear();
      }
    }
    return out;
  }();
  return m;
}

TEST(CavlcMovie, LargePicturesAreConvertedWholeAlsoAcrossTheRingEnd) {
  const std::vector<Bytes>& pics = large_movie().pics;
  const std::vector<std::string>& md5 = large_movie().md5;
  if (pics.empty()) {
    ADD_FAILURE() << (large_movie().why.empty() ? std::string("x264's movie gave no pictures") : large_movie().why);
    return;
  }
  ASSERT_EQ(pics.size(), 3u);
  ASSERT_EQ(md5.size(), 3u);
  for (const Bytes& p : pics) ASSERT_GT(p.size(), 65536u) << "larger than a 64 KiB copy";
  const std::vector<Bytes> refs = reference(pics);
  for (const Bytes& r : refs) ASSERT_GT(r.size(), 139264u) << "larger than a 136 KiB output buffer";
  constexpr uint32_t kIn = 512 * 1024;
  iavrig::run({}, [&] {
    Session s;
    open(s, kIn);
    if (::testing::Test::HasFatalFailure()) return;
    const auto [a0, b0] = put(s.in, pics[0]);
    dec_bits_fifo_put(a0, b0, kPts0);
    uint32_t rec[3] = {a0, 0, 1};
    cavlc_dec_feed(rec);
    ASSERT_EQ(rec[2], 1u) << "the first picture converted by the feed";
    dsp_h264_decode_rec d{};
    d.bits_fifo_start = rec[0];
    d.bits_fifo_end = rec[1];
    d.num_pics = 1;
    ASSERT_EQ(iav_h264_decode(&d), 0);
    // The input ring is empty again: the second picture starts 30,000
    // bytes before its end.
    skip(s.in, kIn - uint32_t(pics[0].size()) - 30000);
    const auto [a1, b1] = put(s.in, pics[1]);
    ASSERT_LT(b1, a1) << "the second picture wraps";
    dec_bits_fifo_put(a1, b1, kPts0 + 3003);
    const auto [a2, b2] = put(s.in, pics[2]);
    dec_bits_fifo_put(a2, b2, kPts0 + 6006);
    ASSERT_EQ(cavlc_dec_start(), 0);
    const auto& log = iavrig::model().decoder().decode_log();
    for (int i = 0; i < 200 && (dec_bits_fifo_count() > 0 || log.size() < 3); ++i) iavrig::settle(16);
    EXPECT_EQ(cavlc_dec_dropped(), 0u);
    EXPECT_EQ(iavobj_check_undecoded_size(s.in), 0u);
    const std::vector<Announced> an = announced();
    ASSERT_EQ(an.size(), 2u);
    EXPECT_EQ(ring_bytes(s.out, an[0].start, an[0].end), refs[1]);
    EXPECT_EQ(ring_bytes(s.out, an[1].start, an[1].end), refs[2]);
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log[i].md5, md5[i]) << "picture " << i;
    close(s);
  });
}

TEST(CavlcThumb, PictureAcrossTheRingEndIsConvertedOverItself) {
  if (!ready()) return;
  const std::vector<Bytes> refs = reference(pictures());
  iavrig::run({}, [&] {
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    cavlc_dec_init();
    ASSERT_EQ(cavlc_thumb_alloc(), 0);
    const uint32_t obj = iavobj_create(kInBytes, 0);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iavobj_set_purpose(10, obj), 0);
    skip(obj, kInBytes - 300);
    const auto [a, b] = put(obj, pictures()[0]);
    ASSERT_LT(b, a) << "the picture wraps";
    cavlc_thumb_start(obj);
    const uint32_t n = cavlc_thumb_decode(a, uint32_t(pictures()[0].size()));
    ASSERT_EQ(n, refs[0].size());
    const uint32_t base = get_bitbuffer_base(obj), limit = get_bitbuffer_limit(obj);
    Bytes got;
    for (uint32_t i = 0, p = a; i < n; ++i, p = p == limit ? base : p + 1)
      got.push_back(*static_cast<uint8_t*>(dram_ptr(p)));
    EXPECT_EQ(got, refs[0]);
    // A picture cut short converts to nothing.
    cavlc_thumb_reset();
    const auto [c, d] = put(obj, Bytes(pictures()[0].begin(), pictures()[0].begin() + 40));
    (void)d;
    EXPECT_EQ(cavlc_thumb_decode(c, 40), 0u);
    cavlc_thumb_free();
    cavlc_dec_deinit();
    iavobj_delete(obj);
  });
}

// A 1280x720 I picture (about 200 KB converted, more than a 128 KiB output
// buffer) becomes a thumbnail in a ring that holds its conversion; in a
// ring smaller than the conversion it is refused instead of written over
// its own start.
TEST(CavlcThumb, LargePictureConvertsWhenItsRingHoldsTheConversion) {
  const Movie& m = large_movie();
  if (m.pics.empty()) {
    ADD_FAILURE() << (m.why.empty() ? std::string("x264's movie gave no pictures") : m.why);
    return;
  }
  const std::vector<Bytes> refs = reference({m.pics[0]});
  ASSERT_GT(refs[0].size(), 131072u);
  iavrig::run({}, [&] {
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    cavlc_dec_init();
    ASSERT_EQ(cavlc_thumb_alloc(), 0);
    for (uint32_t ring : {256u * 1024u, 160u * 1024u}) {
      const uint32_t obj = iavobj_create(ring, 0);
      ASSERT_NE(obj, 0u);
      ASSERT_EQ(iavobj_set_purpose(10, obj), 0);
      const auto [a, b] = put(obj, m.pics[0]);
      (void)b;
      cavlc_thumb_start(obj);
      const uint32_t n = cavlc_thumb_decode(a, uint32_t(m.pics[0].size()));
      if (ring >= refs[0].size()) {
        ASSERT_EQ(n, refs[0].size()) << ring;
        Bytes got(static_cast<uint8_t*>(dram_ptr(a)), static_cast<uint8_t*>(dram_ptr(a)) + n);
        EXPECT_EQ(got, refs[0]);
      } else {
        EXPECT_EQ(n, 0u) << "a conversion larger than the ring";
        EXPECT_TRUE(iavrig::has("thumbnail conversion larger than its ring")) << iavrig::console();
      }
      cavlc_thumb_reset();
      iavobj_delete(obj);
    }
    cavlc_thumb_free();
    cavlc_dec_deinit();
  });
}

}  // namespace

// The service's start, stop and FIFO end word: a second start returns 1
// and starts nothing, the stop leaves no cyclic handler running, and with
// the write index back at 0 the end word of entry 127 is set; the head
// entry rewritten in place.
TEST(CavlcService, SecondStartChangesNothingStopEndsTheHandlerAndTheEndWordFollowsAWrap) {
  if (!ready()) return;
  iavrig::run({}, [&] {
    Session s;
    open(s);
    CAVLC_DEC_SERVICE* svc = cavlc_dec_svc;
    ASSERT_EQ(svc, cavlc_dec_service());
    T_RCYC rc{};
    ASSERT_EQ(ref_cyc(svc->cyc, &rc), E_OK);
    EXPECT_EQ(rc.cycstat & TCYC_STA, 0u) << "created stopped";
    EXPECT_EQ(cavlc_dec_start(), 0);
    ASSERT_EQ(ref_cyc(svc->cyc, &rc), E_OK);
    EXPECT_NE(rc.cycstat & TCYC_STA, 0u);
    EXPECT_EQ(cavlc_dec_start(), 1);
    EXPECT_EQ(svc->running, 1u);
    // A full turn of the FIFO: the write index is 0 again.
    for (uint32_t i = 0; i < 128; ++i) dec_bits_fifo_put(0x1000 + i, 0x2000 + i, i);
    ASSERT_EQ(svc->wr, 0u);
    dec_bits_fifo_set_last_end(0x3abc);
    for (uint32_t i = 0; i < 127; ++i) dec_bits_fifo_pop();
    const DEC_BITS_FIFO_ENTRY* last = dec_bits_fifo_peek();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->start, 0x1000u + 127);
    EXPECT_EQ(last->end, 0x3abcu);
    // The head rewritten in place: the same entry, the count unchanged.
    dec_bits_fifo_rewrite_head(0x4000, 0x4fff, 7);
    EXPECT_EQ(dec_bits_fifo_peek(), last);
    EXPECT_EQ(last->start, 0x4000u);
    EXPECT_EQ(last->end, 0x4fffu);
    EXPECT_EQ(last->pts, 7u);
    EXPECT_EQ(dec_bits_fifo_count(), 1u);
    dec_bits_fifo_reset();
    // A demuxer's end of sequence behind its last picture: that entry's
    // end moves to the unit's last byte.
    dec_bits_fifo_put(0x1000, 0x1fff, 1);
    FMT_DEMUX_CTX demux{iavobj_feed_ops()};
    demux.obj = s.in;
    ASSERT_EQ(fmt_demux_put_eos_nal(&demux), 0);
    ASSERT_NE(dec_bits_fifo_peek(), nullptr);
    EXPECT_EQ(dec_bits_fifo_peek()->end, get_bitsbuffer_wp(s.in));
    dec_bits_fifo_reset();
    EXPECT_EQ(cavlc_dec_stop(), 0);
    ASSERT_EQ(ref_cyc(svc->cyc, &rc), E_OK);
    EXPECT_EQ(rc.cycstat & TCYC_STA, 0u) << "no handler left running";
    EXPECT_EQ(cavlc_dec_stop(), 1);
    cavlc_dec_signal();  // a release with the task gone changes nothing
    close(s);
  });
}
