// The MW Message Manager: one task that hands every middleware event and
// error message (MW_MSG) to the listeners that asked for its module and
// class. Modules post with mw_msgmgr_post; the application and the monitors
// listen. Listeners run in the manager's task (priority 45); one that
// blocks delays every later message.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_MSGMGR_LISTENERS = 8,
  MW_MSGMGR_QUEUE_SIZE = 128,
  MW_MSGMGR_STACK = 4096,
  MW_MSGMGR_PRI_CREATE = 100,
  MW_MSGMGR_PRI_RUN = 45,
};

// A listener, owned by its registrant and valid for the life of the system.
struct MW_MSG_LISTENER {
  uint8_t module;                                            // module byte, 0xff every module
  uint16_t class_mask;                                       // bit n selects class n; 0xffff every class
  int (*callback)(uint32_t code, uint32_t p1, uint32_t p2);  // result ignored
};

// Creates the manager: mutex, queue of 128 messages, task "MW Message
// Manager" (created at priority 100 with a 4 KiB stack, started at once; it
// raises itself to 45). 0, or -1 when an object cannot be created.
int mw_msgmgr_init();
// Posts a message without waiting (task or handler context). 0, or -1 when
// the queue is full (the message is lost) or the manager does not exist.
int mw_msgmgr_post(uint32_t code, uint32_t p1, uint32_t p2);
// Appends a listener: its index 0..7, or -1 with "MW Message Manager
// already have too many listeners". Listeners cannot be removed. Task context.
int mw_msgmgr_add_listener(const MW_MSG_LISTENER* listener);

// 1 once the manager's task runs; its queue and task ids.
uint32_t mw_msgmgr_running();
ID mw_msgmgr_queue();
ID mw_msgmgr_task_id();

// Whether listener l takes a message of this code.
constexpr bool mw_listener_accepts(const MW_MSG_LISTENER& l, uint32_t code) {
  const uint32_t module = code >> 24, cls_bit = 1u << ((code >> 12) & 0xfu);
  return (l.module == 0xff || l.module == module) && (l.class_mask == 0xffff || (l.class_mask & cls_bit) != 0);
}
