// The asynchronous I/O stream on image drives: long recordings in random
// pieces with seeks and a re-open during write-out checked against a shadow
// copy and fsck.fat, the read-ahead with seeks and the end of the file, a
// card pulled and a drive full while the writer task writes, a graphics DMA
// that never finishes, and the settings and special commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dma.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/drivers/dma.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

void need_tools() {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed for this test";
}

void fsck_clean(const std::string& img) {
  const auto r = fstest::run("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + img + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
}

// A file read back through the file API (byte paths).
std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> out;
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return out;
  std::vector<uint8_t> buf(65536);
  for (uint32_t n; (n = ff_fread(buf.data(), 1, static_cast<uint32_t>(buf.size()), f)) > 0;)
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  ff_fclose(f);
  return out;
}

// A buffer in DRAM, so the copies into the banks go through the graphics DMA.
uint8_t* dram_buffer(uint32_t size) {
  void* p = nullptr;
  EXPECT_EQ(mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, size + 64), 0);
  return static_cast<uint8_t*>(p);
}

// Boots with the board's devices; body runs with the stream initialised.
void boot_aio(const std::function<void(const STREAM_DESC*)>& body, sim::Gdma** gdma = nullptr) {
  ffrig::boot(
      [&] {
        dma_reset_state();
        ASSERT_EQ(gdma_init(), 0);
        str_aio_reset();
        const STREAM_DESC* s = str_aio_desc();
        ASSERT_EQ(s->init(), 0);
        body(s);
      },
      [&](harness::KernelRig& rig) {
        const sim::BoardIo io = sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
        if (gdma != nullptr) *gdma = io.gdma;
      });
}

