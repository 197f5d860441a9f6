// Virtual time and the one event queue of the simulated machine.
//
// Time is a 64-bit count of microseconds since power-on. Events fire in time
// order; events due at the same time fire in the order they were scheduled.
// Nothing here reads the host clock: pacing to the wall clock is the
// simulator program's business.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace sim {

using Time = uint64_t;  // microseconds
constexpr Time kNever = ~Time{0};
constexpr Time kMs = 1000;
constexpr Time kSec = 1000 * kMs;

using EventId = uint64_t;

// What kind of work an event stands for, as the idle loop sees it.
enum class EventKind : uint8_t {
  Work,        // a device completion or other change: the machine is not idle while one is due
  Background,  // periodic housekeeping (a seconds counter): does not keep a deadlocked machine alive
  Tick,        // the kernel's periodic tick: may be skipped while the kernel needs no tick
};

class Clock {
 public:
  using Callback = std::function<void()>;

  Time now() const { return now_; }

  // Schedules cb at absolute time `at` (clamped to now). Returns an id that
  // stays valid until the event fires or is cancelled.
  EventId schedule_at(Time at, Callback cb, EventKind kind = EventKind::Work, std::string name = {});
  EventId schedule_in(Time delay, Callback cb, EventKind kind = EventKind::Work, std::string name = {}) {
    return schedule_at(now_ + delay, std::move(cb), kind, std::move(name));
  }
  bool cancel(EventId id);
  bool pending(EventId id) const { return by_id_.count(id) != 0; }
  // Moves a pending event to a new time; it keeps its kind and callback but
  // takes a new place in the order of its new time.
  bool reschedule(EventId id, Time at);

  // Earliest pending event, optionally ignoring some kinds.
  Time next_time() const;
  Time next_time_of(bool work, bool background, bool tick) const;
  EventId next_id() const;  // 0 when none
  EventKind kind_of(EventId id) const;
  Time time_of(EventId id) const;
  bool empty() const { return queue_.empty(); }
  std::size_t size() const { return queue_.size(); }

  // Advances time to `t` (never backwards) without firing anything.
  void advance_to(Time t) {
    if (t > now_) now_ = t;
  }
  // Fires every event due at or before now, in order, including events that
  // the callbacks schedule for now. Returns the number fired.
  int fire_due();
  // Advances to the earliest event (if it is not later than `limit`) and
  // fires everything due then. Returns false when nothing was due by limit
  // (time is then advanced to limit).
  bool step(Time limit);

  void reset();  // power-on: time 0, no events

  // Text description of the pending events, for deadlock reports.
  std::string describe() const;

 private:
  struct Key {
    Time at;
    uint64_t seq;
    bool operator<(const Key& o) const { return at != o.at ? at < o.at : seq < o.seq; }
  };
  struct Entry {
    EventId id;
    EventKind kind;
    Callback cb;
    std::string name;
  };
  Time now_ = 0;
  uint64_t seq_ = 0;
  EventId next_event_id_ = 1;
  std::map<Key, Entry> queue_;
  std::map<EventId, Key> by_id_;
};

}  // namespace sim
