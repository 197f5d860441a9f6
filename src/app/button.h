// The button task ("button_task") that hands key events to the button
// module's registered handlers.
//
// Only the start-up step is here yet; the button module itself is not there
// yet.
#pragma once

#include <stdint.h>

int button_task_init(void);
