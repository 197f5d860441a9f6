// The device layer's audio calls (see hxc_audio.h).
#include "src/app/hxc_audio.h"

#include "src/app/hxc_pref.h"
#include "src/base/app_log.h"

extern "C" {

void HXC_Audio_Set_Volume(uint32_t level) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Set_Volume(%d)", static_cast<int>(level));
  hxc_pref_set(PREF_SYS_VOLUME, level);
}

int HXC_Audio_Play_File(int sound, int mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Play_File(%d, %d)", sound, mode);
  return 0;
}

}  // extern "C"
