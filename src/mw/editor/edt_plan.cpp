// The DCF file editor's record of an operation in progress (see editor.h):
// one slot for each card, told apart by the serial number of its volume,
// in object 30 of NVD store 1 (none without an internal NAND).
//
// Slot (little-endian, kSlot bytes): 0 magic 0x32504445 ("EDP2"), 4 serial
// number of the card's volume, 8 twelve words (operation, step, mode, stream
// id, second stream id, index id, mark A, mark B, part, part mode, spare,
// part mark), 56 twelve paths of EDT_PATH_UNITS UTF-16 units (path, cut, A
// part, B part, other, first result, second result, small file, its A and B
// parts, its second part's new name, the other small file).
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/iso/iso_edit_nvd.h"

namespace {

constexpr uint32_t kMagic = 0x32504445u;  // "EDP2"
constexpr int kStore = 1, kObject = 30;
constexpr uint32_t kWords = 12, kPaths = 12;
constexpr uint32_t kHead = 8 + 4 * kWords;
constexpr uint32_t kSlot = kHead + kPaths * 2 * EDT_PATH_UNITS;
constexpr uint32_t kSlots = 4;

uint8_t g_set[kSlots][kSlot];

const iso_edit_journal_ops kNvd = iso_edit_nvd_object<kStore, kObject>::ops;
const iso_edit_journal_ops* g_ops = &kNvd;

bool used(uint32_t i) { return load_le32(g_set[i]) == kMagic; }
uint32_t serial_of(uint32_t i) { return load_le32(g_set[i] + 4); }

int load_set() {
  std::memset(g_set, 0, sizeof g_set);
  const int r = g_ops->load(&g_set[0][0], sizeof g_set);
  if (r < 0) return -1;
  if (r != 1) std::memset(g_set, 0, sizeof g_set);
  return 0;
}
int store_set() {
  bool any = false;
  for (uint32_t i = 0; i < kSlots; ++i) any = any || used(i);
  if (!any) return g_ops->clear() < 0 ? -1 : 0;
  return g_ops->save(&g_set[0][0], sizeof g_set) < 0 ? -1 : 0;
}

char16_t* path_field(edt_plan_t& p, uint32_t k) {
  char16_t* f[kPaths] = {p.path, p.cut, p.ea, p.eb, p.other, p.first, p.second, p.small, p.sa, p.sb, p.small_second,
                         p.small_other};
  return f[k];
}
uint32_t* word_field(edt_plan_t& p, uint32_t k) {
  uint32_t* f[kWords] = {&p.op,   &p.step,   &p.mode, &p.stream_id, &p.stream_id2, &p.index_id, &p.mark_a,
                         &p.mark_b, &p.part, &p.part_mode, &p.spare, &p.part_mark};
  return f[k];
}

void encode(uint8_t* rec, edt_plan_t p, uint32_t serial) {
  std::memset(rec, 0, kSlot);
  store_le32(rec, kMagic);
  store_le32(rec + 4, serial);
  for (uint32_t k = 0; k < kWords; ++k) store_le32(rec + 8 + 4 * k, *word_field(p, k));
  for (uint32_t k = 0; k < kPaths; ++k) {
    const char16_t* s = path_field(p, k);
    uint8_t* d = rec + kHead + k * 2 * EDT_PATH_UNITS;
    for (uint32_t i = 0; i + 1 < EDT_PATH_UNITS && s[i]; ++i) store_le16(d + 2 * i, static_cast<uint16_t>(s[i]));
  }
}

void decode(const uint8_t* rec, edt_plan_t* p) {
  *p = edt_plan_t{};
  for (uint32_t k = 0; k < kWords; ++k) *word_field(*p, k) = load_le32(rec + 8 + 4 * k);
  for (uint32_t k = 0; k < kPaths; ++k) {
    char16_t* d = path_field(*p, k);
    const uint8_t* s = rec + kHead + k * 2 * EDT_PATH_UNITS;
    for (uint32_t i = 0; i + 1 < EDT_PATH_UNITS; ++i) d[i] = static_cast<char16_t>(load_le16(s + 2 * i));
  }
}

// The serial number of the volume of a drive path; false when there is none.
bool volume_serial(const char16_t* path, uint32_t* serial) {
  FF_VOLINFO vol{};
  if (path == nullptr || path[0] == 0 || path[1] != u':' || ff_getvol(static_cast<int>(path[0]), &vol) != 0)
    return false;
  *serial = vol.fat.serial;
  return true;
}

}  // namespace

void edt_plan_set_store(const iso_edit_journal_ops* ops) { g_ops = ops ? ops : &kNvd; }

int edt_plan_save(const edt_plan_t& p) {
  uint32_t serial = 0;
  if (!volume_serial(p.path, &serial) || load_set() != 0) {
    printk("edt_plan: cannot save the record of the edit");
    return -1;
  }
  uint32_t slot = kSlots;
  for (uint32_t i = 0; i < kSlots && slot == kSlots; ++i)
    if (used(i) && serial_of(i) == serial) slot = i;
  for (uint32_t i = 0; i < kSlots && slot == kSlots; ++i)
    if (!used(i)) slot = i;
  if (slot == kSlots) {
    printk("edt_plan: the records of other cards' cut-off edits fill the store");
    return -1;
  }
  encode(g_set[slot], p, serial);
  if (store_set() != 0) {
    printk("edt_plan: cannot save the record of the edit");
    return -1;
  }
  return 0;
}

int edt_plan_load(const char16_t* drive, edt_plan_t* p) {
  uint32_t serial = 0;
  if (!volume_serial(drive, &serial) || load_set() != 0) return -1;
  for (uint32_t i = 0; i < kSlots; ++i)
    if (used(i) && serial_of(i) == serial) {
      decode(g_set[i], p);
      return 1;
    }
  return 0;
}

int edt_plan_clear(const char16_t* drive) {
  uint32_t serial = 0;
  if (!volume_serial(drive, &serial) || load_set() != 0) return -1;
  for (uint32_t i = 0; i < kSlots; ++i)
    if (used(i) && serial_of(i) == serial) std::memset(g_set[i], 0, kSlot);
  return store_set();
}
