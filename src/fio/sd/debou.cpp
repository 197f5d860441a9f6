// Card insert and eject debounce (see debou.h).
#include "src/fio/sd/debou.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/base/printk.h"
#include "src/fio/sd/sd.h"
#include "src/fio/storage_dev.h"
#include "src/base/task_name.h"

namespace {

// Turns raw card insert and eject events into paced reports to the storage task. The post
// functions queue one packed word; debou_task unpacks it, finds the slot's record and either
// reports at once or arms one of that record's two alarms, whose handlers report later. debou_init
// has to run before any post or setting, because it clears the shared state and creates the queue.
constexpr uint32_t kStack = 4096;

struct DebouRec {
  char name[16];
  uint32_t card;  // 0 D:, 7 L:
  int16_t ins_alm, ej_alm;
  uint32_t min_interval, eject_delay, last_insert, debug, enabled;
};

struct DebouState {
  uint8_t stack[kStack];
  intptr_t queue[10];
  int16_t dtq, tsk;
  uint32_t running;
  DebouRec recs[2];
};

DebouState db;

// Low 32 bits of the system time; unsigned differences between two readings stay right across one
// wrap.
uint32_t now_ms() {
  SYSTIM t{};
  kernel_time(&t);
  return t.ltime;
}

DebouRec* rec_of(int slot) { return slot == 3 ? &db.recs[0] : slot == 11 ? &db.recs[1] : nullptr; }

void post_insert(const DebouRec& r, bool isr) {
  if (r.card == 0)
    isr ? stg_post_d_insert_isr() : stg_post_d_insert();
  else
    isr ? stg_post_l_insert_isr() : stg_post_l_insert();
}

// Stops a running alarm first, so the newest delay replaces the old one instead of adding a second
// expiry.
void start_alarm(int16_t id, uint32_t ms) {
  T_RALM ra;
  if (ref_alm(id, &ra) == E_OK && ra.almstat == TALM_STA) stp_alm(id);
  sta_alm(id, ms);
}

void stop_alarm(int16_t id) {
  T_RALM ra;
  if (ref_alm(id, &ra) == E_OK && ra.almstat == TALM_STA) stp_alm(id);
}

void insert_alarm(VP_INT arg) {
  const DebouRec& r = *reinterpret_cast<const DebouRec*>(arg);
  if (r.debug) {
    printk("%s -- debou alarm sig_insert: %d", r.name, static_cast<int>(now_ms()));
    printk("%s -- interval of last two insert events: %d", r.name, static_cast<int>(now_ms() - r.last_insert));
  }
  post_insert(r, true);
}

void eject_alarm(VP_INT arg) {
  const DebouRec& r = *reinterpret_cast<const DebouRec*>(arg);
  // The removal was already reported when the eject arrived, so an empty slot needs nothing more;
  // a card still present is announced again as an insert.
  if (!sdmmc_card_detect(r.card == 0 ? 0 : 1)) return;
  if (r.debug) {
    printk("%s -- false eject: %d", r.name, static_cast<int>(now_ms()));
    printk("%s -- interval of last two insert events: %d", r.name, static_cast<int>(now_ms() - r.last_insert));
  }
  post_insert(r, true);
}

void deliver_now(DebouRec& r, uint32_t now) {
  if (r.debug) printk("%s -- interval of last two insert events: %d", r.name, static_cast<int>(now - r.last_insert));
  post_insert(r, false);
  if (r.debug) printk("%s -- debou immediate sig_insert: %d", r.name, static_cast<int>(now));
}

void debou_task(VP_INT) {
  while (db.running) {
    VP_INT v = 0;
    if (rcv_dtq(db.dtq, &v) != E_OK) continue;
    // The slot sits above bit 15: 0x30001 is slot 3, event 1.
    DebouRec* r = rec_of(static_cast<int>(v >> 16));
    if (!r) continue;
    const uint32_t now = now_ms();
    if ((v & 0xffff) == 1) {
      if (r->debug) printk("%s -- debou insert: %d", r->name, static_cast<int>(now));
      if (!r->enabled) {
        deliver_now(*r, now);
        continue;
      }
      // With a 1500 ms interval, inserts at 10000 and 10400 give 400 elapsed, so the second is
      // delivered by the alarm 1100 ms later, at 11500.
      const uint32_t elapsed = now - r->last_insert;
      if (elapsed < r->min_interval)
        start_alarm(r->ins_alm, r->min_interval - elapsed);
      else
        deliver_now(*r, now);
      // Updated for deferred inserts too, so the interval runs from the latest insert event, not
      // from the latest delivery.
      r->last_insert = now;
      // The card is back; a pending eject alarm would find it present and post a second insert.
      stop_alarm(r->ej_alm);
    } else if ((v & 0xffff) == 2) {
      if (r->debug) printk("%s -- debou eject: %d", r->name, static_cast<int>(now));
      if (!r->enabled) {
        if (r->card == 0)
          stg_post_d_remove();
        else
          stg_post_l_remove();
        continue;
      }
      // A deferred insert must not fire after the removal has been reported.
      stop_alarm(r->ins_alm);
      // Both slots report the removal at once; the eject alarm then looks
      // whether the card is really gone.
      if (r->card == 0)
        stg_post_d_remove();
      else
        stg_post_l_remove();
      start_alarm(r->ej_alm, r->eject_delay);
    }
  }
  ext_tsk();
}

// A forced send never waits; when the ten-entry queue is full, the oldest word is dropped.
void post_isr(int slot, int event) { ifsnd_dtq(db.dtq, static_cast<VP_INT>(slot << 16 | event)); }
void post_task(int slot, int event) { fsnd_dtq(db.dtq, static_cast<VP_INT>(slot << 16 | event)); }

}  // namespace

