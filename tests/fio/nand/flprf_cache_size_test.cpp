// The NAND block driver's page cache for the FAT kit from the command
// line's "flprf2_cache" values, or the defaults when they are not four
// usable numbers.
#include <gtest/gtest.h>

#include <string>

#include "src/fio/nand/flprf_drv.h"
#include "tests/fio/sd_rig.h"

namespace {

// Each row boots a rig with storage on and one command line, then compares the driver's cache
// settings and its log line with the row's four numbers. The checks sit in the callback given to
// boot, which takes the options as its second argument.
struct CacheCase {
  const char* name;
  const char* cmdline;
  uint16_t fat_pages, data_pages;
  uint32_t fat_bufs, data_bufs;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row by name instead of
// as raw bytes.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class FlprfCacheSize : public ::testing::TestWithParam<CacheCase> {};

TEST_P(FlprfCacheSize, FromTheCommandLineOrTheDefaults) {
  const CacheCase& c = GetParam();
  sdtest::Rig rig;
  sdtest::BootOptions o;
  o.storage = true;
  o.cmdline = c.cmdline;
  rig.boot(
      [&] {
        const pf_cache_setting& k = flprf_drv_of(0)->cache;
        EXPECT_EQ(k.fat_pages, c.fat_pages);
        EXPECT_EQ(k.data_pages, c.data_pages);
        EXPECT_EQ(k.fat_buffers, c.fat_bufs);
        EXPECT_EQ(k.data_buffers, c.data_bufs);
        EXPECT_NE(k.page_buffer, nullptr);
        EXPECT_NE(k.management_buffer, nullptr);
        const std::string line =
            "fl1prf2 - fat pages:" + std::to_string(c.fat_pages) + ", dat pages:" + std::to_string(c.data_pages) +
            ", fat buf:" + std::to_string(c.fat_bufs) + ", data buf:" + std::to_string(c.data_bufs);
        // The exact count also catches settings that are logged twice.
        EXPECT_EQ(sdtest::log_count(line), 1) << sdtest::log();
      },
      o);
}

// The four values are FAT pages, data pages, FAT buffers and data buffers. One bad value drops the
// whole set: "64,x4,8,16" gives 32, 32, 4, 8 and keeps none of its good numbers. 8 buffers for 4
// pages are refused the same way. Row names become part of the test names, so they must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Values, FlprfCacheSize,
                         ::testing::Values(CacheCase{"FromCommandLine", "flprf2_cache=64,64,8,16", 64, 64, 8, 16},
                                           CacheCase{"MoreBuffersThanPages", "flprf2_cache=4,4,8,8", 32, 32, 4, 8},
                                           CacheCase{"ThreeValues", "flprf2_cache=64,64,8", 32, 32, 4, 8},
                                           CacheCase{"NotANumber", "flprf2_cache=64,x4,8,16", 32, 32, 4, 8},
                                           CacheCase{"NoKey", "", 32, 32, 4, 8}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
