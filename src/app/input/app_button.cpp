// The APP_BUTTON module and the direct key handler (see app_button.h).
#include "src/app/input/app_button.h"

#include "kernel.h"
#include "kernel_port.h"
#include "src/app/framework/app_msg.h"
#include "src/app/input/button.h"
#include "src/base/key_codes.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"

namespace {

constexpr PRI kCreatePri = 100, kRunPri = 102;
constexpr SIZE kTaskStack = 8192;
constexpr UINT kQueueWords = 20;
constexpr ID kPoolGeneral = 1;
constexpr uint32_t kPulseSilence = 250, kRepeatSilence = 300;

struct Module {
  ID task, flag, mutex, queue;
  uint16_t ENABLE;
  APP_BUTTON_TABLE* table;
  int32_t held[2];
  int32_t pair[2];  // the candidate pair of the last press
  int32_t long_active;
  uint32_t comb_active;
  uint32_t key_count;
  uint32_t comb_time;
  uint32_t repeat;
};
Module g_mod;

APP_BUTTON_KEY g_keys[APP_BUTTON_ROWS + 1];
APP_BUTTON_COMBKEY g_comb[APP_BUTTON_COMBKEYS];
APP_BUTTON_TABLE g_table = {g_keys, g_comb};
// The auto-repeat count of the held key (the task's own).
uint32_t g_repeat_n = 1;

// Direct handler state.
struct Direct {
  uint32_t last_key, last_held;
  uint32_t interval;
  uint32_t last_time;
  bool registered;
  ID mutex;
};
Direct g_direct = {0xff, 0xff, 0, 0, false, 0};

uint32_t now_ms() {
  SYSTIM t{};
  kernel_time(&t);
  return t.ltime;
}

// The direct handler's time of a press: the kernel's get_tim, which
// refuses outside task context (the key poll's cyclic handler reports
// there); the refusal is printed and the time read without the context
// check, so that the repeat interval still measures the presses.
uint32_t press_time() {
  SYSTIM t{};
  const ER er = get_tim(&t);
  if (er != E_OK) {
    printk("get_tim failed (%d)", er);
    kernel_time(&t);
  }
  return t.ltime;
}

void lock() {
  if (g_mod.mutex > 0) loc_mtx(g_mod.mutex);
}
void unlock() {
  if (g_mod.mutex > 0) unl_mtx(g_mod.mutex);
}

APP_BUTTON_KEY* row(int key) {
  if (g_mod.table == nullptr || g_mod.table->keys == nullptr || key < 0 || key > static_cast<int>(APP_BUTTON_ROWS))
    return nullptr;
  return &g_mod.table->keys[key];
}

APP_BUTTON_COMBKEY* combs() { return g_mod.table ? g_mod.table->combkeys : nullptr; }

void post_press(int key) { app_msg_send(HMSG_KEY_DOWN + static_cast<uint32_t>(key)); }
void post_release(int key) { app_msg_send(HMSG_KEY_UP + static_cast<uint32_t>(key)); }

void set_state(APP_BUTTON_KEY* r, uint16_t state) {
  lock();
  r->state = state;
  unlock();
}

bool same_pair(const APP_BUTTON_COMBKEY& c, int32_t a, int32_t b) {
  return (c.key1 == a && c.key2 == b) || (c.key1 == b && c.key2 == a);
}

// The task's step for one queued word.
void task_word(uint32_t w) {
  const int key = static_cast<int>(w >> 16);
  const int kind = static_cast<int>(w & 0xffffu);
  APP_BUTTON_KEY* r = row(key);
  if (r == nullptr) return;
  set_state(r, static_cast<uint16_t>(kind));
  const bool en = r->enable != 0;
  switch (r->type) {
    case APP_BUTTON_TYPE_COMB:
      if (kind == BUTTON_KIND_PRESS) {
        for (auto& h : g_mod.held) {
          if (h == -1) {
            h = key;
            break;
          }
        }
        g_mod.pair[0] = g_mod.held[0];
        g_mod.pair[1] = g_mod.held[1];
        if (en) post_press(key);
      } else if (kind == BUTTON_KIND_RELEASE) {
        if (g_mod.comb_active) {
          APP_BUTTON_COMBKEY* c = combs();
          for (uint32_t i = 0; c && i < APP_BUTTON_COMBKEYS && c[i].key1 != -1; ++i) {
            if (same_pair(c[i], g_mod.pair[0], g_mod.pair[1])) {
              if (APP_BUTTON_KEY* res = row(c[i].result)) set_state(res, 1);
              post_release(c[i].result);
              post_release(key);
              break;
            }
          }
          g_mod.comb_active = 0;
        } else if (en) {
          post_release(key);
        }
        for (auto& h : g_mod.held)
          if (h == key) h = -1;
      }
      break;
    case APP_BUTTON_TYPE_GUARDED:
    case APP_BUTTON_TYPE_PLAIN:
    case APP_BUTTON_TYPE_LONG:
      if (kind == BUTTON_KIND_PRESS) {
        if (en) post_press(key);
      } else if (kind == BUTTON_KIND_RELEASE) {
        if (r->type == APP_BUTTON_TYPE_LONG && g_mod.long_active == r->long_code) g_mod.long_active = -1;
        if (en) post_release(key);
      } else if (en) {
        app_msg_send(w);
      }
      break;
    case APP_BUTTON_TYPE_PULSE:
    case APP_BUTTON_TYPE_PULSE_LONG:
    case APP_BUTTON_TYPE_PULSE_REPEAT:
      if (en) post_press(key);
      break;
    case APP_BUTTON_TYPE_REPEAT:
      if (kind == BUTTON_KIND_PRESS) {
        if (en) post_press(key);
      } else if (kind == BUTTON_KIND_RELEASE && en) {
        post_release(key);
        g_repeat_n = 1;
      }
      break;
    default: printk("APP_BUTTON TASK: Unknown button type"); break;
  }
}

// The task's checks while its queue is empty.
void timed_checks() {
  const uint32_t now = now_ms();
  for (uint32_t i = 0; i < g_mod.key_count && i < APP_BUTTON_ROWS; ++i) {
    APP_BUTTON_KEY* r = row(static_cast<int>(i));
    if (r == nullptr) return;
    const bool held = r->state == 0, en = r->enable != 0;
    const uint32_t since = now - r->last_time;
    switch (r->type) {
      case APP_BUTTON_TYPE_COMB: {
        if (g_mod.held[0] == -1 || g_mod.held[1] == -1) break;
        APP_BUTTON_COMBKEY* c = combs();
        for (uint32_t k = 0; c && k < APP_BUTTON_COMBKEYS && c[k].key1 != -1; ++k) {
          if (!same_pair(c[k], g_mod.pair[0], g_mod.pair[1])) continue;
          const APP_BUTTON_KEY* second = row(g_mod.pair[1]);
          if (second && now - second->last_time > g_mod.comb_time) {
            const APP_BUTTON_KEY* res = row(c[k].result);
            if (res && res->enable) post_press(c[k].result);
            g_mod.held[0] = g_mod.held[1] = -1;
            g_mod.comb_active = 1;
          }
          break;
        }
        break;
      }
      case APP_BUTTON_TYPE_LONG:
        if (held && g_mod.long_active == -1 && since > r->threshold) {
          g_mod.long_active = r->long_code;
          if (en) post_press(r->long_code);
        }
        break;
      case APP_BUTTON_TYPE_PULSE:
      case APP_BUTTON_TYPE_PULSE_REPEAT:
        if (held && since > r->threshold + (r->type == APP_BUTTON_TYPE_PULSE ? kPulseSilence : kRepeatSilence)) {
          set_state(r, 1);
          if (en) post_release(static_cast<int>(i));
        }
        break;
      case APP_BUTTON_TYPE_PULSE_LONG:
        if (!held) break;
        if (g_mod.long_active == -1 && r->last_time - r->first_time > r->threshold + kRepeatSilence) {
          g_mod.long_active = r->long_code;
          if (en) post_press(r->long_code);
        }
        if (r->state == 0 && since > r->threshold + kRepeatSilence) {
          if (g_mod.long_active == r->long_code) g_mod.long_active = -1;
          set_state(r, 1);
          if (en) {
            post_release(static_cast<int>(i));
            post_release(r->long_code);
          }
        }
        break;
      case APP_BUTTON_TYPE_REPEAT: {
        const uint32_t R = g_mod.repeat;
        if (held && since > 2 * R && since > g_repeat_n * R && en) {
          post_press(static_cast<int>(i));
          ++g_repeat_n;
        }
        break;
      }
      default: break;
    }
  }
}

void app_button_task(VP_INT) {
  chg_pri(TSK_SELF, kRunPri);
  for (;;) {
    FLGPTN ptn = 0;
    if (wai_flg(g_mod.flag, APP_BUTTON_ENABLE_FLAG, TWF_ORW, &ptn) != E_OK) {
      printk("APP_BUTTON wait ENABLE flag error");
      dly_tsk(10);
      continue;
    }
    VP_INT data = 0;
    if (prcv_dtq(g_mod.queue, &data) == E_OK) {
      task_word(static_cast<uint32_t>(data));
      continue;
    }
    timed_checks();
    dly_tsk(10);
  }
}

// The build's rows at their start values.
void build_rows() {
  for (uint32_t k = 0; k < APP_BUTTON_ROWS; ++k) {
    APP_BUTTON_KEY& r = g_keys[k];
    // The remote's direction keys repeat, its other keys have no release.
    r.type = k <= HXC_KEY_RAW_RIGHT   ? APP_BUTTON_TYPE_PULSE_REPEAT
             : k <= HXC_KEY_IR_DELETE ? APP_BUTTON_TYPE_PULSE
                                      : APP_BUTTON_TYPE_COMB;
    r.threshold = k <= HXC_KEY_IR_DELETE ? 100 : 1000;
    r.enable = 1;
    r.long_code = 0xffff;
    r.state = 1;
    r.last_time = r.first_time = 0xffffffffu;
  }
  g_keys[APP_BUTTON_ROWS] = APP_BUTTON_KEY{APP_BUTTON_TYPE_END, 0, 0, 0xffff, 1, 0xffffffffu, 0xffffffffu};
  for (auto& c : g_comb) c = APP_BUTTON_COMBKEY{-1, -1, -1};
}

}  // namespace

