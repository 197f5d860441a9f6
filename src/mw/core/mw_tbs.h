// Command entries of the text-based sharing components: the DPOF print
// orders (module 0xbe) and the text playlists (module 0xbd), each one
// implementation in its registry slot.
#pragma once

#include <cstdint>

#include "src/mw/core/mw_types.h"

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
  MW_DPOF_CONFIGURE = 0xbe001002,     // p1 {enabled, -, -, creator text or NULL}
  MW_DPOF_DISABLE = 0xbe001003,
  MW_DPOF_OP3 = 0xbe001004,
  MW_DPOF_OP4 = 0xbe001005,
  MW_DPOF_SET_CREATOR = 0xbe001006,   // p1 text
  MW_DPOF_LOAD = 0xbe001007,          // p1 a path on the drive: its AUTPRINT.MRK
  MW_DPOF_REMOVE_ORDER = 0xbe001008,  // p1 {image path, write now}
  MW_DPOF_SET_ORDER = 0xbe001009,     // p1 {image path, quantity, print type, write now}
  MW_DPOF_GET_QTY = 0xbe00100a,       // p1 image path
  MW_DPOF_TOTAL = 0xbe00100b,
  MW_DPOF_CLEAR = 0xbe00100c,         // every order cleared, the file written
};
// The same for the playlists with 0xbd001001-0xbd001005 (a second
// registration gives -1). Without an implementation 0xbd001002 and
// 0xbd001003 give -1 silently, every other code prints "No Playlist was
// registered." and gives -1.
int QMV_plist_cmd(uint32_t code, mw_arg p1, mw_arg p2);

// Sorts, in place and ascending (unsigned), the numbers at positions low to
// high of a counted list: a record whose first word is the count, the
// numbers after it (position 0 is the word after the count). A heap sort;
// nothing happens when high <= low. Any context.
void plist_heap_sort(uint32_t* list, uint32_t low, uint32_t high);
