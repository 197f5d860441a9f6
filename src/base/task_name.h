// The task-name table: the kernel keeps no task names, so every module names
// each task it creates here, right after acre_tsk.
#pragma once

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TASK_NAME_COUNT 96 /* task ids 1..96 */
#define TASK_NAME_SIZE 128 /* 127 characters and the NUL */

/* Clears every entry (kernel start). */
void task_name_table_init(void);

/* Stores name (at most 127 characters) for task id; id 0 is the calling
 * task (nothing when the kernel cannot tell it). NULL names and ids outside
 * 1..96 do nothing. Takes no lock: one writer per task, at its creation. */
void task_set_name(ID id, const char* name);

/* The name of task id (0: the calling task), or "?" when the id cannot be
 * resolved, is outside 1..96 or has no name. */
const char* task_get_name(ID id);

#ifdef __cplusplus
}
#endif
