// The fast directory search against the kit's own search on a folder of
// thousands of DCF-named files made with mcopy; which searches it serves;
// directory chains and long names from a damaged card; the FAT32 free count.
#include "tests/fio/fast_search_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "src/fio/fs/fast_search.h"
#include "src/fio/fs/ff.h"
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

// The five-argument search: the kit's own search with a comparison window,
// checked against a plain listing filtered here.
struct WindowCase {
  const char* name;
  const char* pattern;  // after the folder
  const char* text;
  uint32_t start;
};

std::vector<std::string> window_list(const std::string& pattern, const char* text, uint32_t start, FF_DTA* d) {
  std::vector<std::string> out;
  for (int r = ff_fsearch(pattern.c_str(), text, start, 0x7f, d); r == 0; r = ff_fsnext(d))
    out.push_back(reinterpret_cast<const char*>(d->long_name[0] ? d->long_name : d->short_name));
  return out;
}

TEST(FastSearch, FiveArgumentSearchKeepsItsWindowOverEveryStep) {
  ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  const std::string img = fastsearch::make_dcf_card("window_card.img", 300, 40);
  ffrig::reset();
  ffrig::add_image('D', img);
  const WindowCase cases[] = {
      {"NumberPart", "*", "0012", 4},        {"LowerCaseText", "*.JPG", "dsc_02", 0},
      {"LongNamesOnly", "MVI*", " clip", 8}, {"EmptyTextIsNoWindow", "DSC_01*", "", 3},
      {"PastTheNameEnd", "*", "JPGX", 9},    {"AtTheExtension", "*", ".MTS", 13},
  };
  ffrig::boot([&] {
    FF_DTA* d = new FF_DTA;
    for (const WindowCase& c : cases) {
      const std::string path = std::string(fastsearch::kDir) + c.pattern;
      std::vector<std::string> want;
      const std::string t = c.text;
      for (int r = ff_fsfirst(path.c_str(), 0x7f, d); r == 0; r = ff_fsnext(d)) {
        std::string n = reinterpret_cast<const char*>(d->long_name[0] ? d->long_name : d->short_name);
        std::string up = n, tu = t;
        for (char& ch : up) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (char& ch : tu) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        if (t.empty() || (up.size() >= c.start + tu.size() && up.compare(c.start, tu.size(), tu) == 0))
          want.push_back(n);
      }
      EXPECT_EQ(window_list(path, c.text, c.start, d), want) << c.name;
      if (std::string(c.name) == "NumberPart") {
        EXPECT_EQ(want.size(), 2u) << "DSC_0012.JPG and MVI_0012 clip.MTS";
      }
      if (std::string(c.name) == "PastTheNameEnd") {
        EXPECT_TRUE(want.empty());
      } else {
        EXPECT_FALSE(want.empty()) << c.name;
      }
    }
    // UTF-16 paths and text in a UTF-16 task.
    fs_set_codemode(1);
    const std::u16string wpath = u"D:\\DCIM\\100MEDIA\\*";
    int rc = ff_fsearch(wpath.c_str(), u"0299", 4, 0x7f, d);
    EXPECT_EQ(rc, 0);
    if (rc == 0) {
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(d->short_name)), u"DSC_0299.JPG");
    }
    EXPECT_NE(ff_fsnext(d), 0);
    fs_set_codemode(0);
    // Bad arguments and drives without the kit.
    EXPECT_EQ(ff_fsearch("D:\\DCIM\\*", nullptr, 0, 0x7f, d), -2);
    EXPECT_EQ(ff_fsearch("D:\\DCIM\\*", "X", 0, 0x7f, nullptr), -2);
    EXPECT_EQ(ff_fsearch("Z:\\*", "a", 0, 0x7f, d), -1);
    EXPECT_EQ(ff_fsearch("", "a", 0, 0x7f, d), -2);
    const std::string longtext(300, 'A');
    EXPECT_EQ(ff_fsearch("D:\\DCIM\\100MEDIA\\*", longtext.c_str(), 0, 0x7f, d), -1);
    EXPECT_EQ(ff_fsearch("D:\\DCIM\\100MEDIA\\*", "A", 255, 0x7f, d), -1);
    delete d;
  });
  unlink(img.c_str());
}

}  // namespace
