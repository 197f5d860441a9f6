// The RAW index on the simulated NAND (NFTL partition 0): the partition's
// magic written once, regions and their limit, unaligned index writes, an
// index written while recording read back at close and through a stream,
// and the start-up check after a clean close and after power cuts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/nftl.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/idx_raw.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"
#include "tests/fio/nand_rig.h"
#include "src/fio/fio_standin.h"

namespace {

// The files the test's file API knows (UTF-16 names).
std::set<std::u16string> files;

}  // namespace

// The file API as the start-up check sees it: a name exists or not.
static int standin_ff_fstat(const void* path, FF_STAT* st) {
  const auto* p = static_cast<const char16_t*>(path);
  if (st != nullptr) *st = FF_STAT{};
  return files.count(std::u16string(p)) != 0 ? 0 : -1;
}

namespace {

using nandtest::log_count;
using nandtest::Session;

uint8_t* dram(uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, n), 0);
  return static_cast<uint8_t*>(p);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first unit a muxer keeps in its region while recording: the media
// kind, the magic and the media header with the file name.
void media_header(uint8_t* u, uint32_t kind, const char16_t* name) {
  std::memset(u, 0, 512);
  put32(u, kind);
  put32(u + 4, IDX_RAW_MAGIC);
  const uint32_t at = kind == FMT_KIND_MOVIE ? 40 : 28;
  for (uint32_t i = 0; name[i] != 0; ++i) {
    u[at + 2 * i] = static_cast<uint8_t>(name[i]);
    u[at + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
}

// Index entry k of a recording: offset, size, time (12 bytes).
void entry(uint8_t* e, uint32_t k) {
  put32(e, k * 40000 + 1000);
  put32(e + 4, 30000 + k % 977);
  put32(e + 8, k * 3003);
}

const MW_INDEX_OPS* raw_up() {
  idx_raw_reset_state();
  const MW_INDEX_OPS* ops = idx_raw_ops();
  EXPECT_EQ(ops->init(), 0);
  return ops;
}

TEST(RawIndex, MagicOnceRegionsAndTheirLimit) {
  Session s;
  uint32_t part = 0, region = 0;
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    EXPECT_EQ(ops->init(), -1);
    ASSERT_EQ(ops->get(nullptr, IDX_RAW_PART_SIZE, &part), 0);
    ASSERT_EQ(ops->get(nullptr, IDX_RAW_REGION_SIZE, &region), 0);
    EXPECT_EQ(region, part / 1024 * 512);  // two regions of whole units
    INDEX_CONTEXT a{}, b{}, c{};
    EXPECT_EQ(ops->open(&a, 0, 1), region);
    EXPECT_EQ(ops->open(&b, 0, 1), region);
    EXPECT_EQ(ops->open(&c, 0, 1), 0u);  // two active
    EXPECT_EQ(ops->open(&c, 0, 0), 0u);  // not enabled
    uint8_t* u = dram(1024);
    std::memset(u, 0x5a, 1024);
    EXPECT_EQ(ops->write(&b, 512, 1024, u), 0);
    EXPECT_EQ(ops->write(&b, 100, 10, u), -1);  // not on a unit
    EXPECT_EQ(ops->close(&a), 0);
    EXPECT_EQ(ops->close(&a), -1);
    EXPECT_EQ(ops->close(&b), 0);
    EXPECT_EQ(ops->set(nullptr, IDX_RAW_ACTIVE, 3), 0);  // beyond the maximum: unchanged
    EXPECT_EQ(ops->set(nullptr, IDX_RAW_ACTIVE, 1), 0);
    uint32_t one = 0;
    ASSERT_EQ(ops->get(nullptr, IDX_RAW_REGION_SIZE, &one), 0);
    EXPECT_EQ(one, part / 512 * 512);
    EXPECT_EQ(ops->set(nullptr, 0xb4002777, 1), -1);
    EXPECT_EQ(ops->cmd(0xb4001777, 0, 0), -1);
  });
  EXPECT_GT(part, 1u << 20);
  EXPECT_EQ(log_count("TSRA raw index has too many instances"), 1) << nandtest::log();
  EXPECT_EQ(log_count("idx_raw_set(): Setting value 3 exceeds max private context number 2!!!"), 1);
  // The next start-up finds the magic: nothing is erased, region 1 keeps its data.
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    INDEX_CONTEXT a{}, b{};
    ASSERT_EQ(ops->open(&a, 0, 1), region);
    ASSERT_EQ(ops->open(&b, 0, 1), region);
    uint8_t* u = dram(1024);
    ASSERT_EQ(ops->read(&b, 512, 1024, u), 0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(u[i], 0x5a) << i;
  });
}

