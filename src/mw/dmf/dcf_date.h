// The date index of the DCF database: one small file per recording day
// ("<key>.DBX", the day's DCF indices as ascending u32) in a hidden cache
// folder per drive and root type ("A:\MISC\D-2\"), a table of the days in
// memory, navigation over days and over the files of a day, and the sort
// that rebuilds the day files after a full refresh of a drive.
//
// Contexts: task context, under the root's mutex taken by the command layer
// or in the refresh task. Paths are UTF-16 (the caller's file API mode).
#pragma once

#include <cstdint>

#include "src/fio/fs/ff.h"
#include "src/mw/dmf/dcf.h"

enum : uint32_t {
  DCF_DATE_DAYS = 256,
  DCF_DATE_CTXS = 4,
  DCF_DATE_WP = 0x10000,      // cache drive write protected
  DCF_DATE_FAIL = 0x20000,    // any other failure
  DCF_DATE_BITS = 0xff0000u,  // every date-sort failure bit
};

// One date-segment context (context t serves root type t; context 3 holds
// typed indices).
struct dcf_date_seg {
  uint32_t dates[DCF_DATE_DAYS];  // ascending keys, 0xffffffff unused
  uint32_t cur;                   // current slot
  uint32_t count;                 // days in dates
  uint64_t pos;                   // byte offset of the current record
  FF_FILE* file;                  // open day file (or rtmp.DBX)
  char16_t folder[18];            // cache folder with its closing "\"
};

// The four contexts of the module (null before date sorting was prepared).
dcf_date_seg* dcf_date_ctx(uint32_t type);

// FAT date (year - 1980) << 9 | month << 5 | day.
constexpr uint32_t dcfu_date_key(uint32_t year, uint32_t month, uint32_t day) {
  return ((year - 1980) << 9) | ((month & 15) << 5) | (day & 31);
}

// ---- index files ----
// 0, or -1 when the date index cannot be kept on the drive (a failure bit
// is then set; the caller switches date sorting off).
int init_date_sort_file(dcf_ctx* ctx, uint16_t cache_drive);
int dcfu_date_reset(dcf_ctx* ctx, dcf_date_seg* ds);
int open_date_seg_cache_file(dcf_date_seg* ds, uint32_t key);
int dcfu_date_count(dcf_ctx* ctx, dcf_date_seg* ds);
int dcfu_date_slot(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t year, uint32_t month, uint32_t day);
int dcfu_date_select(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t key);
int dcfu_date_records(dcf_date_seg* ds, uint32_t key);
int dcfu_date_append(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t key);
int insert_to_date_seg_fdate(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t key);
int dcfu_date_insert_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t year, uint32_t month, uint32_t day);
// Records left in the day, or -1.
int delete_from_date_seg_ctx(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, const char16_t* path);
int delete_files_in_one_date_seg_fdate(dcf_ctx* ctx, dcf_date_seg* ds, dcfr* root, uint32_t key);
int dcfu_date_delete_day_typed(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t key);
int set_curr_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, const char16_t* path);

// ---- navigation ----
int dcfu_date_goto_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t year, uint32_t month, uint32_t day);
int dcfu_date_current_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* year, uint32_t* month, uint32_t* day);
int dcfu_date_next_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* year, uint32_t* month, uint32_t* day);
int dcfu_date_prev_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* year, uint32_t* month, uint32_t* day);
int get_first_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* key);
int get_last_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* key);
int dcfu_date_first_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* year, uint32_t* month, uint32_t* day);
int dcfu_date_last_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* year, uint32_t* month, uint32_t* day);
// Indices (as u32 values, negative on failure).
int get_first_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds);
int get_last_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds);
int get_next_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds);
int get_prev_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds);
int get_curr_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds);
int get_file_pos_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx);
int is_first_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx);
int is_last_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx);

// ---- sort after a refresh ----
int dcfu_date_sort_add(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t key);
// 0 or -1.
int dcfu_date_sort_all(dcf_ctx* ctx);
int sort_in_file(dcf_date_seg* ds, uint32_t key, uint32_t size, uint32_t limit, uint32_t* buffer);
int fillup_buffer(dcf_date_seg* ds, uint32_t key, uint32_t* buffer, uint32_t* count, int cont);
void dcfu_heap_sort(uint32_t* a, int first, int last);

// ---- the database's hooks ----
// A refresh scan found a main object of the root type with this FAT date.
void dcfu_date_note_scan(dcf_ctx* ctx, uint32_t type, uint32_t idx, uint32_t key);
// A new object (today's date).
int dcfu_date_insert_today(dcf_ctx* ctx, uint32_t type, uint32_t idx);
// An object left the database (its file may already be gone).
int delete_from_date_seg(dcf_ctx* ctx, uint32_t type, uint32_t idx, const char16_t* path);
// A command of the date-order set (0xbc001041 .. 0xbc001051, 0xbc00105b ..
// 0xbc00105d) with date sorting on.
int dcf_date_cmd(uint32_t code, mw_arg param);
