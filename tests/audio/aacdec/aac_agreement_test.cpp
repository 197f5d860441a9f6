// AAC decoding sample by sample against the reference decoders: AAC-LC
// streams of ffmpeg's encoder, HE-AAC (SBR) and HE-AAC v2 (SBR and
// parametric stereo) streams of our encoder, on a chord, speech and pink
// noise, decoded by our decoder as the camcorder's player sets it up and
// by ffmpeg (and faad for the SBR streams): the output must agree to at
// least 70 dB (reference power over difference power), as the reference
// decoders agree among themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aac_dec.h"
#include "stream_util.h"
#include "tests/support/param_name.h"

using namespace aacdec;
using namespace audiotest;

namespace {

// Our decoder over an ADTS stream with the settings of the player (open,
// then set-up for two output channels): interleaved stereo.
std::vector<int16_t> decode_ours(const std::vector<uint8_t>& in, uint32_t* errors) {
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES);
  aac_dec_obj_t obj;
  std::memset(&obj, 0, sizeof obj);
  obj.work = work.data();
  aac_dec_open(&obj);
  obj.stream_format = AAC_FORMAT_ADTS;
  obj.output_channels = 2;
  aac_dec_setup(&obj);
  std::vector<int16_t> out;
  std::vector<uint32_t> pcm(2048);
  size_t pos = 0;
  for (int guard = 0; guard < 100000 && pos < in.size(); ++guard) {
    obj.input = in.data() + pos;
    obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
    obj.output = pcm.data();
    aac_dec_prepare_input(&obj);
    aac_dec_decode_frame(&obj);
    if (obj.output_produced)
      for (uint32_t i = 0; i < obj.frame_length; ++i) {
        out.push_back(static_cast<int16_t>(pcm[i] & 0xffff));
        out.push_back(static_cast<int16_t>(pcm[i] >> 16));
      }
    if (obj.consumed == 0) break;
    pos += obj.consumed;
  }
  *errors = obj.errors;
  return out;
}

struct Signal {
  const char* name;
  const char* make;  // shell command writing $OUT (48 kHz stereo WAV, 3 s)
};
const Signal kSignals[] = {
    {"chord", "sox -D -R -n -r 48000 -c 2 -b 16 $OUT synth 3 sine 261.6 sine 329.6 remix 1v0.5,2v0.5 1v0.35,2v0.65"},
    {"speech",
     "espeak-ng -w $OUT.voice.wav 'The camcorder keeps the sound of the scene at a low bit rate.' && "
     "sox -D -R $OUT.voice.wav -r 48000 -c 2 -b 16 $OUT remix 1 1v0.8 norm -3 trim 0 3"},
    {"pink", "sox -D -R -n -r 48000 -c 2 -b 16 $OUT synth 3 pinknoise pinknoise vol 0.4 remix 1v0.8,2v0.2 2"},
};

struct Kind {
  const char* name;
  // Encoder command from $IN (WAV) to $AAC (ADTS).
  const char* encode;
  bool faad;  // faad compared too (its noise substitution differs from ffmpeg's on LC streams)
};
const Kind kKinds[] = {
    {"lc", "ffmpeg -nostdin -v error -y -i $IN -c:a aac -b:a 128k -f adts $AAC", false},
    {"sbr", AACENC_TOOL " $AAC $IN.raw 48000 2 64000 adts 1", true},
    {"ps", AACENC_TOOL " $AAC $IN.raw 48000 2 40000 adts 3", true},
};

struct Case {
  Kind kind;
  Signal signal;
};
std::string case_name(const Case& c) { return std::string(c.kind.name) + "_" + c.signal.name; }
VIREO_PARAM_PRINTER(Case)

std::vector<Case> cases() {
  std::vector<Case> v;
  for (const Kind& k : kKinds)
    for (const Signal& s : kSignals) v.push_back({k, s});
  return v;
}

std::string with(std::string cmd, const std::string& var, const std::string& value) {
  for (size_t p; (p = cmd.find(var)) != std::string::npos;) cmd.replace(p, var.size(), value);
  return cmd;
}

class AacAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(AacAgreement, MatchesTheReferenceDecodersTo70dB) {
  const Case& c = GetParam();
  for (const char* t : {"ffmpeg", "faad", "sox", "espeak-ng"})
    ASSERT_TRUE(have(t)) << t << " missing (apt-get install " << t << ")";
  const std::string dir = scratch_dir(std::string("agree_") + c.kind.name + "_" + c.signal.name);
  const std::string wav = dir + "/in.wav", aac = dir + "/s.aac";
  ASSERT_EQ(run(with(c.signal.make, "$OUT", wav) + " 2>/dev/null"), 0) << c.signal.make;
  ASSERT_EQ(run("sox " + wav + " -t raw " + wav + ".raw"), 0);
  ASSERT_EQ(run(with(with(c.kind.encode, "$IN", wav), "$AAC", aac) + " >/dev/null"), 0) << c.kind.encode;
  uint32_t errors = 0;
  std::vector<int16_t> ours = decode_ours(read_file(aac), &errors);
  EXPECT_EQ(errors, 0u);
  ASSERT_GT(ours.size(), 48000u * 2 * 2);
  // ffmpeg's (float) decoder: the same alignment as ours.
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -c:a aac -i " + aac + " -f s16le -ac 2 " + dir + "/ff.raw"), 0);
  pcm_diff_t d = compare_pcm(ours, read_pcm(dir + "/ff.raw"), 2, {0}, 4096);
  EXPECT_GT(d.compared, 48000u);
  EXPECT_GE(d.snr_db, 70.0) << "against ffmpeg";
  if (c.kind.faad) {
    // faad leaves out the first frame.
    ASSERT_EQ(run("faad -q -b 1 -f 2 -o " + dir + "/faad.raw " + aac + " >/dev/null 2>&1"), 0);
    pcm_diff_t f = compare_pcm(ours, read_pcm(dir + "/faad.raw"), 2, {0, 1024, 2048}, 4096);
    EXPECT_GT(f.compared, 48000u);
    EXPECT_GE(f.snr_db, 70.0) << "against faad (offset " << f.offset << ")";
  }
  run("rm -rf " + dir);
}

INSTANTIATE_TEST_SUITE_P(Streams, AacAgreement, ::testing::ValuesIn(cases()), vtest::CaseName());

}  // namespace
