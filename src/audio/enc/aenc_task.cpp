// Audio encode task and its encoder objects.
#include "src/audio/enc/aenc_task.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/enc/aenc_aac.h"
#include "src/audio/enc/aenc_ac3.h"
#include "src/audio/enc/aenc_adpcm.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_desc.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/fio/nand/nvd.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"
#include "src/base/mem_map.h"

namespace {

constexpr uint8_t X = 0xff;
constexpr uint8_t kCtrl[6][6] = {{1, X, X, X, X, 0}, {1, 2, X, 0, X, 0}, {X, X, X, X, X, 0},
                                 {X, X, X, X, X, 0}, {X, X, X, X, X, X}, {X, X, X, X, 2, 0}};
constexpr uint8_t kInput[6][7] = {{X, X, X, X, X, X, X}, {X, X, 4, X, 2, X, 5}, {2, 3, 4, X, X, 5, X},
                                  {X, X, 4, 1, X, X, X}, {X, X, X, X, X, X, X}, {5, 3, 4, X, X, X, X}};

constexpr uint32_t kCalibBytes = 4096, kCalibObject = 14, kCalibStore = 1;

aenc_ctx_t g_aenc;
// One input frame: the largest is an AC-3 frame of 1536 samples of six
// 32-bit channels.
constexpr uint32_t kPcmCopyBytes = 1536u * 6u * 4u;
uint8_t g_pcm_copy[kPcmCopyBytes];
// The parameter blocks of the library adapters, reached through the
// context; the recorder's set-up fills them before the prepare.
aac_enc_obj_t g_aac_obj;
ac3_enc_obj_t g_ac3_obj;
uint32_t g_pcm_param[3];
// The descriptor taken from the audio object and not yet committed.
audio_desc::held_t g_held;
constexpr uint32_t kBoardMaxChannels = 2;

uint32_t* err() { return audio_task_err(AUDIO_TASK_ENC); }
ID mtx() { return audio_task_ids(AUDIO_TASK_ENC)->mutex; }

int none() { return 0; }

typedef int (*op_fn)(void);
struct Ops {
  op_fn setup, init, encode, flush;
};

int g711_setup() {
  if (g_aenc.subtype > 1) printk("AENC: Wrong G.711 Type setting !!");
  g_aenc.coded_bytes = 0;
  return 0;
}
int g711_clear() {
  g_aenc.coded_bytes = 0;
  return 0;
}
int adpcm_init_wrap() { return aenc_adpcm_init(); }

const Ops kOps[8] = {
    {none, none, aenc_pcm_encode, none},
    {g711_setup, g711_clear, none, g711_clear},
    {aenc_aac_setup, aenc_aac_open, aenc_aac_encode, none},
    {none, none, none, none},
    {none, none, none, none},
    {aenc_ac3_setup, aenc_ac3_init, aenc_ac3_encode, none},
    {aenc_adpcm_setup, adpcm_init_wrap, aenc_adpcm_encode, aenc_adpcm_flush},
    {none, none, aenc_pcm_be_encode, none},
};

const Ops& ops() { return kOps[audio_type_index(g_aenc.type)]; }

// The last encoded-frame report taken from the output data queue.
audio_frame_info_t g_fetched;

void drain() {
  for (int i = 0; i < 16; ++i) {
    if (aenc_fetch_frame() != 0) break;
    dly_tsk(10);
  }
}

void prepare() {
  g_aenc.frame_no = 0;
  g_held.desc = 0;  // the object is flushed before each start
  g_aenc.frames_per_step = 1;
  g_aenc.frame_bytes = g_aenc.in_channels * g_aenc.frame_samples * (ain_ctx()->out_16bit ? 2u : 4u);
  g_aenc.subtype = g_aenc.type & 0xfu;
  if (audio_type_index(g_aenc.type) == 2) g_aenc.aac_subtype = g_aenc.subtype;
  g_aenc.pcm_copy = g_pcm_copy;
  g_aenc.work = aenc_flow()->work;
  ops().setup();
  ops().init();
}

// Calibration result of the running encoder: 1 saves the curve, 2 reports
// the failure; either is then cleared so it is reported once.
void check_calibration() {
  aenc_calib_t* k = g_aenc.calib;
  if (!k) return;
  if (k->result == 1) {
    nvd_info info{};
    nvd_api_get_info(kCalibStore, &info);
    printk_color(1, "save audio calibre curve.........................");
    if (k->curve) nvd_api_save(kCalibStore, kCalibObject, k->curve, kCalibBytes);
    k->result = 0;
    audio_event_notify(0xa1000001u, 0, 0);
    printk("[CALIBRATION] ..........DONE!!");
  } else if (k->result == 2) {
    audio_event_notify(0xa1000002u, 0, 0);
    printk("[CALIBRATION] ..........FAIL!!");
    k->result = 0;
  }
}

// One frame: 0 coded and committed (or nothing to commit), -1 no free
// descriptor (the frame stays in the ring for the next step).
int encode_frame() {
  if (aenc_get_out_desc() != 0) {
    unsigned tries = 0;
    // The consumer frees descriptors from a lower priority: give it the
    // CPU between attempts rather than retrying at once.
    for (; tries < AENC_DESC_TRIES && aenc_get_out_desc() != 0; ++tries) dly_tsk(10);
    if (tries == AENC_DESC_TRIES) {
      printk("AENC Buffer Full ...... Get Descriptor From IAV Error");
      *err() |= AENC_ERR_NO_DESC;
      return -1;
    }
  }
  g_aenc.in_ptr = g_aenc.pcm_copy;
  ops().encode();
  check_calibration();
  if (g_aenc.coded_bytes == 0) {
    // Nothing coded (an object without a coder, or a refused frame): no
    // empty frame goes to the recording.
    *err() |= AENC_ERR_EMPTY_FRAME;
  } else {
    g_aenc.frame_no += 1;
    if (aenc_commit_out_desc() != 0) {
      *err() |= AENC_ERR_COMMIT;
    } else if (g_aenc.notify_on) {
      aenc_notify_frame();
    }
  }
  aenc_ring_advance_rp(g_aenc.frame_bytes);
  return 0;
}

// The encode step of a tick: one frame when a whole one is buffered.
void encode_step() {
  if (g_aenc.frame_bytes > kPcmCopyBytes) {
    // A frame larger than the copy buffer is never copied out of the ring.
    *err() |= AENC_ERR_NO_FRAME;
    return;
  }
  if (aenc_ring_has_frame(g_aenc.frame_bytes) != 0) {
    *err() |= AENC_ERR_NO_FRAME;
    return;
  }
  if (ain_get_pcm_data(g_aenc.frame_bytes) < 0) return;
  for (uint32_t k = 0; k < g_aenc.frames_per_step; ++k)
    if (encode_frame() != 0) return;
}

// At the end of a capture every whole frame still buffered is coded before
// the end-of-stream descriptor, so the recording keeps its tail.
void encode_rest() {
  if (g_aenc.frame_bytes > kPcmCopyBytes) return;
  for (uint32_t guard = 0; guard < 64; ++guard) {
    if (aenc_ring_has_frame(g_aenc.frame_bytes) != 0) break;
    if (ain_get_pcm_data(g_aenc.frame_bytes) < 0) break;
    if (encode_frame() != 0) break;
  }
}

void set_wakeup() {
  // The audio wake-up flag is pattern 2 of the beep event flag (owned by
  // the output side); nothing waits on it in a recording-only start-up.
}

void handle(uint8_t from, uint8_t to) {
  if (to == AENC_ACCEPT) {
    g_aenc.next = from;
    return;
  }
  switch (AENC_MOVE(from, to)) {
    case AENC_MOVE(AENC_IDLE, AENC_IDLE):
      g_aenc.frame_no = 0;
      drain();
      break;
    case AENC_MOVE(AENC_IDLE, AENC_READY):
    case AENC_MOVE(AENC_READY, AENC_READY): prepare(); break;
    case AENC_MOVE(AENC_READY, AENC_IDLE):
      g_aenc.frame_no = 0;
      drain();
      break;
    case AENC_MOVE(AENC_READY, AENC_RUN):
      g_aenc.notify_countdown = g_aenc.notify_interval ? g_aenc.notify_interval - 1 : 0;
      audio_clk_enc_start();
      break;
    case AENC_MOVE(AENC_READY, AENC_MUTE):
      // A recording that starts muted runs its clock too: the ticks drive
      // the muted frames and the frames after unmuting.
      g_aenc.notify_countdown = g_aenc.notify_interval ? g_aenc.notify_interval - 1 : 0;
      audio_clk_enc_start();
      break;
    case AENC_MOVE(AENC_RUN, AENC_RUN):
    case AENC_MOVE(AENC_MUTE, AENC_MUTE): encode_step(); break;
    case AENC_MOVE(AENC_RUN, AENC_STOP):
    case AENC_MOVE(AENC_MUTE, AENC_STOP):
      encode_rest();
      aenc_put_eos_desc();
      break;
    case AENC_MOVE(AENC_RUN, AENC_IDLE):
      g_aenc.frame_no = 0;
      drain();
      audio_clk_enc_stop();
      set_wakeup();
      break;
    case AENC_MOVE(AENC_STOP, AENC_IDLE):
    case AENC_MOVE(AENC_MUTE, AENC_IDLE):
      g_aenc.frame_no = 0;
      drain();
      audio_clk_enc_stop();
      break;
    case AENC_MOVE(AENC_STOP, AENC_READY):
      if (g_aenc.notify_on) aenc_notify_flush();
      g_aenc.frame_no = 0;
      drain();
      audio_clk_enc_stop();
      set_wakeup();
      break;
    default: break;
  }
}

}  // namespace

