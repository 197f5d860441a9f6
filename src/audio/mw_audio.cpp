// The audio middleware component.
#include "src/audio/mw_audio.h"

#include "kernel.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/beep.h"
#include "src/audio/chip/codec_chip.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Serves as the middleware's audio module: registration clears the state below and hands over the
// operation table, init then creates the mutex, and enable and disable change one flag under it.
// Commands go straight to the codec, volume and beep calls without reading this state. A mutex id
// of 0 stands for none created yet, so registration has to come before init, or the id is lost.
struct MwAudio {
  uint16_t initialised, enabled;
  ID mutex;
} g_mw;

constexpr MW_MODULE kModule = {mw_audio_init, mw_audio_enable, mw_audio_disable, mw_audio_set,
                               mw_audio_get,  mw_audio_cmd,    mw_audio_status};

void with_lock(uint16_t v) {
  if (g_mw.mutex > 0) loc_mtx(g_mw.mutex);
  g_mw.enabled = v;
  if (g_mw.mutex > 0) unl_mtx(g_mw.mutex);
}

}  // namespace

int mw_audio_init() {
  if (g_mw.initialised) {
    printk("mw_audio_init: Already initialized");
    return 0;
  }
  const T_CMTX c{TA_NULL, 0};
  const ER_ID id = acre_mtx(&c);
  // acre_mtx gives a positive id or a negative error code. On failure initialised stays 0, so init
  // can be called again.
  if (id <= 0) {
    printk("TSRA_AUDIO can't create mutex");
    return -1;
  }
  g_mw.mutex = id;
  g_mw.initialised = g_mw.enabled = 1;
  return 0;
}

int mw_audio_enable() {
  if (!g_mw.enabled) with_lock(1);
  return 0;
}

int mw_audio_disable() {
  if (g_mw.enabled) with_lock(0);
  return 0;
}

int mw_audio_set(mw_arg, mw_arg id, mw_arg) {
  printk("TSRA_AUDIO didn't have parameter %d", static_cast<int>(id));
  return -1;
}

int mw_audio_get(mw_arg, mw_arg id, mw_arg) {
  printk("TSRA_AUDIO didn't have parameter %d", static_cast<int>(id));
  return -1;
}

int mw_audio_status(void*) {
  printk("TSRA_AUDIO didn't implement status()");
  return -1;
}

int mw_audio_cmd(uint32_t code, mw_arg arg, mw_arg) {
  // Most commands take this byte alone: an argument of 0x105 acts as 5.
  const uint32_t low = static_cast<uint32_t>(arg) & 0xffu;
  switch (code) {
    case MW_AUDIO_SELECT_INPUT:
      // The input is switched between mute and unmute; unmuting first would let the change be
      // heard.
      aucodec_mute_all();
      aucodec_select_input(low);
      aucodec_unmute_all();
      return 0;
    case MW_AUDIO_INPUT_GAIN: aucodec_set_input_gain(low); return 0;
    case MW_AUDIO_SPARE22: aucodec_spare22(low); return 0;
    case MW_AUDIO_SELECT_OUTPUT:
      aucodec_mute_all();
      aucodec_select_output(low);
      aucodec_unmute_all();
      return 0;
    case MW_AUDIO_VOLUME: audio_set_volume(static_cast<uint32_t>(arg) & 0xffffu); return 0;
    case MW_AUDIO_LOOPBACK:
      // Tests the whole argument, unlike the filter command below: 0x100 turns the loopback on but
      // the filter off.
      if (arg)
        aucodec_loopback_on();
      else
        aucodec_loopback_off();
      return 0;
    case MW_AUDIO_HPF:
      if (low)
        aucodec_hpf_on(low);
      else
        aucodec_hpf_off();
      return 0;
    case MW_AUDIO_BEEP_WAIT: return beep_play_wait(low, 100);
    case MW_AUDIO_BEEP_BLOCKED: return beep_play_blocked(low);
    case MW_AUDIO_BEEP_DONE:
      // Gives 0 after a time-out as well, so the decoder's wake-up flag is set in either case.
      mw_wait_beep_done();
      adec_set_wakeup_flag();
      return 0;
    case MW_AUDIO_SRC_EFFECT_ON: audio_src_plugin_effect_turnon(); return 0;
    default: printk("TSRA_AUDIO: unknown command %X", static_cast<unsigned>(code)); return -1;
  }
}

int mw_audio_register() {
  g_mw = MwAudio{};
  int id = -1;
  return mw_module_register_cell(MW_CELL_AUDIO, &kModule, &id) < 0 ? -1 : 0;
}

int mw_wait_beep_done() {
  // Each try may take about two seconds: the tries are bounded by time,
  // not only by their count.
  SYSTIM t0{};
  get_tim(&t0);
  for (int i = 0; i < 500; ++i) {
    if (beep_wait_done() == 0) return 0;
    SYSTIM t{};
    get_tim(&t);
    // The unsigned difference survives a wrap of the low time word: from 0xffffff00 to 0x100 it is
    // 0x200, 512 ms.
    if (static_cast<uint32_t>(t.ltime - t0.ltime) >= MW_AUDIO_WAIT_BEEP_MS) break;
    dly_tsk(10);
  }
  printk("mw_wait_beep_done(): Cannot wait beep done!!");
  return 0;
}

void mw_audio_adec_wakeup() { adec_set_wakeup_flag(); }

int mw_audio_pll_prepare() { return 0; }

int mw_audio_set_pll_mode(uint32_t mode) {
  audio_set_pll_mode(mode);
  return 0;
}

int mw_audio_nop() { return 0; }

namespace {
mw_audio_post_fn g_post = nullptr;
}
void mw_audio_set_post(mw_audio_post_fn fn) { g_post = fn; }
int mw_audio_post(uint32_t code, uint32_t p1, uint32_t p2) { return g_post ? g_post(code, p1, p2) : -1; }
