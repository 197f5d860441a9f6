// The NAND block driver: instance records, the NAND media slots of the card
// manager and the storage task's NAND steps (see flprf.h).
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/fio.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/nand/nvd.h"
#include "src/fio/storage_dev.h"

namespace {

// Ties two NFTL partitions to two card manager slots, slot 0 for A: and slot 6 for G:.
// stg_fio_start registers both once the NAND is probed; their insert and eject hooks lead to
// stg_nand_slot, which starts or stops the partition's NFTL and then calls flprf_media_changed.
// That function decides by flprf_ready whether to check the volume or unmount it, so the NFTL
// state has to be settled first. g_drv also holds the partition type that media_status reports.
constexpr int kPart[FLPRF_INSTANCES] = {2, 1};  // stg for A:, stg2 for G:
constexpr int kSlot[FLPRF_INSTANCES] = {0, 6};

flprf_drv g_drv[FLPRF_INSTANCES];

// ---- media slots -------------------------------------------------------------

int media_status(int i, scardmgr_status* st) {
  nand_device* d = nand_get_dev();
  memset(st, 0, sizeof *st);
  // The status is already zeroed here, so a caller that gets -1 sees no stale fields.
  if (!d) return -1;
  const nand_part_geo& g = d->part[flprf_part_of(i)];
  st->present = d->probed;
  st->card_type = SCM_CARD_MEMORY;
  st->bus_width = static_cast<uint8_t>(d->ctrl[6]);
  memcpy(st->name, d->name, sizeof st->name - 1);
  st->total_sectors = g.zones * g.lblocks_per_zone * d->sectors_per_block;
  st->sector_size = 512;
  st->partition_type = (*flprf_drv_of(i)).partition_type;
  strncpy(st->speed, "N/A", sizeof st->speed - 1);
  return 0;
}
int status0(scardmgr_status* st) { return media_status(0, st); }
int status1(scardmgr_status* st) { return media_status(1, st); }
int insert0(void) { return stg_nand_slot(0, 1); }
int insert1(void) { return stg_nand_slot(6, 1); }
int eject0(void) { return stg_nand_slot(0, 2); }
int eject1(void) { return stg_nand_slot(6, 2); }

int media_register(int i) {
  scardmgr_slot_driver& s = g_drv[i].slot;
  memset(&s, 0, sizeof s);
  strcpy(s.name, i == 0 ? "NFTL Media" : "NFTL Media 2");
  flprf_fill_slot_ops(i, &s);
  // These hooks take no instance argument, so each instance has its own set; stored after
  // flprf_fill_slot_ops, they win over anything it put there.
  s.get_status = i == 0 ? status0 : status1;
  s.insert = i == 0 ? insert0 : insert1;
  s.eject = i == 0 ? eject0 : eject1;
  return scardmgr_register_slot(flprf_slot_of(i), &s);
}

}  // namespace

// Masking keeps the index within two entries: 2 gives 0 and -1 gives 1. Functions that must reject
// such values test the range themselves.
flprf_drv* flprf_drv_of(int i) { return &g_drv[i & 1]; }
int flprf_part_of(int i) { return kPart[i & 1]; }
int flprf_slot_of(int i) { return kSlot[i & 1]; }
bool flprf_ready(int i) { return nand_is_probed() && nftl_api_is_init(kPart[i & 1]); }

void flprf_reset_state(void) {
  for (flprf_drv& d : g_drv) memset(&d, 0, sizeof d);
}

uint32_t flprf_partition_type(int i) { return i >= 0 && i < FLPRF_INSTANCES ? (*flprf_drv_of(i)).partition_type : 0; }

void flprf_media_changed(int i) {
  if (i < 0 || i >= FLPRF_INSTANCES || !(*flprf_drv_of(i)).disk) return;
  if (flprf_ready(i)) {
    pdm_disk_set_changed((*flprf_drv_of(i)).disk);
    flprf_check_volume(i);
    flprf_fsi_changed(i, 1);
  } else {
    // Slot 0 gives "a:", slot 6 gives "g:".
    const char drive[3] = {static_cast<char>('a' + flprf_slot_of(i)), ':', 0};
    if (fs_is_attached(flprf_slot_of(i)) && pf_unmount(drive[0], 0) != 0) printk("pf_unmount failed");
    pdm_disk_clear_changed((*flprf_drv_of(i)).disk);
    flprf_fsi_changed(i, 0);
  }
}

int nftl_media_register(void) { return media_register(0); }
int nftl_media2_register(void) { return media_register(1); }

void stg_fio_start(void) {
  fio_install_irqs();
  stg_bringup_hook();
  if (flash_host_init() == 0 && nand_is_probed()) {
    nftl_media_register();
    nftl_media2_register();
    // Both NAND drives exist: the bring-up brings them up.
    fs_slot_enable(0, 1);
    fs_slot_enable(6, 1);
  }
}

void stg_nand_init_locks(void) {
  for (int part = 0; part < static_cast<int>(NFTL_PARTS); ++part)
    if (nftl_api_init_lock(part) != 0) printk("nftl_api_init_lock(%d) failure", part);
  nvd_init_lock(0);
  nvd_init_lock(1);
}

int stg_nand_slot(int slot, int event) {
  const int i = slot == 0 ? 0 : slot == 6 ? 1 : -1;
  if (i < 0) return -1;
  nand_device* d = nand_get_dev();
  if (event == 1) {
    if (!d) return SCM_EVENT_UNAVAILABLE;
    d->probed = 1;
    // An NFTL that is already up is kept, so a repeated insert goes straight on to
    // flprf_media_changed.
    if (!nftl_api_is_init(flprf_part_of(i)) && nftl_api_init(flprf_part_of(i), 1) != 0) return SCM_EVENT_UNAVAILABLE;
    flprf_media_changed(i);
    return SCM_EVENT_READY;
  }
  if (event == 2) {
    // The flush has to precede the deinit, while the NFTL is still up. flprf_media_changed comes
    // last because it unmounts only when flprf_ready is false.
    flprf_hold_flush(i);
    nftl_api_deinit(flprf_part_of(i));
    flprf_media_changed(i);
    return SCM_EVENT_REMOVED;
  }
  return -1;
}
