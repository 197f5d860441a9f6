// Module state of stream and format implementations.
#include "src/mwcore/mw_impl.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/base/mem_as.h"

namespace {

MW_INST_HDR* hdr_at(const MW_IMPL_STATE* st, uint32_t i) {
  // Steps by rec_size, not by the header's size, because each record carries the implementation's
  // own data after its header.
  return mem_as<MW_INST_HDR>(static_cast<uint8_t*>(st->inst) + i * st->rec_size);
}

// Fails with "<tag>: <what>" and the module's error n.
int fail(const MW_IMPL_STATE* st, uint32_t n, const char* tag, const char* what) {
  printk("%s: %s", tag, what);
  mw_msgmgr_post(mw_err(st->module, n), 0, 0);
  return -1;
}

}  // namespace

int mw_impl_fail(uint32_t module, uint32_t n, const char* text) {
  printk("%s", text);
  mw_msgmgr_post(mw_err(module, n), 0, 0);
  return -1;
}

int mw_impl_init(MW_IMPL_STATE* st, const char* tag) {
  if (st->inited) return fail(st, MW_ERR_INIT_TWICE, tag, "initialised twice");
  // Each record must at least hold the header, or the index writes below would run into the next
  // record.
  if (st->rec_size < sizeof(MW_INST_HDR) || st->max_inst == 0)
    return fail(st, MW_ERR_MODULE_ALLOC, tag, "no instances");
  const T_CMTX cmtx = {TA_TFIFO, 0};
  ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) return fail(st, MW_ERR_MUTEX, tag, "cannot create mutex");
  void* area = nullptr;
  const uint32_t size = st->max_inst * st->rec_size;
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    // The mutex is given back and st is still untouched, so a later init can start again from the
    // beginning.
    del_mtx(mtx);
    return fail(st, MW_ERR_MODULE_ALLOC, tag, "cannot allocate instances");
  }
  std::memset(area, 0, size);
  st->mutex = static_cast<uint16_t>(mtx);
  st->inst = area;
  for (uint32_t i = 0; i < st->max_inst; ++i) hdr_at(st, i)->index = static_cast<uint16_t>(i);
  // Set last: the other functions test this flag before they use the mutex or the array, so both
  // must be in place by now.
  st->inited = 1;
  return 0;
}

int mw_impl_set_max(MW_IMPL_STATE* st, uint8_t max_inst) {
  if (st->inited || max_inst == 0) return -1;
  st->max_inst = max_inst;
  return 0;
}

void* mw_impl_take(MW_IMPL_STATE* st, const char* tag) {
  if (!st->inited) return nullptr;
  loc_mtx(st->mutex);
  void* rec = nullptr;
  for (uint32_t i = 0; i < st->max_inst; ++i) {
    MW_INST_HDR* h = hdr_at(st, i);
    if (h->in_use == 0) {
      // Clearing the whole record drops the previous user's data and also the index, which is
      // therefore written again.
      std::memset(h, 0, st->rec_size);
      h->index = static_cast<uint16_t>(i);
      h->in_use = 1;
      rec = h;
      break;
    }
  }
  unl_mtx(st->mutex);
  // Reported after the unlock, so the module mutex is not held while printing and posting.
  if (rec == nullptr) fail(st, MW_ERR_TOO_MANY, tag, "too many instances");
  return rec;
}

int mw_impl_give(MW_IMPL_STATE* st, void* rec) {
  if (!st->inited || rec == nullptr) return -1;
  const auto base = reinterpret_cast<uintptr_t>(st->inst), at = reinterpret_cast<uintptr_t>(rec);
  // The first test keeps the unsigned subtraction from wrapping. With 4 records of 64 bytes,
  // offset 128 is record 2; offset 100 falls inside a record and 256 is past the end, so both are
  // refused.
  if (at < base || (at - base) % st->rec_size != 0 || (at - base) / st->rec_size >= st->max_inst) return -1;
  loc_mtx(st->mutex);
  auto* h = static_cast<MW_INST_HDR*>(rec);
  const uint16_t index = h->index;
  // Zeroing in_use is what frees the record; the saved index survives the wipe.
  std::memset(h, 0, st->rec_size);
  h->index = index;
  unl_mtx(st->mutex);
  return 0;
}

// Free records are returned too, so a caller walking the array checks in_use itself.
void* mw_impl_record(const MW_IMPL_STATE* st, uint32_t i) {
  if (!st->inited || i >= st->max_inst) return nullptr;
  return hdr_at(st, i);
}

// Counts without the mutex, so the number may be outdated once other tasks open or close.
uint32_t mw_impl_in_use(const MW_IMPL_STATE* st) {
  if (!st->inited) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < st->max_inst; ++i) n += hdr_at(st, i)->in_use != 0 ? 1u : 0u;
  return n;
}
