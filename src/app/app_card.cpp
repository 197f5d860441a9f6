// The application's card handling (see app_card.h).
#include "src/app/app_card.h"

#include "src/app/app_async.h"
#include "src/app/app_record.h"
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

int app_card_remove(int slot) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_remove(%d)", slot);
  return 0;
}

void app_card_disable_autodetect(void) { app_dbg_printf(APP_DBG_FUNC, "app_card_disable_autodetect()"); }

int app_card_process_msg_flags(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_process_msg_flags()");
  return 0;
}

// Walks the slots in the table's priority order and stops at the first present one, so one call
// inserts at most one card. If that slot has nothing pending, the call ends without looking at
// lower priorities.
void app_card_do_pending(void) {
  // Slots by priority and their flag index (flags in slot order 0, 2, 3,
  // 4, 8, 9, 10, 11).
  static constexpr int kSlots[6][2] = {{3, 2}, {8, 4}, {4, 3}, {11, 7}, {2, 1}, {0, 0}};
  for (const auto& s : kSlots) {
    const int i = s[1];
    // The flag index runs over two arrays of four: slot 8 has index 4 and reads
    // card_present_hi[0], slot 11 has index 7 and reads card_present_hi[3].
    const uint8_t present = i < 4 ? gsSysStatus.card_present_lo[i] : gsSysStatus.card_present_hi[i - 4];
    if (!present) continue;
    if (gsSysStatus.card_pending[i] == 1) {
      // Cleared before the insert, so a failed insertion is not repeated on the next call.
      gsSysStatus.card_pending[i] = 0;
      if (app_card_insert(s[0]) == -1) app_dbg_printf(APP_DBG_ERR, "not formated");
    }
    return;
  }
}

int app_format_drive(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_format_drive()");
  if (gsSysStatus.card_act <= 0) return -1;
  // Both calls must answer nonzero to refuse the format; the second is not asked when the first
  // gives 0.
  if (app_chain_busy() != 0 && app_chain_busy_op() != 0) return -1;
  // card_act counts from 1: 1 gives "A:", 3 gives "C:".
  const char16_t drive[3] = {static_cast<char16_t>(u'A' + gsSysStatus.card_act - 1), u':', 0};
  return APP_async_cmd(APP_ASYNC_FORMAT, 0, drive) < 0 ? -1 : 0;
}

int app_card_check_format(int flags) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_check_format(%d)", flags);
  return gsSysStatus.card_act > 0 ? 0 : -1;
}

const APP_CARD_SEEN* app_card_seen(void) { return &g_seen; }

void app_card_reset(void) { g_seen = APP_CARD_SEEN{}; }

}  // extern "C"
