// The PCBA mode's calibrations (see hxc_pcba_cali.h).
#include "src/app/factory/hxc_pcba_cali.h"

#include "src/app/factory/hxc_pcba_mode.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/img/params/calib_site.h"

extern "C" {

void HXC_PCBA_CaliLSClean(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLSClean()");
  if (calib_reset_site(CAL_SITE_VIGNETTE) == 0 && calib_save_site(CAL_SITE_VIGNETTE) == 0) {
    hxc_pref_set(pref_pcba_cali_ls, 0);
    HXC_Preference_Save_Curr();
    HXC_PCBA_Gui_Action("Clean LSC OK", 0);
    HXC_PCBA_Gui_Action("Power to Finish", 2);
    return;
  }
  HXC_PCBA_Gui_Action("Clean LSC Failed", 0);
  HXC_PCBA_Gui_Action("*Power to Finish", 1);
  HXC_PCBA_Gui_Action("", 2);
}

}  // extern "C"
