// Command entries of the text-based sharing components: the DPOF print
// orders (module 0xbe) and the text playlists (module 0xbd), each one
// implementation in its registry slot.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

// Operations of a DPOF or playlist implementation, six slots.
struct MW_TBS_OPS {
  int (*init)();
  int (*op1)(mw_arg p1);
  int (*op2)(mw_arg p1);
  int (*op3)(mw_arg p1);
  int (*op4)(mw_arg p1);
  int (*cmd)(uint32_t code, mw_arg p1, mw_arg p2);
};

// 0xbe001001 registers table p1 (init first; stored when init gives 0 or
// more; init's result; -1 with "DPOF has been registered." when one is);
// 0xbe001002-0xbe001005 call operations 1-4 with p1; any other code calls
// operation 5 with (code, p1, p2). Without an implementation every code but
// the registration prints "No DPOF was registered." and gives -1.
int mw_dpof_cmd(uint32_t code, mw_arg p1, mw_arg p2);
enum : uint32_t {
  MW_DPOF_REGISTER = 0xbe001001,
  MW_DPOF_CONFIGURE = 0xbe001002,  // p1 {enabled, -, -, creator text or NULL}
  MW_DPOF_DISABLE = 0xbe001003,
  MW_DPOF_OP3 = 0xbe001004,
  MW_DPOF_OP4 = 0xbe001005,
  MW_DPOF_SET_CREATOR = 0xbe001006,   // p1 text
  MW_DPOF_LOAD = 0xbe001007,          // p1 a path on the drive: its AUTPRINT.MRK
  MW_DPOF_REMOVE_ORDER = 0xbe001008,  // p1 {image path, write now}
  MW_DPOF_SET_ORDER = 0xbe001009,     // p1 {image path, quantity, print type, write now}
  MW_DPOF_GET_QTY = 0xbe00100a,       // p1 image path
  MW_DPOF_TOTAL = 0xbe00100b,
  MW_DPOF_CLEAR = 0xbe00100c,  // every order cleared, the file written
};
// The same for the playlists with 0xbd001001-0xbd001005 (a second
// registration gives -1). Without an implementation 0xbd001002 and
// 0xbd001003 give -1 silently, every other code prints "No Playlist was
// registered." and gives -1.
int QMV_plist_cmd(uint32_t code, mw_arg p1, mw_arg p2);
// The playlist commands (0xbd001010-0xbd00103a: the text playlists' set; the
// codes between that have no name are not handled and give -1).
enum : uint32_t {
  MW_PLIST_REGISTER = 0xbd001001,
  MW_PLIST_OP1 = 0xbd001002,
  MW_PLIST_OP2 = 0xbd001003,
  MW_PLIST_OP3 = 0xbd001004,
  MW_PLIST_OP4 = 0xbd001005,
  MW_PLIST_CONFIGURE = 0xbd001010,  // {folder, prefix, extension, digits}
  MW_PLIST_SCAN_FOLDER = 0xbd001011,
  MW_PLIST_GET_CUR = 0xbd001012,
  MW_PLIST_SET_CUR = 0xbd001013,
  MW_PLIST_FIRST = 0xbd001014,  // first playlist (p1 name out)
  MW_PLIST_LAST = 0xbd001015,
  MW_PLIST_NEXT = 0xbd001016,  // wrapping to the first
  MW_PLIST_PREV = 0xbd001017,  // wrapping to the last
  MW_PLIST_GET_POS = 0xbd001018,
  MW_PLIST_PRE_FIRST_FILE = 0xbd001019,  // the first media file of a list that need not be current
  MW_PLIST_FIRST_MARK = 0xbd00101a,      // {name out, -, index out}
  MW_PLIST_LAST_MARK = 0xbd00101b,
  MW_PLIST_CUR_MARK = 0xbd00101c,
  MW_PLIST_SET_CUR_MARK = 0xbd00101d,  // p1 global mark index
  MW_PLIST_NEXT_MARK = 0xbd00101e,
  MW_PLIST_PREV_MARK = 0xbd00101f,
  MW_PLIST_IS_FIRST_FILE = 0xbd001020,
  MW_PLIST_IS_LAST_FILE = 0xbd001021,
  MW_PLIST_CREATE = 0xbd001022,
  MW_PLIST_REMOVE = 0xbd001023,
  MW_PLIST_COUNT = 0xbd001024,
  MW_PLIST_REMOVE_EMPTY = 0xbd001025,
  MW_PLIST_COPY = 0xbd001026,
  MW_PLIST_OPEN = 0xbd001027,  // p1 playlist path, p2 stream id
  MW_PLIST_CLOSE = 0xbd001028,
  MW_PLIST_GET_READ_ONLY = 0xbd001029,
  MW_PLIST_SET_READ_ONLY = 0xbd00102a,
  MW_PLIST_SET_TITLE = 0xbd00102b,
  MW_PLIST_GET_TITLE = 0xbd00102c,
  MW_PLIST_FILE_TIME = 0xbd00102d,   // p2 six words out: year .. second
  MW_PLIST_MARK_COUNT = 0xbd00102e,  // of the open list
  MW_PLIST_ADD_FILE = 0xbd001030,    // {playlist path, -, media path, -}: the last play item
  MW_PLIST_REMOVE_MARK = 0xbd001031,
  MW_PLIST_SHIFT_FORWARD = 0xbd001033,
  MW_PLIST_SHIFT_BACKWARD = 0xbd001034,
  MW_PLIST_MOVE_ITEM = 0xbd001035,  // {-, from, to}
  MW_PLIST_GET_CONFIG = 0xbd001038,
  MW_PLIST_SET_MARK = 0xbd001039,
  MW_PLIST_MARK_VPTS = 0xbd00103a,  // the play-item time of a time within a media file
  // Posted when the 999 playlist numbers are used up.
  MW_PLIST_MSG_IDS_FULL = 0xbd000005,
};

// Sorts, in place and ascending (unsigned), the numbers at positions low to
// high of a counted list: a record whose first word is the count, the
// numbers after it (position 0 is the word after the count). A heap sort;
// nothing happens when high <= low. Any context.
void plist_heap_sort(uint32_t* list, uint32_t low, uint32_t high);
