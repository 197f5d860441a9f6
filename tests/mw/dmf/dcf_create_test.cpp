// File creation and numbering with small limits: the next folder when one
// is full, wrapping, the error results and status bits, pre-creation,
// segment and companion names, loop numbering; the names checked on the
// image with mdir.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "kernel.h"
#include "tests/support/test_tasks.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Creates a main file and writes it (as the recorder does); its name.
std::string record(uint32_t type, const char* ext, int* rc = nullptr, uint32_t size = 64) {
  // The result goes into a local first, so callers may leave rc out. A failed creation writes no
  // file and returns the empty name.
  int r = 0;
  const std::string name = create(type, ext, &r);
  if (rc) *rc = r;
  if (r == 0) {
    EXPECT_EQ(write_file(name, size), 0) << name;
  }
  return name;
}

bool valid_dcf(const std::string& path) {
  // The path must match from end to end: drive D, a folder number from 100 to 999 with five
  // characters, four characters and four digits, then an extension of one to four. The lower-case
  // _thm companion names would not pass. The pattern is compiled once and kept.
  static const std::regex re(R"(D:\\DCIM\\[1-9][0-9]{2}[A-Z0-9_]{5}\\[A-Z0-9_]{4}[0-9]{4}\.[A-Z0-9]{1,4})");
  return std::regex_match(path, re);
}

TEST(DcfCreate, NumbersRunAcrossKindsAndFoldersAndAreValidNames) {
  const std::string img = make_card("create.img", {});
  std::vector<std::string> names;
  boot(img, dcfrig::Setup{}, [&] {
    ASSERT_EQ(dmf_dcf_set(0xbc002001, 3), 0);  // three objects a folder
    for (const char* ext : {"JPG", "MP4", "WAV", "JPG", "AVI", "JPG", "MOV"}) {
      int rc = -9;
      // The first letter picks the root type: J gives 0 for stills, W gives 1 for sound, and the
      // rest, here MP4, AVI and MOV, give 2 for movies.
      names.push_back(record(ext[0] == 'J' ? 0 : ext[0] == 'W' ? 1 : 2, ext, &rc));
      EXPECT_EQ(rc, 0) << ext;
    }
    EXPECT_EQ(count(3), 7);
    // Root type 3 counts all kinds together, type 0 the three JPG files.
    EXPECT_EQ(count(0), 3);
  });
  // The kinds share one run of numbers. With three objects a folder, seven files fill 100 and 101
  // and put one in 102, and each new folder begins at 1 again.
  const std::vector<std::string> want = {"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", "D:\\DCIM\\100MEDIA\\IMAG0002.MP4",
                                         "D:\\DCIM\\100MEDIA\\IMAG0003.WAV", "D:\\DCIM\\101MEDIA\\IMAG0001.JPG",
                                         "D:\\DCIM\\101MEDIA\\IMAG0002.AVI", "D:\\DCIM\\101MEDIA\\IMAG0003.JPG",
                                         "D:\\DCIM\\102MEDIA\\IMAG0001.MOV"};
  EXPECT_EQ(names, want);
  for (const std::string& nm : names) EXPECT_TRUE(valid_dcf(nm)) << nm;
  const auto f101 = list(img, "DCIM/101MEDIA");
  EXPECT_TRUE(has(f101, "IMAG0001.JPG") && has(f101, "IMAG0002.AVI") && has(f101, "IMAG0003.JPG"));
  int st = -1;
  EXPECT_EQ((fsck(img, &st), st), 0);
}

