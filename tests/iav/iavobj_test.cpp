// IAV objects: the encode-side frame path (descriptors the DSP writes,
// committed, peeked and removed) with frames that wrap the bits ring, the
// end-of-stream descriptor, and descriptors pointing outside their ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "src/arch/arch.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iavobj.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

using iavrig::at;
using iavrig::rd;
using iavrig::sh;

void wr(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }

// What the DSP does for one frame: bytes at start (wrapping), then the
// descriptor in slot, word 3 last.
void dsp_frame(uint32_t id, unsigned slot, uint32_t start, uint32_t size, uint8_t fill, uint32_t type = 3) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  if (start >= base && start <= limit)
    for (uint32_t i = 0, p = start; i < size && size <= limit - base + 1; ++i, p = p == limit ? base : p + 1)
      *at(p) = uint8_t(fill + i);
  const uint32_t d = get_descbuffer_base(id) + 32 * slot;
  wr(d + 0, slot);
  wr(d + 8, start & 0x1fffffffu);
  wr(d + 16, 0);
  wr(d + 12, type | size << 8);
}

// The IAV buffer pool of a test (each run is a fresh boot: no pool, no
// objects).
void fresh() { ASSERT_EQ(iav_buf_pool_create(0x100000), 0); }

// The consumer: peek, copy out (wrapping), remove.
bool take(uint32_t id, std::vector<uint8_t>& out) {
  const uint32_t d = iavobj_peek_next_frame(id, 1);
  const uint32_t size = rd(d + 12) >> 8;
  if (size == 0 || size == 0xffffff) {
    if (size == 0xffffff) iavobj_remove_next_frame(id);
    return false;
  }
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  out.clear();
  for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1) out.push_back(*at(p));
  EXPECT_EQ(iavobj_remove_next_frame(id), 0);
  return true;
}

TEST(IavObj, FramesWrapTheRingAndComeOutWhole) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t id = iavobj_create(1000, 32 * 4);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(1, id), 0);
    const uint32_t base = get_bitbuffer_base(id);
    EXPECT_EQ(base % 32, 0u);
    EXPECT_EQ(get_bitbuffer_limit(id), base + 999);
    // Right after creation the peek gives the last slot, size 0.
    EXPECT_EQ(iavobj_peek_next_frame(id, 1), get_descbuffer_limit(id) - 31);
    uint32_t pos = base;
    unsigned slot = 0;
    std::vector<uint8_t> got;
    // 7 frames of 300 bytes: the ring of 1000 wraps twice, one frame ends
    // on the limit's neighbourhood.
    for (unsigned f = 0; f < 7; ++f) {
      dsp_frame(id, slot, pos, 300, uint8_t(f * 17));
      iavobj_commit_desc(id);
      EXPECT_EQ(iavobj_get_avail_desc_count(id), 1);
      EXPECT_EQ(iavobj_check_unsaved_size(id), 300u);
      ASSERT_TRUE(take(id, got)) << f;
      ASSERT_EQ(got.size(), 300u);
      for (unsigned i = 0; i < 300; ++i) ASSERT_EQ(got[i], uint8_t(f * 17 + i)) << f << " " << i;
      EXPECT_EQ(iavobj_check_unsaved_size(id), 0u);
      EXPECT_EQ(rd(get_descbuffer_base(id) + 32 * slot + 12) >> 8, 0u) << "removal clears the size";
      pos += 300;
      if (pos > base + 999) pos -= 1000;
      slot = (slot + 1) % 4;
    }
    // End of stream: counted, moves no bits pointer.
    dsp_frame(id, slot, 0xffffffffu, 0xffffff, 0, 0);
    iavobj_commit_desc(id);
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 1);
    EXPECT_EQ(iavobj_check_unsaved_size(id), 0u);
    EXPECT_EQ(rd(iavobj_peek_next_frame(id, 1) + 12) >> 8, 0xffffffu);
    EXPECT_EQ(iavobj_remove_next_frame(id), 0);
    EXPECT_EQ(iavobj_remove_next_frame(id), -1);
    EXPECT_TRUE(iavrig::has("iavobj[" + std::to_string(id - 1) + "]: No frame to be removed"));
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

struct Bad {
  const char* name;
  int32_t start_off;  // from the bits base
  uint32_t size;
};
std::string case_name(const Bad& b) { return b.name; }
VIREO_PARAM_PRINTER(Bad)

class IavObjBad : public ::testing::TestWithParam<Bad> {};

