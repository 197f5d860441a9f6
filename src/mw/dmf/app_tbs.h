// The application's wrappers of the text-sharing components (DPOF print
// orders, text playlists) and of a few stream and recorder settings: each
// packs its arguments into the parameter words of one command, sends it and
// gives back the command's result. No state of their own besides the ids
// and handles the application's set-up fills in. Task context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

// Ids and handles held by the application for the wrappers (-1 / 0 until set).
struct app_tbs_ids {
  int32_t play_stream;   // stream id of playback files (given to the playlists)
  int32_t usb_stream;    // stream whose instances app_stream_wait_free waits for
  int32_t aio_stream;    // the asynchronous I/O stream
  mw_arg recorder;       // the movie recorder's handle
  mw_arg recorder2;      // the second recorder's handle
  int32_t fmt_cell[16];  // format implementation ids by container (see app_mux_format_param)
};
extern app_tbs_ids app_tbs;
// Cells of app_tbs.fmt_cell that the container codes select.
enum : uint32_t { APP_FMT_CELLS = 13 };

int app_dpof_config(uint32_t enabled, mw_arg a, mw_arg b, const char* creator);
int app_dpof_get_qty(const char16_t* path);
int app_dpof_get_total();
int app_dpof_clear();
int app_dpof_remove(const char16_t* path);
int app_dpof_remove_ex(const char16_t* path, uint32_t write_now);
int app_dpof_set(const char16_t* path, uint32_t qty, uint32_t type);
int app_dpof_set_ex(const char16_t* path, uint32_t qty, uint32_t type, uint32_t write_now);

int app_tbs_config(int kind, const char16_t* folder, const char16_t* prefix, const char16_t* ext, int digits);

int app_plist_get_count();
int app_plist_get_date(const char16_t* path, uint32_t* out);
int app_plist_get_readonly(const char16_t* path, int* out);
int app_plist_set_readonly(const char16_t* path, int flag);
int app_plist_get_cur(char16_t* out);
int app_plist_set_cur(const char16_t* path);
int app_plist_first(char16_t* out);
int app_plist_last(char16_t* out);
int app_plist_next(char16_t* out);
int app_plist_prev(char16_t* out);
int app_plist_get_title(const char16_t* path, char16_t* out, mw_arg third);
int app_plist_set_title(const char16_t* path, const char16_t* title);
int app_plist_pre_get_first_file(const char16_t* path, char16_t* out, mw_arg third);
int app_plist_first_mark(char16_t* out, mw_arg second, int32_t* index);
int app_plist_last_mark(char16_t* out, mw_arg second, int32_t* index);
int app_plist_mark_count();
int app_plist_cur_mark(char16_t* out, mw_arg second, int32_t* index);
int app_plist_set_cur_mark(int index);
int app_plist_next_mark(char16_t* out, mw_arg second, int32_t* index);
int app_plist_prev_mark(char16_t* out, mw_arg second, int32_t* index);
int app_plist_is_first_file(const char16_t* media);
int app_plist_is_last_file(const char16_t* media);
int app_plist_get_pos(const char16_t* path);
int app_plist_create(char16_t* out);
int app_plist_remove(const char16_t* path);
int app_plist_remove_empty();
int app_plist_copy(const char16_t* src, char16_t* out);
int app_plist_open(const char16_t* path);
int app_plist_close(mw_arg a, mw_arg b);
int app_plist_add_file(const char16_t* path, mw_arg a, const char16_t* media, mw_arg b);
int app_plist_cmd_2f(mw_arg w0, mw_arg w1, mw_arg w2, mw_arg w3, mw_arg w4);
int app_plist_remove_mark(const char16_t* path, int index);
int app_plist_shift_forward(mw_arg a, int pos);
int app_plist_shift_backward(mw_arg a, int pos);
int app_plist_move(mw_arg a, int from, int to);

int app_stream_wait_free();
int app_aio_speed_base_set(uint32_t bitrate);
int app_rec_split_set(mw_arg value);
int app_rec2_split_set(mw_arg value);
// Sends 0xb3001205 (format id, value) to the format serving the container
// format code.
int app_mux_format_param(uint32_t mux_format, mw_arg value);
