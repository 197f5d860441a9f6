// The four programme signals on which the AC-3 encoder is measured beside
// ffmpeg's fixed-point encoder (the bench's grid and the tests' quality
// floors): a chord of harmonic tones, speech, a sine sweep and music, each
// laid out in the input-slot order of a mode (ac3test::mode_channels), and
// the round trip through either encoder and ffmpeg's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/audio/ac3enc/ac3_test_util.h"

namespace ac3test {

enum class Signal { kChord, kSpeech, kSweep, kMusic };
constexpr Signal kSignals[4] = {Signal::kChord, Signal::kSpeech, Signal::kSweep, Signal::kMusic};
const char* signal_name(Signal s);

// The signal for mode m, interleaved in input-slot order; empty when a tool
// it needs is missing (speech: espeak-ng and sox), with *why saying which.
//  chord:  each channel its own chord of four harmonic tones (harmonics
//          falling as 1/k up to 20 kHz), steady, about -12 dBFS;
//  speech: espeak-ng's voice at 48 kHz, 3 dB below full scale in the first
//          channel, the others quieter and later as distant microphones;
//  sweep:  an exponential sine sweep 20 Hz - 20 kHz over 10 s at -6 dBFS,
//          each channel a second later than the one before (wrapping);
//  music:  a 5.1 arrangement (chords with decaying notes in the front,
//          a lead line in the centre, ambience and echoes behind, kick and
//          hi-hat, the bass in the LFE), folded to stereo or mono for
//          those modes.
std::vector<int32_t> make_signal(Signal s, const Mode& m, std::string* why = nullptr);

// ffmpeg's fixed-point AC-3 encoder (ac3_fixed, one thread) on the same
// input at the same mode and rate into file; false with *err on failure.
// ffmpeg has no dual-mono mode: for 1+1 this is a 2/0 stream.
bool peer_encode(const Mode& m, const std::vector<int32_t>& pcm, const std::string& file, std::string* err);

// The peer's mean SNR for the mode, as decoded_snr gives ours: its stream
// at the same mode and rate; for 1+1, whose two programmes are coded apart,
// each programme as a 1/0 stream of half the rate. -1 on failure.
double peer_snr(const Mode& m, const std::vector<int32_t>& pcm, const std::string& dir, std::string* err);

// Mean SNR over the full-band channels of a stream decoded by ffmpeg
// (strict: any decoding error fails), 256 samples late, without the
// dynamic-range words; -1 when ffmpeg refuses it (*err says why).
double decoded_snr(const Mode& m, const std::vector<int32_t>& pcm, const std::string& file, std::string* err);

}  // namespace ac3test