// Unaligned writes merge into their units; the rest of the region is left as it was.
struct PatchCase {
  const char* name;
  uint32_t offset, size;
};

class IndexPatch : public ::testing::TestWithParam<PatchCase> {};

TEST_P(IndexPatch, ChangesExactlyTheBytesWritten) {
  const PatchCase c = GetParam();
  Session s;
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    INDEX_CONTEXT a{};
    ASSERT_GT(ops->open(&a, 0, 1), 0u);
    const uint32_t span = 8192;
    std::vector<uint8_t> shadow(span);
    uint8_t* u = dram(span);
    for (uint32_t i = 0; i < span; ++i) shadow[i] = u[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(ops->write(&a, 0, span, u), 0);
    std::vector<uint8_t> src(c.size);
    for (uint32_t i = 0; i < c.size; ++i) src[i] = static_cast<uint8_t>(0xa0 ^ i);
    uint8_t* from = dram(c.size + 512);  // the rest's last unit is read whole
    std::memcpy(from, src.data(), c.size);
    EXPECT_GE(fmt_idxfile_write(c.offset, c.size, from, &a, ops), 0);
    std::memcpy(shadow.data() + c.offset, src.data(), c.size);
    // The last unit of an unaligned tail is written whole from the source:
    // compare only up to the end of the data and its unit as the muxer sees it.
    std::memset(u, 0, span);
    ASSERT_EQ(ops->read(&a, 0, span, u), 0);
    for (uint32_t i = 0; i < c.offset + c.size; ++i) ASSERT_EQ(u[i], shadow[i]) << i;
    const uint32_t end_unit = (c.offset + c.size + 511) / 512 * 512;
    if (c.size <= 512 - c.offset % 512) {
      for (uint32_t i = c.offset + c.size; i < end_unit; ++i) ASSERT_EQ(u[i], shadow[i]) << i;
    }
    EXPECT_EQ(ops->close(&a), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexPatch,
                         ::testing::Values(PatchCase{"ten_at_1000", 1000, 10}, PatchCase{"aligned", 1024, 700},
                                           PatchCase{"to_the_unit_end", 1500, 36}, PatchCase{"across_units", 700, 2000},
                                           PatchCase{"one_byte", 511, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads of any byte range give exactly those bytes and write nothing past
// them: 4 bytes at a unit's start (a table reader's read), a range inside
// a unit, one across units with whole units between.
TEST(RawIndex, ReadsOfAnyRangeWriteOnlyThatRange) {
  Session s;
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    INDEX_CONTEXT a{};
    ASSERT_GT(ops->open(&a, 0, 1), 0u);
    const uint32_t span = 4096;
    uint8_t* u = dram(span);
    for (uint32_t i = 0; i < span; ++i) u[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(ops->write(&a, 0, span, u), 0);
    struct Range {
      uint32_t offset, size;
    };
    for (const Range& r : {Range{512, 4}, Range{1000, 10}, Range{700, 2000}, Range{1024, 1024}, Range{0, 1}}) {
      uint8_t* got = dram(r.size + 64);
      std::memset(got, 0xee, r.size + 64);
      ASSERT_EQ(ops->read(&a, r.offset, r.size, got), 0) << r.offset;
      for (uint32_t i = 0; i < r.size; ++i) ASSERT_EQ(got[i], u[r.offset + i]) << r.offset << " + " << i;
      for (uint32_t i = r.size; i < r.size + 64; ++i) ASSERT_EQ(got[i], 0xee) << "written past the range " << r.offset;
    }
    EXPECT_EQ(ops->close(&a), 0);
  });
}

// A write that ends inside a unit takes only its own bytes from the caller
// (a muxer's record on its stack) and keeps the rest of that unit.
TEST(RawIndex, AWriteEndingInsideAUnitKeepsTheRestOfIt) {
  Session s;
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    INDEX_CONTEXT a{};
    ASSERT_GT(ops->open(&a, 0, 1), 0u);
    const uint32_t span = 2048;
    uint8_t* u = dram(span);
    for (uint32_t i = 0; i < span; ++i) u[i] = static_cast<uint8_t>(i * 5 + 9);
    std::vector<uint8_t> shadow(u, u + span);
    ASSERT_EQ(ops->write(&a, 0, span, u), 0);
    struct Range {
      uint32_t offset, size;
    };
    for (const Range& r : {Range{512, 100}, Range{1024, 700}, Range{0, 1}}) {
      std::vector<uint8_t> record(r.size);  // exactly the record: nothing past it may be read
      for (uint32_t i = 0; i < r.size; ++i) record[i] = static_cast<uint8_t>(0x5a ^ (i + r.offset));
      ASSERT_EQ(ops->write(&a, r.offset, r.size, record.data()), 0) << r.offset;
      std::memcpy(shadow.data() + r.offset, record.data(), r.size);
    }
    std::memset(u, 0, span);
    ASSERT_EQ(ops->read(&a, 0, span, u), 0);
    for (uint32_t i = 0; i < span; ++i) ASSERT_EQ(u[i], shadow[i]) << i;
    EXPECT_EQ(ops->close(&a), 0);
  });
}

// A recording's index: entries written in pieces while recording, read back
// at close, and loaded by a demuxer through a stream.
TEST(RawIndex, EntriesReadBackAtCloseAndByADemuxer) {
  Session s;
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    INDEX_CONTEXT a{};
    ASSERT_GT(ops->open(&a, 0, 1), 0u);
    uint8_t* u = dram(512);
    media_header(u, FMT_KIND_MOVIE, u"D:\\DCIM\\100VIREO\\CLIP0001.MP4");
    ASSERT_EQ(ops->write(&a, 0, 512, u), 0);
    const uint32_t n = 3000, base = 512;
    uint8_t* e = dram(16 * 12 + 512);
    for (uint32_t k = 0; k < n; k += 16) {  // 16 entries per frame group: unaligned pieces
      for (uint32_t j = 0; j < 16; ++j) entry(e + 12 * j, k + j);
      ASSERT_GE(fmt_idxfile_write(base + 12 * k, 16 * 12, e, &a, ops), 0);
    }
    // At close the muxer reads the whole index back for the sample tables.
    const uint32_t bytes = 12 * n;
    uint8_t* all = dram(bytes + 512);
    ASSERT_EQ(ops->read(&a, base, (bytes + 511) / 512 * 512, all), 0);
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t want[12];
      entry(want, k);
      ASSERT_EQ(0, std::memcmp(all + 12 * k, want, 12)) << k;
    }
    // A demuxer loads the same table from a stream (here a memory stream).
    str_mem_reset();
    const STREAM_DESC* ms = str_mem_desc();
    ASSERT_EQ(ms->init(), 0);
    STREAM_CONTEXT* h = stream_context_get();
    ASSERT_EQ(ms->open(h, nullptr, nullptr), 0);
    ASSERT_EQ(ms->write(h, 100, all), 100);  // a header in front
    ASSERT_EQ(ms->write(h, bytes, all), static_cast<int>(bytes));
    std::vector<uint8_t> back(bytes);
    EXPECT_EQ(fmt_demux_load_index(ms, h, bytes, 100, back.data()), static_cast<int>(bytes));
    EXPECT_EQ(0, std::memcmp(back.data(), all, bytes));
    ms->close(h);
    stream_context_release(h);
    EXPECT_EQ(ops->close(&a), 0);
  });
}

