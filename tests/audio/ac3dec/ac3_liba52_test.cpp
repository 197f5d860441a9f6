// AC-3 decoder against liba52 (used as a black-box reference library):
// mono, stereo and 5.1 streams from ffmpeg's encoder at each sampling rate,
// every channel in the stream's own layout, dynamic range off on both sides.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <a52dec/a52.h>
}

#include "ac3_dec.h"
#include "stream_util.h"

using namespace ac3dec;
using namespace audiotest;

namespace {

// liba52 output, interleaved 16-bit, in our channel order (L C R Ls Rs LFE
// for the channels the stream has).
std::vector<int16_t> liba52_decode(std::vector<uint8_t> in, int channels, int lfe) {
  std::vector<int16_t> out;
  a52_state_t* st = a52_init(0);
  size_t pos = 0;
  while (pos + 7 <= in.size()) {
    int flags = 0, rate = 0, bitrate = 0;
    int len = a52_syncinfo(in.data() + pos, &flags, &rate, &bitrate);
    if (len == 0 || pos + static_cast<size_t>(len) > in.size()) break;
    sample_t level = 1, bias = 0;
    int want = flags & (A52_CHANNEL_MASK | A52_LFE);
    if (a52_frame(st, in.data() + pos, &want, &level, bias) != 0) break;
    a52_dynrng(st, nullptr, nullptr);
    for (int blk = 0; blk < 6; ++blk) {
      if (a52_block(st) != 0) break;
      const sample_t* s = a52_samples(st);
      for (int i = 0; i < 256; ++i)
        for (int k = 0; k < channels; ++k) {
          // liba52 puts the LFE first, then the full-bandwidth channels.
          int src = lfe ? (k == channels - 1 ? 0 : k + 1) : k;
          double v = s[src * 256 + i] * 32768.0;
          v = v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
          out.push_back(static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5));
        }
    }
    pos += static_cast<size_t>(len);
  }
  a52_free(st);
  return out;
}

// Ours with the stream's own layout: a mono stream to the mono output, the
// others to 3/2; six outputs (channel order 0: L Ls C R Rs LFE) are put
// into liba52's order here (L C R Ls Rs LFE).
std::vector<int16_t> ours_decode(const std::vector<uint8_t>& in, int channels) {
  std::vector<int16_t> out, pcm(1536 * 6);
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.output_channels = static_cast<uint16_t>(channels);
  obj.byte_order = 1;
  obj.output_configuration = channels == 1 ? 1 : 7;
  obj.lfe_output = 1;
  ac3_dec_open(&obj);
  size_t pos = 0;
  while (pos < in.size()) {
    size_t n = std::min<size_t>(in.size() - pos, 60000);
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint16_t>(n);
    obj.output = pcm.data();
    ac3_dec_decode_frame(&obj);
    if (obj.frame_produced) {
      static const int kPosition[6] = {0, 2, 3, 1, 4, 5};  // of L C R Ls Rs LFE
      for (int i = 0; i < 1536; ++i)
        for (int r = 0; r < channels; ++r) out.push_back(pcm[i * channels + (channels == 6 ? kPosition[r] : r)]);
    }
    pos += obj.consumed;
    if (!obj.frame_produced && obj.consumed == 0) break;
  }
  return out;
}

TEST(Ac3Liba52Test, LayoutsAndRatesMatchLiba52) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  struct layout_t {
    const char* name;
    int channels, lfe;
    const char* expr;
  };
  const layout_t layouts[] = {
      {"mono", 1, 0, "0.7*sin(2*PI*440*t)"},
      {"stereo", 2, 0, "0.6*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)"},
      {"surround", 6, 1,
       "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|0.5*sin(2*PI*60*t)|0.4*sin(2*PI*770*t)|0.4*sin(2*"
       "PI*880*t):c=5.1"},
  };
  for (const layout_t& l : layouts)
    for (int rate : {48000, 44100, 32000}) {
      std::string d = scratch_dir(std::string("ac3_a52_") + l.name + std::to_string(rate));
      ASSERT_EQ(run("ffmpeg -y -f lavfi -i \"aevalsrc=" + std::string(l.expr) + ":d=1:s=" + std::to_string(rate) +
                    "\" -c:a ac3 -b:a 448k " + d + "/s.ac3"),
                0);
      std::vector<uint8_t> s = read_file(d + "/s.ac3");
      std::vector<int16_t> ref = liba52_decode(s, l.channels, l.lfe);
      std::vector<int16_t> ours = ours_decode(s, l.channels);
      ASSERT_GT(ours.size(), 20u * 1536 * l.channels) << l.name << " " << rate;
      pcm_diff_t diff = compare_pcm(ours, ref, l.channels, {0}, 3000);
      std::printf("%s %d against liba52: SNR %.1f dB\n", l.name, rate, diff.snr_db);
      EXPECT_GT(diff.snr_db, 88.0) << l.name << " " << rate;
    }
}

}  // namespace
