// The SD block driver's transfers on the simulated card: writes split at
// the 512 KiB windows of the host's DMA as the driver lays them out, and
// the FSINFO write-back cache (cached writes, reads of the cached sector,
// the write-through after 60,000 cached updates).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kWindow = 0x80000;

std::vector<uint8_t> image_sectors(const std::string& img, uint64_t first, uint32_t n) {
  std::vector<uint8_t> v(size_t(n) * 512);
  const int fd = ::open(img.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, v.data(), v.size(), static_cast<off_t>(first * 512)) != ssize_t(v.size())) v.clear();
  if (fd >= 0) ::close(fd);
  return v;
}

struct SplitCase {
  const char* name;
  int before;  // blocks of the buffer before a window boundary
  uint32_t count;
  std::vector<uint16_t> runs;  // CMD25 block counts in order
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SdWriteSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SdWriteSplit, RunsEndAtTheWindowAndNeverBecomeSingleBlockWrites) {
  const SplitCase& c = GetParam();
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 4096 * kMiB, c.name);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  std::vector<uint8_t> data(size_t(c.count) * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 512);
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        void *raw = nullptr, *aligned = nullptr;
        ASSERT_EQ(get_align_buf(&aligned, &raw, 2 * kWindow, kWindow, ALIGN_BUF_POOL_GENERAL), 0);
        uint8_t* p = static_cast<uint8_t*>(aligned) + kWindow - c.before * 512;
        std::memcpy(p, data.data(), data.size());
        rig.host().clear_sent();
        sdtest::clear_log();
        uint32_t done = 0;
        ASSERT_EQ(sdprf2_pwrite(0, sdprf_disk(0), p, 1000, c.count, &done), 0);
        EXPECT_EQ(done, c.count);
        std::vector<uint16_t> runs;
        for (const auto& s : rig.host().sent()) {
          EXPECT_NE(s.opcode, 24u) << "no single-block write inside a multi-block request";
          if (s.opcode == 25) runs.push_back(s.blocks);
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(sdtest::log_count("warning: SD single block access!"), c.runs.back() == 1 ? 1 : 0);
        rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
      },
      o);
  EXPECT_TRUE(image_sectors(sdtest::image_path(c.name), 1000, c.count) == data) << "the blocks arrived unchanged";
}

INSTANTIATE_TEST_SUITE_P(Windows, SdWriteSplit,
                         ::testing::Values(SplitCase{"last_block_before_boundary", 1, 16, {2, 14}},
                                           SplitCase{"fourteen_before_boundary", 14, 16, {14, 2}},
                                           SplitCase{"two_before_boundary_three_blocks", 2, 3, {2, 1}},
                                           SplitCase{"inside_one_window", 64, 32, {32}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The FSINFO sector of a FAT32 card with the cache on: 60,000 updates stay
// in memory, the next one is written through; a read of it (alone or as
// the first of several sectors) gives the cached bytes and the card's for
// the rest.
TEST(SdFsinfoCache, SixtyThousandUpdatesStayCachedThenOneIsWritten) {
  const std::string img = sdtest::image_path("fsinfo_cache");
  ASSERT_TRUE(sdtest::mkfs_card(img, 2304, "32", true));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdhc, 2304 * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  const uint32_t fsi = 2048 + 1;  // mkfs.fat puts FSINFO at the volume's sector 1
  std::vector<uint8_t> last(512), next_on_card;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(sdprf_fsi_cache_set(0, 1), 0);
        uint8_t* buf = static_cast<uint8_t*>(dram_ptr(0xc0040000u));
        uint32_t done = 0;
        ASSERT_EQ(sdprf2_pread(0, sdprf_disk(0), buf, fsi, 1, &done), 0);
        const uint64_t before = card->blocks_written();
        for (uint32_t i = 0; i < 60000; ++i) {
          std::memcpy(&buf[488], &i, 4);  // the free-cluster count changes every time
          ASSERT_EQ(sdprf2_pwrite(0, sdprf_disk(0), buf, fsi, 1, &done), 0);
        }
        EXPECT_EQ(card->blocks_written(), before) << "60,000 updates stay in memory";
        std::memcpy(last.data(), buf, 512);
        // Read back alone, and as the first of two sectors.
        std::memset(buf, 0, 1024);
        ASSERT_EQ(sdprf2_pread(0, sdprf_disk(0), buf, fsi, 1, &done), 0);
        EXPECT_EQ(std::memcmp(buf, last.data(), 512), 0);
        std::memset(buf, 0, 1024);
        ASSERT_EQ(sdprf2_pread(0, sdprf_disk(0), buf, fsi, 2, &done), 0);
        EXPECT_EQ(done, 2u);
        EXPECT_EQ(std::memcmp(buf, last.data(), 512), 0);
        next_on_card.assign(buf + 512, buf + 1024);
        // The 60,001st goes to the card.
        uint32_t n = 60000;
        std::memcpy(&buf[488], &n, 4);
        std::memcpy(last.data(), buf, 512);
        ASSERT_EQ(sdprf2_pwrite(0, sdprf_disk(0), buf, fsi, 1, &done), 0);
        EXPECT_EQ(card->blocks_written(), before + 1);
        EXPECT_EQ(sdprf_fast_ecl(0), 60000);
        ASSERT_EQ(sdprf_fsi_cache_set(0, 0), 0);
      },
      o);
  EXPECT_TRUE(image_sectors(img, fsi, 1) == last);
  EXPECT_TRUE(image_sectors(img, fsi + 1, 1) == next_on_card) << "the second sector came from the card";
}

}  // namespace