// The start-up check: a recording in region 0 cut off by a power loss is
// reported while its file exists; a clean close reports nothing. Power cuts
// at a sample of the recording's NAND programs (INDEX_POWER_CUT_SWEEP=1 for
// all of them).
TEST(RawIndexPowerCut, UnfinishedRecordingIsFoundAfterTheCutAndNotAfterAClose) {
  const char16_t* name = u"D:\\DCIM\\100VIREO\\CLIP0007.MP4";
  files = {name};
  auto recording = [&](const MW_INDEX_OPS* ops, uint64_t* after_header, uint64_t* before_close, Session& s) {
    INDEX_CONTEXT a{};
    if (ops->open(&a, 0, 1) == 0) return;
    uint8_t* u = dram(512);
    media_header(u, FMT_KIND_MOVIE, name);
    if (ops->write(&a, 0, 512, u) != 0) return;
    if (after_header != nullptr) *after_header = s.chip().programs();
    uint8_t* e = dram(120 + 512);
    for (uint32_t k = 0; k < 600; k += 10) {
      for (uint32_t j = 0; j < 10; ++j) entry(e + 12 * j, k + j);
      if (fmt_idxfile_write(512 + 12 * k, 120, e, &a, ops) < 0) return;
    }
    if (before_close != nullptr) *before_close = s.chip().programs();
    ops->close(&a);
  };
  // A clean recording: nothing to recover at the next start-up.
  Session clean;
  uint64_t p0 = 0, header = 0, closing = 0, total = 0;
  clean.boot([&] { raw_up(); });
  const sim::NandChip blank = clean.chip();
  clean.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    p0 = clean.chip().programs();
    recording(ops, &header, &closing, clean);
    total = clean.chip().programs() - p0;
  });
  int check = 5;
  clean.boot([&] { check = raw_up()->cmd(IDX_RAW_CHECK, 0, 0); });
  EXPECT_EQ(check, -1);
  ASSERT_GT(total, 20u);
  header -= p0;
  closing -= p0;

  const bool sweep = std::getenv("INDEX_POWER_CUT_SWEEP") != nullptr;
  const uint64_t step = sweep ? 1 : (total + 39) / 40;
  int cases = 0;
  for (uint64_t n = 0; n < total; n += step) {
    Session s(blank);
    s.boot(
        [&] {
          const MW_INDEX_OPS* ops = raw_up();
          s.chip().cut_power_after(n, static_cast<uint32_t>(n * 31 + 7));
          recording(ops, nullptr, nullptr, s);
        },
        {true, false});
    ASSERT_TRUE(s.chip().power_was_cut()) << n;
    s.chip().cancel_power_cut();
    s.chip().power_on();
    int found = 5, missing = 5, after_reset = 5;
    s.boot([&] {
      files = {name};
      const MW_INDEX_OPS* ops = raw_up();
      found = ops->cmd(IDX_RAW_CHECK, 0, 0);
      files.clear();
      missing = ops->cmd(IDX_RAW_CHECK, 0, 0);
      files = {name};
      // The start-up's answer to nothing found: every region closed.
      if (found != 0) {
        EXPECT_EQ(ops->cmd(IDX_RAW_RESET, 0, 0), 0);
      }
      after_reset = ops->cmd(IDX_RAW_CHECK, 0, 0);
    });
    // The program n is torn: before the header is complete nothing is
    // found, between the header and the close the recording is found; the
    // close's own program may go either way.
    if (n + 1 < header) {
      EXPECT_EQ(found, -1) << n;
    }
    if (n >= header && n + 1 < closing) {
      EXPECT_EQ(found, 0) << n;
    }
    EXPECT_TRUE(found == 0 || found == -1) << n;
    EXPECT_EQ(missing, -1) << n;  // the file itself is gone
    EXPECT_EQ(after_reset, found == 0 ? 0 : -1) << n;
    ++cases;
  }
  EXPECT_GT(cases, 20);
}

}  // namespace

