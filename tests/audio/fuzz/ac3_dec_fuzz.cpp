// libFuzzer target of the AC-3 decoder. The first byte picks the path: odd
// feeds the decoder object (sync search, both byte orders, CRC checks),
// even runs the frame parser and transform straight on the bytes, so
// mutations reach the block syntax without a valid CRC.
#include <cstdint>
#include <cstring>

#include "ac3_dec.h"
#include "ac3dec_parse.h"
#include "tests/audio/ac3dec/ac3dec_raw.h"

using namespace ac3dec;

namespace {

void parse_frames(const uint8_t* data, size_t size) {
  static ac3test::raw_decoder_t raw;
  // Every gain stage on: RF compression, full cut and boost, dialogue
  // normalisation, a user gain; the skip-field extension against a folding
  // output mode.
  const ac3dec_settings_t set{3, 0x7fffffff, 0x7fffffff, 0x40000000, 2, 1, 3, 1};
  ac3test::decode_raw_frames(&raw, data, size, set, 64, [](const ac3dec_state_t&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  if (!(data[0] & 1)) {
    parse_frames(data + 1, size - 1);
    return 0;
  }
  static int16_t pcm[1536 * 6];
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.output_channels = static_cast<uint16_t>(1 + (data[0] >> 1) % 6);
  obj.byte_order = static_cast<uint8_t>((data[0] >> 4) & 1);
  // The second byte picks the output side: mode, downmix, dual mono,
  // compression and the LFE.
  obj.output_configuration = static_cast<uint8_t>(data[1] & 7);
  obj.stereo_downmix_mode = static_cast<uint8_t>((data[1] >> 3) % 3);
  obj.dual_mono_mode = static_cast<uint8_t>((data[1] >> 5) & 3);
  obj.compression_mode = static_cast<uint8_t>((data[1] >> 6) & 3);
  obj.lfe_output = static_cast<uint8_t>(data[1] >> 7);
  obj.dynamic_range_scale_a = obj.dynamic_range_scale_b = 0x7fffffff;
  ac3_dec_open(&obj);
  size_t pos = 2;
  for (int guard = 0; guard < 100000 && pos < size; ++guard) {
    size_t n = size - pos < 60000 ? size - pos : 60000;
    obj.input = data + pos;
    obj.input_bytes = static_cast<uint16_t>(n);
    obj.output = pcm;
    ac3_dec_decode_frame(&obj);
    if (obj.consumed > n) __builtin_trap();
    pos += obj.consumed;
    if (!obj.frame_produced && obj.consumed == 0) break;
  }
  return 0;
}
