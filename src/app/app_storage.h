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
/* The default drive's index (letter - 'A'), -1 when none is set. */
int app_param_get_default_drive(void);
int app_param_set_default_drive(int drive);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The storage estimates of the record screen: recording seconds and
 * photographs that still fit on the active storage. The first form: the
 * estimate tables (bit-rates and picture sizes per setting) are not there
 * yet, so both give 0 (nothing promised). */
uint32_t HXC_Storage_Get_Free_Video(void);
uint32_t HXC_Storage_Get_Free_Still(void);

#ifdef __cplusplus
}
#endif
