// The programme signals of the AC-3 quality grid and their round trips.
#include "tests/audio/ac3enc/ac3_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ac3test {

namespace {

// Renders each test programme in double precision at 48 kHz, clamps it to 32-bit samples and
// interleaves the channels, with the LFE of a 3/2 mode last. make_signal picks the generator and
// its length; music folds a finished 5.1 mix down to the mode, and speech depends on outside
// programs and can come back empty. peer_encode reorders the channels for ffmpeg and writes a
// stream, decoded_snr decodes a stream and compares it with its source, and peer_snr chains the
// two. PCM and Mode must stay together throughout, since the Mode alone tells the channel count
// and order.
constexpr double kRate = 48000.0;
constexpr double kFull = 2147483647.0;

// The clamp has to come first, since converting an out-of-range double to int32_t is undefined.
// 1.0 gives 2147483647 and -1.0 gives -2147483647; fractions are cut towards zero.
int32_t to_s32(double v) {
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  return static_cast<int32_t>(v * kFull);
}

// A harmonic tone at f0: harmonics k f0 below 20 kHz at 1/k, normalised
// so that its peak stays near amp.
double harmonic(double f0, double t, double amp) {
  double v = 0, norm = 0;
  // f0 must lie between 0 and 20 kHz, so that at least one harmonic enters and norm is not 0. k^4
  // is formed in int, which holds it up to k = 215, so f0 must also be about 93 Hz or more; the
  // lowest tone used here, 164.81 Hz, stops at k = 121.
  for (int k = 1; k * f0 < 20000.0; ++k) {
    // Harmonic k enters at 1/k^2 with a phase offset of its own, so that the partials do not all
    // cross zero together at t = 0.
    v += std::sin(2 * M_PI * k * f0 * t + 0.7 * k) / (k * k);
    norm += 1.0 / (k * k * k * k);
  }
  // The mean square of the sum is norm / 2, so dividing by sqrt(2 norm) gives an RMS of amp / 2
  // however many harmonics fit: amp 0.09 gives 0.045.
  return amp * v / std::sqrt(norm * 2.0);
}

std::vector<int32_t> chord(const Mode& m, double seconds) {
  const int n = mode_channels(m);
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<int32_t> pcm(frames * static_cast<size_t>(n));
  // C major, A minor, F major, G major, E minor: one per full-band channel.
  static const double kChords[5][4] = {{261.63, 329.63, 392.00, 523.25},
                                       {220.00, 261.63, 329.63, 440.00},
                                       {174.61, 220.00, 261.63, 349.23},
                                       {196.00, 246.94, 293.66, 392.00},
                                       {164.81, 196.00, 246.94, 329.63}};
  for (int c = 0; c < n; ++c) {
    // mode_channels counts the LFE as the last channel, so its position identifies it; it gets a
    // single low sine in place of a chord.
    const bool lfe = m.lfe && c == n - 1;
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double v = 0;
      if (lfe)
        v = 0.2 * std::sin(2 * M_PI * 43.65 * t);
      else
        for (double f : kChords[c % 5]) v += harmonic(f, t, 0.09);
      pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)] = to_s32(v);
    }
  }
  return pcm;
}

std::vector<int32_t> sweep(const Mode& m, double seconds) {
  const int n = mode_channels(m);
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<int32_t> pcm(frames * static_cast<size_t>(n));
  const double f0 = 20.0, f1 = 20000.0, len = 10.0, k = std::log(f1 / f0);
  for (int c = 0; c < n; ++c) {
    const bool lfe = m.lfe && c == n - 1;
    for (size_t i = 0; i < frames; ++i) {
      // Channel c starts c seconds into the sweep and wraps after 10 - c seconds. The frequency is
      // 20 * 1000^(t / 10) Hz, so channel 0 starts at 20 Hz and passes 632 Hz at 5 s, while
      // channel 2 starts near 80 Hz.
      double t = std::fmod(static_cast<double>(i) / kRate + c, len);
      // Phase of f0 exp(k t / len): f0 len / k (exp(k t / len) - 1).
      const double ph = 2 * M_PI * f0 * len / k * (std::exp(k * t / len) - 1);
      // The LFE holds a steady 60 Hz. Its phase is continuous where t wraps, because 10 s hold
      // exactly 600 cycles.
      const double v = lfe ? 0.3 * std::sin(2 * M_PI * 60.0 * t) : 0.5 * std::sin(ph);
      pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)] = to_s32(v);
    }
  }
  return pcm;
}

