// AAC-LC encoder: the exact stream bytes of a fixed set of inputs (noise,
// a chord, tones, a speech-like pulse train, silence and a clipping
// signal; mono and stereo; 64, 128 and 256 kb/s (160 kb/s, the most, in mono); 48 and 32 kHz; every
// scale-factor effort) against digests taken from the encoder as it was
// measured for quality. A change meant to make the encoder cheaper must not
// change a byte; a change meant to change the coding updates the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aac_enc.h"
#include "aac_tx.h"

namespace {

// Builds PCM in integer arithmetic, encodes it as ADTS frames and folds the bytes of each frame
// into one 64-bit hash, which must equal the value stored in the table row. Each row starts from
// the same seed and zero phases and gives the encoder zero-filled buffers of its own. The enum
// values index the list of names below, so both keep one order. The digests depend on the test as
// much as on the encoder: a changed constant in the signal arithmetic or another frame count gives
// new hashes too.
enum Signal { kNoise, kChord, kTones, kSpeech, kSilence, kClip };
// Indexed by Signal. Each name starts with a lower-case ASCII letter, because the printing code
// makes the enumerator from it by raising that letter.
const char* const kSignalNames[] = {"noise", "chord", "tones", "speech", "silence", "clip"};

// One period of a sine as 0..65535 of the phase, from a parabola (integer
// arithmetic: the same input on every host).
int32_t sine(uint32_t phase) {
  int32_t x = (int32_t)(phase >> 16);
  // Folds the second half period onto the first, so one parabola serves both and only the sign
  // differs. The peak is at h = 16384: 16384 * 16384 >> 13 = 32768, so the result spans
  // -32768..32768, one more than int16_t holds at the top.
  int32_t h = x < 32768 ? x : x - 32768;
  int32_t v = (int32_t)((int64_t)h * (32768 - h) >> 13);
  return x < 32768 ? v : -v;
}

// Frequency comes in sixteenths of a hertz, and 2^32 of phase is one period: hz * 16 * 2^28 / rate
// equals hz * 2^32 / rate. For 1 kHz at 48 kHz the step is 89478485, about 48 samples a period.
// Callers add it to a uint32_t, whose wrap at 2^32 starts the next period without a modulo. The
// 64-bit argument keeps the product from overflowing.
uint32_t phase_step(int64_t hz_x16, int rate) { return (uint32_t)(hz_x16 * 65536 * 4096 / rate); }

int16_t clip16(int32_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Frames x 1024 samples of the signal per channel, interleaved.
std::vector<int16_t> make_signal(Signal s, int rate, int channels, int frames) {
  size_t n = (size_t)frames * 1024;
  std::vector<int16_t> pcm(n * channels);
  // ph holds the running phases, and each signal uses the slots in its own way; the speech case
  // even keeps a sample value in one of them.
  uint32_t seed = 12345, ph[6] = {};
  // With pulse_left at 0, the first speech sample starts a pulse and sets pulse_period before the
  // decay divides by it.
  int32_t lp = 0, pulse_left = 0, pulse_period = rate / 120;
  for (size_t i = 0; i < n; i++) {
    for (int c = 0; c < channels; c++) {
      int32_t v = 0;
      // The generator steps once per sample of each channel, whatever the signal, and its unsigned
      // overflow is a defined wrap. In stereo the channels take alternate numbers, so the left
      // channel of a signal with noise in it is not the mono version of that signal.
      seed = seed * 1664525u + 1013904223u;
      int32_t white = (int32_t)(seed >> 16) - 32768;
      switch (s) {
        case kNoise:
          // Coloured noise, louder on the left.
          lp += (white - lp) >> 2;
          // The left channel takes the smoothed value and the right the raw one. Samples of the
          // right channel still move lp, so the filter runs over the noise of both.
          v = c == 0 ? lp / 2 : white / 5;
          break;
        case kChord: {
          // A major triad on 220 Hz with a slow swell.
          static const int64_t kHz[3] = {220 * 16, 277 * 16, 330 * 16};
          // Each channel has three phases of its own, ph[0..2] and ph[3..5]. The right is tuned
          // 8/16 = 0.5 Hz higher, so the two channels drift slowly apart instead of being equal.
          // Three sines at a sixth each peak at about 16383.
          for (int k = 0; k < 3; k++) {
            ph[k + 3 * c] += phase_step(kHz[k] + 8 * c, rate);
            v += sine(ph[k + 3 * c]) / 6;
          }
          // The gain is in units of 1/8192 and climbs from 8192 (1.0) to 8192 + 7999 = 16191
          // (about 1.98), then drops back every 24000 samples. The chord's peak of 16383 becomes
          // about 32380, still below the clipping limit.
          v = (int32_t)((int64_t)v * (int32_t)(8192 + (i % 24000) / 3) >> 13);
          break;
        }
        case kTones:
          // 1 kHz left, 5 kHz and 11 kHz right, each switched on and off.
          if (c == 0) {
            ph[0] += phase_step(1000 * 16, rate);
            // The phase advances during the pauses too, so the tone comes back where it would have
            // been. The first 4096 samples are silent and the next 8192 sound, which puts the
            // switches on multiples of the 1024-sample frame.
            v = (i / 4096) % 3 ? sine(ph[0]) / 3 : 0;
          } else {
            ph[1] += phase_step(5000 * 16, rate);
            ph[2] += phase_step(11000 * 16, rate);
            // The 5 kHz tone sounds throughout, and the 11 kHz one joins it for every second
            // stretch of 3000 samples. As 3000 is no multiple of 1024, most of these switches fall
            // inside a frame.
            v = sine(ph[1]) / 4 + ((i / 3000) % 2 ? sine(ph[2]) / 8 : 0);
          }
          break;
        case kSpeech:
          // Voiced pulses of a gliding pitch through a resonance, with
          // unvoiced bursts between syllables.
          if (c == 0) {
            if (--pulse_left <= 0) {
              // The pitch rises by 1 Hz every 512 samples from 100 Hz. The 40 frames used here
              // hold 80 such steps, so it ends at 179 Hz; at 48 kHz the period shrinks from 480
              // samples to 268.
              pulse_period = rate / (100 + (int)(i / 512) % 80);
              pulse_left = pulse_period;
              ph[3] = 0;
            }
            ph[0] += phase_step((700 + (int64_t)(i / 256) % 900) * 16, rate);
            // Falls in a straight line from 32768 at the start of a pulse towards 0 at its end:
            // with a period of 480 and 240 samples left it is 16384. The shift by 16 below then
            // leaves the sine at half scale at most.
            int32_t decay = 32768 - (32768 * (pulse_period - pulse_left)) / pulse_period;
            // Time runs in blocks of a fifth of a second, two voiced and one not. At 48 kHz a
            // block is 9600 samples, so samples 19200 to 28799 are the first burst of noise.
            bool voiced = (i / (size_t)(rate / 5)) % 3 != 2;
            v = voiced ? (int32_t)((int64_t)sine(ph[0]) * decay >> 16) : white / 6;
            // Hands the left sample to the right channel, which the inner loop reaches next for
            // the same i. The value may be negative; the cast back to int32_t there restores the
            // sign before the multiplication.
            ph[4] = (uint32_t)v;
          } else {
            v = (int32_t)ph[4] * 3 / 4 + white / 64;
          }
          break;
        case kSilence: break;
        case kClip:
          // A 300 Hz sine three times full scale, hard clipped, and noise.
          ph[c] += phase_step(300 * 16 + 16 * c, rate);
          // Peaks reach about 98304, so clip16 flattens them and the noise shows mainly on the
          // steep parts between. The right channel runs 1 Hz higher than the left.
          v = sine(ph[c]) * 3 + white / 16;
          break;
      }
      pcm[i * channels + c] = clip16(v);
    }
  }
  return pcm;
}

// Takes the hash so far and returns it updated, so chained calls over the frames give the same
// result as one call over the whole stream. With n = 0 the hash comes back unchanged.
uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Digest of the ADTS stream of the signal, or of the refusal code.
uint64_t encode_digest(Signal s, int rate, int channels, int bit_rate, int effort) {
  const int kFrames = 40;
  std::vector<int16_t> pcm = make_signal(s, rate, channels, kFrames);
  aac_enc_mem_size_t sz;
  int r = aac_enc_get_mem_size(&sz, rate, channels, bit_rate, 0);
  // A refusal becomes a small number that matches no row, so the case fails and the printed value
  // tells which call refused: 0x100 plus the code for the sizing, 0x200 plus the code for the
  // opening.
  if (r) return 0x100 + r;
  // These vectors own the encoder's memory and the handle only points into them, so they must
  // outlive the last call that takes h and must not be resized.
  std::vector<uint32_t> a(sz.scratch_a), b(sz.scratch_b), inst(sz.instance);
  aac_enc_handle_t h = {a.data(), b.data(), inst.data()};
  r = aac_enc_open(&h, rate, channels, bit_rate, 0, 0, 1, effort);
  if (r) return 0x200 + r;
  aac_tx_t tx;
  aac_adts_t adts = {1, 1, 1, (uint8_t)aac_enc_sfi_from_rate(rate), 0, (uint8_t)channels, 0, 0};
  // Set up once before the loop, so the framing state carries over from frame to frame.
  aac_tx_init_adts(&tx, &adts);
  // One buffer is reused for every frame, so each is hashed before the next overwrites it. AAC
  // allows 6144 bits per channel and frame, 1536 bytes for stereo, which leaves room for the
  // header.
  std::vector<uint8_t> frame(2048);
  uint64_t d = 0xcbf29ce484222325ull;
  for (int f = 0; f < kFrames; f++) {
    aac_enc_out_t o = {frame.data(), 0, 0, 0};
    aac_tx_begin_frame(&tx, &o);
    // The encoder needs both numbers before it writes: where its data begins after the header, and
    // how many bits the frame may take.
    uint32_t header = aac_tx_header_bits(&tx), max = aac_tx_max_frame_bits(&tx);
    aac_enc_encode(&h, pcm.data() + (size_t)f * 1024 * channels, &o, header, max);
    aac_tx_end_frame(&tx, o.end_bit - o.start_bit, aac_enc_get_buffer_fullness(&h), &o);
    // Hashed only after aac_tx_end_frame, so the finished frame is what counts. A last partial
    // byte is included: 1001 bits give (1001 + 7) / 8 = 126 bytes.
    d = fnv1a(d, frame.data() + o.start_bit / 8, (o.end_bit - o.start_bit + 7) / 8);
  }
  return d;
}

// The members stand in the order of the table's columns and of the printed rows. At 48 kHz each
// signal, channel count and bit rate is listed with efforts 0, 1 and 2, at 32 kHz with effort 1
// only. For silence the three efforts share one digest.
struct DigestCase {
  Signal signal;
  int rate, channels, bit_rate, effort;
  uint64_t digest;
};

// Digests of the encoder before its quantiser and distortion loops were
// made cheaper.
const DigestCase kCases[] = {
    {kNoise, 48000, 1, 64000, 0, 0x65e610c0be8b65d3ull},    {kNoise, 48000, 1, 64000, 1, 0xb2a8a1f6b7bc5874ull},
    {kNoise, 48000, 1, 64000, 2, 0xf3b17702cf7b419aull},    {kNoise, 32000, 1, 64000, 1, 0xb9c4338f8f26f16aull},
    {kNoise, 48000, 1, 128000, 0, 0x69a081a8b4f049beull},   {kNoise, 48000, 1, 128000, 1, 0x59b2a4e99d298342ull},
    {kNoise, 48000, 1, 128000, 2, 0x18bd5aa4fd330a1bull},   {kNoise, 32000, 1, 128000, 1, 0x117a2c9e99ebe2aeull},
    {kNoise, 48000, 1, 160000, 0, 0xe13ebd6c89c769f6ull},   {kNoise, 48000, 1, 160000, 1, 0x56c50070bb259fbbull},
    {kNoise, 48000, 1, 160000, 2, 0x6c73a96514ef9079ull},   {kNoise, 32000, 1, 160000, 1, 0x96855d62072a2b59ull},
    {kNoise, 48000, 2, 64000, 0, 0xa4eec45997bf332cull},    {kNoise, 48000, 2, 64000, 1, 0xb49561ef906a4853ull},
    {kNoise, 48000, 2, 64000, 2, 0xd317b56017a706ccull},    {kNoise, 32000, 2, 64000, 1, 0xe41b0790dbef51d6ull},
    {kNoise, 48000, 2, 128000, 0, 0x7d874ba74f08ca91ull},   {kNoise, 48000, 2, 128000, 1, 0x0806971f6524b2c7ull},
    {kNoise, 48000, 2, 128000, 2, 0xa30257f579e0a50aull},   {kNoise, 32000, 2, 128000, 1, 0x99650e1c1a8ca9bfull},
    {kNoise, 48000, 2, 256000, 0, 0xd7520eb7f58a8278ull},   {kNoise, 48000, 2, 256000, 1, 0x99aa04791305e2fdull},
    {kNoise, 48000, 2, 256000, 2, 0x5da2d2a7df58f588ull},   {kNoise, 32000, 2, 256000, 1, 0x0df4d87b66c07f16ull},
    {kChord, 48000, 1, 64000, 0, 0x594c6f357d91b549ull},    {kChord, 48000, 1, 64000, 1, 0x97e318c3a4697643ull},
    {kChord, 48000, 1, 64000, 2, 0x0cc1ca35a597f32dull},    {kChord, 32000, 1, 64000, 1, 0x8df2d84c931e43a9ull},
    {kChord, 48000, 1, 128000, 0, 0xf263004307678800ull},   {kChord, 48000, 1, 128000, 1, 0x317148e06bf7acd8ull},
    {kChord, 48000, 1, 128000, 2, 0xc7d5c0e936d95bcfull},   {kChord, 32000, 1, 128000, 1, 0x9ec367f8d5ee99d1ull},
    {kChord, 48000, 1, 160000, 0, 0x549bf45881dda326ull},   {kChord, 48000, 1, 160000, 1, 0x671083a6215d7b57ull},
    {kChord, 48000, 1, 160000, 2, 0x950a4b44ea5ca72eull},   {kChord, 32000, 1, 160000, 1, 0x63b6400873184f34ull},
    {kChord, 48000, 2, 64000, 0, 0x77fe8b3d47fb2d97ull},    {kChord, 48000, 2, 64000, 1, 0xe7069f8d5a211720ull},
    {kChord, 48000, 2, 64000, 2, 0x43adbbcd6322f6beull},    {kChord, 32000, 2, 64000, 1, 0xd3f5a9b434d3d7d8ull},
    {kChord, 48000, 2, 128000, 0, 0x0d98f4d063450df9ull},   {kChord, 48000, 2, 128000, 1, 0x6e2cd1a17eaeb68cull},
    {kChord, 48000, 2, 128000, 2, 0xaf2800cd8892a6c4ull},   {kChord, 32000, 2, 128000, 1, 0x1b8b09160600df5cull},
    {kChord, 48000, 2, 256000, 0, 0x147f49dee90f633dull},   {kChord, 48000, 2, 256000, 1, 0xe3c1a53c3305c64dull},
    {kChord, 48000, 2, 256000, 2, 0x82d85f3dd2bfb85dull},   {kChord, 32000, 2, 256000, 1, 0xf048de7bf934d3fdull},
    {kTones, 48000, 1, 64000, 0, 0x7f88a723071d5d80ull},    {kTones, 48000, 1, 64000, 1, 0x105b811174ae742cull},
    {kTones, 48000, 1, 64000, 2, 0x59539b50ee302d45ull},    {kTones, 32000, 1, 64000, 1, 0x7f342dc996914287ull},
    {kTones, 48000, 1, 128000, 0, 0x9f4cf0ad7b3cbbc0ull},   {kTones, 48000, 1, 128000, 1, 0x3585f9f5b8454de0ull},
    {kTones, 48000, 1, 128000, 2, 0x84f33c27301e2099ull},   {kTones, 32000, 1, 128000, 1, 0x9844071ab6d3ec02ull},
    {kTones, 48000, 1, 160000, 0, 0x5fcb84027c8a46d0ull},   {kTones, 48000, 1, 160000, 1, 0xe5b4d3eef155dbf5ull},
    {kTones, 48000, 1, 160000, 2, 0x61b197f64097eb80ull},   {kTones, 32000, 1, 160000, 1, 0xb30d2decdab528c1ull},
    {kTones, 48000, 2, 64000, 0, 0xd758191cb6978a8aull},    {kTones, 48000, 2, 64000, 1, 0x7fdb9129834b7a1eull},
    {kTones, 48000, 2, 64000, 2, 0x5e0c23cf6a492c5aull},    {kTones, 32000, 2, 64000, 1, 0x45e170c90bb1aab0ull},
    {kTones, 48000, 2, 128000, 0, 0x09fd6e36bc924d24ull},   {kTones, 48000, 2, 128000, 1, 0x6c3902e19fa79c27ull},
    {kTones, 48000, 2, 128000, 2, 0xf8ba0fa285bd1686ull},   {kTones, 32000, 2, 128000, 1, 0xec4c540bd74e4960ull},
    {kTones, 48000, 2, 256000, 0, 0x6a6497b86c5d88b4ull},   {kTones, 48000, 2, 256000, 1, 0x1cf7febbdd2ea529ull},
    {kTones, 48000, 2, 256000, 2, 0x248ca3ed86b61986ull},   {kTones, 32000, 2, 256000, 1, 0x8cc626e4a76ab8b3ull},
    {kSpeech, 48000, 1, 64000, 0, 0x7da4b06393e3c51bull},   {kSpeech, 48000, 1, 64000, 1, 0x7303745b6191cbc5ull},
    {kSpeech, 48000, 1, 64000, 2, 0x3f0f4ba21125b7d9ull},   {kSpeech, 32000, 1, 64000, 1, 0x605c7331ff774dafull},
    {kSpeech, 48000, 1, 128000, 0, 0x4ac413bf72716fd6ull},  {kSpeech, 48000, 1, 128000, 1, 0xecc5ebdb1e8166dcull},
    {kSpeech, 48000, 1, 128000, 2, 0x43aa1bd928e9ecebull},  {kSpeech, 32000, 1, 128000, 1, 0x747a93bcdfa8eb98ull},
    {kSpeech, 48000, 1, 160000, 0, 0x93fb523ee1e18dfcull},  {kSpeech, 48000, 1, 160000, 1, 0x565fa7e55020cf5aull},
    {kSpeech, 48000, 1, 160000, 2, 0x180401bb1b65f011ull},  {kSpeech, 32000, 1, 160000, 1, 0x11ff4f3fd3d9bc7full},
    {kSpeech, 48000, 2, 64000, 0, 0x87be82fbde531238ull},   {kSpeech, 48000, 2, 64000, 1, 0x0c3361e523d0ed98ull},
    {kSpeech, 48000, 2, 64000, 2, 0x02c1f4bcf2345310ull},   {kSpeech, 32000, 2, 64000, 1, 0x4a84d27293579f95ull},
    {kSpeech, 48000, 2, 128000, 0, 0x3f67c1414f296612ull},  {kSpeech, 48000, 2, 128000, 1, 0xec625660375c28caull},
    {kSpeech, 48000, 2, 128000, 2, 0xe641e67831df9dfcull},  {kSpeech, 32000, 2, 128000, 1, 0x1fe84e75e1254db0ull},
    {kSpeech, 48000, 2, 256000, 0, 0x4431ff67e6c74057ull},  {kSpeech, 48000, 2, 256000, 1, 0x919eb54d2a852ff2ull},
    {kSpeech, 48000, 2, 256000, 2, 0x54308e7200b3c44eull},  {kSpeech, 32000, 2, 256000, 1, 0x5f089f079f32f6a2ull},
    {kSilence, 48000, 1, 64000, 0, 0xde53adc07265260dull},  {kSilence, 48000, 1, 64000, 1, 0xde53adc07265260dull},
    {kSilence, 48000, 1, 64000, 2, 0xde53adc07265260dull},  {kSilence, 32000, 1, 64000, 1, 0x601884f3cd2f0ca5ull},
    {kSilence, 48000, 1, 128000, 0, 0x1f7d0a8df5016c77ull}, {kSilence, 48000, 1, 128000, 1, 0x1f7d0a8df5016c77ull},
    {kSilence, 48000, 1, 128000, 2, 0x1f7d0a8df5016c77ull}, {kSilence, 32000, 1, 128000, 1, 0x49a2ac6d48e25a95ull},
    {kSilence, 48000, 1, 160000, 0, 0x946c6d58f024412dull}, {kSilence, 48000, 1, 160000, 1, 0x946c6d58f024412dull},
    {kSilence, 48000, 1, 160000, 2, 0x946c6d58f024412dull}, {kSilence, 32000, 1, 160000, 1, 0xb51392ba6c47d2d5ull},
    {kSilence, 48000, 2, 64000, 0, 0xfa961630e9f01603ull},  {kSilence, 48000, 2, 64000, 1, 0xfa961630e9f01603ull},
    {kSilence, 48000, 2, 64000, 2, 0xfa961630e9f01603ull},  {kSilence, 32000, 2, 64000, 1, 0xc6acc3c6bfc6ef45ull},
    {kSilence, 48000, 2, 128000, 0, 0xce0057dd7aed85f6ull}, {kSilence, 48000, 2, 128000, 1, 0xce0057dd7aed85f6ull},
    {kSilence, 48000, 2, 128000, 2, 0xce0057dd7aed85f6ull}, {kSilence, 32000, 2, 128000, 1, 0x13bafecb11c4e115ull},
    {kSilence, 48000, 2, 256000, 0, 0xcf6775a9fbab62cbull}, {kSilence, 48000, 2, 256000, 1, 0xcf6775a9fbab62cbull},
    {kSilence, 48000, 2, 256000, 2, 0xcf6775a9fbab62cbull}, {kSilence, 32000, 2, 256000, 1, 0x82337fb00d304ba5ull},
    {kClip, 48000, 1, 64000, 0, 0x70160148e2fa154cull},     {kClip, 48000, 1, 64000, 1, 0x0291b6a2d88ebb00ull},
    {kClip, 48000, 1, 64000, 2, 0x824d7f2bf1ad33fcull},     {kClip, 32000, 1, 64000, 1, 0xa38116ee9d9c4bccull},
    {kClip, 48000, 1, 128000, 0, 0xe0727d21782b2faaull},    {kClip, 48000, 1, 128000, 1, 0x096f1cdeb980c3ecull},
    {kClip, 48000, 1, 128000, 2, 0x9b5827cda403b84full},    {kClip, 32000, 1, 128000, 1, 0xc6c9da2f68acd906ull},
    {kClip, 48000, 1, 160000, 0, 0xc981274eabc4590aull},    {kClip, 48000, 1, 160000, 1, 0x5042202a42be1f20ull},
    {kClip, 48000, 1, 160000, 2, 0x11f78ab34b15b82bull},    {kClip, 32000, 1, 160000, 1, 0xfeeff074ea6abda4ull},
    {kClip, 48000, 2, 64000, 0, 0xb4c2b0b6f60bb0adull},     {kClip, 48000, 2, 64000, 1, 0x32e253c3c80722a1ull},
    {kClip, 48000, 2, 64000, 2, 0xe7f4a52dd179b12cull},     {kClip, 32000, 2, 64000, 1, 0x04a66759a814a27full},
    {kClip, 48000, 2, 128000, 0, 0x33e1aede18b2c4e7ull},    {kClip, 48000, 2, 128000, 1, 0xcd5a9be9a6d12594ull},
    {kClip, 48000, 2, 128000, 2, 0x36192d56fac4a3e5ull},    {kClip, 32000, 2, 128000, 1, 0x1f6c1263042bf3a0ull},
    {kClip, 48000, 2, 256000, 0, 0x9e9b794bced0dfb5ull},    {kClip, 48000, 2, 256000, 1, 0x0f5991bf15471bbbull},
    {kClip, 48000, 2, 256000, 2, 0x7bdfcb1c0f7bc6aeull},    {kClip, 32000, 2, 256000, 1, 0x35b790ff04e53000ull},
};

TEST(AacEncDigest, StreamsKeepTheirBytes) {
  // The variable only has to exist, even an empty one switches printing on. The comparison below
  // still runs, so a run that prints new rows fails where they differ from the table.
  bool print = getenv("AACENC_DIGEST_PRINT") != nullptr;
  for (const DigestCase& c : kCases) {
    uint64_t got = encode_digest(c.signal, c.rate, c.channels, c.bit_rate, c.effort);
    // Prints a row ready to paste into the table. Subtracting 32 raises the first ASCII letter:
    // "noise" gives N and then "oise", hence kNoise.
    if (print)
      printf("    {k%c%s, %d, %d, %d, %d, 0x%016llxull},\n", kSignalNames[c.signal][0] - 32, kSignalNames[c.signal] + 1,
             c.rate, c.channels, c.bit_rate, c.effort, (unsigned long long)got);
    // EXPECT rather than ASSERT, so one run reports and prints all the rows and not just those up
    // to the first difference.
    EXPECT_EQ(got, c.digest) << kSignalNames[c.signal] << " " << c.rate << " Hz " << c.channels << " ch " << c.bit_rate
                             << " b/s effort " << c.effort;
  }
}

}  // namespace
