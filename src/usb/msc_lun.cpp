// Mass-storage logical units (see msc_lun.h).
#include "src/usb/msc_lun.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/scardmgr.h"
#include "src/usb/usb_class.h"

namespace {

const char kEmpty[] = "";
const char kProduct[] = "Storage";
const char kRevision[] = "v1.0";

struct msc_lun_state {
  const msc_storage_ops* ops = nullptr;
  msc_lun rec[MSC_DRIVES];
  uint32_t count = 0;
  uint8_t map[16];
  uint8_t sector[512];
  uint32_t seed = 0;
} s;

const char* msc_inquiry_table[MSC_DRIVES][4];
bool g_inquiry_init = false;

void inquiry_init() {
  if (g_inquiry_init) return;
  g_inquiry_init = true;
  for (auto& t : msc_inquiry_table) {
    t[0] = kEmpty;
    t[1] = kProduct;
    t[2] = kRevision;
    t[3] = kEmpty;
  }
}

bool bad(uint32_t drive) {
  if (drive < MSC_DRIVES) return false;
  printk("[msc] invalid drive: %d", static_cast<int>(drive));
  return true;
}

msc_lun* unit(uint32_t lun) { return lun < s.count ? &s.rec[s.map[lun]] : nullptr; }
uint32_t drive_of(uint32_t lun) { return s.map[lun]; }

// A non-zero 32-bit value that differs from unit to unit and from start to
// start: the kernel's time, the drive and a running counter, mixed.
uint32_t new_signature(uint32_t drive) {
  SYSTIM t{};
  get_tim(&t);
  uint32_t x = t.ltime ^ (drive * 0x9e3779b9u) ^ (++s.seed * 0x85ebca6bu) ^ 0x6d2b79f5u;
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  return x ? x : 0x1u;
}

// Medium query of a unit's drive (steps 1 and 2 of the media information).
bool query(msc_lun& r, uint32_t drive, uint8_t* wp) {
  if (!s.ops || !s.ops->ready || s.ops->ready(drive) != 1) return false;
  scardmgr_status st{};
  if (s.ops->status && s.ops->status(drive, &st) >= 0 && st.present == 1 && st.sector_size != 0) {
    r.blocks = st.total_sectors;
    r.block_size = st.sector_size;
    r.medium_type = st.partition_type;
    *wp = st.write_protect;
    return true;
  }
  r.blocks = r.block_size = r.medium_type = 0;
  return false;
}

uint32_t update_flags(msc_lun& r, bool present, uint8_t wp) {
  uint32_t f = r.media;
  if (present) {
    if (!(f & MSC_MEDIA_PRESENT)) f |= MSC_MEDIA_CHANGED;
    f |= MSC_MEDIA_PRESENT;
  } else {
    if (f & MSC_MEDIA_PRESENT) f |= MSC_MEDIA_CHANGED;
    f &= ~(MSC_MEDIA_PRESENT | MSC_MEDIA_READY);
  }
  f &= ~MSC_MEDIA_WP;
  if (present && wp) f |= MSC_MEDIA_WP;
  if (r.wp) f |= MSC_MEDIA_WP;
  r.media = f;
  return f;
}

}  // namespace

// The default texts of the INQUIRY records (never released).
extern const char* const msc_default_texts[] = {kEmpty, kProduct, kRevision, nullptr};

