/*
 * The debug agent's kernel object browser: the task brs_server on agent
 * port 2 "brs" serves the host's provider commands (class 0x20000): a
 * provider sizes a snapshot (prepare), writes it into a buffer of the agent
 * heap in DRAM (snapshot), which the host reads with the link's memory
 * reads and then has freed. Provider 1 is the kernel-object provider.
 *
 * The kernel-object provider takes its picture through the kernel's
 * reference services (this kernel's tables are not at addresses the host
 * can look up), so the state block the host may write is reported but not
 * read. Snapshot: a 27-word header, four id lists (ready queue, task timer
 * queue, cyclic and alarm handlers in the timer queue), then thirteen
 * sections {count, records} in kind order: tasks, semaphores, event flags,
 * data queues, mailboxes, mutexes, fixed-size pools, variable-size pools,
 * cyclic handlers, alarm handlers, interrupt handlers (128), CPU exception
 * handlers (8), extended service calls (none). Fields are 32-bit
 * little-endian words.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BRS_PORT 2u
#define BRS_PROVIDERS 4
#define KOBJ_STATE_WORDS 61u

/* Provider command statuses. */
#define BRS_ENOMEM (-7)
#define BRS_ERESET (-11)
#define BRS_EINDEX (-14)
#define BRS_EEMPTY (-15)
#define BRS_ECMD (-16)

typedef struct brs_provider {
  uint32_t size;   /* buffer size of the next snapshot (prepare) */
  uint32_t active; /* 1 after prepare, 0 after close */
  uint32_t* state; /* the provider's state block */
  uint32_t state_size;
  void (*close)(void);
  void (*prepare)(void);
  uint32_t (*available)(void);
  void (*reset)(void);
  uint8_t* (*snapshot)(uint8_t* buffer);
} brs_provider;

/* Task body (priority 5, stack 0x700). */
void brs_server(VP_INT unused);
/* Serves one provider request (words of the request; reply address): the
 * 12-byte reply {status, value 1, value 2} is sent. */
void brs_provider_command(const uint32_t* req, uint32_t words, const uint32_t reply_addr[2], uint32_t largest);
/* Registers brs_provider_reset as hook 3; the browser idle. */
void brs_provider_init(void);
/* Service hook 3: -1 while a provider command runs, else resets every
 * provider and returns 0. */
int brs_provider_reset(int unused);

void kobj_prepare(void);
uint8_t* kobj_snapshot(uint8_t* buffer);

#ifdef __cplusplus
}
#endif
