// Storage bring-up and the storage task (see storage_dev.h).
#include "src/fio/storage_dev.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/printk.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/flusher.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/fs/romfs.h"
#include "src/fio/scardmgr.h"
#include "src/fio/stg_power_off.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "src/base/task_name.h"

namespace {

constexpr uint32_t kStack = 128 * 1024;
constexpr int kSlots = 13;
constexpr int kTimers = 15;
constexpr uint8_t kPriority[13] = {3, 8, 4, 11, 2, 0, 6, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kFirstDelayMs = 1500;
constexpr int kD = 3, kL = 11, kZ = 25;

struct StgState {
  uint8_t stack[kStack];
  intptr_t queue[10];
  int16_t dtq, tsk;
  uint32_t running;
  int16_t timer[kTimers];
  uint8_t delay_done[kTimers];
  uint32_t settle[kSlots];
  uint32_t fsi_sync_on;
  uint32_t first_d_done;
  int8_t presence[kSlots];  // last recorded presence, -1 unknown
  uint32_t bringup;         // slots the start-up brings up (bit per slot)
  uint32_t reported;        // slots whose drive has been reported (ready, removed, unavailable)
};

StgState stg;
uint8_t slot_enable[kSlots];

void post(int slot, int event, bool isr) {
  const VP_INT w = static_cast<VP_INT>(slot << 16 | event);
  if (isr)
    ifsnd_dtq(stg.dtq, w);
  else
    fsnd_dtq(stg.dtq, w);
}

uint32_t now_ms() {
  SYSTIM t{};
  kernel_time(&t);
  return t.ltime;
}

bool fat_drive(int slot) { return ff_get_drive_kind('a' + slot) == FF_KIND_FAT; }

void chdir_drive(int slot) {
  const char path[3] = {static_cast<char>('a' + slot), ':', 0};
  pf_chdir(path);
}

// A: (slot 0) and G: (slot 6) on the NAND: a bring-up waits for the
// slot's settle delay first; a drive the block driver found unformatted is
// formatted once in that bring-up.
int nand_slot(int slot, int event) {
  if (event == 1 && stg_delay(slot, stg.settle[slot]) > 0) return -1;
  const int out = stg_nand_slot(slot, event);
  if (event != 1 || out != SCM_EVENT_READY) return out;
  const int i = slot == 0 ? 0 : 1;
  const char letter = static_cast<char>('a' + slot);
  chdir_drive(slot);
  if (flprf_partition_type(i) == 0) {
    if (ff_format(letter, "ll1") == 0) printk("%c drive is not formatted: format %c", letter - 'a' + 'A', letter);
  } else if (fat_drive(slot)) {
    chdir_drive(slot);
  }
  if (stg.fsi_sync_on && scardmgr_fsi_is_on(slot)) fsi_sync(slot);
  return out;
}

// D: (host 0 slot 0) and L: (slot 1).
int card_slot(int slot, int event) {
  const bool d = slot == kD;
  const int hs = d ? sdprf_card_slot(0) : 1;
  const int ctl = d ? 0 : 2;
  SD_HOST* h = sdmmc_get_card(0);
  if (!h) return -1;
  if (d) {
    printk("==========================do_sdtsk()====");
    if (now_ms() < kFirstDelayMs && !stg.first_d_done) {
      printk("==========================delay first time====");
      stg.first_d_done = 1;
      stg_delay(kD, kFirstDelayMs);
      return -1;
    }
  }
  const int present = h->ops.card_present(h, hs) ? 1 : 0;
  if (d && present && stg_delay(kD, stg.settle[kD]) > 0) return -1;
  if (fio_get_owner() != slot) {
    if (present == stg.presence[slot]) {
      if (stg.timer[slot] == 0) return -1;
      stg_delay(slot, stg.settle[slot]);
    } else {
      stg.presence[slot] = static_cast<int8_t>(present);
    }
  }
  (void)event;
  SD_SLOT& card = h->slots[hs];
  if (present) {
    if (fio_get_owner() != slot) {
      const int pos = hs == 0 ? 0 : 2;
      sdmmc_set_timeout(pos, 2, 150);
      const int rc = sdmmc_init_card(h, hs, 20, 0);
      sdmmc_set_timeout(pos, 2, 5000);
      if (rc != 0) {
        printk(d ? "sdmmc_init_card - SD_CARD fail" : "sdmmc_init_card - SDIO_CARD fail");
        card.fs_type = -2;
        // Not brought up: the listeners hear "unavailable", not "ready".
        return SCM_EVENT_UNAVAILABLE;
      }
    }
    sdprf_media_changed(ctl);
    chdir_drive(slot);
    if (card.fs_type > 0 && fat_drive(slot) && [&] {
          const char path[3] = {static_cast<char>('a' + slot), ':', 0};
          return pf_chdir(path);
        }() != 0)
      card.fs_type = -3;
    if (stg.fsi_sync_on && scardmgr_fsi_is_on(slot)) fsi_sync(slot);
    return SCM_EVENT_READY;
  }
  sdmmc_card_removed(hs);
  sdprf_media_changed(ctl);
  ff_drop_drive_handles(slot);
  return SCM_EVENT_REMOVED;
}

void stg_task(VP_INT) {
  while (stg.running) {
    VP_INT v = 0;
    if (rcv_dtq(stg.dtq, &v) != E_OK) continue;
    const int slot = static_cast<int>(v >> 16), event = static_cast<int>(v & 0xffff);
    int out = -1;
    switch (slot) {
      case 0:
      case 6: out = nand_slot(slot, event); break;
      case kD:
      case kL: out = card_slot(slot, event); break;
      case kZ:
        if (romfs_present()) {
          chdir_drive(kZ);
          out = SCM_EVENT_READY;
        } else {
          out = SCM_EVENT_REMOVED;
        }
        break;
      default: break;
    }
    if (out > 0) {
      if (slot < 32) stg.reported |= 1u << slot;
      scardmgr_post_event(slot, out);
    }
  }
  ext_tsk();
}

int romfs_status(scardmgr_status* st) {
  memset(st, 0, sizeof *st);
  st->present = romfs_present() ? 1 : 0;
  st->card_type = SCM_CARD_MEMORY;
  strcpy(st->name, "ROMFS");
  st->write_protect = 1;
  st->partition_type = 0x8c;
  strcpy(st->speed, "N/A");
  return 0;
}

scardmgr_slot_driver romfs_driver;

void romfs_register_slot() {
  memset(&romfs_driver, 0, sizeof romfs_driver);
  strcpy(romfs_driver.name, "ROMFS");
  romfs_driver.get_status = romfs_status;
  scardmgr_register_slot(kZ, &romfs_driver);
}

}  // namespace

int fs_slot_enable(int slot, int value) {
  if (slot >= 0 && slot < kSlots) slot_enable[slot] = static_cast<uint8_t>(value);
  return 1;
}

int fs_slot_enabled(int slot) { return slot >= 0 && slot < kSlots ? slot_enable[slot] : 0; }

void stk_slot_enable(int slot, uint32_t enable) {
  if (slot < 0 || slot >= kSlots) return;
  slot_enable[slot] = enable != 0;
  // Polling switched off: the slot's timer goes and the task checks the
  // slot once more.
  if (enable == 0 && slot < kTimers && stg.timer[slot] != 0) {
    del_cyc(stg.timer[slot]);
    stg.timer[slot] = 0;
    post(slot, 1, false);
  }
}

void stk_poll_cyc_handler(intptr_t slot) { post(static_cast<int>(slot), 1, true); }

void stg_bringup_hook(void) {}

int stg_fsi_sync_switch(void) { return static_cast<int>(stg.fsi_sync_on); }

int stg_delay(int slot, uint32_t ms) {
  if (slot < 0 || slot >= kTimers) return -1;
  if (ms != 0 && stg.timer[slot] == 0) {
    const T_CCYC cc = {TA_HLNG | TA_STA, static_cast<VP_INT>(slot), reinterpret_cast<FP>(&stk_poll_cyc_handler), ms,
                       ms};
    const ER_ID id = acre_cyc(&cc);
    if (id <= 0) return 0;
    stg.timer[slot] = static_cast<int16_t>(id);
    return id;
  }
  if (stg.timer[slot] != 0) {
    del_cyc(stg.timer[slot]);
    stg.timer[slot] = 0;
    stg.delay_done[slot] = 1;
  }
  return 0;
}

void stg_init(void) {
  printk("Initialize STK task");
  stg_nand_init_locks();
  memset(&stg, 0, sizeof stg);
  memset(stg.presence, -1, sizeof stg.presence);
  stg.settle[0] = 850;
  stg.settle[kD] = 2000;
  stg.settle[6] = 850;
  const T_CDTQ cd = {TA_TFIFO, 10, stg.queue};
  ER_ID id = acre_dtq(&cd);
  stg.dtq = static_cast<int16_t>(id > 0 ? id : 0);
  stg.running = 1;
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&stg_task), 51, kStack, stg.stack};
  id = acre_tsk(&ct);
  if (id > 0) {
    stg.tsk = static_cast<int16_t>(id);
    task_set_name(id, "stktask_func");
  }
}

