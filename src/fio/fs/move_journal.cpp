// The FAT kit's move journal in the NVD store (see move_journal.h).
#include "src/fio/fs/move_journal.h"

#include <string.h>

#include "src/fio/nand/nand.h"
#include "src/fio/nand/nvd.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kMagic = 0x4A564D46u;  // "FMVJ"
constexpr uint32_t kPathUnits = PF_MAX_PATH + 1;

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

// The records of the volumes with a move or cluster edit pending: one slot
// each, known by drive index and volume serial, so that a medium changed
// in a drive (a card pulled in the middle of a request, another put in)
// keeps its record for its next mount while the other medium is used.
uint8_t g_set[FS_JOURNAL_SLOTS][FS_JOURNAL_SLOT_BYTES];
// The serial of the volume each drive last saved or asked a record for:
// the one whose record a clear removes.
uint32_t g_cur[32];

uint32_t slot_magic(uint32_t i) { return load_le32(g_set[i]); }
bool slot_of(uint32_t i, int32_t drive, uint32_t serial) {
  return slot_magic(i) != 0 && load_le32(g_set[i] + 4) == static_cast<uint32_t>(drive) &&
         load_le32(g_set[i] + 8) == serial;
}
void cur_set(int32_t drive, uint32_t serial) {
  if (drive >= 0 && drive < 32) g_cur[drive] = serial;
}
uint32_t cur_of(int32_t drive) { return drive >= 0 && drive < 32 ? g_cur[drive] : 0; }

// The object holds the used slots only, one after another (most of the time
// none, or the one of the request in progress).
void load_set() {
  memset(g_set, 0, sizeof g_set);
  const int n = nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID);
  if (n <= 0 || n % FS_JOURNAL_SLOT_BYTES != 0 || n > static_cast<int>(sizeof g_set)) return;
  if (nvd_api_load(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID, g_set, static_cast<uint32_t>(n)) != 0)
    memset(g_set, 0, sizeof g_set);
}
int32_t store_set() {
  uint32_t used = 0;
  for (uint32_t i = 0; i < FS_JOURNAL_SLOTS; ++i) {
    if (slot_magic(i) == 0) continue;
    if (used != i) memcpy(g_set[used], g_set[i], FS_JOURNAL_SLOT_BYTES);
    ++used;
  }
  if (used < FS_JOURNAL_SLOTS) memset(g_set[used], 0, (FS_JOURNAL_SLOTS - used) * FS_JOURNAL_SLOT_BYTES);
  if (used == 0) {
    if (nvd_api_get_size(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID) <= 0) return 0;
    return nvd_api_erase(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID) == 0 ? 0 : -1;
  }
  return nvd_api_save(FS_MOVE_JOURNAL_STORE, FS_MOVE_JOURNAL_ID, g_set, used * FS_JOURNAL_SLOT_BYTES) == 0 ? 0 : -1;
}

// The slot for a new record of the volume (its own, else a free one);
// nullptr when every slot holds another volume's record.
uint8_t* slot_for(int32_t drive, uint32_t serial) {
  for (uint32_t i = 0; i < FS_JOURNAL_SLOTS; ++i)
    if (slot_of(i, drive, serial)) return g_set[i];
  for (uint32_t i = 0; i < FS_JOURNAL_SLOTS; ++i)
    if (slot_magic(i) == 0) return g_set[i];
  return nullptr;
}
// The volume's record of one kind, or nullptr.
const uint8_t* record_of(int32_t drive, uint32_t serial, uint32_t magic) {
  for (uint32_t i = 0; i < FS_JOURNAL_SLOTS; ++i)
    if (slot_of(i, drive, serial) && slot_magic(i) == magic) return g_set[i];
  return nullptr;
}
// Removes the record of one kind of the drive's current volume.
int32_t drop(int32_t drive, uint32_t magic) {
  if (!have_store()) return 0;
  load_set();
  bool found = false;
  for (uint32_t i = 0; i < FS_JOURNAL_SLOTS; ++i)
    if (slot_of(i, drive, cur_of(drive)) && slot_magic(i) == magic) {
      memset(g_set[i], 0, FS_JOURNAL_SLOT_BYTES);
      found = true;
    }
  return found ? store_set() : 0;
}

