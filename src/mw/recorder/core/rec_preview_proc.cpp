// The preview YUV processor (see rec_preview_proc.h).
#include "src/mw/recorder/core/rec_preview_proc.h"

#include <cstring>

#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/recorder/core/rec_code.h"

// Runs the enabled functions on the DSP's current preview picture, one pass at a time, in a task
// of its own. Init clears the shared record and starts the task; registering yields the slot index
// that enabling then takes. Enabling folds the slot flags into the `any` byte, so an idle pass
// reads that alone and sleeps.
preview_proc_t G_preview_proc;

namespace {

constexpr int32_t kIdleSleepMs = 1000, kPictureWaitMs = 1000;

// While the mutex id is 0, before its creation or after a failed one, both helpers do nothing and
// callers go on unlocked.
void lock() {
  if (G_preview_proc.mutex > 0) loc_mtx(G_preview_proc.mutex);
}
void unlock() {
  if (G_preview_proc.mutex > 0) unl_mtx(G_preview_proc.mutex);
}

void preview_proc_task(VP_INT) {
  chg_pri(TSK_SELF, PREVIEW_PROC_PRI);
  for (;;) {
    if (tsra_preview_proc_pass() < 0) continue;
  }
}

}  // namespace

int tsra_preview_proc_pass() {
  preview_proc_t& g = G_preview_proc;
  lock();
  const uint8_t any = g.any;
  unlock();
  // The sleep comes after the unlock so that it holds up no enable call; a new enable may take up
  // to a second to be noticed.
  if (any != 1) {
    dly_tsk(kIdleSleepMs);
    return -1;
  }
  if (iav_wait_event_c(1, kPictureWaitMs) != 0 || iav_get_dsp_mode() != ENCODE_MODE ||
      iav_get_enc_state() != ENC_BUSY_STATE)
    return -1;
  uint32_t e[5] = {};
  if (iav_get_enc_info(e) != 0) return -1;
  lock();
  g.info.preview_y = e[0];
  g.info.preview_uv = e[1];
  g.info.preview_pitch = e[2];
  for (uint32_t i = 0; i < PREVIEW_PROC_SLOTS; ++i) {
    if (g.enable[i] == 1 && g.impl[i] != nullptr && g.impl[i]->run != nullptr) g.impl[i]->run(&g.info);
  }
  // A height set as 0 falls back to the one the DSP reports. The clean covers twice height times
  // pitch: 480 lines at pitch 720 give 691200 bytes.
  const uint32_t h = g.info.preview_h != 0 ? g.info.preview_h : e[4];
  if (e[0] != 0) clean_d_cache(e[0] | 0xc0000000u, h * e[2] * 2);
  unlock();
  return 0;
}

int tsra_preview_proc_init() {
  std::memset(&G_preview_proc, 0, sizeof G_preview_proc);
  // The clearing above must come first: the task's stack lies inside the record, and TA_ACT makes
  // the task ready at once.
  const T_CTSK ctsk = {
      TA_HLNG | TA_ACT,    0, reinterpret_cast<FP>(&preview_proc_task), 100, sizeof G_preview_proc.stack,
      G_preview_proc.stack};
  const ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) {
    printk("recorder state tsra_preview_proc create task fail");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
  } else {
    G_preview_proc.task = static_cast<int16_t>(tsk);
    task_set_name(tsk, "Preview YUV Processor");
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("G_preview_proc can't create mutex");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
  } else {
    G_preview_proc.mutex = static_cast<int16_t>(mtx);
  }
  return 0;
}

// Stores just the pointer, so impl must stay valid; registering it twice takes two slots.
int tsra_preview_proc_register(const preview_proc_impl_t* impl) {
  int r = -1;
  if (impl == nullptr) {
    printk("tsra_preview_proc_register: impl == NULL.");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
  } else {
    for (uint32_t i = 0; i < PREVIEW_PROC_SLOTS && r < 0; ++i) {
      if (G_preview_proc.impl[i] == nullptr) {
        G_preview_proc.impl[i] = impl;
        r = static_cast<int>(i);
      }
    }
    if (r < 0) {
      printk("tsra_preview_proc_register: too many postproc functions.");
      mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    }
  }
  printk("tsra_preview_proc_register %d %x", r, static_cast<unsigned>(reinterpret_cast<uintptr_t>(impl)));
  return r;
}

int tsra_preview_proc_enable(uint32_t index, uint32_t on) {
  lock();
  printk("tsra_preview_proc_enable %d %d", static_cast<int>(index), static_cast<int>(on));
  // A pass runs slots holding exactly 1. An index of 8 or more changes no flag, yet the call still
  // returns 0.
  if (index < PREVIEW_PROC_SLOTS) G_preview_proc.enable[index] = static_cast<uint8_t>(on);
  uint8_t any = 0;
  for (uint8_t e : G_preview_proc.enable) any = any || e == 1;
  G_preview_proc.any = any;
  unlock();
  return 0;
}

int tsra_preview_proc_set_size(uint32_t width, uint32_t height) {
  lock();
  G_preview_proc.info.preview_w = width;
  G_preview_proc.info.preview_h = height;
  unlock();
  return 0;
}
