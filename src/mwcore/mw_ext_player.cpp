// The EXT module's second command entry.
#include "src/mwcore/mw_ext_player.h"

#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"

int mw_ext_cmd2(uint32_t cmd, mw_arg p1, mw_arg p2) {
  const int slot = mw_module_cells[MW_CELL_EXT];
  // The sign is tested before the cast, so a negative cell (no module) never becomes a large
  // index; the bound keeps the read inside the module table.
  const MW_MODULE* m = slot >= 0 && static_cast<uint32_t>(slot) < MW_MAX_MODULES
                           ? mw_registry.module[static_cast<uint32_t>(slot)]
                           : nullptr;
  if (m == nullptr || m->cmd == nullptr) {
    printk("No EXT was registered.");
    return -1;
  }
  return m->cmd(cmd, p1, p2);
}