extern "C" {

aenc_ctx_t* aenc_ctx(void) { return &g_aenc; }
uint8_t* aenc_pcm_copy_buffer(void) { return g_pcm_copy; }

void aenc_ctx_defaults(void) {
  // The registered encoder objects stay in their slots.
  aac_enc_obj_t* const aac = g_aenc.obj_aac;
  ac3_enc_obj_t* const ac3 = g_aenc.obj_ac3;
  adpcm_enc_obj_t* const adpcm = g_aenc.obj_adpcm;
  memset(&g_aenc, 0, sizeof(g_aenc));
  g_aenc.obj_aac = aac;
  g_aenc.obj_ac3 = ac3;
  g_aenc.obj_adpcm = adpcm;
  g_held.desc = 0;
  // The IAV API hands the audio encode object's queue to the encoder.
  iavobj_set_audio_thresh_hook(aenc_set_mw_queue);
  g_aenc.rate = 48000;
  g_aenc.frame_samples = 1024;
  g_aenc.in_channels = g_aenc.out_channels = 2;
  g_aenc.pcm_bits = 16;
  g_aenc.notify_interval = 1;
  g_aenc.frames_per_step = 1;
  g_aenc.pcm_copy = g_pcm_copy;
}

void aenc_register_type(uint32_t index) {
  if (index == 3 || index == 4 || index > 7) {
    printk("Unsupport Audio Encoder Type");
    return;
  }
  // PCM and G.711 (0, 1) are coded by the task itself; 7 has no built-in
  // encoder.
  if (index == 2) g_aenc.obj_aac = &g_aac_obj;
  if (index == 5) g_aenc.obj_ac3 = &g_ac3_obj;
  if (index == 6) g_aenc.obj_adpcm = aenc_adpcm_obj();
}

int aenc_next_state(const audio_msg_t* m) {
  const uint8_t sender = static_cast<uint8_t>(AUDIO_MSG_SENDER(m->code)),
                cmd = static_cast<uint8_t>(AUDIO_MSG_COMMAND(m->code));
  const uint8_t s = g_aenc.state < 6 ? g_aenc.state : 0;
  uint8_t next = s;
  if (sender == 0)
    next = cmd < 6 ? kCtrl[s][cmd] : X;
  else if (sender == 3)
    next = cmd < 7 ? kInput[s][cmd] : X;
  else if (sender == 6)
    next = (s == 2 || s == 3 || s == 5) ? s : X;
  if (next == X) {
    *err() |= AUDIO_ERR_NO_TRANSITION;
    return -1;
  }
  g_aenc.next = next;
  return next;
}

int aenc_fetch_frame(void) { return aenc_recv_frame_info(&g_fetched); }

void aenc_dispatch(const audio_msg_t* m) {
  const uint8_t s = g_aenc.state < 6 ? g_aenc.state : 0;
  if (aenc_next_state(m) < 0) return;
  const uint8_t next = g_aenc.next;
  if (mtx() > 0) loc_mtx(mtx());
  handle(s, next);
  if (mtx() > 0) unl_mtx(mtx());
  g_aenc.state = g_aenc.next;
}

void audio_encode_task(VP_INT) {
  const audio_task_ids_t* e = audio_task_ids(AUDIO_TASK_ENC);
  for (;;) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_recv(e->queue, &m, &w) != 0 || !m) {
      *err() |= AUDIO_ERR_RECV;
    } else {
      aenc_dispatch(m);
      audio_msg_release(e->pool, m);
    }
    rot_rdq(AUDIO_TASK_PRI);
  }
}

