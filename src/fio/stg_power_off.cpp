// Storage at power-off (see stg_power_off.h).
#include "src/fio/stg_power_off.h"

#include "kit/fat/include/pf_api.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/scardmgr.h"

namespace {

void power_off_hook(void) { stg_power_off(); }

}  // namespace

int stg_power_off(void) {
  int failed = 0;
  for (int slot = 0; slot < SCARDMGR_SLOTS; ++slot) {
    const int letter = 'a' + slot;
    if (!fs_is_attached(slot) || ff_get_drive_kind(letter) != FF_KIND_FAT) continue;
    // Open files, the caches, the FAT and FSINFO, then the clean mark: the
    // kit's sync does all of it; the unmount lets the volume go.
    const int32_t s = pf_sync(letter, 0);
    if (s != 0) {
      printk("power off: %c: not written back (%d)", letter, static_cast<int>(s));
      ++failed;
    }
    // A drive with an FSINFO cache writes its last image now.
    scardmgr_fsi_cache_set(slot, 0);
    if (pf_unmount(letter, PF_UNMOUNT_NORMAL) != 0) pf_unmount(letter, PF_UNMOUNT_FORCE);
  }
  // The translation tables of the FAT partitions on the NAND, so that the
  // next start-up takes them from their snapshot.
  const int parts[2] = {NAND_PART_STG, NAND_PART_STG2};
  for (int i = 0; i < FLPRF_INSTANCES; ++i)
    if (flprf_hold_flush(i) != 0) ++failed;
  for (const int part : parts)
    if (nftl_api_is_init(part)) nftl_api_save_tables(part);
  return failed;
}

void stg_power_off_register(void) { pwc_set_power_off_hook(power_off_hook); }
