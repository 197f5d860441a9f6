// The operations every recorder kind shares.
#include "src/mw/recorder/core/rec_kind.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/base/mem_as.h"

namespace {

// Manages the instance tables of recorder kinds, with one record describing each kind. Start-up
// creates the mutex, runs the kind's own initialisers, then allocates the table and gives each
// instance an event flag; the other operations depend on it having succeeded. An instance is found
// at index times ctx_size bytes, since contexts differ in size between kinds and share only their
// header. Create and release change an entry under the mutex, while the flag operations use the
// instance's event flag without it.
rec_inst_hdr_t* hdr_at(rec_kind_t* k, int index) {
  if (k->contexts == nullptr || index < 0 || index >= k->max_inst) return nullptr;
  return mem_as<rec_inst_hdr_t>(static_cast<uint8_t*>(k->contexts) + static_cast<uint32_t>(index) * k->ctx_size);
}

}  // namespace

rec_inst_hdr_t* rec_kind_hdr(rec_kind_t* k, int index) { return hdr_at(k, index); }

void* rec_alloc(uint32_t size, const char* fail_text) {
  void* block = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, size) != 0 || block == nullptr) {
    if (fail_text != nullptr) printk("%s", fail_text);
    return nullptr;
  }
  // Callers rely on the zeroes: a new table entry counts as free only because its used byte is 0.
  std::memset(block, 0, size);
  return block;
}

int rec_kind_startup(rec_kind_t* k, const char* mutex_text, const char* alloc_text) {
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("%s", mutex_text);
    return -1;
  }
  k->mutex = static_cast<int16_t>(mtx);
  // These initialisers run before the table exists, so they cannot use the kind's contexts.
  if (k->transit != nullptr && k->transit->init != nullptr) k->transit->init();
  if (k->mux != nullptr && k->mux->init != nullptr) k->mux->init();
  k->contexts = rec_alloc(k->ctx_size * k->max_inst, alloc_text);
  if (k->contexts == nullptr) return -1;
  for (int i = 0; i < k->max_inst; ++i) {
    rec_inst_hdr_t* h = hdr_at(k, i);
    const T_CFLG cflg = {TA_WMUL, 0};
    const ER_ID flg = acre_flg(&cflg);
    if (flg <= 0) {
      printk("%s", alloc_text);
      return -1;
    }
    h->flag = static_cast<int16_t>(flg);
    // The idle bit starts set, so a wait for it before the first transition returns at once.
    set_flg(flg, REC_FLG_IDLE);
    h->state = 0;
  }
  return 0;
}

int rec_kind_create(rec_kind_t* k, uint32_t pipe_id) {
  loc_mtx(k->mutex);
  int found = -1;
  for (int i = 0; i < k->max_inst; ++i) {
    rec_inst_hdr_t* h = hdr_at(k, i);
    if (h != nullptr && h->used == 0) {
      // The entry is claimed while the mutex is held, so two tasks creating at once cannot get the
      // same index.
      h->used = 1;
      h->index = static_cast<uint8_t>(i);
      h->pipe_id = static_cast<uint8_t>(pipe_id);
      found = i;
      break;
    }
  }
  unl_mtx(k->mutex);
  if (found < 0) printk("%s", k->text.too_many);
  return found;
}

int rec_kind_release(rec_kind_t* k, int index) {
  loc_mtx(k->mutex);
  rec_inst_hdr_t* h = hdr_at(k, index);
  if (h == nullptr) {
    unl_mtx(k->mutex);
    printk("%s", k->text.null_ctx);
    return -1;
  }
  h->used = 0;
  h->pipe_id = 0;
  h->state = 0;
  // clr_flg takes the bits to keep, so 0 clears the whole pattern and only the idle bit is set
  // afterwards.
  clr_flg(h->flag, 0);
  set_flg(h->flag, REC_FLG_IDLE);
  unl_mtx(k->mutex);
  return 0;
}

int rec_kind_setget(rec_kind_t* k) {
  loc_mtx(k->mutex);
  unl_mtx(k->mutex);
  return -1;
}

int rec_kind_mux(rec_kind_t* k, uint32_t code, uint32_t param, void* slot) {
  // A missing mux handler counts as success, whereas rec_kind_transit answers -1 without its
  // handler.
  if (k->mux == nullptr || k->mux->handler == nullptr) return 0;
  return k->mux->handler(code, param, slot);
}

int rec_kind_transit(rec_kind_t* k, uint32_t code, uint32_t param, int index) {
  if (k->transit == nullptr || k->transit->handler == nullptr) return -1;
  return k->transit->handler(code, param, index);
}

int rec_kind_wait_flag(rec_kind_t* k, int index, uint32_t mask, int32_t timeout) {
  rec_inst_hdr_t* h = hdr_at(k, index);
  if (h == nullptr) return -1;
  FLGPTN ptn = 0;
  const ER er = twai_flg(h->flag, mask, TWF_ANDW, &ptn, timeout);
  if (er != E_OK) {
    // The argument order must follow the kind's format text, because printk matches values to it
    // by position.
    if (k->text.wait_mask_first)
      printk(k->text.wait_failed, static_cast<unsigned>(mask), static_cast<int>(er));
    else
      printk(k->text.wait_failed, static_cast<int>(er), static_cast<unsigned>(mask));
    return -1;
  }
  // Consumes just the awaited bits: mask 0x1000 clears bit 12 and keeps the others. After a failed
  // wait nothing is cleared.
  clr_flg(h->flag, ~mask);
  return 0;
}

int rec_kind_signal_flag(rec_kind_t* k, int index, uint32_t mask) {
  rec_inst_hdr_t* h = hdr_at(k, index);
  if (h == nullptr) return -1;
  return set_flg(h->flag, mask) == E_OK ? 0 : -1;
}

int rec_kind_refer(rec_kind_t* k, int index, uint32_t mask) {
  rec_inst_hdr_t* h = hdr_at(k, index);
  T_RFLG r{};
  if (h == nullptr || ref_flg(h->flag, &r) != E_OK) {
    if (k->text.refer_failed != nullptr) printk("%s", k->text.refer_failed);
    return -1;
  }
  // Every mask bit must be set, and reading consumes none of them, unlike rec_kind_wait_flag.
  return (r.flgptn & mask) == mask ? 0 : -1;
}
