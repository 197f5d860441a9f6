// DPOF and playlist command entries.
#include "src/mwcore/mw_tbs.h"

#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"

namespace {

// The four codes after base select op1 to op4, which receive p1 alone: base + 2 gives index 1,
// op2. Other codes go to cmd with both arguments; an empty slot gives -1.
int call(const MW_TBS_OPS* t, uint32_t code, uint32_t base, mw_arg p1, mw_arg p2) {
  int (*const ops[4])(mw_arg) = {t->op1, t->op2, t->op3, t->op4};
  if (code >= base + 1 && code <= base + 4) {
    auto op = ops[code - base - 1];
    return op != nullptr ? op(p1) : -1;
  }
  return t->cmd != nullptr ? t->cmd(code, p1, p2) : -1;
}

// The slot is written only after init succeeds, so a failed registration can be repeated. The
// pointer itself is stored, so the table must outlive its registration.
int install(const void** slot, const MW_TBS_OPS* table) {
  if (table == nullptr || table->init == nullptr) return -1;
  int r = table->init();
  if (r >= 0) *slot = table;
  return r;
}

}  // namespace

int mw_dpof_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  const auto* t = static_cast<const MW_TBS_OPS*>(mw_registry.dpof);
  if (code == MW_DPOF_REGISTER) {
    if (t != nullptr) {
      printk("DPOF has been registered.");
      return -1;
    }
    return install(&mw_registry.dpof, mw_ptr<const MW_TBS_OPS>(p1));
  }
  if (t == nullptr) {
    printk("No DPOF was registered.");
    return -1;
  }
  return call(t, code, MW_DPOF_REGISTER, p1, p2);
}

int QMV_plist_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  const auto* t = static_cast<const MW_TBS_OPS*>(mw_registry.plist);
  if (code == MW_PLIST_REGISTER) {
    if (t != nullptr) return -1;
    return install(&mw_registry.plist, mw_ptr<const MW_TBS_OPS>(p1));
  }
  if (t == nullptr) {
    if (code != MW_PLIST_OP1 && code != MW_PLIST_OP2) printk("No Playlist was registered.");
    return -1;
  }
  return call(t, code, MW_PLIST_REGISTER, p1, p2);
}

namespace {

// Sifts v down from index i within the first n numbers of a.
void sift_down(uint32_t* a, uint32_t n, uint32_t i, uint32_t v) {
  for (;;) {
    uint32_t c = 2 * i + 1;
    if (c >= n) break;
    // Takes the larger child; the bound check covers a parent with only one.
    if (c + 1 < n && a[c] < a[c + 1]) ++c;
    if (!(a[c] > v)) break;
    a[i] = a[c];
    i = c;
  }
  a[i] = v;
}

}  // namespace

void plist_heap_sort(uint32_t* list, uint32_t low, uint32_t high) {
  if (list == nullptr || high <= low) return;
  // Skips the count word, which is not compared with high: the caller must keep the range inside
  // the list.
  uint32_t* a = list + 1 + low;
  uint32_t n = high - low + 1;
  // Builds the heap from the last parent back to the root, as leaves need no sifting.
  for (uint32_t p = n / 2; p-- > 0;) sift_down(a, n, p, a[p]);
  // The largest number moves to the end and the one it displaces is sifted from the root: 3 1 2
  // becomes 2 1 3, then 1 2 3.
  while (n > 1) {
    --n;
    const uint32_t v = a[n];
    a[n] = a[0];
    sift_down(a, n, 0, v);
  }
}
