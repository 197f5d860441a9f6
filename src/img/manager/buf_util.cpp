/*
 * Pure arithmetic for sizing image buffers; keeps no state.
 */
#include "src/img/manager/buf_util.h"

// 0 stays 0, 256 stays 256, and 257 becomes 512.
extern "C" uint32_t round_up_256(uint32_t size) { return (size + 255u) & ~0xffu; }
