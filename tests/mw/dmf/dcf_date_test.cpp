// The date index on card images made with mtools: day files kept by the
// refresh, creation and deletion, the day table and its navigation, objects
// in date order, deleting a day, and the multi-run sort with small clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

constexpr uint32_t kFeb20 = dcfu_date_key(2012, 2, 20);
constexpr uint32_t kFeb22 = dcfu_date_key(2012, 2, 22);
constexpr uint32_t kJan05 = dcfu_date_key(2013, 1, 5);

// The u32 records of a day file of the image ("" when it is missing).
std::vector<uint32_t> day_file(const std::string& img, const std::string& path, bool* present = nullptr) {
  const std::string out = fstest::scratch("day.bin");
  unlink(out.c_str());
  const auto r = fstest::run("mcopy -n -i " + img + " ::/" + path + " " + out);
  if (present) *present = r.status == 0;
  std::vector<uint32_t> v;
  if (r.status != 0) return v;
  const std::string b = fstest::read_file(out);
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    v.push_back(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8 |
                static_cast<uint8_t>(b[i + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 24);
  EXPECT_EQ(b.size() % 4, 0u) << path;
  return v;
}

uint32_t I(uint32_t f, uint32_t n) { return dcfu_make_idx(f, n); }
uint32_t T(uint32_t f, uint32_t n, uint32_t t) { return dcfu_make_tidx(f, n, t); }

std::vector<File> days_card() {
  return {
      {"DCIM/100MEDIA/IMAG0001.JPG", 10, false, "2012-02-22"}, {"DCIM/100MEDIA/IMAG0002.MP4", 10, false, "2012-02-20"},
      {"DCIM/100MEDIA/IMAG0003.JPG", 10, false, "2012-02-22"}, {"DCIM/100MEDIA/IMAG0004.WAV", 10, false, "2013-01-05"},
      {"DCIM/101MEDIA/IMAG0005.JPG", 10, false, "2012-02-20"}, {"DCIM/101MEDIA/IMAG0006.JPG", 10, false, "2012-02-22"},
      {"DCIM/102MEDIA/IMAG0007.MP4", 10, true, "2012-02-20"},
  };
}

void enable_dates() {
  ASSERT_EQ(cmd(0xbc001040, {1, 'D'}), 0);
  uint32_t flags = 0;
  ASSERT_EQ(dmf_dcf_get(0xbc002006, a(&flags)), 0);
  ASSERT_NE(flags & DCF_F_DATE_SORT, 0u) << log();
}

struct Ymd {
  uint32_t y = 0, m = 0, d = 0;
  int n = 0;
};

Ymd day_cmd(uint32_t code, uint32_t type) {
  Ymd r;
  r.n = cmd(code, {type, a(&r.y), a(&r.m), a(&r.d)});
  return r;
}

std::string in_order(uint32_t code, uint32_t type) {
  char16_t buf[200] = {0};
  if (cmd(code, {type, a(buf), 200}) < 0) return "-1";
  return n(buf);
}

TEST(DcfDate, RefreshBuildsDayFilesTableAndNavigation) {
  const std::string img = make_card("days.img", days_card());
  boot(img, dcfrig::Setup{}, [] {
    enable_dates();
    uint32_t days = 0;
    EXPECT_EQ(cmd(0xbc001048, {3, a(&days)}), 0);
    EXPECT_EQ(days, 3u);
    EXPECT_EQ(cmd(0xbc001048, {0, a(&days)}), 0);
    EXPECT_EQ(days, 2u);  // stills on Feb 20 (0005) and Feb 22 (0001, 0003, 0006)
    EXPECT_EQ(cmd(0xbc001047, {3, 2012, 2, 22}), 1);
    EXPECT_EQ(cmd(0xbc001047, {3, 2012, 2, 21}), -1);
    // Days: first, next, next, next at the end, previous, last.
    const Ymd f = day_cmd(0xbc001045, 3);
    EXPECT_EQ(f.n, 3);
    EXPECT_EQ(f.y * 10000 + f.m * 100 + f.d, 20120220u);
    const Ymd n1 = day_cmd(0xbc001043, 3);
    EXPECT_EQ(n1.n, 3);
    EXPECT_EQ(n1.d, 22u);
    const Ymd n2 = day_cmd(0xbc001043, 3);
    EXPECT_EQ(n2.n, 1);
    EXPECT_EQ(n2.y, 2013u);
    EXPECT_EQ(day_cmd(0xbc001043, 3).n, -1);
    EXPECT_EQ(day_cmd(0xbc001042, 3).y, 2013u);  // the current day stays
    EXPECT_EQ(day_cmd(0xbc001044, 3).d, 22u);
    EXPECT_EQ(day_cmd(0xbc001046, 3).y, 2013u);
    EXPECT_EQ(day_cmd(0xbc001044, 3).d, 22u);
    EXPECT_EQ(day_cmd(0xbc001045, 3).d, 20u);
    EXPECT_EQ(day_cmd(0xbc001044, 3).n, -1);
    // Objects of Feb 22 in index order, wrapping both ways.
    EXPECT_EQ(cmd(0xbc001041, {3, 2012, 2, 22}), 3);
    EXPECT_EQ(in_order(0xbc00104d, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(in_order(0xbc00104b, 3), "D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    EXPECT_EQ(in_order(0xbc00104b, 3), "D:\\DCIM\\101MEDIA\\IMAG0006.JPG");
    EXPECT_EQ(in_order(0xbc00104b, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(in_order(0xbc00104c, 3), "D:\\DCIM\\101MEDIA\\IMAG0006.JPG");
    EXPECT_EQ(in_order(0xbc00104a, 3), "D:\\DCIM\\101MEDIA\\IMAG0006.JPG");
    EXPECT_EQ(in_order(0xbc00104e, 3), "D:\\DCIM\\101MEDIA\\IMAG0006.JPG");
    const std::u16string p1 = w("D:\\DCIM\\100MEDIA\\IMAG0001.JPG"), p3 = w("D:\\DCIM\\100MEDIA\\IMAG0003.JPG"),
                         p6 = w("D:\\DCIM\\101MEDIA\\IMAG0006.JPG"), p5 = w("D:\\DCIM\\101MEDIA\\IMAG0005.JPG");
    EXPECT_EQ(cmd(0xbc00104f, {3, a(p1.c_str())}), 1);
    EXPECT_EQ(cmd(0xbc00104f, {3, a(p3.c_str())}), 0);
    EXPECT_EQ(cmd(0xbc001050, {3, a(p6.c_str())}), 1);
    EXPECT_EQ(cmd(0xbc001051, {3, a(p3.c_str())}), 1);
    EXPECT_EQ(cmd(0xbc001051, {3, a(p5.c_str())}), -1);                      // another day
    EXPECT_EQ(in_order(0xbc00104a, 3), "D:\\DCIM\\101MEDIA\\IMAG0006.JPG");  // position unchanged
    // Setting the current object by name moves to its day.
    EXPECT_EQ(cmd(0xbc001049, {3, a(p5.c_str())}), 0);
    EXPECT_EQ(day_cmd(0xbc001042, 3).d, 20u);
    EXPECT_EQ(in_order(0xbc00104a, 3), "D:\\DCIM\\101MEDIA\\IMAG0005.JPG");
    EXPECT_EQ(in_order(0xbc00104b, 3), "D:\\DCIM\\102MEDIA\\IMAG0007.MP4");
    // The typed contexts: movies on Feb 20 only.
    EXPECT_EQ(cmd(0xbc001048, {2, a(&days)}), 0);
    EXPECT_EQ(days, 1u);
    EXPECT_EQ(day_cmd(0xbc001045, 2).n, 2);
    EXPECT_EQ(in_order(0xbc00104e, 2), "D:\\DCIM\\102MEDIA\\IMAG0007.MP4");
  });
  const std::string k20 = std::to_string(kFeb20), k22 = std::to_string(kFeb22), k05 = std::to_string(kJan05);
  EXPECT_EQ(day_file(img, "MISC/D-3/" + k22 + ".DBX"),
            (std::vector<uint32_t>{T(100, 1, 0), T(100, 3, 0), T(101, 6, 0)}));
  EXPECT_EQ(day_file(img, "MISC/D-3/" + k20 + ".DBX"),
            (std::vector<uint32_t>{T(100, 2, 2), T(101, 5, 0), T(102, 7, 2)}));
  EXPECT_EQ(day_file(img, "MISC/D-3/" + k05 + ".DBX"), (std::vector<uint32_t>{T(100, 4, 1)}));
  EXPECT_EQ(day_file(img, "MISC/D-0/" + k22 + ".DBX"), (std::vector<uint32_t>{I(100, 1), I(100, 3), I(101, 6)}));
  EXPECT_EQ(day_file(img, "MISC/D-2/" + k20 + ".DBX"), (std::vector<uint32_t>{I(100, 2), I(102, 7)}));
  EXPECT_EQ(day_file(img, "MISC/D-1/" + k05 + ".DBX"), (std::vector<uint32_t>{I(100, 4)}));
  bool present = true;
  day_file(img, "MISC/D-3/rtmp.DBX", &present);
  EXPECT_FALSE(present);
  const auto misc = fstest::run("mdir -a -b -i " + img + " ::/MISC").output;
  EXPECT_EQ(std::count(misc.begin(), misc.end(), '\n'), 4) << misc;
  EXPECT_NE(attrib(img, "MISC/D-3").find('H'), std::string::npos) << attrib(img, "MISC/D-3");
  int st = 0;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
}

TEST(DcfDate, KeyNamesTheDayFile) {
  EXPECT_EQ(dcfu_date_key(2012, 2, 22), 16470u);
  EXPECT_EQ(dcfu_date_key(1980, 1, 1), 33u);
}

TEST(DcfDate, CreationAndDeletionKeepTheDayFiles) {
  const std::string img = make_card("days_edit.img", days_card());
  boot(img, dcfrig::Setup{}, [] {
    enable_dates();
    // A new recording goes to today's day, the last one of the table.
    const std::string made = create(0, "JPG");
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(write_file(made, 100), 0);
    uint32_t days = 0;
    EXPECT_EQ(cmd(0xbc001048, {3, a(&days)}), 0);
    EXPECT_EQ(days, 4u);
    EXPECT_EQ(day_cmd(0xbc001046, 3).n, 1);
    EXPECT_EQ(in_order(0xbc00104d, 3), made);
    // Deleting the only object of 2013-01-05 removes its day; deleting one of
    // Feb 22 keeps the others in order.
    const std::u16string p4 = w("D:\\DCIM\\100MEDIA\\IMAG0004.WAV"), p3 = w("D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    EXPECT_EQ(cmd(0xbc00101c, {3, a(p4.c_str()), 0}), 0);
    EXPECT_EQ(cmd(0xbc00101c, {3, a(p3.c_str()), 0}), 0);
    EXPECT_EQ(cmd(0xbc001048, {3, a(&days)}), 0);
    EXPECT_EQ(days, 3u);
    EXPECT_EQ(cmd(0xbc001047, {3, 2013, 1, 5}), -1);
    EXPECT_EQ(cmd(0xbc001041, {3, 2012, 2, 22}), 2) << log();
    // Deleting a whole day keeps its protected movie only.
    EXPECT_EQ(cmd(0xbc00105b, {3, 2012, 2, 20}), 0);
    EXPECT_EQ(cmd(0xbc001041, {3, 2012, 2, 20}), 1);
    EXPECT_EQ(in_order(0xbc00104d, 3), "D:\\DCIM\\102MEDIA\\IMAG0007.MP4");
    EXPECT_EQ(count(3), 4);  // 0001, 0006, the protected movie and the new still
  });
  const std::string k20 = std::to_string(kFeb20), k22 = std::to_string(kFeb22), k05 = std::to_string(kJan05);
  EXPECT_EQ(day_file(img, "MISC/D-3/" + k22 + ".DBX"), (std::vector<uint32_t>{T(100, 1, 0), T(101, 6, 0)}))
      << fstest::run("mdir -a -i " + img + " ::/MISC/D-3").output;
  EXPECT_EQ(day_file(img, "MISC/D-3/" + k20 + ".DBX"), (std::vector<uint32_t>{T(102, 7, 2)}));
  bool present = true;
  day_file(img, "MISC/D-3/" + k05 + ".DBX", &present);
  EXPECT_FALSE(present);
  // The typed day files lose the objects of the deleted day too.
  day_file(img, "MISC/D-0/" + k20 + ".DBX", &present);
  EXPECT_FALSE(present) << fstest::run("mdir -a -i " + img + " ::/MISC/D-0").output;
  EXPECT_EQ(day_file(img, "MISC/D-2/" + k20 + ".DBX"), (std::vector<uint32_t>{I(102, 7)}));
  const auto f100 = list(img, "DCIM/100MEDIA");
  EXPECT_EQ(std::count(f100.begin(), f100.end(), "IMAG0002.MP4"), 0);
  EXPECT_EQ(std::count(f100.begin(), f100.end(), "IMAG0001.JPG"), 1);
  int st = 0;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
}

// One day of 150 objects over three folders (scanned highest folder first):
// with 512-byte clusters (128 indices a buffer) the sort merges two runs;
// with 1 KiB clusters it is written in one. Both day
// files hold the same ascending indices and no run file remains.
TEST(DcfDate, MultiRunSortEqualsOneRunSort) {
  std::vector<File> files;
  std::vector<uint32_t> want;
  for (uint32_t f = 100; f < 103; ++f)
    for (uint32_t i = 1; i <= 50; ++i) {
      const uint32_t num = (f - 100) * 50 + i;
      char name[64];
      std::snprintf(name, sizeof name, "DCIM/%03uMEDIA/IMAG%04u.JPG", f, num);
      files.push_back({name, 1, false, "2012-02-22"});
      want.push_back(T(f, num, 0));
    }
  std::vector<std::vector<uint32_t>> got;
  for (uint32_t spc : {1u, 2u}) {
    const std::string img = make_card("sort" + std::to_string(spc) + ".img", files, {}, spc == 1 ? 40 : 72, spc);
    boot(img, dcfrig::Setup{}, [] { enable_dates(); });
    got.push_back(day_file(img, "MISC/D-3/" + std::to_string(kFeb22) + ".DBX"));
    const auto d3 = fstest::run("mdir -a -b -i " + img + " ::/MISC/D-3").output;
    EXPECT_EQ(std::count(d3.begin(), d3.end(), '\n'), 1) << d3;
  }
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

}  // namespace

namespace {

TEST(DcfDate, TheDayTableHoldsAtMost256Days) {
  const std::string img = make_card("days_full.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10, false, "2012-02-22"}});
  boot(img, dcfrig::Setup{}, [] {
    enable_dates();
    dcf_ctx* ctx = get_active_ctx(get_active_drive());
    dcf_date_seg* ds = dcf_date_ctx(1);
    ASSERT_TRUE(ctx && ds);
    // Keys noted from the last day backwards: each new day goes in front.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(dcfu_date_sort_add(ctx, ds, I(100, i + 1), 20000 - i), 0) << i;
    EXPECT_EQ(ds->count, 256u);
    EXPECT_EQ(ds->dates[0], 20000u - 255);
    EXPECT_EQ(ds->dates[255], 20000u);
    EXPECT_EQ(dcfu_date_sort_add(ctx, ds, I(100, 300), 100), -1);
    EXPECT_EQ(dcfu_date_sort_add(ctx, ds, I(100, 301), 20000), 0);  // a known day still takes records
    EXPECT_EQ(dcfu_date_reset(ctx, ds), 0);
    EXPECT_EQ(dcfu_date_count(ctx, ds), 0);
  });
  EXPECT_NE(log().find("date_table full"), std::string::npos);
}

TEST(DcfDate, HeapSortOrdersValues) {
  const std::vector<std::vector<uint32_t>> cases = {
      {}, {5}, {2, 1}, {3, 3, 1}, {0xffffffffu, 0, 0x47ce2710u, 7}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  for (auto v : cases) {
    auto want = v;
    std::sort(want.begin(), want.end());
    dcfu_heap_sort(v.data(), 0, static_cast<int>(v.size()) - 1);
    EXPECT_EQ(v, want);
  }
}

}  // namespace
