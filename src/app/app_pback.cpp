// The application's playback layer (see app_pback.h).
#include "src/app/app_pback.h"

#include "src/base/app_log.h"

namespace {
APP_PBACK_SEEN g_seen;
char16_t g_opened[64];
}  // namespace

extern "C" {

int app_pback_open(const char16_t* path) {
  if (path == nullptr) return -1;
  char text[64] = {};
  uint32_t i = 0;
  // Keeps at most 63 units and leaves room for the terminator; a longer path is cut. Units from
  // 0x80 up become '?' in the logged text only, while g_opened holds them unchanged.
  for (; path[i] && i + 1 < 64; ++i) {
    g_opened[i] = path[i];
    text[i] = path[i] < 0x80 ? static_cast<char>(path[i]) : '?';
  }
  g_opened[i] = 0;
  app_dbg_printf(APP_DBG_FUNC, "app_pback_open(%s)", text);
  return 0;
}

const char16_t* app_pback_opened(void) { return g_opened; }

int app_pback_cmd(uint32_t cmd, uint32_t arg) {
  g_seen.cmd = cmd;
  g_seen.arg = arg;
  ++g_seen.count;
  return 0;
}

const APP_PBACK_SEEN* app_pback_seen(void) { return &g_seen; }

void app_pback_reset(void) { g_seen = APP_PBACK_SEEN{}; }

}  // extern "C"
