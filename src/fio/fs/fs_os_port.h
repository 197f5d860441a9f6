// The kernel services handed to the FAT kit (its OS port): each entry maps
// onto one kernel service, with ids narrowed to 16 bits.
#pragma once

#include "kit/fat/include/pf_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Passed to pf_init_prfile2 by the file-system start-up. Tasks the kit
 * creates are named "prfile2". */
extern const pf_os_port fs_os_port;

#ifdef __cplusplus
}
#endif
