// The web-upload list on a card made by mkfs.fat: marks written as fixed
// 31-byte lines (checked with od -c on the file copied off the card with
// mcopy), read back, a lower-case jpg path recognised as a photo, a file
// marked twice kept once, a partial last line ignored, a name too long for
// a line never taken, no list without a storage; the playback screen's
// upload mark shown only for a marked file being played.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_record.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/storage/hxc_internet.h"
#include "src/base/app_log.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_slot.h"
#include "tests/app/card_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

TEST(HxcInternet, ListLinesRoundTrip) {
  for (const char* t : {"mkfs.fat", "mcopy", "od"}) ASSERT_TRUE(fstest::have_tool(t)) << t << " is needed";
  const std::string img = sdtest::image_path("internet_list");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  int none = 0, loaded = -9, reloaded = -9, marked_photo = -1, marked_other = -1, long_name = 0;
  uint32_t count_after_twice = 0;
  rig.boot(
      [&] {
        cardtest::start();
        none = HXC_Internet_Load();  // no storage active
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        gsSysCardStatus.cur_slot = 4;  // D:
        ff_mkdir(u"D:\\MISC");
        loaded = HXC_Internet_Load();  // no file yet: made empty
        EXPECT_EQ(HXC_Internet_Add(u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI"), 0);
        EXPECT_EQ(HXC_Internet_Add(u"d:\\dcim\\101media\\imag0042.jpg"), 0);
        EXPECT_EQ(HXC_Internet_Add(u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI"), 0);
        count_after_twice = HXC_Internet_Count();
        std::u16string longer = u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI";
        for (int i = 0; i < 300; ++i) longer += u'x';
        long_name = HXC_Internet_Add(longer.c_str());
        marked_photo = HXC_Internet_Is_Marked(u"D:\\DCIM\\101MEDIA\\IMAG0042.JPG");
        marked_other = HXC_Internet_Is_Marked(longer.c_str());
        // A partial line after the two whole ones is ignored.
        FF_FILE* f = ff_fopen(u"D:\\MISC\\YouTube.txt", "a");
        ASSERT_NE(f, nullptr);
        ff_fwrite("D:\\DCIM\\1", 1, 10, f);
        ff_fclose(f);
        reloaded = HXC_Internet_Load();
        HXC_Internet_Save();
        ff_sync_drive('D', 0);
        cardtest::stop();
      },
      cardtest::options());
  card.reset();
  EXPECT_EQ(none, -1);
  EXPECT_EQ(loaded, -1);
  EXPECT_EQ(count_after_twice, 2u) << "a file marked twice is kept once";
  EXPECT_EQ(long_name, -1);
  EXPECT_EQ(marked_photo, 1);
  EXPECT_EQ(marked_other, 0);
  EXPECT_EQ(reloaded, 2);
  const std::string out = img + ".txt";
  ASSERT_TRUE(cardtest::sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + img + " ::/MISC/YouTube.txt " + out));
  const std::string od = cardtest::out("od -An -c -w31 " + out);
  EXPECT_EQ(
      od,
      "   D   :   \\   D   C   I   M   \\   1   0   0   M   E   D   I   A   \\   I   M   A   G   0   0   0   1   . "
      "  A   V   I  \\r  \\n\n"
      "   D   :   \\   D   C   I   M   \\   1   0   1   M   E   D   I   A   \\   I   M   A   G   0   0   4   2   . "
      "  J   P   G  \\r  \\n\n");
  std::remove(out.c_str());
  std::remove(img.c_str());
}

// The playback screen's upload mark: shown only for show 1, type 3, the
// display on, and the file being played in the list.
TEST(HxcInternet, TheUploadMarkShowsOnlyForAMarkedFileBeingPlayed) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat is needed (Debian package dosfstools)";
  const std::string img = sdtest::image_path("internet_mark");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  struct Case {
    const char16_t* playing;
    int show, type, disp_state, want;
  };
  const Case cases[] = {
      {u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI", 1, 3, 0, 1}, {u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI", 0, 3, 0, 0},
      {u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI", 2, 3, 0, 0}, {u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI", 1, 2, 0, 0},
      {u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI", 1, 3, 4, 0},  // display off
      {u"D:\\DCIM\\100MEDIA\\IMAG0002.AVI", 1, 3, 0, 0},  // not marked
  };
  std::vector<std::string> lines;
  rig.boot(
      [&] {
        cardtest::start();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        gsSysCardStatus.cur_slot = 4;  // D:
        ff_mkdir(u"D:\\MISC");
        HXC_Internet_Load();
        ASSERT_EQ(HXC_Internet_Add(u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI"), 0);
        app_dbg_set_mask(APP_DBG_GUI);
        for (const Case& c : cases) {
          app_pback_open(c.playing);  // no player here: only the name is kept
          gsSysStatus.disp_state = uint8_t(c.disp_state);
          sdtest::clear_log();
          HXC_GUI_Playback_Internet(c.show, c.type);
          lines.push_back(sdtest::log());
        }
        gsSysStatus.disp_state = 0;
        app_dbg_set_mask(0);
        cardtest::stop();
      },
      cardtest::options());
  card.reset();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string want =
        "HXC_GUI_Playback_Internet(" + std::to_string(cases[i].show) + "), check_show=" + std::to_string(cases[i].want);
    EXPECT_NE(lines[i].find(want), std::string::npos) << i << ": " << lines[i];
  }
  std::remove(img.c_str());
}

// The mass-storage mode's check: a list that exists keeps its entries, a
// missing one is made empty.
TEST(HxcInternet, CreateListKeepsAnExistingListAndMakesAMissingOne) {
  for (const char* t : {"mkfs.fat"}) ASSERT_TRUE(fstest::have_tool(t)) << t << " is needed";
  const std::string img = sdtest::image_path("internet_create_list");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  int64_t kept = -1, made = -1;
  rig.boot(
      [&] {
        cardtest::start();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        gsSysCardStatus.cur_slot = 4;  // D:
        ff_mkdir(u"D:\\MISC");
        HXC_Internet_Load();
        EXPECT_EQ(HXC_Internet_Add(u"D:\\DCIM\\100MEDIA\\IMAG0001.AVI"), 0);
        EXPECT_EQ(HXC_Internet_Save(), 0);
        HXC_Internet_Create_List();
        FF_STAT st{};
        if (ff_fstat(u"D:\\MISC\\YouTube.txt", &st) == 0) kept = static_cast<int64_t>(st.size);
        EXPECT_EQ(ff_remove(u"D:\\MISC\\YouTube.txt"), 0);
        HXC_Internet_Create_List();
        if (ff_fstat(u"D:\\MISC\\YouTube.txt", &st) == 0) made = static_cast<int64_t>(st.size);
        cardtest::stop();
      },
      cardtest::options());
  card.reset();
  std::remove(img.c_str());
  EXPECT_EQ(kept, 31) << "the entry's line is still there";
  EXPECT_EQ(made, 0);
}

}  // namespace
