// The memory stream: a fixed-capacity byte buffer from pool 1 that reads,
// writes and seeks like a file, and the null stream, a sink that swallows
// every write. Both are STREAM_DESC implementations registered with
// mw_stream_cmd. Open, close, set and func take the module mutex; instance
// I/O takes none (an instance belongs to the task that opened it).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_STREAM_RELEASE_MEM = 0xb2001009,
  MW_STREAM_GET_UNSAVED = 0xb200100a,
  MW_STREAM_BUF_SIZE = 0xb2002000,
  MW_STREAM_GET_BUF = 0xb2002001,
  MW_STREAM_GET_RAW = 0xb2002005,
  MW_STREAM_INSTANCE_NUM = 0xb200200e,
  MW_STREAM_SET_ATTR = 0xb2002014,
  MW_STREAM_GET_ATTR = 0xb2002015,
  STR_MEM_DEFAULT_SIZE = 524288,
};

// A memory-stream instance record.
struct STR_MEM_INST {
  uint16_t index;
  uint16_t in_use;
  uint8_t* buf;  // 32-byte aligned
  void* raw;     // as given by mw_mpl_get
  uint32_t capacity;
  uint32_t length;
  uint32_t position;
};

const STREAM_DESC* str_mem_desc();
const STREAM_DESC* str_null_desc();

// Both modules back at their power-on state (uninitialised, defaults).
void str_mem_reset();
void str_null_reset();
