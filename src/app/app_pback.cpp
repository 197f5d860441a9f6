// The application's playback layer (see app_pback.h).
#include "src/app/app_pback.h"

namespace {
APP_PBACK_SEEN g_seen;
}  // namespace

extern "C" {

int app_pback_cmd(uint32_t cmd, uint32_t arg) {
  g_seen.cmd = cmd;
  g_seen.arg = arg;
  ++g_seen.count;
  return 0;
}

const APP_PBACK_SEEN* app_pback_seen(void) { return &g_seen; }

void app_pback_reset(void) { g_seen = APP_PBACK_SEEN{}; }

}  // extern "C"
