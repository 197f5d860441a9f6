// The registry side of the DMF (media file database) implementations: the
// DMF command entry (module 0xbc), instance records per drive and type, and
// the routing of the database commands to an implementation. The command
// set itself belongs to the implementations (the DCF database and others).
// Task context; no lock.
#pragma once

#include <cstdint>

#include "src/mw/core/mw_code.h"
#include "src/mw/core/mw_types.h"

enum : uint32_t {
  MW_DMF_INSTANCES = 20,
};

// Creation record of 0xbc001002 (the implementation receives it whole).
struct MW_DMF_CREATE {
  uint16_t drive;  // drive letter
  uint32_t type;   // root type 0 still, 1 sound, 2 movie, 3 all four
  uint32_t impl;   // implementation id 0..2
  mw_arg extra;    // for the implementation
};

// The instance handle of a routed command: {drive, root type (low 16 bits)}.
struct DMF_ID_PARAM {
  uint32_t drive;
  uint32_t type;
};

// The default path string "X:" that 0xbc001004 and the routing rewrite to
// the root drive's letter.
extern char16_t mw_dmf_default_path[3];

// Stores the table in the DMF slot of the id in *id (0xff: the
// implementation's init chooses and writes it). An id of 3 or more (not
// 0xff) prints "mw_dmf_register: Invalid DMF id: %d" and gives -1. Returns
// init's result (negative: nothing stored).
int mw_dmf_register(const MW_DMF_OPS* table, int* id);

// mw_dmf_cmd (code, p1, p2):
//   0xbc001001 register (p1 table, p2 int* id)
//   0xbc001002 create an instance (p1 MW_DMF_CREATE*, p2 int* index): 0, or
//              -1 with *p2 = -1 ("Invalid DMF implementation -- %d", "Too
//              many MW dmf instance were created.")
//   0xbc001003 0
//   0xbc001004 find (p1 UTF-16 path, p2 type): implementation id, -1
//   0xbc001005 / 0xbc001006 set / get (p1 instance index, p2 two words)
//   other      mw_dmf_route
int mw_dmf_cmd(uint32_t code, mw_arg p1, mw_arg p2);
// Routes a database command to the implementation that serves the handle's
// root type on the root drive (some codes to the DCF implementation alone,
// 0xbc001031 / 0xbc001061 to every implementation with an instance there).
int mw_dmf_route(uint32_t code, const DMF_ID_PARAM* handle, mw_arg param);

// Forgets every instance record (power-on state).
void mw_dmf_reset();
