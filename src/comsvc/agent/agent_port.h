/*
 * The debug agent's message ports: request/reply exchanges between ports on
 * the target and on the host over the agent link (agent_link.h), with
 * fragmentation, duplicate suppression and the peer-restart rule; the
 * receiving task that feeds the ports; the service reset hooks; and the
 * agent's start-up.
 *
 * Message header (24 bytes, little-endian) at the start of every data
 * packet: {type 1 request / 2 reply / 4 error reply / 8 no such port,
 * destination port (the called port in a reply), fragment length, largest
 * reply (request) or answered sequence (reply), sequence, 0, sender's node
 * address (32), fragments following (32), message identifier, 0}.
 *
 * Target ports: 1 "DBG", 2 "brs", 4 "vtty_agent_server". Host ports:
 * 0x4001 host files, 0x4002 terminal.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AGENT_NODE 0x11223344u       /* own node address */
#define AGENT_NODE_LOCAL 0x7f000001u /* marks deliveries on the target itself */
#define AGENT_PORT_MAX 32767u
#define AGENT_DEST_TARGET 0x10000u /* agent_call: a target port */
#define AGENT_MSG_REQUEST 1u
#define AGENT_MSG_REPLY 2u
#define AGENT_MSG_ERROR 4u
#define AGENT_MSG_NO_PORT 8u
#define AGENT_DUP_WINDOW 10
#define AGENT_HOOKS 10
#define AGENT_HOST_FILES 0x4001u
#define AGENT_HOST_TERMINAL 0x4002u

/* Last error codes. */
#define AGENT_ENOPORT (-1)
#define AGENT_EARG (-2)
#define AGENT_ENOREPLY (-3)
#define AGENT_EBUSY (-5)
#define AGENT_ELINK (-6)
#define AGENT_ENOMEM (-7)
#define AGENT_ELOCK (-100)
#define AGENT_EDEST (-101)
#define AGENT_EANSWER (-103)

/* Clears the port table, starts the link, creates the locks. 0 or -1. */
int agent_ports_init(uint32_t unused);
/* The port number (number 0: the lowest free one), or 0 with the last
 * error set. */
int agent_port_open(uint32_t number, const char* name);
int agent_port_close(uint32_t number);
int agent_port_number(const char* name);
/* name must hold 32 bytes. */
int agent_port_name(uint32_t number, char* name);
int32_t agent_last_error(void);
uint32_t agent_max_message(void);

/* A call to a port: + reply length (normal reply), - reply length (error
 * reply), or a negative error. destination: port in bits 0-15, bits 16-31
 * 0 for a host port or AGENT_DEST_TARGET. */
int agent_call(uint32_t destination, uint32_t req_len, const void* req, uint32_t reply_cap, void* reply);
/* Receives the next request on a port: its length, or a negative error.
 * reply_addr gets {node, sequence} for agent_reply. */
int agent_recv(uint32_t port, uint32_t capacity, void* buffer, uint32_t* largest_reply, uint32_t reply_addr[2]);
int agent_reply(uint32_t node, uint32_t seq, uint32_t length, const void* data);
int agent_reply_error(uint32_t node, uint32_t seq, uint32_t length, const void* data);

/* No agent communication half done while held (the debugger holds them
 * around suspending a task). */
void agent_comm_lock(void);
void agent_comm_unlock(void);

/* Service reset hooks: {id, function(arg) -> 0 done, else call again}. */
typedef int (*agent_hook_fn)(int arg);
typedef struct agent_hook {
  int id;
  agent_hook_fn fn;
} agent_hook;
int agent_hook_register(int id, agent_hook_fn fn);
const agent_hook* agent_hook_find(int id);

void agent_receiver_task(VP_INT unused);

/* The agent's heap. */
void* agent_alloc(uint32_t size);
void agent_free(void* block);

/* The init task's start-up of the agent: the ports, the receiving task
 * (started at once) and the service tasks. 0, or -1 when a step failed. */
int agent_start(void);

/* The agent's shared buffer (console set-up, step 1). */
#define AGENT_SHARED_SIZE 0x400u
void agent_shared_init(void);
uint8_t* agent_shared_buffer(void);

/* The agent's handler of CPU exceptions 1-4 until main_task installs the
 * firmware's own: reports the exception and its address, flushes the log
 * and halts. */
void agent_exc_handler(EXCNO excno, const T_EXCINF* info);

#ifdef __cplusplus
}
#endif
