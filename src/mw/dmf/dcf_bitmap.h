// DCF folder bitmaps and navigation: per folder the set of file numbers
// present, the root group's set of folders, the previous / current / next
// folder caches the playback side walks with, the moves of the current
// object, positions, the bookkeeping of added objects and the update ring
// of objects whose size is not known yet. Callers hold the root's mutex.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

int dcfu_bitmap_create(dcf_bitmap** out, uint32_t file_digits);
void dcfu_bitmap_clear(dcf_bitmap* b);
int dcfu_bitmap_copy(dcf_bitmap* dst, const dcf_bitmap* src);
int dcfu_bitmap_next_free(const dcf_bitmap* b, uint32_t n);
int dcfu_bitmap_next_free_idx(const dcf_bitmap* b, uint32_t idx);
int dcfu_bitmap_test(const dcf_bitmap* b, uint32_t idx);
int dcfu_bitmap_set(dcf_bitmap* b, uint32_t idx);
// Clears the bit of the index; -1 when it was clear.
int dcfu_bitmap_unset(dcf_bitmap* b, uint32_t idx);
int dcfu_bitmap_next_used(const dcf_bitmap* b, uint32_t n);
int dcfu_bitmap_prev_used(const dcf_bitmap* b, uint32_t n);
uint32_t dcfu_bitmap_last_idx(const dcf_bitmap* b);

void dcfu_folder_set(dcf_root_group* g, uint32_t f);
void dcfu_folder_clear(dcf_root_group* g, uint32_t f);
int dcfu_folder_test(const dcf_root_group* g, uint32_t f);
int dcfu_folder_next_used(const dcf_root_group* g, uint32_t f);
int dcfu_folder_prev_used(const dcf_root_group* g, uint32_t f);
int dcfu_folder_first_used(const dcf_root_group* g);
int dcfu_folder_last_used(const dcf_root_group* g);
int dcfu_folder_count(const dcf_root_group* g);

int dcfu_nav_alloc(dcfr* r);
int dcfu_main_alloc(dcfr* r);
void dcfu_nav_reset(dcfr* r, int keep);
// The next / previous non-empty folder of the root (wrapping).
uint32_t dcfu_next_folder(const dcfr* r, uint32_t f);
uint32_t dcfu_prev_folder(const dcfr* r, uint32_t f);
int dcfu_next_idx(dcfr* r, uint32_t idx);
int dcfu_prev_idx(dcfr* r, uint32_t idx);
int dcfu_get_next(dcfr* r, dcf_ele_info* info, char16_t* path);
int dcfu_get_prev(dcfr* r, dcf_ele_info* info, char16_t* path);
int dcfu_get_current(dcfr* r, dcf_ele_info* info, char16_t* path);
int dcfu_set_current(dcfr* r, uint32_t idx);
int dcfu_idx_position(dcfr* r, uint32_t idx);
// Object flags of dcfu_object_add.
constexpr uint32_t DCF_OBJ_RO = 0x1, DCF_OBJ_PART = 0x80;
int dcfu_object_add(dcfr* r, uint32_t idx, uint32_t flags, uint64_t size, uint32_t selector);
void dcfu_object_sub_size(dcfr* r, uint32_t idx, uint64_t size);
void dcfu_object_ro_count(dcfr* r, uint32_t idx, int delta);
// Fills cache `which` (DCF_BM_PREV / CUR / NEXT) with folder f from a
// bitmap that describes it, else asks the refresh task (waiting when wait).
int dcfu_fill_cache(dcfr* r, int which, uint32_t f, int wait);

void dcfu_ring_reset(dcf_ring* ring);
int dcfu_ring_push(dcf_ring* ring, uint32_t idx);
int dcfu_ring_remove(dcf_ring* ring, uint32_t idx);
int dcfu_ring_apply(dcfr* r, dcfr* second);
