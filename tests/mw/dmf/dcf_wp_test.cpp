// A card whose write-protect switch is on: playlists, print orders and the
// date index refuse every write cleanly, the database still reads the card,
// and the card image is byte for byte what it was before the boot (no
// sector write even reaches the card).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/mw/dmf/dpof.h"
#include "src/mw/dmf/tplist.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/dmf/tplist_rig.h"

namespace {

using dcfrig::a;
using dcfrig::File;
using dcfrig::n;
using dcfrig::w;

std::string movie_path(int i) {
  char b[64];
  std::snprintf(b, sizeof b, "D:\\DCIM\\100MEDIA\\TSRV%04d.MP4", i);
  return b;
}

std::vector<File> movies_card() {
  plrig::movies.clear();
  std::vector<File> files;
  for (int i = 1; i <= 3; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "DCIM/100MEDIA/TSRV%04d.MP4", i);
    files.push_back({b, static_cast<uint32_t>(1000 * i)});
    std::snprintf(b, sizeof b, "TSRV%04d.MP4", i);
    plrig::movies[b] = plrig::Movie{1280, 720, 90000, 3003, static_cast<uint32_t>(100 * i)};
  }
  files.push_back({"DCIM/100MEDIA/TSRI0004.JPG", 10});
  return files;
}

void start_dpof() {
  mw_registry.dpof = nullptr;
  dpof_reset();
  ASSERT_EQ(mw_dpof_cmd(0xbe001001, a(&dpof_ops), 0), 0);
  const mw_arg cfg[4] = {1, 0, 0, 0};
  ASSERT_EQ(mw_dpof_cmd(0xbe001002, a(cfg), 0), 0);
  const std::u16string d = u"D:";
  ASSERT_EQ(mw_dpof_cmd(0xbe001007, a(d.c_str()), 0), 0);
}

int dpof_set(const std::string& path, uint32_t qty, uint32_t now) {
  const std::u16string p = w(path);
  const mw_arg b[4] = {a(p.c_str()), qty, 0, now};
  return mw_dpof_cmd(0xbe001009, a(b), 0);
}

int dpof_qty(const std::string& path) {
  const std::u16string p = w(path);
  return mw_dpof_cmd(0xbe00100a, a(p.c_str()), 0);
}

const char kStill[] = "D:\\DCIM\\100MEDIA\\TSRI0004.JPG";

// A card written while its switch was off: a playlist of two movies with a
// title, and a print order for the still.
std::string written_card(const std::string& name, std::string* list) {
  const std::string img = dcfrig::make_card(name, movies_card());
  plrig::boot(img, [&] {
    char16_t made[TPLIST_NAME_UNITS] = {};
    ASSERT_EQ(app_plist_create(made), 0);
    *list = n(made);
    const std::u16string l = w(*list);
    ASSERT_EQ(app_plist_open(l.c_str()), 0);
    for (int i = 1; i <= 2; ++i) ASSERT_EQ(app_plist_add_file(l.c_str(), 0, w(movie_path(i)).c_str(), 0), 0);
    ASSERT_EQ(app_plist_close(0, 0), 0);
    ASSERT_EQ(app_plist_set_title(l.c_str(), u"Trip"), 0);
    start_dpof();
    ASSERT_EQ(dpof_set(kStill, 2, 1), 0);
  });
  return img;
}

