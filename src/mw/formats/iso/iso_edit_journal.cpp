// The ISO editor's intent record: a divide, crop, partial delete or merge
// in progress, so that a power cut at any of its writes leaves the movies
// playable. Each cluster edit of the file API is whole or undone after a
// cut (its own journal); the record says what the editor was doing across
// those edits. Before the first cut the record is saved with phase 0: the
// recovery then puts every piece back into its source (front clusters off,
// joined, one of the two split clusters dropped), judging by which files
// exist and their sizes how far the edit went. Once the new heads are
// written and read back it is saved with phase 1: the recovery then
// finishes the edit (the sources' leftovers removed). A source whose tables
// follow its samples has them copied aside first; a record naming the
// copies is saved before they are written, so a cut then leaves no copy
// behind. Every recovery step
// is idempotent; the record is cleared when the edit or its recovery is
// done.
//
// Each card has its own record (the store keeps ISO_EDIT_JOURNAL_SLOTS of
// them, told apart by the serial number of the card's volume): a card
// pulled in the middle of an edit keeps its record while other cards are
// edited, and is settled when it is mounted again. A recovery that fails
// keeps its record for the next mount, up to ISO_EDIT_JOURNAL_TRIES.
//
// Record (little-endian, ISO_EDIT_JOURNAL_BYTES): 0 magic 0x324A4549
// ("IEJ2"), 4 operation, 8 phase, 12 cluster size, 16 eight words, 48 the
// serial number of the card's volume, 52 failed recoveries, 56 eight paths
// of EDT_PATH_UNITS UTF-16 units.
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/iso/iso_edit_nvd.h"
#include "src/mw/formats/iso/iso_edit_priv.h"
#include "src/mw/formats/iso/iso_util.h"

