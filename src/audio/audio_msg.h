/*
 * Audio message helpers and the application test task.
 *
 * The audio tasks talk through kernel data queues that carry one word: the
 * address of an audio_msg_t. A task-context send takes the record from a
 * variable-size memory pool (the receiving audio task gives it back); the
 * seven interrupt-context senders reuse eleven static records, so a record
 * is overwritten by the next send through the same sender that picks it:
 *
 *   audio_msg_isend_a  2 records: the first for 0x5401, 0x5301, 0x5701
 *   audio_msg_isend_b  2 records: the first for 0x5401
 *   audio_msg_isend_c  2 records: the first for 0x5301
 *   audio_msg_isend_d  2 records: the first for 0x5801
 *   audio_msg_isend_e/f/g  1 record each
 *   (the second record of a pair for every other code)
 *
 * The application test task ("ddce_apptest_task", priority 64) receives
 * words on its own 8-entry queue and raises the audio event 0xa1000000
 * (arguments 0, 0) for each of them.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A message code: bits 15-12 the sending node, 11-8 the receiving node,
 * 7-0 the command. Nodes: 0 control calls, 1 decode, 2 encode, 3 input,
 * 4 output, 5 DMA handlers, 6 audio clocks, 7 external codec. A task picks
 * its transition table by the sender and the row entry by the command. */
typedef uint16_t audio_msg_code;
#define AUDIO_MSG_SENDER(code) (((code) >> 12) & 0xfu)
#define AUDIO_MSG_RECEIVER(code) (((code) >> 8) & 0xfu)
#define AUDIO_MSG_COMMAND(code) ((code)&0xffu)

typedef struct audio_msg {
  audio_msg_code code; /* message code of the audio tasks */
  uint32_t param;      /* first argument */
  uintptr_t ptr;       /* second argument, often an address */
} audio_msg_t;

/* Task context. Takes a record from pool without waiting, fills it and
 * sends its address to queue (waiting while the queue is full). 0; -1 when
 * the pool has no record ("Send Audio message Error", nothing sent) or the
 * send fails (the record goes back to the pool, same text). */
int audio_msg_send(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
/* The same without waiting: a full queue is a failure (-1, the record goes
 * back). For senders that must never block on a queue, such as a task's
 * effect channel that its receiver drains only after the sender returns. */
int audio_msg_psend(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);

/* Interrupt handler context. Fill the sender's static record chosen by code
 * and send its address without waiting; pool is not used. 0; -1 when the
 * queue is full or does not exist (nothing sent). */
int audio_msg_isend_a(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_isend_b(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_isend_c(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_isend_d(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_isend_e(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_isend_f(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_isend_g(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);

/* Interrupt-context senders of the audio tasks' DMA events and clock
 * ticks. Each direction owns a set of static records that stay busy from
 * the send until the receiving task releases them (audio_msg_release), so
 * a record still queued is never overwritten; when every record of a set is
 * queued the message is dropped and counted (audio_msg_irq_lost), -1. A
 * tick whose record is still queued is not posted again (ticks coalesce).
 *   _in   receive DMA events to the input task (0x53xx)
 *   _out  transmit DMA events to the output task (0x54xx)
 *   _dec, _enc  the decode and encode ticks
 *   _tick the input, output and external-codec ticks (0x6000, 0x6700)
 *   _ext  the external-codec DMA events (0x5700, 0x5701) */
#define AUDIO_MSG_IRQ_RECORDS 24u
int audio_msg_send_irq_in(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_send_irq_out(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_send_irq_dec(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_send_irq_enc(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_send_irq_tick(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
int audio_msg_send_irq_ext(ID queue, ID pool, uint16_t code, uint32_t param, uintptr_t ptr);
/* 1 when m is one of the static records of the interrupt-context senders. */
int audio_msg_is_static(const audio_msg_t* m);
/* Any context. Gives a received record back: a static record becomes free,
 * any other goes back to pool. */
void audio_msg_release(ID pool, audio_msg_t* m);
/* Messages the interrupt-context senders dropped (all records queued). */
uint32_t audio_msg_irq_lost(void);
/* Frees every static record (a boot of the simulated machine). */
void audio_msg_irq_reset(void);

/* Task context. Receives one word into *word (waiting without limit) and
 * gives it as the record's address in *msg: 0; -1 on any kernel error. */
int audio_msg_recv(ID queue, audio_msg_t** msg, VP_INT* word);
/* The same, waiting at most timeout ms (TMO_POL, TMO_FEVR allowed). */
int audio_msg_trecv(ID queue, audio_msg_t** msg, VP_INT* word, TMO timeout);
/* Task context. Words waiting in queue; -1 on error. */
int audio_msg_count(ID queue);

#define DDCE_APPTEST_PRI 64
#define DDCE_APPTEST_STACK 8192u
#define DDCE_APPTEST_QUEUE 8u
#define DDCE_APPTEST_POOL 1

/* Task context. Takes the test task's context from pool 1 (without
 * waiting), creates its queue, its mutex (priority inheritance) and the
 * task, started at once, named "ddce_apptest_task". 0; -1 when the context
 * cannot be had ("ddce app task memory error 1") or an object cannot be
 * created (logged; what was made is undone). While the task runs, a
 * further call does nothing and returns 0. */
int ddce_apptest_init(void);
/* Task context. Terminates and deletes the task, deletes the mutex and the
 * queue, returns the context to pool 1. Nothing when not initialised. */
void ddce_apptest_exit(void);
/* Task context. Fills the context's record and sends its address to the
 * test task's queue: 0; -1 when not initialised or the send fails. */
int ddce_apptest_send(uint16_t code, uint32_t param, uintptr_t ptr);
/* Task context. Receives one word from the test task's queue (waits
 * without a time-out): 0 or -1. ddce_apptest_receive is the same call
 * under the player's name. */
int ddce_apptest_recv(VP_INT* msg);
int ddce_apptest_receive(VP_INT* msg);
/* Called once by the test task before it starts receiving; does nothing.
 * ddce_apptest_hook is the same start under the player's name (with the
 * task's extended information). */
void ddce_apptest_start(void);
void ddce_apptest_hook(VP_INT exinf);
/* The test task's body: never returns. */
void ddce_apptest_task(VP_INT exinf);
/* The test task's id, 0 when not initialised. */
ID ddce_apptest_task_id(void);

#ifdef __cplusplus
}
#endif
