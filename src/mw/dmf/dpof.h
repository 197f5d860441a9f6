// DPOF print orders of the root drive's still images: a list of {print
// type, quantity, DCF index} in blocks of 64, written as MISC\AUTPRINT.MRK
// (8-bit text, CR LF lines) after changes and read back when a drive
// becomes the root drive. Reached through mw_dpof_cmd (module 0xbe).
//
// Contexts: task context; one kernel mutex guards the list.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  DPOF_JOBS = 64,
  DPOF_STD = 0,
  DPOF_IDX = 0x200000,
  DPOF_MUL = 0x400000,
  DPOF_SIZ = 0x600000,
};

struct dpof_job {
  uint32_t type;  // DPOF type number << 21
  uint32_t qty;
  uint32_t idx;  // 0 = free entry
};

struct dpof_job_block {
  dpof_job_block* next;
  uint32_t used;
  dpof_job job[DPOF_JOBS];
};

struct dpof_ctrl {
  int16_t mtx;
  uint32_t total;
  uint32_t enabled;
  uint32_t configured;
  dpof_job_block* list;
  uint16_t rev_major, rev_minor;
  char creator[32];
};

extern dpof_ctrl* G_dpof;
// The table registered with 0xbe001001.
extern const MW_TBS_OPS dpof_ops;

int dpof_init();
int dpof_configure(mw_arg p1);
int dpof_disable(mw_arg p1);
// The print-order command set of the module byte 0xbe.
using DPOF_CMD = uint32_t;
int dpof_cmd(DPOF_CMD code, mw_arg p1, mw_arg p2);
int dpof_set_order(const char16_t* path, uint32_t qty, uint32_t type);
int dpof_remove_order(const char16_t* path, uint32_t write_now);
int dpof_write_file();
int dpof_load_file(const char16_t* drive_path);
// The writer's text of the current list into buf (at most size bytes); the
// length, or -1 when it does not fit.
int dpof_format(char* buf, uint32_t size);
// Applies the lines of an AUTPRINT.MRK text (any bytes, len of them).
void dpof_parse(const char* text, uint32_t len);
// Forgets the component (power-on state of the tests' machines).
void dpof_reset();
