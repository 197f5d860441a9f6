// The device layer's audio calls (see hxc_audio.h).
#include "src/app/hxc/hxc_audio.h"

#include "kernel.h"
#include "src/app/framework/hxc_pref.h"
#include "src/audio/mw_audio.h"
#include "src/base/app_log.h"
#include "src/mwcore/mw_registry.h"

namespace {
// Keeps the speaker volume in the current preferences and sends it to the audio component, and
// plays built-in sounds by number. Volume keys move along a fixed list of steps, which the bar
// height follows through a parallel table with the same index. Nothing here saves the preferences
// to NVD.
constexpr int kSounds = 16;
constexpr uint32_t kVolumeMax = 64;
constexpr int kSteps = 9;
// The speaker volume steps.
constexpr uint32_t kVolumeSteps[kSteps] = {0, 16, 32, 40, 46, 52, 56, 60, 64};
// The volume bar's height at each step.
constexpr uint32_t kBarHeight[kSteps] = {0, 8, 16, 24, 32, 40, 48, 56, 64};
// A stored volume that is no step is repaired to 56.
constexpr int kVolumeRepairStep = 6;
// Counts requests that passed the mute checks, whatever result the play command gave.
uint32_t g_played[kSounds];

// The step of a volume, -1 when it is none.
int step_of(uint32_t v) {
  for (int i = 0; i < kSteps; ++i)
    if (kVolumeSteps[i] == v) return i;
  return -1;
}
}  // namespace

extern "C" {

// A level of 100 is stored and sent as 64.
void HXC_Audio_Set_Volume(uint32_t level) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Set_Volume(volume=%d)", static_cast<int>(level));
  const uint32_t v = level > kVolumeMax ? kVolumeMax : level;
  hxc_pref_set(pref_sys_volume, v);
  mw_audio_func(MW_AUDIO_VOLUME, v & 0xffffu, 0);
}

void HXC_Audio_Volume_Init(void) {
  const uint32_t v = hxc_pref_get(pref_sys_volume);
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Volume_Init(volume=%d)", static_cast<int>(v));
  mw_audio_func(MW_AUDIO_VOLUME, v & 0xffffu, 0);
}

void HXC_Audio_Volume_Up(void) {
  uint32_t v = hxc_pref_get(pref_sys_volume);
  const int i = step_of(v);
  // From 46 (step 4) the volume goes to 52; at 64 (step 8) there is no next step, and the same
  // value is sent again.
  if (i >= 0 && i + 1 < kSteps) v = kVolumeSteps[i + 1];
  hxc_pref_set(pref_sys_volume, v);
  mw_audio_func(MW_AUDIO_VOLUME, v & 0xffffu, 0);
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Volume_Up(volume=%d)", static_cast<int>(v));
}

void HXC_Audio_Volume_Down(void) {
  uint32_t v = hxc_pref_get(pref_sys_volume);
  const int i = step_of(v);
  // The test covers both the lowest step and the -1 of a volume that is no step.
  if (i > 0) v = kVolumeSteps[i - 1];
  hxc_pref_set(pref_sys_volume, v);
  mw_audio_func(MW_AUDIO_VOLUME, v & 0xffffu, 0);
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Volume_Down(volume=%d)", static_cast<int>(v));
}

uint32_t rec_sound_suppress = 0;

int HXC_Audio_Play_File(int sound, int wait) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Play_File(%d, %d))", sound, wait);
  // Returns before the delay, so callers cannot rely on the wait while sounds are suppressed.
  if (sound == 0xff || rec_sound_suppress == 1) return 0;
  int r = 0;
  // The value 1 turns sounds off; the factory value 0 leaves them on.
  if (hxc_pref_get(PREF_SOUND) != 1) {
    // The range check protects the counters only; a number beyond them is still sent, cut to its
    // low eight bits.
    if (sound >= 0 && sound < kSounds) ++g_played[sound];
    r = mw_audio_func(MW_AUDIO_BEEP_WAIT, static_cast<uint32_t>(sound) & 0xffu, 0);
  }
  if (wait > 0) dly_tsk(static_cast<RELTIM>(wait));
  return r;
}

// A volume of 46 is step 4 and gives height 32. This query can change the stored volume.
uint32_t HXC_Audio_Volume_Get_Height(void) {
  int i = step_of(hxc_pref_get(pref_sys_volume));
  if (i < 0) {
    app_dbg_printf(APP_DBG_ERR, "gsSysStatus.pref->pref_sys_volume is out of range");
    i = kVolumeRepairStep;
    HXC_Audio_Set_Volume(kVolumeSteps[i]);
  }
  const uint32_t h = kBarHeight[i];
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Volume_Get_Height() = %d", static_cast<int>(h));
  return h;
}

uint32_t HXC_Audio_Played(int sound) { return sound >= 0 && sound < kSounds ? g_played[sound] : 0; }

void HXC_Audio_Reset(void) {
  for (uint32_t& n : g_played) n = 0;
}

int hxc_audio_output_path(uint32_t mask) { return mw_audio_func(MW_AUDIO_SELECT_OUTPUT, mask & 0xffu, 0); }

}  // extern "C"
