// libFuzzer target of the AAC decoder: the first byte picks the stream
// format and the feeding step, the rest is the stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "aac_dec.h"

using namespace aacdec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES);
  static uint32_t pcm[2048];
  aac_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.work = work.data();
  aac_dec_open(&obj);
  obj.stream_format = data[0] & 3;
  obj.configured_sample_rate = 44100;
  aac_dec_setup(&obj);
  // The upper six bits give a step of 1 to 63 bytes, and zero feeds the rest at once: 0x16 means
  // format 2, step 5.
  size_t step = (data[0] >> 2) ? (data[0] >> 2) : size;
  std::vector<uint8_t> buf;
  size_t fed = 1;
  bool feed = true;
  for (int guard = 0; guard < 100000; ++guard) {
    if (feed) {
      size_t n = std::min(step, size - fed);
      if (n == 0) break;
      buf.insert(buf.end(), data + fed, data + fed + n);
      fed += n;
    }
    // Set again on each pass, because the insert may reallocate the buffer and the erase shortens
    // it.
    obj.input = buf.data();
    obj.input_bytes = static_cast<uint32_t>(buf.size());
    obj.output = pcm;
    aac_dec_prepare_input(&obj);
    aac_dec_decode_frame(&obj);
    // Must come before the erase, which a larger count would run past the end of the buffer.
    if (obj.consumed > buf.size()) __builtin_trap();
    buf.erase(buf.begin(), buf.begin() + obj.consumed);
    // Leftover bytes are offered again first; more are added only once the buffer is empty or a
    // call neither consumed nor produced anything.
    feed = buf.empty() || (obj.consumed == 0 && !obj.output_produced);
  }
  return 0;
}