extern "C" {

APP_BUTTON_TABLE* APP_BUTTON_Build_Table(void) { return &g_table; }

int APP_BUTTON_Create(void) {
  g_mod = Module{};
  g_mod.held[0] = g_mod.held[1] = -1;
  g_mod.pair[0] = g_mod.pair[1] = -1;
  g_mod.long_active = -1;
  g_repeat_n = 1;
  build_rows();
  const T_CFLG f{TA_WMUL, 0};
  ER_ID id = acre_flg(&f);
  if (id <= 0) return id;
  g_mod.flag = id;
  const T_CMTX m{TA_TFIFO, 0};
  id = acre_mtx(&m);
  if (id <= 0) return id;
  g_mod.mutex = id;
  VP area = nullptr;
  if (pget_mpl(kPoolGeneral, static_cast<UINT>(TSZ_DTQ(kQueueWords)), &area) != E_OK) area = nullptr;
  const T_CDTQ q{TA_TFIFO, kQueueWords, area};
  id = acre_dtq(&q);
  if (id <= 0) return id;
  g_mod.queue = id;
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&app_button_task), kCreatePri, kTaskStack, nullptr};
  id = acre_tsk(&c);
  if (id <= 0) return id;
  g_mod.task = id;
  task_set_name(id, "APP Button Task");
  return 0;
}

