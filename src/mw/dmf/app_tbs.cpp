// The application's wrappers of the text-sharing components and of the
// stream and recorder settings.
#include "src/mw/dmf/app_tbs.h"

#include "src/base/printk.h"
#include "src/mw/dmf/tplist.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mwcore/mw_tbs.h"

// The braces fill sixteen format cells with -1, the value that app_mux_format_param also sends for
// a format code without a cell. cell_of gives 12 at most, so its lookups stay inside the list.
app_tbs_ids app_tbs = {-1, -1, -1, 0, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};

namespace {

// Turns a pointer into a command word, so that one mw_arg record can hold addresses and plain
// numbers side by side.
template <class T>
mw_arg A(T* p) {
  return mw_arg_of(p);
}
// For a const char* argument this plain function wins over the template, as an exact match that is
// not a template is preferred. The creator text of app_dpof_config comes this way.
mw_arg A(const char* p) { return mw_arg_of(p); }

int plist(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_plist_cmd(code, p1, p2); }
// For commands with more values than p1 and p2 can carry: p1 becomes the address of the record and
// p2 is 0. The record lives in this stack frame, so its address is valid only until the call
// returns.
int plist3(uint32_t code, mw_arg w0, mw_arg w1, mw_arg w2) {
  const mw_arg w[3] = {w0, w1, w2};
  return QMV_plist_cmd(code, mw_arg_of(w), 0);
}
int dpof(uint32_t code, mw_arg p1 = 0) { return mw_dpof_cmd(code, p1, 0); }
// The step through uint32_t keeps the id at 32 bits: -1 becomes 0xffffffff and is not
// sign-extended where mw_arg is wider.
mw_arg stream_id() { return static_cast<mw_arg>(static_cast<uint32_t>(app_tbs.play_stream)); }

// Container format code -> cell of app_tbs.fmt_cell; -1 when none serves it.
int cell_of(uint32_t code) {
  // Maps the sparse format codes to dense cell numbers, which must match the order in which
  // app_tbs.fmt_cell is filled. Codes 8, 12 and 18 all read cell 5, so changing that cell changes
  // all three.
  switch (code) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 5: return 3;
    case 6: return 4;
    case 8:
    case 12:
    case 18: return 5;  // one implementation serves the three
    case 10: return 6;
    case 15: return 7;
    case 22: return 8;
    case 25: return 9;
    case 0x1000: return 10;
    case 0x1002: return 11;
    case 0x2001: return 12;
    default: return -1;
  }
}

}  // namespace

int app_dpof_config(uint32_t enabled, mw_arg a, mw_arg b, const char* creator) {
  const mw_arg w[4] = {enabled, a, b, A(creator)};
  return dpof(MW_DPOF_CONFIGURE, mw_arg_of(w));
}
int app_dpof_get_qty(const char16_t* path) { return dpof(MW_DPOF_GET_QTY, A(path)); }
int app_dpof_get_total() { return dpof(MW_DPOF_TOTAL); }
int app_dpof_clear() { return dpof(MW_DPOF_CLEAR); }
// The short form fixes the write-now word at 1; a caller that wants another value uses
// app_dpof_remove_ex. app_dpof_set and app_dpof_set_ex are paired in the same way.
int app_dpof_remove(const char16_t* path) { return app_dpof_remove_ex(path, 1); }
int app_dpof_remove_ex(const char16_t* path, uint32_t write_now) {
  const mw_arg w[2] = {A(path), write_now};
  return dpof(MW_DPOF_REMOVE_ORDER, mw_arg_of(w));
}
int app_dpof_set(const char16_t* path, uint32_t qty, uint32_t type) { return app_dpof_set_ex(path, qty, type, 1); }
int app_dpof_set_ex(const char16_t* path, uint32_t qty, uint32_t type, uint32_t write_now) {
  const mw_arg w[4] = {A(path), qty, type, write_now};
  return dpof(MW_DPOF_SET_ORDER, mw_arg_of(w));
}

