// State shared by the kernel log's modules (printk, the print daemon and
// the DSP log reader). Internal to the common services.
#pragma once

#include <stdint.h>

#include "src/base/dsp_log.h"
#include "src/base/log_ring.h"
#include "src/base/printk.h"

struct print_ring {
  log_ring ring;
  // Daemon.
  uint32_t starting;  // print_daemon_init has begun
  uint32_t started;   // the daemon and its flag exist
  int16_t daemon_id;
  int16_t flag_id;  // wakes the daemon (bit 0x1)
  int32_t level;    // print level: 0 until started, then 1
  printk_output_fn output;
  // Switches.
  uint32_t rtos_off;  // "rtos mesg" switched off (0 = on, the reset state)
  uint32_t dsp_mesg;
  // DSP log.
  uint32_t dsp_read_index;
  uint32_t dsp_next_seq;
  dsp_log_consumer consumer;
  void* consumer_arg;
  const void* bases[3];  // code, mdxf, memd
};

extern print_ring g_print;

// Sets the reset values (all zero: ring empty, rtos mesg on, daemon not
// started).
void print_state_reset();

// Queues bytes and a line slot for them (under the log lock).
void print_queue_piece(const char* data, uint32_t n, bool mark);

// Wakes the daemon when it runs, from the context at hand (`how` is what
// printk_lock returned: a task wakes it only when it took the lock itself).
void print_wake(unsigned how);

// The DSP log reader's pass of the daemon: prints new records while dsp
// mesg is on and hands them to the consumer.
void dsp_log_poll();

// The DSP ring's record by index (0..4095), after invalidating its cache
// line; NULL when DRAM is not there.
const uint8_t* dsp_log_record(uint32_t index);
uint32_t dsp_log_seq(const uint8_t* rec);