// Speech from espeak-ng brought to 48 kHz and 3 dB below full scale by sox.
std::vector<double> voice(std::string* why) {
  if (!have("espeak-ng") || !have("sox")) {
    if (why) *why = "needs espeak-ng and sox (Debian packages espeak-ng, sox)";
    return {};
  }
  const std::string dir = scratch_dir();
  const std::string wav = dir + "/voice.wav", raw = dir + "/voice.raw";
  if (run("espeak-ng -w " + wav +
          " 'The quick brown fox jumps over the lazy dog. Peter picked a peck of pickled peppers; she sells sea "
          "shells by the sea shore.'") != 0 ||
      run("sox " + wav + " -r 48000 -e signed -b 32 -c 1 -t raw " + raw + " gain -n -3") != 0) {
    if (why) *why = "espeak-ng or sox failed";
    return {};
  }
  const std::vector<uint8_t> b = read_file(raw);
  std::vector<double> v(b.size() / 4);
  // sox writes raw samples in the host's byte order, so they are copied as they stand; memcpy
  // avoids an unaligned read. Dividing by kFull brings them to about -1 .. 1, the range to_s32
  // expects.
  for (size_t i = 0; i < v.size(); ++i) {
    int32_t s;
    std::memcpy(&s, b.data() + 4 * i, 4);
    v[i] = s / kFull;
  }
  return v;
}

// The length follows the spoken text, not a parameter. An empty voice ends the work here, and the
// caller sees an empty vector.
std::vector<int32_t> speech(const Mode& m, std::string* why) {
  const std::vector<double> v = voice(why);
  if (v.empty()) return {};
  const int n = mode_channels(m);
  // Per channel: gain and delay in samples (distant microphones); the LFE
  // gets nothing of a voice.
  static const double kGain[6] = {1.0, 0.8, 0.7, 0.35, 0.3, 0.0};
  static const int kDelay[6] = {0, 13, 29, 480, 610, 0};
  const size_t frames = v.size();
  std::vector<int32_t> pcm(frames * static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    // Entry 5 of the tables belongs to the LFE alone, whose gain is 0. Other channels use their
    // own slot: in 5.1 channel 3 plays at 0.35, 480 samples or 10 ms late, with silence until the
    // delay has passed.
    const int k = m.lfe && c == n - 1 ? 5 : c;
    for (size_t i = 0; i < frames; ++i) {
      const double x = i >= static_cast<size_t>(kDelay[k]) ? v[i - static_cast<size_t>(kDelay[k])] : 0.0;
      pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)] = to_s32(kGain[k] * x);
    }
  }
  return pcm;
}

