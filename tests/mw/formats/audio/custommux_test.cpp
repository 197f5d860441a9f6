// The custom muxer with a custom sink stream that records the descriptors
// and bytes it is handed: the probe, a movie call's frame limit, stills in
// a movie, audio times by the codec's frame length, a still with its
// thumbnail, and a failed write that leaves the frame in its object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/audio/custommux.h"
#include "src/mw/formats/iso/dummymux.h"
#include "tests/fio/ff_rig.h"

namespace {

struct Sunk {
  std::vector<std::vector<uint32_t>> descs;
  std::vector<std::string> frames;
  bool fail = false;
};
Sunk* g_sink = nullptr;

int sink_func(uint32_t code, mw_arg, mw_arg p) {
  if (code != CUSTOMMUX_STREAM_FRAME) return -1;
  const auto* d = mw_ptr<const uint32_t>(p);
  g_sink->descs.emplace_back(d, d + CUSTOMMUX_DESC_WORDS);
  g_sink->frames.emplace_back();
  return 0;
}
int sink_write(STREAM_CONTEXT*, uint32_t n, const void* p) {
  if (g_sink->fail) return -1;
  g_sink->frames.back().append(static_cast<const char*>(p), n);
  return static_cast<int>(n);
}
int sink_open(STREAM_CONTEXT*, const void*, const void*) { return 0; }
uint64_t sink_zero(STREAM_CONTEXT*) { return 0; }

STREAM_DESC sink_desc() {
  STREAM_DESC d{};
  d.func = sink_func;
  d.write = sink_write;
  d.open = sink_open;
  d.position = sink_zero;
  d.length = sink_zero;
  return d;
}

struct Obj {
  uint32_t id = 0, base = 0, len = 0, wp = 0;
  void make(uint32_t bytes) {
    len = bytes;
    id = iavobj_create(len, 64 * 32);
    iavobj_set_purpose(1, id);
    base = get_bitbuffer_base(id);
  }
  void put(uint32_t type, uint32_t size, uint32_t pts, uint8_t fill) {
    uint8_t* ring = static_cast<uint8_t*>(dram_ptr(base));
    for (uint32_t i = 0; i < size; ++i) ring[(wp + i) % len] = fill;
    const uint32_t d[8] = {fill, pts, base + wp, type | size << 8, 0, 0, 0, 0};
    ASSERT_EQ(iavobj_put_desc(id, d), 0);
    wp = (wp + size) % len;
  }
};

TEST(CustomMux, FramesDescriptorsAndLimits) {
  ffrig::reset();
  Sunk sunk;
  g_sink = &sunk;
  ffrig::boot([&] {
    iavobj_reset();
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    fmt_custommux_reset();
    ASSERT_EQ(fmt_custommux_init(), 0);
    EXPECT_EQ(fmt_custommux_func(nullptr, 0xb3001201, mw_arg_of(u"D:\\a.bin")), 0);
    EXPECT_EQ(fmt_custommux_func(nullptr, 0xb3001201, mw_arg_of(u"D:\\noext")), -1);
    EXPECT_EQ(fmt_custommux_func(nullptr, 0xb3001204, 0), 1);
    static STREAM_DESC sd = sink_desc();
    STREAM_CONTEXT sc{};
    // A movie: 40 video frames (the 3rd a still), then 12 MP3 frames.
    Obj v, a;
    v.make(256u << 10);
    a.make(64u << 10);
    for (uint32_t i = 0; i < 40; ++i) v.put(i == 2 ? 5 : (i % 15 == 0 ? 1 : 3), 100 + i, 90000 + 3003 * i, uint8_t(i));
    for (uint32_t i = 0; i < 12; ++i) a.put(0, 50, 0, uint8_t(0x80 + i));
    fmt_movie_t m{};
    m.kind = FMT_KIND_MOVIE;
    m.p_sink = &sd;
    m.sink = &sc;
    m.video_present = 1;
    m.video_obj = v.id;
    m.frames = iavobj_frame_ops();
    m.video_base = v.base;
    m.video_limit = v.base + v.len - 1;
    m.clock = 30000;
    m.frame_tick = 1001;
    m.vdts_ini = 45045;
    m.audio_type = 0x55;
    m.audio_rate = 48000;
    m.audio_spf = 1152;
    m.audio_obj = a.id;
    m.audio_base = a.base;
    m.audio_limit = a.base + a.len - 1;
    FMT_CONTEXT fc{FMT_KIND_MOVIE, &m, nullptr};
    ASSERT_EQ(fmt_custommux_open(&fc), 0);
    // count 10: at most 31 video frames.
    EXPECT_EQ(fmt_custommux_process(&fc, FMT_OP_FORWARD, 10, 0), 0);
    EXPECT_EQ(sunk.descs.size(), 31u);
    EXPECT_EQ(sunk.descs[2][0], uint32_t(CUSTOMMUX_KIND_STILL));
    EXPECT_EQ(sunk.descs[3][0], uint32_t(CUSTOMMUX_KIND_VIDEO));
    EXPECT_EQ(sunk.frames[3], std::string(103, char(3)));
    EXPECT_EQ(sunk.descs[3][3] >> 8, 103u);
    // The next decoding time: 30 pictures (the still is none) from the origin.
    EXPECT_EQ(m.vdts, 30ull * 3003 + 45045);
    // Audio: the MP3 frame length (1152) sets the times.
    sunk = Sunk{};
    EXPECT_EQ(fmt_custommux_process(&fc, FMT_OP_FORWARD, CUSTOMMUX_AUDIO | 10, 0), -2);  // all taken, no more ready
    ASSERT_EQ(sunk.descs.size(), 12u);
    EXPECT_EQ(sunk.descs[10][2], 10u * 1152 * 90000 / 48000);
    EXPECT_EQ(m.adts, 12ull * 1152 * 90000 / 48000);
    // A failed write: -1, and the frame stays for the next call.
    sunk = Sunk{};
    sunk.fail = true;
    EXPECT_EQ(fmt_custommux_process(&fc, FMT_OP_FORWARD, 1, 0), -1);
    sunk.fail = false;
    sunk = Sunk{};
    EXPECT_EQ(fmt_custommux_process(&fc, FMT_OP_FORWARD, 1, 0), 0);
    ASSERT_FALSE(sunk.descs.empty());
    EXPECT_EQ(sunk.descs[0][1], 31u);  // the frame whose write failed is sent now
    fmt_custommux_close(&fc);
    // A still with its thumbnail: two descriptors, the type-6 picture as kind 3.
    Obj s;
    s.make(64u << 10);
    s.put(6, 300, 0, 0x11);
    s.put(5, 40, 0, 0x22);
    fmt_image_t img{};
    img.kind = FMT_KIND_IMAGE;
    img.p_sink = &sd;
    img.sink = &sc;
    img.obj = s.id;
    img.frames = iavobj_frame_ops();
    img.base = s.base;
    img.limit = s.base + s.len - 1;
    FMT_CONTEXT ic{FMT_KIND_IMAGE, &img, nullptr};
    ASSERT_EQ(fmt_custommux_open(&ic), 0);
    sunk = Sunk{};
    EXPECT_EQ(fmt_custommux_process(&ic, 9, 0, 0), 0);
    ASSERT_EQ(sunk.descs.size(), 2u);
    EXPECT_EQ(sunk.descs[0][0], uint32_t(CUSTOMMUX_KIND_MAIN));
    EXPECT_EQ(sunk.descs[1][0], uint32_t(CUSTOMMUX_KIND_STILL));
    EXPECT_EQ(sunk.frames[0].size(), 300u);
    fmt_custommux_close(&ic);
  });
  g_sink = nullptr;
}

}  // namespace
