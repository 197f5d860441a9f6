// The application's storage wrappers around the middleware's drive
// parameters.
//
// Only the drive-parameter setter that the drive check of the storage layer
// calls is here yet; the storage estimates and the other drive and status
// wrappers are not there yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the middleware's drive parameter (its root drive) from a UTF-16
 * drive text ("D:"): the system command's result, -1 when the drive could
 * not be entered, -2 when the media database refused it (other negative
 * results name components that were not told and leave the root set). */
int app_param_set_drive_info(const char16_t* drive);

#ifdef __cplusplus
}
#endif
