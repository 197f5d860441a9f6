// Recorder kinds: the module state every kind keeps and the operations
// that are the same code in every kind (create, release, set, get, mux,
// transit, wait_flag, signal_flag), parametrised by the kind's record.
//
// create, release, set and get run under the kind mutex; wait_flag blocks
// the caller's task at most the given time; signal_flag may be called from
// any task.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/recorder/core/rec_module.h"

// The head of every instance context.
struct rec_inst_hdr_t {
  uint8_t used;
  uint8_t pipe_id;
  uint8_t index;
  uint8_t state;
  int16_t flag;  // the state flag (several waiters, pattern 0)
};

struct rec_transit_ops_t {
  int (*init)();
  int (*second)();             // -1
  int (*third)(uint32_t one);  // 0 when given 1, else -1
  int (*handler)(uint32_t code, uint32_t param, int index);
};

struct rec_mux_ops_t {
  int (*init)();
  int (*handler)(uint32_t code, uint32_t param, void* slot);
};

// The kind's messages.
struct rec_kind_text_t {
  const char* too_many;
  const char* null_ctx;
  const char* wait_failed;  // printed with the kernel error (and the mask where the kind's text has it)
  const char* refer_failed;
  bool wait_mask_first;  // the wait text names the mask before the error
};

struct rec_kind_t {
  int16_t mutex;
  uint8_t initialised;
  uint8_t max_inst;
  const rec_transit_ops_t* transit;
  const rec_mux_ops_t* mux;
  void* contexts;  // max_inst contexts of ctx_size bytes, each beginning with rec_inst_hdr_t
  uint32_t ctx_size;
  rec_kind_text_t text;
};

// The instance header of index i (NULL outside the table).
rec_inst_hdr_t* rec_kind_hdr(rec_kind_t* k, int index);

int rec_kind_create(rec_kind_t* k, uint32_t pipe_id);
// Clears the instance for a later create: in use, pipeline id and state
// are zeroed, the sub-records the start-up gave the context stay, the
// state flag is back to "no transition running" (0x1000).
int rec_kind_release(rec_kind_t* k, int index);
int rec_kind_setget(rec_kind_t* k);
int rec_kind_mux(rec_kind_t* k, uint32_t code, uint32_t param, void* slot);
int rec_kind_transit(rec_kind_t* k, uint32_t code, uint32_t param, int index);
int rec_kind_wait_flag(rec_kind_t* k, int index, uint32_t mask, int32_t timeout);
int rec_kind_signal_flag(rec_kind_t* k, int index, uint32_t mask);
// 0 when all mask bits are set, -1 otherwise or when the flag cannot be read.
int rec_kind_refer(rec_kind_t* k, int index, uint32_t mask);

// Creates the kind mutex and the instance table (ctx_size x max_inst from
// pool 1, zeroed), each instance's state flag with 0x1000 set. 0 or -1.
int rec_kind_startup(rec_kind_t* k, const char* mutex_text, const char* alloc_text);
// A zeroed block from pool 1 (NULL after the message).
void* rec_alloc(uint32_t size, const char* fail_text);

// The sound kind.
extern const rec_impl_t rec_sound_impl;
extern rec_kind_t rec_sound_kind;
