// Demuxer feeding on IAV decode objects with the DSP model: an ffmpeg-made
// MP4 (H.264 with B pictures) read sample by sample through a source stream
// into a 16 KiB decode ring that wraps many times, as a demuxer does with
// the byte-order and ring helpers, each picture padded to 32 bytes and the
// stream ended by the end-of-sequence NAL; the pictures the DSP shows have
// ffmpeg's framemd5. Padding across the ring's end, misc samples with their
// descriptors, and a sound-only file fed in chunks to the audio object.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/img/manager/dec_fifo.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/mw_format.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

// ---- a source stream over bytes (the demuxer's file) -------------------------------------

std::vector<uint8_t> g_file;
uint64_t g_pos;
bool g_fail_seek;

int src_read(STREAM_CONTEXT*, uint32_t size, void* buf) {
  const uint64_t n = g_pos >= g_file.size() ? 0 : std::min<uint64_t>(size, g_file.size() - g_pos);
  std::memcpy(buf, g_file.data() + g_pos, n);
  g_pos += n;
  return static_cast<int>(n);
}
int src_seek(STREAM_CONTEXT*, int64_t off, int origin) {
  const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(g_pos) : int64_t(g_file.size());
  if (g_fail_seek || base + off < 0 || base + off > int64_t(g_file.size())) return -1;
  g_pos = uint64_t(base + off);
  return 0;
}
uint64_t src_position(STREAM_CONTEXT*) { return g_pos; }
uint64_t src_length(STREAM_CONTEXT*) { return g_file.size(); }
STREAM_DESC source_desc() {
  STREAM_DESC d{};
  d.read = src_read;
  d.seek = src_seek;
  d.position = src_position;
  d.length = src_length;
  return d;
}
const STREAM_DESC kSource = source_desc();
STREAM_CONTEXT g_handle;

// ---- the movie -------------------------------------------------------------------------------

struct Movie {
  std::vector<uint8_t> mp4;
  std::vector<std::pair<uint64_t, uint32_t>> samples;  // file position and size, decode order
  std::vector<std::vector<uint8_t>> sps, pps;          // from the avcC box
  std::vector<std::string> md5;                        // ffmpeg's framemd5, display order
  std::string why;                                     // how making it failed
};

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// 48 pictures of 320x240 with B pictures in an MP4 made by ffmpeg; the
// sample table as ffprobe lists the packets.
const Movie& movie() {
  static Movie m = [] {
    Movie x;
    const std::string file = std::string(::testing::TempDir()) + "/demuxfeed_" + std::to_string(getpid()) + ".mp4";
    int rc = 0;
    vtest::run_noting("ffmpeg", "ffmpeg",
                      "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v 48 "
                      "-pix_fmt yuv420p -c:v libx264 -bf 2 -g 24 -f mp4 " +
                          file,
                      &x.why, &rc);
    if (rc != 0) return x;
    std::ifstream in(file, std::ios::binary);
    x.mp4.assign(std::istreambuf_iterator<char>(in), {});
    std::istringstream pk(vtest::run_noting(
        "ffprobe", "ffmpeg", "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 " + file,
        &x.why, &rc));
    for (std::string line; std::getline(pk, line);) {
      unsigned long long pos = 0;
      unsigned size = 0;
      // ffprobe prints the fields in its own order: size before pos.
      if (std::sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2) x.samples.push_back({pos, size});
    }
    const std::string out =
        vtest::run_noting("ffmpeg", "ffmpeg", "ffmpeg -v error -i " + file + " -f framemd5 -", &x.why, &rc);
    std::istringstream md(out);
    for (std::string line; std::getline(md, line);)
      if (line.size() > 32 && line[0] != '#') x.md5.push_back(line.substr(line.size() - 32));
    std::remove(file.c_str());
    // avcC: version, profile, compatibility, level, length size, SPS count
    // and the sets, PPS count and the sets.
    const std::string tag = "avcC";
    auto at = std::search(x.mp4.begin(), x.mp4.end(), tag.begin(), tag.end());
    if (at == x.mp4.end()) return x;
    const uint8_t* p = &*at + 4 + 5;
    for (uint32_t n = *p++ & 0x1f; n > 0; --n, p += 2 + be(p, 2)) x.sps.emplace_back(p + 2, p + 2 + be(p, 2));
    for (uint32_t n = *p++; n > 0; --n, p += 2 + be(p, 2)) x.pps.emplace_back(p + 2, p + 2 + be(p, 2));
    return x;
  }();
  return m;
}

