// AC-3 frames in A/52 byte order straight through the frame parser and the
// block decode (no sync search, no CRC check), for tests and the fuzz
// target: mutations reach the block syntax without a valid CRC.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ac3dec_decode.h"
#include "ac3dec_mix.h"
#include "ac3dec_parse.h"

namespace ac3test {

struct raw_decoder_t {
  ac3dec::ac3dec_state_t s;
  ac3dec::ac3dec_out_t o;
  int32_t area[6][256];
  int32_t* areas[6];
  int16_t dither;
};

// Up to max_frames frames from data; after each parsed block
// on_block(state) is called. Returns the frames decoded.
template <class F>
int decode_raw_frames(raw_decoder_t* r, const uint8_t* data, size_t size, const ac3dec::ac3dec_settings_t& set,
                      int max_frames, F on_block) {
  using namespace ac3dec;
  std::memset(r, 0, sizeof *r);
  for (int j = 0; j < 6; ++j) r->areas[j] = r->area[j];
  r->o.out = r->areas;
  r->dither = 1;
  size_t at = 0;
  int frames = 0;
  for (; frames < max_frames && at + 20 <= size; ++frames) {
    const int words = ac3dec_frame_words(data[at + 4] >> 6, data[at + 4] & 63);
    if (words == 0 || at + 2u * static_cast<size_t>(words) > size) break;
    ac3dec_bits_t b;
    if (ac3dec_frame_start(&r->s, &b, data + at, words * 16, 0)) break;
    ac3dec_mix_start(&r->s, &set, &r->o);
    for (int blk = 0; blk < 6; ++blk) {
      if (ac3dec_parse_audblk(&r->s, &b, blk) < 0) break;
      on_block(r->s);
      ac3dec_block_t d{};
      d.s = &r->s, d.set = &set, d.b = &b, d.dither = &r->dither, d.out = &r->o;
      ac3dec_decode_block(&d);
    }
    at += 2u * static_cast<size_t>(words);
  }
  return frames;
}

}  // namespace ac3test
