// The monitor framework (see mw_monitor.h).
#include "src/mw/system/mw_monitor.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/mwcore/mw_mpl.h"

namespace {

constexpr PRI kCreatePriority = 100;

}  // namespace

int mon_init(mon_record* m, const mon_kind* k, uint32_t state_size) {
  // The context block of an earlier start-up stays with its pool (the pool
  // itself starts afresh with the system).
  std::memset(m, 0, sizeof *m);
  m->kind = k;
  m->max_instances = 1;
  void* block = nullptr;
  const uint32_t size = k->stack_size + state_size;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, size) != 0 || block == nullptr) {
    printk("TSRA %s init: allocating context failed", k->short_name);
    return -1;
  }
  std::memset(block, 0, size);
  m->context = static_cast<uint8_t*>(block);
  return 0;
}

int mon_create(mon_record* m, mw_arg module, uint32_t* handle, void (*defaults)(mon_record*), void (*task)(VP_INT)) {
  mon_common* c = &m->common;
  if (c->in_use != 0) {
    printk("TSRA %s has too many instances", m->kind->short_name);
    return -1;
  }
  c->in_use = 1;
  if (handle != nullptr) *handle = static_cast<uint32_t>(module & 0xffu);  // instance index 0
  if ((c->state & MON_STATE_RUNNING) != 0) return 0;
  defaults(m);
  // The flag first: the task waits on it as soon as it runs.
  const T_CFLG cflg = {TA_TFIFO | TA_WMUL, 0};
  const ER_ID f = acre_flg(&cflg);
  if (f <= 0) return -1;
  c->flag = static_cast<int16_t>(f);
  const T_CTSK ctsk = {TA_HLNG | TA_ACT,    0,         reinterpret_cast<FP>(task), kCreatePriority,
                       m->kind->stack_size, m->context};
  const ER_ID t = acre_tsk(&ctsk);
  if (t <= 0) return -1;
  c->task = static_cast<int16_t>(t);
  task_set_name(t, m->kind->task_name);
  return 0;
}

void mon_task_start(mon_record* m) {
  chg_pri(TSK_SELF, m->kind->run_priority);
  m->common.state |= MON_STATE_RUNNING;
}

int mon_wait_enabled(mon_record* m) {
  FLGPTN p = 0;
  if (wai_flg(m->common.flag, MON_FLAG_ENABLE | MON_FLAG_VALID, TWF_ANDW, &p) != E_OK) {
    printk("%s wait ENABLE flag error", m->kind->tag);
    return -1;
  }
  return 0;
}

int mon_enable(mon_record* m) {
  mon_common* c = &m->common;
  if ((c->state & 0x0f) != 0) return 0;
  c->state = static_cast<uint8_t>((c->state & 0xf0) | MON_STATE_ENABLED);
  if (set_flg(c->flag, MON_FLAG_ENABLE) != E_OK) {
    printk("%s set ENABLE flag error", m->kind->tag);
    c->state &= 0xf0;
    return -1;
  }
  return 0;
}

int mon_disable(mon_record* m) {
  mon_common* c = &m->common;
  if ((c->state & 0x0f) != MON_STATE_ENABLED) return 0;
  c->state &= 0xf0;
  if (clr_flg(c->flag, ~static_cast<FLGPTN>(MON_FLAG_ENABLE)) != E_OK) {
    printk("%s clear ENABLE flag error", m->kind->tag);
    return -1;
  }
  return 0;
}

int mon_set_valid(mon_record* m) {
  if (set_flg(m->common.flag, MON_FLAG_VALID) != E_OK) {
    printk("%s set VALID flag error", m->kind->tag);
    return -1;
  }
  return 0;
}

int mon_clear_valid(mon_record* m) {
  if (clr_flg(m->common.flag, ~static_cast<FLGPTN>(MON_FLAG_VALID)) != E_OK) {
    printk("%s clear VALID flag error", m->kind->tag);
    return -1;
  }
  return 0;
}

int mon_cb_register(mon_record* m, const mon_callback* cb) {
  for (const mon_callback*& s : m->cb)
    if (s == nullptr) {
      s = cb;
      return 0;
    }
  return -1;
}

int mon_cb_unregister(mon_record* m, const mon_callback* cb) {
  for (const mon_callback*& s : m->cb)
    if (s == cb && cb != nullptr) {
      s = nullptr;
      return 0;
    }
  return -1;
}

int mon_cb_enable(mon_record* m, uint32_t slot, uint32_t on) {
  if (slot >= MON_CALLBACKS || m->cb[slot] == nullptr) return -1;
  const_cast<mon_callback*>(m->cb[slot])->enabled = on;
  return 0;
}

void mon_cb_call(const mon_record* m, uint32_t event) {
  for (const mon_callback* s : m->cb)
    if (s != nullptr && s->enabled != 0 && s->fn != nullptr) s->fn(event);
}

int mon_common_cmd(mon_record* m, uint32_t code, mw_arg handle, mw_arg param, int* result,
                   void (*defaults)(mon_record*), void (*task)(VP_INT)) {
  if (m->context == nullptr) {
    // Its init failed: the monitor has no instance to command.
    *result = -1;
    return 0;
  }
  switch (code) {
    case MON_CMD_CREATE: *result = mon_create(m, handle, mw_ptr<uint32_t>(param), defaults, task); return 0;
    case MON_CMD_DELETE:
      m->common.in_use = 0;
      *result = 0;
      return 0;
    case MON_CMD_ENABLE: *result = mon_enable(m); return 0;
    case MON_CMD_DISABLE: *result = mon_disable(m); return 0;
    case MON_CMD_REGISTER_CB: *result = mon_cb_register(m, mw_ptr<const mon_callback>(param)); return 0;
    case MON_CMD_UNREGISTER_CB: *result = mon_cb_unregister(m, mw_ptr<const mon_callback>(param)); return 0;
    case MON_CMD_CB_ON: *result = mon_cb_enable(m, static_cast<uint32_t>(param), 1); return 0;
    case MON_CMD_CB_OFF: *result = mon_cb_enable(m, static_cast<uint32_t>(param), 0); return 0;
    default: return 1;
  }
}