bool ready() {
  const Movie& m = movie();
  if (!m.why.empty()) {
    ADD_FAILURE() << m.why;
    return false;
  }
  if (m.samples.size() != 48 || m.md5.size() != 48 || m.sps.size() != 1 || m.pps.size() != 1) {
    ADD_FAILURE() << "ffmpeg's movie gave " << m.samples.size() << " samples, " << m.md5.size() << " picture MD5s, "
                  << m.sps.size() << " SPS and " << m.pps.size() << " PPS, not 48, 48, 1 and 1";
    return false;
  }
  return true;
}

std::vector<std::string> shown() {
  std::vector<std::string> s;
  for (const auto& r : iavrig::model().decoder().decode_log()) s.push_back(r.md5);
  return s;
}

// The next byte of an object's ring and the ring as pointers.
struct RingPtr {
  uintptr_t ptr, start, end;
  uint32_t next;
};
RingPtr ring(uint32_t id) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id), wp = get_bitsbuffer_wp(id);
  const auto start = reinterpret_cast<uintptr_t>(dram_ptr(base));
  const uint32_t next = wp == limit ? base : wp + 1;
  return {start + (next - base), start, start + get_bitsbuffer_length(id), next};
}
uint8_t at(uint32_t bus) { return *static_cast<uint8_t*>(dram_ptr(bus)); }

// The player's demuxer: whole pictures read from the MP4 through the
// source stream (the 4-byte NAL lengths with get_be32, the NAL bytes with
// fmt_read_stream behind a start code), the parameter sets before the
// first, each picture padded to 32 bytes.
struct Demuxer {
  FMT_DEMUX_CTX ctx{iavobj_feed_ops()};
  size_t next = 0;
  bool eos = false, started = false;
  uint64_t fed = 0;
  uint32_t pads = 0;

  uint32_t au_bytes(size_t i) const {
    // Start codes take the place of the 4-byte lengths.
    uint32_t n = movie().samples[i].second;
    if (i == 0) n += 8 + uint32_t(movie().sps[0].size() + movie().pps[0].size());
    return n;
  }
  void put_au(size_t i) {
    static const uint8_t sc[4] = {0, 0, 0, 1};
    RingPtr r = ring(ctx.obj);
    uintptr_t p = r.ptr;
    uint32_t n = 0;
    if (i == 0) {
      for (const auto* set : {&movie().sps[0], &movie().pps[0]}) {
        p = fmt_ring_write(sc, 4, p, r.start, r.end);
        p = fmt_ring_write(set->data(), uint32_t(set->size()), p, r.start, r.end);
        n += 4 + uint32_t(set->size());
      }
    }
    ASSERT_EQ(kSource.seek(&g_handle, int64_t(movie().samples[i].first), 0), 0);
    for (uint32_t left = movie().samples[i].second; left > 0;) {
      const uint32_t len = get_be32(&kSource, &g_handle);
      ASSERT_LE(len + 4, left);
      p = fmt_ring_write(sc, 4, p, r.start, r.end);
      p = fmt_read_stream(&kSource, &g_handle, len, p, r.start, r.end);
      ASSERT_NE(p, 0u);
      n += 4 + len;
      left -= 4 + len;
    }
    ASSERT_EQ(iavobj_update_bits_wp(ctx.obj, n), 0);
    fed += n;
    const uint32_t before = ring(ctx.obj).next;
    ASSERT_EQ(QMV_format_cmd(0xb300111a, ctx.obj, 32), 0);
    const RingPtr after = ring(ctx.obj);
    ASSERT_EQ(after.next % 32, 0u);
    pads += after.next != before;
  }
  void fill() {
    const uint32_t start = ring(ctx.obj).next;
    const uint32_t wp0 = get_bitsbuffer_wp(ctx.obj);
    uint32_t pics = 0;
    while (next < movie().samples.size() && iavobj_query_bits_space(ctx.obj) >= au_bytes(next) + 40) {
      put_au(next++);
      if (::testing::Test::HasFatalFailure()) return;
      ++pics;
    }
    if (next == movie().samples.size() && !eos && iavobj_query_bits_space(ctx.obj) >= FMT_EOS_NAL_SIZE) {
      ASSERT_EQ(fmt_demux_put_eos_nal(&ctx), 0);
      EXPECT_EQ(dec_fifo_entry_end(DEC_FIFO_ENTRIES - 1), get_bitsbuffer_wp(ctx.obj))
          << "the newest FIFO entry ends at the end-of-sequence NAL's last byte";
      eos = true;
    }
    if (get_bitsbuffer_wp(ctx.obj) == wp0) return;
    if (!started) {
      dsp_h264_decode_rec r{};
      r.bits_fifo_start = start;
      r.bits_fifo_end = get_bitsbuffer_wp(ctx.obj);
      r.num_pics = pics;
      ASSERT_GE(iav_h264_decode(&r), 0);
      started = true;
    } else {
      ASSERT_GE(iavobj_copy_bits(ctx.obj, start, pics ? pics : 1), 0);
    }
  }
};

