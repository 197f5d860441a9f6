// DCF navigation, protection and deletion: the current object and its
// moves, positions, folders, protection of one or all objects, insertion of
// existing files, deletion of objects, segments and whole roots, appending
// segments, copies and moves to another drive, deferred sizes.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

// Navigation moves of dmf_dcf_nav.
enum : uint32_t { DCF_NAV_CUR = 0, DCF_NAV_NEXT, DCF_NAV_PREV, DCF_NAV_FIRST, DCF_NAV_LAST };

int dmf_dcf_set_cur_file(uint32_t type, const char16_t* name);
// Moves the current object and writes its name; the segment count or -1.
int dmf_dcf_nav(uint32_t type, uint32_t move, char16_t* buf, uint32_t len);
// 1 / 0 / -1 (not a DCF name).
int dmf_dcf_is_end(uint32_t type, const char16_t* name, bool last);
int dmf_dcf_protect(uint32_t type, const char16_t* name, uint32_t on);
int dmf_dcf_is_protected(uint32_t type, const char16_t* name, uint32_t* out);
int dmf_dcf_obj_size(uint32_t type, const char16_t* name, uint32_t* out);
int dmf_dcf_position(uint32_t type, const char16_t* name);
int dmf_dcf_get_file_at_pos(uint32_t type, uint32_t pos, char16_t* buf, uint32_t len);
int dmf_dcf_del_file(uint32_t type, const char16_t* name);
int dmf_dcf_del_obj(uint32_t type, const char16_t* name, uint32_t check);
int dmf_dcf_del_all(uint32_t type, uint32_t with_protected);
int dmf_dcf_count(uint32_t type);
int dmf_dcf_total_size(uint32_t type, uint64_t* out);
int dmf_dcf_any_protected(uint32_t type, uint32_t* out);
int dmf_dcf_append(uint32_t type, const char16_t* first, const char16_t* second);
int dmf_dcf_copy(uint32_t type, const char16_t* name, const char16_t* dest, bool move);
int dmf_dcf_insert(uint32_t type, const char16_t* name);
int dcf_del_file_at_real_root(uint32_t type, const char16_t* name, uint32_t idx, uint64_t size);
int dmf_dcf_upadte_fsize(uint32_t type);
int dmf_dcf_set_all_file_mode(uint32_t type, uint32_t mode);
// Folder commands: 0 first, 1 next, 2 previous, 3 last, 4 current.
int dmf_dcf_folder(uint32_t type, uint32_t move, char16_t* path);
int dmf_dcf_set_folder(uint32_t type, const char16_t* path);
int dmf_dcf_folder_count(uint32_t type);
