// The DMF command set as a whole: codes without an operation, the status
// word, configuration parameters, index and name commands, prefixes and
// filters, insertion, appending, copies and moves between drives, sizes,
// the recovery check, positions; the application's configuration and
// wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/app/storage/app_dmf.h"
#include "src/app/record/app_rec_select.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
// Searches the whole log text for a fragment. The tests call it after boot has returned, so a
// message counts whenever it was written during the run.
bool logged(const std::string& line) { return log().find(line) != std::string::npos; }

TEST(DcfCmd, CodesWithoutOperationsFailAndTheStatusBitFollows) {
  const std::string img = make_card("codes.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10}});
  boot(img, dcfrig::Setup{}, [] {
    // Each of these codes gets root type 3 as its sole argument and must answer -1. On a mismatch
    // the code is printed in hex.
    for (uint32_t code : {0xbc00103eu, 0xbc00103fu, 0xbc001052u, 0xbc001059u, 0xbc001060u, 0xbc001066u, 0xbc001068u,
                          0xbc00106fu, 0xbc001077u, 0xbc00108fu, 0xbc001091u, 0xbc00100fu}) {
      EXPECT_EQ(cmd(code, {3}), -1) << std::hex << code;
    }
    // Bit 0 of the status word tells how the last command went: set after a failure, cleared by
    // the next success. The successful count below clears it, so the set bit after 0xbc001025
    // comes from that command and not from the loop.
    EXPECT_EQ(status() & 1u, 1u);
    EXPECT_EQ(count(3), 1);
    EXPECT_EQ(status() & 1u, 0u);
    EXPECT_EQ(cmd(0xbc001025, {3}), -1);
    EXPECT_EQ(status() & 1u, 1u);
    EXPECT_EQ(count(3), 1);
  });
  EXPECT_TRUE(logged("dmf_dcf_mod_filename: this command is no longer support, use move command instead."));
}

TEST(DcfCmd, ConfigurationParameters) {
  const std::string img = make_card("params.img", {});
  boot(img, dcfrig::Setup{}, [] {
    // Each row holds a value at the edge of the accepted range and its refused neighbour. The
    // first two rows and the reuse row test an upper edge (9999 passes, 10000 does not), the rows
    // with 900 and 100 a lower one.
    struct Case {
      uint32_t code, good, bad;
    } cases[] = {{0xbc002001, 9999, 10000},
                 {0xbc002002, 999, 1000},
                 {0xbc002003, 900, 899},
                 {0xbc002004, 2, 3},
                 {0xbc002005, 100, 99}};
    for (const Case& c : cases) {
      EXPECT_EQ(dmf_dcf_set(c.code, c.good), 0) << std::hex << c.code;
      uint32_t v = 0;
      EXPECT_EQ(dmf_dcf_get(c.code, a(&v)), 0);
      EXPECT_EQ(v, c.good);
      // A refused value must leave the stored one alone, so the parameter is read back and
      // compared with the good value again.
      EXPECT_EQ(dmf_dcf_set(c.code, c.bad), -1) << std::hex << c.code;
      EXPECT_EQ(dmf_dcf_get(c.code, a(&v)), 0);
      EXPECT_EQ(v, c.good);
    }
    EXPECT_EQ(dmf_dcf_set(0xbc002006, 0x3000 | 0xb), 0);
    uint32_t flags = 0;
    EXPECT_EQ(dmf_dcf_get(0xbc002006, a(&flags)), 0);
    EXPECT_EQ(flags, 0x100bu);  // 0x1000 clears 0x2000
    // The codes just outside the parameters used above: 0xbc002007 cannot be set and 0xbc002000
    // cannot be read.
    EXPECT_EQ(dmf_dcf_set(0xbc002007, 1), -1);
    EXPECT_EQ(dmf_dcf_get(0xbc002000, a(&flags)), -1);
    // Date sorting with its cache on a drive without a card: the date index
    // cannot be kept, the flag goes again.
    EXPECT_EQ(cmd(0xbc001040, {1, 'G'}), 0);
    // The command above answers 0 even though date sorting could not start, so the result has to
    // be read from the flags: bit 0x20 must be clear.
    EXPECT_EQ(dmf_dcf_get(0xbc002006, a(&flags)), 0);
    EXPECT_EQ(flags & 0x20u, 0u);
    uint32_t y = 0, m = 0, d = 0;
    // With date sorting off, a request for the current day fails and leaves its own message in the
    // log.
    EXPECT_EQ(cmd(0xbc001042, {3, a(&y), a(&m), a(&d)}), -1);
  });
  EXPECT_TRUE(logged("invalid max_file_num"));
  EXPECT_TRUE(logged("invalid reuse_fid value"));
  EXPECT_TRUE(logged("dmf_dcf_set:: Invalid Parameter type..."));
  EXPECT_TRUE(logged("Disabling Date sort mode due to initialize fail!!"));
  EXPECT_TRUE(logged("!!!!!! Date sorting is not enabled!"));
}

TEST(DcfCmd, IndicesNamesPrefixesAndFilters) {
  const std::string img = make_card(
      "names.img",
      {{"DCIM/100MEDIA/IMAG0001.JPG", 10}, {"DCIM/100MEDIA/DSCF0002.JPG", 20}, {"DCIM/100MEDIA/IMAG0003.MP4", 30}});
  boot(img, dcfrig::Setup{}, [] {
    // The card holds three files but two objects: the DSCF file does not count until a filter
    // admits its prefix further down.
    EXPECT_EQ(count(3), 2);
    uint32_t f = 0, n = 0, idx = 0;
    // Splitting an index and joining it again are inverse: 123 and 45 come out here and go back in
    // at the next command.
    EXPECT_EQ(cmd(0xbc00103c, {0, dcfu_make_idx(123, 45), a(&f), a(&n)}), 0);
    EXPECT_EQ(f, 123u);
    EXPECT_EQ(n, 45u);
    EXPECT_EQ(cmd(0xbc00103d, {0, a(&idx), 123, 45}), 0);
    EXPECT_EQ(idx, dcfu_make_idx(123, 45));
    char16_t buf[200];
    // Object 3 is a movie, so its index gives a name under root type 2, while the same index under
    // type 0 (stills) gives -1.
    EXPECT_EQ(cmd(0xbc001032, {2, a(buf), dcfu_make_idx(100, 3)}), 0);
    EXPECT_EQ(dcfrig::n(buf), "D:\\DCIM\\100MEDIA\\IMAG0003.MP4");
    EXPECT_EQ(cmd(0xbc001032, {0, a(buf), dcfu_make_idx(100, 3)}), -1);
    const std::u16string p = w("D:\\DCIM\\100MEDIA\\IMAG0003.MP4");
    // The way back from path to index. The command returns a signed int, and the cast lets it be
    // compared with the unsigned index.
    EXPECT_EQ(static_cast<uint32_t>(cmd(0xbc001033, {3, a(p.c_str())})), dcfu_make_idx(100, 3));
    uint32_t fd = 0, dd = 0, pl = 0;
    EXPECT_EQ(cmd(0xbc001067, {3, a(&fd), a(&dd), a(&pl)}), 0);
    // Packs the three outputs into one number for a single check: 4, 3 and 4 give 4 * 100 + 3 * 10
    // + 4 = 434.
    EXPECT_EQ(fd * 100 + dd * 10 + pl, 434u);
    // A prefix filter admits the other family at the next refresh.
    const char16_t filters[2][16] = {u"DSCF", u"MOVI"};
    EXPECT_EQ(cmd(0xbc001039, {0, a(filters), 2}), 0);
    // Six items are more than the filter takes. The refused call leaves the two filters set before
    // it in force, as the count of 3 after the refresh shows.
    EXPECT_EQ(cmd(0xbc001039, {0, a(filters), 6}), -1);
    char16_t drive[3] = u"D:";
    EXPECT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
    EXPECT_EQ(count(3), 3);
    // Removes the filter again. Like setting it, this shows in the count after a refresh, which is
    // why the refresh command is repeated before the count returns to 2.
    EXPECT_EQ(cmd_value(0xbc00103a, 3, 3), 0);
    EXPECT_EQ(cmd_value(0xbc00105e, 0, a(drive)), 0);
    EXPECT_EQ(count(3), 2);
    // A new file prefix names the next file.
    const std::u16string pre = w("MOVI");
    EXPECT_EQ(cmd(0xbc001038, {2, a(pre.c_str())}), 0);
    int rc = 0;
    // The prefix changes but the numbering runs on: the highest number in the folder is 3, so the
    // new movie gets 4.
    EXPECT_EQ(create(2, "MP4", &rc), "D:\\DCIM\\100MEDIA\\MOVI0004.MP4");
    // A prefix of 13 characters is refused.
    EXPECT_EQ(cmd(0xbc001038, {2, a(u"TOOLONGPREFIX")}), -1);
  });
  EXPECT_TRUE(logged("set_prefix_filter: too many prefix items!!"));
}

// A folder of the index's number whose long name leaves no room for a file
// name in a path is passed by: the name of an index is the one in the
// next folder of that number, or none, and nothing runs past the path.
TEST(DcfCmd, ANameOfIndexPassesByAFolderWithALongName) {
  // The folder name has 233 characters. With the drive, DCIM and a 12-character file name the path
  // would come to 8 + 233 + 1 + 12 = 254 characters, more than the 200 the buffer below holds.
  const std::string longdir = "DCIM/100" + std::string(230, 'A');
  struct Case {
    const char* name;
    std::vector<dcfrig::File> files;
    int result;
    const char* path;
  };
  // Both folders of the second case carry number 100 and a file number 3, so one index fits both
  // and the length of the folder name decides.
  const Case cases[] = {
      {"only_long", {{longdir + "/IMAG0003.MP4", 30}}, -1, ""},
      {"long_then_short",
       {{longdir + "/IMAG0003.MP4", 30}, {"DCIM/100OTHER/IMAG0003.MP4", 30}},
       0,
       "D:\\DCIM\\100OTHER\\IMAG0003.MP4"},
  };
  for (const Case& c : cases) {
    const std::string img = make_card(std::string("longdir_") + c.name + ".img", c.files);
    // Starts at a value that neither case expects, so a command that never ran cannot pass for a
    // result.
    int rc = 99;
    // Zeroed so that the failing case reads back as an empty string.
    char16_t buf[200] = {};
    boot(img, dcfrig::Setup{}, [&] { rc = cmd(0xbc001032, {2, a(buf), dcfu_make_idx(100, 3)}); });
    EXPECT_EQ(rc, c.result) << c.name;
    EXPECT_EQ(dcfrig::n(buf), c.path) << c.name;
  }
}

TEST(DcfCmd, SizesInsertionAppendAndRecovery) {
  const std::string img = make_card(
      "sizes.img",
      {{"DCIM/100MEDIA/IMAG0001.MP4", 100}, {"DCIM/100MEDIA/IMAG0002.MP4", 50}, {"DCIM/100MEDIA/IM010002.MP4", 25}});
  boot(img, dcfrig::Setup{}, [] {
    uint64_t total = 0;
    EXPECT_EQ(cmd(0xbc00101e, {3, a(&total)}), 0);
    // 100 + 50 + 25 = 175: the segment IM010002 adds to the total although it is not an object of
    // its own.
    EXPECT_EQ(total, 175u);
    // A new recording: its size enters the totals when the ring is applied.
    int rc = 0;
    const std::string mv = create(2, "MP4", &rc);
    ASSERT_EQ(mv, "D:\\DCIM\\100MEDIA\\IMAG0003.MP4");
    // Creating hands out a name; the file itself is written here. Its 1000 bytes reach the total
    // after the next command, giving 175 + 1000 = 1175.
    ASSERT_EQ(write_file(mv, 1000), 0);
    EXPECT_EQ(cmd_value(0xbc00105a, 2, 2), 0);
    EXPECT_EQ(cmd(0xbc00101e, {2, a(&total)}), 0);
    EXPECT_EQ(total, 1175u);
    // The same command is refused for root type 3.
    EXPECT_EQ(cmd_value(0xbc00105a, 3, 3), -1);
    // Append the second object's files to the first as its segments.
    const std::u16string a1 = w("D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    const std::u16string a2 = w("D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    EXPECT_EQ(cmd(0xbc001024, {2, a(a1.c_str()), a(a2.c_str())}), 0);
    // The first movie now has three files: its own and the two of the second object, which are
    // renamed to IM010001 and IM020001. The listing at the end of the test confirms the names.
    EXPECT_EQ(cmd(0xbc00102b, {2, a(a1.c_str())}), 3);
    uint32_t size = 0;
    EXPECT_EQ(cmd(0xbc00101a, {2, a(a1.c_str()), a(&size)}), 0);
    // The size of an object is the sum over its files, again 100 + 50 + 25.
    EXPECT_EQ(size, 175u);
    // Objects 1 and 3 remain; object 2 has become part of object 1.
    EXPECT_EQ(count(3), 2);
    // An existing file put on the card by someone else is inserted.
    ASSERT_EQ(write_file("D:\\DCIM\\100MEDIA\\IMAG0009.JPG", 9), 0);
    const std::u16string j9 = w("D:\\DCIM\\100MEDIA\\IMAG0009.JPG");
    const int id = cmd(0xbc00102e, {3, a(j9.c_str())});
    // The id carries the root type from bit 27 upwards and, below it, the index less its base of
    // 0x40000000.
    EXPECT_EQ(static_cast<uint32_t>(id), (3u << 27) | (dcfu_make_idx(100, 9) - 0x40000000u));
    EXPECT_EQ(count(3), 3);
    // Number 9 is the highest in the folder, so the inserted still is now the last object.
    EXPECT_EQ(nav(0xbc001015, 3), "D:\\DCIM\\100MEDIA\\IMAG0009.JPG");
    // The object at a position and the position of an object.
    char16_t buf[200];
    // Positions count from 0 in index order. The objects are 1, 3 and 9, so position 1 is IMAG0003
    // and IMAG0009 stands at position 2.
    EXPECT_EQ(cmd(0xbc001037, {3, 1, a(buf), 200}), 1);
    EXPECT_EQ(dcfrig::n(buf), "D:\\DCIM\\100MEDIA\\IMAG0003.MP4");
    EXPECT_EQ(cmd(0xbc00101b, {3, a(j9.c_str())}), 2);
    // Recovery: the index file of the last movie marks it as interrupted.
    const std::u16string m3 = w(mv);
    // Without an index file beside the movie there is nothing to recover and the check gives -1.
    // Once the .IDX file exists, the same call gives 0 and the movie's name.
    EXPECT_EQ(cmd(0xbc001029, {a(buf), 200, a(m3.c_str())}), -1);
    ASSERT_EQ(write_file("D:\\DCIM\\100MEDIA\\IMAG0003.IDX", 16), 0);
    EXPECT_EQ(cmd(0xbc001029, {a(buf), 200, a(m3.c_str())}), 0);
    EXPECT_EQ(dcfrig::n(buf), mv);
  });
  // Read from the image after the run, so the renames are checked on the card itself and not
  // through the command set.
  const auto f = list(img, "DCIM/100MEDIA");
  EXPECT_TRUE(has(f, "IM020001.MP4")) << ::testing::PrintToString(f);
  EXPECT_TRUE(has(f, "IM010001.MP4"));
  EXPECT_FALSE(has(f, "IMAG0002.MP4"));
}

TEST(DcfCmd, CopyAndMoveToAnotherDrive) {
  const std::string img =
      make_card("src.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 3000}, {"DCIM/100MEDIA/IMAG0002.MP4", 5000}});
  const std::string img2 = make_card("dst.img", {{"DCIM/100MEDIA/IMAG0007.JPG", 10}});
  dcfrig::Setup s;
  // The second image becomes drive A:, the target of the copy and the move.
  s.image2 = img2;
  boot(img, s, [] {
    const std::u16string j1 = w("D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    const std::u16string m2 = w("D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    EXPECT_EQ(cmd(0xbc001022, {3, a(j1.c_str()), a(u"A:")}), 0);
    // A drive letter in lower case works too, while Q:, which no drive has, is refused below.
    EXPECT_EQ(cmd(0xbc001023, {3, a(m2.c_str()), a(u"a:")}), 0);
    EXPECT_EQ(cmd(0xbc001022, {3, a(j1.c_str()), a(u"Q:")}), -1);
    // The copy leaves its source and the move takes it away, so one object is left on D:.
    EXPECT_EQ(count(3), 1);
    int root = 0;
    // Commands without a drive letter work on the current root, so it is switched before A: is
    // counted: its own IMAG0007 plus the two that arrived.
    mw_set_root_index(&root);
    EXPECT_EQ(count(3), 3);
    // The copied file keeps its folder and number and therefore sorts in front of IMAG0007.
    EXPECT_EQ(nav(0xbc001014, 3), "A:\\DCIM\\100MEDIA\\IMAG0001.JPG");
  });
  EXPECT_TRUE(has(list(img2, "DCIM/100MEDIA"), "IMAG0002.MP4"));
  EXPECT_FALSE(has(list(img, "DCIM/100MEDIA"), "IMAG0002.MP4"));
  EXPECT_TRUE(has(list(img, "DCIM/100MEDIA"), "IMAG0001.JPG"));
  int st = -1;
  // The comma runs fsck first, which fills st, and then hands st to the comparison.
  EXPECT_EQ((fsck(img2, &st), st), 0);
}

TEST(DcfApp, ConfiguresMediaDrivesAndWrapsCommands) {
  const std::string img =
      make_card("app.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10}, {"DCIM/100MEDIA/IMAG0002.MP4", 10}});
  dcfrig::Setup s;
  // The rig leaves the drives unconfigured, because registering and configuring them is what this
  // test does through the application's own calls.
  s.configure = false;
  boot(img, s, [] {
    int id0 = 0xff, id2 = 0xff;
    ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id0), 0);
    ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id2), 0);
    // Storage type 4 is refused with the message checked at the end; the next call is refused as
    // well.
    EXPECT_EQ(app_config_dmf(4, 3, 'D', nullptr), -1);
    EXPECT_EQ(app_config_dmf(1, 0, 'D', nullptr), -1);
    EXPECT_EQ(app_init_dcf_type2(), 0);
    EXPECT_EQ(app_init_dcf_avi_adpcm(), 0);
    for (char l : {'A', 'D', 'L'}) {
      bool found = false;
      for (uint16_t x : G_dcf->letters) found = found || x == l;
      EXPECT_TRUE(found) << l;
    }
    for (uint16_t x : G_dcf->letters) EXPECT_TRUE(x != 'C' && x != 'I' && x != 'G');
    // Initialisation leaves a refresh running in the background, so the objects are counted after
    // it has finished.
    dcf_wait_refresh_idle(10);
    EXPECT_EQ(app_dmf_get_file_amount(3), 2);
    char16_t buf[200];
    EXPECT_EQ(app_dmf_set_cur_file(3, u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG"), 0);
    EXPECT_EQ(app_dmf_get_cur_file(3, buf, 200), 1);
    EXPECT_EQ(dcfrig::n(buf), "D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(app_dmf_get_next_file(3, buf, 200), 1);
    EXPECT_EQ(dcfrig::n(buf), "D:\\DCIM\\100MEDIA\\IMAG0002.MP4");
    // buf holds IMAG0002, the second of two objects, so it is the last and not the first.
    EXPECT_EQ(app_dmf_is_last_file(3, buf), 1);
    EXPECT_EQ(app_dmf_is_first_file(3, buf), 0);
    // This puts IMAG0001 back into buf, and the protection and deletion below act on that file.
    EXPECT_EQ(app_dmf_get_prev_file(3, buf, 200), 1);
    EXPECT_EQ(app_dmf_get_cur_file_index(3, buf), 0);
    EXPECT_EQ(app_dmf_protect_file(3, buf, 1), 0);
    uint32_t ro = 0;
    EXPECT_EQ(app_dmf_is_protected(3, buf, &ro), 0);
    EXPECT_EQ(ro, 1u);
    // A protected file cannot be deleted; once the protection is taken off, the same call
    // succeeds.
    EXPECT_EQ(app_dmf_del_file(3, buf), -1);
    EXPECT_EQ(app_dmf_protect_file(3, buf, 0), 0);
    EXPECT_EQ(app_dmf_del_file(3, buf), 0);
    EXPECT_EQ(app_dmf_pre_create_file(0, u"JPG", buf, 200, 0), 0);
    // The deleted number 1 is not handed out again: numbering goes on from the highest, 2, to 3.
    EXPECT_EQ(dcfrig::n(buf), "D:\\DCIM\\100MEDIA\\IMAG0003.JPG");
    EXPECT_EQ(app_dmf_update_fsize(0), 0);
    // IMAG0002 alone is left. The name reserved above was never written as a file and does not
    // count.
    EXPECT_EQ(app_dmf_get_file_amount(3), 1);
  });
  EXPECT_TRUE(logged("app_config_dmf: invalid stype (0x4)"));
}

TEST(DcfApp, WithoutADefaultDriveNothingIsInitialised) {
  const std::string img = make_card("nodef.img", {{"DCIM/100MEDIA/IMAG0001.JPG", 10}});
  dcfrig::Setup s;
  s.configure = false;
  boot(img, s, [] {
    int none = -1;
    // Root index -1 means no default drive. It is set before the registration and the
    // initialisation so that both already find it.
    mw_set_root_index(&none);
    int id0 = 0xff, id2 = 0xff;
    ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id0), 0);
    ASSERT_EQ(mw_dmf_register(&dmf_dcf_ops, &id2), 0);
    // Initialisation still answers 0. That nothing was set up shows in the state: no refresh is
    // busy and no slot has its groups allocated.
    EXPECT_EQ(app_init_dcf_type2(), 0);
    EXPECT_EQ(G_dcf->busy, 0);
    for (uint32_t i = 0; i < DCF_SLOTS; ++i) EXPECT_EQ(G_dcf->ctbl[i].groups, nullptr);
    // The amount is an error, not 0, although the card holds a file.
    EXPECT_EQ(app_dmf_get_file_amount(3), -1);
  });
}

}  // namespace
