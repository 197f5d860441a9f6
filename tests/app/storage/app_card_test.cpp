// The application's card handling on the whole storage start-up with SD
// card models on images made by mkfs.fat (the rig's NAND is blank, so A:
// is absent here; the whole camcorder's tests have it): the active storage
// follows the order 3, 8, 4, 11, 2, 0 as cards come and go; a write-protected card is
// taken but refused for recording; an unformatted card becomes the active
// drive so that it can be formatted; an insertion while busy waits in its
// pending flag until app_do_blocked; the removal of the active card while
// busy tells the current application at once; a card with a cluster other
// than the recommended one raises the format-parameter word; a firmware
// file on the card raises the firmware-update word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/storage/app_card.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/storage/app_storage.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "tests/app/card_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/support/param_name.h"

namespace {

using cardtest::posted;
using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kInsertD = 0xf2000301;

int8_t act() { return gsSysCardStatus.cur_slot; }

uint8_t present(int slot) {
  uint8_t* p = nullptr;
  sys_status_field_ref(slot, &p, nullptr, nullptr);
  return p ? *p : 0xee;
}

uint8_t pending(int slot) {
  uint8_t* p = nullptr;
  sys_status_field_ref(slot, nullptr, &p, nullptr);
  return p ? *p : 0xee;
}

// Marks a slot present in its flag (slots whose media the rig lacks).
void mark_present(int slot) {
  uint8_t* p = nullptr;
  sys_status_field_ref(slot, &p, nullptr, nullptr);
  *p |= 1u;
}

// The active storage falls back along the order as the active one is
// removed: 3, 8, 4, 11, 2, 0 (D: a real card, the others marked present),
// each removal posting the next slot's insertion word and giving its drive
// code; the last removal leaves no storage and posts nothing.
TEST(AppCard, ActiveStorageFollowsTheOrderAsCardsComeAndGo) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string d_img = sdtest::image_path("app_card_order_d");
  ASSERT_TRUE(sdtest::mkfs_card(d_img, 64, "32", false));
  sdtest::Rig rig;
  auto d = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, d_img);
  std::vector<int> acts, results;
  std::vector<std::vector<uint32_t>> words;
  rig.boot(
      [&] {
        cardtest::start();
        for (int slot : {0, 2, 4, 8, 11}) mark_present(slot);
        gsSysCardStatus.cur_slot = 9;  // slot 8 active before the card came
        rig.insert(0, d.get());
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        EXPECT_EQ(app_card_insert(3), 0) << sdtest::log();
        acts.push_back(act());
        EXPECT_EQ(app_param_get_default_drive(), 3);
        EXPECT_EQ(present(3) & 1, 1);
        rig.insert(0, nullptr);
        for (int slot : {3, 8, 4, 11, 2, 0}) {
          posted().clear();
          const int r = app_card_remove(slot);
          results.push_back(r);
          words.push_back(posted());
          // The re-posted insertion is taken up: the slot becomes active.
          if (r > 0) gsSysCardStatus.cur_slot = static_cast<int8_t>(r);
          acts.push_back(act());
        }
        EXPECT_EQ(app_param_get_default_drive(), -1);
        cardtest::stop();
      },
      cardtest::options());
  EXPECT_EQ(results, (std::vector<int>{9, 5, 12, 3, 1, 0}));
  EXPECT_EQ(acts, (std::vector<int>{4, 9, 5, 12, 3, 1, 0}));
  const std::vector<std::vector<uint32_t>> want = {{0xf2000801u}, {0xf2000401u}, {0xf2000b01u},
                                                   {0xf2000201u}, {0xf2000001u}, {}};
  EXPECT_EQ(words, want);
  std::remove(d_img.c_str());
}

// A card taken while another storage stays active and first: the removal of
// the card that was not active posts nothing (the word the first form
// posted there was no slot's insertion word).
TEST(AppCard, RemovingACardThatIsNotActivePostsNothing) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path("app_card_notactive");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto d = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, d.get());
  int r = 99;
  rig.boot(
      [&] {
        cardtest::start();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        EXPECT_EQ(app_card_insert(3), 0) << sdtest::log();
        mark_present(11);  // L: present, after D: in the order
        posted().clear();
        r = app_card_remove(11);
        EXPECT_TRUE(posted().empty());
        EXPECT_EQ(act(), 4);
        EXPECT_EQ(present(11), 0);
        cardtest::stop();
      },
      cardtest::options());
  EXPECT_EQ(r, 0);
  std::remove(img.c_str());
}