// DSP in DECODE_MODE, the IAV buffer pool, no objects left.
void decode_mode() {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0) << iavrig::take();
  for (uint32_t id = 1; id <= 9; ++id)
    if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
  if (iav_buf_get_free_size() == 0) {
    ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
  }
  iav_dec_api_reset();
  dec_fifo_reset();
}

TEST(DemuxFeed, Mp4PicturesThroughTheHelpersShowFfmpegsPictures) {
  if (!ready()) return;
  g_file = movie().mp4;
  g_pos = 0;
  g_fail_seek = false;
  iavrig::run({}, [] {
    decode_mode();
    if (::testing::Test::HasFatalFailure()) return;
    Demuxer d;
    mw_format_set_feed(iavobj_feed_ops());  // the player's, at its start
    d.ctx.obj = iavobj_create(16 * 1024, 32 * 32);
    ASSERT_NE(d.ctx.obj, 0u);
    d.ctx.time_scale = 30000;
    d.ctx.ticks_per_frame = 1001;
    dsp_h264_decode_setup_rec s{};
    s.obj_id1 = d.ctx.obj;
    s.selector = 1;
    ASSERT_GE(iav_h264_decode_setup(&s), 0);
    iavrig::settle(40);
    for (unsigned i = 0; i < 600 && shown().size() < 48; ++i) {
      d.fill();
      if (::testing::Test::HasFatalFailure()) return;
      iavrig::settle(17);
    }
    EXPECT_EQ(shown(), movie().md5);
    EXPECT_TRUE(d.eos);
    EXPECT_GT(d.fed, 3u * 16 * 1024) << "the ring should wrap several times";
    EXPECT_GT(d.pads, 24u) << "most pictures need padding";
    EXPECT_EQ(iav_get_decoded_pic_number(), 48);
    EXPECT_EQ(iavobj_check_undecoded_size(d.ctx.obj), 0u);
    ASSERT_GE(iav_h264_decode_stop(0), 0);
    iavrig::settle(60);
  });
}

// Padding from a write pointer at an offset of a 1 KiB ring.
struct AlignCase {
  uint32_t fill, align;
};
std::string case_name(const AlignCase& c) { return "fill" + std::to_string(c.fill) + "_to" + std::to_string(c.align); }
VIREO_PARAM_PRINTER(AlignCase)
class DemuxAlign : public ::testing::TestWithParam<AlignCase> {};

