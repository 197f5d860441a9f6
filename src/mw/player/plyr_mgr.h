// The player's two manager tasks: the "Player FLOW CTRL Manager", which runs
// every transition and queued playback command of every pipe one at a time
// (the pipe's flow handler, slot 7), and the "Player DeMux Manager", which
// runs the demux requests and hands the decoder's notices to the pipes (the
// pipe's demux handler, slot 8). Both take three-word messages from
// middleware message queues.
#pragma once

#include <cstdint>

struct PLYR_MGR_INFO {
  uint32_t running;
  int16_t task;
  int16_t queue;
};

enum : uint32_t {
  PLYR_STMGR_PRI_CREATE = 100,
  PLYR_STMGR_PRI = 72,
  PLYR_STMGR_STACK = 10240,
  PLYR_STMGR_QUEUE = 128,
  PLYR_DMGR_PRI_CREATE = 100,
  PLYR_DMGR_PRI = 73,
  PLYR_DMGR_STACK = 12288,
  PLYR_DMGR_QUEUE = 256,
};

// The queues, read by the players (they post with snd_mqueue).
extern int16_t plyr_stmgr_queue;
extern int16_t plyr_dmgr_queue;

int plyr_stmgr_init();
int plyr_dmgr_init();
// Posts {code, instance, parameter}, blocking while the queue is full: the
// queue's result.
int plyr_stmgr_send(uint32_t code, uint32_t instance, uint32_t param);
int plyr_dmgr_send(uint32_t code, uint32_t first, uint32_t second);
const PLYR_MGR_INFO* plyr_stmgr_info();
const PLYR_MGR_INFO* plyr_dmgr_info();
// Power-on state.
void plyr_mgr_reset();