// One insertion of a card into D: with no storage active before.
struct InsertCase {
  const char* name;
  const char* fat;  // "16", "32" or "" (no file system)
  uint32_t mib;
  int spc;  // sectors per cluster for mkfs.fat (0 its default)
  bool protect, firmware;
  int result;
  int8_t act;
  uint8_t medium;  // medium state after (0xff: the card's own file-system type)
  uint32_t flags;  // card message flags
  int check1;      // app_card_check_format(1)
};
std::string case_name(const InsertCase& c) { return c.name; }
VIREO_PARAM_PRINTER(InsertCase)

const InsertCase kInserts[] = {
    {"Fat32", "32", 64, 32, false, false, 0, 4, 0xff, APP_CARD_MSG_STATE, 0},
    {"WriteProtected", "32", 64, 32, true, false, 0, 4, 0xff, APP_CARD_MSG_STATE, APP_CARD_WRITE_PROTECTED},
    {"NotFormatted", "", 64, 0, false, false, APP_CARD_NOT_FORMATTED, 4, 0, APP_CARD_MSG_STATE, APP_CARD_NOT_FORMATTED},
    {"TwoGigabytesWith32SectorClusters", "32", 2048, 32, false, false, 0, 4, 0xff,
     APP_CARD_MSG_STATE | APP_CARD_MSG_FORMAT, 0},
    {"SixtyFourMegabytesWithSmallClusters", "32", 64, 1, false, false, 0, 4, 0xff,
     APP_CARD_MSG_STATE | APP_CARD_MSG_FORMAT, 0},
    {"TwoGigabytesWith64SectorClusters", "32", 2048, 64, false, false, 0, 4, 0xff, APP_CARD_MSG_STATE, 0},
    {"FirmwareFileOnTheCard", "32", 64, 32, false, true, 0, 4, 0xff, APP_CARD_MSG_STATE | APP_CARD_MSG_FW_UPDATE, 0},
};

class AppCardInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(AppCardInsert, CardFlagsAndActiveStorage) {
  const InsertCase& c = GetParam();
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path(std::string("app_card_") + c.name);
  std::remove(img.c_str());
  if (*c.fat) {
    std::string opt = "-F " + std::string(c.fat) + (c.spc ? " -s " + std::to_string(c.spc) : "");
    ASSERT_TRUE(cardtest::sh("mkfs.fat " + opt + " -C " + img + " " + std::to_string(c.mib * 1024) + " >/dev/null"));
  } else {
    ASSERT_TRUE(cardtest::sh("truncate -s " + std::to_string(c.mib) + "M " + img));
  }
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(c.mib > 1024 ? Kind::kSdhc : Kind::kSdsc, uint64_t(c.mib) * kMiB, img);
  card->set_write_protect(c.protect);
  int result = 99, check = 99;
  uint32_t flags = 0;
  rig.boot(
      [&] {
        cardtest::start();
        app_set_cur_index(APP_REC);
        rig.insert(0, card.get());
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        if (c.firmware) {
          FF_FILE* f = ff_fopen(u"D:\\vireofwh.bin", "w");
          ASSERT_NE(f, nullptr);
          ff_fwrite("firmware", 1, 8, f);
          ff_fclose(f);
        }
        result = app_card_insert(3);
        flags = app_card_msg_flags();
        check = app_card_check_format(1);
        posted().clear();
        app_card_process_msg_flags();
        cardtest::stop();
      },
      cardtest::options());
  EXPECT_EQ(result, c.result) << sdtest::log();
  EXPECT_EQ(act(), c.act);
  if (c.medium == 0xff) {
    EXPECT_NE(gsSysStatus.medium_state, 0) << "the card's file-system type";
    EXPECT_LT(gsSysStatus.medium_state, 16);
  } else {
    EXPECT_EQ(gsSysStatus.medium_state, c.medium);
  }
  EXPECT_EQ(gsSysStatus.card_wp, c.protect ? 1 : 0);
  EXPECT_EQ(flags, c.flags) << sdtest::log();
  EXPECT_EQ(check, c.check1);
  std::vector<uint32_t> want;
  if (c.flags & APP_CARD_MSG_STATE) want.push_back(HMSG_CARD_STATE);
  if (c.flags & APP_CARD_MSG_FW_UPDATE) want.push_back(HMSG_FW_UPDATE);
  if (c.flags & APP_CARD_MSG_FORMAT) want.push_back(HMSG_OPTI_FORMAT_PARAM);
  EXPECT_EQ(posted(), want);
  if (c.firmware) {
    EXPECT_EQ(gsSysStatus.card_fw, 3);
  }
  std::remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cards, AppCardInsert, ::testing::ValuesIn(kInserts), vtest::CaseName());

