// The date index of the DCF database: not built yet. These minimal entry
// points make a drive refuse date sorting, so the database runs without it
// (its commands answer "not enabled"); the day files, date navigation and
// date sort replace this file.
#include "src/mw/dmf/dcf_date.h"

int init_date_sort_file(dcf_ctx*, uint16_t) { return -1; }
int dcfu_date_sort_all(dcf_ctx*) { return -1; }
int dcfu_date_insert_today(dcf_ctx*, uint32_t, uint32_t) { return -1; }
int delete_from_date_seg(dcf_ctx*, uint32_t, uint32_t, const char16_t*) { return -1; }
int dcf_date_cmd(uint32_t, mw_arg) { return -1; }