namespace {

constexpr uint32_t kMagic = 0x324A4549u;  // "IEJ2"
constexpr int kStore = 1, kObject = 31;   // NVD store 1, its last object

// ---- the NVD store (none without an internal NAND or when its store
// cannot be brought up: the edits then go unjournaled) ----

const iso_edit_journal_ops kNvd = iso_edit_nvd_object<kStore, kObject>::ops;

// The recoveries of the operations of other editors (the formats above
// this one hand them in at their start-up).
constexpr uint32_t kHookOps = 4;
iso_edit_op_recover g_hooks[kHookOps];
const iso_edit_journal_ops* g_ops = &kNvd;

// One record: 0 magic, 4 operation, 8 phase, 12 cluster size, 16 eight
// words, 48 the serial number of the card's volume, 52 failed recoveries,
// 56 the paths.
constexpr uint32_t kPaths = 56;
void encode(uint8_t* rec, const iso_edit_intent_t& in, uint32_t serial) {
  std::memset(rec, 0, ISO_EDIT_JOURNAL_BYTES);
  store_le32(rec, kMagic);
  store_le32(rec + 4, in.op);
  store_le32(rec + 8, in.phase);
  store_le32(rec + 12, in.K);
  for (int i = 0; i < 8; ++i) store_le32(rec + 16 + 4 * i, in.w[i]);
  store_le32(rec + 48, serial);
  for (uint32_t p = 0; p < ISO_EDIT_JOURNAL_PATHS; ++p) {
    uint8_t* d = rec + kPaths + p * 2 * EDT_PATH_UNITS;
    const char16_t* s = in.path[p];
    for (uint32_t i = 0; s && i + 1 < EDT_PATH_UNITS && s[i]; ++i) store_le16(d + 2 * i, static_cast<uint16_t>(s[i]));
  }
}

// ---- recovery ----

struct loaded_t {
  iso_edit_intent_t in;
  char16_t path[ISO_EDIT_JOURNAL_PATHS][EDT_PATH_UNITS];
};
loaded_t g_loaded;

bool exists(const char16_t* p) { return p[0] && iso_edit_exists(p); }
uint32_t size_of(const char16_t* p) { return iso_edit_file_size(p); }
int remove_if(const char16_t* p) { return exists(p) && ff_remove(p) != 0 ? -1 : 0; }

// A piece split off d at x (z bytes right after the split, or z_alt when
// a recovery split it off again at a cluster boundary) goes back into d:
// its front clusters off, joined, one of the two split clusters dropped
// (the one `twin` tells, ISO_EDIT_TWIN_*).
int undo_piece(const char16_t* d, const char16_t* p, uint32_t x, uint32_t z, uint32_t K, uint32_t z_alt = 0,
               uint32_t twin = ISO_EDIT_TWIN_AUTO) {
  if (exists(p)) {
    const uint32_t s = size_of(p);
    if (s > z && s != z_alt) {
      const uint32_t n = (s - z) / K;
      if (ff_cdelete(p, 0, n) != static_cast<int>(n)) return -1;
    }
    if (ff_combine(d, p) != 0) return -1;
  }
  const uint32_t joined = (x / K + 1) * K, sd = size_of(d);
  if (x % K && (sd == joined + z || (z_alt && sd == joined + z_alt)) &&
      ff_cdelete(d, iso_edit_split_twin(x, sd - joined, K, twin), 1) != 1)
    return -1;
  return 0;
}

// Divide: paths source, first, second, table copy; words P, first sample
// position f, z1, z2.
int recover_divide(const loaded_t& l) {
  const iso_edit_intent_t& in = l.in;
  const char16_t *s = l.path[0], *o1 = l.path[1], *o2 = l.path[2];
  int r = remove_if(l.path[3]);
  if (in.phase == 1) return r == 0 && remove_if(s) == 0 ? 0 : -1;
  if (r == 0) r = undo_piece(s, o1, in.w[1], in.w[2], in.K);
  if (r == 0) r = undo_piece(s, o2, in.w[0], in.w[3], in.K);
  return r;
}

// Merge: paths A, B, output, U (B's samples), T (A's appended room), the
// two table copies; words x (A's cut), zO, L, m, B's first sample, zU,
// A's mdat size word.
int recover_merge(const loaded_t& l) {
  const iso_edit_intent_t& in = l.in;
  const char16_t *a = l.path[0], *b = l.path[1], *o = l.path[2], *u = l.path[3], *t = l.path[4];
  const uint32_t K = in.K, x = in.w[0], zo = in.w[1], L = in.w[2], m = in.w[3], fb = in.w[4], zu = in.w[5];
  int r = remove_if(l.path[5]) == 0 && remove_if(l.path[6]) == 0 ? 0 : -1;
  if (in.phase == 1) return r == 0 && remove_if(a) == 0 && remove_if(b) == 0 ? 0 : -1;
  if (r == 0) r = remove_if(t);
  const uint32_t lm = (L + m) * K;
  if (r == 0 && exists(o) && !exists(u) && size_of(o) > lm) {
    // B's samples were joined to the output: front clusters off, split off again.
    const uint32_t j = (size_of(o) - lm - zu) / K;
    if (j && ff_cdelete(o, 0, j) != static_cast<int>(j)) r = -1;
    if (r == 0 && ff_divide(o, u, lm) != 0) r = -1;
  }
  if (r == 0) r = undo_piece(b, u, fb, zu, K);
  if (r == 0 && exists(o) && size_of(o) != zo && (ff_divide(o, t, zo) != 0 || ff_remove(t) != 0)) r = -1;
  if (r == 0) r = undo_piece(a, o, x, zo, K);
  if (r == 0) r = iso_edit_mdat_put(a, x, in.w[6], K);
  return r;
}

// Crop: paths source, output, U (the tail after B), table copy; words A's
// position, zO, B's position, zU.
int recover_crop(const loaded_t& l) {
  const iso_edit_intent_t& in = l.in;
  const char16_t *s = l.path[0], *o = l.path[1], *u = l.path[2];
  int r = remove_if(l.path[3]);
  if (in.phase == 1) return r == 0 && remove_if(s) == 0 && remove_if(u) == 0 ? 0 : -1;
  if (r == 0) r = undo_piece(s, o, in.w[0], in.w[1], in.K);
  if (r == 0) r = undo_piece(s, u, in.w[2], in.w[3], in.K);
  return r;
}

// Partial delete: paths source, output, U (the tail after B), V (the span),
// table copy; words A's and B's positions, x (the output's cut), zU, zV, zO, L,
// the source's mdat size word. With ISO_EDIT_OP_JUNK_JUNCTION the output's
// junction was written over (a JUNK header at A, perhaps into the tail's
// first cluster): the span keeps its own copy of A's cluster, the source its
// copy of B's, and there is no mdat word.
int recover_partial(const loaded_t& l) {
  const iso_edit_intent_t& in = l.in;
  const char16_t *s = l.path[0], *o = l.path[1], *u = l.path[2], *v = l.path[3];
  const uint32_t K = in.K, a = in.w[0], b = in.w[1], x = in.w[2], zu = in.w[3], zv = in.w[4], zo = in.w[5], L = in.w[6];
  int r = remove_if(l.path[4]);
  if (in.phase == 1) return r == 0 && remove_if(s) == 0 && remove_if(v) == 0 ? 0 : -1;
  if (r == 0 && exists(o) && !exists(u) && size_of(o) > L * K) {
    // The tail was joined to the output: front clusters off, split off again.
    const uint32_t j = (size_of(o) - L * K - zu) / K;
    if (j && ff_cdelete(o, 0, j) != static_cast<int>(j)) r = -1;
    if (r == 0 && ff_divide(o, u, uint64_t(L) * K) != 0) r = -1;
  }
  const bool junk = (in.op & ISO_EDIT_OP_JUNK_JUNCTION) != 0;
  if (r == 0) r = undo_piece(s, o, x, zo, K, L * K);
  if (r == 0 && !junk) r = iso_edit_mdat_put(s, x, in.w[7], K);
  if (r == 0) r = undo_piece(s, v, a, zv, K, 0, junk ? ISO_EDIT_TWIN_PIECE : ISO_EDIT_TWIN_AUTO);
  if (r == 0) r = undo_piece(s, u, b, zu, K, 0, junk ? ISO_EDIT_TWIN_SOURCE : ISO_EDIT_TWIN_AUTO);
  return r;
}

}  // namespace

