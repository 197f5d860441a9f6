// Text playlists: UTF-16LE text files MISC\pList0001.pls ... on the root
// drive, each an ordered list of media files (play items, a movie with its
// split parts, sizes and 90 kHz time ranges) and a list of MARK-IN times per
// play item. The component keeps the sorted ids of the root drive's
// playlists, a current playlist and, while one is open, the current play
// item and mark item. Reached through QMV_plist_cmd (module 0xbd).
//
// File layout: line 1 "#<title>|" and ten hexadecimal fields each followed
// by "|"; then one play-item line per file, then one mark-item line per
// file. Every line ends with CR LF; a line's length L (8 hex digits) opens
// and closes it, so a reader steps forwards and backwards without scanning.
// Positions are byte offsets from the start of the file.
//
// Contexts: task context of the command's sender; no lock (callers use the
// playlists from one task at a time).
#pragma once

#include <cstdint>

#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  TPLIST_MAX_IDS = 999,
  TPLIST_WINDOW = 256,     // characters of a cache buffer
  TPLIST_NAME_UNITS = 66,  // media and playlist paths handed out (with the terminator)
  TPLIST_TITLE_MAX = 20,
  TPLIST_INFO_CHARS = 88,  // the ten fields with their separators and CR LF
  TPLIST_PI_HEAD = 24,     // bytes from a play item's start to its name
  TPLIST_PART_CHARS = 27,
  TPLIST_MARK_CHARS = 17,
};

// Line 1 in memory.
struct tplist_info {
  uint64_t mk_start;  // first mark-item line, 0 while none
  uint64_t data_end;  // just past the last mark-item line
  uint64_t pi_start;  // first play-item line, 0 while none
  uint64_t pi_end;    // just past the last play-item line
  uint32_t width, height;
  uint8_t frame_rate[8];  // IEEE 754 double, little-endian
  uint32_t audio;         // audio word of the movie fields; never written
  uint16_t value2;
  uint16_t marks;
  uint16_t items;
  uint16_t title_len;  // characters of the title token including '#'
};

struct tplist_pi_ele {
  uint32_t pos;  // byte position of the triple
  uint32_t size, in, out;
  uint16_t part;
};

struct tplist_pi_item {
  uint64_t pos;
  uint64_t name_pos;  // pos + 24
  uint32_t len;       // L in characters
  uint16_t media_idx;
  uint16_t line_idx;
  uint16_t parts;
  uint16_t name_len;
  tplist_pi_ele ele;
  uint8_t type;
};

struct tplist_mark_ele {
  uint64_t pos;
  uint32_t time;
  uint16_t part;
  uint16_t idx;  // within its item
  uint8_t flag;
};

struct tplist_mark_item {
  uint64_t pos;
  uint32_t len;
  uint32_t first;  // global index of the item's first mark
  tplist_mark_ele ele;
  uint16_t count;
  uint16_t idx;
};

struct tplist_cache_data {
  uint64_t pos;
  uint32_t total, used, valid;
  char16_t* buf;  // TPLIST_WINDOW characters
};

struct tplist_ctrl {
  uint32_t digits;
  int32_t cur;
  int32_t count;
  int32_t files;
  uint32_t dcf_fdig, dcf_ddig, dcf_plen;
  uint32_t configured;
  uint32_t stream;
  uint32_t* ids;  // [0] count, [1..999] ascending
  FF_FILE* list;
  tplist_info info;
  tplist_cache_data mk_cache, pi_cache;
  tplist_pi_item pi;
  tplist_mark_item mk;
  char16_t folder[32];
  char16_t ext[4];
  char16_t prefix[9];
  char16_t eol[3];
  char16_t sep[2];
};

extern tplist_ctrl* G_tplist;
// The table registered with 0xbd001001.
extern const MW_TBS_OPS tplist_ops;

