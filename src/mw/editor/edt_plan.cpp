// The DCF file editor's record of an operation in progress (see editor.h):
// one slot for each card, told apart by the serial number of its volume,
// in object 30 of NVD store 1 (none without an internal NAND).
//
// The object (little-endian): 0 magic 0x33534445 ("EDS3"), 4 the number of
// slots, then each slot as its length in bytes and the slot: 0 magic
// 0x33504445 ("EDP3"), 4 serial number of the card's volume, 8 twelve words
// (operation, step, mode, stream id, second stream id, index id, mark A,
// mark B, part, part mode, spare, part mark), 56 twelve paths of
// EDT_PATH_UNITS UTF-16 units (path, cut, A part, B part, other, first
// result, second result, small file, its A and B parts, its second part's
// new name, the other small file), then three words (the list's operations,
// those done, its bytes) and the list's bytes. Each operation of the list
// is its kind byte and its names, each name as the number of units it
// shares with the name before it in the list, the number of units that
// follow and those units.
//
// The records written before the list (four slots of the fixed part alone,
// each with the magic 0x32504445 "EDP2", a free slot all zero) are still
// read; the next save writes them in this form.
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/iso/iso_edit_nvd.h"

namespace {

constexpr uint32_t kSetMagic = 0x33534445u;   // "EDS3"
constexpr uint32_t kSlotMagic = 0x33504445u;  // "EDP3"
constexpr uint32_t kOldMagic = 0x32504445u;   // "EDP2"
constexpr int kStore = 1, kObject = 30;
constexpr uint32_t kWords = 12, kPaths = 12;
constexpr uint32_t kHead = 8 + 4 * kWords;
constexpr uint32_t kFixed = kHead + kPaths * 2 * EDT_PATH_UNITS;  // the slot of the earlier records
constexpr uint32_t kSlotMax = kFixed + 12 + EDT_PLAN_LIST_BYTES;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kOldSet = kSlots * kFixed;
constexpr uint32_t kSetMax = 8 + kSlots * (4 + kSlotMax);

uint8_t g_set[kSetMax];  // the object as saved
uint8_t g_old[kOldSet];
edt_plan_t g_conv;

const iso_edit_journal_ops kNvd = iso_edit_nvd_object<kStore, kObject>::ops;
const iso_edit_journal_ops* g_ops = &kNvd;

char16_t* path_field(edt_plan_t& p, uint32_t k) {
  char16_t* f[kPaths] = {p.path,   p.cut,   p.ea, p.eb, p.other,        p.first,
                         p.second, p.small, p.sa, p.sb, p.small_second, p.small_other};
  return f[k];
}
uint32_t* word_field(edt_plan_t& p, uint32_t k) {
  uint32_t* f[kWords] = {&p.op,     &p.step,   &p.mode, &p.stream_id, &p.stream_id2, &p.index_id,
                         &p.mark_a, &p.mark_b, &p.part, &p.part_mode, &p.spare,      &p.part_mark};
  return f[k];
}

// The slot of a record; its length.
uint32_t encode(uint8_t* rec, const edt_plan_t& cp, uint32_t serial) {
  edt_plan_t& p = const_cast<edt_plan_t&>(cp);
  std::memset(rec, 0, kFixed + 12);
  store_le32(rec, kSlotMagic);
  store_le32(rec + 4, serial);
  for (uint32_t k = 0; k < kWords; ++k) store_le32(rec + 8 + 4 * k, *word_field(p, k));
  for (uint32_t k = 0; k < kPaths; ++k) {
    const char16_t* s = path_field(p, k);
    uint8_t* d = rec + kHead + k * 2 * EDT_PATH_UNITS;
    for (uint32_t i = 0; i + 1 < EDT_PATH_UNITS && s[i]; ++i) store_le16(d + 2 * i, static_cast<uint16_t>(s[i]));
  }
  const uint32_t bytes = p.list_bytes <= EDT_PLAN_LIST_BYTES ? p.list_bytes : 0;
  store_le32(rec + kFixed, bytes ? p.list_count : 0);
  store_le32(rec + kFixed + 4, bytes ? p.list_done : 0);
  store_le32(rec + kFixed + 8, bytes);
  std::memcpy(rec + kFixed + 12, p.list, bytes);
  return kFixed + 12 + bytes;
}

// The fixed part (either magic) and, for a slot of `n` bytes beyond it, the list.
void decode(const uint8_t* rec, uint32_t n, edt_plan_t* p) {
  *p = edt_plan_t{};
  for (uint32_t k = 0; k < kWords; ++k) *word_field(*p, k) = load_le32(rec + 8 + 4 * k);
  for (uint32_t k = 0; k < kPaths; ++k) {
    char16_t* d = path_field(*p, k);
    const uint8_t* s = rec + kHead + k * 2 * EDT_PATH_UNITS;
    for (uint32_t i = 0; i + 1 < EDT_PATH_UNITS; ++i) d[i] = static_cast<char16_t>(load_le16(s + 2 * i));
  }
  if (n < kFixed + 12) return;
  const uint32_t bytes = load_le32(rec + kFixed + 8);
  if (bytes > EDT_PLAN_LIST_BYTES || kFixed + 12 + bytes > n) return;
  p->list_count = load_le32(rec + kFixed);
  p->list_done = load_le32(rec + kFixed + 4);
  p->list_bytes = bytes;
  std::memcpy(p->list, rec + kFixed + 12, bytes);
}

uint32_t set_count() { return load_le32(g_set + 4); }

// The end of the set's bytes (slots walked and checked); 0 for a set whose
// slots do not fit it.
uint32_t set_end(uint32_t size) {
  uint32_t at = 8;
  for (uint32_t i = 0; i < set_count(); ++i) {
    if (at + 4 > size) return 0;
    const uint32_t n = load_le32(g_set + at);
    if (n < kFixed || n > kSlotMax || at + 4 + n > size || load_le32(g_set + at + 4) != kSlotMagic) return 0;
    at += 4 + n;
  }
  return at;
}

void empty_set() {
  std::memset(g_set, 0, 8);
  store_le32(g_set, kSetMagic);
}

// The slot of a serial: its offset (its length word), or 0.
uint32_t find(uint32_t serial) {
  uint32_t at = 8;
  for (uint32_t i = 0; i < set_count(); ++i) {
    if (load_le32(g_set + at + 8) == serial) return at;
    at += 4 + load_le32(g_set + at);
  }
  return 0;
}

void drop(uint32_t serial) {
  const uint32_t at = find(serial);
  if (at == 0) return;
  const uint32_t end = set_end(kSetMax), n = 4 + load_le32(g_set + at);
  std::memmove(g_set + at, g_set + at + n, end - at - n);
  store_le32(g_set + 4, set_count() - 1);
}

// The slot of `serial` appended (the set holds no other slot of it). 0 / -1.
int append(const edt_plan_t& p, uint32_t serial) {
  if (set_count() >= kSlots) return -1;
  const uint32_t end = set_end(kSetMax);
  const uint32_t n = encode(g_set + end + 4, p, serial);
  store_le32(g_set + end, n);
  store_le32(g_set + 4, set_count() + 1);
  return 0;
}

// The records written before the list, in the set's form.
void convert_old() {
  empty_set();
  for (uint32_t i = 0; i < kSlots; ++i) {
    const uint8_t* s = g_old + i * kFixed;
    if (load_le32(s) != kOldMagic) continue;
    decode(s, kFixed, &g_conv);
    append(g_conv, load_le32(s + 4));
  }
}

int load_set() {
  empty_set();
  const int size = g_ops->size != nullptr ? g_ops->size() : static_cast<int>(kOldSet);
  if (size < 0) return -1;
  if (size == 0) return 0;
  if (static_cast<uint32_t>(size) == kOldSet) {
    const int r = g_ops->load(g_old, kOldSet);
    if (r < 0) return -1;
    if (r == 1 && load_le32(g_old) != kSetMagic) {
      convert_old();
      return 0;
    }
  }
  if (static_cast<uint32_t>(size) > kSetMax) {
    printk("edt_plan: a record of %d bytes is not the editor's", size);
    return 0;
  }
  const int r = g_ops->load(g_set, static_cast<uint32_t>(size));
  if (r < 0) return -1;
  if (r != 1 || load_le32(g_set) != kSetMagic || set_end(static_cast<uint32_t>(size)) == 0) empty_set();
  return 0;
}

int store_set() {
  if (set_count() == 0) return g_ops->clear() < 0 ? -1 : 0;
  return g_ops->save(g_set, set_end(kSetMax)) < 0 ? -1 : 0;
}

// The serial number of the volume of a drive path; false when there is none.
bool volume_serial(const char16_t* path, uint32_t* serial) {
  FF_VOLINFO vol{};
  if (path == nullptr || path[0] == 0 || path[1] != u':' || ff_getvol(static_cast<int>(path[0]), &vol) != 0)
    return false;
  *serial = vol.fat.serial;
  return true;
}

uint32_t units(const char16_t* s) {
  uint32_t n = 0;
  while (s != nullptr && s[n] && n + 1 < EDT_PATH_UNITS) ++n;
  return n;
}

uint32_t names_of(uint32_t kind) {
  switch (kind & EDT_OP_KIND) {
    case EDT_OP_MOVE:
    case EDT_OP_MOVE_MAIN:
    case EDT_OP_RESULTS: return 2;
    case EDT_OP_REMOVE:
    case EDT_OP_DB_DELETE:
    case EDT_OP_TOUCH: return 1;
    default: return 0;
  }
}

}  // namespace

