// The factory PCBA test mode's parameters (see hxc_pcba.h).
#include "src/app/hxc_pcba.h"

namespace {
int g_running;
}  // namespace

extern "C" {

void HXC_PCBA_Init_Param(void) { g_running = 0; }

int HXC_PCBA_Running(void) { return g_running; }

}  // extern "C"
