// The file stream: synchronous reads and writes of one file through the
// file API, with periodic syncs and a write-speed watch that warns the
// recorder (0xba00001a, once per open) when the storage is too slow. Open,
// close, module-wide set and get and func take the module mutex; instance
// I/O takes none.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  STR_FIO_MAX_INST = 5,
  STR_FIO_SLOW_EVENT = 0xba00001a,
  STR_FIO_GET_FILE = 0xb2002003,
};

// The file stream's parameters (module-wide, or of one instance where a
// handle is given: the sync switch, the monitor switch, the skip counter
// and the sizes and minimum speed). Speeds and rates are set in bits per
// second and kept in bytes.
enum : uint32_t {
  STR_FIO_SYNC_ENABLE = 0xb2002006,  // sync the file every STR_FIO_SYNC_BYTES
  STR_FIO_LARGE_WRITE = 0xb2002007,  // writes this large go straight to the file
  STR_FIO_WRITE_LIMIT = 0xb2002008,
  STR_FIO_SYNC_BYTES = 0xb2002009,
  STR_FIO_MONITOR_ENABLE = 0xb200200a,  // the write-speed watch
  STR_FIO_MONITOR_SIZE = 0xb200200b,    // the smallest write the watch times
  STR_FIO_MIN_SPEED = 0xb200200c,       // the speed below which the watch warns, over the base
  STR_FIO_SKIP = 0xb200200f,            // writes the watch skips first
  STR_FIO_SPEED_BASE = 0xb2002011,
  STR_FIO_SLOW_WINDOW = 0xb2002012,
  STR_FIO_SLOW_RATE = 0xb2002013,
};

const STREAM_DESC* str_fio_desc();
// The module back at its power-on state (uninitialised, defaults).
void str_fio_reset();
