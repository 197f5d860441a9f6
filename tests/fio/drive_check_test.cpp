// The drive check that makes a card the middleware's root drive, on the
// whole storage start-up with an SD card model: a writable card passes the
// 128 KiB write test (the scratch file is gone afterwards, mdir shows it),
// is remembered in its flag byte and becomes the root; a write-protected
// or full card passes too; a card whose writes fail, or a slot without a
// card, is refused and stays out of the root; a drive tested once is not
// written again; a root drive the media database refuses gives -2.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/app/storage/pcsw.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "src/mwcore/mw_types.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"
#include "tests/support/param_name.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

// A media database that takes every root drive.
int db_init(int* id) {
  *id = 0;
  return 0;
}
int db_cmd(uint32_t, mw_arg) { return 0; }
constexpr MW_DMF_OPS kDb = {db_init, nullptr, nullptr, nullptr, nullptr, db_cmd};

// Registers the database with an instance on D: (when `database`).
void start_database(bool database) {
  if (!database) return;
  int id = 0xff;
  ASSERT_EQ(mw_dmf_cmd(0xbc001001, mw_arg_of(&kDb), mw_arg_of(&id)), 0);
  MW_DMF_CREATE d{u'D', 3, 0, 0};
  int instance = -1;
  ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&d), mw_arg_of(&instance)), 0);
}

uint8_t& d_flag() {
  uint8_t* p = nullptr;
  sys_status_field_ref(3, &p, nullptr, nullptr);
  return *p;
}

// Fills D: until a write comes up short (less than 64 KiB left).
void fill_card() {
  FF_FILE* f = ff_fopen(u"D:\\FILL.BIN", "w");
  ASSERT_NE(f, nullptr);
  static uint8_t chunk[65536];
  while (ff_fwrite(chunk, 1, sizeof chunk, f) == sizeof chunk) {
  }
  ff_fclose(f);
}

struct Case {
  const char* name;
  bool card, protect, fill, fail_writes, tested_before, database;
  int result;
  bool flag_after, root_after;
  const char* logged;  // a line the check prints, or ""
};

std::string case_name(const Case& c) { return c.name; }
VIREO_PARAM_PRINTER(Case)

const Case kCases[] = {
    {"WritableCard", true, false, false, false, false, true, 0, true, true, ""},
    {"WriteProtectedCardPasses", true, true, false, false, false, true, 0, true, true, "fopen D:\\.zzz error"},
    {"FullCardPasses", true, false, true, false, false, true, 0, true, true, "fwrite fail"},
    {"FailingWritesAreRefused", true, false, false, true, false, true, -1, false, false, ""},
    {"NoCard", false, false, false, false, false, true, -1, false, false, "drive is not valid"},
    {"TestedBeforeIsNotWrittenAgain", true, false, false, true, true, true, 0, true, true, ""},
    {"RootRefusedByTheDatabase", true, false, false, false, false, false, -2, true, false,
     "*************** Set root Fail **************"},
};

class DriveCheck : public ::testing::TestWithParam<Case> {};

TEST_P(DriveCheck, SetsTheRootOnlyForAUsableDrive) {
  const Case& c = GetParam();
  for (const char* t : {"mkfs.fat", "mdir"})
    ASSERT_TRUE(fstest::have_tool(t)) << t << " (dosfstools, mtools) is needed";
  const std::string img = sdtest::image_path(std::string("drive_check_") + c.name);
  const uint32_t mib = c.fill ? 16 : 64;
  ASSERT_TRUE(sdtest::mkfs_card(img, mib, "16", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdsc, uint64_t(mib) * kMiB, img);
  card->set_write_protect(c.protect);
  if (c.card) rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  int result = 1, root = -9;
  uint8_t flag = 0;
  uint32_t cache_before = 0, cache_after = 0;
  uint64_t written = 0;
  bool test_file_left = true;
  rig.boot(
      [&] {
        fs_set_codemode(1);
        if (c.card) {
          ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        }
        std::memset(&gsSysCardStatus, 0, sizeof gsSysCardStatus);
        mw_registry_reset();  // no root drive, no database
        mw_dmf_reset();
        d_flag() = 1;  // present
        if (c.tested_before) d_flag() |= PCSW_WRITTEN_FLAG;
        start_database(c.database);
        if (c.fill) fill_card();
        pf_vol_cfg cfg{};
        pf_get_volcfg('D', &cfg);
        cache_before = cfg.fat_cache_size;
        if (c.fail_writes) {
          card->set_fault(24, {sim::SdCard::Fault::kDataCrc});
          card->set_fault(25, {sim::SdCard::Fault::kDataCrc});
        }
        const uint64_t w0 = card->blocks_written();
        sdtest::clear_log();
        result = drive_check_and_set_root('D');
        written = card->blocks_written() - w0;
        card->clear_faults();
        cfg = {};
        pf_get_volcfg('D', &cfg);
        cache_after = cfg.fat_cache_size;
        flag = d_flag();
        root = mw_get_root();
        FF_STAT st{};
        test_file_left = ff_fstat(u"D:\\.zzz", &st) == 0;
        ff_sync_drive('D', 0);
      },
      o);
  EXPECT_EQ(result, c.result) << sdtest::log();
  EXPECT_EQ((flag & PCSW_WRITTEN_FLAG) != 0, c.flag_after);
  EXPECT_EQ(flag & 1, 1) << "the other bits of the flag byte are kept";
  // (A root the database refuses is left to the middleware: not looked at.)
  if (c.database) {
    EXPECT_EQ(root, c.root_after ? 3 : -1);
  }
  if (*c.logged) {
    EXPECT_NE(sdtest::log().find(c.logged), std::string::npos) << sdtest::log();
  }
  EXPECT_EQ(cache_after, cache_before) << "the FAT cache size is put back";
  if (c.tested_before) {
    EXPECT_EQ(written, 0u) << "a drive that passed once is not written again";
  }
  if (c.card && !c.protect && !c.tested_before && !c.fail_writes && !c.fill) {
    EXPECT_GE(written, PCSW_TEST_BYTES / 512) << "the test file reached the card";
  }
  EXPECT_FALSE(test_file_left && c.card) << "the test file is deleted";
  if (c.card) {
    std::string dir = sdtest::mdir(img, "/");
    for (char& ch : dir) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(dir.find("zzz"), std::string::npos) << dir;
  }
  std::remove(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveCheck, ::testing::ValuesIn(kCases), vtest::CaseName());

TEST(DriveCheck, NotALetterIsRefused) {
  sdtest::Rig rig;
  int r = 1;
  rig.boot([&] { r = drive_check_and_set_root('#'); });
  EXPECT_EQ(r, -1);
}

}  // namespace