TEST_P(DemuxAlign, PadsZerosToTheBoundaryAcrossTheEnd) {
  const AlignCase c = GetParam();
  iavrig::run({}, [c] {
    decode_mode();
    if (::testing::Test::HasFatalFailure()) return;
    const uint32_t id = iavobj_create(1024, 32 * 4);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(4, id), 0);
    const uint32_t base = get_bitbuffer_base(id);
    std::memset(dram_ptr(base), 0xaa, 1024);
    if (c.fill) {
      ASSERT_EQ(iavobj_update_bits_wp(id, c.fill), 0);
    }
    const uint32_t next = ring(id).next;
    mw_format_set_feed(iavobj_feed_ops());  // the player's, at its start
    ASSERT_EQ(fmt_stream_align(id, c.align), 0);
    const uint32_t pad = (c.align - next % c.align) % c.align;
    EXPECT_EQ(ring(id).next % c.align, 0u);
    for (uint32_t i = 0; i < pad; ++i) ASSERT_EQ(at(base + (next - base + i) % 1024), 0) << i;
    EXPECT_EQ(at(base + (next - base + pad) % 1024), 0xaa) << "nothing past the boundary";
    EXPECT_EQ(fmt_stream_align(id, 24), -1) << "not a power of two";
    EXPECT_EQ(fmt_stream_align(0, 32), -1);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Offsets, DemuxAlign,
                         ::testing::Values(AlignCase{0, 32}, AlignCase{1, 32}, AlignCase{1000, 32}, AlignCase{1023, 64},
                                           AlignCase{1010, 16}, AlignCase{640, 32}, AlignCase{5, 4}),
                         vtest::CaseName());

std::vector<uint32_t> desc_at(uint32_t id, uint32_t k) {
  std::vector<uint32_t> w(8);
  std::memcpy(w.data(), dram_ptr(get_descbuffer_base(id) + 32 * k), 32);
  return w;
}

TEST(DemuxFeed, MiscSamplesWithTheirDescriptors) {
  g_file.resize(3000);
  for (size_t i = 0; i < g_file.size(); ++i) g_file[i] = uint8_t(i * 13 + 5);
  g_pos = 0;
  g_fail_seek = false;
  iavrig::run({}, [] {
    decode_mode();
    if (::testing::Test::HasFatalFailure()) return;
    FMT_DEMUX_CTX ctx{iavobj_feed_ops()};
    ctx.tracks[1].obj = iavobj_create(1024, 32 * 8);
    ASSERT_NE(ctx.tracks[1].obj, 0u);
    ASSERT_EQ(iavobj_set_purpose(6, ctx.tracks[1].obj), 0);
    const uint32_t id = ctx.tracks[1].obj;
    // Samples of 400 bytes: the third wraps at the ring's end.
    for (uint32_t k = 0; k < 3; ++k) {
      ctx.tracks[1].counter = k;
      ctx.tracks[1].time = 3003u * k;
      ctx.tracks[1].offset = 1000;
      uint32_t d[FMT_DESC_WORDS];
      const uint32_t where = ring(id).next;
      ASSERT_EQ(fmt_demux_feed_misc(&ctx, &kSource, &g_handle, 400, d, 1), 0);
      EXPECT_EQ(desc_at(id, k), std::vector<uint32_t>(d, d + 8));
      EXPECT_EQ(d[0], k + 1);
      EXPECT_EQ(d[1], 3003u * k + 1000);
      EXPECT_EQ(d[2], where);
      EXPECT_EQ(d[3], 400u << 8);
      const uint32_t base = get_bitbuffer_base(id);
      for (uint32_t i = 0; i < 400; ++i)
        ASSERT_EQ(at(base + (where - base + i) % 1024), g_file[400 * k + i]) << k << ":" << i;
    }
    EXPECT_EQ(ctx.error, 0u);
    // Times keep 31 bits.
    ctx.tracks[1].time = 0x80000010u;
    ctx.tracks[1].offset = 0;
    uint32_t d[FMT_DESC_WORDS];
    g_pos = 0;
    ASSERT_EQ(fmt_demux_feed_misc(&ctx, &kSource, &g_handle, 8, d, 1), 0);
    EXPECT_EQ(d[1], 0x10u);
    // A short read and an object that is not there.
    g_pos = g_file.size() - 10;
    EXPECT_EQ(fmt_demux_feed_misc(&ctx, &kSource, &g_handle, 100, d, 1), -1);
    EXPECT_EQ(ctx.error, 1u);
    EXPECT_TRUE(iavrig::has("DEMUX feed_misc(): Detected run time err when feeding misc[1]. ptr"));
    ctx.error = 0;
    EXPECT_EQ(fmt_demux_feed_misc(&ctx, &kSource, &g_handle, 100, d, 2), -1);
    EXPECT_EQ(ctx.error, 1u);
    EXPECT_TRUE(iavrig::has("DEMUX feed_misc(): Detected run time err when feeding misc[2]. buf"));
  });
}

TEST(DemuxFeed, SoundOnlyFileInChunks) {
  // 44 header bytes, then 10 chunks of 1000 and 500 more.
  g_file.resize(44 + 10500);
  for (size_t i = 0; i < g_file.size(); ++i) g_file[i] = uint8_t(i * 7 + 1);
  g_pos = 0;
  g_fail_seek = false;
  iavrig::run({}, [] {
    decode_mode();
    if (::testing::Test::HasFatalFailure()) return;
    const uint32_t id = iavobj_create(16 * 1024, 32 * 16);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(5, id), 0);
    FMT_AUDDEMUX_CTX a{iavobj_feed_ops()};
    a.obj = id;
    a.data_start = 44;
    a.file_end = g_file.size();
    a.chunk = 1000;
    EXPECT_EQ(fmt_auddemux_forward(&a, &kSource, &g_handle, 4), 4);
    EXPECT_EQ(a.end_time, 0u);
    EXPECT_EQ(fmt_auddemux_forward(&a, &kSource, &g_handle, 100), 7) << "six whole chunks and the short last";
    EXPECT_EQ(a.end_time, ~0ull);
    EXPECT_TRUE(iavrig::has("Pure sound end"));
    EXPECT_EQ(fmt_auddemux_forward(&a, &kSource, &g_handle, 5), 0);
    EXPECT_EQ(fmt_auddemux_eos(&a, &kSource, &g_handle), -1) << "nothing left";
    for (uint32_t k = 0; k < 11; ++k) {
      const std::vector<uint32_t> d = desc_at(id, k);
      EXPECT_EQ(d[0], k);
      EXPECT_EQ(d[1], 0u);
      const uint32_t size = k < 10 ? 1000 : 500;
      EXPECT_EQ(d[3], size << 8 | (k == 10 ? 1u : 0u)) << k;
      ASSERT_EQ(at(d[2]), g_file[44 + 1000 * k]) << k;
      ASSERT_EQ(at(d[2] + size - 1), g_file[44 + 1000 * k + size - 1]) << k;
    }
    EXPECT_EQ(a.error, 0u);

    // Two descriptors only: the feed stops when none is free; the rest goes
    // as the final chunk once one is.
    const uint32_t id2 = iavobj_create(16 * 1024, 32 * 2);
    ASSERT_NE(id2, 0u);
    ASSERT_EQ(iavobj_set_purpose(5, id2), 0);
    FMT_AUDDEMUX_CTX b = a;
    b.obj = id2;
    b.counter = 0;
    b.positioned = 0;
    b.end_time = 0;
    EXPECT_EQ(fmt_auddemux_forward(&b, &kSource, &g_handle, 5), 2);
    EXPECT_EQ(fmt_auddemux_eos(&b, &kSource, &g_handle), -1) << "no descriptor free";
    EXPECT_EQ(b.end_time, 0u);

    // A source that cannot be positioned.
    FMT_AUDDEMUX_CTX c = b;
    c.positioned = 0;
    g_fail_seek = true;
    EXPECT_EQ(fmt_auddemux_forward(&c, &kSource, &g_handle, 5), 0);
    EXPECT_EQ(c.error, 1u);
    EXPECT_TRUE(iavrig::has("fmt_auddemux_forward(): p_source->seek() fail."));
    g_fail_seek = false;
  });
}