// An insertion while a record of the chain is busy waits; app_do_blocked
// takes it up once the record is idle. The active card pulled while busy:
// the current application hears 0xf0010001 at once, nothing is posted, and
// the removal never waits.
TEST(AppCard, BusyDefersInsertionAndRemovalTellsTheApplication) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path("app_card_busy");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  std::vector<uint32_t> seen;
  static std::vector<uint32_t>* s_seen;
  s_seen = &seen;
  static app_record_t rec;
  rig.boot(
      [&] {
        cardtest::start();
        rec = {APP_REC,
               1,
               0,
               0,
               0,
               AFLAGS_START | AFLAGS_READY,
               0,
               [](uint32_t w) {
                 s_seen->push_back(w);
                 return 0;
               },
               App_Change_Mode,
               nullptr,
               nullptr};
        app_record_set(APP_REC, &rec);
        app_record_get(APP_MAIN)->child = APP_REC;
        app_set_cur_index(APP_REC);
        mark_present(0);
        gsSysCardStatus.cur_slot = 1;  // A: active (the rig has no NAND storage)
        rec.gflags |= APP_GFLAG_BUSY;  // recording
        rig.insert(0, card.get());
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        EXPECT_EQ(app_card_insert(3), 0);
        EXPECT_EQ(act(), 1) << "A: stays active while busy";
        EXPECT_EQ(pending(3), 1);
        app_do_blocked();
        EXPECT_EQ(act(), 1) << "still busy";
        rec.gflags &= ~APP_GFLAG_BUSY;
        app_do_blocked();
        EXPECT_EQ(act(), 4) << sdtest::log();
        EXPECT_EQ(pending(3), 0);
        // Recording again; the card is pulled.
        rec.gflags |= APP_GFLAG_BUSY;
        posted().clear();
        seen.clear();
        rig.insert(0, nullptr);
        const uint32_t t0 = sdtest::now_ms();
        EXPECT_EQ(app_card_remove(3), 0);
        EXPECT_EQ(sdtest::now_ms() - t0, 0u) << "the removal does not wait";
        EXPECT_EQ(seen, std::vector<uint32_t>{HMSG_CARD_REMOVED_CUR});
        EXPECT_TRUE(posted().empty()) << "the fall-back to A: waits for later";
        EXPECT_EQ(act(), 0);
        EXPECT_EQ(present(3), 0);
        cardtest::stop();
        app_record_set(APP_REC, nullptr);
      },
      cardtest::options());
  std::remove(img.c_str());
}

// An insertion held back while busy is taken up by app_do_blocked once the
// record is idle whether the card's present flag came from its accepted
// insertion (1) or from a re-check of the slot meanwhile (2); the storage
// icon then shows unless the information display is off (preference 2).
TEST(AppCard, APendingInsertionIsTakenUpWhateverMarkedItPresent) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  struct Case {
    const char* what;
    bool recheck;
    uint32_t info;
    bool icon;
  };
  const Case cases[] = {
      {"accepted insertion", false, 0, true},
      {"re-checked meanwhile", true, 0, true},
      {"information display off", true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string img = sdtest::image_path("app_card_pending");
    ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
    sdtest::Rig rig;
    auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
    static app_record_t rec;
    int active = -1, still_pending = -1;
    uint8_t flag = 0;
    std::string log;
    rig.boot(
        [&] {
          cardtest::start();
          app_dbg_set_mask(APP_DBG_GUI);
          static uint8_t prefs[PREF_USER_SIZE];
          uint8_t* const kept = gsSysStatus.pref;
          gsSysStatus.pref = prefs;
          hxc_pref_set(pref_info, c.info);
          rec = {APP_REC,         1,       0,      0, 0, AFLAGS_START | AFLAGS_READY, 0, [](uint32_t) { return 0; },
                 App_Change_Mode, nullptr, nullptr};
          app_record_set(APP_REC, &rec);
          app_record_get(APP_MAIN)->child = APP_REC;
          app_set_cur_index(APP_REC);
          mark_present(0);
          gsSysCardStatus.cur_slot = 1;
          rec.gflags |= APP_GFLAG_BUSY;
          rig.insert(0, card.get());
          ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
          EXPECT_EQ(app_card_insert(3), 0);
          ASSERT_EQ(pending(3), 1);
          if (c.recheck) {
            ASSERT_EQ(app_card_recheck(3), 0);
          }
          flag = present(3);
          rec.gflags &= ~APP_GFLAG_BUSY;
          const size_t from = sdtest::log().size();
          app_do_blocked();
          active = act();
          still_pending = pending(3);
          log = sdtest::log().substr(from);
          gsSysStatus.pref = kept;
          app_dbg_set_mask(0);
          cardtest::stop();
          app_record_set(APP_REC, nullptr);
        },
        cardtest::options());
    EXPECT_EQ(flag, c.recheck ? 2 : 1);
    EXPECT_EQ(active, 4) << log;
    EXPECT_EQ(still_pending, 0);
    EXPECT_EQ(log.find("HXC_GUI_Preview_Storage_Video(1)") != std::string::npos, c.icon) << log;
    std::remove(img.c_str());
  }
}