// The 5.1 arrangement in slot order L C R Ls Rs LFE.
std::vector<double> music51(double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<double> out(frames * 6, 0.0);
  auto at = [&](size_t i, int c) -> double& { return out[i * 6 + static_cast<size_t>(c)]; };
  // The fixed seed and the fixed order of two noise() calls per sample make each run produce the
  // same music; an extra call would change all the noise after it.
  uint32_t rng = 0x1234567u;
  auto noise = [&rng]() { return static_cast<int32_t>(rng = rng * 1664525u + 1013904223u) / 2147483648.0; };
  const double beat = 0.5;  // 120 beats a minute
  // Chords of the front: a new chord every two beats, each note a decaying
  // harmonic tone; left and right voiced apart.
  static const double kProg[4][3] = {
      {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
  static const double kLead[8] = {523.25, 587.33, 659.25, 783.99, 659.25, 587.33, 523.25, 493.88};
  static const double kBass[4] = {65.41, 55.00, 43.65, 49.00};
  double hp_prev = 0, hp_out = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Each chord lasts 1 s and the progression 4 s, the same as eight lead notes of 0.5 s. At t =
    // 5.3 s bar is 1, tc 0.3, note 2 and tn 0.3.
    const int bar = static_cast<int>(t / (2 * beat)) % 4;
    const double tc = std::fmod(t, 2 * beat);  // time into the chord
    const double env = std::exp(-2.5 * tc);
    double l = 0, r = 0;
    for (int k = 0; k < 3; ++k) {
      const double f = kProg[bar][k];
      l += harmonic(f, t, 0.08 * env) * (k == 2 ? 0.5 : 1.0);
      // The right channel takes the lowest note an octave up at half level and runs 1 ms ahead, so
      // the two sides differ and are not a plain copy of each other.
      r += harmonic(k == 0 ? 2 * f : f, t + 0.001, 0.08 * env) * (k == 0 ? 0.5 : 1.0);
    }
    // Lead line in the centre: one note a beat with vibrato.
    const int note = static_cast<int>(t / beat) % 8;
    const double tn = std::fmod(t, beat);
    const double vib = 1.0 + 0.004 * std::sin(2 * M_PI * 5.5 * t);
    // The note rises linearly over its first 25 ms (tn * 40 reaches 1), which avoids a step at the
    // beat, and then decays.
    const double lead = harmonic(kLead[note] * vib, t, 0.12 * std::min(1.0, tn * 40) * std::exp(-1.5 * tn));
    // Kick on every beat (a falling 60 Hz thump), hi-hat between beats.
    const double tb = std::fmod(t, beat);
    // The sine starts at phase 0 on each beat, at 105 Hz, and settles towards 45 Hz as the inner
    // exponential dies away.
    const double kick = 0.3 * std::exp(-18 * tb) * std::sin(2 * M_PI * (45 + 60 * std::exp(-30 * tb)) * tb);
    // Half a beat is added so that th is 0 midway between beats: the hat strikes at 0.25 s, 0.75 s
    // and so on.
    const double th = std::fmod(t + beat / 2, beat);
    const double wn = noise();
    // hp_prev must still hold the previous sample's noise here, so it is updated only afterwards.
    hp_out = 0.6 * (hp_out + wn - hp_prev);  // a crude high-pass
    hp_prev = wn;
    const double hat = 0.15 * std::exp(-60 * th) * hp_out;
    const double bass = 0.25 * std::exp(-1.2 * tc) * std::sin(2 * M_PI * kBass[bar] * t);
    at(i, 0) = l + 0.5 * kick + 0.8 * hat + 0.2 * lead;
    at(i, 2) = r + 0.5 * kick + 0.6 * hat + 0.2 * lead;
    at(i, 1) = lead + 0.4 * kick;
    // Behind: ambience noise and echoes of the front 30 and 45 ms late.
    const double amb = 0.01 * noise();
    const size_t d1 = 1440, d2 = 2160;
    // The echoes read front channels of earlier samples, which are already complete; before the
    // delay has passed there is nothing to read. The ambience has opposite signs in the two rear
    // channels, so it cancels in the mono fold.
    at(i, 3) = amb + (i >= d1 ? 0.4 * at(i - d1, 0) : 0.0);
    at(i, 4) = -amb + (i >= d2 ? 0.4 * at(i - d2, 2) : 0.0);
    at(i, 5) = bass + 0.5 * kick;
  }
  return out;
}

std::vector<int32_t> music(const Mode& m, double seconds) {
  const std::vector<double> v = music51(seconds);
  const int n = mode_channels(m);
  const size_t frames = v.size() / 6;
  std::vector<int32_t> pcm(frames * static_cast<size_t>(n));
  for (size_t i = 0; i < frames; ++i) {
    const double* s = &v[i * 6];
    if (n == 1) {
      pcm[i] = to_s32(0.4 * (s[0] + s[2]) + 0.5 * s[1] + 0.3 * (s[3] + s[4]) + 0.3 * s[5]);
    } else if (n == 2) {
      // Each side keeps its own front and rear channel, with centre and LFE shared. The gains add
      // up to 1.56, so coinciding peaks rely on the clamp in to_s32.
      pcm[i * 2] = to_s32(0.6 * (s[0] + 0.7 * s[1] + 0.5 * s[3] + 0.4 * s[5]));
      pcm[i * 2 + 1] = to_s32(0.6 * (s[2] + 0.7 * s[1] + 0.5 * s[4] + 0.4 * s[5]));
    } else {
      // With five or six channels the mix is already in input-slot order, so it is copied without
      // folding.
      for (int c = 0; c < 5; ++c) pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)] = to_s32(s[c]);
      if (m.lfe) pcm[i * 6 + 5] = to_s32(s[5]);
    }
  }
  return pcm;
}

}  // namespace

