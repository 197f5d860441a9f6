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
void fresh() { ASSERT_EQ(iav_buf_pool_init(0x100000), 0); }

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
    ASSERT_EQ(iavobj_set_frame_thresh(3, 1, 4), 0);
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
    EXPECT_EQ(iavobj_set_frame_thresh(3, id, 4), -1);
    EXPECT_TRUE(iavrig::has("IAV API ERROR: please set_iav_mode first.")) << iavrig::console();
    EXPECT_EQ(iavobj_clr_frame_thresh(id), 0);
    ASSERT_EQ(iavobj_set_purpose(7, id), 0);
    EXPECT_EQ(iavobj_set_frame_thresh(3, id, 4), -1);
    EXPECT_TRUE(iavrig::has("IAV API ERROR: in 'iavobj_set_frame_thresh'"));
    ASSERT_EQ(iavobj_set_purpose(3, id), 0);
    EXPECT_EQ(iavobj_set_frame_thresh(3, id, 4), 0);
    int16_t q = 0;
    uint32_t n = 0;
    ASSERT_EQ(iavobj_get_frame_thresh(3, &q, &n), 0);
    EXPECT_EQ(q, 3);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(iavobj_clr_frame_thresh(id), 0);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// At most three objects of extended use; deleting one frees its place.