TEST(WriteProtectedCard, PlaylistsAndPrintOrdersRefuseWritesAndChangeNothing) {
  std::string list;
  const std::string img = written_card("wp_plist.img", &list);
  ASSERT_FALSE(list.empty());
  const std::string before = fstest::read_file(img);
  const std::string mrk_before = plrig::host_file(img, "MISC/AUTPRINT.MRK");
  ASSERT_NE(mrk_before, "<missing>");
  plrig::boot_protected(img, [&] {
    const std::u16string l = w(list);
    // Reading still works.
    EXPECT_EQ(app_plist_get_count(), 1);
    char16_t title[32] = {};
    EXPECT_EQ(app_plist_get_title(l.c_str(), title, 0), 0);
    EXPECT_EQ(n(title), "Trip");
    // Every playlist write is refused before anything is written.
    char16_t out[TPLIST_NAME_UNITS] = {};
    EXPECT_NE(app_plist_create(out), 0);
    EXPECT_NE(app_plist_copy(l.c_str(), out), 0);
    EXPECT_NE(app_plist_set_title(l.c_str(), u"Other"), 0);
    EXPECT_NE(app_plist_set_readonly(l.c_str(), 1), 0);
    EXPECT_NE(app_plist_open(l.c_str()), 0) << "opening validates and may rewrite the list";
    EXPECT_NE(app_plist_add_file(l.c_str(), 0, w(movie_path(3)).c_str(), 0), 0);
    EXPECT_NE(app_plist_remove_mark(l.c_str(), 0), 0);
    EXPECT_NE(app_plist_move(0, 0, 1), 0);
    EXPECT_NE(app_plist_remove(l.c_str()), 0);
    EXPECT_NE(app_plist_remove_empty(), 0);
    EXPECT_EQ(app_plist_get_count(), 1);
    // Print orders: the card's orders are read, changes are refused and the
    // list in memory stays as the card has it.
    start_dpof();
    EXPECT_EQ(dpof_qty(kStill), 2);
    EXPECT_EQ(dpof_set(kStill, 5, 1), -1);
    EXPECT_EQ(dpof_set(kStill, 5, 0), -1);
    EXPECT_EQ(dpof_set(movie_path(1), 1, 1), -1);
    const std::u16string s = w(kStill);
    const mw_arg rm[2] = {a(s.c_str()), 1};
    EXPECT_EQ(mw_dpof_cmd(0xbe001008, a(rm), 0), -1);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100c, 0, 0), -1);
    EXPECT_EQ(dpof_qty(kStill), 2);
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), 2);
  });
  const std::string& log = dcfrig::log();
  EXPECT_NE(log.find("The Card's Write protect is on"), std::string::npos) << log;
  EXPECT_EQ(dcfrig::refused_writes('D'), 0u) << "a write reached the card";
  EXPECT_TRUE(fstest::read_file(img) == before) << "the card image changed";
  EXPECT_EQ(plrig::host_file(img, "MISC/AUTPRINT.MRK"), mrk_before);
  unlink(img.c_str());
}

TEST(WriteProtectedCard, DateIndexIsRefusedAndTheDatabaseStillReadsTheCard) {
  // A zero-length file and an empty folder: a writable
  // card's refresh would delete and remove them.
  const std::vector<File> files = {
      {"DCIM/100MEDIA/IMAG0001.JPG", 10, false, "2012-02-22"},
      {"DCIM/100MEDIA/IMAG0002.MP4", 10, false, "2012-02-20"},
      {"DCIM/100MEDIA/IMAG0003.JPG", 0},
      {"DCIM/101MEDIA/IMAG0004.JPG", 10, false, "2012-02-20"},
  };
  const std::string img = dcfrig::make_card("wp_dates.img", files, {"DCIM/102MEDIA"});
  const std::string before = fstest::read_file(img);
  dcfrig::Setup s;
  s.write_protect = true;
  s.flags = static_cast<uint32_t>(DCF_FLAGS_DEFAULT) | static_cast<uint32_t>(DCF_F_DATE_SORT);
  dcfrig::boot(img, s, [] {
    using dcfrig::cmd;
    // The date index cannot be kept: its set-up fails and date sorting is
    // switched off; date commands answer -1.
    uint32_t flags = 0;
    ASSERT_EQ(dmf_dcf_get(0xbc002006, a(&flags)), 0);
    EXPECT_EQ(flags & DCF_F_DATE_SORT, 0u);
    // Asking again initialises the drive again, with the same outcome.
    cmd(0xbc001040, {1, 'D'});
    ASSERT_EQ(dmf_dcf_get(0xbc002006, a(&flags)), 0);
    EXPECT_EQ(flags & DCF_F_DATE_SORT, 0u);
    uint32_t days = 0;
    EXPECT_EQ(cmd(0xbc001048, {3, a(&days)}), -1);
    EXPECT_EQ(cmd(0xbc00105b, {3, 2012, 2, 20}), -1);
    // The database still lists the card.
    EXPECT_EQ(dcfrig::count(3), 4);
    EXPECT_EQ(dcfrig::nav(0xbc001014, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(dcfrig::nav(0xbc001015, 3), "D:\\DCIM\\101MEDIA\\IMAG0004.JPG");
    // Creating and deleting fail and leave the count alone.
    int r = 0;
    dcfrig::create(0, "JPG", &r);
    EXPECT_LT(r, 0);
    const std::u16string p = w("D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_NE(cmd(0xbc00101c, {3, a(p.c_str())}), 0);
    EXPECT_EQ(dcfrig::count(3), 4);
  });
  const std::string& log = dcfrig::log();
  EXPECT_NE(log.find("init_date_sort_file: slot(3) is Write protected"), std::string::npos) << log;
  EXPECT_EQ(dcfrig::refused_writes('D'), 0u) << "a write reached the card";
  EXPECT_TRUE(fstest::read_file(img) == before) << "the card image changed";
  unlink(img.c_str());
}

}  // namespace
