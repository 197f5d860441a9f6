// libFuzzer target of the MPEG audio decoder: the first byte picks the
// feeding step, the rest is the stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpa_dec.h"

using namespace mpadec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static int16_t pcm[1152 * 2];
  mpa_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  mpa_dec_open(&obj);
  size_t step = data[0] ? data[0] : size;
  size_t pos = 1;
  for (int guard = 0; guard < 100000 && pos <= size; ++guard) {
    size_t n = std::min(step, size - pos);
    obj.input = data + pos;
    obj.input_bytes = static_cast<uint32_t>(n);
    obj.output = pcm;
    obj.end_flag = pos + n >= size;
    mpa_dec_decode_frame(&obj);
    if (obj.consumed > n || obj.output_bytes > sizeof pcm) __builtin_trap();
    pos += obj.consumed;
    if (!obj.output_produced && obj.consumed == 0) break;
  }
  return 0;
}
