// The date index of the DCF database as the rest of the database calls it:
// preparing a drive's day files, entering and removing objects by date and
// sorting the days after a refresh.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

// 0, or -1 when the date index cannot be kept on the drive (date sorting is
// then switched off by the caller).
int init_date_sort_file(dcf_ctx* ctx, uint16_t cache_drive);
// 0 or -1.
int dcfu_date_sort_all(dcf_ctx* ctx);
int dcfu_date_insert_today(dcf_ctx* ctx, uint32_t type, uint32_t idx);
int delete_from_date_seg(dcf_ctx* ctx, uint32_t type, uint32_t idx, const char16_t* path);
// A command of the date-order set (0xbc001041 .. 0xbc001051, 0xbc00105b ..
// 0xbc00105d) with date sorting on.
int dcf_date_cmd(uint32_t code, mw_arg param);