// ---- files, text and lines ----
int tplist_init();
int list_to_filename(int id, char16_t* out);
int tplist_fn_to_id(const char16_t* name, uint32_t folder_digits, uint32_t file_digits);
int uitohex(uint32_t value, char16_t* out, uint32_t n);
uint32_t hextoui(const char16_t* text);
int tplist_scan_folder();
int get_list_info(const char16_t* name);
int tplist_get_plist_info(FF_FILE* f, tplist_info* info);
// name: TPLIST_NAME_UNITS units or NULL.
int tplist_get_pi_item(FF_FILE* f, tplist_pi_item* pi, char16_t* name);
int tplist_get_mark_item(FF_FILE* f, tplist_mark_item* mk);
int get_pi_ele(FF_FILE* f, tplist_pi_ele* ele);
int get_mark_ele(FF_FILE* f, tplist_mark_ele* ele);
int tplist_write_plist_info(FF_FILE* f, const tplist_info* info);
int tplist_write_pi_item(FF_FILE* f, tplist_pi_item* pi, const char16_t* media);
int tplist_write_mark_item(FF_FILE* f, tplist_mark_item* mk);
int tplist_copy_mark_section(FF_FILE* src, uint64_t spos, FF_FILE* dst, uint64_t dpos, uint64_t bytes);
uint32_t tplist_count_marks_before(FF_FILE* f, const tplist_info* info, tplist_mark_item* mk);
int tplist_get_media_info(tplist_info* info, const char16_t* media, void* media_info);
int tplist_get_file_in_out_time(const char16_t* media, uint32_t* in, uint32_t* out);
int tplist_flush_list(const char16_t* path);
int tplist_pre_get_first_file(const char16_t* path, char16_t* name);
int tplist_is_card_WP(char16_t letter);

// ---- commands and navigation ----
// The playlist command set: 0xbd001010 + n, n 0 to 0x2a.
using PLIST_CMD = uint32_t;
constexpr PLIST_CMD PLIST_CMD_FIRST = MW_PLIST_CONFIGURE;
constexpr PLIST_CMD PLIST_CMD_LAST = MW_PLIST_MARK_VPTS;
int tplist_cmd(PLIST_CMD code, mw_arg p1, mw_arg p2);
// 1 when the media file is the first (last) play item of the current
// playlist, else 0 (also without a playlist or a path).
int tplist_is_first_file(const char16_t* media);
int tplist_is_last_file(const char16_t* media);
// Play-item time (out) of a time within a media file: 0, 1 for a still or
// sound file (out 0), -1.
int tplist_get_mark_vpts(const char16_t* media, uint32_t time, uint32_t* out);
int tplist_open(const char16_t* path, uint32_t stream);
int tplist_close();

// ---- editing ----
int tplist_add_file(const char16_t* path, const char16_t* media);
int tplist_remove_file(int pos);
int tplist_shift_file_forward(int pos, int target);
int tplist_shift_file_backward(int pos, int target);
int tplist_set_mark(const char16_t* media, int index, const uint32_t* rec);
int tplist_remove_mark(const char16_t* path, int index);

// ---- shared helpers of the three files ----
// Reads up to n characters at byte position pos: the number read, -1 when
// the seek fails.
int tplist_read_chars(FF_FILE* f, uint64_t pos, char16_t* out, uint32_t n);
// Writes n characters at pos: 0, -1.
int tplist_write_chars(FF_FILE* f, uint64_t pos, const char16_t* s, uint32_t n);
// Copies bytes in 256-character chunks: 0, -1.
int tplist_copy_range(FF_FILE* src, uint64_t spos, FF_FILE* dst, uint64_t dpos, uint64_t bytes);
// The 8 hex digits that end 10 characters before byte position end (the
// trailing L of the line before); 0 when unreadable.
uint32_t tplist_trailing_len(FF_FILE* f, uint64_t end);
// Resets the working records (title length kept when keep_title).
void tplist_reset_records(bool keep_title);
// The current root drive's letter, 0 when none.
char16_t tplist_root_letter();
// A work file name: path + suffix into out (TPLIST_NAME_UNITS + 8 units); false when too long.
bool tplist_work_name(const char16_t* path, const char16_t* suffix, char16_t* out, int keep = -1);
// Closes the list and the work file, deletes the list, moves the work file
// to its name and opens it "r+" as the open list: 0, -1 (no list open).
int tplist_replace(const char16_t* path, FF_FILE* work, const char16_t* work_name, const char* fail_text);
// Makes play item idx (and its mark item) current, from the first: 0, -1.
int tplist_goto_file(uint32_t idx);
// Makes global mark index current: 0, -1.
int tplist_goto_mark(uint32_t index);
// The path of the current playlist (TPLIST_NAME_UNITS): 0, -1.
int tplist_get_cur_plist(char16_t* out);
// Case-insensitive compare of a media path (drive prefix removed) with a name.
bool tplist_same_media(const char16_t* media, const char16_t* name);
// The name of part n of a DCF movie (the two characters before the file
// number replaced by n; needs get_list_info first): false when it cannot be.
bool tplist_part_name(const char16_t* name, uint32_t n, char16_t* out);
// 1 when the open file f holds a play item whose media and parts are on the
// drive as recorded, 0 when none does, -1 when line 1 cannot be read.
int tplist_check_list_status(FF_FILE* f);
// Forgets the component (power-on state of the tests' machines).
void tplist_reset();
