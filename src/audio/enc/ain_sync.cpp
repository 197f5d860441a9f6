// The audio input's synchronisation operations (see ain_sync.h).
#include "src/audio/enc/ain_sync.h"

#include "src/audio/enc/ain_task.h"

namespace {

const ain_sync_notifier* g_rec[AIN_SYNC_NOTIFIERS];

uint32_t rate() { return ain_ctx()->rate; }

int register_notifier(const ain_sync_notifier* rec) {
  if (!rec) return -1;
  for (const ain_sync_notifier* r : g_rec)
    if (r == rec) return 0;
  for (const ain_sync_notifier*& r : g_rec)
    if (!r) {
      r = rec;
      return 0;
    }
  return -1;
}

}  // namespace

extern "C" {

const ain_sync_ops_t ain_sync_ops = {rate, ain_add_dwnsmp, ain_get_dwnsmp, ain_add_upsmp, register_notifier};

void ain_sync_notify(uint32_t event) {
  for (const ain_sync_notifier* r : g_rec) {
    if (!r) continue;
    if (event == AIN_SYNC_EV_STOP && r->stop_enabled && r->on_stop) r->on_stop();
    if (event == AIN_SYNC_EV_START && r->start_enabled && r->on_start) r->on_start();
  }
}

void ain_sync_reset(void) {
  for (const ain_sync_notifier*& r : g_rec) r = nullptr;
}

}  // extern "C"
