// The PictBridge class's handlers (see usb_pb_class.h).
#include "src/usb/usb_pb_class.h"

namespace {
uint8_t g_started;
}  // namespace

extern "C" {

// The PictBridge service is not there yet: the handlers keep the state.
int pb_class_start(void) {
  g_started = 1;
  return 0;
}

int pb_class_terminate(void) {
  g_started = 0;
  return 0;
}

uint8_t pb_class_started(void) { return g_started; }

}  // extern "C"
