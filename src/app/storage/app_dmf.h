// The application's configuration of the DCF database and its DMF
// wrappers: one real root per drive with the single file prefix "IMAG" in
// "MEDIA" folders, the movie-format set-up that goes with it, and small
// functions that fill a DMF instance handle and a parameter block and call
// the DMF command entry for the default drive. Task context.
#pragma once

#include <cstdint>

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
// AVI movies with ADPCM audio. 0.
int app_init_dcf_avi_adpcm();
// The start-up's file-format step: logs "App_Init_FileFormat()" and selects
// AVI movies with ADPCM audio. 0.
int App_Init_FileFormat(void);
// The drives the database is configured on, in order.
extern const char app_dcf_drives[3];

int app_dmf_set_cur_file(uint32_t type, const char16_t* name);
int app_dmf_get_cur_file(uint32_t type, char16_t* buf, uint32_t len);
int app_dmf_get_next_file(uint32_t type, char16_t* buf, uint32_t len);
int app_dmf_get_prev_file(uint32_t type, char16_t* buf, uint32_t len);
int app_dmf_is_first_file(uint32_t type, const char16_t* name);
int app_dmf_is_last_file(uint32_t type, const char16_t* name);
int app_dmf_protect_file(uint32_t type, const char16_t* name, uint32_t on);
int app_dmf_is_protected(uint32_t type, const char16_t* name, uint32_t* out);
// The 32-bit mode word of a file into mode (bit 0 set: protected): the
// command's result (0xbc001019).
int app_dmf_get_file_mode(uint32_t type, const char16_t* name, uint32_t* mode);
int app_dmf_get_cur_file_index(uint32_t type, const char16_t* name);
int app_dmf_del_file(uint32_t type, const char16_t* name);
int app_dmf_get_file_amount(uint32_t type);
int app_dmf_update_fsize(uint32_t type);
int app_dmf_pre_create_file(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype);
int app_dmf_init_drive(const char16_t* drive);
// Any database command on the default drive with the parameter block
// {type, w1, w2, w3, w4}: the command's result.
int app_dmf_send(uint32_t code, uint32_t type, mw_arg w1, mw_arg w2, mw_arg w3, mw_arg w4);
// The last file of a type (its name into buf): the command's result.
int app_dmf_get_last_file(uint32_t type, char16_t* buf, uint32_t len);

// The system status record's ADPCM-audio byte; a minimal definition
// stands in until that record is built.
void app_sys_status_set_adpcm(uint8_t on);
