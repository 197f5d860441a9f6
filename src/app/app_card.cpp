// The application's card handling (see app_card.h).
#include "src/app/app_card.h"

#include "src/base/app_log.h"

namespace {
APP_CARD_SEEN g_seen;
}  // namespace

extern "C" {

int app_card_insert(int arg) {
  app_dbg_printf(APP_DBG_DEVINIT, "app_card_insert(%d)", arg);
  g_seen.arg = arg;
  ++g_seen.count;
  return 0;
}

const APP_CARD_SEEN* app_card_seen(void) { return &g_seen; }

void app_card_reset(void) { g_seen = APP_CARD_SEEN{}; }

}  // extern "C"