TEST(AppCard, WordsAndSlotsOfTheSmallHelpers) {
  const struct {
    uint32_t word;
    int index;
  } kIndex[] = {{0xf2000001, 1}, {0xf2000201, 2}, {0xf2000301, 6}, {0xf2000401, 4},
                {0xf2000801, 5}, {0xf2000b01, 3}, {0xf2000302, 0}, {0xf2000601, 0}};
  for (const auto& k : kIndex) EXPECT_EQ(app_card_insert_index(k.word), k.index) << std::hex << k.word;
  // The mass-storage slot scan: the first listed slot that is present.
  uint8_t here[26] = {}, out[26];
  std::memset(out, 1, sizeof out);
  const uint8_t list[13] = {3, 8, 4, 11, 2, 0, 9, 10, 1, 5, 7, 12, 13};
  here[0] = here[6] = here[11] = 1;
  EXPECT_EQ(app_card_slot_scan(here, list, out), 11);
  EXPECT_EQ(out[11], 0);
  EXPECT_EQ(out[0], 1);
  here[11] = 0;
  EXPECT_EQ(app_card_slot_scan(here, list, out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[6], 0) << "G: goes with A:";
}

TEST(AppCard, InsertWordsPostedByTheListenerAndTheRecheck) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path("app_card_recheck");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  int untracked = 0, d = 0;
  rig.boot(
      [&] {
        cardtest::start();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        posted().clear();
        app_card_listener(3, 2);
        EXPECT_EQ(posted(), std::vector<uint32_t>{0xf2000302u});
        posted().clear();
        sdtest::clear_log();
        untracked = app_card_recheck(6);
        EXPECT_EQ(sdtest::log_count("unknown card slot 6"), 1);
        d = app_card_recheck(3);
        EXPECT_EQ(posted(), std::vector<uint32_t>{kInsertD});
        EXPECT_EQ(present(3), 2);
        EXPECT_EQ(act(), -1);
        cardtest::stop();
      },
      cardtest::options());
  EXPECT_EQ(untracked, -1);
  EXPECT_EQ(d, 0);
  std::remove(img.c_str());
}

// After a computer used the drives: the re-check of the card's drive
// makes its slot the active storage (the write test's scratch file is gone
// again); a drive without a medium is not usable; the usable flags are the
// slots' present flags.
TEST(AppCard, DriveRecheckAfterTheComputerMakesTheCardActive) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed";
  const std::string img = sdtest::image_path("app_card_drive_recheck");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "32", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, 64 * kMiB, img);
  rig.insert(0, card.get());
  int d = -9, a = -9, usable_d = -1, usable_a = -1, scratch = 0;
  int8_t active = 0;
  rig.boot(
      [&] {
        cardtest::start();
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
        gsSysCardStatus.cur_slot = 0;
        mark_present(3);
        usable_d = app_card_slot_usable(3);
        usable_a = app_card_slot_usable(0);
        d = app_drive_recheck('D');
        active = act();
        FF_STAT st{};
        scratch = ff_fstat(u"D:\\.zzz", &st);
        a = app_drive_recheck('A');
        cardtest::stop();
      },
      cardtest::options());
  EXPECT_EQ(usable_d, 1);
  EXPECT_EQ(usable_a, 0);
  EXPECT_EQ(d, 0) << sdtest::log();
  EXPECT_EQ(active, 4) << "D:'s slot 3 is the active storage";
  EXPECT_NE(scratch, 0) << "the scratch file is removed again";
  EXPECT_EQ(a, -1) << "A: has no medium in this rig";
  std::remove(img.c_str());
}

}  // namespace
