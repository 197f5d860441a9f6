// Video-output device tables.
#include "src/drivers/dev_table.h"

#include <stddef.h>
#include <string.h>

#include "src/drivers/video/dve.h"

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(VOUT_DEV) == 112, "a device-table entry is 112 bytes on the device");
static_assert(sizeof(VOUT_EXT) == 128, "VOUT_EXT is 128 bytes on the device");
static_assert(offsetof(VOUT_EXT, op0) == 84 && offsetof(VOUT_EXT, ops) == 88, "VOUT_EXT slot offsets");
#endif

namespace {

VOUT_DEV g_dev[DEV_TABLE_COUNT];
VOUT_EXT g_ext[VOUT_EXT_COUNT];

bool dev_ok(int n) { return n >= 0 && n < DEV_TABLE_COUNT; }
bool ext_ok(int n) { return n >= 0 && n < VOUT_EXT_COUNT; }

}  // namespace

extern "C" {

void dev_table_clear(int n) {
  if (dev_ok(n)) memset(&g_dev[n], 0, sizeof(g_dev[n]));
}

int dev_table_register(int n, const VOUT_DEV* desc) {
  if (!desc || !dev_ok(n)) return -1;
  memcpy(&g_dev[n], desc, sizeof(g_dev[n]));
  return 0;
}

int vout_dev_init(void) { return vout_dve_register(); }

int vout_dev_op(int n, int slot, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  if (!dev_ok(n) || slot < 0 || slot >= DEV_TABLE_SLOTS) return -1;
  VOUT_DEV* dev = &g_dev[n];
  const dev_table_fn fn = dev->ops[slot];
  if (!fn) return -1;
  const int r = fn(dev, a, b, c, d);
  return slot == 0 ? r : 0;
}

const VOUT_DEV* dev_table_get(int n) { return dev_ok(n) ? &g_dev[n] : nullptr; }

void vout_ext_clear(int n) {
  if (ext_ok(n)) memset(&g_ext[n], 0, sizeof(g_ext[n]));
}

int vout_ext_register(int n, const VOUT_EXT* table) {
  if (!table || !ext_ok(n)) return -1;
  memcpy(&g_ext[n], table, sizeof(g_ext[n]));
  return 0;
}

int vout_ext_init(void) { return 0; }

int vout_ext_op(int n, int slot, uintptr_t a, uintptr_t b) {
  if (!ext_ok(n) || slot < 0 || slot >= VOUT_EXT_SLOTS) return -1;
  VOUT_EXT* ext = &g_ext[n];
  if (slot == 0) {
    if (!ext->op0) return -1;
    const uintptr_t args[2] = {a, b};
    ext->op0(ext, args);
    return 0;
  }
  const vout_ext_fn fn = ext->ops[slot - 1];
  if (!fn) return -1;
  const int r = fn(ext, a, b);
  return slot == 1 ? r : 0;
}

}  // extern "C"
