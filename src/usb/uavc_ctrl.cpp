// The video class's control objects and handlers (see uavc_ctrl.h).
#include "src/usb/uavc_ctrl.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit_port.h"
#include "src/base/printk.h"

namespace {

constexpr const char* kMailboxNames[UAVC_MAILBOXES] = {"Processing Unit", "eXtension Unit", "uvc eXtension Unit",
                                                       "Output Terminal", "Select Unit",    "Input Terminal",
                                                       "Other Control",   "Int Task"};
constexpr const char* kFlagNames[2] = {"Device Request", "Class Request"};

struct Objects {
  int16_t mbx[UAVC_MAILBOXES];
  int16_t flg[2];
  uint8_t setup[8];
  uint32_t started;
};

Objects g = {{UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID, UAVC_NO_ID},
             {UAVC_NO_ID, UAVC_NO_ID},
             {},
             0};

}  // namespace

extern "C" {

int uavc_create_objects(void) {
  for (unsigned i = 0; i < UAVC_MAILBOXES; ++i) {
    if (g.mbx[i] != UAVC_NO_ID) continue;
    const T_CMBX c{0, 5, nullptr};
    const ER_ID id = acre_mbx(&c);
    if (id > 0) {
      g.mbx[i] = static_cast<int16_t>(id);
    } else {
      printk("[Error] %s mailbox fails to create", kMailboxNames[i]);
    }
  }
  for (unsigned i = 0; i < 2; ++i) {
    if (g.flg[i] != UAVC_NO_ID) continue;
    const T_CFLG c{TA_CLR, 0};
    const ER_ID id = acre_flg(&c);
    if (id > 0) {
      g.flg[i] = static_cast<int16_t>(id);
    } else {
      printk("[Error] %s Flag fails to create", kFlagNames[i]);
    }
  }
  return 0;
}

int uavc_delete_objects(void) {
  for (int16_t& id : g.mbx) {
    if (id != UAVC_NO_ID) del_mbx(id);
    id = UAVC_NO_ID;
  }
  for (int16_t& id : g.flg) {
    if (id != UAVC_NO_ID) del_flg(id);
    id = UAVC_NO_ID;
  }
  return 0;
}

// The control and unit tasks are not there yet: the start only marks the
// class started, the terminate has nothing to end.
int uavc_class_start(void) {
  g.started = 1;
  return 0;
}

int uavc_task_terminate(void) { return 0; }

void uavc_setup_callback(const uint8_t* setup) {
  if (!setup) return;
  memcpy(g.setup, setup, sizeof g.setup);
  // No control task takes the request yet: endpoint 0 stalls it, so the
  // host is not left waiting for an answer.
  usb_pipe_ctrl(0, 1);
  usb_pipe_ctrl(1, 1);
}

int16_t uavc_mailbox_id(unsigned i) { return i < UAVC_MAILBOXES ? g.mbx[i] : static_cast<int16_t>(UAVC_NO_ID); }
int16_t uavc_flag_id(unsigned i) { return i < 2 ? g.flg[i] : static_cast<int16_t>(UAVC_NO_ID); }
const uint8_t* uavc_last_setup(void) { return g.setup; }

void uavc_reset_state(void) {
  for (int16_t& id : g.mbx) id = UAVC_NO_ID;
  for (int16_t& id : g.flg) id = UAVC_NO_ID;
  memset(g.setup, 0, sizeof g.setup);
  g.started = 0;
}

}  // extern "C"