void iso_edit_set_journal(const iso_edit_journal_ops* ops) { g_ops = ops ? ops : &kNvd; }

namespace {
// The serial number of the volume holding path, which must name its drive.
// false when there is no drive letter or the volume cannot be read.
bool volume_serial(const char16_t* path, uint32_t* serial) {
  FF_VOLINFO vol{};
  if (path == nullptr || path[0] == 0 || path[1] != u':' || ff_getvol(static_cast<int>(path[0]), &vol) != 0)
    return false;
  *serial = vol.fat.serial;
  return true;
}

// The set of records: one slot for each card with an edit in progress or
// cut off, told apart by the serial numbers of their volumes, so that an
// edit on the card in the slot never takes the record of a card that is
// out (that one is settled when its card comes back).
uint8_t g_set[ISO_EDIT_JOURNAL_SLOTS][ISO_EDIT_JOURNAL_BYTES];
uint8_t g_io[ISO_EDIT_JOURNAL_SLOTS * ISO_EDIT_JOURNAL_BYTES];

bool slot_used(uint32_t i) { return load_le32(g_set[i]) == kMagic; }
uint32_t slot_serial(uint32_t i) { return load_le32(g_set[i] + 48); }

// The set from the store (none: all slots empty). -1 when it cannot be read.
int load_set() {
  std::memset(g_set, 0, sizeof g_set);
  const int r = g_ops->load(g_io, sizeof g_io);
  if (r < 0) return -1;
  if (r == 1) std::memcpy(g_set, g_io, sizeof g_set);
  return 0;
}
// The set to the store; the object goes when no slot is used.
int store_set() {
  bool any = false;
  for (uint32_t i = 0; i < ISO_EDIT_JOURNAL_SLOTS; ++i) any = any || slot_used(i);
  if (!any) return g_ops->clear() < 0 ? -1 : 0;
  std::memcpy(g_io, g_set, sizeof g_io);
  return g_ops->save(g_io, sizeof g_io) < 0 ? -1 : 0;
}

// The card of the edit in progress.
bool g_active;
uint32_t g_serial;

// The table copies of the edit being prepared.
char16_t g_tables[2][EDT_PATH_UNITS];
uint32_t g_ntables;

int begin_record(const iso_edit_intent_t& in) {
  uint32_t serial = 0;
  if (!volume_serial(in.path[0], &serial)) {
    // A record that no card can be matched with could never be settled.
    printk("ISO_EDIT: the card of the edit cannot be told (no drive or no volume); no edit");
    return -1;
  }
  if (load_set() != 0) {
    printk("ISO_EDIT: cannot read the edit records");
    return -1;
  }
  uint32_t slot = ISO_EDIT_JOURNAL_SLOTS;
  for (uint32_t i = 0; i < ISO_EDIT_JOURNAL_SLOTS && slot == ISO_EDIT_JOURNAL_SLOTS; ++i)
    if (slot_used(i) && slot_serial(i) == serial) slot = i;
  for (uint32_t i = 0; i < ISO_EDIT_JOURNAL_SLOTS && slot == ISO_EDIT_JOURNAL_SLOTS; ++i)
    if (!slot_used(i)) slot = i;
  if (slot == ISO_EDIT_JOURNAL_SLOTS) {
    printk("ISO_EDIT: the records of %d other cards' cut-off edits fill the store; no edit",
           static_cast<int>(ISO_EDIT_JOURNAL_SLOTS));
    return -1;
  }
  encode(g_set[slot], in, serial);
  g_active = true;
  g_serial = serial;
  if (store_set() != 0) {
    printk("ISO_EDIT: cannot save the edit record");
    return -1;
  }
  return 0;
}

// Drops the record of the card with this serial number. 0 / -1.
int drop_record(uint32_t serial) {
  if (load_set() != 0) return -1;
  for (uint32_t i = 0; i < ISO_EDIT_JOURNAL_SLOTS; ++i)
    if (slot_used(i) && slot_serial(i) == serial) std::memset(g_set[i], 0, ISO_EDIT_JOURNAL_BYTES);
  return store_set();
}

}  // namespace