int APP_BUTTON_Set_Table(uint32_t cmd, uintptr_t value) {
  const uint32_t cls = cmd & 0xffff2000u;
  const int key = static_cast<int>(cmd & 0xfffu);
  APP_BUTTON_KEY* r = row(key);
  switch (cls) {
    case APP_BUTTON_SET_TABLE: {
      g_mod.table = reinterpret_cast<APP_BUTTON_TABLE*>(value);
      const uint32_t now = now_ms();
      lock();
      for (uint32_t i = 0; g_mod.table && i < g_mod.key_count && i <= APP_BUTTON_ROWS; ++i)
        g_mod.table->keys[i].last_time = now;
      unlock();
      return 0;
    }
    case APP_BUTTON_SET_TYPE:
    case APP_BUTTON_SET_THRESHOLD:
    case APP_BUTTON_SET_LONG_CODE:
    case APP_BUTTON_SET_ENABLE:
      if (r == nullptr) return -1;
      lock();
      if (cls == APP_BUTTON_SET_TYPE) r->type = static_cast<uint8_t>(value);
      if (cls == APP_BUTTON_SET_THRESHOLD) r->threshold = static_cast<uint16_t>(value);
      if (cls == APP_BUTTON_SET_LONG_CODE) r->long_code = static_cast<uint16_t>(value);
      if (cls == APP_BUTTON_SET_ENABLE) r->enable = static_cast<uint8_t>(value);
      unlock();
      return 0;
    case APP_BUTTON_SET_ENABLE_ALL:
      lock();
      for (uint32_t i = 0; i < g_mod.key_count; ++i)
        if (APP_BUTTON_KEY* k = row(static_cast<int>(i))) k->enable = static_cast<uint8_t>(value);
      unlock();
      return 0;
    case APP_BUTTON_SET_KEY_COUNT: g_mod.key_count = static_cast<uint32_t>(value); return 0;
    case APP_BUTTON_SET_COMB_TIME: g_mod.comb_time = static_cast<uint32_t>(value); return 0;
    case APP_BUTTON_SET_REPEAT: g_mod.repeat = static_cast<uint32_t>(value); return 0;
    default: printk("APP_BUTTON SET TABLE: Unknown parameter."); return -1;
  }
}

