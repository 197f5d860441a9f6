// Module state of a stream or format implementation and its instances.
//
// Each implementation keeps one MW_IMPL_STATE beside its operations table:
// initialised flag, maximum instances, module mutex, and the instance array
// (maximum x record size from pool 1, zeroed at init). Instance records
// begin with MW_INST_HDR. Open and close take the module mutex; instance
// I/O takes none. Task context.
//
// Failures follow the middleware's convention: the implementation's log
// line, then its error code 0xMM003nnn posted with parameters 0, 0, then -1
// (mw_impl_fail).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_code.h"

struct MW_IMPL_STATE {
  uint8_t inited;
  uint8_t max_inst;
  uint16_t mutex;
  void* inst;         // max_inst records of rec_size bytes
  uint32_t rec_size;  // at least sizeof(MW_INST_HDR)
  uint32_t module;    // module byte of the error codes (0xb2 streams, 0xb3 formats)
};

struct MW_INST_HDR {
  uint16_t index;
  uint16_t in_use;
};

// Creates the module state once. Errors (logged as "<tag>: ..." and posted):
// 0x000 initialised twice, 0x001 no mutex, 0x00a no memory for the
// instances. 0 or -1.
int mw_impl_init(MW_IMPL_STATE* st, const char* tag);
// Changes the maximum instances; only before init (-1 after).
int mw_impl_set_max(MW_IMPL_STATE* st, uint8_t max_inst);
// Takes the first free instance record (zeroed but for its index) under the
// module mutex; NULL after error 0x003 "<tag>: too many instances".
void* mw_impl_take(MW_IMPL_STATE* st, const char* tag);
// Gives a record back under the module mutex; -1 for a record that is not
// one of the module's.
int mw_impl_give(MW_IMPL_STATE* st, void* rec);
// The record of instance i (NULL beyond the maximum or before init).
void* mw_impl_record(const MW_IMPL_STATE* st, uint32_t i);
// Instances in use.
uint32_t mw_impl_in_use(const MW_IMPL_STATE* st);

// Prints text, posts error n of the module with parameters 0, 0; -1.
int mw_impl_fail(uint32_t module, uint32_t n, const char* text);
