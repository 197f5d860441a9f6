// Middleware message queues.
#include "src/mwcore/mqueue.h"

#include <cstring>

#include "kernel_port.h"
#include "src/base/printk.h"

namespace {

MQUEUE table[MQUEUE_MAX];

constexpr uint16_t kReserved = 0xffff;  // a record being created (never an id)
constexpr FLGPTN kSpace = 0x1;
constexpr FLGPTN kMessage = 0x2;
constexpr ATR kFlagAttr = TA_TPRI | TA_WMUL | TA_CLR;

// How a put treats a full queue.
enum class Full { Wait, Refuse, Replace, RefuseLoudly };

// The record of a queue id, or NULL after "MQUEUE: <op>(%d) fails". Read
// without the lock: an id names its record for as long as the queue exists.
MQUEUE* record_of(ID id, const char* op) {
  if (id >= 1 && id <= static_cast<ID>(MQUEUE_MAX) && table[id - 1].id == id) return &table[id - 1];
  printk("MQUEUE: %s(%d) fails", op, static_cast<int>(id));
  return nullptr;
}

void signal(const MQUEUE* q, bool handler, FLGPTN bits) { handler ? iset_flg(q->flag, bits) : set_flg(q->flag, bits); }

// Stores a message at the write pointer (wrapping it to the ring start when
// it stands at the ring end) and counts it.
void mqueue_ring_put(MQUEUE* q, uint32_t code, uint32_t p1, uint32_t p2) {
  if (q->wr == q->ring_end) q->wr = q->ring_start;
  const uint32_t w[3] = {code, p1, p2};
  std::memcpy(q->wr, w, sizeof w);
  q->wr += MQUEUE_MSG_SIZE;
  q->count += 1;
  q->total += 1;
  if (q->count > q->high) q->high = q->count;
}

// Overwrites the newest message (the queue is full, so one exists).
void ring_replace_newest(MQUEUE* q, uint32_t code, uint32_t p1, uint32_t p2) {
  const uint32_t w[3] = {code, p1, p2};
  std::memcpy(q->wr - MQUEUE_MSG_SIZE, w, sizeof w);
  q->total += 1;
}

void ring_peek(const MQUEUE* q, uint32_t* code, uint32_t* p1, uint32_t* p2) {
  uint32_t w[3];
  std::memcpy(w, q->rd, sizeof w);
  if (code != nullptr) *code = w[0];
  if (p1 != nullptr) *p1 = w[1];
  if (p2 != nullptr) *p2 = w[2];
}

void ring_take(MQUEUE* q, uint32_t* code, uint32_t* p1, uint32_t* p2) {
  ring_peek(q, code, p1, p2);
  q->rd += MQUEUE_MSG_SIZE;
  if (q->rd == q->ring_end) q->rd = q->ring_start;
  q->count -= 1;
}

// The common body of the sends.
ER put(ID id, const char* op, Full full, bool handler, uint32_t code, uint32_t p1, uint32_t p2) {
  MQUEUE* q = record_of(id, op);
  if (q == nullptr) return -1;
  KernelCpuLock lock(handler);
  if (!lock.locked) return E_CTX;
  if (q->id != id) return -1;  // deleted meanwhile
  while (q->count >= q->capacity) {
    if (full == Full::Refuse) return -1;
    if (full == Full::RefuseLoudly) {
      lock.release();
      printk("MQUEUE: isnd_mqueue(%d) waits for space", static_cast<int>(id));
      return -1;
    }
    if (full == Full::Replace) {
      ring_replace_newest(q, code, p1, p2);
      return E_OK;
    }
    // Wait for space outside the lock; every waiter tests again on waking,
    // since one flag serves all waiters and a wait clears it.
    q->wait_send += 1;
    lock.release();
    FLGPTN got;
    if (wai_flg(q->flag, kSpace, TWF_ORW, &got) != E_OK) return -1;  // the queue was deleted
    lock.again();
    if (!lock.locked) return E_CTX;
    if (q->id != id) return -1;
    q->wait_send -= 1;
  }
  mqueue_ring_put(q, code, p1, p2);
  bool wake = q->wait_recv > 0;
  lock.release();
  if (wake) signal(q, handler, kMessage);
  return E_OK;
}

// The common body of the receives.
ER take(ID id, const char* op, bool wait, bool remove, uint32_t* code, uint32_t* p1, uint32_t* p2) {
  MQUEUE* q = record_of(id, op);
  if (q == nullptr) return -1;
  KernelCpuLock lock(false);
  if (!lock.locked) return E_CTX;
  if (q->id != id) return -1;
  while (q->count == 0) {
    if (!wait) return -1;
    q->wait_recv += 1;
    lock.release();
    FLGPTN got;
    if (wai_flg(q->flag, kMessage, TWF_ORW, &got) != E_OK) return -1;
    lock.again();
    if (!lock.locked) return E_CTX;
    if (q->id != id) return -1;
    q->wait_recv -= 1;
  }
  if (!remove) {
    ring_peek(q, code, p1, p2);
    return E_OK;
  }
  ring_take(q, code, p1, p2);
  bool wake = q->wait_send > 0;
  lock.release();
  if (wake) set_flg(q->flag, kSpace);
  return E_OK;
}

}  // namespace