int iso_edit_tables_begin(const char16_t* copy) {
  if (g_ntables >= 2) g_ntables = 0;
  uint32_t i = 0;
  for (; copy[i] && i + 1 < EDT_PATH_UNITS; ++i) g_tables[g_ntables][i] = copy[i];
  g_tables[g_ntables][i] = 0;
  ++g_ntables;
  const iso_edit_intent_t in{ISO_EDIT_OP_TABLES, 0, 1, {}, {g_tables[0], g_ntables > 1 ? g_tables[1] : nullptr}};
  return begin_record(in);
}

int iso_edit_intent_begin(const iso_edit_intent_t& in) {
  g_ntables = 0;
  return begin_record(in);
}

int iso_edit_intent_commit(iso_edit_intent_t& in) {
  in.phase = 1;
  return iso_edit_intent_begin(in);
}

void iso_edit_intent_end() {
  g_ntables = 0;
  if (g_active && drop_record(g_serial) < 0) printk("ISO_EDIT: cannot clear the edit record");
  g_active = false;
}

namespace {

// The steps of a record: its pieces back (phase 0) or its leftovers
// removed (phase 1). 0 / -1.
int run(const loaded_t& l) {
  if (l.in.K == 0) return 0;  // a record of no known edit is dropped
  switch (l.in.op & ISO_EDIT_OP_KIND) {
    case ISO_EDIT_OP_DIVIDE: return recover_divide(l);
    case ISO_EDIT_OP_MERGE: return recover_merge(l);
    case ISO_EDIT_OP_CROP: return recover_crop(l);
    case ISO_EDIT_OP_PARTIAL_DELETE: return recover_partial(l);
    case ISO_EDIT_OP_TABLES: return remove_if(l.path[0]) == 0 && remove_if(l.path[1]) == 0 ? 0 : -1;
    case ISO_EDIT_OP_AVCHD_DIVIDE:
    case ISO_EDIT_OP_AVCHD_RENAME: {
      const iso_edit_op_recover fn = g_hooks[(l.in.op & ISO_EDIT_OP_KIND) - ISO_EDIT_OP_AVCHD_DIVIDE];
      return fn != nullptr ? fn(l.in) : -1;
    }
    default: return 0;
  }
}

// Settles the record of slot i, whose card is in its drive. 0 / -1.
int settle(uint32_t i) {
  loaded_t& l = g_loaded;
  const uint8_t* rec = g_set[i];
  l.in.op = load_le32(rec + 4);
  l.in.phase = load_le32(rec + 8);
  l.in.K = load_le32(rec + 12);
  for (int k = 0; k < 8; ++k) l.in.w[k] = load_le32(rec + 16 + 4 * k);
  for (uint32_t p = 0; p < ISO_EDIT_JOURNAL_PATHS; ++p) {
    const uint8_t* s = rec + kPaths + p * 2 * EDT_PATH_UNITS;
    for (uint32_t k = 0; k < EDT_PATH_UNITS; ++k) l.path[p][k] = static_cast<char16_t>(load_le16(s + 2 * k));
    l.path[p][EDT_PATH_UNITS - 1] = 0;
    l.in.path[p] = l.path[p];
  }
  char name[EDT_PATH_UNITS];
  iso_name_text(l.path[0], name, sizeof name);
  printk("ISO_EDIT: an edit of %s was cut off (phase %d): %s", name, static_cast<int>(l.in.phase),
         l.in.phase ? "finishing it" : "putting the movie back");
  return run(l);
}

}  // namespace

