// The flusher: writes the block drivers' cached FAT32 FSINFO sectors back
// once their medium has been idle for more than a second.
//
// Drivers stamp their card-manager slot (0..12) at the end of each transfer
// while their FSINFO cache is on and clear the stamp at the start; a cyclic
// handler (every 1000 ms) calls the flush callback of each slot idle for
// more than 1000 ms; a driver with a dirty sector posts its write request,
// which "flusher_task" (priority 60) writes through the card manager.
//
// Idle work: while the NAND drives (A:, G:) have blocks that moves freed
// and that still wait for their erase, the cyclic handler asks the task to
// erase them, one block at a time while the drive has been idle for 100 ms
// and no write request waits, so that the next writes find blank blocks.
#pragma once

#include <stdint.h>

#define FLUSHER_SLOTS 13

// A write request, owned by the posting driver.
struct flusher_request {
  int32_t slot;
  const uint8_t* buf;
  uint32_t first;
  uint32_t count;
};

// Start-up (task context): queue, slot table, cyclic handler and task.
void flusher_init(void);
// clear = 0 stamps the slot with the current time; otherwise clears it.
void flusher_mark(int slot, int clear);
// Posts a request (forced send from a task, interrupt-context send
// otherwise); the send's result.
int flusher_post(flusher_request* req, int from_isr);
// The stamp of a slot (0 = none), for tests.
uint32_t flusher_stamp(int slot);
