#include "src/app/button.h"

// Start-up calls this step; until the button module exists it has nothing to do.
int button_task_init(void) { return 0; }

namespace {
uint32_t g_timing;
}  // namespace

void HXC_Button_Init(void) {}
void button_set_timing(uint32_t value) { g_timing = value; }
uint32_t button_get_timing(void) { return g_timing; }
