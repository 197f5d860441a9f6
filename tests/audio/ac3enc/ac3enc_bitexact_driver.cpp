// Encodes a generated multichannel signal in three modes and writes the
// frames to the file named by the first argument: run on the host and on
// the ARM build, the two files must be the same.
#include <cstdint>
#include <cstdio>

#include "src/audio/ac3enc/ac3enc.h"

namespace {

uint32_t lcg = 12345;
int32_t noise() {
  lcg = lcg * 1664525u + 1013904223u;
  return static_cast<int32_t>(lcg) >> 4;
}

// A triangle wave plus noise; a burst every few thousand samples makes
// the transient detector switch blocks now and then.
int32_t sample(int ch, int n) {
  const int period = 97 + 31 * ch;
  const int ph = n % period;
  const int32_t tri = static_cast<int32_t>((ph < period / 2 ? ph : period - ph) * (0x20000000 / period)) - 0x08000000;
  int32_t v = tri + noise() / 8;
  if (n % 3000 < 40) v += noise();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 2;
  static uint8_t w1[AC3_ENC_WORK1_BYTES], w2[AC3_ENC_WORK2_BYTES];
  static int32_t bufs[6][1536];
  static uint16_t out[4096];
  int32_t* ptrs[6];
  uint16_t strides[6];
  for (int i = 0; i < 6; ++i) {
    ptrs[i] = bufs[i];
    strides[i] = 1;
  }
  ac3_enc_work[0] = w1;
  ac3_enc_work[1] = w2;
  ac3_enc_swap = 1;
  uint32_t err = 0;
  ac3_enc_error_word = &err;
  struct {
    uint16_t config, frmsizecod;
  } modes[] = {{1, 12}, {2, 20}, {7 | 8, 30}, {0, 16}};
  for (const auto& m : modes) {
    ac3_enc_reply_t rep;
    ac3_enc_command(&rep, ac3_enc_cmd_t{AC3_ENC_CMD_RESET, 0, nullptr, 0});
    ac3_enc_param_t p{};
    p.field_count = 11;
    p.inputs = ptrs;
    p.strides = strides;
    p.config = m.config;
    p.output = out;
    p.rate = static_cast<uint16_t>(m.frmsizecod << 8);
    for (int fr = 0; fr < 6; ++fr) {
      for (int ch = 0; ch < 6; ++ch)
        for (int i = 0; i < 1536; ++i) bufs[ch][i] = sample(ch, fr * 1536 + i);
      ac3_enc_command(&rep, ac3_enc_cmd_t{AC3_ENC_CMD_ENCODE, 0, &p, 0});
      if (rep.status != 0) return 1;
      std::fwrite(out, 2, rep.result->frame_words, f);
    }
  }
  std::fwrite(&err, 4, 1, f);
  std::fclose(f);
  return 0;
}
