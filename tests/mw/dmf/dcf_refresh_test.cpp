// Drive initialisation and refresh over card fixtures made with mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_pending.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

// Checks what drive initialisation makes of cards that hold leftovers, foreign names and
// incomplete movies, and how it keeps later searches current. A refresh reads the card and also
// changes it: empty files and folders go, and orphan segments get backup names. Tests therefore
// compare both the command answers given inside boot() and the image afterwards. Other cases
// follow the start and end messages of an unwaited refresh, the directory-search cache across
// changes, and the list that parks sizes by object index. Commands that step through objects rely
// on the current one left by the previous call.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Thirteen files give five objects: 0001, movie 0002 with its segment and companions, 0004, 0010
// and 0020. Left out are the empty 0003, the DSC prefix, the text file, the segment IM010007
// without a main file, and 100ABCDE, whose folder number 100 is already used by 100MEDIA.
std::vector<File> mixed_card() {
  return {
      {"DCIM/100MEDIA/IMAG0001.JPG", 100},      {"DCIM/100MEDIA/IMAG0002.MP4", 300},
      {"DCIM/100MEDIA/IM010002.MP4", 200},      {"DCIM/100MEDIA/IMAG0002.THM", 30},
      {"DCIM/100MEDIA/IMAG0002_thm.MP4", 40},   {"DCIM/100MEDIA/IMAG0003.JPG", 0},
      {"DCIM/100MEDIA/IMAG0004.JPG", 50, true}, {"DCIM/100MEDIA/DSC00001.JPG", 10},
      {"DCIM/100MEDIA/NOTES.TXT", 10},          {"DCIM/101MEDIA/IM010007.MP4", 70},
      {"DCIM/101MEDIA/IMAG0010.WAV", 20},       {"DCIM/102ABCDE/IMAG0020.JPG", 25},
      {"DCIM/100ABCDE/IMAG0005.JPG", 5},
  };
}

