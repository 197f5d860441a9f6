// AAC decoder against faad and ffmpeg on streams made at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aac_dec.h"
#include "stream_util.h"
#include "tests/support/param_name.h"

using namespace aacdec;
using namespace audiotest;

namespace {

struct decoded_t {
  std::vector<int16_t> pcm;  // interleaved, `channels` per sample
  int channels = 0;
  uint32_t sample_rate = 0;
  uint32_t errors = 0;
  std::vector<int32_t> codes;  // every nonzero result
};

// Feeds the stream as the decode task would: a buffer that the decoder's
// consumed bytes leave, refilled by `chunk` bytes (0: the whole stream).
decoded_t decode(const std::vector<uint8_t>& in, int format, size_t chunk, uint32_t raw_rate = 48000) {
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES + 16);
  decoded_t out;
  aac_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.work = work.data();
  EXPECT_EQ(aac_dec_open(&obj), 0);
  obj.stream_format = static_cast<uint32_t>(format);
  obj.configured_sample_rate = raw_rate;
  obj.output_channels = 2;
  aac_dec_setup(&obj);
  std::vector<uint32_t> pcm(2048);
  std::vector<uint8_t> buf;
  size_t fed = 0;
  bool feed = true;
  for (int guard = 0; guard < 4000000; ++guard) {
    if (feed) {
      size_t n = chunk ? std::min(chunk, in.size() - fed) : in.size() - fed;
      if (n == 0) break;
      buf.insert(buf.end(), in.begin() + static_cast<long>(fed), in.begin() + static_cast<long>(fed + n));
      fed += n;
    }
    obj.input = buf.data();
    obj.input_bytes = static_cast<uint32_t>(buf.size());
    obj.output = pcm.data();
    aac_dec_prepare_input(&obj);
    int32_t err = aac_dec_decode_frame(&obj);
    if (err && err != AAC_DEC_NEED_MORE_DATA) out.codes.push_back(err);
    if (obj.output_produced) {
      out.channels = static_cast<int>(obj.channels);
      out.sample_rate = obj.sample_rate;
      for (uint32_t i = 0; i < obj.frame_length; ++i) {
        out.pcm.push_back(static_cast<int16_t>(pcm[i] & 0xffff));
        if (obj.channels == 2) out.pcm.push_back(static_cast<int16_t>(pcm[i] >> 16));
      }
    }
    buf.erase(buf.begin(), buf.begin() + obj.consumed);
    // More input when the call could not go on with what it has.
    feed = buf.empty() || (obj.consumed == 0 && !obj.output_produced);
  }
  out.errors = obj.errors;
  return out;
}

struct StreamCase {
  const char* name;
  int rate;
  int channels;
  const char* extra;  // encoder options
  bool ms_all;        // M/S on every band with intensity: see below
};

std::string case_name(const StreamCase& c) { return c.name; }
VIREO_PARAM_PRINTER(StreamCase)

std::string source(const StreamCase& c) {
  // Tones, a sweep and noise, different per channel so that the encoder
  // uses M/S, intensity, TNS and short blocks.
  return "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*(200+900*t)*t)*gt(mod(t\\,0.5)\\,0.25)"
         "+0.05*random(0)|0.3*sin(2*PI*443*t+0.3)+0.15*sin(2*PI*3000*t)+0.05*random(1):s=" +
         std::to_string(c.rate) + ":d=2\" -ac " + std::to_string(c.channels);
}

class AacStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AacStreamTest, MatchesFaadAndFfmpegFixed) {
  const StreamCase& c = GetParam();
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  ASSERT_TRUE(have("faad")) << "faad is not installed (Debian package faad)";
  std::string d = scratch_dir(std::string("aac_") + c.name);
  std::string aac = d + "/s.aac";
  ASSERT_EQ(run("ffmpeg -y " + source(c) + " -c:a aac " + c.extra + " -f adts " + aac), 0);
  ASSERT_EQ(run("faad -q -f 2 -b 1 -o " + d + "/faad.raw " + aac), 0);
  ASSERT_EQ(run("ffmpeg -y -c:a aac_fixed -i " + aac + " -f s16le " + d + "/ff.raw"), 0);
  std::vector<uint8_t> in = read_file(aac);
  decoded_t ours = decode(in, AAC_FORMAT_ADTS, 0);
  ASSERT_EQ(ours.channels, c.channels);
  EXPECT_EQ(ours.sample_rate, static_cast<uint32_t>(c.rate));
  EXPECT_EQ(ours.errors, 0u);
  // faad gives mono as two channels, and takes rates up to 24 kHz for
  // implicit SBR (doubling the output rate): it is compared above that.
  std::vector<int16_t> twice;
  for (int16_t v : ours.pcm) {
    twice.push_back(v);
    if (c.channels == 1) twice.push_back(v);
  }
  for (const char* ref : {"faad", "ff"}) {
    bool faad = ref[0] == 'f' && ref[1] == 'a';
    if (faad && c.rate <= 24000) continue;
    // With ms_mask_present 2, ffmpeg's decoder also inverts intensity bands;
    // the standard (and faad) invert only for ms_mask_present 1.
    if (!faad && c.ms_all) continue;
    std::vector<int16_t> r = read_pcm(d + "/" + ref + ".raw");
    pcm_diff_t diff = faad ? compare_pcm(twice, r, 2, {0, 1024, -1024, 2048}, 2048)
                           : compare_pcm(ours.pcm, r, c.channels, {0, 1024, -1024, 2048}, 2048);
    ASSERT_GT(diff.compared, 10000u) << ref;
    std::printf("%s against %s: peak %d LSB, rms %.3f LSB\n", c.name, ref, diff.peak, diff.rms);
    // Noise substitution bands are random in each decoder: faad's differ.
    if (faad && std::string(c.extra).find("aac_pns 1") != std::string::npos) {
      EXPECT_GT(diff.snr_db, 20.0) << ref;
      continue;
    }
    EXPECT_LE(diff.peak, 2) << ref << " offset " << diff.offset << " rms " << diff.rms;
    EXPECT_LE(diff.rms, 1.0) << ref << " offset " << diff.offset;
  }
  // Byte-at-a-time feeding gives the same PCM.
  decoded_t bytes = decode(in, AAC_FORMAT_ADTS, 1);
  EXPECT_EQ(bytes.pcm, ours.pcm);
}

INSTANTIATE_TEST_SUITE_P(Streams, AacStreamTest,
                         ::testing::Values(StreamCase{"stereo48k", 48000, 2, "-b:a 128k -aac_pns 0", false},
                                           StreamCase{"mono44k", 44100, 1, "-b:a 64k -aac_pns 0", false},
                                           StreamCase{"stereo32k_is", 32000, 2, "-b:a 48k -aac_pns 0 -aac_is 1", false},
                                           StreamCase{"stereo24k", 24000, 2, "-b:a 64k -aac_pns 0", false},
                                           StreamCase{"mono16k", 16000, 1, "-b:a 32k -aac_pns 0", false},
                                           StreamCase{"stereo8k", 8000, 2, "-b:a 24k -aac_pns 0", false},
                                           StreamCase{"stereo44k_ms", 44100, 2, "-b:a 96k -aac_pns 0 -aac_ms 1", true},
                                           StreamCase{"stereo48k_pns", 48000, 2, "-b:a 48k -aac_pns 1", false},
                                           StreamCase{"mono22k_pns", 22050, 1, "-b:a 24k -aac_pns 1", false}),
                         vtest::CaseName());

// One 48 kHz stereo ADTS stream shared by the transport tests.
const std::vector<uint8_t>& adts_stream() {
  static std::vector<uint8_t> s;
  if (s.empty()) {
    std::string d = scratch_dir("aac_transport");
    StreamCase c{"t", 48000, 2, "", false};
    EXPECT_EQ(run("ffmpeg -y " + source(c) + " -c:a aac -b:a 96k -f adts " + d + "/s.aac"), 0);
    s = read_file(d + "/s.aac");
  }
  return s;
}

TEST(AacTransportTest, LatmGivesTheSamePcmAsAdts) {
  ASSERT_TRUE(have("ffmpeg")) << "ffmpeg is not installed (Debian package ffmpeg)";
  std::string d = scratch_dir("aac_latm");
  write_file(d + "/s.aac", adts_stream());
  ASSERT_EQ(run("ffmpeg -y -i " + d + "/s.aac -c:a copy -f latm " + d + "/s.latm"), 0);
  decoded_t adts = decode(adts_stream(), AAC_FORMAT_ADTS, 0);
  decoded_t latm = decode(read_file(d + "/s.latm"), AAC_FORMAT_LOAS, 0);
  ASSERT_GT(adts.pcm.size(), 100000u);
  EXPECT_EQ(latm.errors, 0u);
  EXPECT_EQ(latm.pcm, adts.pcm);
  decoded_t bytes = decode(read_file(d + "/s.latm"), AAC_FORMAT_LOAS, 1);
  EXPECT_EQ(bytes.pcm, adts.pcm);
}