const char* signal_name(Signal s) {
  switch (s) {
    case Signal::kChord: return "chord";
    case Signal::kSpeech: return "speech";
    case Signal::kSweep: return "sweep";
    case Signal::kMusic: return "music";
  }
  return "?";
}

// Only speech uses why. The lengths need not be whole AC-3 frames: 6 s are 187.5 frames of 1536
// samples, and encode drops the last half.
std::vector<int32_t> make_signal(Signal s, const Mode& m, std::string* why) {
  switch (s) {
    case Signal::kChord: return chord(m, 6.0);
    case Signal::kSpeech: return speech(m, why);
    case Signal::kSweep: return sweep(m, 10.0);
    case Signal::kMusic: return music(m, 8.0);
  }
  return {};
}

bool peer_encode(const Mode& m, const std::vector<int32_t>& pcm, const std::string& file, std::string* err) {
  const int n = mode_channels(m);
  std::vector<int32_t> in = pcm;
  std::string layout = n == 1 ? "mono" : "stereo";
  if (m.acmod == 7) {
    // ffmpeg's 5.0 and 5.1 (side) order: FL FR FC [LFE] SL SR.
    static const int kFrom5[5] = {0, 2, 1, 3, 4}, kFrom6[6] = {0, 2, 1, 5, 3, 4};
    // Entry c names the input slot that feeds ffmpeg's channel c: in 5.1, ffmpeg's channel 3 (LFE)
    // takes slot 5 and its channel 4 (SL) takes slot 3. ffmpeg_channel holds the inverse mapping
    // for the decoded side, so the two must change together.
    const int* from = m.lfe ? kFrom6 : kFrom5;
    for (size_t i = 0; i + static_cast<size_t>(n) <= pcm.size(); i += static_cast<size_t>(n))
      for (int c = 0; c < n; ++c) in[i + static_cast<size_t>(c)] = pcm[i + static_cast<size_t>(from[c])];
    layout = m.lfe ? "5.1(side)" : "5.0(side)";
  }
  const std::string raw = file + ".in.raw";
  write_pcm(raw, in);
  const int rc = run("ffmpeg -nostdin -v error -threads 1 -f s32le -ar 48000 -ch_layout '" + layout + "' -i " + raw +
                         " -threads 1 -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k -f ac3 -y " + file,
                     err);
  // The temporary input is removed whether or not ffmpeg succeeded.
  std::remove(raw.c_str());
  return rc == 0;
}

double decoded_snr(const Mode& m, const std::vector<int32_t>& pcm, const std::string& file, std::string* err) {
  std::vector<int32_t> dec;
  int ch = 0;
  if (!ffmpeg_decode(file, &dec, &ch, err, false)) return -1;
  const int n = mode_channels(m);
  // A differing count would make the channel mapping and the interleaving stride below wrong, so
  // it is an error and not a low score.
  if (ch != n) {
    if (err) *err = "decoded " + std::to_string(ch) + " channels of " + std::to_string(n);
    return -1;
  }
  double s = 0;
  // The LFE is last in slot order, so stopping at n - lfe leaves it out of the mean.
  for (int c = 0; c < n - m.lfe; ++c) s += snr_db(pcm, c, n, dec, ffmpeg_channel(m, c), ch, 256);
  return s / (n - m.lfe);
}

double peer_snr(const Mode& m, const std::vector<int32_t>& pcm, const std::string& dir, std::string* err) {
  if (m.acmod != 0) {
    const std::string file = dir + "/peer.ac3";
    return peer_encode(m, pcm, file, err) ? decoded_snr(m, pcm, file, err) : -1;
  }
  // Each programme gets half the rate: 192 kbit/s in 1+1 becomes two mono streams of 96. Both must
  // succeed, and the result is the mean of their SNRs.
  const Mode mono{1, 0, m.kbps / 2};
  double sum = 0;
  for (int c = 0; c < 2; ++c) {
    std::vector<int32_t> one(pcm.size() / 2);
    for (size_t i = 0; i < one.size(); ++i) one[i] = pcm[2 * i + static_cast<size_t>(c)];
    const std::string file = dir + "/peer" + std::to_string(c) + ".ac3";
    const double s = peer_encode(mono, one, file, err) ? decoded_snr(mono, one, file, err) : -1;
    if (s < 0) return -1;
    sum += s;
  }
  return sum / 2;
}

}  // namespace ac3test