// Writes `total` bytes in random pieces (1 byte .. 300 KB), now and then
// going back to patch earlier data (from the start, the current place or
// the end) and coming back to the end; the shadow follows every step.
void record(const STREAM_DESC* s, STREAM_CONTEXT* h, uint8_t* src, std::vector<uint8_t>& shadow, size_t total,
            Rng& rng) {
  uint64_t pos = 0;
  size_t pieces = 0;
  while (shadow.size() < total) {
    uint32_t n = rng.below(8) == 0 ? 1 + rng.below(40) : 1 + rng.below(300'000);
    n = static_cast<uint32_t>(std::min<size_t>(n, total - shadow.size() + (shadow.size() - pos)));
    if (n == 0) n = 1;
    const uint32_t off = rng.below(64);  // misaligned sources too
    for (uint32_t i = 0; i < n; ++i) src[off + i] = static_cast<uint8_t>(rng.next() >> 11);
    ASSERT_EQ(s->write(h, n, src + off), static_cast<int>(n));
    if (pos + n > shadow.size()) shadow.resize(pos + n);
    std::memcpy(shadow.data() + pos, src + off, n);
    pos += n;
    ASSERT_EQ(s->position(h), pos);
    if (++pieces % 23 == 0 && shadow.size() > 1000) {
      // Patch: back to somewhere earlier by each origin in turn.
      const uint64_t to = rng.below(static_cast<uint32_t>(shadow.size() - 100));
      const int origin = static_cast<int>(pieces / 23 % 3);
      const int64_t off64 = origin == 0   ? static_cast<int64_t>(to)
                            : origin == 1 ? static_cast<int64_t>(to) - static_cast<int64_t>(pos)
                                          : static_cast<int64_t>(to) - static_cast<int64_t>(shadow.size());
      ASSERT_EQ(s->seek(h, off64, origin), 0);
      pos = to;
      ASSERT_EQ(s->position(h), pos);
    } else if (pieces % 23 == 3 && pos != shadow.size()) {
      ASSERT_EQ(s->seek(h, 0, 2), 0);
      pos = shadow.size();
    }
  }
}

TEST(AsyncStream, RecordsInRandomPiecesWithSeeksAndReopensDuringWriteOut) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("aio_rec.img", 64, "32");
  ffrig::add_image('D', img, "32");
  std::vector<uint8_t> shadow_a, shadow_b, back_a, back_b;
  int unsaved_after_close = -1;
  sim::Gdma* gdma = nullptr;
  boot_aio(
      [&](const STREAM_DESC* s) {
        uint8_t* src = dram_buffer(300'100);
        STREAM_CONTEXT* h = stream_context_get();
        Rng rng{12345};
        ASSERT_EQ(s->open(h, u"D:\\CLIP0001.MP4", u"w"), 0);
        EXPECT_EQ(s->status(h), 1);
        record(s, h, src, shadow_a, 20u << 20, rng);
        ASSERT_EQ(s->close(h), 0);
        unsaved_after_close = s->func(MW_STREAM_GET_UNSAVED, 0, 0);
        // The next file of an auto-split, while the banks of the first still go out.
        ASSERT_EQ(s->open(h, u"D:\\CLIP0002.MP4", u"w"), 0);
        record(s, h, src, shadow_b, 6u << 20, rng);
        // A second open before the close is refused.
        EXPECT_EQ(s->open(h, u"D:\\CLIP0003.MP4", u"w"), -1);
        ASSERT_EQ(s->close(h), 0);
        EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
        EXPECT_EQ(s->func(MW_STREAM_GET_UNSAVED, 0, 0), 0);
        EXPECT_EQ(s->status(h), 0);
        back_a = read_file("D:\\CLIP0001.MP4");
        back_b = read_file("D:\\CLIP0002.MP4");
        stream_context_release(h);
        EXPECT_GT(gdma->completed(), 100u);  // the aligned middles went by DMA
      },
      &gdma);
  EXPECT_GT(unsaved_after_close, 0);
  EXPECT_EQ(back_a.size(), shadow_a.size());
  EXPECT_TRUE(back_a == shadow_a);
  EXPECT_EQ(back_b.size(), shadow_b.size());
  EXPECT_TRUE(back_b == shadow_b);
  const std::string& log = ffrig::log();
  EXPECT_EQ(count(log, "TSRA asyncIO open: Last file has not been closed yet."), 1u) << log;
  EXPECT_EQ(count(log, "failed"), 0u) << log;
  fsck_clean(img);
}

// The read-ahead: random reads, seeks inside the buffered data and outside
// it, and reads at the end of the file that give what there is.
TEST(AsyncStream, ReadsAheadSeeksAndStopsAtTheEnd) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("aio_read.img", 33, "32");
  ffrig::add_image('D', img, "32");
  std::vector<uint8_t> data(3'000'017);
  Rng rng{99};
  for (auto& b : data) b = static_cast<uint8_t>(rng.next());
  boot_aio([&](const STREAM_DESC* s) {
    FF_FILE* f = ff_fopen("D:\\PLAY.MP4", "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ff_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f), data.size());
    ASSERT_EQ(ff_fclose(f), 0);
    uint8_t* dst = dram_buffer(400'000);
    STREAM_CONTEXT* h = stream_context_get();
    ASSERT_EQ(s->open(h, u"D:\\PLAY.MP4", u"r"), 0);
    EXPECT_EQ(s->length(h), data.size());
    uint64_t pos = 0;
    for (int step = 0; step < 120; ++step) {
      const uint32_t kind = rng.below(10);
      if (kind == 0) {
        pos = rng.below(static_cast<uint32_t>(data.size()));  // anywhere: the file is sought
        ASSERT_EQ(s->seek(h, static_cast<int64_t>(pos), 0), 0);
      } else if (kind == 1) {
        const uint32_t back = rng.below(5000);  // a little back, in the bank
        const uint64_t to = pos > back ? pos - back : 0;
        ASSERT_EQ(s->seek(h, static_cast<int64_t>(to) - static_cast<int64_t>(pos), 1), 0);
        pos = to;
      } else if (kind == 2) {
        const uint64_t to = std::min<uint64_t>(pos + rng.below(200'000), data.size());
        ASSERT_EQ(s->seek(h, static_cast<int64_t>(to) - static_cast<int64_t>(data.size()), 2), 0);
        pos = to;
      }
      ASSERT_EQ(s->position(h), pos) << step;
      const uint32_t n = 1 + rng.below(rng.below(4) == 0 ? 40 : 350'000);
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n, data.size() - pos));
      const uint32_t off = rng.below(32);
      ASSERT_EQ(s->read(h, n, dst + off), static_cast<int>(want)) << step;
      ASSERT_EQ(0, std::memcmp(dst + off, data.data() + pos, want)) << step;
      pos += want;
    }
    // To the end: the last read gives what is left, the next one nothing.
    ASSERT_EQ(s->seek(h, -1000, 2), 0);
    EXPECT_EQ(s->read(h, 300'000, dst), 1000);
    EXPECT_EQ(0, std::memcmp(dst, data.data() + data.size() - 1000, 1000));
    EXPECT_EQ(s->read(h, 10, dst), 0);
    EXPECT_EQ(s->eos(h), 1);
    EXPECT_EQ(s->status(h), 1);
    EXPECT_EQ(s->close(h), 0);
    // A whole read of a file shorter than one bank.
    f = ff_fopen("D:\\SHORT.BIN", "w");
    ASSERT_EQ(ff_fwrite(data.data(), 1, 777, f), 777u);
    ff_fclose(f);
    ASSERT_EQ(s->open(h, u"D:\\SHORT.BIN", u"r"), 0);
    EXPECT_EQ(s->read(h, 4096, dst), 777);
    EXPECT_EQ(0, std::memcmp(dst, data.data(), 777));
    EXPECT_EQ(s->read(h, 4096, dst), 0);
    EXPECT_EQ(s->close(h), 0);
    stream_context_release(h);
  });
  EXPECT_EQ(count(ffrig::log(), "TSRA ASYNC IO stream detector error"), 0u) << ffrig::log();
}

// The card goes away or the drive fills while the writer task writes: the
// caller's next write fails, the status carries the write error, the file
// is closed (its handle is free again) and nothing waits for ever.
struct FailCase {
  const char* name;
  const char* fat;
  uint32_t mib;
  int64_t writes_left;  // sectors before the card is pulled (-1: the drive fills)
};

class WriteFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(WriteFailure, IsReportedAndNothingHangs) {
  need_tools();
  const FailCase& c = GetParam();
  ffrig::reset();
  const std::string img = ffrig::mkfs(std::string("aio_") + c.name + ".img", c.mib, c.fat);
  ffrig::add_image('D', img, c.fat);
  std::vector<uint8_t> shadow, back;
  int failed_at = -1, status = -1, close_r = 0, handles = 0;
  boot_aio([&](const STREAM_DESC* s) {
    uint8_t* src = dram_buffer(200'000);
    STREAM_CONTEXT* h = stream_context_get();
    ASSERT_EQ(s->open(h, u"D:\\CUT.MP4", u"w"), 0);
    ffrig::slots['D' - 'A'].writes_left = c.writes_left;
    Rng rng{7};
    for (int i = 0; i < 200 && failed_at < 0; ++i) {
      for (uint32_t k = 0; k < 200'000; ++k) src[k] = static_cast<uint8_t>(rng.next());
      const int r = s->write(h, 200'000, src);
      if (r < 0)
        failed_at = i;
      else
        shadow.insert(shadow.end(), src, src + 200'000);
    }
    status = s->status(h);
    EXPECT_EQ(s->write(h, 10, src), -1);  // later writes fail at once
    close_r = s->close(h);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    // No handle was left open behind the failed recording.
    std::vector<FF_FILE*> open;
    if (c.writes_left < 0) {
      for (int i = 0; i < FF_MAX_FILES; ++i) {
        FF_FILE* f = ff_fopen("D:\\CUT.MP4", "r");
        if (f == nullptr) break;
        open.push_back(f);
      }
      handles = static_cast<int>(open.size());
      for (FF_FILE* f : open) ff_fclose(f);
      back = read_file("D:\\CUT.MP4");
    }
    stream_context_release(h);
  });
  EXPECT_GE(failed_at, 0);
  EXPECT_EQ(status & 4, 4);
  EXPECT_EQ(close_r, -1);
  const std::string& log = ffrig::log();
  EXPECT_EQ(count(log, "TSRA asyncIO: ff_fwrite failed. pf_errnum="), 1u) << log;
  if (c.writes_left < 0) {
    EXPECT_EQ(handles, FF_MAX_FILES);
    // What reached the drive is the recording's beginning, byte for byte.
    ASSERT_LE(back.size(), shadow.size() + 200'000);
    EXPECT_GT(back.size(), 0u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), shadow.begin()));
    fsck_clean(img);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailure,
                         ::testing::Values(FailCase{"card_pulled", "32", 33, 3000},
                                           FailCase{"drive_full", "16", 20, -1}),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// A graphics DMA that never finishes: the copies are made by the CPU and the
// file is still right.
TEST(AsyncStream, StalledGraphicsDmaDoesNotHandOverHalfCopiedBanks) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("aio_gdma.img", 33, "32");
  ffrig::add_image('D', img, "32");
  std::vector<uint8_t> shadow, back;
  sim::Gdma* gdma = nullptr;
  boot_aio(
      [&](const STREAM_DESC* s) {
        uint8_t* src = dram_buffer(70'000);
        STREAM_CONTEXT* h = stream_context_get();
        ASSERT_EQ(s->open(h, u"D:\\DMA.MP4", u"w"), 0);
        gdma->set_paused(true);
        Rng rng{3};
        for (int i = 0; i < 12; ++i) {
          for (uint32_t k = 0; k < 70'000; ++k) src[k] = static_cast<uint8_t>(rng.next());
          ASSERT_EQ(s->write(h, 70'000, src), 70'000);
          shadow.insert(shadow.end(), src, src + 70'000);
          // The caller reuses its buffer at once.
          std::memset(src, 0xee, 70'000);
        }
        ASSERT_EQ(s->close(h), 0);
        EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
        gdma->set_paused(false);
        back = read_file("D:\\DMA.MP4");
        stream_context_release(h);
      },
      &gdma);
  EXPECT_GT(count(ffrig::log(), "aio_gdma_is_done() failed, id ="), 0u) << ffrig::log();
  EXPECT_TRUE(back == shadow);
}

TEST(AsyncStream, SettingsAndSpecialCommands) {
  need_tools();
  ffrig::reset();
  const std::string img = ffrig::mkfs("aio_set.img", 33, "32");
  ffrig::add_image('D', img, "32");
  boot_aio([&](const STREAM_DESC* s) {
    mw_arg v = 0;
    EXPECT_EQ(s->init(), -1);
    EXPECT_EQ(s->get(nullptr, 0xb200200e, &v), 0);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(s->set(nullptr, 0xb200200e, 3), -1);  // contexts exist
    EXPECT_EQ(s->set(nullptr, MW_STREAM_AIO_GDMA_MIN_SIZE, 100), -1);
    EXPECT_EQ(s->set(nullptr, MW_STREAM_AIO_BUF_ALIGN, 48), -1);
    EXPECT_EQ(s->set(nullptr, 0xb2002abc, 0), -1);
    EXPECT_EQ(s->get(nullptr, MW_STREAM_GET_ATTR, &v), 0);
    EXPECT_EQ(v, 0x00030b01u);
    EXPECT_EQ(s->set(nullptr, MW_STREAM_AIO_SPEED_BASE_BITRATE, 8 * 100'000), 0);
    EXPECT_EQ(s->set(nullptr, MW_STREAM_AIO_MIN_SPEED_MARGIN, 5), 0);
    EXPECT_EQ(s->get(nullptr, MW_STREAM_AIO_MIN_SPEED_MARGIN, &v), 0);
    EXPECT_EQ(v, 100'005u);
    EXPECT_EQ(s->func(0xb2001777, 0, 0), -1);

    STREAM_CONTEXT* h = stream_context_get();
    STREAM_CONTEXT* h2 = stream_context_get();
    STREAM_CONTEXT* h3 = stream_context_get();
    // A registered instance is the stream's own.
    EXPECT_EQ(s->func(MW_STREAM_REG_PRIVATE_CTX, mw_arg_of(h), 0), 0);
    ASSERT_NE(h->inst, nullptr);
    // Bank count 9 is refused at open, 8 is taken.
    EXPECT_EQ(s->set(h, MW_STREAM_AIO_BANK_NUM, 9), 0);
    EXPECT_EQ(s->open(h, u"D:\\A.MP4", u"w"), -1);
    EXPECT_EQ(s->set(h, MW_STREAM_AIO_BANK_NUM, 8), 0);
    EXPECT_EQ(s->set(h, MW_STREAM_AIO_BUF_SIZE, 524'288 + 100), 0);
    EXPECT_EQ(s->open(h, u"D:\\A.MP4", u"w"), -1);  // not a multiple of the alignment
    EXPECT_EQ(s->set(h, MW_STREAM_AIO_BUF_SIZE, 524'288), 0);
    ASSERT_EQ(s->open(h, u"D:\\A.MP4", u"w"), 0);
    EXPECT_EQ(s->get(h, MW_STREAM_AIO_INFO_BANK_NUM, &v), 0);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(s->get(h, MW_STREAM_AIO_INFO_BUF_ADDR, &v), 0);
    EXPECT_EQ(v % 1024, 0u);
    // The second instance goes to the next stream; a third finds none.
    ASSERT_EQ(s->open(h2, u"D:\\B.MP4", u"w"), 0);
    EXPECT_EQ(s->open(h3, u"D:\\C.MP4", u"w"), -1);
    uint8_t few[100] = {1, 2, 3};
    EXPECT_EQ(s->write(h, 100, few), 100);
    EXPECT_EQ(s->write(h2, 50, few), 50);
    EXPECT_EQ(s->func(MW_STREAM_GET_UNSAVED, 0, 0), 150);
    // Write-mode seeks keep 64 bits.
    EXPECT_EQ(s->seek(h, 5ll << 30, 0), 0);
    EXPECT_EQ(s->position(h), 5ull << 30);
    EXPECT_EQ(s->seek(h, 100, 0), 0);
    EXPECT_EQ(s->close(h), 0);
    EXPECT_EQ(s->close(h2), 0);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, mw_arg_of(u"D:\\A.MP4"), 0), 0);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    EXPECT_EQ(s->close(h), -1);  // no longer open
    EXPECT_EQ(s->func(MW_STREAM_UNREG_PRIVATE_CTX, mw_arg_of(h), 0), 0);
    EXPECT_EQ(s->func(MW_STREAM_RELEASE_MEM, 0, 0), 0);
    EXPECT_EQ(s->func(MW_STREAM_UNREG_PRIVATE_CTX, 0, 0), -1);
    EXPECT_EQ(s->status(nullptr), -1);
    EXPECT_EQ(s->write(nullptr, 1, few), -1);
    // After the buffers went back, a fresh open allocates again.
    ASSERT_EQ(s->open(h3, u"D:\\C.MP4", u"w"), 0);
    EXPECT_EQ(s->close(h3), 0);
    EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
    EXPECT_EQ(read_file("D:\\A.MP4").size(), 100u);
    EXPECT_EQ(read_file("D:\\B.MP4").size(), 50u);
    stream_context_release(h);
    stream_context_release(h2);
    stream_context_release(h3);
  });
  const std::string& log = ffrig::log();
  EXPECT_EQ(count(log, "TSRA asyncIO open: too many banks of each instance"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA asyncIO open: buf_size is not 1024bytes aligned"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA asyncIO open: too many instances"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA asyncIO set: 100 is not 32-byte aligned"), 1u) << log;
  EXPECT_EQ(count(log, "No support command in special function in async IO"), 1u) << log;
  EXPECT_EQ(count(log, "TSRA async io release mem"), 1u) << log;
  fsck_clean(img);
}

}  // namespace
