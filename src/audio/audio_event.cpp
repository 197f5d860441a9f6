// The audio event callback list.
#include "src/audio/audio_event.h"

namespace {

// Slots may have gaps: unregistering leaves a null that the next registration reuses, so call
// order follows slots and not registration time.
struct EventList {
  bool ready;  // cleared on first use
  audio_event_fn fn[AUDIO_EVENT_SLOTS];
};

EventList g_events;

void events_ready() {
  if (g_events.ready) return;
  g_events = EventList{};
  g_events.ready = true;
}

}  // namespace

extern "C" {

// Duplicates are accepted: a function registered twice takes two slots, is called twice per event
// and needs two unregister calls, as each empties only the first match.
int audio_event_register(audio_event_fn fn) {
  events_ready();
  if (!fn) return -1;
  for (auto& slot : g_events.fn) {
    if (!slot) {
      slot = fn;
      return 0;
    }
  }
  return -1;
}

int audio_event_unregister(audio_event_fn fn) {
  events_ready();
  if (!fn) return -1;
  for (auto& slot : g_events.fn) {
    if (slot == fn) {
      slot = nullptr;
      return 0;
    }
  }
  return -1;
}

int audio_event_notify(uint32_t event, uint32_t p1, uint32_t p2) {
  events_ready();
  for (const auto fn : g_events.fn)
    if (fn) fn(event, p1, p2);
  return 0;
}

int aud_event_notify(uint32_t event, uint32_t p1, uint32_t p2) { return audio_event_notify(event, p1, p2); }

// Leaves ready false as well, so the next call clears the list once more before using it.
void audio_event_reset(void) { g_events = EventList{}; }

}  // extern "C"