// A decode side of the test's own: one ring in DRAM that only the record
// knows (bounds, write pointer, room and descriptor slots its own), the
// descriptors it is handed kept in order.
struct FakeFeed {
  uint32_t base = 0, len = 0, wp = 0;  // wp: the last byte written
  uint32_t slots = 0, room = 0;        // descriptor slots free, bytes of room
  std::vector<bits_info_t> descs;
};
FakeFeed g_fake;
const MW_FEED_OPS kFakeFeed = {
    [](uint32_t) { return g_fake.base; },
    [](uint32_t) { return g_fake.base + g_fake.len - 1; },
    [](uint32_t) { return g_fake.len; },
    [](uint32_t) { return g_fake.wp; },
    [](uint32_t) { return g_fake.room; },
    [](uint32_t, uint32_t n) {
      g_fake.wp = g_fake.base + (g_fake.wp - g_fake.base + n) % g_fake.len;
      g_fake.room -= n;
      return 0;
    },
    [](uint32_t) { return uint32_t(8 * 32); },
    [](uint32_t) { return int32_t(8 - g_fake.slots); },
    [](uint32_t) { return g_fake.slots > 0 ? g_fake.base : 0xffffffffu; },
    [](uint32_t, const bits_info_t* d) {
      if (g_fake.slots == 0) return -1;
      --g_fake.slots;
      g_fake.descs.push_back(*d);
      return 0;
    },
    [](uint32_t, uint32_t, uint32_t) {},
    [](uint32_t) {},
};