int APP_BUTTON_Get_Table(uint32_t cmd, uintptr_t* value) {
  const uint32_t cls = cmd & 0xffff2000u;
  const APP_BUTTON_KEY* r = row(static_cast<int>(cmd & 0xfffu));
  if (value == nullptr) return -1;
  if (cls == APP_BUTTON_SET_TABLE) {
    *value = reinterpret_cast<uintptr_t>(g_mod.table);
    return 0;
  }
  if (r != nullptr) {
    switch (cls) {
      case APP_BUTTON_SET_TYPE: *value = r->type; return 0;
      case APP_BUTTON_SET_THRESHOLD: *value = r->threshold; return 0;
      case APP_BUTTON_SET_LONG_CODE: *value = r->long_code; return 0;
      case APP_BUTTON_SET_ENABLE: *value = r->enable; return 0;
      case APP_BUTTON_GET_STATE: *value = r->state; return 0;
      default: break;
    }
  }
  printk("APP_BUTTON GET TABLE: Unknown parameter.");
  return -1;
}

int APP_BUTTON_Enable(void) {
  if (g_mod.ENABLE != 0) return 0;
  g_mod.ENABLE = 1;
  if (set_flg(g_mod.flag, APP_BUTTON_ENABLE_FLAG) != E_OK) {
    printk("APP_BUTTON set ENABLE flag error");
    g_mod.ENABLE = 0;
  }
  button_register_handler(APP_BUTTON_Key_Handler);
  return 0;
}

int APP_BUTTON_Disable(void) {
  if (g_mod.ENABLE != 1) return 0;
  g_mod.ENABLE = 0;
  if (clr_flg(g_mod.flag, static_cast<FLGPTN>(~APP_BUTTON_ENABLE_FLAG)) != E_OK)
    printk("APP_BUTTON clear ENABLE flag error");
  button_unregister_handler(APP_BUTTON_Key_Handler);
  return 0;
}

int APP_BUTTON_Cmd(uint32_t cmd, uint32_t param) {
  const uint32_t cls = cmd & 0xffff1000u;
  switch (cls) {
    case APP_BUTTON_COMBKEY_ADD:
    case APP_BUTTON_COMBKEY_DELETE:
    case APP_BUTTON_COMBKEY_CLEAR:
      return APP_BUTTON_Combkey(cls, static_cast<int32_t>(cmd & 0xfffu), static_cast<int32_t>(param >> 16),
                                static_cast<int32_t>(param & 0xffffu));
    default: printk("APP_BUTTON: unknown command %X", static_cast<unsigned>(cmd & 0xffff0000u)); return -1;
  }
}

int APP_BUTTON_Combkey(uint32_t cls, int32_t key1, int32_t key2, int32_t result) {
  APP_BUTTON_COMBKEY* c = combs();
  if (c == nullptr) c = g_comb;
  const auto equal = [&](const APP_BUTTON_COMBKEY& s) { return same_pair(s, key1, key2) && s.result == result; };
  switch (cls) {
    case APP_BUTTON_COMBKEY_ADD:
      for (uint32_t i = 0; i < APP_BUTTON_COMBKEYS; ++i) {
        if (c[i].key1 != -1 && equal(c[i])) {
          printk("APP BUTTON COMBKEY: This set of COMBKEY was already set up");
          return 0;
        }
        if (c[i].key1 == -1) {
          c[i] = APP_BUTTON_COMBKEY{key1, key2, result};
          return 0;
        }
      }
      printk("APP_BUTTON COMBKEY: Too many COMBKEYs were set up");
      return 0;
    case APP_BUTTON_COMBKEY_DELETE:
      for (uint32_t i = 0; i < APP_BUTTON_COMBKEYS; ++i) {
        if (c[i].key1 != -1 && equal(c[i])) {
          for (uint32_t j = i; j + 1 < APP_BUTTON_COMBKEYS; ++j) c[j] = c[j + 1];
          c[APP_BUTTON_COMBKEYS - 1] = APP_BUTTON_COMBKEY{-1, -1, -1};
          return 0;
        }
      }
      printk("APP_BUTTON COMBKEY: Did not find this set of COMBKEY");
      return 0;
    case APP_BUTTON_COMBKEY_CLEAR:
      for (uint32_t i = 0; i < APP_BUTTON_COMBKEYS; ++i) c[i] = APP_BUTTON_COMBKEY{-1, -1, -1};
      return 0;
    default: printk("APP_BUTTON COMBKEY: Unknown command."); return -1;
  }
}

