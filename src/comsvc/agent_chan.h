/*
 * The debug agent's channel to the host agent, as far as the console
 * devices use it.
 *
 * In this system the host side of the channel is the simulator's console,
 * and the channel is carried by a byte link that the console set-up plugs
 * in: UART 0 (the console UART, 115200 8N1). A virtual-terminal write sends
 * its bytes out over the link; a virtual-terminal read takes what has
 * arrived from it.
 *
 * Only the minimal functions the console set-up and "/dev/vtty" need are
 * here yet: the agent's message protocol, its channel tables with the
 * "DBG" and "brs" channels, its five tasks (agent main, "DBG" channel,
 * high-priority, "brs" channel, vtty server) and the host file service are
 * not there yet.
 */
#ifndef VIREO_COMSVC_AGENT_CHAN_H
#define VIREO_COMSVC_AGENT_CHAN_H

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AGENT_MAX_MESSAGE 1400u  /* largest message of the link, header included */
#define AGENT_MSG_HEADER 16u     /* bytes of a terminal message header */
#define AGENT_SHARED_SIZE 0x400u /* the agent's shared buffer */

/* The byte link under the channel. */
typedef struct agent_link {
  /* Sends n bytes: n, or a negative value when the link is down. */
  int (*write)(const void* data, uint32_t n);
  /* Waits for at least one byte, then takes up to n bytes that have
     * arrived: the count, or a negative value when the link is down. */
  int (*read)(void* buf, uint32_t n);
} agent_link;

/* Console set-up, step 1: points the shared buffer at its area and clears
 * it. Any context. */
void agent_shared_init(void);
/* The shared buffer (NULL before agent_shared_init). */
uint8_t* agent_shared_buffer(void);

/* Console set-up, step 2: the agent's interrupt-mask state and channel
 * state: no link, the channel's send lock created. 0, or -1 when the lock
 * cannot be created. Task context. */
int agent_chan_init(void);
/* Plugs the link in (NULL unplugs it). The pointer is kept. */
void agent_chan_attach(const agent_link* link);

/* Virtual-terminal requests of the "/dev/vtty" device. */
#define VTTY_OP_WRITE 1
#define VTTY_OP_READ 2
/* Results: a result with bits 0 and 1 both set is success. */
#define VTTY_DONE 3
#define VTTY_FAILED 4        /* bad request, or the link failed a read */
#define VTTY_NOT_CONNECTED 5 /* no link, or the link failed a write */

typedef struct vtty_request {
  uint32_t op;    /* VTTY_OP_* */
  int32_t task;   /* the calling task's id */
  int32_t* count; /* in: bytes to write or wanted; out: bytes done */
  void* data;
} vtty_request;

/* Carries one terminal request over the link. msg is the caller's message
 * buffer (at least AGENT_MSG_HEADER bytes; count + 16, at most 1400, for a
 * write). A write is sent whole under the channel's send lock, so lines of
 * different tasks never mix; a read waits for input and takes at most
 * AGENT_MAX_MESSAGE bytes. Task context. */
int vtty_io(vtty_request* req, void* msg);

/* The host file service's reset (console set-up, step 7): no current output
 * descriptor (-1). */
void hostfs_reset(void);
int hostfs_output_fd(void);

/* The agent's handler of CPU exceptions 1-4 until main_task installs the
 * firmware's own: reports the exception and its address, flushes the log
 * and halts. */
void agent_exc_handler(EXCNO excno, const T_EXCINF* info);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_COMSVC_AGENT_CHAN_H */
