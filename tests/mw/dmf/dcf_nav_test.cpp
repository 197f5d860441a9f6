// Navigation, protection and deletion, checked on the image with mattrib,
// mdir and fsck.fat -n; typed roots; the zero-length file of a recording in
// progress; a re-initialisation during a background refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/support/test_tasks.h"

namespace {

using namespace dcfrig;

// Runs navigation, protection and deletion commands on card images, then reads the images back to
// see that the medium agrees with the answers. Commands go out inside the boot() callback; list(),
// attrib() and fsck() look at the image once it has returned. Root type 3 covers the objects of
// the whole drive, while types 0, 1 and 2 cover stills, sounds and movies. Stepping depends on the
// current object left by the call before. The last tests start an initialisation while a file is
// open for writing or a background refresh is running.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Attribute letters stand ahead of the path, so an R counts only before the first colon; a later
// one may belong to the file name. Without an R, find() gives npos, which is less than nothing,
// and the result is false.
bool read_only(const std::string& img, const std::string& path) {
  const std::string out = attrib(img, path);
  return out.size() > 2 && out.find('R') < out.find(':');
}

// Eleven files make five objects. Movie 0002 alone takes seven of them: the main file, segments
// IM01 to IM04 and two thumbnail companions. The segments are 100 bytes and the companions 5, so a
// size shows which files were added up.
std::vector<File> movie_card() {
  return {
      {"DCIM/100MEDIA/IMAG0001.JPG", 10},  {"DCIM/100MEDIA/IMAG0002.MP4", 100},   {"DCIM/100MEDIA/IM010002.MP4", 100},
      {"DCIM/100MEDIA/IM020002.MP4", 100}, {"DCIM/100MEDIA/IM030002.MP4", 100},   {"DCIM/100MEDIA/IM040002.MP4", 100},
      {"DCIM/100MEDIA/IMAG0002.THM", 5},   {"DCIM/100MEDIA/IMAG0002_thm.MP4", 5}, {"DCIM/100MEDIA/IMAG0003.JPG", 10},
      {"DCIM/101MEDIA/IMAG0004.JPG", 10},  {"DCIM/101MEDIA/IMAG0005.WAV", 10}};
}

TEST(DcfNav, ProtectAndDeleteShowOnTheImage) {
  const std::string img = make_card("protect.img", movie_card());
  boot(img, dcfrig::Setup{}, [] {
    const std::u16string mv = w("D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    const std::u16string j3 = w("D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    EXPECT_EQ(count(3), 5);
    // Protect the movie: every file of it; deleting it then fails.
    EXPECT_EQ(cmd(0xbc001018, {3, a(mv.c_str()), 1}), 0);
    // Starts at the opposite of the expected answer, so the check passes only if the command
    // writes it.
    uint32_t ro = 0;
    EXPECT_EQ(cmd(0xbc001019, {3, a(mv.c_str()), a(&ro)}), 0);
    EXPECT_EQ(ro, 1u);
    EXPECT_EQ(cmd(0xbc00101c, {3, a(mv.c_str())}), -1);
    EXPECT_EQ(cmd(0xbc00102f, {3, a(mv.c_str()), 0, 1}), 1);  // checked: locked
    // The refused deletion must not have changed the count.
    EXPECT_EQ(count(3), 5);
    // A still image: protect, unprotect, delete.
    EXPECT_EQ(cmd(0xbc001018, {0, a(j3.c_str()), 1}), 0);
    // Protection has to come off first, since a protected object refuses deletion as the movie did
    // above.
    EXPECT_EQ(cmd(0xbc001018, {0, a(j3.c_str()), 0}), 0);
    EXPECT_EQ(cmd(0xbc00101c, {0, a(j3.c_str())}), 0);
    EXPECT_EQ(count(3), 4);
    // Stills 0001, 0003 and 0004 were there; 0003 is gone.
    EXPECT_EQ(count(0), 2);
    // Segment 2 of a 5-segment movie (unprotected first): 2, 3 and 4 go.
    EXPECT_EQ(cmd(0xbc001018, {3, a(mv.c_str()), 0}), 0);
    const std::u16string seg2 = w("D:\\DCIM\\100MEDIA\\IM020002.MP4");
    // The main file counts as a segment, so IM01 to IM04 bring the number to 5.
    EXPECT_EQ(cmd(0xbc00102b, {2, a(mv.c_str())}), 5);
    EXPECT_EQ(cmd(0xbc00101c, {2, a(seg2.c_str())}), 0);
    EXPECT_EQ(cmd(0xbc00102b, {2, a(mv.c_str())}), 2);
    uint32_t size = 0;
    EXPECT_EQ(cmd(0xbc00101a, {2, a(mv.c_str()), a(&size)}), 0);
    // The main file and IM01 remain at 100 bytes each; the 5-byte companions are not part of the
    // size.
    EXPECT_EQ(size, 200u);
    // Losing segments does not remove the movie, which is still one object.
    EXPECT_EQ(count(3), 4);
  });
  const auto f = list(img, "DCIM/100MEDIA");
  EXPECT_FALSE(has(f, "IMAG0003.JPG"));
  EXPECT_TRUE(has(f, "IM010002.MP4"));
  EXPECT_FALSE(has(f, "IM020002.MP4"));
  EXPECT_FALSE(has(f, "IM040002.MP4"));
  EXPECT_FALSE(read_only(img, "DCIM/100MEDIA/IMAG0002.MP4"));
  int st = -1;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
}

TEST(DcfNav, ProtectedStaysOnTheImageAndWholeObjectsGo) {
  const std::string img = make_card("delete.img", movie_card());
  boot(img, dcfrig::Setup{}, [] {
    const std::u16string mv = w("D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    const std::u16string j1 = w("D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(cmd(0xbc001018, {0, a(j1.c_str()), 1}), 0);
    // Deleting by the main file's name takes all seven files of the movie, as the listing after
    // boot() confirms.
    EXPECT_EQ(cmd(0xbc00101c, {3, a(mv.c_str())}), 0);  // with segments and companions
    EXPECT_EQ(count(3), 4);
    EXPECT_EQ(nav(0xbc001014, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    // The next object after 0001 is 0003, because number 2 no longer exists.
    EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    // The last object of folder 101 goes: the folder goes too (flag 0x1000).
    const std::u16string j4 = w("D:\\DCIM\\101MEDIA\\IMAG0004.JPG");
    const std::u16string s5 = w("D:\\DCIM\\101MEDIA\\IMAG0005.WAV");
    EXPECT_EQ(cmd(0xbc00101c, {3, a(j4.c_str())}), 0);
    EXPECT_EQ(cmd(0xbc00101c, {3, a(s5.c_str())}), 0);
    // Four objects were left after the movie went, and both of folder 101 are now deleted.
    EXPECT_EQ(count(3), 2);
    // Protect all, then unprotect all.
    EXPECT_EQ(cmd(0xbc001036, {3, 1}), 0);
    uint32_t any = 0;
    EXPECT_EQ(cmd(0xbc00101f, {3, a(&any)}), 0);
    EXPECT_EQ(any, 1u);
    EXPECT_EQ(cmd(0xbc001036, {3, 0}), 0);
    EXPECT_EQ(cmd(0xbc00101f, {3, a(&any)}), 0);
    EXPECT_EQ(any, 0u);
    // Everything was unprotected just before, so on the image exactly this still must be read-only
    // while 0003 is not.
    EXPECT_EQ(cmd(0xbc001018, {0, a(j1.c_str()), 1}), 0);
  });
  const auto f = list(img, "DCIM/100MEDIA");
  for (const char* gone : {"IMAG0002.MP4", "IM010002.MP4", "IM040002.MP4", "IMAG0002.THM", "IMAG0002_thm.MP4"})
    EXPECT_FALSE(has(f, gone)) << gone;
  EXPECT_TRUE(has(f, "IMAG0001.JPG"));
  EXPECT_TRUE(read_only(img, "DCIM/100MEDIA/IMAG0001.JPG"));
  EXPECT_FALSE(read_only(img, "DCIM/100MEDIA/IMAG0003.JPG"));
  EXPECT_FALSE(has(list(img, "DCIM"), "101MEDIA"));
  int st = -1;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
}

TEST(DcfNav, DeleteAllKeepsProtectedUnlessAsked) {
  const std::string img = make_card("delall.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10},
                                                   {"DCIM/100MEDIA/IMAG0002.AC3", 10},
                                                   {"DCIM/100MEDIA/IMAG0003.M2TS", 10},
                                                   {"DCIM/100MEDIA/IMAG0004.3GP", 10},
                                                   {"DCIM/100MEDIA/IMAG0005.JPG", 10, true},
                                                   {"DCIM/100MEDIA/IMAG0006.MP3", 10}});
  boot(img, dcfrig::Setup{}, [] {
    EXPECT_EQ(count(3), 6);  // AC3, M2TS, 3GP and MP3 are objects too
    // The .M2TS and .3GP files are the two movies.
    EXPECT_EQ(count(2), 2);
    // With 0 as the second argument protected files stay, so only 0005 survives; the later call
    // with 1 takes it as well.
    EXPECT_EQ(cmd(0xbc001030, {3, 0}), 0);
    char16_t drive[3] = u"D:";
    // The drive is initialised anew, so the count below comes from what is really on the card.
    EXPECT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
    EXPECT_EQ(count(3), 1);
    EXPECT_EQ(nav(0xbc001014, 3), "D:\\DCIM\\100MEDIA\\IMAG0005.JPG");
    EXPECT_EQ(cmd(0xbc001030, {3, 1}), 0);
    EXPECT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
    EXPECT_EQ(count(3), 0);
    EXPECT_EQ(nav(0xbc001014, 3), "");
  });
  // Emptied, the folder went too (flag 0x1000).
  EXPECT_FALSE(has(list(img, "DCIM"), "100MEDIA"));
}

// An AVCHD clip is the .MTS file with its clip information beside it: the
// object is named by the clip, and deleting all takes both.
TEST(DcfNav, AnAvchdClipIsNamedByItsMtsFile) {
  const std::string img = make_card(
      "mts.img",
      {{"DCIM/100MEDIA/IMAG0001.MP4", 10}, {"DCIM/100MEDIA/IMAG0002.MTS", 6144}, {"DCIM/100MEDIA/IMAG0002.IFO", 500}});
  boot(img, dcfrig::Setup{}, [] {
    // The .IFO file is not an object of its own.
    EXPECT_EQ(count(2), 2);
    EXPECT_EQ(nav(0xbc001015, 2), "D:\\DCIM\\100MEDIA\\IMAG0002.MTS");
    EXPECT_EQ(nav(0xbc001013, 2), "D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    EXPECT_EQ(cmd(0xbc001030, {2, 0}), 0);
  });
  const auto f = list(img, "DCIM/100MEDIA");
  EXPECT_FALSE(has(f, "IMAG0002.MTS"));
}

TEST(DcfNav, TypedRootsCountAndBrowseTheirOwnKinds) {
  const std::string img = make_card("typed.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10},
                                                  {"DCIM/100MEDIA/MOVI0002.MP4", 20},
                                                  {"DCIM/100MEDIA/SOND0003.WAV", 30},
                                                  {"DCIM/100MEDIA/IMAG0004.JPG", 40},
                                                  {"DCIM/101MEDIA/MOVI0001.MOV", 50}});
  dcfrig::Setup s;
  // Without a real root the file prefix decides which root a file belongs to, so each kind gets
  // its own here.
  s.real_root = false;
  s.prefixes[1] = "SOND";
  s.prefixes[2] = "MOVI";
  boot(img, s, [] {
    EXPECT_EQ(count(0), 2);
    EXPECT_EQ(count(1), 1);
    EXPECT_EQ(count(2), 2);
    EXPECT_EQ(nav(0xbc001014, 2), "D:\\DCIM\\100MEDIA\\MOVI0002.MP4");
    EXPECT_EQ(nav(0xbc001012, 2), "D:\\DCIM\\101MEDIA\\MOVI0001.MOV");
    // Wraps from the last movie to the first without passing through the stills or the sound.
    EXPECT_EQ(nav(0xbc001012, 2), "D:\\DCIM\\100MEDIA\\MOVI0002.MP4");
    EXPECT_EQ(nav(0xbc001015, 0), "D:\\DCIM\\100MEDIA\\IMAG0004.JPG");
    // Shared folders: the next still takes a number no root of the group holds.
    int rc = 0;
    // The highest folder, 101, holds only MOVI0001, so the new still becomes 0002 there, although
    // the still root already reaches 0004 in folder 100.
    EXPECT_EQ(create(0, "JPG", &rc), "D:\\DCIM\\101MEDIA\\IMAG0002.JPG");
    EXPECT_EQ(rc, 0);
    char16_t path[200];
    // This command gives the first folder and 0xbc001071 each following one. After the last folder
    // the result is -1 and the path is emptied.
    EXPECT_EQ(cmd(0xbc001070, {2, a(path)}), 1);
    EXPECT_EQ(n(path), "D:\\DCIM\\100MEDIA");
    EXPECT_EQ(cmd(0xbc001071, {2, a(path)}), 1);
    EXPECT_EQ(n(path), "D:\\DCIM\\101MEDIA");
    EXPECT_EQ(cmd(0xbc001071, {2, a(path)}), -1);
    EXPECT_EQ(n(path), "");
    EXPECT_EQ(cmd_value(0xbc001076, 2, 2), 2);
  });
}

// A recording that has created its file but not written yet: a refresh
// must neither delete the file nor hand its number out again.
TEST(DcfNav, ReinitKeepsTheEmptyFileOfARecordingInProgress) {
  const std::string img =
      make_card("rec0.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10}, {"DCIM/100MEDIA/IMAG0002.JPG", 0}});
  boot(img, dcfrig::Setup{}, [] {
    EXPECT_EQ(count(3), 1);  // the empty leftover went
    int rc = 0;
    const std::string name = create(2, "MP4", &rc);
    // Number 2 is free again because the empty IMAG0002.JPG was removed at initialisation.
    ASSERT_EQ(name, "D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    const std::u16string wn = w(name);
    // Opening for writing creates the file with length zero, the same state as a leftover that
    // initialisation would delete. The handle stays open across the next command.
    FF_FILE* f = ff_fopen(wn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    char16_t drive[3] = u"D:";
    EXPECT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
    // The empty movie counts beside still 0001, so its number stays taken and the next file gets
    // 0003.
    EXPECT_EQ(count(3), 2);
    EXPECT_EQ(create(0, "JPG", &rc), "D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    const std::string bytes(1000, 'm');
    // The handle opened before the initialisation must still accept data after it.
    EXPECT_EQ(ff_fwrite(bytes.data(), 1, 1000, f), 1000u);
    EXPECT_EQ(ff_fclose(f), 0);
  });
  EXPECT_TRUE(has(list(img, "DCIM/100MEDIA"), "IMAG0002.MP4"));
}

TEST(DcfNav, ReinitAbortsARunningBackgroundRefresh) {
  std::vector<File> files;
  // Forty folders of twenty files give 800 objects, enough work for the refresh to be caught while
  // it runs.
  for (int f = 100; f < 140; ++f)
    for (int i = 1; i <= 20; ++i) {
      char nm[64];
      snprintf(nm, sizeof nm, "DCIM/%03dMEDIA/IMAG%04d.JPG", f, i);
      files.push_back({nm, 1});
    }
  const std::string img = make_card("abort.img", files);
  dcfrig::Setup s;
  // The drive is left uninitialised at boot, so the test itself starts the first refresh.
  s.init = false;
  boot(img, s, [] {
    char16_t drive[3] = u"D:";
    // Without waiting: the background refresh starts on the older folders.
    EXPECT_EQ(cmd_value(0xbc001031, 0, a(drive)), 0);
    EXPECT_EQ(G_dcf->busy, 1);
    // Sleeping lets the background task run before the second initialisation arrives.
    dly_tsk(1);
    // Another initialisation asks it to stop and starts from scratch.
    EXPECT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
    // By the time the command returns, the busy state and bit 0 of ctrl must both be clear.
    EXPECT_EQ(G_dcf->busy, 0);
    EXPECT_EQ(G_dcf->ctrl & 1, 0);
    // Exactly 800 shows that folders read before the stop were neither counted twice nor lost.
    EXPECT_EQ(count(3), 800);
    EXPECT_EQ(nav(0xbc001014, 3), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(nav(0xbc001015, 3), "D:\\DCIM\\139MEDIA\\IMAG0020.JPG");
    EXPECT_EQ(nav(0xbc001013, 3), "D:\\DCIM\\139MEDIA\\IMAG0019.JPG");
  });
}

}  // namespace
