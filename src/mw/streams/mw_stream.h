// The stream framework: the stream command entry (module 0xb2) and the
// stream contexts that tie a caller to an open stream instance.
//
// A stream implementation is a STREAM_DESC table registered with 0xb2001001;
// its id is its registry slot. Callers take a STREAM_CONTEXT, open it through
// the table's open (which stores its instance in the context) and do I/O
// through the table. Task context; the registry and the contexts take no
// lock (each implementation serialises its instances with its own mutex).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_STREAM_CONTEXTS = 6,
  MW_STREAM_WAIT_FREE = 0xb2001008,
};

// The stream command entry's registry commands (below).
enum : uint32_t {
  MW_STREAM_REGISTER = mw_cmd(MW_MOD_STREAM, MW_REG_REGISTER),    // 0xb2001001
  MW_STREAM_GET = mw_cmd(MW_MOD_STREAM, MW_REG_GET),              // 0xb2001002
  MW_STREAM_CLEAR = mw_cmd(MW_MOD_STREAM, MW_REG_CLEAR),          // 0xb2001003
  MW_STREAM_SET_PARAM = mw_cmd(MW_MOD_STREAM, MW_REG_SET_PARAM),  // 0xb2001004
  MW_STREAM_GET_PARAM = mw_cmd(MW_MOD_STREAM, MW_REG_GET_PARAM),  // 0xb2001005
};

// mw_stream_cmd (code, p1, p2):
//   0xb2001001 register (p1 STREAM_DESC*, p2 int* id): 0; -1 when 15 are
//              registered ("Too many MW stream implementation were
//              registered."); a failing init gives *id = -1 and 0.
//   0xb2001002 get (p1 id, p2 const STREAM_DESC** out): 0, or -1 with "MW
//              didn't have such stream implementation -- %d".
//   0xb2001003 clear (p1 address of the caller's table cell): the cell := 0; 0.
//   0xb2001004 / 0xb2001005 set / get (p1 id, p2 MW_PARAM_REC*): the
//              stream's set or get; id -1 gives "MW_STREAM id not yet
//              assign -- %d" and -1, another unknown id -1 as for get.
//   any other  (p1 id, p2 parameter): the stream's func (code, p2, 0) and
//              its result; unknown ids as for set.
int mw_stream_cmd(uint32_t code, mw_arg p1, mw_arg p2);

// The first free of the 6 stream contexts, both words zeroed; NULL with
// "OUT OF STREAM_CONTEXT".
STREAM_CONTEXT* stream_context_get();
// Gives a context back (both words zeroed); -1 with "stream context release
// fail" for a pointer that is not one of the 6.
int stream_context_release(STREAM_CONTEXT* ctx);

// Frees every stream context (power-on state).
void mw_stream_reset();
