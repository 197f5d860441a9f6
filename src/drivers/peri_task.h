/*
 * The peripheral task: moves peripheral events out of interrupt context.
 *
 * The interrupt handlers of the UART, ADC, SPI-slave and IR drivers post
 * small messages into one data queue of 128 words; peri_task (priority 16)
 * takes them out and calls the client function with the event's data at
 * task level, one call at a time. A message is a run of words, the first
 * being its type:
 *
 *   type 1 (UART)      function, byte              -> function(byte & 0xff)
 *   type 2 (ADC)       function, mask, s3,s2,s1,s0 -> function(mask, s0, s1, s2, s3)
 *   type 3 (IR)        function, code              -> function(code)
 *   type 4 (SPI slave) function                    -> function(function's address)
 *
 * A message is queued whole or not at all: when the queue lacks room for all
 * of its words it is dropped and the dispatcher logs
 * "peri_task_dispatch_<source>() queue overflow!". The queue holds 42 UART
 * or IR messages, 18 ADC messages or 128 SPI-slave messages.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PERI_TASK_PRI 16
#define PERI_TASK_STACK 1024u
#define PERI_QUEUE_WORDS 128u

/* Message types (first word of a message). */
#define PERI_MSG_UART 1
#define PERI_MSG_ADC 2
#define PERI_MSG_IR 3
#define PERI_MSG_SPI_SLAVE 4

/* Words of one message, its type included. */
#define PERI_MSG_UART_WORDS 3u
#define PERI_MSG_ADC_WORDS 7u
#define PERI_MSG_IR_WORDS 3u
#define PERI_MSG_SPI_SLAVE_WORDS 2u

typedef void (*peri_uart_fn)(uint32_t byte);
typedef void (*peri_adc_fn)(uint32_t mask, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3);
typedef void (*peri_ir_fn)(uint32_t code);
/* Called with its own address. */
typedef void (*peri_spi_slave_fn)(VP_INT self);

/* Task context, once at start-up (right after the interrupt table): clears
 * the task's static area, creates the queue and the task ("peri_task",
 * priority 16, 1024-byte static stack, started at once, extended
 * information = the caller's id) and sleeps until the task has come up.
 * Returns 0; -1 when the queue or the task cannot be created (logged).
 * Once the task runs, a further call does nothing and returns 0. */
int peri_task_start(void);

/* Interrupt handler context (task context is accepted too). Queue one
 * event for the task; a message that does not fit whole is dropped and its
 * overflow text printed. fn may not be NULL (a NULL fn is dropped without a
 * message). samples: the four sample words, word 0 first. */
void peri_task_dispatch_uart(peri_uart_fn fn, uint32_t byte);
void peri_task_dispatch_adc(peri_adc_fn fn, uint32_t mask, const uint32_t samples[4]);
void peri_task_dispatch_ir(peri_ir_fn fn, uint32_t code);
void peri_task_dispatch_spi_slave(peri_spi_slave_fn fn);

/* The task's id and its queue's id (0 before peri_task_start), for the
 * diagnostics and tests. */
ID peri_task_id(void);
ID peri_task_queue_id(void);

#ifdef __cplusplus
}
#endif
