// The device layer's image parameter calls (see hxc_ip.h).
#include "src/app/hxc_ip.h"

#include "src/base/app_log.h"

namespace {
int not_there(const char* name) {
  app_dbg_printf(APP_DBG_ERR, "%s: the image pipeline is not there yet", name);
  return -1;
}
}  // namespace

extern "C" {

int HXC_IP_SetAE(void) { return not_there("HXC_IP_SetAE"); }
int HXC_IP_SetFixWB(void) { return not_there("HXC_IP_SetFixWB"); }
int HXC_IP_Set_Eis_Dis(void) { return not_there("HXC_IP_Set_Eis_Dis"); }
int HXC_IP_Set_Flicker(uint32_t flicker) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_Flicker(%d)", static_cast<int>(flicker));
  return not_there("HXC_IP_Set_Flicker");
}

int HXC_IP_Set_DLight(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_IP_Set_DLight(%d)", on);
  return not_there("HXC_IP_Set_DLight");
}

}  // extern "C"
