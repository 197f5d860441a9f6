// The application's storage wrappers (see app_storage.h).
#include "src/app/app_storage.h"

#include "src/mw/core/mw_code.h"
#include "src/mw/system/mw_system.h"

extern "C" {

int app_param_set_drive_info(const char16_t* drive) { return QMV_system_cmd(MW_SYS_SET_ROOT, mw_arg_of(drive), 0); }

}  // extern "C"
