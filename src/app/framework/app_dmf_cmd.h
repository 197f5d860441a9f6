// The application's DMF wrappers: small functions that fill a DMF instance
// handle (the default drive, the type) and a parameter block and call the
// DMF command entry. The database's configuration on the drives is the
// storage's (src/app/storage/app_dmf.h). Task context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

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
// Deletes a file of a type (its object and the file): the command's result.
int app_dmf_delete_file(uint32_t type, const char16_t* name);
