// The clocks the benchmarks read: wall time, the process's own CPU time,
// and the CPU time of the outside programs it ran (the peers).
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace benchclock {

// Wall seconds on the steady clock.
inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall seconds since t0.
inline double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of this process, all its threads.
inline double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of the calling thread.
inline double thread_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds (user and system) of the children that have ended.
inline double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6 + double(u.ru_stime.tv_sec) +
         double(u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of an outside command, its output dropped: the best of runs
// runs, or -1 when it fails.
inline double command_cpu(const std::string& cmd, int runs = 5) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double t0 = children_cpu();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    const double t = children_cpu() - t0;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace benchclock
