// The device layer's audio calls (see hxc_audio.h).
#include "src/app/hxc_audio.h"

#include "kernel.h"
#include "src/app/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/mw/core/mw_registry.h"

namespace {
constexpr int kSounds = 16;
uint32_t g_played[kSounds];
}  // namespace

extern "C" {

void HXC_Audio_Set_Volume(uint32_t level) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Set_Volume(%d)", static_cast<int>(level));
  hxc_pref_set(PREF_SYS_VOLUME, level);
}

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

uint32_t HXC_Audio_Played(int sound) { return sound >= 0 && sound < kSounds ? g_played[sound] : 0; }

void HXC_Audio_Reset(void) {
  for (uint32_t& n : g_played) n = 0;
}

int hxc_audio_output_path(uint32_t mask) { return mw_audio_func(0xc2001004u, mask & 0xffu, 0); }

}  // extern "C"
