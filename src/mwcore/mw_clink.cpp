// Cluster-link buffers.
#include "src/mwcore/mw_clink.h"

#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"

namespace {

MW_CLINK MW_CLINK_TABLE[MW_CLINK_ENTRIES];

// The first free entry, NULL when all are taken.
MW_CLINK* clink_take_free();
// Entries of the root drive's size for one buffer with interval n; -1 when
// the drive cannot be read.
int64_t clink_entries(uint32_t n);
// Gives the entry's buffer back and frees the entry.
void clink_release(MW_CLINK* e);

MW_CLINK* clink_take_free() {
  for (MW_CLINK& e : MW_CLINK_TABLE)
    if (e.owner == 0) return &e;
  return nullptr;
}

int64_t clink_entries(uint32_t n) {
  const int root = mw_get_root();
  if (root < 0 || root >= 26) return -1;
  FF_DEVINFO dev{};
  const int r = ff_getdev('A' + root, &dev);
  if (r != 0) {
    printk("getdev error (%d)", r);
    return -1;
  }
  const uint64_t cluster_bytes = uint64_t{dev.bytes_per_sector} * dev.sectors_per_cluster;
  if (cluster_bytes == 0) {
    printk("getdev error (%d)", r);
    return -1;
  }
  uint64_t units = ((dev.total_clusters * dev.bytes_per_sector) >> 10) * dev.sectors_per_cluster / 4;
  if (units > MW_CLINK_MAX_UNITS) units = MW_CLINK_MAX_UNITS;
  // Cluster KiB as the device computes it, in single precision.
  const float cluster_kib = static_cast<float>(cluster_bytes) * (1.0f / 1024.0f);
  const auto entries = static_cast<uint32_t>(static_cast<float>(4 * units) / cluster_kib);
  return static_cast<int64_t>(entries / (uint64_t{n} + 1));  // n + 1 never wraps to 0
}

void clink_release(MW_CLINK* e) {
  if (e->raw != nullptr) mw_mpl_rel(MW_POOL_IAV, e->raw);
  *e = MW_CLINK{};
}

}  // namespace

int mw_enable_clink(FF_FILE* file, uint32_t n) {
  if (file == nullptr) return -1;
  if (file->kind != FF_KIND_FAT) {
    printk("UDF didn't support mw_enable_clink()");
    return -1;
  }
  MW_CLINK* e = clink_take_free();
  if (e == nullptr) return -1;
  e->owner = mw_arg_of(file);
  const int64_t count = clink_entries(n);
  if (count < 0) {
    clink_release(e);
    return -1;
  }
  const auto size = static_cast<uint32_t>(4 * count);
  printk("cluster link buffer size %d, %d %d", static_cast<int>(size), static_cast<int>(mw_mpl_chk(MW_POOL_IAV)),
         static_cast<int>(n));
  if (mw_mpl_get(MW_POOL_IAV, &e->buffer, &e->raw, size) != 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(size));
    clink_release(e);
    return -1;
  }
  pf_fsetclstlink(file->fat, 0, nullptr);
  const pf_cluster_link link = {static_cast<uint32_t*>(e->buffer), static_cast<uint32_t>(count),
                                static_cast<uint16_t>(n)};
  const int32_t r = pf_fsetclstlink(file->fat, 1, &link);
  if (r < 0) {
    const int32_t err = pf_errnum();
    printk("pf_fsetclstlink error (%d)", static_cast<int>(err));
    clink_release(e);
    return err > 0 ? -err : (err < 0 ? err : -1);
  }
  return r;
}

int mw_disable_clink(mw_arg owner) {
  if (owner == 0) return 0;
  for (MW_CLINK& e : MW_CLINK_TABLE) {
    if (e.owner == owner) {
      clink_release(&e);
      break;
    }
  }
  return 0;
}

const MW_CLINK* mw_clink_entry(uint32_t i) { return i < MW_CLINK_ENTRIES ? &MW_CLINK_TABLE[i] : nullptr; }

void mw_clink_reset() {
  for (MW_CLINK& e : MW_CLINK_TABLE) e = MW_CLINK{};
}