// The default limit is 999 objects a folder, so this card is full without any parameter being set.
TEST(DcfCreate, FullFolderOf999GoesToTheNextFolder) {
  std::vector<File> files;
  for (int i = 1; i <= 999; ++i) {
    char nm[64];
    snprintf(nm, sizeof nm, "DCIM/100MEDIA/IMAG%04d.JPG", i);
    files.push_back({nm, 1});
  }
  const std::string img = make_card("full999.img", files);
  boot(img, dcfrig::Setup{}, [&] {
    EXPECT_EQ(count(3), 999);
    EXPECT_EQ(nav(0xbc001015, 3), "D:\\DCIM\\100MEDIA\\IMAG0999.JPG");
    // A new folder's numbers start again at 1.
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\101MEDIA\\IMAG0001.JPG");
    // The second file stays in the new folder and takes the next number there.
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\101MEDIA\\IMAG0002.JPG");
  });
  EXPECT_TRUE(has(list(img, "DCIM/101MEDIA"), "IMAG0002.JPG"));
}

TEST(DcfCreate, FoldersRunOutWrapOnceThenFailWithStatusBit) {
  const std::string img = make_card("wrap.img", {});
  boot(img, dcfrig::Setup{}, [&] {
    // One object a folder and a lowest folder of 997 leave room for exactly three files before the
    // folders run out.
    ASSERT_EQ(dmf_dcf_set(0xbc002001, 1), 0);  // one object a folder
    ASSERT_EQ(dmf_dcf_set(0xbc002005, 997), 0);
    // Folders 997, 998, 999, then none: flag 0x2 wraps once to 997.
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\997MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\998MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\999MEDIA\\IMAG0001.JPG");
    int rc = 0;
    // Uses create and not record, since a failed creation has no file to write.
    EXPECT_EQ(create(0, "JPG", &rc), "");
    EXPECT_EQ(rc, -2);
    // Bit 0 stands for the failure and bit 1 for its reason, matching the result -2.
    EXPECT_EQ(status() & 0x3u, 0x3u);  // failed, no folder left
    // A deleted object frees its folder's room.
    const std::u16string one = w("D:\\DCIM\\998MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(cmd(0xbc00101c, {3, a(one.c_str())}), 0);
    // The successful deletion clears the failure bit.
    EXPECT_EQ(status() & 0x1u, 0u);
    // 998 is now the one folder with room, and being empty it starts at number 1 again.
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\998MEDIA\\IMAG0001.JPG");
  });
}

// The card starts in folder 999, the last one, at number 9998. One more file uses up the numbers,
// and there is no higher folder to go to.
TEST(DcfCreate, NumbersRunOutWithStatusBitAndReuse) {
  const std::string img = make_card("numbers.img", {{"DCIM/999MEDIA/IMAG9998.JPG", 5}});
  boot(img, dcfrig::Setup{}, [&] {
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\999MEDIA\\IMAG9999.JPG");
    int rc = 0;
    EXPECT_EQ(create(0, "JPG", &rc), "");
    EXPECT_EQ(rc, -3);
    // Result -3 goes with bit 2, as -2 goes with bit 1 when the folders run out; 0x5 is that bit
    // together with the failure bit.
    EXPECT_EQ(status() & 0x5u, 0x5u);  // failed, no number left
    // Reuse 2: the lowest free number of the current folder.
    ASSERT_EQ(dmf_dcf_set(0xbc002004, 2), 0);
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\999MEDIA\\IMAG0001.JPG");
    // Number 1 was written by the call before, so the lowest free one is now 2.
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\999MEDIA\\IMAG0002.JPG");
    EXPECT_EQ(dmf_dcf_set(0xbc002004, 3), -1);  // loop numbering only by the record
    EXPECT_EQ(create(3, "JPG", &rc), "");       // root type 3 creates nothing
    EXPECT_EQ(rc, -1);
  });
}

TEST(DcfCreate, PreCreateReservesTheNameCreateUsesIt) {
  const std::string img = make_card("pre.img", {{"DCIM/100MEDIA/IMAG0041.JPG", 5}});
  boot(img, dcfrig::Setup{}, [&] {
    char16_t buf[200] = {0};
    const std::u16string e = w("MP4");
    // Reserves the number after the highest on the card, 41, without creating a file.
    EXPECT_EQ(cmd(0xbc00105f, {2, a(e.c_str()), a(buf), 200, 0}), 0);
    EXPECT_EQ(n(buf), "D:\\DCIM\\100MEDIA\\IMAG0042.MP4");
    EXPECT_EQ(cmd(0xbc00105f, {2, a(e.c_str()), a(buf), 200, 1}), -1);  // main files only
    // The creation takes the reserved 42 and does not go on to 43; the next file gets 43.
    EXPECT_EQ(record(2, "MP4"), "D:\\DCIM\\100MEDIA\\IMAG0042.MP4");
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\100MEDIA\\IMAG0043.JPG");
    // The numbering base: set forward, refused backward, reset.
    EXPECT_EQ(cmd(0xbc00102c, {3, dcfu_make_idx(100, 60)}), 0);
    // The base reads back as it was set. It is the last number taken, not the next one, so a base
    // of 60 makes the following file 61.
    EXPECT_EQ(cmd_value(0xbc00102d, 3, 3), static_cast<int>(dcfu_make_idx(100, 60)));
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\100MEDIA\\IMAG0061.JPG");
    // The base stands at 61 by now, so 10 lies behind it and is refused, and so is number 0.
    EXPECT_EQ(cmd(0xbc00102c, {3, dcfu_make_idx(100, 10)}), -1);
    EXPECT_EQ(cmd(0xbc00102c, {3, dcfu_make_idx(100, 0)}), -1);
  });
}

TEST(DcfCreate, SegmentAndCompanionNamesOfTheLastMovie) {
  const std::string img = make_card("segs.img", {});
  boot(img, dcfrig::Setup{}, [&] {
    const std::string mv = record(2, "MP4");
    EXPECT_EQ(mv, "D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    const std::u16string mvw = w(mv);
    EXPECT_EQ(cmd(0xbc001010, {3, a(mvw.c_str())}), 0);
    int rc = 0;
    // The last argument picks the kind of name: 1 asks for a segment of the last movie. Its name
    // is IM, two digits for the segment and the movie's four digits, so segment 1 of movie 1 is
    // IM010001.
    const std::string s1 = create(2, "MP4", &rc, 1);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s1, "D:\\DCIM\\100MEDIA\\IM010001.MP4");
    ASSERT_EQ(write_file(s1, 10), 0);
    const std::string s2 = create(2, "MP4", &rc, 1);
    EXPECT_EQ(s2, "D:\\DCIM\\100MEDIA\\IM020001.MP4");
    ASSERT_EQ(write_file(s2, 10), 0);
    // Three files: the movie itself and its two segments.
    EXPECT_EQ(cmd(0xbc00102b, {2, a(mvw.c_str())}), 3);
    // Segment names by number.
    char16_t buf[200];
    EXPECT_EQ(cmd(0xbc00102a, {2, a(mvw.c_str()), a(buf), 0, 2}), 0);
    EXPECT_EQ(n(buf), "D:\\DCIM\\100MEDIA\\IM020001.MP4");
    // There is no segment 3. The call fails and also empties the buffer, so the name of segment 2
    // does not linger there.
    EXPECT_EQ(cmd(0xbc00102a, {2, a(mvw.c_str()), a(buf), 0, 3}), -1);
    EXPECT_EQ(n(buf), "");
    // The small companion file; an existing one is moved aside.
    const std::string c = create(2, "MP4", &rc, 2);
    EXPECT_EQ(c, "D:\\DCIM\\100MEDIA\\IMAG0001_thm.MP4");
    ASSERT_EQ(write_file(c, 3), 0);
    // The same name comes back a second time because the existing companion is renamed first; the
    // listing at the end finds it as IMAG0001_thm_bak.MP4.
    EXPECT_EQ(create(2, "MP4", &rc, 2), c);
    ASSERT_EQ(write_file(c, 4), 0);
    // Kind 3 names the companion of the latest segment, kind 2 that of the movie itself. Kind 7 is
    // unknown and gives no name.
    EXPECT_EQ(create(2, "MP4", &rc, 3), "D:\\DCIM\\100MEDIA\\IM020001_thm.MP4");
    EXPECT_EQ(create(2, "MP4", &rc, 7), "");
    // Derived names.
    EXPECT_EQ(cmd(0xbc001026, {6, a(buf), 0, a(mvw.c_str())}), 0);
    EXPECT_EQ(n(buf), "D:\\DCIM\\100MEDIA\\IMAG0001.THM");
    EXPECT_EQ(cmd(0xbc001026, {5, a(buf), 0, a(mvw.c_str())}), -1);
    EXPECT_EQ(cmd(0xbc001028, {a(buf), 200, a(mvw.c_str())}), 0);
    EXPECT_EQ(n(buf), "D:\\DCIM\\100MEDIA\\IMAG0001.IDX");
    // The next command has its own set of kinds: it takes 9 for the _thm name and refuses 6, which
    // the command above accepts.
    EXPECT_EQ(cmd(0xbc001027, {9, a(buf), 0, a(mvw.c_str())}), 1);
    EXPECT_EQ(n(buf), "D:\\DCIM\\100MEDIA\\IMAG0001_thm.MP4");
    EXPECT_EQ(cmd(0xbc001027, {6, a(buf), 0, a(mvw.c_str())}), -1);
  });
  const auto f = list(img, "DCIM/100MEDIA");
  EXPECT_TRUE(has(f, "IMAG0001_thm_bak.MP4")) << ::testing::PrintToString(f);
  EXPECT_TRUE(has(f, "IM020001.MP4"));
}

TEST(DcfCreate, LoopNumberingReplacesOldFilesButNeverProtectedOnes) {
  const std::string img = make_card(
      "loop.img",
      {{"DCIM/100MEDIA/IMAG0001.JPG", 5}, {"DCIM/100MEDIA/IMAG0002.JPG", 5, true}, {"DCIM/100MEDIA/IMAG0003.JPG", 5}});
  boot(img, dcfrig::Setup{}, [&] {
    // The commands below read and write this record through its bare address, so the order and
    // widths of the fields have to match what they expect.
    struct {
      uint32_t flags;
      uint16_t max_file, total, max_dir, min_dir;
      uint8_t reuse, mode, exempt;
    } rec{};
    // The record is read whole, two fields are changed and it is written back, so the other
    // settings keep their values.
    ASSERT_EQ(cmd_value(0xbc001035, 0, a(&rec)), 0);
    EXPECT_EQ(rec.flags, DCF_FLAGS_DEFAULT);
    EXPECT_EQ(rec.max_file, 999);
    rec.max_file = 3;
    // Loop numbering can be chosen through the record, whereas dmf_dcf_set refuses the value 3.
    rec.reuse = 3;
    ASSERT_EQ(cmd_value(0xbc001034, 0, a(&rec)), 0);
    // Last created is 3: the loop goes to 1 (old file replaced); 2 is
    // protected and kept, so 3 is next.
    EXPECT_EQ(record(0, "JPG", nullptr, 77), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(record(0, "JPG", nullptr, 78), "D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    // Still three objects: each new file took the place of an old one.
    EXPECT_EQ(count(3), 3);
  });
  const auto f = list(img, "DCIM/100MEDIA");
  EXPECT_TRUE(has(f, "IMAG0002.JPG"));
  // The protected file must still be there and still carry its read-only attribute.
  EXPECT_NE(attrib(img, "DCIM/100MEDIA/IMAG0002.JPG").find("R"), std::string::npos);
}

TEST(DcfCreate, AFolderTakenFromTheSpareBitmapPrefetchesTheNextOne) {
  const std::string img = make_card(
      "spare.img",
      {{"DCIM/100MEDIA/IMAG0001.JPG", 5}, {"DCIM/101MEDIA/IMAG0001.JPG", 5}, {"DCIM/102MEDIA/IMAG0001.JPG", 5}});
  dcfrig::Setup s;
  // The braces turn the default flags into a plain uint32_t before the extra flag is added.
  s.flags = uint32_t{DCF_FLAGS_DEFAULT} | DCF_F_BASE_FREE;
  boot(img, s, [&] {
    dcfr* r = G_dcf->ctbl[0].root[3];
    ASSERT_NE(r->bm[DCF_BM_SPARE], nullptr);
    EXPECT_EQ(r->bm[DCF_BM_SPARE]->folder, 100u);  // the background refresh's folder with room
    // A base in folder 100 makes the spare bitmap the main one. The next spare is then looked for
    // in the background, so the test waits before it reads either of them.
    EXPECT_EQ(cmd(0xbc00102c, {3, dcfu_make_idx(100, 5)}), 0);
    dcf_wait_refresh_idle(10);
    EXPECT_EQ(r->bm[DCF_BM_MAIN]->folder, 100u);
    // Folder 100 is now in use, so the spare moves on to 101, the next folder with room.
    EXPECT_EQ(r->bm[DCF_BM_SPARE]->folder, 101u);
    EXPECT_EQ(record(0, "JPG"), "D:\\DCIM\\100MEDIA\\IMAG0006.JPG");
  });
}

TEST(DcfCreate, TwoTasksCreatingAtOnceGetDistinctNumbers) {
  const std::string img = make_card("twotask.img", {});
  std::vector<std::string> a_names, b_names, browsed;
  boot(img, dcfrig::Setup{}, [&] {
    // 25 objects at eight a folder need four folders, so the tasks meet three folder changes while
    // they run.
    ASSERT_EQ(dmf_dcf_set(0xbc002001, 8), 0);
    record(0, "JPG");  // folder changes on the way
    volatile int done = 0;
    // Each task fills its own vector, so the lists need no lock. The delay after each file lets
    // the other tasks run in between.
    auto worker = [&](std::vector<std::string>* out, uint32_t type, const char* ext) {
      for (int i = 0; i < 12; ++i) {
        out->push_back(record(type, ext));
        dly_tsk(1);
      }
      done = done + 1;
    };
    // The tasks hold references to locals of this block, and the wait further down keeps the block
    // alive until they have finished.
    testtasks::spawn(20, [&] { worker(&a_names, 0, "JPG"); });
    testtasks::spawn(20, [&] { worker(&b_names, 2, "MP4"); });
    // Playback browses at the same time: every name it gets is a whole one.
    testtasks::spawn(20, [&] {
      for (int i = 0; i < 30; ++i) {
        const std::string s = nav(0xbc001012, 3);
        // An empty name means the step gave no object, so it is left out. The names that remain
        // are checked after the run.
        if (!s.empty()) browsed.push_back(s);
        dly_tsk(1);
      }
      done = done + 1;
    });
    while (done < 3) dly_tsk(5);
    // The first file plus twelve from each of the two tasks.
    EXPECT_EQ(count(3), 25);
  });
  // Without at least one browsed name the check that follows would pass without testing anything.
  EXPECT_FALSE(browsed.empty());
  for (const auto& s : browsed) EXPECT_TRUE(valid_dcf(s)) << s;
  std::vector<std::string> all = a_names;
  all.insert(all.end(), b_names.begin(), b_names.end());
  std::vector<std::string> nums;
  for (const auto& s : all) {
    EXPECT_TRUE(valid_dcf(s)) << s;
    // Cuts off the dot and three letters. A still and a movie with the same number would differ in
    // the extension alone, and without it they show up as duplicates. The folder stays, since
    // numbers start again in each.
    nums.push_back(s.substr(0, s.size() - 4));  // folder and number
  }
  std::sort(nums.begin(), nums.end());
  // unique compares neighbours, so it relies on the sort above; it returns the end when nothing
  // was repeated.
  EXPECT_EQ(std::unique(nums.begin(), nums.end()), nums.end()) << ::testing::PrintToString(all);
  // 24 and not 25: the file made before the tasks started is in neither list.
  EXPECT_EQ(nums.size(), 24u);
}

}  // namespace