TEST(AacTransportTest, GarbageInFrontAndLostSyncRecover) {
  std::vector<uint8_t> s = adts_stream();
  decoded_t clean = decode(s, AAC_FORMAT_ADTS, 0);
  std::vector<uint8_t> bad;
  for (int i = 0; i < 300; ++i) bad.push_back(static_cast<uint8_t>(i * 37 + 11));
  bad.insert(bad.end(), s.begin(), s.end());
  // Lost sync: 200 bytes of garbage between two frames in the middle.
  size_t mid = 300 + s.size() / 2;
  while (!(bad[mid] == 0xff && (bad[mid + 1] & 0xf6) == 0xf0)) ++mid;
  bad.insert(bad.begin() + static_cast<long>(mid), 200, 0x5a);
  for (size_t chunk : {size_t{0}, size_t{1}}) {
    decoded_t d = decode(bad, AAC_FORMAT_ADTS, chunk);
    EXPECT_EQ(d.pcm.size(), clean.pcm.size()) << chunk;
    EXPECT_EQ(std::vector<int16_t>(d.pcm.end() - 20000, d.pcm.end()),
              std::vector<int16_t>(clean.pcm.end() - 20000, clean.pcm.end()));
  }
}

// CRC-16 of the protected bits as the ADTS error check defines them.
uint16_t crc16(const std::vector<int>& bits) {
  uint16_t r = 0xffff;
  for (int b : bits) {
    int top = ((r >> 15) & 1) ^ b;
    r = static_cast<uint16_t>(r << 1);
    if (top) r ^= 0x8005;
  }
  return r;
}

TEST(AacTransportTest, CrcProtectedFramesPassAndAFlippedBitIsCounted) {
  // A mono frame of silence: SCE, long window, max_sfb 0, END; the CRC covers
  // the 56 header bits and the element's first 192 bits (zero-padded).
  std::vector<int> body;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) body.push_back((v >> i) & 1);
  };
  put(0, 3);    // SCE
  put(0, 4);    // tag
  put(100, 8);  // global_gain
  put(0, 1 + 2 + 1 + 6 + 1);
  put(0, 3);  // pulse, tns, gain control
  int element_bits = static_cast<int>(body.size()) - 3;
  put(7, 3);  // END
  while (body.size() % 8) body.push_back(0);
  uint32_t len = 9 + static_cast<uint32_t>(body.size() / 8);
  std::vector<int> hdr;
  auto puth = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) hdr.push_back((v >> i) & 1);
  };
  puth(0xfff, 12);
  puth(0, 1);
  puth(0, 2);
  puth(0, 1);  // protection present
  puth(1, 2);
  puth(3, 4);
  puth(0, 1);
  puth(1, 3);
  puth(0, 4);
  puth(len, 13);
  puth(0x7ff, 11);
  puth(0, 2);
  std::vector<int> prot = hdr;
  prot.insert(prot.end(), body.begin() + 3, body.begin() + 3 + element_bits);
  prot.resize(56 + 192, 0);
  uint16_t crc = crc16(prot);
  std::vector<int> all = hdr;
  for (int i = 15; i >= 0; --i) all.push_back((crc >> i) & 1);
  all.insert(all.end(), body.begin(), body.end());
  std::vector<uint8_t> frame(all.size() / 8, 0);
  for (size_t i = 0; i < all.size(); ++i) frame[i / 8] = static_cast<uint8_t>(frame[i / 8] | (all[i] << (7 - i % 8)));
  std::vector<uint8_t> stream;
  for (int i = 0; i < 4; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  decoded_t good = decode(stream, AAC_FORMAT_ADTS, 0);
  EXPECT_EQ(good.errors, 0u);
  EXPECT_EQ(good.pcm.size(), 4u * 1024u);
  // The same frames with a bit of global_gain flipped fail the check; the
  // frames are still output (concealed) and every failure is counted.
  for (int i = 0; i < 4; ++i) stream[i * frame.size() + 10] ^= 0x10;
  decoded_t bad = decode(stream, AAC_FORMAT_ADTS, 0);
  EXPECT_EQ(bad.errors, 4u);
  EXPECT_EQ(bad.pcm.size(), 4u * 1024u);
}

// Seeded mutations of a real stream: no crash, no sanitizer report, every
// call ends. AAC_DEC_FUZZ_ITERATIONS sets a longer run.
TEST(AacRobustnessTest, MutatedStreamsDecodeSafely) {
  std::vector<uint8_t> s = adts_stream();
  s.resize(std::min<size_t>(s.size(), 12000));
  const char* env = std::getenv("AAC_DEC_FUZZ_ITERATIONS");
  int iterations = env ? std::atoi(env) : 60;
  uint32_t rng = 12345;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u, rng >> 8; };
  for (int it = 0; it < iterations; ++it) {
    std::vector<uint8_t> m = s;
    int flips = 1 + static_cast<int>(next() % 40);
    for (int f = 0; f < flips; ++f) m[next() % m.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    for (int format : {AAC_FORMAT_ADTS, AAC_FORMAT_RAW}) {
      decoded_t d = decode(m, format, 0);
      for (int16_t v : d.pcm) (void)v;
    }
  }
}

}  // namespace