extern "C" {

void msc_lun_reset_state(void) {
  s = msc_lun_state{};
  g_inquiry_init = false;
}

void msc_lun_init(const msc_storage_ops* ops) {
  inquiry_init();
  s.count = 0;
  memset(s.map, 0, sizeof s.map);
  for (msc_lun& r : s.rec) r = msc_lun{};
  s.ops = ops;
}

int msc_lun_set_name(uint32_t drive, uint8_t letter, const char* name) {
  if (bad(drive)) return -1;
  msc_lun& r = s.rec[drive];
  memset(r.name, 0, sizeof r.name);
  if (name) strncpy(r.name, name, sizeof r.name - 1);
  r.drive_letter = letter;
  return 0;
}

int msc_lun_set_inquiry(uint32_t drive, const char* vendor, const char* product, const char* revision,
                        const char* vendor_specific) {
  if (bad(drive)) return -1;
  msc_lun& r = s.rec[drive];
  r.inquiry[0] = vendor;
  r.inquiry[1] = product;
  r.inquiry[2] = revision;
  r.inquiry[3] = vendor_specific;
  return 0;
}

int msc_lun_set_flags(uint32_t drive, uint8_t removable, uint8_t wp) {
  if (bad(drive)) return -1;
  s.rec[drive].removable = removable;
  s.rec[drive].wp = wp;
  return 0;
}

int msc_lun_set_cdrom(uint32_t drive, uint8_t cdrom) {
  if (bad(drive)) return -1;
  s.rec[drive].cdrom = cdrom;
  return 0;
}

int msc_lun_set_wp(uint32_t drive, uint8_t wp) {
  if (bad(drive)) return -1;
  s.rec[drive].wp = wp;
  return 0;
}

int msc_lun_add(uint32_t drive) {
  if (bad(drive)) return -1;
  if (s.count >= MSC_DRIVES) return -1;
  msc_lun& r = s.rec[drive];
  // A read-only fixed disk whose MBR has no disk signature gets one, so
  // that the host can tell it from its other disks. The drive is exposed
  // read-only: the repair goes to the firmware's storage, never through
  // the host's path, and only when the storage takes the write. Block 0 is
  // read into the 512-byte sector buffer: only a disk of 512-byte blocks
  // is looked at.
  scardmgr_status st{};
  const bool fits = s.ops && s.ops->status && s.ops->status(drive, &st) >= 0 && st.sector_size == sizeof s.sector;
  if (!r.removable && r.wp && fits && s.ops->read && s.ops->write && s.ops->read(drive, s.sector, 0, 1) == 0) {
    const uint32_t sig =
        s.sector[440] | uint32_t(s.sector[441]) << 8 | uint32_t(s.sector[442]) << 16 | uint32_t(s.sector[443]) << 24;
    // Only a partition table has a disk signature: a volume's own boot
    // sector (it starts with a jump) keeps boot code there.
    const bool mbr = s.sector[510] == 0x55 && s.sector[511] == 0xaa && s.sector[0] != 0xeb && s.sector[0] != 0xe9;
    if (sig == 0 && mbr) {
      const uint32_t v = new_signature(drive);
      for (int i = 0; i < 4; ++i) s.sector[440 + i] = static_cast<uint8_t>(v >> (8 * i));
      if (s.ops->write(drive, s.sector, 0, 1) != 0) printk("[msc] drive %d: disk signature not written", int(drive));
    }
  }
  r.cmd_state = 0;
  r.cmd_time = 0;
  r.lun = static_cast<uint8_t>(s.count);
  s.map[s.count] = static_cast<uint8_t>(drive);
  ++s.count;
  return 0;
}

int msc_lun_remove_last(uint32_t drive) {
  if (bad(drive)) return -1;
  if (s.count) --s.count;
  return 0;
}

int msc_lun_get_cmd_state(uint32_t drive, uint32_t* out) {
  if (bad(drive)) return -1;
  if (out) *out = s.rec[drive].cmd_state;
  return 0;
}

int msc_lun_get_cmd_time(uint32_t drive, uint8_t out[8]) {
  if (bad(drive)) return -1;
  if (out) {
    const uint64_t t = s.rec[drive].cmd_time;
    store_le64(out, t);
  }
  return 0;
}

msc_lun* msc_lun_record(uint32_t lun) { return unit(lun); }

int msc_get_inquiry(uint32_t drive, const char* const** out) {
  inquiry_init();
  if (drive >= MSC_DRIVES) return -1;
  if (out) *out = msc_inquiry_table[drive];
  return 0;
}

int msc_set_inquiry(uint32_t drive, const char* vendor, const char* product, const char* revision,
                    const char* vendor_specific) {
  inquiry_init();
  if (drive >= MSC_DRIVES) return -1;
  const char* in[4] = {vendor, product, revision, vendor_specific};
  for (int i = 0; i < 4; ++i) {
    const char* old = msc_inquiry_table[drive][i];
    char* c = usb_strdup_pool(in[i]);
    msc_inquiry_table[drive][i] = c ? c : kEmpty;
    // A unit registered with the old text answers INQUIRY with the new one
    // (the old text goes back to the pool).
    if (s.rec[drive].inquiry[i] == old) s.rec[drive].inquiry[i] = msc_inquiry_table[drive][i];
    usb_release_text(old);
  }
  return 0;
}

const char* const (*msc_get_inquiry_table(void))[4] {
  inquiry_init();
  return msc_inquiry_table;
}

// ---- unit operations (the kit's mass-storage class) ----

uint32_t msc_lun_count(void) { return s.count; }
int msc_lun_probe(void) { return s.ops ? 0 : -1; }

int msc_lun_view_get(uint32_t lun, msc_lun_view* out) {
  msc_lun* r = unit(lun);
  if (!r || !out) return -1;
  out->name = r->name;
  out->drive = static_cast<char>(r->drive_letter);
  out->vendor = r->inquiry[0];
  out->product = r->inquiry[1];
  out->revision = r->inquiry[2];
  out->vendor_specific = r->inquiry[3];
  out->cdrom = r->cdrom;
  out->removable = r->removable;
  return 0;
}

uint32_t msc_lun_media_info(uint32_t lun) {
  msc_lun* r = unit(lun);
  if (!r) return 0;
  uint8_t wp = 0;
  const bool present = query(*r, drive_of(lun), &wp);
  return update_flags(*r, present, wp);
}

int msc_refresh_luns(void) {
  int result = 0;
  for (uint32_t lun = 0; lun < s.count; ++lun) {
    msc_lun& r = *unit(lun);
    r.blocks = r.block_size = 0;
    r.media = 0;
    uint8_t wp = 0;
    const bool present = query(r, drive_of(lun), &wp);
    update_flags(r, present, wp);
    if (!present)
      result = 1;
    else
      msc_lun_media_info(lun);
  }
  return result;
}

int msc_lun_capacity(uint32_t lun, uint32_t* blocks, uint16_t* block_size, uint32_t* type) {
  msc_lun* r = unit(lun);
  if (!r) return 0;
  if (!(msc_lun_media_info(lun) & MSC_MEDIA_PRESENT)) return 0;
  uint8_t wp = 0;
  if (!query(*r, drive_of(lun), &wp)) {
    r->blocks = r->block_size = r->medium_type = 0;
    return 0;
  }
  if (blocks) *blocks = r->blocks;
  if (block_size) *block_size = static_cast<uint16_t>(r->block_size);
  if (type) *type = r->medium_type;
  return 1;
}

int msc_lun_clear_flags(uint32_t lun, uint32_t bits) {
  if (msc_lun* r = unit(lun)) r->media &= ~bits;
  return 0;
}

int msc_lun_set_media_flags(uint32_t lun, uint32_t bits) {
  if (msc_lun* r = unit(lun)) r->media |= bits;
  return 0;
}

int msc_lun_read(uint32_t lun, uint8_t* buf, uint32_t first, uint32_t count) {
  if (!unit(lun) || !s.ops || !s.ops->read) return 0;
  return s.ops->read(drive_of(lun), buf, first, count) == 0 ? 1 : 0;
}

int msc_lun_write(uint32_t lun, const uint8_t* buf, uint32_t first, uint32_t count) {
  msc_lun* r = unit(lun);
  // A write-protected unit is never written, whatever the host asks.
  if (!r || r->wp || !s.ops || !s.ops->write) return 0;
  return s.ops->write(drive_of(lun), buf, first, count) == 0 ? 1 : 0;
}

int msc_lun_stop_unit(uint32_t lun) { return unit(lun) ? 1 : 0; }
int msc_lun_start_unit(uint32_t lun) { return unit(lun) ? 1 : 0; }
int msc_lun_load(uint32_t lun) { return unit(lun) ? 1 : 0; }
int msc_lun_eject(uint32_t lun) {
  msc_lun* r = unit(lun);
  if (!r) return 0;
  r->media |= MSC_MEDIA_EJECTED;
  return 1;
}

int msc_lun_lock(uint32_t lun) {
  if (!unit(lun) || !s.ops || !s.ops->lock) return 0;
  s.ops->lock(drive_of(lun));
  return 1;
}

int msc_lun_unlock(uint32_t lun) {
  if (!unit(lun) || !s.ops || !s.ops->unlock) return 0;
  s.ops->unlock(drive_of(lun));
  return 1;
}

static uint32_t op_bit(uint8_t op) { return op == 0x28 ? 1u : op == 0x2a ? 2u : op == 0x2f ? 4u : 0u; }

int msc_lun_cmd_begin(uint32_t lun, uint8_t opcode) {
  msc_lun* r = unit(lun);
  if (!r) return -1;
  r->cmd_state |= 0x80000000u | op_bit(opcode);
  if (opcode == 0x28 || opcode == 0x2a) {
    SYSTIM t{};
    get_tim(&t);
    r->cmd_time = (uint64_t(t.utime) << 32) | t.ltime;
  }
  return 0;
}

int msc_lun_cmd_end(uint32_t lun, uint8_t opcode) {
  msc_lun* r = unit(lun);
  if (!r) return -1;
  r->cmd_state &= ~(0x80000000u | op_bit(opcode));
  return 0;
}

}  // extern "C"
