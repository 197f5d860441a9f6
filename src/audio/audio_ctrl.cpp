// Audio control interface: the external codec's control calls and
// notifications, and its descriptor calls over a ring of frame slots.
#include "src/audio/audio_ctrl.h"

#include "kernel.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/extaud.h"
#include "src/comsvc/printk.h"
#include "src/mw/core/mqueue.h"

namespace {

uint8_t g_frames[EXTAUD_FRAME_SLOTS][EXTAUD_FRAME_BYTES];
extaud_desc_t g_desc[EXTAUD_FRAME_SLOTS];
uint8_t g_held[EXTAUD_FRAME_SLOTS];
uint32_t g_next;       // next slot to hand out
uint32_t g_committed;  // frames committed
uint32_t g_free = EXTAUD_FRAME_SLOTS;
uint32_t g_order[EXTAUD_FRAME_SLOTS];

constexpr uint32_t kNotifyCode = 0xa2000006u;

void post(uint16_t code) { audio_msg_send(EXTAUD_QUEUE, EXTAUD_POOL, code, 0, 0); }

uint8_t state_now() {
  uint8_t s = 0;
  extaud_get_state(&s);
  return s;
}

// Polls the state every 10 ms, 100 times: 0 once it is want, else 1.
int wait_state(uint8_t want) {
  for (int i = 0; i < 100; ++i) {
    dly_tsk(10);
    if (state_now() == want) return 0;
  }
  return 1;
}

void post_frames(extaud_ctx_t* x, uint32_t frames) {
  x->notified += frames;
  if (x->mw_queue == 0) return;
  psnd_mqueue(static_cast<ID>(x->mw_queue), kNotifyCode, frames, frames * x->frame_bytes);
}

}  // namespace

extern "C" {

int extaud_get_desc(extaud_desc_t** desc) {
  if (g_free == 0 || g_next >= EXTAUD_FRAME_SLOTS) return -1;
  const uint32_t i = g_next++;
  --g_free;
  g_held[i] = 1;
  g_desc[i] = extaud_desc_t{0, 0, g_frames[i], EXTAUD_FRAME_BYTES, 0};
  *desc = &g_desc[i];
  return 0;
}

void extaud_commit_desc(extaud_desc_t* desc, uint32_t frame_no, uint32_t size) {
  desc->frame_no = frame_no;
  desc->size = size;
  const uint32_t i = static_cast<uint32_t>(desc - g_desc);
  if (i < EXTAUD_FRAME_SLOTS && g_committed < EXTAUD_FRAME_SLOTS) g_order[g_committed++] = i;
}

void extaud_put_eos_desc(void) {}

void extaud_notify_frame(void) {
  extaud_ctx_t* x = extaud_ctx();
  if (x->notify_countdown != 0) {
    x->notify_countdown -= 1;
    return;
  }
  const uint32_t n = x->notify_interval ? x->notify_interval : 1;
  x->notify_countdown = n - 1;
  post_frames(x, n);
}

void extaud_notify_flush(void) {
  // The countdown is interval - 1 right after a report: the frames
  // committed since then are interval - 1 - countdown.
  extaud_ctx_t* x = extaud_ctx();
  const uint32_t n = x->notify_interval ? x->notify_interval : 1;
  post_frames(x, n - 1 - (x->notify_countdown < n ? x->notify_countdown : n - 1));
  x->notify_countdown = n - 1;
}

int extaud_start(const extaud_start_t* rec) {
  if (!rec || rec->n == 0 || rec->slot_units == 0) return -1;
  const uint8_t s = state_now();
  if (s != EXTAUD_IDLE && s != EXTAUD_SETUP && s != EXTAUD_REFUSED) {
    printk("external audio codec is busy (state %d)", static_cast<int>(s));
    return -1;
  }
  if (extaud_flow_mem_alloc(rec->n, rec->slot_units) != 0) return -1;
  extaud_flow_t* f = extaud_flow();
  extaud_start_t r = *rec;
  r.buffers = f->slots;
  r.descs = f->table64;
  r.reports = reinterpret_cast<uint32_t*>(f->table44);
  if (extaud_prepare(&r) != 0) {
    extaud_flow_mem_free();
    return -1;
  }
  post(0x0700);
  return 0;
}

void extaud_cmd1(void) { post(0x0701); }
void extaud_cmd2(void) { post(0x0702); }
void extaud_cmd3(void) { post(0x0703); }
void extaud_cmd6(void) { post(0x0706); }

int extaud_stop(void) {
  // An idle task would refuse 0x0704: its flow is released at once.
  if (state_now() != EXTAUD_IDLE) post(0x0704);
  if (state_now() != EXTAUD_IDLE && wait_state(EXTAUD_IDLE) != 0) {
    printk("external audio codec is not at idle state, its memory is kept");
    return 1;
  }
  extaud_flow_mem_free();
  return 0;
}

int extaud_wait_state2(void) { return wait_state(EXTAUD_READY); }
int extaud_wait_state3(void) { return wait_state(EXTAUD_STREAM); }

void extaud_set_mw_queue(uint32_t queue, uint32_t frames) {
  extaud_ctx_t* x = extaud_ctx();
  x->mw_queue = queue;
  x->notify_interval = frames;
}

uint32_t extaud_committed(void) { return g_committed; }

const extaud_desc_t* extaud_committed_frame(uint32_t i) { return i < g_committed ? &g_desc[g_order[i]] : nullptr; }

void extaud_frames_reset(uint32_t limit) {
  g_next = 0;
  g_committed = 0;
  g_free = limit == 0 || limit > EXTAUD_FRAME_SLOTS ? EXTAUD_FRAME_SLOTS : limit;
  for (uint32_t i = 0; i < EXTAUD_FRAME_SLOTS; ++i) g_held[i] = 0;
}

}  // extern "C"