void fs_storage_bringup(void) {
  // The table is cleared first: the NAND start-up enables A: and G:.
  memset(slot_enable, 0, sizeof slot_enable);
  stg_fio_start();
  fio_init();
  const int owner = fio_get_owner();
  if (owner >= 0 && owner < kSlots) slot_enable[owner] = 1;
  flusher_init();
  stg_power_off_register();
  sdtsr_host_init(0);
  // The card that carries the firmware's storage, when the build has one.
  sm_dev_init(owner);
  // The ROMFS partition (its bad-block scan task included), then drive Z:.
  romfs_init();
  romfs_register_slot();
  app_storage_priority_hook(slot_enable, kPriority, stg.settle);
  for (int i = 0; i < 7; ++i) {
    const int s = kPriority[i];
    if ((s == 0 || s == kD || s == 6 || s == kL) && slot_enable[s]) {
      stg.bringup |= 1u << s;
      post(s, 1, false);
    }
  }
}

int stg_bringup_pending(void) { return (stg.bringup & ~stg.reported) != 0; }

int stg_slot_reported(int slot) { return slot >= 0 && slot < 32 && (stg.reported >> slot & 1u); }

// The storage device bring-up step of the start-up.
int storage_dev_init(void) {
  fs_storage_bringup();
  return 0;
}

