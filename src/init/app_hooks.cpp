// The hooks of the application's layers (see app_hooks.h).
#include "src/init/app_hooks.h"

#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec.h"
#include "src/app/record/app_video.h"
#include "src/app/screens/app_menu.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/storage/app_card.h"
#include "src/ui/menu.h"

namespace {

// The flash option's "off" of its menu node.
constexpr uint8_t kMenuFlashOff = 2;

// The stabiliser's switch: the preview's icons, aligned with the
// information display 1, else through the display's status.
void preview_icons() {
  if (hxc_pref_get(pref_info) == 1)
    HXC_GUI_Preview_AlignIcon(1);
  else
    App_Func_Set_Info_Status(1);
}
const hxc_ip_hooks_t kIpHooks = {preview_icons};

void flash_menu_off() { MENU_Exec(&menu_flash, kMenuFlashOff); }
const hxc_flash_hooks_t kFlashHooks = {flash_menu_off, App_Func_Timer_BatteryLow, App_Func_Timer_Flash};

const hxc_zoom_hooks_t kZoomHooks = {HXC_GUI_Preview_Zoom, HXC_GUI_Preview_Zoom_update};

const hxc_vout_hooks_t kVoutHooks = {app_set_video_config, HXC_IP_Set_Eis_Dis};

const app_card_hooks_t kCardHooks = {App_Rec_On_Card_Change, HXC_GUI_Preview_Storage};

const app_screen_hooks_t kScreenHooks = {App_Rec_OSD_Preview, App_Rec_On_Touch};

}  // namespace

void app_hooks_install(void) {
  hxc_ip_set_hooks(&kIpHooks);
  hxc_flash_set_hooks(&kFlashHooks);
  hxc_zoom_set_hooks(&kZoomHooks);
  hxc_vout_set_hooks(&kVoutHooks);
  app_card_set_hooks(&kCardHooks);
  app_screen_set_hooks(&kScreenHooks);
}