int aenc_get_out_desc(void) {
  const uint32_t id = g_aenc.iav_obj;
  const uint32_t d = id ? iavobj_get_next_desc(id) : 0xffffffffu;
  // Every frame slot of the bits ring in use: a new frame would overwrite
  // one the recorder has not taken yet.
  const int32_t waiting = d != 0xffffffffu ? iavobj_get_avail_desc_count(id) : 0;
  if (d == 0xffffffffu || waiting < 0 || static_cast<uint32_t>(waiting) >= iavobj_audio_slot_count(id)) {
    printk("AENC PCM FULL, Get Desriptor from IAV Failed.....");
    return -1;
  }
  // A descriptor taken and not committed (nothing coded) keeps its slot.
  const uint32_t slot = audio_desc::take_slot(id, d, &g_held);
  if (slot == 0xffffffffu) return -1;
  g_aenc.desc = static_cast<uint8_t*>(dram_ptr(d));
  g_aenc.out_ptr = static_cast<uint8_t*>(dram_ptr(slot));
  audio_desc::set_slot(g_aenc.desc, slot);
  return 0;
}

int aenc_commit_out_desc(void) {
  if (!g_aenc.desc || !g_aenc.iav_obj) return -1;
  if (g_aenc.coded_bytes > iavobj_get_audio_frame_size(0)) return -1;
  audio_desc::set_frame(g_aenc.desc, g_aenc.frame_no, g_aenc.coded_bytes);
  // The recorder reads the descriptor and the bytes from memory.
  clean_d_cache(dram_bus(g_aenc.out_ptr), g_aenc.coded_bytes);
  clean_d_cache(dram_bus(g_aenc.desc), 32);
  if (iavobj_update_desc_wp(g_aenc.iav_obj) != 0) return -1;
  g_held.desc = 0;
  return 0;
}

