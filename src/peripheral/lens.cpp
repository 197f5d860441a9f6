#include "src/peripheral/lens.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int lens_motor_register(void) { return 0; }

// The system timer's start-up calls this; until the lens driver exists,
// line 14 stays masked and has no handler.
void lens_timer_init(void) {}

namespace {
lens_focus_goto_fn g_focus_goto = nullptr;
}  // namespace

int lens_focus_goto(uint8_t zoom_point, int32_t distance, int32_t* position) {
  if (g_focus_goto) return g_focus_goto(zoom_point, distance, position);
  if (position) *position = 0x7ffd;
  return 0;
}

void lens_focus_goto_register(lens_focus_goto_fn fn) { g_focus_goto = fn; }
