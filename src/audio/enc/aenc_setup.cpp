// The recorder's audio calls: encoder set-up, capture start and stop.
#include "src/audio/enc/aenc_setup.h"

#include <string.h>

#include "kernel.h"
#include "src/audio/enc/aenc_aac.h"
#include "src/audio/enc/aenc_ac3.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/audio_calib.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_task.h"
#include "src/audio/audio_wait.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/beep.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/mwcore/aud_chtab.h"

namespace {

uint8_t g_in_muted;

void post(int task, uint16_t code) {
  const audio_task_ids_t* t = audio_task_ids(task);
  if (t->queue > 0) audio_msg_send(t->queue, t->pool, code, 0, 0);
}

void raise(int task) {
  const audio_task_ids_t* t = audio_task_ids(task);
  if (t->task > 0) chg_pri(t->task, 48);
}

// Encoder frame length of a type: the AAC preset's for AAC.
uint32_t enc_frame_length(uint8_t type) {
  const uint32_t idx = audio_type_index(type);
  if (idx != 2) return audio_rec_frame_samples(idx);
  const uint32_t sub = type & 0xfu;
  return aenc_aac_presets[sub < 3 ? sub : 0].frame_samples;
}

uint8_t state_of(int task) {
  uint8_t s = 0xff;
  if (task == AUDIO_TASK_ENC)
    aenc_get_state(&s);
  else
    ain_get_state(&s);
  return s;
}

bool both(uint8_t enc, uint8_t in) { return state_of(AUDIO_TASK_ENC) == enc && state_of(AUDIO_TASK_AIN) == in; }

// The input's level change per buffer of the mute and unmute calls, by
// fade index (full level 0x7fff).
constexpr uint16_t kFadeSteps[4] = {0x20d0, 0x1250, 0x09da, 0x0524};

// The encoder set-up; pcm_only: the input alone, capturing PCM for a
// measurement (type 0 and channel modes 2 whatever the record says, the
// input notifies no encoder and starts at full level, only the input is
// prepared).
int setup(const aenc_setup_t* in, bool pcm_only) {
  if (!in) return -1;
  aenc_setup_t forced{};
  if (pcm_only) {
    forced = *in;
    forced.type = 0;
    forced.in_chmode = forced.capture_chmode = forced.enc_chmode = 2;
  }
  const aenc_setup_t* rec = pcm_only ? &forced : in;
  aenc_ctx_t* e = aenc_ctx();
  ain_ctx_t* a = ain_ctx();
  raise(AUDIO_TASK_AIN);
  raise(AUDIO_TASK_AOUT);
  aenc_flow()->pll_mode = rec->pll_mode;
  audio_set_sample_rate(rec->rate, AUDIO_DIR_IN);

  // Type, object and notifications.
  e->type = a->enc_type = rec->type;
  e->subtype = rec->type & 0xfu;
  a->no_notify = pcm_only ? 1 : 0;
  a->start_offset = rec->start_offset;
  e->iav_obj = rec->iav_obj;
  e->notify_on = rec->self_start;
  a->rx_enable = rec->self_start;
  e->aac_transport = rec->self_start ? rec->aac_transport : 0;
  e->notify_interval = rec->notify_interval;

  // Channel counts from the channel modes.
  a->dai_mode = rec->in_chmode;
  a->capture_mode = rec->capture_chmode;
  a->fx_mode_a = rec->capture_chmode;
  a->fx_mode_b = rec->enc_chmode;
  a->channels = aud_tab_lookup_a(rec->in_chmode);
  a->out_channels = aud_tab_lookup_b(rec->enc_chmode);
  a->fx_channels = aud_tab_lookup_b(rec->capture_chmode);
  a->capture_channels = aud_tab_lookup_b(rec->enc_chmode);
  e->in_channels = e->out_channels = a->capture_channels;

  const uint32_t idx = audio_type_index(rec->type);
  const bool w24 = dai_cfg()->resolution == 3;
  if (idx == 0) {
    e->pcm_bits = rec->sample_bits;
    if ((rec->sample_bits == 24 && !w24) || (rec->sample_bits == 16 && w24))
      printk_color(1, "dai resolution not match to pcm encoder");
  }
  // The ring holds 32-bit samples for 24-bit PCM and for AC-3.
  a->out_16bit = ((idx == 0 && rec->sample_bits == 24) || idx == 5) ? 0 : 1;
  a->out_layout = 1;
  // The output reads the input's samples in loop-back: same width and layout.
  aout_ctx()->in_width = a->out_16bit;
  aout_ctx()->in_layout = a->out_layout;

  if (rec->type == 0x20) aenc_aac_set_preset_bitrate(rec->aac_bitrate, 0);
  if (idx == 5) {
    ac3_enc_obj_t* o = e->obj_ac3;
    o->acmod = rec->ac3_acmod;
    o->bitrate = rec->ac3_bitrate;
    o->drc = rec->ac3_flags[0];
    o->drc2 = rec->ac3_acmod == 0 ? rec->ac3_flags[1] : 0;
    o->lfe = rec->ac3_flags[3];
    o->lfe_filter = rec->ac3_flags[4];
    o->host_mode = rec->ac3_flags[5];
    o->surround_delay = rec->ac3_flags[6];
    o->swap = rec->ac3_flags[7];
    o->in_channels = rec->ac3_acmod == 7 ? 6 : 2;
    o->coded_channels = rec->ac3_acmod == 7 ? 5 : rec->ac3_acmod == 1 ? 1 : 2;
  }

  // The link: channel code and receive word width.
  const uint32_t code = a->channels > 4 ? 2 : a->channels > 2 ? 1 : 0;
  if ((code + 1) * 2 != dai_cfg()->channels) dai_set_channels(code);
  if (w24)
    dai_rx_wide_on();
  else
    dai_rx_wide_off();

  ain_set_fade_steps(rec->fade_in_ms, rec->fade_out_ms);
  if (pcm_only) a->fade_in_step = a->fade_out_step = 0x7fff;
  e->rate = rec->rate;
  a->rate = rec->rate;
  aenc_set_frame_length();
  ain_set_adjust_level(rec->adjust_shift);
  const uint32_t sample_bytes = a->out_16bit ? 2 : 4;
  if (aenc_flow_mem_alloc(rec->type, a->frame_samples, a->channels, sample_bytes) != 0) return -1;
  a->ring_units = aenc_flow()->pcm_ring_bytes / 16u;
  ain_effect_defaults();
  const aenc_calib_setup_t calib{rec->calib[0], rec->calib[1], rec->calib[2], {rec->calib[3], rec->calib[4]}};
  aenc_load_calib_curve(rec->type, &calib);

  // Released: a caller waiting for the audio side to settle goes on.
  beep_flag_set_released();
  if (!pcm_only) post(AUDIO_TASK_ENC, 0x0200);
  post(AUDIO_TASK_AIN, 0x0300);
  return 0;
}

}  // namespace