int APP_BUTTON_Post(uint32_t word) {
  if (g_mod.queue <= 0) return E_NOEXS;
  const VP_INT data = static_cast<VP_INT>(word);
  return sns_ctx() ? ifsnd_dtq(g_mod.queue, data) : fsnd_dtq(g_mod.queue, data);
}

void APP_BUTTON_Key_Handler(int key, int kind) {
  APP_BUTTON_KEY* r = row(key);
  if (r == nullptr || r->type == APP_BUTTON_TYPE_END) {
    printk("set up button table failed");
    return;
  }
  const uint32_t now = now_ms();
  const uint32_t word = (static_cast<uint32_t>(key) << 16) | static_cast<uint16_t>(kind);
  switch (r->type) {
    case APP_BUTTON_TYPE_GUARDED:
      if (kind == BUTTON_KIND_PRESS) {
        if (now - r->last_time > r->threshold) {
          r->last_time = now;
          APP_BUTTON_Post(word);
        }
      } else if (kind == BUTTON_KIND_RELEASE && r->state == 0) {
        APP_BUTTON_Post(word);
      }
      return;
    case APP_BUTTON_TYPE_PULSE:
    case APP_BUTTON_TYPE_PULSE_LONG:
      if (r->state == 0) {
        r->last_time = now;
      } else if (now - r->last_time > r->threshold) {
        r->last_time = r->first_time = now;
        APP_BUTTON_Post(word);
      }
      return;
    case APP_BUTTON_TYPE_PULSE_REPEAT:
      if (now - r->last_time > r->threshold) {
        r->last_time = now;
        APP_BUTTON_Post(word);
      }
      return;
    default:
      r->last_time = now;
      APP_BUTTON_Post(word);
      return;
  }
}

void app_button_init(void) {
  g_direct = Direct{0xff, 0xff, 0, 0, false, 0};
  const T_CMTX m{TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&m);
  g_direct.mutex = id > 0 ? id : 0;
  SYSTIM t{};
  const ER er = get_tim(&t);
  if (er != E_OK) printk("get_tim failed (%d)", er);
  g_direct.last_time = t.ltime;
}

void app_button_register(void) {
  if (g_direct.mutex > 0) loc_mtx(g_direct.mutex);
  if (!g_direct.registered) {
    g_direct.registered = true;
    button_register_handler(app_button_handler);
  }
  if (g_direct.mutex > 0) unl_mtx(g_direct.mutex);
}

void app_key_handler_off(void) { app_button_unregister(); }

void app_button_unregister(void) {
  if (g_direct.mutex > 0) loc_mtx(g_direct.mutex);
  if (g_direct.registered) {
    g_direct.registered = false;
    button_unregister_handler(app_button_handler);
  }
  if (g_direct.mutex > 0) unl_mtx(g_direct.mutex);
}

void app_button_set_interval(uint32_t ms) { g_direct.interval = ms; }

uint32_t app_button_get_interval(void) { return g_direct.interval; }

void app_button_handler(int key, int kind) {
  const uint32_t code = static_cast<uint32_t>(key);
  if (kind == BUTTON_KIND_PRESS) {
    const uint32_t now = press_time();
    if (code > 0x1f) {
      app_msg_send(HMSG_KEY_DOWN + code);
    } else if (code != g_direct.last_key) {
      g_direct.last_key = code;
      g_direct.last_time = now;
      app_msg_send(HMSG_KEY_DOWN + code);
    } else if (now - g_direct.last_time > g_direct.interval) {
      g_direct.last_time = now;
      app_msg_send(HMSG_KEY_DOWN + code);
    }
  } else if (kind == BUTTON_KIND_RELEASE) {
    app_msg_send(HMSG_KEY_UP + code);
    g_direct.last_key = 0xff;
  } else if (kind == BUTTON_KIND_HOLD && code != g_direct.last_held) {
    g_direct.last_held = code;
    app_msg_send(HMSG_KEY_DOWN + code);
  }
}

}  // extern "C"

namespace {
// The queue's set-up resets the direct handler from the program's load on.
struct InitHook {
  InitHook() { app_msg_set_init_hook(app_button_init); }
} g_init_hook;
}  // namespace
