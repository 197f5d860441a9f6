// The hooks of the application's layers (see app_hooks.h).
#include "src/init/app_hooks.h"

#include "src/app/factory/hxc_pcba_cali.h"
#include "src/app/factory/hxc_pcba_menu.h"
#include "src/app/calib/calib_cli.h"
#include "src/app/factory/hxc_pcba_mode.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_pcba.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec.h"
#include "src/app/record/app_video.h"
#include "src/app/screens/app_menu.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/screens/app_setting.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/storage/app_card.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/sensor/img_vin.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mwcore/mw_registry.h"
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

const app_card_hooks_t kCardHooks = {App_Rec_On_Card_Change, HXC_GUI_Preview_Storage, calib_sd_if_start};

const app_screen_hooks_t kScreenHooks = {App_Rec_OSD_Preview, App_Rec_On_Touch};

const app_version_hooks_t kVersionHooks = {HXC_PCBA_EnableCheck, HXC_PCBA_Menu_Start};

// The image pipeline's VIN task reads the DSP driver's VDSP notices on a
// client queue of its own, registered once the DSP has left its unknown
// start-up mode (the driver's start-up clears its client table).
int32_t vin_queue() {
  static int32_t q = 0;
  if (q <= 0 && iav_get_dsp_mode() != UNKNOWN_MODE) q = register_dsp_sync_mbxid(0);
  return q;
}
// The first VDSP interrupt after a frame count (the exposure module's tick
// after the sync); a frame and a half at the slowest preview rate at most.
constexpr int32_t kFrameWaitMs = 100;
void wait_frame_after(uint32_t stamp) {
  if (iav_get_vdsp_count() != stamp) return;
  iav_wait_vdsp_n(1, kFrameWaitMs);
}
void wait_next_frame() { iav_wait_vdsp_n(1, kFrameWaitMs); }
const img_vin_port kVinPort = {vin_queue, iav_get_vdsp_count, iav_get_dsp_mode, wait_frame_after};
// While the sensor runs slow shutter the DSP repeats each of its frames
// ratio times (1 ends it), so the movie keeps its rate: the recorder's
// encode option {enable, ratio} takes it to the DSP.
int vdsp_upsample(uint32_t ratio) {
  const uint32_t option[2] = {1, ratio};
  return QMV_recorder_cmd(MW_REC_APPLY_ENCODE_CONFIG, 0, mw_arg_of(option));
}
const ia2_ss_hooks kSlowShutterHooks = {vdsp_upsample, nullptr, nullptr, wait_next_frame, nullptr, nullptr};

}  // namespace

void app_hooks_install(void) {
  img_vin_set_port(&kVinPort);
  ia2_ss_set_hooks(&kSlowShutterHooks);
  hxc_ip_set_hooks(&kIpHooks);
  hxc_flash_set_hooks(&kFlashHooks);
  hxc_zoom_set_hooks(&kZoomHooks);
  hxc_vout_set_hooks(&kVoutHooks);
  app_card_set_hooks(&kCardHooks);
  app_screen_set_hooks(&kScreenHooks);
  app_version_set_hooks(&kVersionHooks);
  hxc_pcba_set_lens_map_repair(hxc_pcba_cali_lens_map_repair);
}
