// DCF file creation and numbering: the next main file, split segments and
// companion files of a movie, derived names, the recovery check of an
// interrupted recording and the numbering base.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

// Creation types.
enum : uint32_t {
  DMF_CREATE_MAIN_FILE = 0,
  DMF_CREATE_SPLIT_FILE = 1,
  DMF_CREATE_SMALL_FILE = 2,
  DMF_CREATE_SMALL_SPLIT_FILE = 3,
};

int dmf_dcf_create_file(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype);
int dmf_dcf_pre_create_file(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype);
int dcf_next_free_index(uint32_t type, int slot, uint32_t base);
int dmf_dcf_create_cor_file(uint32_t kind, char16_t* buf, const char16_t* src);
int dmf_dcf_get_cor_file(uint32_t kind, char16_t* buf, const char16_t* src);
int dmf_dcf_idx_file_name(char16_t* buf, uint32_t len, const char16_t* src);
int dmf_dcf_check_tmp_file(char16_t* buf, uint32_t len, const char16_t* ref);
int dmf_dcf_get_segment_name(uint32_t type, const char16_t* name, char16_t* buf, uint32_t n);
int dmf_dcf_get_segment_num(uint32_t type, const char16_t* name);
int dmf_dcf_set_base(uint32_t type, uint32_t idx);
int dmf_dcf_get_base(uint32_t type);
// The name of segment n of an object (the main name for 0).
void dcf_segment_name(const dcfr* r, const char16_t* main, uint32_t n, char16_t* out);
// The name with "_" + companion tag before its extension.
void dcf_companion_name(const char16_t* name, char16_t* out);
// Objects of folder f counted for the room of the working root.
uint32_t dcf_folder_load(dcf_ctx* ctx, dcfr* wr, uint32_t f);
