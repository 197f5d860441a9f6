// The application's image-control wrappers (see app_img.h).
#include "src/app/hxc/app_img.h"

#include "src/mwcore/mw_registry.h"

extern "C" {

int app_img_get_ae_param(APP_AE_PARAM* rec) { return QMV_img_algo_cmd(APP_IMG_GET_AE, 0, mw_arg_of(rec)); }
int app_img_set_ae_param(const APP_AE_PARAM* rec) { return QMV_img_algo_cmd(APP_IMG_SET_AE, 0, mw_arg_of(rec)); }
// The manager takes the AF configuration's address as its first argument
// and copies the whole record.
static_assert(sizeof(APP_AF_PARAM) == 44, "the manager's AF configuration is 44 bytes");
int app_img_get_af_param(APP_AF_PARAM* rec) { return QMV_img_algo_cmd(APP_IMG_GET_AF, mw_arg_of(rec), 0); }
int app_img_set_af_param(const APP_AF_PARAM* rec) { return QMV_img_algo_cmd(APP_IMG_SET_AF, mw_arg_of(rec), 0); }
int app_img_get_flash_decision(APP_FLASH_DECISION* rec) {
  return QMV_img_algo_cmd(APP_IMG_FLASH_DECISION, 0, mw_arg_of(rec));
}
int app_vin_stop_dzoom(void) { return QMV_img_algo_cmd(APP_IMG_DZOOM_STOP, 0, 0); }
int app_vin_get_dzoom_status(APP_DZOOM_STATUS* rec) {
  return QMV_img_algo_cmd(APP_IMG_DZOOM_STATUS, 0, mw_arg_of(rec));
}

}  // extern "C"
