// The device layer's audio calls (see hxc_audio.h).
#include "src/app/hxc_audio.h"

#include "kernel.h"
#include "src/app/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/mw/core/mw_registry.h"

namespace {
// Keeps the system volume as a preference and counts sound requests, without driving any sound
// itself. Up and Down go through volume_move, which finds the stored value in the step table and
// writes back a neighbour. The counters are shared by playback, query and reset.
constexpr int kSounds = 16;
uint32_t g_played[kSounds];
// Must stay in ascending order, since Up and Down move by index.
constexpr uint32_t kVolumeSteps[] = {0, 16, 32, 40, 46, 52, 56, 60, 64};
constexpr int kLastStep = sizeof kVolumeSteps / sizeof kVolumeSteps[0] - 1;

// The step of the stored volume, -1 for a value that is not a step.
int volume_step() {
  const uint32_t v = hxc_pref_get(PREF_SYS_VOLUME);
  for (int i = 0; i <= kLastStep; ++i)
    if (kVolumeSteps[i] == v) return i;
  return -1;
}

// From 40, Up stores 46; at 64 the index is held at the last entry. A stored 50 matches no step
// and stays.
void volume_move(const char* name, int delta) {
  const int step = volume_step();
  if (step >= 0) {
    int to = step + delta;
    if (to < 0) to = 0;
    if (to > kLastStep) to = kLastStep;
    hxc_pref_set(PREF_SYS_VOLUME, kVolumeSteps[to]);
  }
  app_dbg_printf(APP_DBG_FUNC, "%s(volume=%d)", name, static_cast<int>(hxc_pref_get(PREF_SYS_VOLUME)));
}
}  // namespace

extern "C" {

void HXC_Audio_Set_Volume(uint32_t level) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Set_Volume(%d)", static_cast<int>(level));
  hxc_pref_set(PREF_SYS_VOLUME, level);
}

// A sound number outside 0 to 15 is not counted, but the wait still blocks the task and the result
// is 0.
int HXC_Audio_Play_File(int sound, int wait) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Play_File(%d, %d)", sound, wait);
  if (sound >= 0 && sound < kSounds) ++g_played[sound];
  if (wait > 0) dly_tsk(static_cast<RELTIM>(wait));
  return 0;
}

uint32_t HXC_Audio_Volume_Get_Height(int volume) {
  if (volume < 0) return 0;
  return volume > 64 ? 64u : static_cast<uint32_t>(volume);
}

void HXC_Audio_Volume_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Volume_Init(volume=%d)", static_cast<int>(hxc_pref_get(PREF_SYS_VOLUME)));
}

void HXC_Audio_Volume_Up(void) { volume_move("HXC_Audio_Volume_Up", +1); }

void HXC_Audio_Volume_Down(void) { volume_move("HXC_Audio_Volume_Down", -1); }

uint32_t HXC_Audio_Played(int sound) { return sound >= 0 && sound < kSounds ? g_played[sound] : 0; }

void HXC_Audio_Reset(void) {
  for (uint32_t& n : g_played) n = 0;
}

// Only the low eight bits of the mask are passed on.
int hxc_audio_output_path(uint32_t mask) { return mw_audio_func(0xc2001004u, mask & 0xffu, 0); }

}  // extern "C"
