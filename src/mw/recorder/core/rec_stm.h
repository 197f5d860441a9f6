// The Recorder State Transition Manager: one task and one middleware queue
// on which every state function of every pipeline runs, one message at a
// time, through the transit operation of the pipeline's kind.
//
// Messages are {code, parameter, pipeline id}; pipeline id 0 is a
// broadcast to every pipeline that is not idle.
#pragma once

#include <cstdint>

#include "kernel.h"

enum : uint32_t {
  REC_STM_QUEUE_SIZE = 128,
  REC_STM_STACK = 8192,
  REC_STM_PRI_CREATE = 100,
  REC_STM_PRI_RUN = 41,
};

// The manager's record.
struct rec_stm_t {
  volatile uint32_t ready;  // 1 once the task runs
  int16_t task;
  int16_t queue;
};
extern rec_stm_t rec_stm;
// The queue id other recorder parts post to (the DSP interface's receiver).
extern int16_t rec_stm_queue;

// Creates the queue and the task "Recorder State Transition Manager"
// (created at 100, runs at 41). 0; a failed task creation prints "recorder
// state machine create task fail" and posts 0xba003005, a failed queue
// gives -1.
int rec_stm_init();
// Posts a message. From any task but the manager's own it waits while the
// queue is full; the manager's own posts never wait: on a full queue they
// print "REC_STM: own queue full, message %x dropped" and give -1.
// 0 on success; -1 without a queue.
int rec_stm_post(uint32_t code, uint32_t param, uint32_t pipe_id);
ID rec_stm_get_queue();
void rec_stm_task(VP_INT exinf);
// Back to power-on.
void rec_stm_reset();
