// A muxer fed through the frame-source record alone: the descriptors live
// in a ring of this test's own (no IAV object behind them), the frame
// bytes in a DRAM block. A full ring of frames already taken, a full ring
// of new frames, a ring of sound frames released one by one, and a
// refused peek: every call answers, no walk goes past the ring, and what
// was written is exactly the frames that were new.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/formats/audio/custommux.h"
#include "src/mw/formats/fmt_sound.h"
#include "src/mw/formats/iso/isomux.h"
#include "tests/fio/ff_rig.h"

namespace {

constexpr uint32_t kSlots = 16;
constexpr uint32_t kFrameBytes = 64;
// A peek asked this often in one call means the muxer walks without end.
constexpr uint32_t kRunaway = 10000;

// The producer: a ring of kSlots descriptors, the oldest waiting frame at
// head, and counters of what the muxer asked.
struct Source {
  bits_info_t ring[kSlots] = {};
  uint32_t head = 0, waiting = 0;
  bool refuse = false;
  uint32_t peeks = 0, max_n = 0, takes = 0, releases = 0;
};
Source* g_src = nullptr;

int src_peek(uint32_t, uint32_t n, const bits_info_t** out) {
  Source& s = *g_src;
  if (++s.peeks > kRunaway) {
    ADD_FAILURE() << "the muxer keeps walking the ring";
    return MW_FRAME_REFUSED;
  }
  if (n > s.max_n) s.max_n = n;
  if (s.refuse || n == 0) return MW_FRAME_REFUSED;
  if (n > kSlots) return MW_FRAME_NONE;
  *out = &s.ring[(s.head + n - 1) % kSlots];
  return MW_FRAME_OK;
}
void src_take(uint32_t, const bits_info_t* d) {
  ++g_src->takes;
  const_cast<bits_info_t*>(d)->pts = BITS_INFO_TAKEN;
}
int src_release(uint32_t) {
  Source& s = *g_src;
  if (s.waiting == 0) return -1;
  s.ring[s.head].set_size(0);
  s.head = (s.head + 1) % kSlots;
  --s.waiting;
  ++s.releases;
  return 0;
}
int32_t src_waiting(uint32_t) { return static_cast<int32_t>(g_src->waiting); }
uint32_t no_raw() { return 0; }
int no_info5(uint32_t*) { return -1; }
int no_info4(uint32_t*) { return -1; }
const MW_FRAME_OPS kOps = {src_peek, src_take, src_release, src_waiting, no_raw, no_info5, no_info4};

// The sink: the frames the muxer hands over, each as its bytes.
std::vector<std::string>* g_frames = nullptr;
int sink_func(uint32_t code, mw_arg, mw_arg) {
  if (code != CUSTOMMUX_STREAM_FRAME) return -1;
  g_frames->emplace_back();
  return 0;
}
int sink_write(STREAM_CONTEXT*, uint32_t n, const void* p) {
  g_frames->back().append(static_cast<const char*>(p), n);
  return static_cast<int>(n);
}
int sink_open(STREAM_CONTEXT*, const void*, const void*) { return 0; }
uint64_t sink_zero(STREAM_CONTEXT*) { return 0; }

enum class Fill { AllTaken, AllNew, Sound, Refused };
struct Case {
  const char* name;
  Fill fill;
  int answer;        // of the process call
  uint32_t written;  // frames handed to the sink
};
const Case kCases[] = {
    {"FullRingOfTakenFrames", Fill::AllTaken, FMT_NOT_READY, 0},
    {"FullRingOfNewFrames", Fill::AllNew, FMT_NOT_READY, kSlots},
    {"FullRingOfSoundFrames", Fill::Sound, FMT_NOT_READY, kSlots},
    {"RefusedPeek", Fill::Refused, FMT_NOT_READY, 0},
};

class FrameSource : public ::testing::TestWithParam<Case> {};

TEST_P(FrameSource, TheMuxerAnswersAndNeverWalksPastTheRing) {
  const Case& c = GetParam();
  ffrig::reset();
  ffrig::boot([&] {
    void* block = nullptr;
    ASSERT_EQ(mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, kSlots * kFrameBytes), 0);
    const uint32_t base = dram_bus(block);
    ASSERT_NE(base, 0u);
    Source src;
    g_src = &src;
    std::vector<std::string> frames;
    g_frames = &frames;
    uint8_t* bytes = static_cast<uint8_t*>(block);
    for (uint32_t i = 0; i < kSlots; ++i) {
      for (uint32_t k = 0; k < kFrameBytes; ++k) bytes[i * kFrameBytes + k] = uint8_t(i);
      // The DSP's form of the address: the muxer turns it into the ARM's.
      src.ring[i] = {i,
                     3003 * i,
                     (base + i * kFrameBytes) & ~BITS_INFO_DRAM,
                     bits_info_t::make_info(i == 0 ? BITS_TYPE_IDR : BITS_TYPE_P, kFrameBytes),
                     0,
                     0,
                     0,
                     0};
      if (c.fill == Fill::AllTaken) src.ring[i].pts = BITS_INFO_TAKEN;
    }
    src.waiting = kSlots;
    src.refuse = c.fill == Fill::Refused;

    fmt_custommux_reset();
    ASSERT_EQ(fmt_custommux_init(), 0);
    static STREAM_DESC sd{};
    sd.func = sink_func;
    sd.write = sink_write;
    sd.open = sink_open;
    sd.position = sink_zero;
    sd.length = sink_zero;
    STREAM_CONTEXT sc{};
    fmt_movie_t m{};
    fmt_sound_t snd{};
    FMT_CONTEXT fc{};
    if (c.fill == Fill::Sound) {
      snd.type = FMT_KIND_AUDIO;
      snd.sink = &sd;
      snd.sink_ctx = &sc;
      snd.iav_obj = 1;
      snd.frames = &kOps;
      snd.bits_base = base;
      snd.bits_limit = base + kSlots * kFrameBytes - 1;
      fc = FMT_CONTEXT{FMT_KIND_AUDIO, &snd, nullptr};
    } else {
      m.kind = FMT_KIND_MOVIE;
      m.p_sink = &sd;
      m.sink = &sc;
      m.video_present = 1;
      m.video_obj = 1;
      m.frames = &kOps;
      m.video_base = base;
      m.video_limit = base + kSlots * kFrameBytes - 1;
      m.clock = 30000;
      m.frame_tick = 1001;
      fc = FMT_CONTEXT{FMT_KIND_MOVIE, &m, nullptr};
    }
    ASSERT_EQ(fmt_custommux_open(&fc), 0);
    // Count 0: no frame limit, only the ring ends the walk.
    EXPECT_EQ(fmt_custommux_process(&fc, FMT_OP_FORWARD, 0, 0), c.answer);
    EXPECT_LE(src.peeks, (kSlots + 1) * (kSlots + 2) / 2);
    EXPECT_LE(src.max_n, kSlots + 1) << "a peek past the ring's slots";
    ASSERT_EQ(frames.size(), c.written);
    for (uint32_t i = 0; i < c.written; ++i) EXPECT_EQ(frames[i], std::string(kFrameBytes, char(i))) << i;
    if (c.fill == Fill::Sound) {
      EXPECT_EQ(src.releases, kSlots);  // the sound path releases what it wrote
      EXPECT_EQ(src.takes, 0u);
    } else {
      EXPECT_EQ(src.takes, c.written);  // the movie path marks, the mux handler releases
      EXPECT_EQ(src.releases, 0u);
      for (const bits_info_t& d : src.ring) EXPECT_EQ(d.taken(), c.fill != Fill::Refused);
    }
    fmt_custommux_close(&fc);
    g_src = nullptr;
    g_frames = nullptr;
  });
}

INSTANTIATE_TEST_SUITE_P(Custom, FrameSource, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
