/*
 * The debug agent's virtual terminal: "/dev/vtty" (the standard streams)
 * reaches a terminal window on the host through the host's terminal port
 * (0x4002); the task vtty_agent_server serves the host's requests on
 * target port 4.
 *
 * Terminal message: four 32-bit words {command, or 1 done / 2 refused in a
 * reply; host handle; target task id; byte count}, data behind them.
 * Commands to the target: 3 connect, 4 disconnect, 5 open a channel, 8
 * close it, 10 data for a pending read. To the host: 6 write, 7 read, 9
 * the target disconnected.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VTTY_PORT 4u
#define VTTY_CHANNELS 9
#define AGENT_MSG_HEADER 16u /* bytes of a terminal message header */

#define VTTY_CMD_DONE 1u
#define VTTY_CMD_REFUSED 2u
#define VTTY_CMD_CONNECT 3u
#define VTTY_CMD_DISCONNECT 4u
#define VTTY_CMD_OPEN 5u
#define VTTY_CMD_WRITE 6u
#define VTTY_CMD_READ 7u
#define VTTY_CMD_CLOSE 8u
#define VTTY_CMD_GONE 9u
#define VTTY_CMD_DATA 10u

/* I/O requests of the "/dev/vtty" device. */
#define VTTY_OP_WRITE 1
#define VTTY_OP_READ 2
/* Results: a result with bits 0 and 1 both set is success. */
#define VTTY_DONE 3
#define VTTY_FAILED 4        /* no channel, a read pending, unknown operation, refused */
#define VTTY_NOT_CONNECTED 5 /* no host terminal, or a write failed */

typedef struct vtty_request {
  uint32_t op;    /* VTTY_OP_* */
  int32_t task;   /* the calling task's id */
  int32_t* count; /* in: bytes to write or wanted; out: bytes done */
  void* data;
} vtty_request;

/* Carries one terminal request to the host. msg is the caller's message
 * buffer (at least 16 bytes). Task context; blocks until the host answers
 * (a read: until its data came). */
int vtty_io(vtty_request* req, void* msg);
/* Service hook 4: every open channel back to the free list. 0. */
int vtty_reset(int unused);
/* Task body (priority 5, stack 0x400). */
void vtty_agent_server(VP_INT unused);

#ifdef __cplusplus
}
#endif
