// AC-3 decoder on ffmpeg streams: sync, byte order, status codes and the
// decoded signal against ffmpeg's fixed-point decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "ac3_dec.h"
#include "ac3dec_parse.h"
#include "ac3dec_raw.h"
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

// Output mode 7 with the LFE keeps every channel of the stream.
decoded_t decode(const std::vector<uint8_t>& in, int channels, int byte_order, size_t chunk, int out_mode = 7,
                 int compression = 0, int order = 0) {
  decoded_t out;
  ac3_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.output_channels = static_cast<uint16_t>(channels);
  obj.byte_order = static_cast<uint8_t>(byte_order);
  obj.output_configuration = static_cast<uint8_t>(out_mode);
  obj.lfe_output = 1;
  obj.compression_mode = static_cast<uint8_t>(compression);
  obj.channel_order = static_cast<uint16_t>(order);
  obj.dynamic_range_scale_a = obj.dynamic_range_scale_b = compression ? 0x7fffffff : 0;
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

// A 0.7 full-scale tone: quiet tones would measure the 16-bit rounding of
// both decoders rather than the decoding.
std::vector<uint8_t> make(const std::string& name, int rate, const std::string& src_extra) {
  std::string d = scratch_dir("ac3_" + name);
  EXPECT_EQ(run("ffmpeg -y -f lavfi -i \"aevalsrc=0.7*sin(2*PI*440*t):d=2:s=" + std::to_string(rate) + "\" " +
                src_extra + " -c:a ac3 -b:a 192k " + d + "/s.ac3"),
            0);
  EXPECT_EQ(run("ffmpeg -y -c:a ac3_fixed -drc_scale 0 -i " + d + "/s.ac3 -f s16le " + d + "/ff.raw"), 0);
  return read_file(d + "/s.ac3");
}

TEST(Ac3DecTest, ToneAgainstFfmpegFixedAndByteOrders) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  for (int rate : {48000, 44100, 32000}) {
    std::string name = "tone" + std::to_string(rate);
    std::vector<uint8_t> s = make(name, rate, "");
    // A mono stream to the mono output (1/0): its C in the one output.
    decoded_t ours = decode(s, 1, 1, 0, 1);
    ASSERT_GT(ours.frames, 40) << rate;
    EXPECT_EQ(ours.sample_rate, static_cast<uint32_t>(rate));
    std::vector<int16_t> ref = read_pcm((std::filesystem::temp_directory_path() /
                                         ("vireo_audiodec_ac3_" + name + "_" + std::to_string(getpid())) / "ff.raw")
                                            .string());
    pcm_diff_t diff = compare_pcm(ours.pcm, ref, 1, {0}, 3000);
    std::printf("%s against ffmpeg ac3_fixed: SNR %.1f dB\n", name.c_str(), diff.snr_db);
    EXPECT_GT(diff.snr_db, 85.0) << rate;
    // The same stream as 16-bit little-endian words.
    std::vector<uint8_t> swapped = s;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(decode(swapped, 1, 0, 0, 1).pcm, ours.pcm);
    // Byte-at-a-time feeding.
    EXPECT_EQ(decode(s, 1, 1, 1, 1).pcm, ours.pcm);
  }
}

// Stereo and 5.1 streams (a different tone in every channel) at each rate
// against ffmpeg's fixed-point decoder; our six outputs (channel order 0:
// L Ls C R Rs LFE, the pairs of three stereo lines) are put into ffmpeg's
// order (L R C LFE Ls Rs) first.
TEST(Ac3DecTest, MultichannelAgainstFfmpegFixed) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  struct layout_t {
    const char* name;
    int channels;
    const char* expr;
    std::vector<int> to_ffmpeg;  // ffmpeg channel k is our channel to_ffmpeg[k]
  };
  const layout_t layouts[] = {
      {"stereo", 2, "0.6*sin(2*PI*440*t)|0.5*sin(2*PI*660*t)", {0, 1}},
      {"surround",
       6,
       "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|0.5*sin(2*PI*60*t)|0.4*sin(2*PI*770*t)|0.4*sin(2*"
       "PI*880*t)",
       {0, 3, 2, 5, 1, 4}},
  };
  for (const layout_t& l : layouts)
    for (int rate : {48000, 44100, 32000}) {
      std::string d = scratch_dir(std::string("ac3_") + l.name + std::to_string(rate));
      std::string layout = l.channels == 6 ? ":c=5.1" : "";
      ASSERT_EQ(run("ffmpeg -y -f lavfi -i \"aevalsrc=" + std::string(l.expr) + ":d=1:s=" + std::to_string(rate) +
                    layout + "\" -c:a ac3 -b:a 448k " + d + "/s.ac3"),
                0);
      ASSERT_EQ(run("ffmpeg -y -c:a ac3_fixed -drc_scale 0 -i " + d + "/s.ac3 -f s16le " + d + "/ff.raw"), 0);
      decoded_t ours = decode(read_file(d + "/s.ac3"), l.channels, 1, 0);
      ASSERT_GT(ours.frames, 20) << l.name << " " << rate;
      std::vector<int16_t> reordered(ours.pcm.size());
      for (size_t i = 0; i + l.channels <= ours.pcm.size(); i += l.channels)
        for (int k = 0; k < l.channels; ++k) reordered[i + k] = ours.pcm[i + l.to_ffmpeg[k]];
      pcm_diff_t diff = compare_pcm(reordered, read_pcm(d + "/ff.raw"), l.channels, {0}, 3000);
      std::printf("%s %d against ffmpeg ac3_fixed: SNR %.1f dB\n", l.name, rate, diff.snr_db);
      EXPECT_GT(diff.snr_db, 88.0) << l.name << " " << rate;
    }
}

