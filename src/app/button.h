// The button task ("button_task") that hands key events to the button
// module's registered handlers.
//
// Only the start-up steps are here yet; the button module itself is not
// there yet.
#pragma once

#include <stdint.h>

int button_task_init(void);

// The button layer's start-up (not there yet: nothing to start).
void HXC_Button_Init(void);
// Stores the button module's timing word.
void button_set_timing(uint32_t value);
uint32_t button_get_timing(void);
