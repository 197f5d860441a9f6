// The file stream: synchronous reads and writes of one file through the
// file API, with periodic syncs and a write-speed watch that warns the
// recorder (0xba00001a, once per open) when the storage is too slow. Open,
// close, module-wide set and get and func take the module mutex; instance
// I/O takes none.
#pragma once

#include <cstdint>

#include "src/mw/core/mw_types.h"

enum : uint32_t {
  STR_FIO_MAX_INST = 5,
  STR_FIO_SLOW_EVENT = 0xba00001a,
  STR_FIO_GET_FILE = 0xb2002003,
};

const STREAM_DESC* str_fio_desc();
// The module back at its power-on state (uninitialised, defaults).
void str_fio_reset();
