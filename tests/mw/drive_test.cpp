// The middleware's drive services against a test card manager and file API
// (this file's definitions take the place of the stand-ins).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mw_rig.h"
#include "src/fio/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mw/core/mw_drive.h"
#include "src/mw/core/mw_system.h"

namespace {

struct TestSlot {
  bool registered, present;
  std::uint32_t partition_type;
};
TestSlot drives[26];
std::string synced;  // drive letters in the order they were flushed
std::vector<int> fsi_synced;
int codemode = -1;

void set_drive(int slot, bool present, std::uint32_t type) { drives[slot] = {true, present, type}; }

}  // namespace

int scardmgr_get_slot_info(int slot, scardmgr_slot_info* info) {
  if (slot < 0 || slot >= 26 || !drives[slot].registered) return -1;
  info->slot = slot;
  info->drive = static_cast<char>('A' + slot);
  std::strcpy(info->name, "test drive");
  return 0;
}

int scardmgr_get_status(int slot, scardmgr_status* st) {
  if (slot < 0 || slot >= 26 || !drives[slot].registered) return -1;
  *st = scardmgr_status{};
  st->present = drives[slot].present ? 1 : 0;
  st->partition_type = drives[slot].partition_type;
  return 0;
}

int fsi_sync(int slot) {
  fsi_synced.push_back(slot);
  return 0;
}

int ff_sync_drive(int letter, int mode) {
  EXPECT_EQ(mode, 0);
  synced.push_back(static_cast<char>(letter));
  return 0;
}

int fs_set_all_codemode(int mode) {
  codemode = mode;
  return 0;
}

TEST(Drives, SyncFlushesEveryPresentDriveIncludingG) {
  for (auto& d : drives) d = TestSlot{};
  synced.clear();
  set_drive(0, true, 0x0b);    // A: internal NAND
  set_drive(3, true, 0x0c);    // D: card
  set_drive(4, false, 0);      // a slot without a medium
  set_drive(6, true, 0x06);    // G: second NAND partition (the PC-software disc)
  set_drive(8, true, 0x0b);    // a slot the flush does not serve
  set_drive(11, true, 0x0b);   // L: SDIO
  mwrig::run([] {
    EXPECT_EQ(mw_sync_all_drives(), 0);
    EXPECT_EQ(synced, "DAGL");
    synced.clear();
    const std::uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(QMV_system_cmd(0xb0001121, 0, 0), 0);  // sync and wait before power-off
    EXPECT_EQ(synced, "DAGL");
    EXPECT_GE(mwrig::now_ms() - t0, 100u);
    synced.clear();
    EXPECT_EQ(QMV_system_cmd(0xb0001081, 0, 0), 0);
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
    EXPECT_EQ(QMV_system_cmd(0xb0001088, 3, 0), 0);  // FAT16: not executed
    EXPECT_EQ(mw_fsi_sync(9), -1);                   // no such slot
    EXPECT_EQ(fsi_synced, std::vector<int>{0});
  });
}

TEST(Drives, StartPutsEveryTaskOnUtf16Paths) {
  codemode = -1;
  mwrig::run([] { ASSERT_EQ(mw_init(), 0); });
  EXPECT_EQ(codemode, 1);
}
