// The mixed playback list: with flag 0x10 of the database the commands on
// root type 3 of a drive that has typed roots present its still, sound and
// movie roots as one list in DCF order (folder, file number, then root type
// 0 still, 1 sound, 2 movie). Nothing of the roots is copied: for the folder
// being browsed the roots' current-folder bitmaps are merged into one
// interleaved bit array (bit 3 x (N - 1) + t for file number N of root type
// t), and the roots' own current objects move along.
//
// Contexts: task context. Whole-list operations lock the three roots in
// root-type order.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

// The share-last playback cache of a drive context.
struct dcf_mix_cache {
  uint32_t folder;  // 0 = empty
  uint32_t length;  // bytes of bits
  uint8_t* bits;    // most significant bit first
  uint32_t last_idx;
  uint32_t ro_count;
  uint32_t count;
  uint32_t cur_pos;
  int32_t cur_bit;    // -1 before the first
  int32_t first_idx;  // smallest first index of the roots, -1 when empty
  uint32_t list_last_idx;
  uint64_t bytes;
};

void dcfu_mix_reset(dcf_mix_cache* c);
int dcfu_mix_merge(uint32_t type, const dcf_bitmap* b, dcf_mix_cache* c);
int dcfu_mix_bit(const dcf_mix_cache* c, uint32_t idx, uint32_t type);
int dcfu_mix_clear_bit(dcf_mix_cache* c, uint32_t idx, uint32_t type);
int dcfu_mix_next_bit(const dcf_mix_cache* c);
int dcfu_mix_prev_bit(const dcf_mix_cache* c);
uint32_t dcfu_mix_bit_index(const dcf_mix_cache* c, uint32_t bit);
int dcfu_mix_bit_position(const dcf_mix_cache* c, uint32_t idx, uint32_t type);
int dcfu_mix_nth(const dcf_mix_cache* c, uint32_t n);

// List operations on the active drive; path outputs take DCF_PATH units.
int dcfu_mix_first(char16_t* path, uint32_t flags);
int dcfu_mix_last(char16_t* path, uint32_t flags);
int dcfu_mix_next(char16_t* path, uint32_t flags);
int dcfu_mix_prev(char16_t* path, uint32_t flags);
int dcfu_mix_current(char16_t* path);
int dcfu_mix_set_current(const char16_t* path);
// The mixed list's form of the at-position command (the single-root one is in dcf_nav.h).
int dmf_dcf_get_file_at_pos(uint32_t pos, char16_t* path, uint32_t flags);
int dcfu_mix_count();
int dcfu_mix_position(const char16_t* path);
int dcfu_mix_is_first(const char16_t* path);
int dcfu_mix_is_last(const char16_t* path);
int dcfu_mix_total_size(uint64_t* out);
int dcfu_mix_any_read_only(uint32_t* out);
int dcfu_mix_set_all_file_mode(uint32_t mode);
int dcfu_mix_delete(const char16_t* path);
// Deletes every object of the still, sound and movie roots (protected ones
// too when asked), then initialises the drive again and waits for its
// refresh; -1 when any deletion or the initialisation fails.
int dcfu_mix_delete_refresh(uint32_t with_protected);

// The DMF commands served by the mixed list: true when the command is one
// (flag 0x10, root type 3, a drive with typed roots and no real root), its
// result in *result.
bool dcf_mix_cmd(uint32_t code, mw_arg param, int* result);