void aenc_put_eos_desc(void) {
  if (aenc_get_out_desc() != 0) return;
  audio_desc::set_eos(g_aenc.desc);
  clean_d_cache(dram_bus(g_aenc.desc), 32);
  if (iavobj_update_desc_wp(g_aenc.iav_obj) == 0) g_held.desc = 0;
}

uint32_t audio_get_enc_frame_size(uint8_t type) {
  const uint32_t idx = audio_type_index(type);
  return idx == 0 ? 4096u * kBoardMaxChannels : audio_rec_frame_bytes(idx);
}

uint32_t audio_get_enc_frame_samples(uint8_t type) { return audio_rec_frame_samples(audio_type_index(type)); }

void audio_enc_buffer_capacity(uint32_t* frames, uint32_t* span, uint8_t type, uint32_t divisor,
                               uint32_t buffer_bytes) {
  const uint32_t n = buffer_bytes / audio_get_enc_frame_size(type);
  if (frames) *frames = n;
  if (span) *span = divisor ? n * audio_get_enc_frame_samples(type) / divisor : 0;
}

namespace {

void post_frames(uint32_t frames) {
  g_aenc.notified += frames;
  if (g_aenc.mw_queue == 0) return;
  const uint32_t bytes = frames * g_aenc.frame_samples * g_aenc.in_channels * 2u;
  psnd_mqueue(static_cast<ID>(g_aenc.mw_queue), 0xa2000006u, frames, bytes);
}

}  // namespace

