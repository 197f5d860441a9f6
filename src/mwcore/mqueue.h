// Middleware message queues: rings of three-word messages {code, p1, p2}
// with an event flag each (bit 0 space became free, bit 1 a message
// arrived). Unlike the kernel's data queues they carry a code and two
// parameters, can be read without removing, and can be forced when full.
//
// The table has MQUEUE_MAX records; a queue's id is its record's position
// + 1 (0 is never an id). The system creates at most 28 queues (the MW
// Message Manager, the DSP's default sync queue and its 3 x 5 sync clients,
// the CAVLC decode service, the recorder's state, mux and raw-capture
// queues, the editor, the player's flow-control and demux managers, the
// application's handler and asynchronous-operation queues, the image
// algorithm task and the DCF refresh task); the table holds 32.
//
// Every operation on an id that names no queue prints "MQUEUE: <op>(%d)
// fails" and returns -1 without touching anything.
//
// Contexts: acre_mqueue, del_mqueue, snd_mqueue and rcv_mqueue are task
// services (the last two may wait, without a time-out); psnd, fsnd, prcv
// and peek never wait; the i forms are for interrupt and time-event
// handlers. Records change only under the CPU lock.
#pragma once

#include <cstdint>

#include "kernel.h"

enum : uint32_t {
  MQUEUE_MAX = 32,
  MQUEUE_MSG_SIZE = 12,
  MQUEUE_MAX_CAPACITY = 0x10000,
};

// One queue record.
struct MQUEUE {
  uint16_t id;          // position + 1 while the queue exists, 0 when free
  uint16_t flag;        // event flag: bit 0 space, bit 1 message
  uint32_t capacity;    // messages the ring holds
  uint32_t count;       // messages in the ring
  uint32_t high;        // high-water mark of count
  uint32_t total;       // messages ever put
  uint8_t* ring_start;  // capacity x 12 bytes from pool 1
  uint8_t* ring_end;
  uint8_t* rd;         // oldest message
  uint8_t* wr;         // behind the newest message (ring end before the first put)
  uint32_t wait_send;  // tasks blocked in a send
  uint32_t wait_recv;  // tasks blocked in a receive
};

// What mqueue_ref reports of a queue.
struct MQUEUE_INFO {
  uint32_t capacity, count, high, total, wait_send, wait_recv;
};

// Frees every record (once at start-up, before the first queue exists).
void mqueue_table_init();

// Creates a queue of `capacity` messages (1..MQUEUE_MAX_CAPACITY): its
// event flag and its ring from pool 1 (without waiting). Returns the id
// (1..32), or 0 when the table is full, the capacity is 0 or too large, or
// the flag or the ring cannot be had (nothing is left behind).
ER_ID acre_mqueue(uint32_t capacity);
// Frees the record, deletes the flag (waiting tasks return -1), returns the
// ring to pool 1. 0.
ER del_mqueue(ID id);

// Puts a message; while the queue is full the caller waits for space. 0.
ER snd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2);
// Puts a message without waiting: -1 when full (nothing stored).
ER psnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2);
// Puts a message without waiting: when full the newest message is replaced
// by this one (the count stays at capacity). 0.
ER fsnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2);
// Handler forms. isnd_mqueue cannot wait: on a full queue it prints
// "MQUEUE: isnd_mqueue(%d) waits for space", drops the message and gives -1.
ER isnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2);
ER ipsnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2);
ER ifsnd_mqueue(ID id, uint32_t code, uint32_t p1, uint32_t p2);

// Takes the oldest message; while the queue is empty the caller waits. 0.
ER rcv_mqueue(ID id, uint32_t* code, uint32_t* p1, uint32_t* p2);
// Takes the oldest message without waiting: -1 when empty (outputs untouched).
ER prcv_mqueue(ID id, uint32_t* code, uint32_t* p1, uint32_t* p2);
// Copies the oldest message and leaves it queued: -1 when empty.
ER peek_mqueue(ID id, uint32_t* code, uint32_t* p1, uint32_t* p2);

// The counts of a queue (task or handler context); -1 for an unknown id.
ER mqueue_ref(ID id, MQUEUE_INFO* info);
