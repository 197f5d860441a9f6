// The asynchronous-operation manager: long operations that must not block
// the application main loop, reported to the application queue with
// HMSG_ASYNC_OPR_FINISH (done) or HMSG_ASYNC_OPR_FAILED.
//
// The minimal form until the application framework exists: only the
// format of a drive (0xc1001004) and the firmware update (0xc1001006) are
// in the table, and they run in the caller's task rather than in the "APP
// Async Operation Manager" task; the outcome is posted with app_msg_send
// as the task would post it.
#pragma once

#include <stdint.h>

#define APP_ASYNC_FORMAT 0xc1001004u
#define APP_ASYNC_FW_UPDATE 0xc1001006u
#define APP_ASYNC_PATH_UNITS 64u

#ifdef __cplusplus
extern "C" {
#endif

/* The manager's start-up (its task is not there yet: the firmware update
 * runs in the caller's task). 0. */
int app_async_op_init(void);
/* Queues operation cmd with its argument and UTF-16 path (at most 63
 * units are kept). 0 when the operation was taken; -1 for a command not in
 * the table ("Invalid Command: 0x%x") or no path. The firmware update
 * (argument: the mode) runs the middleware's firmware programming command
 * on the path: 0 posts HMSG_ASYNC_OPR_FINISH, any failure
 * HMSG_ASYNC_OPR_FAILED (a result other than -1 is also logged
 * "firmware_update: non handdle state!!(ret=%d)"). The format (path: the
 * drive, its first unit the letter) formats the card manager's slot of the
 * drive index with ff_format: HMSG_ASYNC_OPR_FINISH when formatted,
 * HMSG_ASYNC_OPR_FAILED when the slot holds no medium or a write-protected
 * one, for drive R: and when the format fails. */
int APP_async_cmd(uint32_t cmd, uint32_t arg, const char16_t* path);

#ifdef __cplusplus
}
#endif