// Only kind 0 sends a command. Kind 1 is refused with -1, while kind 2, for example, returns 0
// with nothing sent, so a 0 does not prove that the settings were taken.
int app_tbs_config(int kind, const char16_t* folder, const char16_t* prefix, const char16_t* ext, int digits) {
  if (kind == 1) return -1;
  if (kind != 0) return 0;
  const mw_arg w[4] = {A(folder), A(prefix), A(ext), static_cast<mw_arg>(digits)};
  return plist(PLIST_CMD_FIRST, mw_arg_of(w));
}

// The result of QMV_plist_cmd passes through unchanged, so with no playlist implementation
// registered the count is -1; test for a negative value before using it as a number.
int app_plist_get_count() { return plist(MW_PLIST_COUNT); }
int app_plist_get_date(const char16_t* path, uint32_t* out) { return plist(MW_PLIST_FILE_TIME, A(path), A(out)); }
int app_plist_get_readonly(const char16_t* path, int* out) { return plist(MW_PLIST_GET_READ_ONLY, A(path), A(out)); }
int app_plist_set_readonly(const char16_t* path, int flag) {
  return plist(MW_PLIST_SET_READ_ONLY, A(path), static_cast<mw_arg>(flag));
}
int app_plist_get_cur(char16_t* out) { return plist(MW_PLIST_GET_CUR, A(out)); }
int app_plist_set_cur(const char16_t* path) { return plist(MW_PLIST_SET_CUR, A(path)); }
int app_plist_first(char16_t* out) { return plist(MW_PLIST_FIRST, A(out)); }
int app_plist_last(char16_t* out) { return plist(MW_PLIST_LAST, A(out)); }
int app_plist_next(char16_t* out) { return plist(MW_PLIST_NEXT, A(out)); }
int app_plist_prev(char16_t* out) { return plist(MW_PLIST_PREV, A(out)); }
// With three values to pass, the command's p1 is the address of {path, out, third}, not the path
// itself as in app_plist_set_title.
int app_plist_get_title(const char16_t* path, char16_t* out, mw_arg third) {
  return plist3(MW_PLIST_GET_TITLE, A(path), A(out), third);
}
int app_plist_set_title(const char16_t* path, const char16_t* title) {
  return plist(MW_PLIST_SET_TITLE, A(path), A(title));
}
int app_plist_pre_get_first_file(const char16_t* path, char16_t* out, mw_arg third) {
  return plist3(MW_PLIST_PRE_FIRST_FILE, A(path), A(out), third);
}
int app_plist_first_mark(char16_t* out, mw_arg second, int32_t* index) {
  return plist3(MW_PLIST_FIRST_MARK, A(out), second, A(index));
}
int app_plist_last_mark(char16_t* out, mw_arg second, int32_t* index) {
  return plist3(MW_PLIST_LAST_MARK, A(out), second, A(index));
}
int app_plist_mark_count() { return plist(MW_PLIST_MARK_COUNT); }
int app_plist_cur_mark(char16_t* out, mw_arg second, int32_t* index) {
  return plist3(MW_PLIST_CUR_MARK, A(out), second, A(index));
}
// The cast goes straight from int, so a negative index is sign-extended to the full width of
// mw_arg, unlike the ids that pass through uint32_t first.
int app_plist_set_cur_mark(int index) { return plist(MW_PLIST_SET_CUR_MARK, static_cast<mw_arg>(index)); }
int app_plist_next_mark(char16_t* out, mw_arg second, int32_t* index) {
  return plist3(MW_PLIST_NEXT_MARK, A(out), second, A(index));
}
int app_plist_prev_mark(char16_t* out, mw_arg second, int32_t* index) {
  return plist3(MW_PLIST_PREV_MARK, A(out), second, A(index));
}
int app_plist_is_first_file(const char16_t* media) { return plist(MW_PLIST_IS_FIRST_FILE, A(media)); }
int app_plist_is_last_file(const char16_t* media) { return plist(MW_PLIST_IS_LAST_FILE, A(media)); }
int app_plist_get_pos(const char16_t* path) { return plist(MW_PLIST_GET_POS, A(path)); }
int app_plist_create(char16_t* out) { return plist(MW_PLIST_CREATE, A(out)); }
int app_plist_remove(const char16_t* path) { return plist(MW_PLIST_REMOVE, A(path)); }
int app_plist_remove_empty() { return plist(MW_PLIST_REMOVE_EMPTY); }
int app_plist_copy(const char16_t* src, char16_t* out) { return plist(MW_PLIST_COPY, A(src), A(out)); }
// The stream comes from app_tbs.play_stream at the moment of the call, so that field must be set
// before a playlist is opened.
int app_plist_open(const char16_t* path) { return plist(MW_PLIST_OPEN, A(path), stream_id()); }
int app_plist_close(mw_arg a, mw_arg b) { return plist(MW_PLIST_CLOSE, a, b); }
int app_plist_add_file(const char16_t* path, mw_arg a, const char16_t* media, mw_arg b) {
  // The word order is the command's layout. Callers give the first four words and the play stream
  // is added as the fifth.
  const mw_arg w[5] = {A(path), a, A(media), b, stream_id()};
  return plist(MW_PLIST_ADD_FILE, mw_arg_of(w));
}
int app_plist_cmd_2f(mw_arg w0, mw_arg w1, mw_arg w2, mw_arg w3, mw_arg w4) {
  // All five words come from the caller here; no stream id is filled in, unlike in
  // app_plist_add_file.
  const mw_arg w[5] = {w0, w1, w2, w3, w4};
  return plist(0xbd00102f, mw_arg_of(w));
}
int app_plist_remove_mark(const char16_t* path, int index) {
  return plist(MW_PLIST_REMOVE_MARK, A(path), static_cast<mw_arg>(index));
}
int app_plist_shift_forward(mw_arg a, int pos) { return plist(MW_PLIST_SHIFT_FORWARD, a, static_cast<mw_arg>(pos)); }
int app_plist_shift_backward(mw_arg a, int pos) { return plist(MW_PLIST_SHIFT_BACKWARD, a, static_cast<mw_arg>(pos)); }
int app_plist_move(mw_arg a, int from, int to) {
  return plist3(MW_PLIST_MOVE_ITEM, a, static_cast<mw_arg>(from), static_cast<mw_arg>(to));
}

