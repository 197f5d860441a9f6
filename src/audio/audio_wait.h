/*
 * The polled wait of the audio control calls: tests a condition every ms
 * milliseconds (dly_tsk), at most tries times, optionally once before the
 * first delay. 0 when the condition held, 1 after the last try. The caller
 * never blocks an audio task: it only sleeps between the tests.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

namespace audio_wait {

template <class F>
inline int until(F cond, uint32_t ms, uint32_t tries, bool check_first) {
  if (check_first && cond()) return 0;
  for (uint32_t i = 0; i < tries; ++i) {
    dly_tsk(ms);
    if (cond()) return 0;
  }
  return 1;
}

}  // namespace audio_wait
