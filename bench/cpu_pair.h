// CPUs for a benchmark that compares a run on several threads with a peer.
// Two for a run on two threads and a peer on one: the CPUs of a virtual
// machine can differ in speed by a third, so the run is kept on the two and
// the peer is timed once on each of them. n for runs that the peer matches
// thread for thread: both are kept on the same n.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <initializer_list>
#include <vector>

namespace benchcpu {

struct Pair {
  int a = -1, b = -1;
  bool ok() const { return a >= 0 && b >= 0; }
};

// The CPU the caller runs on and the next one it may run on (none when it
// may run on one only).
inline Pair pick() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof set, &set) != 0) return {};
  Pair p;
  for (int i = 1; i < CPU_SETSIZE; ++i) {
    const int c = (here + i) % CPU_SETSIZE;
    if (CPU_ISSET(c, &set)) {
      p.a = here;
      p.b = c;
      break;
    }
  }
  return p;
}

// n CPUs the caller may run on, from the one it runs on (none when fewer
// are allowed).
inline std::vector<int> pick_n(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int here = sched_getcpu();
  if (here < 0 || sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE && int(cpus.size()) < n; ++i) {
    const int c = (here + i) % CPU_SETSIZE;
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  if (int(cpus.size()) < n) cpus.clear();
  return cpus;
}

// Keeps the calling thread, and the threads it starts from now on, on
// these CPUs. False when the system refuses.
template <typename List>
inline bool keep_on_list(const List& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus)
    if (c >= 0) CPU_SET(c, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}
inline bool keep_on(std::initializer_list<int> cpus) { return keep_on_list(cpus); }
inline bool keep_on(const std::vector<int>& cpus) { return keep_on_list(cpus); }

}  // namespace benchcpu
