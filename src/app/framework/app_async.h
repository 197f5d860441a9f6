// The asynchronous operation manager: long file and system operations
// (formats, copies, moves, deletes, bulk deletes, playlist and print-order
// edits, firmware update, power-off) run in the task "APP Async Operation
// Manager" so that the application main loop keeps drawing and answering
// keys. APP_async_cmd, in the caller's task, copies the command's paths into
// one of 256 slots and posts a three-word message; the task runs the
// operations one after another in posting order and reports each outcome to
// the application queue with HMSG_ASYNC_OPR_FINISH (0xc1000000) or
// HMSG_ASYNC_OPR_FAILED (0xc1000001).
//
// Every operation reports one of the two words, except a move whose source
// equals its destination, a delete, directory removal or playlist edit
// asked to be quiet on success, and the copies asked not to report: those
// post nothing on success. A failure is always reported.
//
// Contexts: APP_async_cmd from tasks (the slot search runs under the CPU
// lock; the queue send waits while the queue is full); the operations run
// in the manager's task (priority 82) with UTF-16 paths.
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

/* APP_ASYNC_CMD: the command codes. */
enum APP_ASYNC_CMD : uint32_t {
  APP_ASYNC_COPY = 0xc1001001u,
  APP_ASYNC_MOVE = 0xc1001002u,
  APP_ASYNC_DELETE = 0xc1001003u,
  APP_ASYNC_FORMAT = 0xc1001004u,
  APP_ASYNC_SET_PROPERTY = 0xc1001005u,
  APP_ASYNC_FW_UPDATE = 0xc1001006u,
  APP_ASYNC_SHUTDOWN = 0xc1001007u,
  APP_ASYNC_RMDIR = 0xc1001008u,
  APP_ASYNC_CLEANDIR = 0xc1001009u,
  APP_ASYNC_DMF_COPY = 0xc1001021u,
  APP_ASYNC_DMF_MOVE = 0xc1001022u,
  APP_ASYNC_DMF_DELETE = 0xc1001023u,
  APP_ASYNC_DMF_DELETE_ALL = 0xc1001024u,
  APP_ASYNC_DMF_DELETE_EACH = 0xc1001025u,
  APP_ASYNC_DMF_DATE = 0xc1001026u,
  APP_ASYNC_PLIST_ADD = 0xc1001031u,
  APP_ASYNC_PLIST_MOVE = 0xc1001032u,
  APP_ASYNC_DPOF_SET = 0xc1001041u,
  APP_ASYNC_DPOF_PRINT = 0xc1001042u,
  APP_ASYNC_DBSVC_ADD = 0xc1001051u,
  APP_ASYNC_DBSVC_REBUILD = 0xc1001052u,
  APP_ASYNC_DBSVC_REMOVE = 0xc1001053u,
};

#define APP_ASYNC_SLOTS 256u
#define APP_ASYNC_PATH_UNITS 200u /* including the terminator */
#define APP_ASYNC_QUEUE 128u
#define APP_ASYNC_PRIORITY 82
#define APP_ASYNC_FORMAT_TEXT 32u

/* State of the last shutdown request (app_async_shutdown_state). */
#define APP_ASYNC_SHUTDOWN_NONE 0
#define APP_ASYNC_SHUTDOWN_PENDING 1
#define APP_ASYNC_SHUTDOWN_DONE 2
#define APP_ASYNC_SHUTDOWN_FAILED 3

#ifdef __cplusplus
extern "C" {
#endif

/* Once at system start (task context): clears the slots, creates the
 * 128-message queue and the task (created at priority 100, 12 KiB stack,
 * started at once). 0, or -1 when the queue or the task cannot be had. */
int app_async_op_init(void);
/* Forgets the queue, the task and the slots (the power-on state, for the
 * tests that boot anew). */
void app_async_op_reset(void);
/* Posts an operation (arguments as the command table says: UTF-16 paths
 * and records by address, values as words). 0 posted; -1 for a command
 * outside the table ("Invalid Command: 0x%x"), no free slot, a missing
 * path or record, or a path of 200 units or more (nothing posted). */
int APP_async_cmd(uint32_t cmd, mw_arg arg1, mw_arg arg2);
/* The format operation of the task (also callable directly in a task):
 * drive index (letter - 'A'), 8-bit parameter text. 0 formatted, -1
 * refused or failed. */
int APP_async_format(uint32_t drive_index, const char* params);
/* Slots in use (tests). */
uint32_t app_async_slots_used(void);
/* What became of the last shutdown request. */
int app_async_shutdown_state(void);
/* Operations posted and not finished yet. */
uint32_t app_async_pending(void);

/* Helpers placed with this module. */
/* 1 when the value is a usable DRAM address (not 0xdeadbeef, above
 * 0xc0000000). */
int app_is_valid_ptr(uint32_t value);
/* The DSP message tasks' creation hook: 0. */
int app_dsp_msg_task_hook(void);

#ifdef __cplusplus
}
#endif
