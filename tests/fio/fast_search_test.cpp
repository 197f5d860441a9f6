// The fast directory search against the kit's own search on a folder of
// thousands of DCF-named files made with mcopy; which searches it serves;
// directory chains and long names from a damaged card; the FAT32 free count.
#include "tests/fio/fast_search_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "src/fio/fast_search.h"
#include "src/fio/ff.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

using fstest::run;

TEST(FastSearch, AnswersAsTheKitOnThousandsOfDcfFiles) {
  ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  const std::string img = fastsearch::make_dcf_card("dcf_card.img", 3000, 40);
  ffrig::reset();
  ffrig::add_image('D', img);
  ffrig::boot([&] {
    FF_DTA* d = new FF_DTA;
    const char* patterns[] = {"????0001*", "????1*", "????00*", "????01*", "????*", "????9999*", "????0002 c*"};
    // The kit's answers first (no cache prepared yet: not served).
    std::vector<std::vector<std::string>> kit;
    for (const char* p : patterns) kit.push_back(fastsearch::list(std::string(fastsearch::kDir) + p, d));
    ASSERT_EQ(ff_search_cache_window(4, 4), 0);
    ASSERT_EQ(ff_set_search_cache((std::string(fastsearch::kDir) + "*").c_str(), 1), 0);
    for (size_t i = 0; i < std::size(patterns); ++i) {
      const std::string path = std::string(fastsearch::kDir) + patterns[i];
      memset(d, 0, sizeof *d);
      EXPECT_NE(fast_search_first(path.c_str(), d), -2) << path;
      EXPECT_EQ(fastsearch::list(path, d), kit[i]) << path;
      EXPECT_EQ(d->fs.fast, 1) << path;  // the cache answered
    }
    EXPECT_GT(kit[0].size(), 0u);
    EXPECT_EQ(kit[1].size(), 1000u);  // DSC_1000 .. DSC_1999
    // Not served: too few "?", another directory, another drive, more
    // after the star; the kit answers those.
    ASSERT_EQ(ff_mkdir("D:\\OTHER"), 0);
    for (const char* p : {"D:\\DCIM\\100MEDIA\\???0*", "D:\\OTHER\\????0001*", "A:\\DCIM\\100MEDIA\\????0001*",
                          "D:\\DCIM\\100MEDIA\\????0001*.JPG", "D:\\DCIM\\100MEDIA\\????0?01*"}) {
      memset(d, 0, sizeof *d);
      EXPECT_EQ(fast_search_first(p, d), -2) << p;
    }
    // A second preparation while one is active; release allows it.
    EXPECT_EQ(ff_set_search_cache((std::string(fastsearch::kDir) + "*").c_str(), 0), -1);
    EXPECT_EQ(ff_search_cache_window(0, 8), -1);
    ff_search_cache_invalidate();
    EXPECT_EQ(fast_search_prepare((std::string(fastsearch::kDir) + "*").c_str(), 0), 0);  // kept
    fast_search_release();
    // The card goes: the cache no longer answers for its directory.
    ff_drop_drive_handles(3);
    memset(d, 0, sizeof *d);
    EXPECT_EQ(fast_search_first((std::string(fastsearch::kDir) + "????0001*").c_str(), d), -2);
    delete d;
  });
}

TEST(FastSearch, DamagedDirectoryChainsAndLongNamesStayBounded) {
  ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  const std::string img = fastsearch::make_dcf_card("dcf_loop.img", 300, 40);
  // The directory's last cluster points back to its first (a loop), and a
  // long-name entry claims 63 pieces.
  fastsearch::damage(img);
  ffrig::reset();
  ffrig::add_image('D', img);
  ffrig::boot([&] {
    FF_DTA* d = new FF_DTA;
    ASSERT_EQ(ff_search_cache_window(4, 4), 0);
    // The kit refuses a directory whose chain loops (a damaged volume):
    // nothing is cached and no entry is repeated.
    const int clusters = fast_search_prepare((std::string(fastsearch::kDir) + "*").c_str(), 1);
    EXPECT_LT(clusters, 0);
    int found = 0;
    for (int r = fast_search_first((std::string(fastsearch::kDir) + "????0*").c_str(), d); r == 0 && found < 100000;
         r = fast_search(d))
      ++found;
    EXPECT_EQ(found, 0);
    fast_search_release();
    delete d;
  });
}

TEST(FastSearch, Fat32FreeCountMatchesTheKitAndFsck) {
  const std::string img32 = ffrig::mkfs("ecn32.img", 64, "32");
  const std::string img16 = ffrig::mkfs("ecn16.img", 20, "16");
  ffrig::reset();
  ffrig::add_image('D', img32);
  ffrig::add_image('A', img16, "16");
  int32_t free_count = 0;
  ffrig::boot([&] {
    FF_FILE* f = ff_fopen("D:\\FILL.BIN", "w");
    ASSERT_NE(f, nullptr);
    std::string data(100000, 'x');
    ASSERT_EQ(ff_fwrite(data.data(), 1, uint32_t(data.size()), f), data.size());
    ASSERT_EQ(ff_fclose(f), 0);
    ASSERT_EQ(ff_sync_drive('D', 0), 0);
    const int32_t ecn = fs_fast_ecn(3, 0);
    const int32_t ecn8 = fs_fast_ecn(3, 8);
    free_count = ecn;
    EXPECT_EQ(ecn8, ecn);
    EXPECT_EQ(fs_fast_ecn(0, 0), -2);  // FAT16
  });
  // fsck's figures: "files, used/total clusters".
  const auto fsck = run("fsck.fat -n -v " + img32);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  unsigned files = 0, used = 0, total = 0;
  const size_t at = fsck.output.rfind(" files, ");
  ASSERT_NE(at, std::string::npos) << fsck.output;
  const size_t line = fsck.output.rfind('\n', at);
  ASSERT_EQ(sscanf(fsck.output.c_str() + line + 1, "%*s %u files, %u/%u clusters", &files, &used, &total), 3)
      << fsck.output.substr(line + 1);
  EXPECT_EQ(uint32_t(free_count), total - used);
}

}  // namespace
