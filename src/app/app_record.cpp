// The application records, mode switching, message dispatch and timers
// (see app_record.h).
#include "src/app/app_record.h"

#include "src/app/app_sensor.h"
#include "src/base/app_log.h"

namespace {

// Tied to the 7u mask in app_msg_dispatch, which takes the class from the low three bits of a
// timer word.
constexpr int kTimerClasses = 8;
constexpr int kTimerHandlers = 8;

app_record_t* g_table[APP_RECORDS];
int g_cur = APP_MAIN;
void (*g_timers[kTimerClasses][kTimerHandlers])(int event);

// A negative index cast to uint32_t becomes huge (-1 gives 0xffffffff) and fails the bound, so it
// yields nullptr like an empty place.
app_record_t* rec_at(uint32_t index) { return index < APP_RECORDS ? g_table[index] : nullptr; }

// A record of the current chain (the current record and the records it
// was pushed on, the main record excluded) has a busy bit.
bool chain_busy() {
  int steps = 0;
  // Parent 0 ends the walk because 0 is the main record's index. The step limit ends it too if
  // parent links ever form a loop.
  for (app_record_t* r = rec_at(static_cast<uint32_t>(g_cur)); r != nullptr && r->tier > 0 && steps < APP_RECORDS;
       r = r->parent != 0 ? rec_at(r->parent) : nullptr, ++steps) {
    if (r->gflags & (APP_GFLAG_BUSY | APP_GFLAG_BUSY_OP)) return true;
  }
  return false;
}

bool is_idle() {
  const app_record_t* cur = GET_CURR_APP();
  return cur != nullptr && (cur->gflags & AFLAGS_READY) != 0 && !chain_busy();
}

void call(int (*fn)(void)) {
  if (fn) fn();
}

// Takes record cur out of the chain: its parent forgets it, it loses
// AFLAGS_START and AFLAGS_READY and is stopped. Its parent, or NULL.
app_record_t* pop(app_record_t* cur) {
  app_record_t* parent = cur->parent != 0 ? rec_at(cur->parent) : rec_at(APP_MAIN);
  if (parent == cur) parent = nullptr;
  if (parent) parent->child = 0;
  cur->gflags &= ~(AFLAGS_START | AFLAGS_READY);
  cur->parent = 0;
  call(cur->stop);
  return parent;
}

// A higher tier is pushed on the current record, a started record is returned to by popping, and
// any other record replaces one in the chain. For example, from tier 1 a tier 3 dialog is pushed,
// while a tier 1 record not yet started takes the replace path.
int app_switch_to(int index) {
  app_dbg_printf(APP_DBG_FUNC, "app_switch_to(%d)", index);
  app_record_t* cur = GET_CURR_APP();
  app_record_t* nw = rec_at(static_cast<uint32_t>(index));
  if (nw == nullptr) return -1;
  if (cur == nw) {
    app_dbg_printf(APP_DBG_ERR, "curapp->id == newapp->id");
    return 0;
  }
  if (cur == nullptr) {
    call(nw->start);
  } else if (cur->tier < nw->tier) {
    cur->child = nw->id;
    nw->parent = cur->id;
    nw->previous = cur->id;
    if (nw->gflags & APP_GFLAG_COVER) call(cur->stop);
    call(nw->start);
  } else if (nw->gflags & AFLAGS_START) {
    // A covering record stopped the one beneath it when it was pushed, so the target is started
    // again only if a popped record had APP_GFLAG_COVER.
    bool covered = false;
    while (cur != nullptr && cur->tier > nw->tier) {
      covered |= (cur->gflags & APP_GFLAG_COVER) != 0;
      cur = pop(cur);
    }
    if (covered) call(nw->start);
  } else {
    if (!is_idle()) {
      app_dbg_printf(APP_DBG_ERR, "!is_idle()");
      return -1;
    }
    while (cur != nullptr && cur->tier > nw->tier) cur = pop(cur);
    if (cur != nullptr) {
      // The parent must be read here, and copied into nw below, before cur->parent is cleared; the
      // new record inherits the old one's place in the chain.
      app_record_t* parent = cur->parent != 0 ? rec_at(cur->parent) : rec_at(APP_MAIN);
      if (parent == cur) parent = nullptr;
      nw->parent = cur->parent;
      nw->previous = cur->id;
      cur->gflags &= ~(AFLAGS_START | AFLAGS_READY);
      cur->parent = 0;
      if (parent) parent->child = nw->id;
      call(cur->stop);
      // The parent is stopped exactly while it is covered, so it is touched only when the cover
      // flag differs between the two records: stopped for none to cover, started for cover to
      // none.
      const bool cur_cover = (cur->gflags & APP_GFLAG_COVER) != 0, new_cover = (nw->gflags & APP_GFLAG_COVER) != 0;
      if (parent && new_cover && !cur_cover) call(parent->stop);
      if (parent && cur_cover && !new_cover) call(parent->start);
    }
    call(nw->start);
  }
  // Set last, so the start and stop callbacks above still get the old record from GET_CURR_APP().
  g_cur = index;
  return 0;
}

}  // namespace