TEST(DcfRefresh, MixedCardGivesCountsFirstLastAndNames) {
  // Both extra folders are empty, but only 103MEDIA has a folder number, so it is removed and MISC
  // stays.
  const std::string img = make_card("mixed.img", mixed_card(), {"DCIM/103MEDIA", "DCIM/MISC"});
  boot(img, dcfrig::Setup{}, [] {
    EXPECT_EQ(count(3), 5);
    EXPECT_EQ(count(0), 3);  // 0001, 0004 and 102ABCDE/0020
    EXPECT_EQ(count(1), 1);
    EXPECT_EQ(count(2), 1);
    int segs = 0;
    EXPECT_EQ(nav(0xbc001014, 3, &segs), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(segs, 1);
    EXPECT_EQ(nav(0xbc001012, 3, &segs), "D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    // The main file and IM010002 make two segments.
    EXPECT_EQ(segs, 2);
    uint32_t size = 0;
    const std::u16string mv = w("D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    EXPECT_EQ(cmd(0xbc00101a, {2, a(mv.c_str()), a(&size)}), 0);
    // 300 + 200 bytes; the thumbnails of 30 and 40 bytes are not included.
    EXPECT_EQ(size, 500u);
    EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\100MEDIA\\IMAG0004.JPG");
    EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\101MEDIA\\IMAG0010.WAV");
    EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\102ABCDE\\IMAG0020.JPG");
    EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");  // wraps
    EXPECT_EQ(nav(0xbc001013, 3), "D:\\DCIM\\102ABCDE\\IMAG0020.JPG");
    EXPECT_EQ(nav(0xbc001015, 3), "D:\\DCIM\\102ABCDE\\IMAG0020.JPG");
    // 9 is neither possible answer, so a command that leaves the variable alone is noticed.
    uint32_t ro = 9;
    const std::u16string p4 = w("D:\\DCIM\\100MEDIA\\IMAG0004.JPG");
    EXPECT_EQ(cmd(0xbc001019, {0, a(p4.c_str()), a(&ro)}), 0);
    EXPECT_EQ(ro, 1u);
    uint32_t any = 0;
    EXPECT_EQ(cmd(0xbc00101f, {3, a(&any)}), 0);
    EXPECT_EQ(any, 1u);
    uint64_t total = 0;
    EXPECT_EQ(cmd(0xbc00101e, {3, a(&total)}), 0);
    EXPECT_EQ(total, 100u + 500u + 50u + 20u + 25u);
    const std::u16string first = w("D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(cmd(0xbc001016, {3, a(first.c_str())}), 1);
    EXPECT_EQ(cmd(0xbc001017, {3, a(first.c_str())}), 0);
    // Positions start at 0 and skip the removed number 3: 0001 is 0, 0002 is 1 and 0004 is 2.
    EXPECT_EQ(cmd(0xbc00101b, {3, a(p4.c_str())}), 2);
    EXPECT_EQ(cmd_value(0xbc001076, 3, 3), 3);  // 100 (twice on the card), 101, 102
  });
  // Zero-length file removed, orphan segment renamed, empty folder removed.
  const auto f100 = list(img, "DCIM/100MEDIA");
  EXPECT_FALSE(has(f100, "IMAG0003.JPG"));
  EXPECT_TRUE(has(f100, "IMAG0004.JPG"));
  const auto f101 = list(img, "DCIM/101MEDIA");
  EXPECT_TRUE(has(f101, "IM010007_bak.MP4")) << ::testing::PrintToString(f101);
  EXPECT_FALSE(has(f101, "IM010007.MP4"));
  const auto dcim = list(img, "DCIM");
  EXPECT_FALSE(has(dcim, "103MEDIA")) << ::testing::PrintToString(dcim);
  EXPECT_TRUE(has(dcim, "MISC"));
  int st = -1;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
}

TEST(DcfRefresh, OrphansTakeTheNextFreeBackupNameOrKeepTheirsWithStrictNumbering) {
  // The card has two segments without a main file. IM010007 already has a _bak file next to it, so
  // its backup name is taken, and IM020009 is read-only.
  const std::vector<File> files = {{"DCIM/100MEDIA/IMAG0001.JPG", 10},
                                   {"DCIM/100MEDIA/IM010007.MP4", 70},
                                   {"DCIM/100MEDIA/IM010007_bak.MP4", 7},
                                   {"DCIM/100MEDIA/IM020009.MP4", 9, true}};
  const std::string img = make_card("orphans.img", files);
  boot(img, dcfrig::Setup{}, [] { EXPECT_EQ(count(3), 1); });
  const auto f = list(img, "DCIM/100MEDIA");
  // With _bak in use the name goes on to _b00, and the older backup is left untouched.
  EXPECT_TRUE(has(f, "IM010007_b00.MP4")) << ::testing::PrintToString(f);
  EXPECT_TRUE(has(f, "IM010007_bak.MP4"));
  EXPECT_TRUE(has(f, "IM020009_bak.MP4"));  // protected: made writable first
  // The first run renamed files on its image, so the strict run needs a fresh card.
  const std::string img2 = make_card("orphans4.img", files);
  dcfrig::Setup s;
  s.flags = uint32_t{DCF_FLAGS_DEFAULT} | DCF_F_STRICT_NEXT;
  // The orphans keep their names here, yet they still do not count as objects.
  boot(img2, s, [] { EXPECT_EQ(count(3), 1); });
  const auto g = list(img2, "DCIM/100MEDIA");
  EXPECT_TRUE(has(g, "IM010007.MP4")) << ::testing::PrintToString(g);
  EXPECT_TRUE(has(g, "IM020009.MP4"));
}

TEST(DcfRefresh, ForeignFoldersAreListedButGetNoNewFiles) {
  const std::string img = make_card(
      "foreign.img",
      {{"DCIM/100ABCDE/IMAG0001.JPG", 10}, {"DCIM/100ABCDE/IMAG0002.JPG", 10}, {"DCIM/101XYZ_1/IMAG0003.JPG", 10}});
  boot(img, dcfrig::Setup{}, [] {
    EXPECT_EQ(count(3), 3);
    EXPECT_EQ(nav(0xbc001014, 3), "D:\\DCIM\\100ABCDE\\IMAG0001.JPG");
    int rc = 0;
    // Both folders on the card have suffixes other than MEDIA, so the new file gets its own
    // folder. Its number is one above the highest, 101, and file numbers start again at 0001.
    EXPECT_EQ(create(0, "JPG", &rc), "D:\\DCIM\\102MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(rc, 0);
  });
  EXPECT_TRUE(has(list(img, "DCIM"), "102MEDIA"));
  EXPECT_TRUE(has(list(img, "DCIM"), "100ABCDE"));
}

TEST(DcfRefresh, AProtectedMovieProtectsAllItsFiles) {
  // Only the main file is read-only on the card; the segment and the thumbnail must get the
  // attribute from the refresh.
  const std::string img = make_card("romovie.img", {{"DCIM/100MEDIA/IMAG0001.MP4", 10, true},
                                                    {"DCIM/100MEDIA/IM010001.MP4", 10},
                                                    {"DCIM/100MEDIA/IMAG0001.THM", 10}});
  boot(img, dcfrig::Setup{}, [] {
    EXPECT_EQ(count(3), 1);
    const std::u16string mv = w("D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    EXPECT_EQ(cmd(0xbc00101c, {3, a(mv.c_str())}), -1);
  });
  for (const char* f : {"DCIM/100MEDIA/IM010001.MP4", "DCIM/100MEDIA/IMAG0001.THM"}) {
    const std::string out = attrib(img, f);
    // An R ahead of the colon is an attribute. When there is none, find() gives npos and the
    // comparison fails.
    EXPECT_LT(out.find('R'), out.find(':')) << f << ": " << out;
  }
}

// The listener is a plain function without a context argument, so the codes are gathered in a
// global that the test clears before booting.
std::vector<uint32_t> g_msgs;
int on_msg(uint32_t code, uint32_t, uint32_t) {
  g_msgs.push_back(code);
  return 0;
}

TEST(DcfRefresh, AnUnwaitedRefreshTellsTheApplicationItStartedAndEnded) {
  const std::string img =
      make_card("msgs.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10}, {"DCIM/101MEDIA/IMAG0002.JPG", 10}});
  dcfrig::Setup s;
  // No initialisation at boot, so the messages recorded come from the refresh command below.
  s.init = false;
  g_msgs.clear();
  boot(img, s, [] {
    // The message manager has to be up before a listener can be added.
    ASSERT_EQ(mw_msgmgr_init(), 0);
    // Being static, the listener stays valid after the callback has returned, since it is
    // registered by address.
    static const MW_MSG_LISTENER l = {0xff, 0xffff, on_msg};
    ASSERT_GE(mw_msgmgr_add_listener(&l), 0);
    char16_t drive[3] = u"D:";
    EXPECT_EQ(cmd_value(0xbc001031, 0, a(drive)), 0);
    dcf_wait_refresh_idle(10);
    // Gives the messages time to reach on_msg() after the refresh has gone idle.
    dly_tsk(50);
    EXPECT_EQ(count(3), 2);
  });
  // One start and one end message are expected, in this order and with nothing else between or
  // after them.
  EXPECT_EQ(g_msgs, (std::vector<uint32_t>{0xc100000d, 0xc100000e}));
}

// The pending list in the kernel (its nodes come from pool 1).
TEST(DcfRefresh, LongMovieFolderNamesCountOnlyWithTheirFlag) {
  // 100MEDIA_HOLIDAY has a suffix longer than the folder record's 8 units:
  // its paths use the short name mtools gave it.
  const std::vector<File> files = {{"DCIM/100MEDIA_HOLIDAY/IMAG0001.MP4", 10},
                                   {"DCIM/101MOVIE_1/IMAG0002.MP4", 20},
                                   {"DCIM/101MOVIE_1/IMAG0003.MP4", 30},
                                   {"DCIM/102MEDIA/IMAG0004.JPG", 40}};
  const std::string img = make_card("longdir.img", files);
  // mdir lines: short name, <DIR>, date, time and the long name.
  std::string alias;
  // The line for the long folder begins with its short name, so the text up to the first space is
  // the alias used in the paths below.
  std::istringstream dir(fstest::run("mdir -i '" + img + "' ::/DCIM").output);
  for (std::string line; std::getline(dir, line);)
    if (line.find("HOLIDAY") != std::string::npos) alias = line.substr(0, line.find(' '));
  ASSERT_FALSE(alias.empty()) << "mtools gave the long folder no short name";
  struct Run {
    uint32_t flags;
    int objects;
    std::string first;
  };
  // Both runs share one image. The run without the flag comes first and leaves the long folders
  // alone; the second one deletes a file. Without the flag 101MOVIE_1 is left out too, so only the
  // still in 102MEDIA counts.
  for (const Run& run : {Run{0, 1, "D:\\DCIM\\102MEDIA\\IMAG0004.JPG"},
                         Run{DCF_F_LONG_DIR, 4, "D:\\DCIM\\" + alias + "\\IMAG0001.MP4"}}) {
    dcfrig::Setup s;
    s.flags = static_cast<uint32_t>(DCF_FLAGS_DEFAULT) | run.flags;
    boot(img, s, [&] {
      EXPECT_EQ(count(3), run.objects) << std::hex << run.flags;
      EXPECT_EQ(nav(0xbc001014, 3), run.first);
      // The first run has a single object, so the stepping and deleting below apply only with the
      // flag.
      if (!run.flags) return;
      EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\101MOVIE_1\\IMAG0002.MP4");
      // A new recording goes on in the highest folder; deleting through
      // the short-name path removes the file from the long folder.
      const std::u16string p = w("D:\\DCIM\\" + alias + "\\IMAG0001.MP4");
      EXPECT_EQ(cmd(0xbc00101c, {3, a(p.c_str())}), 0);
      EXPECT_EQ(count(3), 3);
    });
  }
  // The deleted file was the only one in its folder, so an empty listing is accepted as well.
  EXPECT_TRUE(list(img, "DCIM/100MEDIA_HOLIDAY").empty() || !has(list(img, "DCIM/100MEDIA_HOLIDAY"), "IMAG0001.MP4"));
  EXPECT_TRUE(has(list(img, "DCIM/101MOVIE_1"), "IMAG0003.MP4"));
  unlink(img.c_str());
}

// Names of a folder as the file API finds them for a name-mask pattern, and
// whether the directory-search cache answered.
std::vector<std::string> masked(const std::string& pattern, bool* fast) {
  std::vector<std::string> out;
  FF_DTA* d = new FF_DTA;
  const std::u16string p = w(pattern);
  // The search goes on until a call returns non-zero, so a pattern without a match gives an empty
  // vector.
  for (int r = ff_fsfirst(p.c_str(), 0x61, d); r == 0; r = ff_fsnext(d)) out.push_back(n(dcfu_dta_name(d)));
  // The flag is read from the search record after the last call and before the record is freed.
  if (fast) *fast = d->fs.fast == 1;
  delete d;
  // Sorting makes the result independent of the order in the directory.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DcfSearchCache, BuiltAtRefreshAndNeverAnswersFromBeforeAChange) {
  std::vector<File> files;
  // Files 1 to 40 go to folder 100 and 41 to 50 to folder 101. Each file is as long as its number,
  // so together they hold 1275 bytes.
  for (int i = 1; i <= 50; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "DCIM/%sMEDIA/IMAG%04d.JPG", i <= 40 ? "100" : "101", i);
    files.push_back({b, static_cast<uint32_t>(i)});
  }
  const std::string img = make_card("cache.img", files);
  boot(img, dcfrig::Setup{}, [] {
    // The refresh left the cache on the highest folder.
    bool fast = false;
    // The four question marks cover the prefix, leaving the number 0045 to select the file.
    EXPECT_EQ(masked("D:\\DCIM\\101MEDIA\\????0045*", &fast), std::vector<std::string>{"IMAG0045.JPG"});
    EXPECT_TRUE(fast) << "the cache does not answer for the highest folder";
    EXPECT_EQ(masked("D:\\DCIM\\101MEDIA\\????*", nullptr).size(), 10u);
    // A new recording is seen at once, with its size once the sizes are applied.
    int r = 0;
    const std::string made = create(0, "JPG", &r);
    ASSERT_EQ(made, "D:\\DCIM\\101MEDIA\\IMAG0051.JPG") << log();
    ASSERT_EQ(write_file(made, 1000), 0);
    EXPECT_EQ(nav(0xbc001011, 3), made);
    // The size of the new file has to be applied before the total is asked for; the sum is then
    // 1275 + 1000.
    EXPECT_EQ(cmd_value(0xbc00105a, 0, 0), 0);
    uint64_t total = 0;
    EXPECT_EQ(cmd(0xbc00101e, {3, a(&total)}), 0);
    EXPECT_EQ(total, 1275u + 1000u);
    // Protecting and deleting: the next searches see the change.
    const std::u16string p51 = w(made), p45 = w("D:\\DCIM\\101MEDIA\\IMAG0045.JPG");
    EXPECT_EQ(cmd(0xbc001018, {3, a(p51.c_str()), 1}), 0);
    uint32_t ro = 0;
    EXPECT_EQ(cmd(0xbc001019, {3, a(p51.c_str()), a(&ro)}), 0);
    EXPECT_EQ(ro, 1u);
    EXPECT_EQ(cmd(0xbc00101c, {3, a(p45.c_str())}), 0);
    // A cache still holding the folder from before the deletion would find 0045 here.
    EXPECT_TRUE(masked("D:\\DCIM\\101MEDIA\\????0045*", nullptr).empty());
    EXPECT_EQ(nav(0xbc001015, 3), made);
    EXPECT_EQ(nav(0xbc001013, 3), "D:\\DCIM\\101MEDIA\\IMAG0050.JPG");
    // Browsing into the other folder builds the cache there.
    EXPECT_EQ(nav(0xbc001014, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(masked("D:\\DCIM\\100MEDIA\\????0007*", &fast), std::vector<std::string>{"IMAG0007.JPG"});
    EXPECT_TRUE(fast);
    // Fifty files, one recorded and one deleted.
    EXPECT_EQ(count(3), 50);
  });
  EXPECT_NE(log().find("DCF: start to do ff_set_search_cache"), std::string::npos);
  EXPECT_NE(attrib(img, "DCIM/101MEDIA/IMAG0051.JPG").find('R'), std::string::npos);
  int st = 0;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
  unlink(img.c_str());
}

TEST(PendingList, ParksSizesAndReleases) {
  const std::string img = dcfrig::make_card("pending.img", {});
  dcfrig::Setup s;
  // The list is used directly, so the drive needs no initialisation.
  s.init = false;
  dcfrig::boot(img, s, [] {
    dcf_pending* head = nullptr;
    EXPECT_EQ(dcfu_pending_add(&head, dcfu_make_idx(100, 5), 100), 0);
    EXPECT_EQ(dcfu_pending_add(&head, dcfu_make_idx(100, 7), 7), 0);
    // Index 5 is parked a second time with another entry in between, so looking it up must add 100
    // and 200.
    EXPECT_EQ(dcfu_pending_add(&head, dcfu_make_idx(100, 5), 200), 0);
    EXPECT_EQ(dcfu_pending_add(&head, dcfu_make_idx(100, 9), 9), 0);
    EXPECT_EQ(check_pending_dcf_ele(&head, dcfu_make_idx(100, 5)), 300u);
    // The lookup also takes the entries out, so asking again gives 0.
    EXPECT_EQ(check_pending_dcf_ele(&head, dcfu_make_idx(100, 5)), 0u);
    EXPECT_EQ(check_pending_dcf_ele(&head, dcfu_make_idx(100, 9)), 9u);  // the tail
    ASSERT_NE(head, nullptr);
    // The first and last entries are gone, which leaves 7 as both head and tail.
    EXPECT_EQ(head->idx, dcfu_make_idx(100, 7));
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(release_pending_list(&head), 0);
    EXPECT_EQ(head, nullptr);
  });
}

}  // namespace