int iso_edit_intent_finish(iso_edit_intent_t& in, int r, const char* garbage, const char* join) {
  if (r == 0 && iso_edit_intent_commit(in) != 0) r = -1;
  // The recovery's own steps, from the record as saved.
  loaded_t& l = g_loaded;
  l.in = in;
  l.in.phase = r == 0 ? 1 : 0;
  for (uint32_t p = 0; p < ISO_EDIT_JOURNAL_PATHS; ++p) {
    uint32_t k = 0;
    for (const char16_t* q = in.path[p]; q && k + 1 < EDT_PATH_UNITS && q[k]; ++k) l.path[p][k] = q[k];
    l.path[p][k] = 0;
    l.in.path[p] = l.path[p];
  }
  if (run(l) != 0) {
    char name[EDT_PATH_UNITS];
    iso_name_text(l.path[0], name, sizeof name);
    printk(r == 0 ? garbage : join, name);
    return -1;  // the record stays: the next recovery settles it
  }
  iso_edit_intent_end();
  return r == 0 ? 0 : -1;
}

void iso_edit_set_recover(uint32_t op, iso_edit_op_recover fn) {
  if (op >= ISO_EDIT_OP_AVCHD_DIVIDE && op - ISO_EDIT_OP_AVCHD_DIVIDE < kHookOps)
    g_hooks[op - ISO_EDIT_OP_AVCHD_DIVIDE] = fn;
}

int iso_edit_journal_recover() {
  if (load_set() != 0) {
    printk("ISO_EDIT: cannot read the edit records");
    return -1;
  }
  int result = 0;
  bool changed = false;
  for (uint32_t i = 0; i < ISO_EDIT_JOURNAL_SLOTS; ++i) {
    if (!slot_used(i)) continue;
    // The record of a card that is out (another card or none in its
    // drive) is kept for it.
    const char16_t drive[3] = {static_cast<char16_t>(load_le16(g_set[i] + kPaths)), u':', 0};
    uint32_t serial = 0;
    if (!volume_serial(drive, &serial) || serial != slot_serial(i)) continue;
    const int r = settle(i);
    // settle() may not touch the set (its steps are file operations only).
    if (r == 0) {
      std::memset(g_set[i], 0, ISO_EDIT_JOURNAL_BYTES);
    } else {
      char name[EDT_PATH_UNITS];
      iso_name_text(g_loaded.path[0], name, sizeof name);
      const uint32_t tries = load_le32(g_set[i] + 52) + 1;
      if (tries >= ISO_EDIT_JOURNAL_TRIES) {
        // Its pieces stay on the card as files of their own.
        printk("ISO_EDIT: cannot recover the edit of %s; given up after %d tries", name, static_cast<int>(tries));
        std::memset(g_set[i], 0, ISO_EDIT_JOURNAL_BYTES);
      } else {
        printk("ISO_EDIT: cannot recover the edit of %s (try %d)", name, static_cast<int>(tries));
        store_le32(g_set[i] + 52, tries);
        result = -1;
      }
    }
    changed = true;
  }
  if (changed && store_set() != 0) {
    printk("ISO_EDIT: cannot clear the edit record");
    return -1;
  }
  return result;
}