// A descriptor whose bytes are not inside the ring is dropped and counted;
// the frames around it come through and the pointers do not move for it.
TEST_P(IavObjBad, DescriptorOutsideItsRingIsDroppedAndCounted) {
  const Bad b = GetParam();
  iavrig::run({}, [b] {
    fresh();
    const uint32_t id = iavobj_create(1024, 32 * 8);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(1, id), 0);
    const uint32_t base = get_bitbuffer_base(id);
    const uint32_t bad_before = iavobj_bad_desc_count();
    dsp_frame(id, 0, base, 100, 1);
    iavobj_commit_desc(id);
    dsp_frame(id, 1, uint32_t(int64_t(base) + b.start_off), b.size, 9);
    iavobj_commit_desc(id);
    dsp_frame(id, 2, base + 100, 50, 5);
    iavobj_commit_desc(id);
    EXPECT_EQ(iavobj_bad_desc_count(), bad_before + 1);
    EXPECT_EQ(iavobj_check_unsaved_size(id), 150u);
    std::vector<uint8_t> got;
    ASSERT_TRUE(take(id, got));
    EXPECT_EQ(got.size(), 100u);
    ASSERT_TRUE(take(id, got));
    EXPECT_EQ(got.size(), 50u);
    EXPECT_EQ(got[0], 5);
    EXPECT_FALSE(take(id, got));
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 0);
    EXPECT_EQ(iavobj_check_unsaved_size(id), 0u);
    EXPECT_TRUE(iavrig::has("descriptor outside its ring dropped"));
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, IavObjBad,
                         ::testing::Values(Bad{"StartBelowBase", -64, 10}, Bad{"StartAboveLimit", 1024, 10},
                                           Bad{"FarAway", 0x100000, 10}, Bad{"SizeAboveRing", 200, 1025},
                                           Bad{"SizeZero", 200, 0}),
                         vtest::CaseName());

TEST(IavObj, CreationLimits) {
  iavrig::run({}, [] {
    fresh();
    EXPECT_EQ(iavobj_create(0x10000, 40), 0u);
    EXPECT_TRUE(iavrig::has("iavobj_create: desc_buf_len is not multiple of bits_info_t"));
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < 9; ++i) {
      ids.push_back(iavobj_create(0x1000, 32));
      EXPECT_EQ(ids.back(), i + 1);
    }
    EXPECT_EQ(iavobj_create(0x1000, 32), 0u);
    EXPECT_EQ(get_bitbuffer_base(10), 0u);
    EXPECT_TRUE(iavrig::has("ERR: Invalid iav obj in get_bitbuffer_base, id = 10"));
    for (uint32_t id : ids) EXPECT_EQ(iavobj_delete(id), 0);
    EXPECT_EQ(iavobj_delete(ids[0]), -1);
  });
}

