// The FAT kit's move journal in the NVD store (see move_journal.h).
#include "src/fio/fs/move_journal.h"

#include <string.h>

#include "src/fio/nand/nand.h"
#include "src/fio/nand/nvd.h"

namespace {

constexpr uint32_t kMagic = 0x4A564D46u;  // "FMVJ"
constexpr uint32_t kPathUnits = PF_MAX_PATH + 1;
uint8_t g_rec[FS_MOVE_JOURNAL_BYTES];

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put_units(uint8_t* p, const uint16_t* u) {
  for (uint32_t i = 0; i < kPathUnits; ++i) {
    p[2 * i] = static_cast<uint8_t>(u[i]);
    p[2 * i + 1] = static_cast<uint8_t>(u[i] >> 8);
  }
}
void get_units(const uint8_t* p, uint16_t* u) {
  for (uint32_t i = 0; i < kPathUnits; ++i) u[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  u[kPathUnits - 1] = 0;
}

// The NVD store lives on the internal NAND; without one (a rig of the card
// alone) moves go unjournaled.
bool have_store() { return nand_is_probed() != 0; }

int32_t save(int32_t drive, const pf_move_record* rec) {
  if (!have_store()) return 0;
  memset(g_rec, 0, sizeof g_rec);
  put32(g_rec, kMagic);
  put32(g_rec + 4, static_cast<uint32_t>(drive));
  put32(g_rec + 8, rec->serial);
  put32(g_rec + 12, rec->first_cluster);
  put32(g_rec + 16, rec->size);
  put_units(g_rec + 20, rec->old_path);
  put_units(g_rec + 20 + 2 * kPathUnits, rec->new_path);
  return nvd_api_save(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID, g_rec, sizeof g_rec) == 0 ? 0 : -1;
}

int32_t load(int32_t drive, pf_move_record* rec) {
  if (!have_store()) return 0;
  if (nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID) != static_cast<int>(sizeof g_rec)) return 0;
  if (nvd_api_load(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID, g_rec, sizeof g_rec) != 0) return 0;
  if (get32(g_rec) != kMagic || get32(g_rec + 4) != static_cast<uint32_t>(drive)) return 0;
  rec->serial = get32(g_rec + 8);
  rec->first_cluster = get32(g_rec + 12);
  rec->size = get32(g_rec + 16);
  get_units(g_rec + 20, rec->old_path);
  get_units(g_rec + 20 + 2 * kPathUnits, rec->new_path);
  return 1;
}

int32_t clear(int32_t) {
  if (!have_store()) return 0;
  if (nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID) <= 0) return 0;
  return nvd_api_erase(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID) == 0 ? 0 : -1;
}

const pf_move_journal kJournal = {save, load, clear};

}  // namespace

const pf_move_journal* fs_move_journal(void) { return &kJournal; }