extern "C" {

// The table keeps the pointer, not a copy, so the record must outlive its entry. An index out of
// range is ignored.
void app_record_set(int index, app_record_t* rec) {
  if (index >= 0 && index < APP_RECORDS) g_table[index] = rec;
}

app_record_t* app_record_get(int index) { return index >= 0 ? rec_at(static_cast<uint32_t>(index)) : nullptr; }

app_record_t* GET_CURR_APP(void) { return rec_at(static_cast<uint32_t>(g_cur)); }

int app_get_cur_index(void) { return g_cur; }

void app_set_cur_index(int index) {
  if (index >= 0 && index < APP_RECORDS) g_cur = index;
}

// Records are dropped without their stop being called, and timer handlers without the closing
// event 2.
void app_record_reset(void) {
  for (app_record_t*& r : g_table) r = nullptr;
  g_cur = APP_MAIN;
  for (auto& cls : g_timers)
    for (auto& h : cls) h = nullptr;
  app_sys_status.FWUpdate = 0;
  app_sys_status.card_fw = 0;
  app_sys_status.BlockModeChanged = 0;
}

int App_Change_Mode(int index) {
  app_dbg_printf(APP_DBG_FUNC, "App_Change_Mode(%d)", index);
  app_record_t* nw = app_record_get(index);
  if (nw == nullptr) return -1;
  app_record_t* cur = GET_CURR_APP();
  if (cur != nullptr && !is_idle() && nw->tier <= cur->tier && (nw->gflags & AFLAGS_READY) == 0) {
    // A remembered 2 (APP_CHARGE) is not overwritten by later refusals; any other remembered index
    // gives way to the newest.
    if (app_sys_status.BlockModeChanged != 2) app_sys_status.BlockModeChanged = static_cast<uint8_t>(index);
    app_dbg_printf(APP_DBG_INFO, "gsSysStatus.BlockModeChanged = %d", app_sys_status.BlockModeChanged);
    if (cur->on_message) cur->on_message(HMSG_BLOCK_MODE_CHANGE);
    return 0;
  }
  app_switch_to(index);
  return 0;
}

int app_do_blocked(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_do_blocked(ModeChanged(%d))", app_sys_status.BlockModeChanged);
  // Returning here leaves BlockModeChanged untouched, so the change can be tried again later.
  if (chain_busy()) return -1;
  const int index = app_sys_status.BlockModeChanged;
  if (index == 0) return 0;
  // Forgotten first: a change refused again is remembered again.
  app_sys_status.BlockModeChanged = 0;
  // chain_busy() looks at the busy bits alone, while App_Change_Mode also wants AFLAGS_READY on
  // the current record, so a refusal is still possible here.
  App_Change_Mode(index);
  return 1;
}

int app_msg_dispatch(uint32_t word) {
  if ((word & ~7u) == HMSG_TIMER_BASE) {
    void (*handlers[kTimerHandlers])(int);
    // The handlers run from a copy, so they may register or unregister during the round. One
    // removed by an earlier handler is still called this time.
    for (int i = 0; i < kTimerHandlers; ++i) handlers[i] = g_timers[word & 7u][i];
    for (auto* h : handlers)
      if (h) h(1);
    return 0;
  }
  if (word == HMSG_FW_UPDATE) {
    if (is_idle() && g_cur == APP_REC) {
      app_record_t* cur = GET_CURR_APP();
      if (cur->change_mode) cur->change_mode(APP_FWUPDATE);
    } else {
      app_sys_status.FWUpdate = 1;
    }
    return 0;
  }
  app_record_t* cur = GET_CURR_APP();
  if (cur == nullptr || cur->on_message == nullptr) return -1;
  return cur->on_message(word);
}

int app_timer_register(int cls, void (*handler)(int event)) {
  if (cls < 0 || cls >= kTimerClasses || handler == nullptr) return -1;
  for (auto* h : g_timers[cls]) {
    if (h == handler) {
      app_dbg_printf(APP_DBG_ERR, "timer_handler already active!!");
      return 0;
    }
  }
  // Unregistering leaves gaps, so the whole class is searched for a duplicate before the first
  // free place is taken.
  for (auto*& h : g_timers[cls]) {
    if (h == nullptr) {
      h = handler;
      return 0;
    }
  }
  return -1;
}

int app_timer_unregister(int cls, void (*handler)(int event)) {
  if (cls < 0 || cls >= kTimerClasses || handler == nullptr || app_timer_count(cls) == 0) return -1;
  for (auto*& h : g_timers[cls]) {
    if (h == handler) {
      // The place is freed before the closing call, so the handler may register itself again from
      // within it.
      h = nullptr;
      handler(2);
      return 0;
    }
  }
  app_dbg_printf(APP_DBG_ERR, "no timer_handler actived!");
  return 0;
}

int app_timer_count(int cls) {
  if (cls < 0 || cls >= kTimerClasses) return 0;
  int n = 0;
  for (auto* h : g_timers[cls]) n += h != nullptr;
  return n;
}

}  // extern "C"
