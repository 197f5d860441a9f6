// The application's storage wrappers (see app_storage.h).
#include "src/app/app_storage.h"

#include "src/mw/core/mw_code.h"
#include "src/mw/system/mw_system.h"

namespace {
int g_default_drive = -1;  // drive index of the default drive, -1 none
}  // namespace

extern "C" {

int app_param_set_drive_info(const char16_t* drive) { return QMV_system_cmd(MW_SYS_SET_ROOT, mw_arg_of(drive), 0); }

int app_param_get_default_drive(void) { return g_default_drive; }

int app_param_set_default_drive(int drive) {
  g_default_drive = drive;
  return 0;
}

uint32_t HXC_Storage_Get_Free_Video(void) { return 0; }

uint32_t HXC_Storage_Get_Free_Still(void) { return 0; }

}  // extern "C"
