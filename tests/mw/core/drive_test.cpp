// The middleware's drive services against a test card manager and file API
// (this file's definitions take the place of the stand-ins).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/mw/mw_rig.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_drive.h"
#include "tests/mw/mw_test_util.h"
#include "src/mw/system/mw_system.h"
#include "src/fio/fio_standin.h"

namespace {

struct TestSlot {
  bool registered, present;
  uint32_t partition_type;
};
TestSlot drives[26];
std::string synced;  // drive letters in the order they were flushed
std::vector<int> fsi_synced;
int codemode = -1;

void set_drive(int slot, bool present, uint32_t type) { drives[slot] = {true, present, type}; }

}  // namespace

static int standin_scardmgr_get_slot_info(int slot, scardmgr_slot_info* info) {
  if (slot < 0 || slot >= 26 || !drives[slot].registered) return -1;
  info->slot = slot;
  info->drive = static_cast<char>('A' + slot);
  std::strcpy(info->name, "test drive");
  return 0;
}

static int standin_scardmgr_get_status(int slot, scardmgr_status* st) {
  if (slot < 0 || slot >= 26 || !drives[slot].registered) return -1;
  *st = scardmgr_status{};
  st->present = drives[slot].present ? 1 : 0;
  st->partition_type = drives[slot].partition_type;
  return 0;
}

static int standin_fsi_sync(int slot) {
  fsi_synced.push_back(slot);
  return 0;
}

static int standin_ff_sync_drive(int letter, int mode) {
  EXPECT_EQ(mode, 0);
  synced.push_back(static_cast<char>(letter));
  return 0;
}

static int standin_fs_set_all_codemode(int mode) {
  codemode = mode;
  return 0;
}

TEST(Drives, SyncFlushesEveryPresentDriveIncludingG) {
  for (auto& d : drives) d = TestSlot{};
  synced.clear();
  set_drive(0, true, 0x0b);   // A: internal NAND
  set_drive(3, true, 0x0c);   // D: card
  set_drive(4, false, 0);     // a slot without a medium
  set_drive(6, true, 0x06);   // G: second NAND partition (the PC-software disc)
  set_drive(8, true, 0x0b);   // a slot the flush does not serve
  set_drive(11, true, 0x0b);  // L: SDIO
  mwrig::run([] {
    EXPECT_EQ(mw_sync_all_drives(), 0);
    EXPECT_EQ(synced, "DAGL");
    synced.clear();
    const uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SYNC_AND_WAIT, 0, 0), 0);  // sync and wait before power-off
    EXPECT_EQ(synced, "DAGL");
    EXPECT_GE(mwrig::now_ms() - t0, 100u);
    synced.clear();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SYNC_ALL_DRIVES, 0, 0), 0);
    EXPECT_EQ(synced, "DAGL");
  });
}

TEST(Drives, FsiSyncOnlyForFat32) {
  for (auto& d : drives) d = TestSlot{};
  fsi_synced.clear();
  set_drive(0, true, 0x0b);
  set_drive(3, true, 0x06);
  mwrig::run([] {
    EXPECT_EQ(mw_fsi_sync(0), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_FSI_SYNC, 3, 0), 0);  // FAT16: not executed
    EXPECT_EQ(mw_fsi_sync(9), -1);                        // no such slot
    EXPECT_EQ(fsi_synced, std::vector<int>{0});
  });
}

TEST(Drives, StartPutsEveryTaskOnUtf16Paths) {
  codemode = -1;
  mwrig::run([] { ASSERT_EQ(mw_init(), 0); });
  EXPECT_EQ(codemode, 1);
}

// ---- Root drive ------------------------------------------------------------------------------