void stg_post_a_insert(void) { post(0, 1, false); }
void stg_post_a_insert_isr(void) { post(0, 1, true); }
void stg_post_a_remove(void) { post(0, 2, false); }
void stg_post_a_remove_isr(void) { post(0, 2, true); }
void stg_post_g_insert(void) { post(6, 1, false); }
void stg_post_g_insert_isr(void) { post(6, 1, true); }
void stg_post_g_remove(void) { post(6, 2, false); }
void stg_post_g_remove_isr(void) { post(6, 2, true); }
void stg_post_d_insert(void) { post(kD, 1, false); }
void stg_post_d_insert_isr(void) { post(kD, 1, true); }
void stg_post_d_remove(void) { post(kD, 2, false); }
void stg_post_d_remove_isr(void) { post(kD, 2, true); }
void stg_post_l_insert(void) { post(kL, 1, false); }
void stg_post_l_insert_isr(void) { post(kL, 1, true); }
void stg_post_l_remove(void) { post(kL, 2, false); }
void stg_post_l_remove_isr(void) { post(kL, 2, true); }
void stg_post_z_insert(void) { post(kZ, 1, false); }
void stg_post_z_insert_isr(void) { post(kZ, 1, true); }
void stg_post_z_remove(void) { post(kZ, 2, false); }
void stg_post_z_remove_isr(void) { post(kZ, 2, true); }
void stg_post_check(int slot) { post(slot, 1, sns_ctx() != 0); }

int stg_switch_card(int position) {
  const int from = sdprf_card_slot(0);
  if (position != 0 && position != 1) return -1;
  // The second position is the SDIO slot's: not while L: has its card up.
  const SD_HOST* h = sdmmc_get_card(0);
  if (!h || (position == 1 && from != 1 && h->slots[1].initialised)) return -1;
  if (position == from) return 0;
  // D:'s medium goes away with its open files, then the new position is
  // brought up as a fresh insertion.
  ff_drop_drive_handles(kD);
  sdmmc_card_removed(from);
  sdprf_set_card_slot(0, position);
  sdprf_media_changed(0);
  stg.presence[kD] = -1;
  post(kD, 1, sns_ctx() != 0);
  return 0;
}