extern "C" {

uint8_t* audio_in_muted_flag(void) { return &g_in_muted; }

void aenc_get_state(uint8_t* out) {
  const ID m = audio_task_ids(AUDIO_TASK_ENC)->mutex;
  if (m > 0) loc_mtx(m);
  *out = aenc_ctx()->state;
  if (m > 0) unl_mtx(m);
}

int aenc_setup_start(const aenc_setup_t* rec) { return setup(rec, false); }
int ain_start_pcm_only(const aenc_setup_t* rec) { return setup(rec, true); }

void aenc_set_frame_length(void) {
  // The encoder's by type (the AAC preset's for AAC), the input's by rate.
  aenc_ctx()->frame_samples = enc_frame_length(aenc_ctx()->type);
  ain_ctx()->frame_samples = ain_ctx()->rate > 48000 ? 2048 : 1024;
}

void ain_start_capture(void) { post(AUDIO_TASK_AIN, g_in_muted ? 0x0307 : 0x0302); }
void ain_stop_capture(void) { post(AUDIO_TASK_AIN, 0x0303); }

void ain_stop_capture_ext(void) {
  ain_fast_fade_out();
  post(AUDIO_TASK_AIN, 0x0303);
}

int aenc_ain_stop_release(void) {
  post(AUDIO_TASK_ENC, 0x0203);
  post(AUDIO_TASK_AIN, 0x0304);
  const int rc = aenc_ain_wait_idle();
  aenc_flow_mem_free();
  return rc;
}

int ain_stop_release(void) {
  post(AUDIO_TASK_AIN, 0x0304);
  const int rc = ain_wait(AIN_WAIT_IDLE);
  aenc_flow_mem_free();
  return rc;
}

void ain_capture_go(void) { post(AUDIO_TASK_AIN, 0x0302); }
void aenc_cmd2(void) { post(AUDIO_TASK_ENC, 0x0202); }

void aenc_abort(void) {
  post(AUDIO_TASK_ENC, 0x0205);
  post(AUDIO_TASK_AIN, 0x0309);
}

int audio_encode_chksta_rdy(void) {
  return audio_wait::until([] { return both(AENC_READY, AIN_READY); }, 10, 100, false);
}
int aenc_ain_wait_idle(void) {
  return audio_wait::until([] { return both(AENC_IDLE, AIN_IDLE); }, 10, 100, false);
}
int aenc_ain_wait_running(void) {
  return audio_wait::until([] { return both(AENC_RUN, AIN_PROC) || both(AENC_MUTE, AIN_MUTE); }, 10, 100, false);
}
int aenc_wait_halted(void) {
  return audio_wait::until(
      [] {
        const uint8_t e = state_of(AUDIO_TASK_ENC);
        return e == AENC_IDLE || e == AENC_READY || e == AENC_MUTE;
      },
      30, 100, true);
}

int ain_wait(uint32_t which) {
  static constexpr uint8_t kMask[4] = {1u << AIN_IDLE, 1u << AIN_READY, 1u << AIN_PROC | 1u << AIN_MUTE,
                                       1u << AIN_READY | 1u << AIN_PROC | 1u << AIN_MUTE};
  const uint8_t mask = kMask[which < 4 ? which : 0];
  return audio_wait::until(
      [mask] {
        const uint8_t s = state_of(AUDIO_TASK_AIN);
        return s < 8 && (mask >> s & 1u) != 0;
      },
      10, 100, false);
}
int ain_wait_ready(void) { return ain_wait(AIN_WAIT_READY); }
int ain_wait_running(void) { return ain_wait(AIN_WAIT_RUNNING); }
int ain_wait_active(void) { return ain_wait(AIN_WAIT_ACTIVE); }

void ain_mute(uint32_t fade) {
  ain_ctx()->fade_out_step = kFadeSteps[fade < 4 ? fade : 3];
  g_in_muted = 1;
  post(AUDIO_TASK_AIN, 0x0306);
}

void ain_unmute(uint32_t fade) {
  g_in_muted = 0;
  ain_ctx()->fade_in_step = kFadeSteps[fade < 4 ? fade : 3];
  post(AUDIO_TASK_ENC, 0x0204);
  post(AUDIO_TASK_AIN, 0x0308);
}

}  // extern "C"