void mqueue_table_init() { std::memset(table, 0, sizeof table); }

ER_ID acre_mqueue(uint32_t capacity) {
  if (sns_ctx()) return 0;  // a task service
  if (capacity == 0 || capacity > MQUEUE_MAX_CAPACITY) return 0;
  MQUEUE* q = nullptr;
  loc_cpu();
  for (MQUEUE& r : table) {
    if (r.id == 0) {
      r.id = kReserved;
      q = &r;
      break;
    }
  }
  unl_cpu();
  if (q == nullptr) return 0;

  const T_CFLG cflg = {kFlagAttr, 0};
  ER_ID flag = acre_flg(&cflg);
  VP ring = nullptr;
  if (flag > 0 && pget_mpl(1, capacity * MQUEUE_MSG_SIZE, &ring) != E_OK) ring = nullptr;
  if (flag <= 0 || ring == nullptr) {
    if (flag > 0) del_flg(flag);
    loc_cpu();
    *q = MQUEUE{};
    unl_cpu();
    return 0;
  }
  const auto id = static_cast<uint16_t>(q - table + 1);
  loc_cpu();
  *q = MQUEUE{};
  q->flag = static_cast<uint16_t>(flag);
  q->capacity = capacity;
  q->ring_start = static_cast<uint8_t*>(ring);
  q->ring_end = q->ring_start + capacity * MQUEUE_MSG_SIZE;
  q->rd = q->ring_start;
  q->wr = q->ring_end;
  q->id = id;
  unl_cpu();
  return id;
}

ER del_mqueue(ID id) {
  if (sns_ctx()) return E_CTX;
  MQUEUE* q = record_of(id, "del_mqueue");
  if (q == nullptr) return -1;
  loc_cpu();
  const ID flag = q->flag;
  VP ring = q->ring_start;
  *q = MQUEUE{};
  unl_cpu();
  del_flg(flag);
  rel_mpl(1, ring);
  return E_OK;
}

ER snd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2) {
  return put(id, "snd_mqueue", Full::Wait, false, code, p1, p2);
}
ER psnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2) {
  return put(id, "psnd_mqueue", Full::Refuse, false, code, p1, p2);
}
ER fsnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2) {
  return put(id, "fsnd_mqueue", Full::Replace, false, code, p1, p2);
}
ER isnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2) {
  return put(id, "isnd_mqueue", Full::RefuseLoudly, true, code, p1, p2);
}
ER ipsnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2) {
  return put(id, "ipsnd_mqueue", Full::Refuse, true, code, p1, p2);
}
ER ifsnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2) {
  return put(id, "ifsnd_mqueue", Full::Replace, true, code, p1, p2);
}

ER rcv_mqueue(ID id, uint32_t* code, uint32_t* p1, uint32_t* p2) {
  return take(id, "rcv_mqueue", true, true, code, p1, p2);
}
ER prcv_mqueue(ID id, uint32_t* code, uint32_t* p1, uint32_t* p2) {
  return take(id, "prcv_mqueue", false, true, code, p1, p2);
}
ER peek_mqueue(ID id, uint32_t* code, uint32_t* p1, uint32_t* p2) {
  return take(id, "peek_mqueue", false, false, code, p1, p2);
}

ER mqueue_ref(ID id, MQUEUE_INFO* info) {
  MQUEUE* q = record_of(id, "mqueue_ref");
  if (q == nullptr || info == nullptr) return -1;
  bool handler = sns_ctx() != 0;
  KernelCpuLock lock(handler);
  if (!lock.locked) return E_CTX;
  *info = {q->capacity, q->count, q->high, q->total, q->wait_send, q->wait_recv};
  return E_OK;
}
