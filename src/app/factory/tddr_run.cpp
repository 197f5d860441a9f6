// The DRAM tuner's run: the camcorder application driven like a user by
// posted key words (record for enc_time_sec seconds, then review the
// movie), the player's end of stream watched through the application's
// message hook, and the video DSP watched while the runs last (see
// tddr.h). Problems are appended to the result file.
//
// The key words are this camcorder's: the record key starts and stops a
// recording on the record screen, the record/play key right after a
// recording reviews the movie at once, and the same key from playback goes
// back to the record screen. The modes waited for are the record screen's.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/app/factory/tddr.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/base/key_codes.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iav_task.h"

namespace {

constexpr uint32_t kKeyRecord = HMSG_KEY_DOWN + HXC_KEY_RECORD;
constexpr uint32_t kKeyReview = HMSG_KEY_DOWN + HXC_KEY_RECPLAY;  // also back to the record screen
constexpr uint32_t kModeRecord = APP_REC;
constexpr uint32_t kStepMs = 1000, kModeWaitMs = 20000, kClipWaitMs = 10000;
constexpr uint32_t kPauseMs = 3000;
constexpr uint32_t kHmsgPlyRunTimeErr = 0xc000000fu;
// The video DSP watch: fewer than this many interrupts in a period is a
// lost DSP.
constexpr uint32_t kDogPeriodMs = 2000, kDogMinInterrupts = 30;
constexpr FLGPTN kFlagLost = 1, kFlagEnd = 2;
constexpr PRI kDogPri = 99;
constexpr SIZE kDogStack = 1024;

struct RunFlags {
  volatile uint32_t eos;
  volatile uint32_t error;
};
RunFlags g_run;
tddr_state_t* g_dog_state = nullptr;
volatile uint32_t g_dog_stop = 0;

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

uint32_t current_mode() {
  const app_record_t* cur = GET_CURR_APP();
  return cur != nullptr ? cur->id : 0xffffffffu;
}

void post(tddr_state_t*, uint32_t key) { app_msg_send(key); }

// The watch: every period the interrupts the video DSP raised meanwhile;
// too few append the lost line (and the flag's bit 1 wakes the task, bit 2
// ends it).
void dog_task() {
  fs_set_codemode(0);  // the result file's path is bytes
  uint32_t last = iav_get_vdsp_count();
  for (;;) {
    FLGPTN got = 0;
    const ER er = twai_flg(g_dog_state != nullptr ? g_dog_state->flag_id : 0, kFlagLost | kFlagEnd, TWF_ORW, &got,
                           static_cast<TMO>(kDogPeriodMs));
    if (er == E_OK && (got & kFlagEnd)) break;
    if (g_dog_stop) break;
    const uint32_t count = iav_get_vdsp_count();
    const bool lost = (er == E_OK && (got & kFlagLost)) || count - last < kDogMinInterrupts;
    last = count;
    if (lost && g_dog_state != nullptr) tddr_output_result(g_dog_state, "\t\ttddr: vdsp lost\n");
  }
  ext_tsk();
}

}  // namespace

