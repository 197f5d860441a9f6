/*
 * Keeps pending events in a map ordered by time and then sequence number, with a second map from
 * event id to that key. Scheduling, cancelling, moving and firing must update both maps together,
 * or an id would lead to a missing entry. step() moves time to the earliest event and lets
 * fire_due() run what is due.
 */
#include "sim/core/clock.h"

#include <cstdio>

namespace sim {

EventId Clock::schedule_at(Time at, Callback cb, EventKind kind, std::string name) {
  if (at < now_) at = now_;
  const EventId id = next_event_id_++;
  const Key key{at, seq_++};
  queue_.emplace(key, Entry{id, kind, std::move(cb), std::move(name)});
  by_id_.emplace(id, key);
  return id;
}

bool Clock::cancel(EventId id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  queue_.erase(it->second);
  by_id_.erase(it);
  return true;
}

bool Clock::reschedule(EventId id, Time at) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  auto qit = queue_.find(it->second);
  Entry e = std::move(qit->second);
  queue_.erase(qit);
  if (at < now_) at = now_;
  // The key is the sort position, so the entry is taken out and inserted again; the new sequence
  // number puts it behind events already queued for the same time.
  const Key key{at, seq_++};
  queue_.emplace(key, std::move(e));
  it->second = key;
  return true;
}

Time Clock::next_time() const { return queue_.empty() ? kNever : queue_.begin()->first.at; }

Time Clock::next_time_of(bool work, bool background, bool tick) const {
  for (const auto& [key, e] : queue_) {
    if ((e.kind == EventKind::Work && work) || (e.kind == EventKind::Background && background) ||
        (e.kind == EventKind::Tick && tick))
      return key.at;
  }
  return kNever;
}

EventId Clock::next_id() const { return queue_.empty() ? 0 : queue_.begin()->second.id; }

EventKind Clock::kind_of(EventId id) const {
  auto it = by_id_.find(id);
  // An unknown id reads as Work; pending() tells the two cases apart.
  return it == by_id_.end() ? EventKind::Work : queue_.at(it->second).kind;
}

Time Clock::time_of(EventId id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? kNever : it->second.at;
}

int Clock::fire_due() {
  int fired = 0;
  while (!queue_.empty() && queue_.begin()->first.at <= now_) {
    auto it = queue_.begin();
    // The callback is moved out and both map entries are erased before it runs, so it may freely
    // schedule or cancel events. Its own id is no longer pending by then.
    Callback cb = std::move(it->second.cb);
    by_id_.erase(it->second.id);
    queue_.erase(it);
    ++fired;
    if (cb) cb();
  }
  return fired;
}

bool Clock::step(Time limit) {
  const Time t = next_time();
  if (t == kNever || t > limit) {
    // Without a limit the time stays put, since advancing to kNever would leave the clock at its
    // maximum.
    advance_to(limit == kNever ? now_ : limit);
    return false;
  }
  advance_to(t);
  fire_due();
  return true;
}

// The id counter carries on, so an id from before the reset cannot match a new event.
void Clock::reset() {
  now_ = 0;
  seq_ = 0;
  queue_.clear();
  by_id_.clear();
}

std::string Clock::describe() const {
  std::string out;
  char line[160];
  for (const auto& [key, e] : queue_) {
    const char* kind = e.kind == EventKind::Work ? "work" : e.kind == EventKind::Tick ? "tick" : "background";
    std::snprintf(line, sizeof line, "  at %llu us: %s (%s)\n", static_cast<unsigned long long>(key.at),
                  e.name.empty() ? "event" : e.name.c_str(), kind);
    out += line;
  }
  return out;
}

}  // namespace sim