TEST(IavObj, ExtendedUseTakesAtMostThreeObjects) {
  iavrig::run({}, [] {
    fresh();
    uint32_t ids[4];
    for (uint32_t& id : ids) ASSERT_NE(id = iavobj_create(0x1000, 64), 0u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(iavobj_set_ext_use_mode(ids[i]), 0);
    EXPECT_EQ(iavobj_set_ext_use_mode(ids[3]), -1);
    EXPECT_TRUE(iavrig::has("ERR: iavobj_set_ext_use_mode API"));
    // Extended objects are consumers: their descriptors can be peeked.
    EXPECT_NE(iavobj_peek_next_frame(ids[0], 1), IAVOBJ_PEEK_REFUSED);
    EXPECT_EQ(iavobj_delete(ids[0]), 0);
    EXPECT_EQ(iavobj_set_ext_use_mode(ids[3]), 0);
    EXPECT_EQ(iavobj_set_ext_use_mode(0), -1);
    for (unsigned i = 1; i < 4; ++i) EXPECT_EQ(iavobj_delete(ids[i]), 0);
  });
}

// Bounds in one call, the read position and the checker addresses, all
// wrapping at the end of the bits ring; a bad id gives -1 and its line.
TEST(IavObj, BoundsAndCheckerAddressesWrapInTheBitsRing) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t id = iavobj_create(0x1000, 64);
    ASSERT_NE(id, 0u);
    uint32_t info[6] = {};
    ASSERT_EQ(iavobj_get_bits_buf_info(id, info), 0);
    const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
    EXPECT_EQ(info[0], 0x1000u);
    EXPECT_EQ(info[1], base);
    EXPECT_EQ(info[2], limit);
    EXPECT_EQ(info[3], 64u);
    EXPECT_EQ(info[4], get_descbuffer_base(id));
    EXPECT_EQ(info[5], get_descbuffer_limit(id));
    // Empty ring: both pointers on the limit.
    EXPECT_EQ(get_bitsbuffer_rp(id), base);
    EXPECT_EQ(iavobj_get_checker_addr(id, 0), base);
    EXPECT_EQ(iavobj_get_checker_addr(id, 5), base + 5);
    EXPECT_EQ(iavobj_get_next_checker_addr(id, limit), base);
    EXPECT_EQ(iavobj_get_next_checker_addr(id, base + 7), base + 8);
    ASSERT_EQ(iavobj_set_purpose(IAVOBJ_VIDEO_DEC, id), 0);
    ASSERT_EQ(iavobj_update_bits_wp(id, 0x1000 - 2), 0);  // wp = limit - 2
    EXPECT_EQ(iavobj_get_checker_addr(id, 1), limit);
    EXPECT_EQ(iavobj_get_checker_addr(id, 3), base + 1);
    ASSERT_EQ(iavobj_update_bits_rp(id, 10), 0);
    EXPECT_EQ(get_bitsbuffer_rp(id), base + 10);

    EXPECT_EQ(iavobj_get_bits_buf_info(9, info), -1);
    EXPECT_TRUE(iavrig::has("ERR: iavobj bits buf info API"));
    EXPECT_EQ(get_bitsbuffer_rp(9), 0xffffffffu);
    EXPECT_TRUE(iavrig::has("ERR: iavobj get bitsbuffer rp API"));
    EXPECT_EQ(iavobj_get_checker_addr(9, 0), 0xffffffffu);
    EXPECT_TRUE(iavrig::has("ERR: iavobj get checker address API"));
    EXPECT_EQ(iavobj_get_next_checker_addr(9, base), 0xffffffffu);
    EXPECT_TRUE(iavrig::has("ERR: iavobj get next checker address API"));
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// A peek at an object that is not a consumer's is refused with -1 (0 is
// never a descriptor address a consumer could mistake for one).
TEST(IavObj, PeekAtADecodeObjectIsRefused) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t id = iavobj_create(0x1000, 64);
    ASSERT_EQ(iavobj_set_purpose(IAVOBJ_VIDEO_DEC, id), 0);
    EXPECT_EQ(iavobj_peek_next_frame(id, 1), IAVOBJ_PEEK_REFUSED);
    EXPECT_TRUE(iavrig::has("ERR: iavobj peek next frame API"));
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// The decode side moves its descriptor write pointer by bytes; the encode
// side takes a writer's fields into the next slot, keeping its flag bits.
TEST(IavObj, DescriptorWritePointerAndFieldCopy) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t dec = iavobj_create(0x1000, 64), enc = iavobj_create(0x1000, 64);
    ASSERT_EQ(iavobj_set_purpose(IAVOBJ_VIDEO_DEC, dec), 0);
    ASSERT_EQ(iavobj_set_purpose(IAVOBJ_VIDEO_ENC, enc), 0);
    iavobj_rings r{};
    ASSERT_TRUE(iavobj_rings_of(dec, &r));
    EXPECT_EQ(iavobj_advance_desc_wp(dec, 0), -1);
    EXPECT_TRUE(iavrig::has("copy desc size is zero"));
    ASSERT_EQ(iavobj_advance_desc_wp(dec, 32), 0);
    EXPECT_EQ(*r.desc_wp, r.desc_base + 31);
    ASSERT_EQ(iavobj_advance_desc_wp(dec, 64), 0);  // wraps
    EXPECT_EQ(*r.desc_wp, r.desc_base + 31);
    EXPECT_EQ(iavobj_get_avail_desc_count(dec), 0);
    EXPECT_EQ(iavobj_advance_desc_wp(enc, 32), -1);
    EXPECT_TRUE(iavrig::has("ERR: iavobj copy desc into buffer API"));

    const uint32_t slot = get_descbuffer_base(enc);
    wr(slot + 12, 0x18);  // flag bits of the slot
    const uint32_t src[8] = {7, 0x1234, get_bitbuffer_base(enc) & 0x1fffffffu, 0xfa | 100u << 8, 0, 0, 0, 0};
    iavobj_put_desc_fields(enc, src);
    EXPECT_EQ(rd(slot), 7u);
    EXPECT_EQ(rd(slot + 8), src[2]);
    EXPECT_EQ(rd(slot + 12), 0x18u | 2u | 100u << 8);
    EXPECT_EQ(iavobj_get_avail_desc_count(enc), 1);
    iavobj_put_desc_fields(dec, src);  // not an encode object: nothing done
    EXPECT_EQ(iavobj_get_avail_desc_count(dec), 0);
    EXPECT_EQ(iavobj_delete(dec), 0);
    EXPECT_EQ(iavobj_delete(enc), 0);
  });
}