extern "C" {

void tddr_player_message(uint32_t msg) {
  if (msg == HMSG_PLY_EOS) {
    g_run.eos = 1;
    printk_color(4, "tddr: get_app_msg(): HMSG_PLY_EOS");
  } else if (msg == kHmsgPlyRunTimeErr) {
    g_run.error = 1;
    printk_color(4, "tddr: get_app_msg(): HMSG_PLY_RUN_TIME_ERR");
  }
}

void tddr_output_result(tddr_state_t* st, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  printk_color(4, "%s", text);
  FF_FILE* f = ff_fopen(st->result_path, "r+");
  bool ok = f != nullptr && ff_fseek(f, 0, 2) == 0;
  if (ok) {
    const uint32_t n = static_cast<uint32_t>(strlen(text));
    ok = ff_fwrite(text, 1, n, f) == n;
  }
  if (f != nullptr) ff_fclose(f);
  if (!ok) tddr_print(st, "tddr_output_result() failed\n");
}

int wait_for_app_mode(tddr_state_t* st, uint32_t mode, uint32_t key, uint32_t step_ms, uint32_t timeout_ms) {
  const uint32_t start = now_ms();
  for (;;) {
    if (current_mode() == mode) return 0;
    if (key != 0) {
      printk_color(4, "tddr: hmi_send_msg: 0x%x", static_cast<unsigned>(key));
      post(st, key);
    }
    printk_color(4, "tddr: wait_for_app_mode: %d", static_cast<int>(mode));
    dly_tsk(step_ms);
    if (now_ms() - start > timeout_ms) {
      tddr_output_result(st, "\t\ttddr(%d): wait_for_app_mode() timeout error\n", static_cast<int>(st->cur_loop));
      return -1;
    }
  }
}

void tddr_clip_handling(tddr_state_t* st) {
  const char* word = st->m_flag ? st->clip_mode : "delete";
  if (strcmp(word, "keep") == 0) {
    printk_color(4, "tddr: keep video clips...");
    return;
  }
  if (strcmp(word, "delete") == 0 || strcmp(word, "format") == 0) {
    // The clips stay: this camcorder's menus have no fixed key sequence
    // for either; the run reviews the movie it records itself.
    printk_color(4, "tddr: %s video clips: not through this camcorder's menus, clips kept", word);
    wait_for_app_mode(st, kModeRecord, kKeyReview, kStepMs, kClipWaitMs);
  }
}

void tddr_supervision_start(tddr_state_t* st) {
  const T_CFLG cf{TA_TFIFO | TA_WSGL | TA_CLR, 0};
  const ER_ID flg = acre_flg(&cf);
  st->flag_id = flg > 0 ? static_cast<int>(flg) : 0;
  g_dog_state = st;
  g_dog_stop = 0;
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&dog_task), kDogPri, kDogStack, nullptr};
  const ER_ID id = acre_tsk(&c);
  st->task_id = id > 0 ? static_cast<int>(id) : 0;
  if (id > 0) task_set_name(id, "vdsp_dog_cb");
  app_msg_set_hook(tddr_player_message);
}

void tddr_supervision_end(tddr_state_t* st) {
  g_dog_stop = 1;
  if (st->flag_id > 0) set_flg(static_cast<ID>(st->flag_id), kFlagEnd);
  if (st->task_id > 0) {
    for (int i = 0; i < 100; ++i) {
      T_RTSK r{};
      if (ref_tsk(static_cast<ID>(st->task_id), &r) != E_OK || r.tskstat == TTS_DMT) break;
      dly_tsk(100);
    }
    del_tsk(static_cast<ID>(st->task_id));
    st->task_id = 0;
  }
  if (st->flag_id > 0) del_flg(static_cast<ID>(st->flag_id));
  st->flag_id = 0;
  app_msg_set_hook(nullptr);
  g_dog_state = nullptr;
}

int tddr_run_diag(tddr_state_t* st) {
  printk_color(4, "tddr_run_diag() with loop_cnt = %d\n", static_cast<int>(st->cur_loop));
  g_run.eos = 0;
  g_run.error = 0;
  app_msg_set_hook(tddr_player_message);
  if (wait_for_app_mode(st, kModeRecord, kKeyReview, kStepMs, kModeWaitMs) != 0) return -1;
  if (st->bits_res != 0)
    printk_color(4, "tddr: switch resolution (%d to %d): not through this camcorder's menus",
                 static_cast<int>(gsSysStatus.VideoResolution), static_cast<int>(st->bits_res));
  printk_color(4, "tddr: record start");
  post(st, kKeyRecord);
  dly_tsk(st->enc_time_sec * 1000u);
  printk_color(4, "tddr: record end");
  post(st, kKeyRecord);
  if (wait_for_app_mode(st, kModeRecord, 0, kStepMs, kModeWaitMs) != 0) return -1;
  dly_tsk(kPauseMs);
  printk_color(4, "tddr: select clip");
  printk_color(4, "tddr: decode clip");
  post(st, kKeyReview);
  const uint32_t start = now_ms();
  for (;;) {
    if (g_run.eos && !g_run.error) {
      ++st->clean_decodes;
      printk_color(4, "tddr: decode done");
      break;
    }
    if (g_run.error) {
      tddr_output_result(st, "\t\ttddr: decode run time error\n");
      break;
    }
    dly_tsk(1000);
    const uint32_t secs = (now_ms() - start) / 1000u;
    if (secs > st->enc_time_sec + 10) {
      tddr_output_result(st, "\t\ttddr(%d): decode timeout error: %d\n", static_cast<int>(st->cur_loop),
                         static_cast<int>(secs));
      break;
    }
    printk_color(4, "tddr: decoding time %d", static_cast<int>(secs));
  }
  g_run.eos = 0;
  g_run.error = 0;
  return 0;
}

}  // extern "C"
