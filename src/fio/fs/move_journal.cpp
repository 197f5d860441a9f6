// The FAT kit's move journal in the NVD store (see move_journal.h).
#include "src/fio/fs/move_journal.h"

#include <string.h>

#include "src/fio/nand/nand.h"
#include "src/fio/nand/nvd.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kMagic = 0x4A564D46u;  // "FMVJ"
constexpr uint32_t kPathUnits = PF_MAX_PATH + 1;
uint8_t g_rec[FS_MOVE_JOURNAL_BYTES];

void put_units(uint8_t* p, const uint16_t* u) {
  for (uint32_t i = 0; i < kPathUnits; ++i) store_le16(p + 2 * i, u[i]);
}
void get_units(const uint8_t* p, uint16_t* u) {
  for (uint32_t i = 0; i < kPathUnits; ++i) u[i] = load_le16(p + 2 * i);
  u[kPathUnits - 1] = 0;
}

// The NVD store lives on the internal NAND; without one (a rig of the card
// alone), or when its store cannot be brought up (a NAND without its
// partitions), moves and cluster edits go unjournaled. Asked once after
// each start of the file system.
int g_store = -1;  // -1 not asked yet, 0 none, 1 there
bool have_store() {
  if (g_store < 0) g_store = nand_is_probed() != 0 && nvd_api_init(FS_MOVE_JOURNAL_STORE) == 0 ? 1 : 0;
  return g_store == 1;
}

int32_t save(int32_t drive, const pf_move_record* rec) {
  if (!have_store()) return 0;
  memset(g_rec, 0, sizeof g_rec);
  store_le32(g_rec, kMagic);
  store_le32(g_rec + 4, static_cast<uint32_t>(drive));
  store_le32(g_rec + 8, rec->serial);
  store_le32(g_rec + 12, rec->first_cluster);
  store_le32(g_rec + 16, rec->size);
  put_units(g_rec + 20, rec->old_path);
  put_units(g_rec + 20 + 2 * kPathUnits, rec->new_path);
  return nvd_api_save(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID, g_rec, sizeof g_rec) == 0 ? 0 : -1;
}

int32_t load(int32_t drive, pf_move_record* rec) {
  if (!have_store()) return 0;
  if (nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID) != static_cast<int>(sizeof g_rec)) return 0;
  if (nvd_api_load(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID, g_rec, sizeof g_rec) != 0) return 0;
  if (load_le32(g_rec) != kMagic || load_le32(g_rec + 4) != static_cast<uint32_t>(drive)) return 0;
  rec->serial = load_le32(g_rec + 8);
  rec->first_cluster = load_le32(g_rec + 12);
  rec->size = load_le32(g_rec + 16);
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

// ---- the cluster-edit record ----
constexpr uint32_t kCeditMagic = 0x4A454346u;  // "FCEJ"
uint8_t g_crec[FS_CEDIT_JOURNAL_BYTES];

int32_t cedit_save(int32_t drive, const pf_cedit_record* rec) {
  if (!have_store()) return 0;
  memset(g_crec, 0, sizeof g_crec);
  store_le32(g_crec, kCeditMagic);
  store_le32(g_crec + 4, static_cast<uint32_t>(drive));
  store_le32(g_crec + 8, rec->serial);
  store_le32(g_crec + 12, rec->kind);
  for (int i = 0; i < 8; ++i) store_le32(g_crec + 16 + 4 * i, rec->word[i]);
  store_le32(g_crec + 48, rec->count);
  for (int i = 0; i < PF_CEDIT_MAX_CLUSTERS; ++i) store_le32(g_crec + 52 + 4 * i, rec->list[i]);
  put_units(g_crec + 116, rec->path);
  put_units(g_crec + 116 + 2 * kPathUnits, rec->other);
  return nvd_api_save(FS_MOVE_JOURNAL_STORE, FS_CEDIT_JOURNAL_ID, g_crec, sizeof g_crec) == 0 ? 0 : -1;
}

int32_t cedit_load(int32_t drive, pf_cedit_record* rec) {
  if (!have_store()) return 0;
  if (nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_CEDIT_JOURNAL_ID) != static_cast<int>(sizeof g_crec)) return 0;
  if (nvd_api_load(FS_MOVE_JOURNAL_STORE, FS_CEDIT_JOURNAL_ID, g_crec, sizeof g_crec) != 0) return 0;
  if (load_le32(g_crec) != kCeditMagic || load_le32(g_crec + 4) != static_cast<uint32_t>(drive)) return 0;
  rec->serial = load_le32(g_crec + 8);
  rec->kind = load_le32(g_crec + 12);
  for (int i = 0; i < 8; ++i) rec->word[i] = load_le32(g_crec + 16 + 4 * i);
  rec->count = load_le32(g_crec + 48);
  if (rec->count > PF_CEDIT_MAX_CLUSTERS) return 0;
  for (int i = 0; i < PF_CEDIT_MAX_CLUSTERS; ++i) rec->list[i] = load_le32(g_crec + 52 + 4 * i);
  get_units(g_crec + 116, rec->path);
  get_units(g_crec + 116 + 2 * kPathUnits, rec->other);
  return 1;
}

int32_t cedit_clear(int32_t) {
  if (!have_store()) return 0;
  if (nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_CEDIT_JOURNAL_ID) <= 0) return 0;
  return nvd_api_erase(FS_MOVE_JOURNAL_STORE, FS_CEDIT_JOURNAL_ID) == 0 ? 0 : -1;
}

const pf_cedit_journal kCedit = {cedit_save, cedit_load, cedit_clear};

}  // namespace

const pf_move_journal* fs_move_journal(void) {
  g_store = -1;
  return &kJournal;
}
const pf_cedit_journal* fs_cedit_journal(void) { return &kCedit; }