// Channel k of interleaved PCM of n channels.
std::vector<int16_t> channel_of(const std::vector<int16_t>& pcm, int n, int k) {
  std::vector<int16_t> c;
  for (size_t i = static_cast<size_t>(k); i < pcm.size(); i += static_cast<size_t>(n)) c.push_back(pcm[i]);
  return c;
}

// Output configuration 3/2 to six outputs: every output has the place of
// its channel whatever the stream holds (order 0: L Ls C R Rs LFE). A 2/2
// stream leaves C and LFE silent; a 3/1 stream's single surround comes out
// in both surrounds at -3 dB (A/52's routing of S into a two-surround
// output), checked against ffmpeg's fixed-point decoding of its S.
TEST(Ac3DecTest, ThreeTwoOutputKeepsEveryChannelInItsPlace) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  struct case_t {
    const char* name;
    const char* layout;  // ffmpeg's input layout (acmod 6, acmod 5)
    const char* expr;
    // Our output position of ffmpeg's channel k, and the gain on it.
    std::vector<int> position;
    std::vector<double> gain;
    std::vector<int> silent;
  };
  const double kM3dB = 0.70710678;
  const case_t cases[] = {
      {"quad",
       "quad",
       "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.4*sin(2*PI*770*t)|0.4*sin(2*PI*880*t)",
       {0, 3, 1, 4},
       {1, 1, 1, 1},
       {2, 5}},
      {"threeone",
       "4.0",
       "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|0.4*sin(2*PI*770*t)",
       {0, 3, 2, 1},
       {1, 1, 1, kM3dB},
       {5}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = scratch_dir(std::string("ac3_place_") + c.name);
    ASSERT_EQ(run("ffmpeg -y -f lavfi -i \"aevalsrc=" + std::string(c.expr) + ":d=1:s=48000:c=" + c.layout +
                  "\" -c:a ac3 -b:a 448k " + d + "/s.ac3"),
              0);
    ASSERT_EQ(run("ffmpeg -y -c:a ac3_fixed -drc_scale 0 -i " + d + "/s.ac3 -f s16le " + d + "/ff.raw"), 0);
    decoded_t ours = decode(read_file(d + "/s.ac3"), 6, 1, 0);
    ASSERT_GT(ours.frames, 20);
    const std::vector<int16_t> ff = read_pcm(d + "/ff.raw");
    const int nff = static_cast<int>(c.position.size());
    for (int k = 0; k < nff; ++k) {
      std::vector<int16_t> want = channel_of(ff, nff, k);
      for (int16_t& v : want) v = static_cast<int16_t>(std::lround(v * c.gain[static_cast<size_t>(k)]));
      pcm_diff_t diff = compare_pcm(channel_of(ours.pcm, 6, c.position[static_cast<size_t>(k)]), want, 1, {0}, 3000);
      EXPECT_GT(diff.snr_db, 60.0) << "ffmpeg channel " << k;
    }
    // The surround of 3/1 in the other surround too.
    if (std::string(c.name) == "threeone") {
      EXPECT_EQ(channel_of(ours.pcm, 6, 1), channel_of(ours.pcm, 6, 4));
    }
    for (int p : c.silent)
      for (int16_t v : channel_of(ours.pcm, 6, p)) ASSERT_EQ(v, 0) << "position " << p;
  }
}