void edt_plan_set_store(const iso_edit_journal_ops* ops) { g_ops = ops ? ops : &kNvd; }

int edt_plan_save(const edt_plan_t& p) {
  uint32_t serial = 0;
  if (!volume_serial(p.path, &serial) || load_set() != 0) {
    printk("edt_plan: cannot save the record of the edit");
    return -1;
  }
  drop(serial);
  if (append(p, serial) != 0) {
    printk("edt_plan: the records of other cards' cut-off edits fill the store");
    return -1;
  }
  if (store_set() != 0) {
    printk("edt_plan: cannot save the record of the edit");
    return -1;
  }
  return 0;
}

int edt_plan_load(const char16_t* drive, edt_plan_t* p) {
  uint32_t serial = 0;
  if (!volume_serial(drive, &serial) || load_set() != 0) return -1;
  const uint32_t at = find(serial);
  if (at == 0) return 0;
  decode(g_set + at + 4, load_le32(g_set + at), p);
  return 1;
}

int edt_plan_clear(const char16_t* drive) {
  uint32_t serial = 0;
  if (!volume_serial(drive, &serial) || load_set() != 0) return -1;
  drop(serial);
  return store_set();
}

// ---- the list ------------------------------------------------------------------------

void edt_plan_list_reset(edt_plan_t& p) { p.list_count = p.list_done = p.list_bytes = 0; }

