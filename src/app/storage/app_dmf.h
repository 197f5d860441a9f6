// The application's configuration of the DCF database and its DMF
// wrappers: one real root per drive with the single file prefix "IMAG" in
// "MEDIA" folders, and small
// functions that fill a DMF instance handle and a parameter block and call
// the DMF command entry for the default drive (the movie format of the
// start-up: src/app/record/app_rec_select.h). Task context.
#pragma once

#include <cstdint>

#include "src/app/framework/app_dmf_cmd.h"
#include "src/mwcore/mw_types.h"

// Creates a DMF instance (0xbc001002) of the implementation on the drive:
// the command's result; -1 for an implementation above 3 ("app_config_dmf:
// invalid stype (0x%x)") and for implementation 1 with another root type
// than movies.
int app_config_dmf(uint32_t impl, uint32_t type, uint16_t letter, const mw_arg* block);
// Configures the drives that hold media (A:, D:, L:) with root type 3,
// initialises the default drive without waiting and sets up the text
// playlists. 0.
int app_init_dcf_type2();
// The drives the database is configured on, in order.
extern const char app_dcf_drives[3];