namespace {

// A recording left unfinished on the card (pulled while it recorded): while
// another drive is the root the check keeps it for the card's return (1, so
// the start-up does not reset the regions); with the card the root again it
// is found while its file is there.
TEST(RawIndex, UnfinishedRecordingOnAnotherDriveIsKeptForItsReturn) {
  const char16_t* name = u"D:\\DCIM\\100MEDIA\\IMAG0003.MP4";
  Session s;
  int elsewhere = 5, unset = 5, back = 5, gone = 5, still = 5;
  s.boot([&] {
    const MW_INDEX_OPS* ops = raw_up();
    INDEX_CONTEXT a{};
    ASSERT_NE(ops->open(&a, 0, 1), 0u);
    uint8_t* u = dram(512);
    media_header(u, FMT_KIND_MOVIE, name);
    ASSERT_EQ(ops->write(&a, 0, 512, u), 0);
    files = {name};
    const int drive_a = 0, drive_d = 3, none = -1;
    mw_set_root_index(&none);
    unset = ops->cmd(IDX_RAW_CHECK, 0, 0);
    mw_set_root_index(&drive_a);
    elsewhere = ops->cmd(IDX_RAW_CHECK, 0, 0);
    files.clear();
    gone = ops->cmd(IDX_RAW_CHECK, 0, 0);  // the card's file cannot be looked at from A:
    mw_set_root_index(&drive_d);
    still = ops->cmd(IDX_RAW_CHECK, 0, 0);
    files = {name};
    back = ops->cmd(IDX_RAW_CHECK, 0, 0);
    mw_set_root_index(&none);
  });
  EXPECT_EQ(unset, 0);
  EXPECT_EQ(elsewhere, 1);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(still, -1);
  EXPECT_EQ(back, 0);
  files.clear();
}

}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.ff_fstat = standin_ff_fstat;
  fio_set_standin(s);
  return true;
}();