// The sound feeder works through the record it is handed alone: its bytes
// land where the record's write pointer says, its descriptors go to the
// record; a full descriptor ring or a ring without room stops it at once,
// and without a record nothing is fed.
TEST(DemuxFeed, SoundChunksThroughTheDecodeRecordAlone) {
  struct Case {
    const char* name;
    bool record;
    uint32_t slots, room;
    int fed;
  };
  const Case cases[] = {
      {"room_for_all", true, 8, 8000, 4}, {"two_slots", true, 2, 8000, 2},  {"full_descriptor_ring", true, 0, 8000, 0},
      {"no_room", true, 8, 999, 0},       {"no_record", false, 8, 8000, 0},
  };
  g_file.resize(44 + 4000);
  for (size_t i = 0; i < g_file.size(); ++i) g_file[i] = uint8_t(i * 5 + 3);
  g_fail_seek = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_pos = 0;
    iavrig::run({}, [c] {
      decode_mode();
      if (::testing::Test::HasFatalFailure()) return;
      // Host memory in DRAM for the record's ring (an object's bits ring,
      // used as plain memory: the IAV object never hears of the feed).
      const uint32_t id = iavobj_create(4096, 32 * 4);
      ASSERT_NE(id, 0u);
      g_fake = FakeFeed{};
      g_fake.base = get_bitbuffer_base(id);
      g_fake.len = 4096;
      g_fake.wp = g_fake.base + 4095;  // empty: the next byte is the first
      g_fake.slots = c.slots;
      g_fake.room = c.room;
      std::memset(dram_ptr(g_fake.base), 0, 4096);
      FMT_AUDDEMUX_CTX a{c.record ? &kFakeFeed : nullptr};
      a.obj = 77;  // no IAV object of that id
      a.data_start = 44;
      a.file_end = g_file.size();
      a.chunk = 1000;
      EXPECT_EQ(fmt_auddemux_forward(&a, &kSource, &g_handle, 10), c.fed);
      ASSERT_EQ(g_fake.descs.size(), size_t(c.fed));
      for (int k = 0; k < c.fed; ++k) {
        const bits_info_t& d = g_fake.descs[size_t(k)];
        EXPECT_EQ(d.frame_num, uint32_t(k));
        EXPECT_EQ(d.size(), 1000u);
        EXPECT_EQ(d.type(), k == 3 ? 1u : 0u) << "the last chunk of the file is final";
        EXPECT_EQ(d.start, g_fake.base + 1000u * uint32_t(k));
        EXPECT_EQ(at(d.start), g_file[44 + 1000 * size_t(k)]);
        EXPECT_EQ(at(d.start + 999), g_file[44 + 1000 * size_t(k) + 999]);
      }
      EXPECT_EQ(a.error, 0u);
      EXPECT_EQ(iavobj_delete(id), 0);
    });
  }
}

}  // namespace
