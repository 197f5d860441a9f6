// AC-3 decoder on ffmpeg streams: sync, byte order, status codes and the
// decoded signal against ffmpeg's fixed-point decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "ac3_dec.h"
#include "stream_util.h"

using namespace ac3dec;
using namespace audiotest;

namespace {

struct decoded_t {
  std::vector<int16_t> pcm;
  int frames = 0;
  uint32_t sample_rate = 0;
  std::vector<int> statuses;
};

decoded_t decode(const std::vector<uint8_t>& in, int channels, int byte_order, size_t chunk) {
  decoded_t out;
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.output_channels = static_cast<uint16_t>(channels);
  obj.byte_order = static_cast<uint8_t>(byte_order);
  obj.output_configuration = 7;
  ac3_dec_open(&obj);
  std::vector<int16_t> pcm(1536 * 6);
  std::vector<uint8_t> buf;
  size_t fed = 0;
  bool feed = true;
  for (int guard = 0; guard < 2000000; ++guard) {
    if (feed) {
      size_t n = std::min(chunk ? chunk : in.size(), in.size() - fed);
      if (n == 0) break;
      buf.insert(buf.end(), in.begin() + static_cast<long>(fed), in.begin() + static_cast<long>(fed + n));
      fed += n;
    }
    obj.input = buf.data();
    obj.input_bytes = static_cast<uint16_t>(std::min<size_t>(buf.size(), 60000));
    obj.output = pcm.data();
    ac3_dec_decode_frame(&obj);
    if (obj.status) out.statuses.push_back(obj.status);
    if (obj.frame_produced) {
      out.frames++;
      out.sample_rate = obj.sample_rate;
      out.pcm.insert(out.pcm.end(), pcm.begin(), pcm.begin() + 1536 * channels);
    }
    buf.erase(buf.begin(), buf.begin() + obj.consumed);
    feed = buf.empty() || (obj.consumed == 0 && !obj.frame_produced);
  }
  return out;
}

std::vector<uint8_t> make(const std::string& name, int rate, const std::string& src_extra) {
  std::string d = scratch_dir("ac3_" + name);
  EXPECT_EQ(run("ffmpeg -y -f lavfi -i \"sine=f=440:d=2:r=" + std::to_string(rate) + "\" " + src_extra +
                " -c:a ac3 -b:a 192k " + d + "/s.ac3"),
            0);
  EXPECT_EQ(run("ffmpeg -y -c:a ac3_fixed -drc_scale 0 -i " + d + "/s.ac3 -f s16le " + d + "/ff.raw"), 0);
  return read_file(d + "/s.ac3");
}

TEST(Ac3DecTest, ToneAgainstFfmpegFixedAndByteOrders) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  for (int rate : {48000, 44100, 32000}) {
    std::string name = "tone" + std::to_string(rate);
    std::vector<uint8_t> s = make(name, rate, "");
    decoded_t ours = decode(s, 1, 1, 0);
    ASSERT_GT(ours.frames, 40) << rate;
    EXPECT_EQ(ours.sample_rate, static_cast<uint32_t>(rate));
    std::vector<int16_t> ref =
        read_pcm(std::string("/tmp/vireo_audiodec_ac3_") + name + "_" + std::to_string(getpid()) + "/ff.raw");
    pcm_diff_t diff = compare_pcm(ours.pcm, ref, 1, {0}, 3000);
    std::printf("%s against ffmpeg ac3_fixed: SNR %.1f dB\n", name.c_str(), diff.snr_db);
    EXPECT_GT(diff.snr_db, 70.0) << rate;
    // The same stream as 16-bit little-endian words.
    std::vector<uint8_t> swapped = s;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(decode(swapped, 1, 0, 0).pcm, ours.pcm);
    // Byte-at-a-time feeding.
    EXPECT_EQ(decode(s, 1, 1, 1).pcm, ours.pcm);
  }
}

TEST(Ac3DecTest, BadSyncInformationIsRefusedTwoBytesOn) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::vector<uint8_t> s = make("status", 48000, "");
  ASSERT_GT(s.size(), 2000u);
  std::vector<uint8_t> eac3(s.begin(), s.begin() + 768);
  eac3[5] = static_cast<uint8_t>((16 << 3) | (eac3[5] & 7));  // bsid 16 (E-AC-3)
  decoded_t d = decode(eac3, 2, 1, 0);
  EXPECT_EQ(d.frames, 0);
  ASSERT_FALSE(d.statuses.empty());
  EXPECT_EQ(d.statuses[0], 4);
  std::vector<uint8_t> fs3(s.begin(), s.begin() + 768);
  fs3[4] = static_cast<uint8_t>(0xc0 | (fs3[4] & 0x3f));  // fscod 3
  d = decode(fs3, 2, 1, 0);
  EXPECT_EQ(d.frames, 0);
  ASSERT_FALSE(d.statuses.empty());
  EXPECT_EQ(d.statuses[0], 2);
}

}  // namespace
