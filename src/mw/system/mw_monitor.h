// The monitor framework: what every middleware monitor shares. A monitor is
// a middleware module (MW_MODULE, reached with mw_module_cmd and codes of
// module byte 0xb1) that watches a running activity from a task of its own:
// one instance, an event flag whose bit 0 (ENABLE) and bit 1 (VALID) the
// task waits for, three callback slots, and the common commands (create,
// free, enable, disable, validate, invalidate, callbacks, parameters).
//
// The frame-rate monitors (frmon.h) are built on it.
//
// Contexts: commands are task-context calls; each monitor task reads the
// fields the commands write without a lock (the event flag is the only
// synchronisation).
#pragma once

#include <cstdint>

#include "kernel.h"
#include "src/base/mem_as.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MON_CMD_SET_PARAM = 0xb1001002,  // {u32 id, u32 value}
  MON_CMD_GET_PARAM = 0xb1001003,  // {u32 id, u32 pointer}
  MON_CMD_CREATE = 0xb1001004,     // pointer to the u32 handle
  MON_CMD_DELETE = 0xb1001005,
  MON_CMD_VALIDATE = 0xb1001006,
  MON_CMD_INVALIDATE = 0xb1001007,
  MON_CMD_REGISTER_CB = 0xb1001009,    // callback record
  MON_CMD_UNREGISTER_CB = 0xb100100a,  // callback record
  MON_CMD_ENABLE = 0xb100100b,
  MON_CMD_DISABLE = 0xb100100c,
  MON_CMD_CB_ON = 0xb100100d,   // slot index
  MON_CMD_CB_OFF = 0xb100100e,  // slot index
  MON_FLAG_ENABLE = 1,
  MON_FLAG_VALID = 2,
  MON_CALLBACKS = 3,
  MON_STATE_ENABLED = 0x01,  // low nibble
  MON_STATE_RUNNING = 0x10,  // the task exists
};

// Callback events.
enum : uint32_t {
  MON_EV_VDSP_LATE = 2,
  MON_EV_VDSP_EARLY = 3,
  MON_EV_VDSP_LOST = 4,
  MON_EV_AV_OFFSYNC = 5,
  MON_EV_STORAGE_LOW = 6,
};

// A callback record (owned by the registrant): the function, called with
// the event number, and its enabled word.
typedef void (*mon_callback_fn)(uint32_t event);
struct mon_callback {
  mon_callback_fn fn;
  uint32_t enabled;
};

// The fields every monitor instance has.
struct mon_common {
  int16_t task;
  int16_t flag;
  uint8_t in_use;
  uint8_t state;
};

// What a monitor tells the framework about itself.
struct mon_kind {
  const char* tag;         // log tag, "TSRA_FRMON_VDSP"
  const char* short_name;  // "frmon vdsp" (the too-many-instances line)
  const char* task_name;
  PRI run_priority;
  uint32_t stack_size;
};

// One monitor: its instance (a pool-1 block: the task's stack area, then
// the monitor's own state), the common fields and its callback slots.
struct mon_record {
  const mon_kind* kind;
  uint8_t* context;  // the instance block (nullptr until init)
  mon_common common;
  uint32_t max_instances;
  const mon_callback* cb[MON_CALLBACKS];
};

// Init operation: clears the record, allocates the zeroed context of
// stack_size + state_size bytes from pool 1 (the state follows the stack).
// -1 with "TSRA <short name> init: allocating context failed".
int mon_init(mon_record* m, const mon_kind* k, uint32_t state_size);
// The state that follows the stack area.
template <class T>
T* mon_state(const mon_record* m) {
  // The stack area is a multiple of 8 bytes of a pool block.
  return mem_as<T>(m->context + m->kind->stack_size);
}

// Create: marks the instance in use and stores the handle (index << 8 |
// module id); without a running task sets the defaults (defaults(m)),
// creates the task (priority 100, the context's stack area) and its event
// flag. -1 with "TSRA <short name> has too many instances".
int mon_create(mon_record* m, mw_arg module, uint32_t* handle, void (*defaults)(mon_record*), void (*task)(VP_INT));
// The task's first step: its running priority and the running bit.
void mon_task_start(mon_record* m);
// Waits for ENABLE and VALID: 0, or -1 after "<tag> wait ENABLE flag error".
int mon_wait_enabled(mon_record* m);
// Enable / disable; set or clear VALID (-1 with "<tag> set VALID flag
// error" / "<tag> clear VALID flag error").
int mon_enable(mon_record* m);
int mon_disable(mon_record* m);
int mon_set_valid(mon_record* m);
int mon_clear_valid(mon_record* m);
// Callback slots: register (first free; -1 when full), unregister (-1 when
// absent), enable or disable one slot's record; call every registered,
// enabled callback in slot order.
int mon_cb_register(mon_record* m, const mon_callback* cb);
int mon_cb_unregister(mon_record* m, const mon_callback* cb);
int mon_cb_enable(mon_record* m, uint32_t slot, uint32_t on);
void mon_cb_call(const mon_record* m, uint32_t event);
// The common commands: 1 when code is not one of them (the caller handles
// it), else the result in *result.
int mon_common_cmd(mon_record* m, uint32_t code, mw_arg handle, mw_arg param, int* result,
                   void (*defaults)(mon_record*), void (*task)(VP_INT));