// A boot after one that left every object in use and a threshold set
// (a test that stopped half-way): no pool, all nine ids free, no record.
TEST(IavObj, ANewBootStartsWithNoPoolAndAnEmptyTable) {
  iavrig::run({}, [] {
    fresh();
    for (unsigned i = 0; i < 9; ++i) ASSERT_EQ(iavobj_create(0x1000, 32), i + 1);
    ASSERT_EQ(iavobj_set_purpose(3, 1), 0);
    ASSERT_EQ(iavobj_set_frame_thresh(1, 3, 4), 0);
  });
  iavrig::run({}, [] {
    EXPECT_EQ(iav_buf_get_free_size(), 0u);
    int16_t q = -1;
    uint32_t n = 1;
    ASSERT_EQ(iavobj_get_frame_thresh(3, &q, &n), 0);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(n, 0u);
    fresh();
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < 9; ++i) {
      ids.push_back(iavobj_create(0x1000, 32));
      EXPECT_EQ(ids.back(), i + 1);
      EXPECT_EQ(get_bitsbuffer_length(ids.back()), 0x1000u);
    }
    for (uint32_t id : ids) EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// Notification records by purpose: an object without a purpose is told to
// set one first (clearing it is harmless), a purpose without a record is
// refused, a purpose with one takes it.
TEST(IavObj, FrameThresholdNeedsAPurposeWithARecord) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t id = iavobj_create(0x1000, 32);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(iavobj_set_frame_thresh(id, 3, 4), -1);
    EXPECT_TRUE(iavrig::has("IAV API ERROR: please set_iav_mode first.")) << iavrig::console();
    EXPECT_EQ(iavobj_clr_frame_thresh(id), 0);
    ASSERT_EQ(iavobj_set_purpose(7, id), 0);
    EXPECT_EQ(iavobj_set_frame_thresh(id, 3, 4), -1);
    EXPECT_TRUE(iavrig::has("IAV API ERROR: in 'iavobj_set_frame_thresh'"));
    ASSERT_EQ(iavobj_set_purpose(3, id), 0);
    EXPECT_EQ(iavobj_set_frame_thresh(id, 3, 4), 0);
    int16_t q = 0;
    uint32_t n = 0;
    ASSERT_EQ(iavobj_get_frame_thresh(3, &q, &n), 0);
    EXPECT_EQ(q, 3);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(iavobj_clr_frame_thresh(id), 0);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

}  // namespace

namespace {

struct Gop {
  uint32_t m, n, idr;
};

std::string case_name(const Gop& g) {
  return "M" + std::to_string(g.m) + "N" + std::to_string(g.n) + "Idr" + std::to_string(g.idr);
}
VIREO_PARAM_PRINTER(Gop)

class IavObjEncode : public ::testing::TestWithParam<Gop> {};

// The DSP model codes the scene into the video object's small rings (they
// wrap several times); the message side commits each period's new frames,
// the consumer here takes them out through the object. The frames taken,
// concatenated, decode with ffmpeg, and ffprobe's picture types and count
// equal the model's frame log.
TEST_P(IavObjEncode, FramesTakenFromTheModelDecodeAsLogged) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null"), 0)
      << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  static dsp::EncUnit* unit = nullptr;
  dsp::EncUnit enc;
  unit = &enc;
  const Gop g = GetParam();
  iavrig::Options o;
  o.arm = [](dsp::Dsp& d) { d.add_unit(unit); };
  o.limit = 20 * sim::kSec;
  std::vector<uint8_t> stream;
  unsigned eos = 0;
  iavrig::run(o, [&] {
    fresh();
    const uint32_t id = iavobj_create(48 * 1024, 32 * 16);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(1, id), 0);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp::Dsp& d = iavrig::model();
    d.state().op_mode = dsp::kVideoMode;  // preview running
    dsp::EncSetup s;
    s.m = g.m;
    s.n = g.n;
    s.idr = g.idr;
    s.fps_num = 30000;
    s.fps_den = 1001;
    s.bits_base = get_bitbuffer_base(id);
    s.bits_size = get_bitsbuffer_length(id);
    s.desc_base = get_descbuffer_base(id);
    s.desc_size = get_descbuffer_length(id);
    ASSERT_EQ(enc.start(d, s), 0);
    std::vector<uint8_t> f;
    auto drain = [&] {
      for (;;) {
        const uint32_t dsc = iavobj_peek_next_frame(id, 1);
        const uint32_t size = rd(dsc + 12) >> 8;
        if (size == 0xffffff) {
          ++eos;
          iavobj_remove_next_frame(id);
          continue;
        }
        if (!take(id, f)) return;
        stream.insert(stream.end(), f.begin(), f.end());
      }
    };
    for (unsigned i = 0; i < 400 && enc.frame_log().size() < 40; ++i) {
      iavrig::settle(10);
      drain();
    }
    enc.stop(d);
    // The end-of-encode walk: the pictures written by the stop and the end
    // of stream are not in the frame totals.
    iavrig::settle(40);
    for (uint32_t i = enc.reported(); i <= enc.frame_log().size(); ++i) iavobj_commit_desc(id);
    drain();
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 0);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
  EXPECT_EQ(eos, 1u);
  EXPECT_EQ(enc.drops(), 0u);
  uint64_t total = 0;
  std::string want;
  std::vector<dsp::FrameRecord> disp = enc.frame_log();
  std::sort(disp.begin(), disp.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (const auto& r : disp) {
    total += r.size;
    want += r.type == dsp::kPicB ? 'B' : r.type == dsp::kPicP ? 'P' : 'I';
  }
  EXPECT_EQ(stream.size(), total);
  EXPECT_GT(total, 2u * 48 * 1024) << "the ring should wrap several times";
  const std::string file = std::string(::testing::TempDir()) + "/iavobj_enc_" + std::to_string(getpid()) + ".264";
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(stream.data(), 1, stream.size(), fp);
  fclose(fp);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const std::string out = sh("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + file, &rc);
  std::string types;
  for (char c : out)
    if (c == 'I' || c == 'P' || c == 'B') types += c;
  EXPECT_EQ(types, want);
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Gops, IavObjEncode, ::testing::Values(Gop{1, 8, 1}, Gop{3, 15, 1}), vtest::CaseName());

}  // namespace
