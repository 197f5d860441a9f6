// The application timers (see app_timer.h).
#include "src/app/framework/app_timer.h"

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/base/app_log.h"

namespace {

struct TimerClass {
  uint32_t count;
  uint32_t period;
  app_timer_handler_t handler[APP_TIMER_HANDLERS];
};

struct CyclicEntry {
  uint32_t state;  // 1 = the class has a cyclic
  int16_t id;
};

constexpr uint32_t kPeriods[APP_TIMER_CLASSES] = {10000, 1000, 500, 250, 100, 2000, 30000, 0};

// The periods hold from the load on, so a class works before the
// application start-up has run its timer service set-up.
struct ClassTable {
  TimerClass c[APP_TIMER_CLASSES];
  constexpr ClassTable() : c{} {
    for (int i = 0; i < APP_TIMER_CLASSES; ++i) c[i].period = kPeriods[i];
  }
};
ClassTable g_table;
TimerClass (&g_class)[APP_TIMER_CLASSES] = g_table.c;
CyclicEntry g_cyclic[APP_TIMER_CLASSES];
ID g_sem = 0;

bool bad_class(int cls) { return cls < 0 || cls >= APP_TIMER_CLASSES; }

// The cyclic handler of a class: posts its tick word.
void timer_cyclic(VP_INT exinf) {
  const int16_t q = app_msg_queue_id();
  if (q > 0) ifsnd_dtq(q, static_cast<VP_INT>(HMSG_TIMER + static_cast<uint32_t>(exinf)));
}

// The cyclic table's semaphore (created on first use when app_msg_init has
// not run, as in a test of the timers alone).
void table_lock() {
  if (g_sem <= 0) {
    const T_CSEM c{TA_TPRI, 1, 1};
    const ER_ID id = acre_sem(&c);
    g_sem = id > 0 ? id : 0;
  }
  if (g_sem > 0) wai_sem(g_sem);
}

void table_unlock() {
  if (g_sem > 0) sig_sem(g_sem);
}

// Deletes the class's cyclic, if any (table locked).
void cyclic_delete_(int cls) {
  CyclicEntry& e = g_cyclic[cls];
  if (e.state == 1 && e.id > 0) {
    stp_cyc(e.id);
    del_cyc(e.id);
  }
  e.state = 0;
  e.id = 0;
}

}  // namespace

extern "C" {

void app_timer_cyclic_table_init(void) {
  for (auto& e : g_cyclic) e = CyclicEntry{};
  const T_CSEM c{TA_TPRI, 1, 1};
  const ER_ID id = acre_sem(&c);
  g_sem = id > 0 ? id : 0;
}

int app_init_timer_service(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_init_timer_service()");
  for (int c = 0; c < APP_TIMER_CLASSES; ++c) {
    g_class[c] = TimerClass{};
    g_class[c].period = kPeriods[c];
  }
  return 0;
}

int app_timer_register(int cls, app_timer_handler_t handler) {
  app_dbg_printf(APP_DBG_FUNC, "app_timer_register(%d)", cls);
  if (bad_class(cls) || handler == nullptr) return -1;
  TimerClass& tc = g_class[cls];
  for (auto* h : tc.handler) {
    if (h == handler) {
      app_dbg_printf(APP_DBG_ERR, "timer_handler already active!!");
      return 0;
    }
  }
  app_timer_handler_t* free_slot = nullptr;
  for (auto& h : tc.handler) {
    if (h == nullptr) {
      free_slot = &h;
      break;
    }
  }
  // A ninth handler would never be called: the caller is told.
  if (free_slot == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "timer handler table full");
    return -1;
  }
  *free_slot = handler;
  ++tc.count;
  if (tc.count == 1) app_timer_cyclic_start(cls, tc.period);
  return 0;
}

int app_timer_unregister(int cls, app_timer_handler_t handler) {
  app_dbg_printf(APP_DBG_FUNC, "app_timer_unregister(%d)", cls);
  if (bad_class(cls) || handler == nullptr || g_class[cls].count == 0) return -1;
  TimerClass& tc = g_class[cls];
  for (auto& h : tc.handler) {
    if (h == handler) {
      h = nullptr;
      --tc.count;
      handler(2);
      if (tc.count == 0) app_timer_cyclic_stop(cls);
      return 0;
    }
  }
  app_dbg_printf(APP_DBG_ERR, "no timer_handler actived!");
  return 0;
}

int app_timer_unregister_all(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_timer_unregister_all()");
  for (int c = 1; c < APP_TIMER_CLASSES; ++c) {
    for (auto& h : g_class[c].handler) h = nullptr;
    g_class[c].count = 0;
    app_timer_cyclic_stop(c);
  }
  return 0;
}

int app_timer_dispatch(int cls) {
  if (bad_class(cls) || g_class[cls].count == 0) return -1;
  // Each slot is read when its turn comes: a handler cleared by an earlier
  // one is skipped, one moved into a later slot is called.
  for (int i = 0; i < APP_TIMER_HANDLERS; ++i) {
    app_timer_handler_t h = g_class[cls].handler[i];
    if (h) h(1);
  }
  return 0;
}

int app_timer_cyclic_start(int cls, uint32_t period) {
  if (bad_class(cls)) return -1;
  table_lock();
  cyclic_delete_(cls);
  ER_ID id = E_PAR;
  if (period > 0) {
    const T_CCYC c{TA_HLNG | TA_STA, static_cast<VP_INT>(cls), reinterpret_cast<FP>(&timer_cyclic), period, period};
    id = acre_cyc(&c);
  }
  if (id > 0) {
    g_cyclic[cls].state = 1;
    g_cyclic[cls].id = static_cast<int16_t>(id);
  }
  table_unlock();
  return id > 0 ? 0 : -1;
}

int app_timer_cyclic_stop(int cls) {
  if (bad_class(cls)) return -1;
  table_lock();
  cyclic_delete_(cls);
  table_unlock();
  return 0;
}

int app_timer_count(int cls) { return bad_class(cls) ? 0 : static_cast<int>(g_class[cls].count); }

uint32_t app_timer_period(int cls) { return bad_class(cls) ? 0 : g_class[cls].period; }

int16_t app_timer_cyclic_id(int cls) { return bad_class(cls) ? 0 : g_cyclic[cls].id; }

}  // extern "C"