int app_stream_wait_free() {
  return mw_stream_cmd(MW_STREAM_WAIT_FREE, static_cast<mw_arg>(static_cast<uint32_t>(app_tbs.usb_stream)), 0);
}

int app_aio_speed_base_set(uint32_t bitrate) {
  // By the code layout, 0xb2002011 is module 0xb2 (stream), class 2 (parameter), number 0x011. The
  // record is a local, passed by address for the length of the call.
  MW_PARAM_REC rec{0, 0xb2002011, bitrate};
  return mw_stream_cmd(MW_STREAM_SET_PARAM, static_cast<mw_arg>(static_cast<uint32_t>(app_tbs.aio_stream)),
                       mw_arg_of(&rec));
}

// Both split setters send the same recorder command and differ only in the handle, so a change of
// the code has to be made in both.
int app_rec_split_set(mw_arg value) { return QMV_recorder_cmd(0xba00106e, app_tbs.recorder, value); }
int app_rec2_split_set(mw_arg value) { return QMV_recorder_cmd(0xba00106e, app_tbs.recorder2, value); }

// Mux format 12 gives cell 5, so the id is fmt_cell[5]. Format 4 has no cell: the message is
// printed, id stays -1 and the command still goes out with 0xffffffff, so the result is the format
// layer's in both cases.
int app_mux_format_param(uint32_t mux_format, mw_arg value) {
  const int cell = cell_of(mux_format);
  int32_t id = -1;
  if (cell < 0) {
    printk("Recorder no support this mux_format");
  } else {
    id = app_tbs.fmt_cell[cell];
  }
  return QMV_format_cmd(0xb3001205, static_cast<mw_arg>(static_cast<uint32_t>(id)), value);
}