void debou_init(void) {
  printk("Initialize debou task");
  memset(&db, 0, sizeof db);
  const T_CDTQ cd = {TA_TFIFO, 10, db.queue};
  ER_ID id = acre_dtq(&cd);
  db.dtq = static_cast<int16_t>(id > 0 ? id : 0);
  const char* names[2] = {"SD1", "SDIO"};
  for (int i = 0; i < 2; ++i) {
    DebouRec& r = db.recs[i];
    strcpy(r.name, names[i]);
    r.card = i == 0 ? 0 : 7;
    r.min_interval = r.eject_delay = 1500;
    r.enabled = 1;
    // The alarm gets the record's address as its argument, which stays valid because the records
    // are static.
    const T_CALM ia = {TA_HLNG, reinterpret_cast<VP_INT>(&r), reinterpret_cast<FP>(&insert_alarm)};
    id = acre_alm(&ia);
    r.ins_alm = static_cast<int16_t>(id > 0 ? id : 0);
    const T_CALM ea = {TA_HLNG, reinterpret_cast<VP_INT>(&r), reinterpret_cast<FP>(&eject_alarm)};
    id = acre_alm(&ea);
    r.ej_alm = static_cast<int16_t>(id > 0 ? id : 0);
  }
  // Set before the task is created: TA_ACT makes it ready at once, and a zero here would end its
  // loop.
  db.running = 1;
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&debou_task), 50, kStack, db.stack};
  id = acre_tsk(&ct);
  if (id > 0) {
    db.tsk = static_cast<int16_t>(id);
    task_set_name(id, "debou_task");
  }
}

void debou_post_sd_insert_isr(void) { post_isr(3, 1); }
void debou_post_sd_eject_isr(void) { post_isr(3, 2); }
void debou_post_sdio_insert_isr(void) { post_isr(11, 1); }
void debou_post_sdio_eject_isr(void) { post_isr(11, 2); }
void debou_post_sdio_insert(void) { post_task(11, 1); }
void debou_post_sdio_eject(void) { post_task(11, 2); }

void debou_set_enable(int slot, int on) {
  if (DebouRec* r = rec_of(slot)) r->enabled = on ? 1 : 0;
}
void debou_set_debug(int slot, int on) {
  if (DebouRec* r = rec_of(slot)) r->debug = on ? 1 : 0;
}
void debou_set_min_interval(int slot, uint32_t ms) {
  if (DebouRec* r = rec_of(slot)) r->min_interval = ms;
}
void debou_set_eject_delay(int slot, uint32_t ms) {
  if (DebouRec* r = rec_of(slot)) r->eject_delay = ms;
}