void aenc_notify_frame(void) {
  if (g_aenc.notify_countdown != 0) {
    g_aenc.notify_countdown -= 1;
    return;
  }
  g_aenc.notify_countdown = g_aenc.notify_interval ? g_aenc.notify_interval - 1 : 0;
  post_frames(g_aenc.notify_interval ? g_aenc.notify_interval : 1);
}

void aenc_notify_flush(void) {
  // The countdown starts at interval - 1 after each report: the frames
  // coded since then are interval - 1 - countdown (interval - countdown
  // would count one frame that was never coded).
  const uint32_t n = g_aenc.notify_interval ? g_aenc.notify_interval : 1;
  post_frames(n - 1 - (g_aenc.notify_countdown < n ? g_aenc.notify_countdown : n - 1));
}

void aenc_set_mw_queue(uint32_t queue, uint32_t frames) {
  g_aenc.mw_queue = queue;
  g_aenc.notify_interval = frames;
}

int aenc_pcm_encode(void) {
  const uint32_t n = g_aenc.frame_samples, co = g_aenc.out_channels;
  uint8_t* out = g_aenc.out_ptr;
  const uint8_t* in = g_aenc.in_ptr;
  if (g_aenc.pcm_bits == 24) {
    for (uint32_t k = 0; k < n * co; ++k) {
      out[3 * k] = in[4 * k + 1];
      out[3 * k + 1] = in[4 * k + 2];
      out[3 * k + 2] = in[4 * k + 3];
    }
    g_aenc.coded_bytes = n * co * 3u;
    g_aenc.in_ptr += n * g_aenc.in_channels * 4u;
  } else if (g_aenc.pcm_bits == 16) {
    memcpy(out, in, n * co * 2u);
    g_aenc.coded_bytes = n * co * 2u;
    g_aenc.in_ptr += n * co * 2u;
  } else {
    printk("PCMCODEC NOT SUPPORT THE %d BIT RESOLUTION", static_cast<int>(g_aenc.pcm_bits));
    g_aenc.coded_bytes = 0;
  }
  g_pcm_param[1] = dram_bus(g_aenc.in_ptr);
  g_pcm_param[2] = dram_bus(out);
  return 0;
}

int aenc_pcm_be_encode(void) {
  const uint32_t n = g_aenc.frame_samples;
  uint8_t* out = g_aenc.out_ptr;
  const uint8_t* in = g_aenc.in_ptr;
  for (uint32_t k = 0; k < n; ++k) {
    if (g_aenc.out_channels == 2) {
      out[4 * k] = in[4 * k + 1];
      out[4 * k + 1] = in[4 * k];
      out[4 * k + 2] = in[4 * k + 3];
      out[4 * k + 3] = in[4 * k + 2];
    } else {
      out[4 * k] = in[4 * k + 1];
      out[4 * k + 1] = in[4 * k];
      out[4 * k + 2] = out[4 * k + 3] = 0;
    }
  }
  g_aenc.coded_bytes = n * 4u;
  g_aenc.in_ptr += n * 4u;
  return 0;
}

}  // extern "C"
