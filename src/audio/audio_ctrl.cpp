// Audio control interface: the external codec's control calls and
// notifications, and its descriptor calls on the recording's IAV audio
// object.
#include "src/audio/audio_ctrl.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_desc.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/extaud.h"
#include "src/base/printk.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/base/mem_map.h"
#include "src/mwcore/mqueue.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kNone = 0xffffffffu;

// The descriptor taken from the audio object and not yet committed.
audio_desc::held_t g_held;

// The context holds no descriptor.
void drop_held(extaud_ctx_t* x) {
  x->desc_held = 0;
  x->desc = nullptr;
}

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

// Whether the external-codec DMA ring still runs (issued, not ended).
bool ring_running() {
  uint32_t done = 0, cur = 0, ended = 0;
  extaud_dma_counts(&done, &cur, &ended);
  loc_cpu();
  const bool active = extaud_dma()->active != 0;
  unl_cpu();
  return active && !ended;
}

// A task sent to idle from ready, or reset to idle, leaves its ring
// writing into the flow's slots: the ring is told to stop (its clock
// messages off) and waited for, 10 ms, 100 tries. 0 once it is not
// running, 1 when it still runs.
int ring_stop() {
  if (!ring_running()) return 0;
  audio_clk_ext_clear_count();
  extaud_dma_stop();
  for (int i = 0; i < 100; ++i) {
    dly_tsk(10);
    if (!ring_running()) return 0;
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

int extaud_get_desc(void) {
  extaud_ctx_t* x = extaud_ctx();
  const uint32_t id = x->iav_obj;
  const uint32_t d = id ? iavobj_get_next_desc(id) : kNone;
  // Every frame slot in use: a new frame would overwrite one the recorder
  // has not taken yet.
  const int32_t waiting = d != kNone ? iavobj_get_avail_desc_count(id) : 0;
  if (d == kNone || waiting < 0 || static_cast<uint32_t>(waiting) >= iavobj_audio_slot_count(id)) return -1;
  const uint32_t slot = audio_desc::take_slot(id, d, &g_held);
  if (slot == kNone) return -1;
  x->desc = static_cast<uint8_t*>(dram_ptr(d));
  x->write_addr = static_cast<uint8_t*>(dram_ptr(slot));
  x->room = iavobj_audio_slot_size(id);
  audio_desc::set_slot(x->desc, slot);
  return 0;
}

int extaud_commit_desc(void) {
  extaud_ctx_t* x = extaud_ctx();
  if (!x->desc || !x->iav_obj || x->frame_bytes > x->room) return -1;
  audio_desc::set_frame(x->desc, x->frame_no, x->frame_bytes);
  // The recorder reads the descriptor and the bytes from memory.
  clean_d_cache(dram_bus(x->write_addr), x->frame_bytes);
  clean_d_cache(dram_bus(x->desc), 32);
  if (iavobj_update_desc_wp(x->iav_obj) != 0) return -1;
  g_held.desc = 0;
  return 0;
}

void extaud_put_eos_desc(void) {
  extaud_ctx_t* x = extaud_ctx();
  if (x->eos_done) {
    drop_held(x);
    return;
  }
  // The descriptor held for a burst not complete is the end's.
  if (extaud_get_desc() != 0) {
    printk("!!! Get descriptor From IAV Error !!!");
    drop_held(x);
    return;
  }
  audio_desc::set_eos(x->desc);
  clean_d_cache(dram_bus(x->desc), 32);
  if (iavobj_update_desc_wp(x->iav_obj) == 0) {
    g_held.desc = 0;
    x->eos_done = 1;
  }
  drop_held(x);
}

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
  if (iavobj_audio_slot_count(rec->iav_obj) == 0) {
    printk("external audio codec: IAV object %d is not an audio object with frame slots",
           static_cast<int>(rec->iav_obj));
    return -1;
  }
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
  r.reports = mem_as<uint32_t>(f->table44);
  if (extaud_prepare(&r) != 0) {
    extaud_flow_mem_free();
    return -1;
  }
  // A new recording holds no descriptor of an earlier one.
  drop_held(extaud_ctx());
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
  if (ring_stop() != 0) {
    printk("external audio codec DMA does not stop, its memory is kept");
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

}  // extern "C"
