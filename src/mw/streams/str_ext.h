// The external stream: an adapter to outside I/O hooks, none of which this
// system has, so it accepts everything and moves nothing. A write leaves
// its description in the module's hook record, where an outside
// implementation would pick it up. Open, close, set and get take the module
// mutex.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  STR_EXT_MAX_INST = 4,
  STR_EXT_TAG = 0x54535241,  // "TSRA", first character in the top byte
};

// An instance: index, in-use mark and seven words (open sets word 1 to 4).
struct STR_EXT_INST {
  uint16_t index;
  uint16_t in_use;
  uint32_t word[7];
};

// The hook record a write fills: the tag, instance words 1-3, the control
// word (bits 0-7 the low byte of instance word 4, bits 8-31 the size), the
// buffer and instance words 6 and 7.
struct STR_EXT_HOOK {
  uint32_t tag;
  uint32_t w1, w2, w3;
  uint32_t control;
  const void* buf;
  uint32_t w6, w7;
};

const STREAM_DESC* str_ext_desc();
const STR_EXT_HOOK* str_ext_hook();
// Power-on state.
void str_ext_reset();
