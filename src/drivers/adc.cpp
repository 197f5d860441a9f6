// ADC sampling.
#include "src/drivers/adc.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"

namespace {

// Samples the converter channels from a dedicated task and hands the results to two kinds of
// consumer. A cyclic handler sets an event flag; the task wakes on it, reads the value registers,
// compares them with the previous sample for the watchers and stores them in the clients' rings.
// These paths share g_adc, whose watcher table and client list are changed with the CPU locked.
// adc_init must come first for periodic sampling, while the direct reads go straight to the
// registers and need only conversion to be on.
constexpr uint32_t kCtrl = SOC_PWC_BASE;
constexpr uint32_t kValue[ADC_CHANNELS] = {SOC_PWC_BASE + 0x10u, SOC_PWC_BASE + 0x04u, SOC_PWC_BASE + 0x08u,
                                           SOC_PWC_BASE + 0x0cu};
constexpr uint32_t kEnable = SOC_PWC_BASE + 0x18u;
constexpr uint32_t kReadyPolls = 100;  // 1 ms apart
constexpr RELTIM kPhaseMs = 5;

struct Client {
  ADC_COLLECT* collect;
  int16_t flag;
  uint32_t counted;
  // Samples that complete a collection; 0, the value after adc_add_client, stores words without
  // counting them or waking anyone.
  uint32_t target;
  Client* next;
};

struct AdcState {
  bool set_up;
  ADC_WATCHER watcher[ADC_WATCHERS];
  uint32_t watchers, reports, clients, collections, samples;
  uint32_t running;
  uint32_t period_ms;
  ID task, flag, cyc;
  // Mirrors the handler's state, so that it is neither started nor stopped twice.
  bool cyc_running;
  uint32_t last[ADC_CHANNELS];
  Client* head;
} g_adc;

void adc_cyc_handler(VP_INT) { iset_flg(g_adc.flag, 1); }

// Creates the handler stopped; start_cyclic sets it going. After a failure cyc is 0, which the
// other functions take as no handler.
bool make_cyclic(uint32_t ms) {
  const T_CCYC ccyc{TA_HLNG, 0, reinterpret_cast<FP>(&adc_cyc_handler), ms, kPhaseMs};
  const ER_ID id = acre_cyc(&ccyc);
  g_adc.cyc = id > 0 ? id : 0;
  g_adc.cyc_running = false;
  return id > 0;
}

void start_cyclic() {
  if (g_adc.cyc && !g_adc.cyc_running && sta_cyc(g_adc.cyc) == E_OK) g_adc.cyc_running = true;
}

bool conversion_on() { return reg_read32(kEnable) != 0; }

void read_values(uint32_t v[ADC_CHANNELS]) {
  for (uint32_t c = 0; c < ADC_CHANNELS; ++c) v[c] = reg_read32(kValue[c]) & 0x3ffu;
}

void sample() {
  uint32_t v[ADC_CHANNELS];
  // With conversion off the last values stand in: every difference is 0 and no watcher is called,
  // but the sample still counts and the rings still get words.
  if (conversion_on())
    read_values(v);
  else
    memcpy(v, g_adc.last, sizeof v);
  ++g_adc.samples;
  for (const ADC_WATCHER& w : g_adc.watcher) {
    if (!w.fn) continue;
    uint32_t mask = 0;
    for (uint32_t c = 0; c < ADC_CHANNELS; ++c) {
      // Larger minus smaller, because the values are unsigned: 500 to 480 gives 20, which reports
      // at threshold 20 but not at 21. The base is the previous sample, so a slow drift that stays
      // below the threshold per sample goes unreported.
      const uint32_t d = v[c] > g_adc.last[c] ? v[c] - g_adc.last[c] : g_adc.last[c] - v[c];
      if (w.threshold[c] && d >= w.threshold[c]) mask |= 1u << c;
    }
    if (mask) {
      peri_task_dispatch_adc(w.fn, mask, v);
      ++g_adc.reports;
    }
  }
  // Dispatching is held back during the walk: a woken client may run at
  // once and remove (free) its record, which the walk still reads.
  dis_dsp();
  for (Client* cl = g_adc.head; cl; cl = cl->next) {
    bool stored = false;
    for (uint32_t c = 0; c < ADC_CHANNELS; ++c) {
      ADC_COLLECT_CHAN& ch = cl->collect->ch[c];
      // Skipping a size of 0 also keeps the modulo below from dividing by zero.
      if (!ch.buf || !ch.size) continue;
      ch.buf[ch.wr % ch.size] = static_cast<uint16_t>(v[c]);
      ch.wr = (ch.wr + 1) % ch.size;
      stored = true;
    }
    // Counts samples, not words: a client with three rings and target 10 is woken after 10
    // samples, with 10 words in each ring. The count then restarts for the next collection.
    if (cl->target && stored && ++cl->counted >= cl->target) {
      cl->counted = 0;
      ++g_adc.collections;
      set_flg(cl->flag, 1);
    }
  }
  ena_dsp();
  memcpy(g_adc.last, v, sizeof v);
}

void adc_task(VP_INT) {
  for (;;) {
    FLGPTN p = 0;
    // A failing wait returns at once, so the delay keeps this loop from taking the CPU for itself.
    if (wai_flg(g_adc.flag, 1, TWF_ANDW, &p) != E_OK) {
      dly_tsk(ADC_DEFAULT_PERIOD_MS);
      continue;
    }
    sample();
  }
}

Client* find_client(const ADC_COLLECT* c) {
  for (Client* cl = g_adc.head; cl; cl = cl->next) {
    if (cl->collect == c) return cl;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int adc_init(void) {
  if (!g_adc.set_up) {
    memset(&g_adc, 0, sizeof g_adc);
    g_adc.set_up = true;
    for (uint32_t& l : g_adc.last) l = ADC_MAX_VALUE;
    g_adc.period_ms = ADC_DEFAULT_PERIOD_MS;
    make_cyclic(g_adc.period_ms);
    const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
    const ER_ID flg = acre_flg(&cflg);
    g_adc.flag = flg > 0 ? flg : 0;
    // TA_ACT makes the task ready on creation, so the flag it waits on has to exist by now.
    const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&adc_task), ADC_TASK_PRI, ADC_TASK_STACK, nullptr};
    const ER_ID tsk = acre_tsk(&ctsk);
    g_adc.task = tsk > 0 ? tsk : 0;
    if (g_adc.task) task_set_name(g_adc.task, "adc");
    reg_write32(kCtrl, 0);
    reg_write32(kEnable, 0);
  }
  if (!conversion_on()) {
    reg_write32(kEnable, 1);
    dly_tsk(1);
    reg_set32(kCtrl, 4);
    reg_set32(kCtrl, 2);
    uint32_t polls = 0;
    while (!(reg_read32(kCtrl) & 1u)) {
      // Gives up on the 101st unready check, after 100 delays of 1 ms, and powers the converter
      // down again so that a later call retries the whole sequence.
      if (++polls > kReadyPolls) {
        printk("adc: converter not ready");
        reg_write32(kCtrl, 0);
        reg_write32(kEnable, 0);
        return -1;
      }
      dly_tsk(1);
    }
  }
  g_adc.running = 1;
  start_cyclic();
  return 0;
}

// The handler stops before the converter goes off; a sample already signalled then repeats the
// last values. Task, flag and handler stay for the next adc_init.
void adc_stop(void) {
  g_adc.running = 0;
  if (g_adc.cyc && g_adc.cyc_running) {
    stp_cyc(g_adc.cyc);
    g_adc.cyc_running = false;
  }
  reg_write32(kCtrl, 0);
  reg_write32(kEnable, 0);
}

int adc_read_channel(uint32_t ch, uint32_t* value) {
  if (ch >= ADC_CHANNELS || !value || !conversion_on()) return -1;
  *value = reg_read32(kValue[ch]) & 0x3ffu;
  return 0;
}

int adc_read_all(uint32_t values[ADC_CHANNELS]) {
  if (!values || !conversion_on()) return -1;
  read_values(values);
  return 0;
}

// A new period means a new handler, started only if sampling was running. Period 0 leaves no
// handler but keeps conversion on, so the direct reads still work.
int adc_set_period(uint32_t ms) {
  if (ms == g_adc.period_ms) return 0;
  g_adc.period_ms = ms;
  if (g_adc.cyc) del_cyc(g_adc.cyc);
  g_adc.cyc = 0;
  g_adc.cyc_running = false;
  if (ms == 0) return 0;
  if (!make_cyclic(ms)) return -1;
  if (g_adc.running) start_cyclic();
  return 0;
}

int adc_add_watcher(const ADC_WATCHER* watcher) {
  if (!watcher || !watcher->fn) return -1;
  int r = -1;
  loc_cpu();
  for (ADC_WATCHER& w : g_adc.watcher) {
    if (!w.fn) {
      // The record is copied, so the caller's need not outlive the call. The CPU lock keeps the
      // sampling task from seeing a function with half-written thresholds.
      w = *watcher;
      ++g_adc.watchers;
      r = 0;
      break;
    }
  }
  unl_cpu();
  return r;
}

void adc_remove_watcher(const ADC_WATCHER* watcher) {
  if (!watcher) return;
  loc_cpu();
  for (ADC_WATCHER& w : g_adc.watcher) {
    // The function alone identifies the watcher; thresholds are not compared.
    if (w.fn && w.fn == watcher->fn) {
      w = ADC_WATCHER{};
      if (g_adc.watchers) --g_adc.watchers;
      break;
    }
  }
  unl_cpu();
}

// Keeps the caller's pointer, not a copy: the structure and its buffers must stay valid until
// adc_remove_client.
int adc_add_client(ADC_COLLECT* collect) {
  if (!collect) return -1;
  VP blk = nullptr;
  if (pget_mpl(1, sizeof(Client), &blk) != E_OK || !blk) return -1;
  const T_CFLG cflg{TA_CLR, 0};
  const ER_ID flg = acre_flg(&cflg);
  if (flg <= 0) {
    rel_mpl(1, blk);
    return -1;
  }
  Client* cl = static_cast<Client*>(blk);
  *cl = Client{collect, static_cast<int16_t>(flg), 0, 0, nullptr};
  loc_cpu();
  Client** p = &g_adc.head;
  while (*p) p = &(*p)->next;
  *p = cl;
  ++g_adc.clients;
  unl_cpu();
  return 0;
}

int adc_collect_wait(ADC_COLLECT* collect, uint32_t target) {
  Client* cl = find_client(collect);
  if (!cl) return -1;
  cl->target = target;
  FLGPTN p = 0;
  return wai_flg(cl->flag, 1, TWF_ORW, &p) == E_OK ? 0 : -1;
}

void adc_remove_client(ADC_COLLECT* collect) {
  loc_cpu();
  Client* found = nullptr;
  for (Client** p = &g_adc.head; *p; p = &(*p)->next) {
    if ((*p)->collect == collect) {
      found = *p;
      *p = found->next;
      if (g_adc.clients) --g_adc.clients;
      break;
    }
  }
  unl_cpu();
  if (!found) return;
  // The record is already unlinked, so the sampling walk cannot reach it. Deleting the flag
  // releases a task still waiting on it with an error, which adc_collect_wait returns as -1.
  del_flg(found->flag);
  rel_mpl(1, found);
}

void adc_get_stats(uint32_t out[7]) {
  if (!out) return;
  out[0] = g_adc.running;
  out[1] = g_adc.period_ms;
  out[2] = g_adc.samples;
  out[3] = g_adc.watchers;
  out[4] = g_adc.reports;
  out[5] = g_adc.clients;
  out[6] = g_adc.collections;
}

void adc_get_config(uint32_t out[7]) { adc_get_stats(out); }

int adc_early_init(void) { return 0; }

void adc_reset_state(void) { memset(&g_adc, 0, sizeof g_adc); }

}  // extern "C"
