#include "src/iav/ucld.h"

uint32_t dsp_default_cmd_mode;

// Start-up calls this step; until the loader exists it has nothing to do.
int ucld_init(void) { return 0; }

// The mode change sets the switch around its default-command collection;
// the area itself is laid out by the command queue (iav_default_cmd_init).
void dsp_set_default_config(int on) { dsp_default_cmd_mode = on ? 1u : 0u; }