namespace {

int chdir_result = 0;
std::u16string chdir_path;
std::vector<std::pair<int, int>> drive_modes;

std::vector<std::string> told;  // the components told of a new root
int index_result = 0, dpof_result = 0, plist_result = 0, dmf_result = 0;

int ok_init() { return 0; }
int index_cmd(uint32_t code, mw_arg, mw_arg) {
  told.push_back(code == 0xb4001006 ? "index" : "index-failed");
  return code == 0xb4001006 ? index_result : 0;
}
constexpr MW_INDEX_OPS kIndex = {ok_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, index_cmd};
int dcf_init(int* id) {
  *id = 0;
  return 0;
}
int dcf_cmd(uint32_t code, mw_arg) {
  told.push_back(code == 0xbc001031 ? "dmf" : "dmf?");
  return dmf_result;
}
constexpr MW_DMF_OPS kDcf = {dcf_init, nullptr, nullptr, nullptr, nullptr, dcf_cmd};
int dpof_cmd(uint32_t code, mw_arg p1, mw_arg) {
  told.push_back(code == 0xbe001007 && mw_ptr<const char16_t>(p1)[0] == u'D' ? "dpof" : "dpof?");
  return dpof_result;
}
int plist_cmd(uint32_t code, mw_arg, mw_arg) {
  told.push_back(code == 0xbd001011 ? "plist" : "plist?");
  return plist_result;
}
constexpr MW_TBS_OPS kDpof = {ok_init, nullptr, nullptr, nullptr, nullptr, dpof_cmd};
constexpr MW_TBS_OPS kPlist = {ok_init, nullptr, nullptr, nullptr, nullptr, plist_cmd};

std::vector<uint32_t> posted;
int listener(uint32_t code, uint32_t, uint32_t) {
  posted.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {MW_MOD_INDEX, 0xffff, listener};

}  // namespace

static int standin_ff_chdir(const void* path) {
  chdir_path = static_cast<const char16_t*>(path);
  return chdir_result;
}

static int standin_ff_set_drive_mode(int letter, int mode) {
  drive_modes.push_back({letter, mode});
  return 0;
}

TEST(Drives, RootDriveChangeTellsTheComponents) {
  for (auto& d : drives) d = TestSlot{};
  set_drive(3, true, 0x0c);  // D: a FAT32 card
  set_drive(4, false, 0);    // E: registered, no medium
  told.clear();
  posted.clear();
  drive_modes.clear();
  chdir_result = index_result = dpof_result = plist_result = dmf_result = 0;
  mwrig::run([] {
    ASSERT_EQ(mw_init(), 0);
    ASSERT_EQ(mw_msgmgr_add_listener(&kListener), 0);
    // No medium: no root drive, result 0, nobody told.
    int root = 2;
    mw_set_root_index(&root);
    EXPECT_EQ(mw_set_root(u"E:\\"), 0);
    EXPECT_EQ(mw_get_root(), -1);
    EXPECT_EQ(mw_set_root(u"q:\\"), 0);
    EXPECT_TRUE(told.empty());

    // Nothing registered: the index broadcast fails, the DMF has no instance
    // for the root, DPOF and playlists are missing.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_ROOT, mw_arg_of(u"d:\\"), 0), -2);
    EXPECT_EQ(mw_get_root(), 3);
    EXPECT_EQ(chdir_path, u"d:\\");
    EXPECT_EQ(drive_modes, (std::vector<std::pair<int, int>>{{'d', 0x80}}));

    int id = -1;
    ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex), mw_arg_of(&id)), 0);
    id = 0xff;
    ASSERT_EQ(mw_dmf_register(&kDcf, &id), 0);
    int instance = -1;
    MW_DMF_CREATE all{u'D', 3, 0, 0};
    ASSERT_EQ(mw_dmf_cmd(0xbc001002, mw_arg_of(&all), mw_arg_of(&instance)), 0);
    EXPECT_EQ(mw_set_root(u"D:\\"), -20);  // DPOF -4, playlists -16
    ASSERT_EQ(mw_dpof_cmd(0xbe001001, mw_arg_of(&kDpof), 0), 0);
    ASSERT_EQ(QMV_plist_cmd(0xbd001001, mw_arg_of(&kPlist), 0), 0);
    told.clear();
    EXPECT_EQ(mw_set_root(u"D:\\"), 0);
    EXPECT_EQ(told, (std::vector<std::string>{"index", "dmf", "dpof", "plist"}));
    plist_result = -1;
    EXPECT_EQ(mw_set_root(u"D:\\"), -16);
    dpof_result = -1;
    EXPECT_EQ(mw_set_root(u"D:\\"), -20);
    index_result = -1;
    told.clear();
    EXPECT_EQ(mw_set_root(u"D:\\"), -20);
    EXPECT_EQ(told, (std::vector<std::string>{"index", "index-failed", "dmf", "dpof", "plist"}));
    dmf_result = -1;
    EXPECT_EQ(mw_set_root(u"D:\\"), -2);
    chdir_result = -1;
    EXPECT_EQ(mw_set_root(u"D:\\"), -1);  // "mw_set_root: driver not ready..."
    dly_tsk(1);
  });
  // 0xb400000b once for each successful index broadcast (four of them).
  EXPECT_EQ(posted, (std::vector<uint32_t>{0xb400000b, 0xb400000b, 0xb400000b, 0xb400000b}));
}

TEST(Drives, DpofAndPlaylistEntriesWithoutAnImplementation) {
  mwrig::run([] {
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), -1);  // "No DPOF was registered."
    EXPECT_EQ(QMV_plist_cmd(0xbd001002, 0, 0), -1);
    EXPECT_EQ(QMV_plist_cmd(0xbd001037, 0, 0), -1);  // "No Playlist was registered."
    EXPECT_EQ(mwtest::log_take(), "No DPOF was registered.\r\nNo Playlist was registered.\r\n");
    ASSERT_EQ(mw_dpof_cmd(0xbe001001, mw_arg_of(&kDpof), 0), 0);
    EXPECT_EQ(mw_dpof_cmd(0xbe001001, mw_arg_of(&kDpof), 0), -1);  // "DPOF has been registered."
    ASSERT_EQ(QMV_plist_cmd(0xbd001001, mw_arg_of(&kPlist), 0), 0);
    EXPECT_EQ(QMV_plist_cmd(0xbd001001, mw_arg_of(&kPlist), 0), -1);
    EXPECT_EQ(QMV_plist_cmd(0xbd001002, 0, 0), -1);  // no operation 1 in the table
    dpof_result = 7;
    EXPECT_EQ(mw_dpof_cmd(0xbe00100b, 0, 0), 7);
  });
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.scardmgr_get_slot_info = standin_scardmgr_get_slot_info;
  s.scardmgr_get_status = standin_scardmgr_get_status;
  s.fsi_sync = standin_fsi_sync;
  s.ff_sync_drive = standin_ff_sync_drive;
  s.fs_set_all_codemode = standin_fs_set_all_codemode;
  s.ff_chdir = standin_ff_chdir;
  s.ff_set_drive_mode = standin_ff_set_drive_mode;
  fio_set_standin(s);
  return true;
}();