// The DSP working buffer comes from the memory layout: from its start up
// to the picture buffer below the microcode.
TEST(IavObj, FrameBufferFollowsTheMemoryLayout) {
  iavrig::run({}, [] {
    ASSERT_EQ(iav_mem_layout_init(0xc3000000u), 0);
    uint32_t p = 0, n = 0;
    iav_get_frame_buf(&p, &n);
    EXPECT_EQ(p, 0x03000000u);
    EXPECT_EQ(n, dsp_get_layout()->pjpeg_buf - 0xc3000000u);
    EXPECT_EQ(dsp_get_layout()->pjpeg_buf_size, 0x400000u);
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

namespace {

// Drop test frames: start offset in the ring, type, stream flags, kept.
struct DropFrame {
  uint32_t off, type, flags;
  bool kept;
};

}  // namespace

// Dropping frames when the unsaved amount grows: frames without stream
// flags that are no still pictures go; the kept ones come out whole and in
// order, their bytes moved together below the newest kept frame, also
// across the end of the ring; the frame after the dropped range stays.
TEST(IavObj, DroppedFramesLeaveTheKeptOnesWholeAndInOrder) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t id = iavobj_create(1000, 32 * 8);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(iavobj_set_purpose(1, id), 0);
    const uint32_t base = get_bitbuffer_base(id), desc = get_descbuffer_base(id);
    std::vector<uint8_t> got;
    // Seven frames through first: the ring's pointers stand at 699.
    for (unsigned f = 0; f < 7; ++f) {
      dsp_frame(id, f, base + 100 * f, 100, 0);
      iavobj_commit_desc(id);
      ASSERT_TRUE(take(id, got));
    }
    const DropFrame frames[] = {
        {700, 3, 0x01, true}, {800, 2, 0, false}, {900, 5, 0, true}, {0, 3, 0, false},
        {100, 1, 0x40, true}, {200, 3, 0, false}, {300, 3, 0, true},  // after the dropped range
    };
    unsigned slot = 7;
    uint32_t last_desc = 0;
    for (unsigned f = 0; f < 7; ++f, slot = (slot + 1) % 8) {
      dsp_frame(id, slot, base + frames[f].off, 100, uint8_t(40 * f), frames[f].type);
      wr(desc + 32 * slot + 16, frames[f].flags);
      iavobj_commit_desc(id);
      if (f == 5) last_desc = desc + 32 * slot;
    }
    ASSERT_EQ(iavobj_get_avail_desc_count(id), 7);
    ASSERT_EQ(iavobj_drop_frames(id, last_desc), 0);
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 4);
    // Kept: 900-999, 0-99 (moved), 100-199 (the newest kept one stays); the
    // dropped frame above it and the frame after the range follow.
    EXPECT_EQ(iavobj_check_unsaved_size(id), 500u);
    for (unsigned f = 0; f < 7; ++f) {
      if (!frames[f].kept) continue;
      SCOPED_TRACE(f);
      const uint32_t d = iavobj_peek_next_frame(id, 1);
      EXPECT_EQ(rd(d + 12) & 7u, frames[f].type);
      EXPECT_EQ(rd(d + 16), frames[f].flags);
      ASSERT_TRUE(take(id, got));
      ASSERT_EQ(got.size(), 100u);
      for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(got[i], uint8_t(40 * f + i)) << i;
    }
    EXPECT_FALSE(take(id, got));
    EXPECT_EQ(iavobj_check_unsaved_size(id), 0u);
  });
}

// Only frames are dropped: the end of the stream stays, a walk with no
// frame to keep releases all their bytes, and a range longer than the
// unconsumed frames or an object of the decode side is refused.
TEST(IavObj, DropKeepsTheEndOfStreamAndRefusesWhatItCannotWalk) {
  iavrig::run({}, [] {
    fresh();
    const uint32_t id = iavobj_create(1000, 32 * 4);
    ASSERT_EQ(iavobj_set_purpose(1, id), 0);
    const uint32_t base = get_bitbuffer_base(id), desc = get_descbuffer_base(id);
    dsp_frame(id, 0, base, 200, 1);
    iavobj_commit_desc(id);
    dsp_frame(id, 1, base + 200, 300, 2);
    iavobj_commit_desc(id);
    EXPECT_EQ(iavobj_drop_frames(id, desc + 64), -1) << "slot 2 holds no frame yet";
    EXPECT_TRUE(iavrig::has("ERR: iavobj remove next frame API"));
    ASSERT_EQ(iavobj_drop_frames(id, desc + 32), 0);
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 0);
    EXPECT_EQ(iavobj_check_unsaved_size(id), 0u) << "both frames' bytes released";
    dsp_frame(id, 2, base + 500, 100, 3);
    iavobj_commit_desc(id);
    dsp_frame(id, 3, 0xffffffffu, 0xffffff, 0, 0);
    iavobj_commit_desc(id);
    ASSERT_EQ(iavobj_drop_frames(id, desc + 96), 0);
    EXPECT_EQ(iavobj_get_avail_desc_count(id), 1);
    EXPECT_EQ(rd(iavobj_peek_next_frame(id, 1) + 12) >> 8, 0xffffffu) << "the end of the stream is kept";
    const uint32_t dec = iavobj_create(1000, 32 * 4);
    ASSERT_EQ(iavobj_set_purpose(4, dec), 0);
    iavrig::take();
    EXPECT_EQ(iavobj_drop_frames(dec, get_descbuffer_base(dec)), -1);
    EXPECT_TRUE(iavrig::has("ERR: iavobj remove next frame API"));
  });
}