// Writes a record of one kind for the volume: its slot cleared, the
// header (magic, drive, serial), the kind's own words from fill (the bytes
// from 12 on), and the set stored; the volume becomes the drive's current.
template <class Fill>
int32_t put_record(int32_t drive, uint32_t serial, uint32_t magic, const Fill& fill) {
  if (!have_store()) return 0;
  load_set();
  uint8_t* r = slot_for(drive, serial);
  if (r == nullptr) return -1;
  memset(r, 0, FS_JOURNAL_SLOT_BYTES);
  store_le32(r, magic);
  store_le32(r + 4, static_cast<uint32_t>(drive));
  store_le32(r + 8, serial);
  fill(r);
  cur_set(drive, serial);
  return store_set();
}

int32_t save(int32_t drive, const pf_move_record* rec) {
  return put_record(drive, rec->serial, kMagic, [rec](uint8_t* r) {
    store_le32(r + 12, rec->first_cluster);
    store_le32(r + 16, rec->size);
    put_units(r + 20, rec->old_path);
    put_units(r + 20 + 2 * kPathUnits, rec->new_path);
  });
}

// rec->serial on entry: the serial of the volume being mounted.
int32_t load(int32_t drive, pf_move_record* rec) {
  cur_set(drive, rec->serial);
  if (!have_store()) return 0;
  load_set();
  const uint8_t* r = record_of(drive, rec->serial, kMagic);
  if (r == nullptr) return 0;
  rec->first_cluster = load_le32(r + 12);
  rec->size = load_le32(r + 16);
  get_units(r + 20, rec->old_path);
  get_units(r + 20 + 2 * kPathUnits, rec->new_path);
  return 1;
}

int32_t clear(int32_t drive) { return drop(drive, kMagic); }

const pf_move_journal kJournal = {save, load, clear};

// ---- the cluster-edit record ----
constexpr uint32_t kCeditMagic = 0x4A454346u;  // "FCEJ"

int32_t cedit_save(int32_t drive, const pf_cedit_record* rec) {
  return put_record(drive, rec->serial, kCeditMagic, [rec](uint8_t* r) {
    store_le32(r + 12, rec->kind);
    for (int i = 0; i < 8; ++i) store_le32(r + 16 + 4 * i, rec->word[i]);
    store_le32(r + 48, rec->count);
    for (int i = 0; i < PF_CEDIT_MAX_CLUSTERS; ++i) store_le32(r + 52 + 4 * i, rec->list[i]);
    put_units(r + 116, rec->path);
    put_units(r + 116 + 2 * kPathUnits, rec->other);
  });
}

// rec->serial on entry: the serial of the volume being mounted.
int32_t cedit_load(int32_t drive, pf_cedit_record* rec) {
  cur_set(drive, rec->serial);
  if (!have_store()) return 0;
  load_set();
  const uint8_t* r = record_of(drive, rec->serial, kCeditMagic);
  if (r == nullptr) return 0;
  const uint32_t count = load_le32(r + 48);
  if (count > PF_CEDIT_MAX_CLUSTERS) return 0;
  rec->kind = load_le32(r + 12);
  for (int i = 0; i < 8; ++i) rec->word[i] = load_le32(r + 16 + 4 * i);
  rec->count = count;
  for (int i = 0; i < PF_CEDIT_MAX_CLUSTERS; ++i) rec->list[i] = load_le32(r + 52 + 4 * i);
  get_units(r + 116, rec->path);
  get_units(r + 116 + 2 * kPathUnits, rec->other);
  return 1;
}

int32_t cedit_clear(int32_t drive) { return drop(drive, kCeditMagic); }

const pf_cedit_journal kCedit = {cedit_save, cedit_load, cedit_clear};

}  // namespace

const pf_move_journal* fs_move_journal(void) {
  g_store = -1;
  return &kJournal;
}
const pf_cedit_journal* fs_cedit_journal(void) { return &kCedit; }