int edt_plan_list_add(edt_plan_t& p, uint32_t kind, const char16_t* a, const char16_t* b) {
  // The last name of the list, against which the first new one is coded.
  edt_plan_cursor_t c{};
  uint32_t k = 0;
  char16_t x[EDT_PATH_UNITS], y[EDT_PATH_UNITS];
  while (edt_plan_list_next(p, &c, &k, x, y) == 1) {
  }
  if (c.index != p.list_count) return -1;
  const char16_t* names[2] = {a, b};
  uint8_t buf[4 * EDT_PATH_UNITS + 8];
  uint32_t n = 0;
  buf[n++] = static_cast<uint8_t>(kind);
  const char16_t* last = c.last;
  for (uint32_t i = 0; i < names_of(kind); ++i) {
    const char16_t* s = names[i] != nullptr ? names[i] : u"";
    const uint32_t len = units(s), prev = units(last);
    uint32_t shared = 0;
    while (shared < len && shared < prev && s[shared] == last[shared]) ++shared;
    buf[n++] = static_cast<uint8_t>(shared);
    buf[n++] = static_cast<uint8_t>(len - shared);
    for (uint32_t j = shared; j < len; ++j, n += 2) store_le16(buf + n, static_cast<uint16_t>(s[j]));
    last = s;
  }
  if (p.list_bytes + n > EDT_PLAN_LIST_BYTES) {
    printk("edt_plan: the edit's list of names does not fit its record");
    return -1;
  }
  std::memcpy(p.list + p.list_bytes, buf, n);
  p.list_bytes += n;
  ++p.list_count;
  return 0;
}

int edt_plan_list_next(const edt_plan_t& p, edt_plan_cursor_t* c, uint32_t* kind, char16_t* a, char16_t* b) {
  if (c->index >= p.list_count || c->at >= p.list_bytes) return 0;
  *kind = p.list[c->at++];
  char16_t* out[2] = {a, b};
  a[0] = b[0] = 0;
  for (uint32_t i = 0; i < names_of(*kind); ++i) {
    if (c->at + 2 > p.list_bytes) return -1;
    const uint32_t shared = p.list[c->at], len = shared + p.list[c->at + 1];
    c->at += 2;
    if (shared > units(c->last) || len + 1 > EDT_PATH_UNITS || c->at + 2 * (len - shared) > p.list_bytes) return -1;
    for (uint32_t j = 0; j < shared; ++j) out[i][j] = c->last[j];
    for (uint32_t j = shared; j < len; ++j, c->at += 2) out[i][j] = static_cast<char16_t>(load_le16(p.list + c->at));
    out[i][len] = 0;
    for (uint32_t j = 0; j <= len; ++j) c->last[j] = out[i][j];
  }
  if (names_of(*kind) == 0) return -1;
  ++c->index;
  return 1;
}
