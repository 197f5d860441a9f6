// DCF names and indices: packing folder and file numbers into DCF indices,
// classifying names by extension, parsing an index out of a path, building
// the paths of an object, folder-name and index checks, finding the main
// file of an index and creating the folder of an index. UTF-16 strings.
// Re-entrant; callers lock the root where they read fields others change.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

// A DCF index: 0x40000000 | folder << 17 | file number (bit 30 clear: none).
using dcf_index = uint32_t;
// An object id: (drive slot x 4 + root type) << 27 | the index without bit 30.
using dcf_obj_id = uint32_t;
constexpr dcf_obj_id dcfu_make_obj_id(uint32_t slot_type, dcf_index idx) {
  return (slot_type << 27) | (idx & ~0x40000000u);
}

constexpr uint32_t dcfu_idx_folder(uint32_t idx) { return (idx >> 17) & 0x3ff; }
constexpr uint32_t dcfu_idx_file(uint32_t idx) { return idx & 0x1ffff; }
constexpr dcf_index dcfu_make_idx(uint32_t folder, uint32_t file) {
  return 0x40000000u | ((folder << 17) & 0x07ffffffu) | (file & 0x1ffffu);
}
constexpr bool dcfu_is_tidx(uint32_t w) { return (w & 0x60000000u) == 0x60000000u; }
constexpr uint32_t dcfu_tidx_folder(uint32_t w) { return dcfu_is_tidx(w) ? (w >> 19) & 0x3ff : dcfu_idx_folder(w); }
constexpr uint32_t dcfu_tidx_file(uint32_t w) { return dcfu_is_tidx(w) ? (w >> 2) & 0x1ffff : dcfu_idx_file(w); }
constexpr uint32_t dcfu_tidx_type(uint32_t w) { return dcfu_is_tidx(w) ? w & 3 : 3; }
constexpr uint32_t dcfu_make_tidx(uint32_t folder, uint32_t file, uint32_t type) {
  return ((folder << 19) & 0x1fffffffu) | ((file << 2) & 0x7ffffu) | (type & 3) | 0x60000000u;
}
constexpr uint32_t dcfu_tidx_to_idx(uint32_t w) {
  return dcfu_is_tidx(w) ? (((w & ~0x60000000u) >> 2) | 0x40000000u) : w;
}
constexpr uint32_t dcfu_idx_to_tidx(uint32_t w, uint32_t type) {
  return dcfu_is_tidx(w) ? w : (((w << 2) | (type & 3)) | 0x60000000u);
}
constexpr uint32_t dcfu_drive_obj_base(uint32_t slot) { return slot * 4; }
// 10^n for 0..6.
uint32_t dcfu_pow10(uint32_t n);

// Extension tables (case-insensitive).
int dcf_root_type_of_name(const char16_t* name);
int dcfu_media_class_by_ext(const char16_t* ext, int thumbnails);
int dcfu_movie_ext_code(const char16_t* ext);
int dcfu_is_thm(const char16_t* name);
int dcfu_is_ifo(const char16_t* name);
int dcfu_check_ext(const char16_t* ext);

int dcfu_make_companion_tag(char16_t* out);
int dcfu_is_companion_name(const char16_t* name);
int dcfu_is_main_name(const dcfr* r, const char16_t* name);
int dcfu_is_segment_name(const dcfr* r, const char16_t* name);
int dcfu_segment_tag(const dcfr* r, const char16_t* path, char16_t* out);
uint32_t dcfu_fn_to_index(const char16_t* path, int dir_digits, int file_digits);
int dcfu_check_dir_name(const dcfr* r, const char16_t* name, uint32_t* folder);
int dcfu_check_default_dir_name(const dcfr* r, const char16_t* name);
uint32_t dcfu_dir_num_of_path(const dcfr* r, const char16_t* path);
int dcfu_set_dir_num_in_path(const dcfr* r, char16_t* path, uint32_t folder);
int dcfu_dir_suffix(const dcfr* r, uint32_t idx, char16_t* out);
// Folder path of the index (root path, separator, folder and its prefix,
// separator; the root path and separator alone without folder digits).
int dcfu_folder_path(const dcfr* r, uint32_t idx, char16_t* out, uint32_t len);
int dcfu_object_glob(const dcfr* r, uint32_t idx, char16_t* pattern, char16_t* folder);
int dcfu_idx_to_fn(const dcfr* r, uint32_t idx, const char16_t* ext, uint32_t len, char16_t* out, char16_t* folder);
int dcfu_check_idx(uint32_t type, uint32_t idx);
// The same check against one root.
int dcfu_check_root_idx(const dcfr* r, uint32_t idx);
int dcfu_find_file_by_idx(uint32_t idx, char16_t* out, uint32_t type);
int dcfu_create_obj_dir(dcf_ctx* ctx, dcfr* r, uint32_t idx);
int dcfu_is_dir(const char16_t* path);
int dcfu_mkdir_path(const char16_t* path);
int dcfu_is_read_only(const dcfr* r, const char16_t* path);
int dcfu_check_config_lengths(const dcf_config* cfg);

// Small helpers shared by the database's files.
char16_t dcfu_upper(char16_t c);
bool dcfu_is_digit(char16_t c);
// Appends n as exactly `digits` decimal units (leading zeros).
void dcfu_append_num(char16_t* s, uint32_t n, uint32_t digits);
void dcfu_append_ascii(char16_t* s, const char* a);
// The part after the last "\" or "/" (the whole string when none).
const char16_t* dcfu_base_name(const char16_t* path);
// The name of a search result: its long name, or the short one.
const char16_t* dcfu_dta_name(const void* dta);
// Removes a folder and clears its records (flag 0x1000's cleaning).
int dcfu_remove_folder(dcfr* r, uint32_t folder, const char16_t* path);