// The channel-order maps: a 5.1 stream with a tone of its own in each
// channel, decoded to six and to two outputs in each order; every output
// position carries the channel the map gives it (six outputs: the pairs
// L/R, Ls/Rs, C/LFE of three stereo lines; two outputs: one such pair).
TEST(Ac3DecTest, ChannelOrderMapsPlaceEachChannel) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("ac3_order");
  ASSERT_EQ(run("ffmpeg -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t)|0.5*sin(2*PI*660*t)|"
                "0.5*sin(2*PI*60*t)|0.4*sin(2*PI*770*t)|0.4*sin(2*PI*880*t):d=1:s=48000:c=5.1\" -c:a ac3 -b:a 448k " +
                d + "/s.ac3"),
            0);
  ASSERT_EQ(run("ffmpeg -y -c:a ac3_fixed -drc_scale 0 -i " + d + "/s.ac3 -f s16le " + d + "/ff.raw"), 0);
  const std::vector<uint8_t> s = read_file(d + "/s.ac3");
  const std::vector<int16_t> ff = read_pcm(d + "/ff.raw");
  // ffmpeg's channel (L R C LFE Ls Rs) of each of ours (L C R Ls Rs LFE).
  const int kFfmpeg[6] = {0, 2, 1, 4, 5, 3};
  // Output position of L C R Ls Rs LFE by output count and order.
  struct map_t {
    int outputs, order;
    int position[6];
  };
  const map_t maps[] = {
      {6, 0, {0, 2, 3, 1, 4, 5}}, {6, 1, {1, 2, 4, 0, 3, 5}}, {6, 2, {2, 0, 5, 1, 4, 3}},
      {2, 0, {0, 4, 1, 2, 3, 5}}, {2, 1, {2, 4, 3, 0, 1, 5}}, {2, 2, {2, 0, 3, 4, 5, 1}},
  };
  for (const map_t& m : maps) {
    SCOPED_TRACE(std::to_string(m.outputs) + " outputs, order " + std::to_string(m.order));
    // Two outputs of 3/2: the pair the order picks, not a downmix.
    decoded_t ours = decode(s, m.outputs, 1, 0, 7, 0, m.order);
    ASSERT_GT(ours.frames, 20);
    for (int ch = 0; ch < 6; ++ch) {
      if (m.position[ch] >= m.outputs) continue;
      pcm_diff_t diff =
          compare_pcm(channel_of(ours.pcm, m.outputs, m.position[ch]), channel_of(ff, 6, kFfmpeg[ch]), 1, {0}, 3000);
      EXPECT_GT(diff.snr_db, 60.0) << "channel " << ch << " at position " << m.position[ch];
    }
  }
  // Another output count keeps the plain order: one output of the mono
  // output configuration carries the downmix, whatever map was set before.
  decoded_t mono = decode(s, 1, 1, 0, 1, 0, 2);
  ASSERT_GT(mono.frames, 20);
  double e = 0;
  for (int16_t v : mono.pcm) e += static_cast<double>(v) * v;
  EXPECT_GT(e / static_cast<double>(mono.pcm.size()), 1e6);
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

// A real E-AC-3 stream (its frame-size and sample-rate fields lie where
// AC-3 has others): every frame is refused for its bsid.
TEST(Ac3DecTest, EnhancedAc3IsRefusedForItsBsid) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("eac3");
  for (const char* layout : {"stereo", "5.1", "mono"}) {
    ASSERT_EQ(run(std::string("ffmpeg -y -f lavfi -i \"anoisesrc=d=0.3:a=0.3:r=48000:seed=7\" -af ") +
                  "\"aformat=channel_layouts=" + layout + "\" -c:a eac3 -b:a 192k -f eac3 " + d + "/s.ec3"),
              0);
    decoded_t r = decode(read_file(d + "/s.ec3"), 2, 1, 0);
    EXPECT_EQ(r.frames, 0) << layout;
    ASSERT_GT(r.statuses.size(), 5u) << layout;
    for (int st : r.statuses) EXPECT_EQ(st, 4) << layout;
  }
}

// Seeded mutations of real streams, through the decoder object and straight
// through the frame parser and transform (mutations there are not stopped
// by the CRCs): no crash, no sanitizer report. AC3_DEC_FUZZ_ITERATIONS sets
// a longer run.
TEST(Ac3DecRobustnessTest, MutatedStreamsDecodeSafely) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::vector<std::vector<uint8_t>> seeds;
  for (int rate : {48000, 44100}) {
    std::string d = scratch_dir("ac3_mut" + std::to_string(rate));
    ASSERT_EQ(run("ffmpeg -y -f lavfi -i \"anoisesrc=d=0.3:a=0.3:r=" + std::to_string(rate) +
                  "\" -af \"pan=5.1|c0=c0|c1=0.5*c0|c2=0.7*c0|c3=0.2*c0|c4=0.3*c0|c5=0.1*c0\" -c:a ac3 -b:a 384k " + d +
                  "/s.ac3"),
              0);
    seeds.push_back(read_file(d + "/s.ac3"));
    ASSERT_GT(seeds.back().size(), 3000u);
  }
  const char* env = std::getenv("AC3_DEC_FUZZ_ITERATIONS");
  int iterations = env ? std::atoi(env) : 60;
  uint32_t rng = 4242;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u, rng >> 8; };
  static ac3test::raw_decoder_t raw;
  for (int it = 0; it < iterations; ++it) {
    std::vector<uint8_t> m = seeds[it % seeds.size()];
    int flips = 1 + static_cast<int>(next() % 40);
    for (int f = 0; f < flips; ++f) m[next() % m.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    decoded_t d = decode(m, 2, 1, it % 3 == 0 ? 97 : 0, it % 8, it % 4);
    EXPECT_LE(d.frames, 400);
    const ac3dec_settings_t set{3, 0x7fffffff, 0x7fffffff, 0x40000000, it % 8, it % 3, it % 4, 1};
    ac3test::decode_raw_frames(&raw, m.data(), m.size(), set, 64, [](const ac3dec_state_t&) {});
  }
}

}  // namespace
