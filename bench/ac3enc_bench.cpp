// AC-3 encoder cost: CPU time per second of 48 kHz audio for our
// fixed-point encoder and for ffmpeg's (-threads 1 -c:a ac3_fixed) on the
// same signal, mode and bit rate, the ratio, and the SNR of both, so that
// the cost is compared at equal quality. With valgrind installed it also
// counts both encoders' instructions under callgrind on 4 s of the same
// signal, less a run on 0.5 s (start-up out; both sides still pay for
// reading their input, ours about 2 % for a zeroed buffer and one read):
// figures that stay steady on a loaded machine. A second table gives
// both encoders' SNR on a chord of steady high tones, plain and with the
// decoded level matched.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/callgrind_count.h"
#include "bench/clock.h"
#include "tests/audio/ac3enc/ac3_test_util.h"

using namespace benchclock;

namespace {

// Mean SNR of the full-band channels, decoded by ffmpeg; with matched the
// decoded level is matched to the input's first; with drc false the
// dynamic-range words are not applied.
double mean_snr(const ac3test::Mode& m, const std::vector<int32_t>& pcm, const std::string& file, bool matched = false,
                bool drc = true) {
  std::vector<int32_t> dec;
  int ch = 0;
  std::string err;
  if (!ac3test::ffmpeg_decode(file, &dec, &ch, &err, drc)) return -1;
  const int n = ac3test::mode_channels(m);
  double s = 0;
  for (int c = 0; c < n - m.lfe; ++c) {
    const int fc = ac3test::ffmpeg_channel(m, c);
    s += matched ? ac3test::matched_snr_db(pcm, c, n, dec, fc, ch, 256) : ac3test::snr_db(pcm, c, n, dec, fc, ch, 256);
  }
  return s / (n - m.lfe);
}

// A chord of three steady tones between 4 and 11 kHz per channel, 0.05 of
// full scale each (the LFE a 50 Hz tone): where the exponent strategies
// decide the bit spending.
std::vector<int32_t> high_chord(const ac3test::Mode& m, double seconds) {
  const int n = ac3test::mode_channels(m);
  const size_t frames = static_cast<size_t>(seconds * 48000);
  std::vector<int32_t> pcm(frames * static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    const bool lfe = m.lfe && c == n - 1;
    const double f[3] = {4000.0 + 700 * c, 5500.0 + 500 * c, 7000.0 + 900 * c};
    for (size_t i = 0; i < frames; ++i) {
      double v = 0;
      if (lfe)
        v = 0.1 * std::sin(2 * M_PI * 50 * static_cast<double>(i) / 48000);
      else
        for (double hz : f) v += 0.05 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000);
      pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)] = static_cast<int32_t>(v * 2147483647.0);
    }
  }
  return pcm;
}

// A chord of three steady low tones per channel (262-440 Hz, each channel
// its own, 0.1 of full scale each): where the input's DC filter turns the
// phase most.
std::vector<int32_t> low_chord(const ac3test::Mode& m, double seconds) {
  const int n = ac3test::mode_channels(m);
  const size_t frames = static_cast<size_t>(seconds * 48000);
  std::vector<int32_t> pcm(frames * static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    const double f[3] = {261.63 * (1 + 0.05 * c), 329.63 * (1 + 0.05 * c), 392.0 * (1 + 0.05 * c)};
    for (size_t i = 0; i < frames; ++i) {
      double v = 0;
      for (double hz : f) v += 0.1 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000);
      pcm[i * static_cast<size_t>(n) + static_cast<size_t>(c)] = static_cast<int32_t>(v * 2147483647.0);
    }
  }
  return pcm;
}

// Speech: espeak-ng's voice (made at 22050 Hz), brought to 48 kHz and to
// 3 dB below full scale by sox, the same in every channel; empty when
// either tool is missing.
std::vector<int32_t> speech(const ac3test::Mode& m, const std::string& dir) {
  const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
  const int n = ac3test::mode_channels(m);
  if (ac3test::run("espeak-ng -w " + wav +
                   " 'The quick brown fox jumps over the lazy dog. Peter picked a peck of pickled peppers, she sells "
                   "sea shells by the sea shore.'") != 0 ||
      ac3test::run("sox " + wav + " -r 48000 -e signed -b 32 -c " + std::to_string(n) + " -t raw " + raw +
                   " gain -n -3") != 0)
    return {};
  const std::vector<uint8_t> b = ac3test::read_file(raw);
  std::vector<int32_t> pcm(b.size() / 4);
  std::memcpy(pcm.data(), b.data(), pcm.size() * 4);
  return pcm;
}

// The raw input for ffmpeg: 3/2+LFE reordered to its 5.1 layout (FL FR FC
// LFE BL BR), so that it needs no channel filter.
std::vector<int32_t> peer_order(const ac3test::Mode& m, const std::vector<int32_t>& pcm) {
  if (m.acmod != 7) return pcm;
  std::vector<int32_t> out(pcm.size());
  static constexpr int kFrom[6] = {0, 2, 1, 5, 3, 4};
  for (size_t i = 0; i + 6 <= pcm.size(); i += 6)
    for (int c = 0; c < 6; ++c) out[i + c] = pcm[i + kFrom[c]];
  return out;
}

std::string peer_command(const ac3test::Mode& m, const std::string& raw, const std::string& out) {
  const int n = ac3test::mode_channels(m);
  std::string layout = n == 1 ? "mono" : (n == 2 ? "stereo" : "5.1");
  return "ffmpeg -nostdin -v error -threads 1 -f s32le -ar 48000 -ch_layout " + layout + " -i " + raw +
         " -threads 1 -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k -f ac3 -y " + out;
}

// Instructions per second of audio of ours and ffmpeg's (false without
// valgrind).
bool instruction_counts(const char* self, const ac3test::Mode& m, const std::vector<int32_t>& pcm,
                        const std::string& dir, double* ours, double* peer) {
  constexpr double kLong = 4.0, kShort = 0.5;
  if (!ac3test::have("valgrind")) return false;
  const int n = ac3test::mode_channels(m);
  const std::string log = dir + "/callgrind.log", out = dir + "/count.ac3";
  long long c[2][2];
  const double secs[2] = {kLong, kShort};
  for (int i = 0; i < 2; ++i) {
    const size_t count = static_cast<size_t>(secs[i] * 48000) * n;
    const std::vector<int32_t> clip(pcm.begin(), pcm.begin() + static_cast<long>(count));
    const std::string raw = dir + "/count.raw", praw = dir + "/count_peer.raw";
    ac3test::write_pcm(raw, clip);
    ac3test::write_pcm(praw, peer_order(m, clip));
    c[0][i] = bench::callgrind_count(std::string(self) + " --encode " + std::to_string(m.acmod) + " " +
                                         std::to_string(m.lfe) + " " + std::to_string(m.kbps) + " " + raw,
                                     log);
    c[1][i] = bench::callgrind_count(peer_command(m, praw, out), log);
    if (c[0][i] < 0 || c[1][i] < 0) return false;
  }
  *ours = static_cast<double>(c[0][0] - c[0][1]) / (kLong - kShort);
  *peer = static_cast<double>(c[1][0] - c[1][1]) / (kLong - kShort);
  return true;
}

// The encoder alone on a raw file of interleaved s32le samples (read in
// one call); the stream goes to out when given.
int encode_file(const ac3test::Mode& m, const char* raw, const char* out) {
  FILE* f = std::fopen(raw, "rb");
  if (!f) {
    std::fprintf(stderr, "ac3enc_bench: cannot read %s\n", raw);
    return 1;
  }
  std::fseek(f, 0, SEEK_END);
  std::vector<int32_t> pcm(static_cast<size_t>(std::ftell(f)) / 4);
  std::fseek(f, 0, SEEK_SET);
  const size_t got = std::fread(pcm.data(), 4, pcm.size(), f);
  std::fclose(f);
  if (got != pcm.size()) {
    std::fprintf(stderr, "ac3enc_bench: short read of %s\n", raw);
    return 1;
  }
  const ac3test::Encoded e = ac3test::encode(m, pcm);
  if (out) ac3test::write_file(out, e.stream);
  if (e.status != 0) {
    std::fprintf(stderr, "ac3enc_bench: mode %s refused: status %d (%s)\n", ac3test::mode_name(m).c_str(), e.status,
                 ac3test::status_text(e.status));
    return 1;
  }
  if (e.stream.empty()) {
    std::fprintf(stderr, "ac3enc_bench: %s holds no whole frame of 1536 samples per channel\n", raw);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--encode") == 0)
    return encode_file({std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])}, argv[5],
                       argc == 7 ? argv[6] : nullptr);
  const double seconds = 60.0;
  const ac3test::Mode modes[] = {{1, 0, 96}, {2, 0, 192}, {7, 1, 448}};
  std::printf("%-14s %10s %10s %8s %10s %10s\n", "mode", "ours ms/s", "ffmpeg", "ratio", "SNR ours", "ffmpeg");
  std::string counts, bandwidths, chords, lows;
  for (const ac3test::Mode& m : modes) {
    const int n = ac3test::mode_channels(m);
    std::string synth;
    for (int c = 0; c < n; ++c) synth += " pinknoise";
    const std::vector<int32_t> pcm = ac3test::sox_signal(n, seconds, synth + " highpass 20 lowpass 6000 gain -12");
    if (pcm.empty()) {
      std::printf("ac3enc_bench: sox is needed to make the signal\n");
      return 1;
    }
    double best = 1e9;
    ac3test::Encoded e;
    for (int i = 0; i < 3; ++i) {
      const double t0 = cpu_now();
      e = ac3test::encode(m, pcm);
      const double t = cpu_now() - t0;
      if (t < best) best = t;
    }
    const std::string dir = ac3test::scratch_dir();
    const std::string raw = dir + "/bench.raw", ours = dir + "/bench_ours.ac3", ref = dir + "/bench_ref.ac3";
    ac3test::write_pcm(raw, pcm);
    ac3test::write_file(ours, e.stream);
    std::string pan;
    if (m.acmod == 7) pan = " -af 'pan=5.1(side)|FL=c0|FR=c2|FC=c1|LFE=c5|SL=c3|SR=c4'";
    const std::string in = "-f s32le -ar 48000 -ac " + std::to_string(n) + " -i " + raw + pan;
    const std::string br = " -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k";
    // ffmpeg's reading of the input and its start-up are taken out: the
    // same command with the PCM passed through unchanged.
    const double all = command_cpu("ffmpeg -nostdin -v error -threads 1 " + in + br + " -f ac3 -y " + ref);
    const double base = command_cpu("ffmpeg -nostdin -v error -threads 1 " + in + " -c:a pcm_s32le -f null -");
    if (all < 0 || base < 0) {
      std::printf("ac3enc_bench: ffmpeg is needed for the peer figure\n");
      return 1;
    }
    const double peer = all - base > 0 ? all - base : all;
    std::printf("%-14s %10.3f %10.3f %8.2f %9.2f dB %7.2f dB\n", ac3test::mode_name(m).c_str(), best / seconds * 1000,
                peer / seconds * 1000, best / peer, mean_snr(m, pcm, ours), mean_snr(m, pcm, ref));
    // The coded bandwidth is the encoder's configuration table's for the
    // mode and rate (bandwidth index x: end mantissa 12 x + 37, of the
    // coupling channel too), not a choice of the search.
    char bw[200];
    const int x = e.band_code + 3, end = 12 * x + 37;
    std::snprintf(bw, sizeof bw,
                  "%-14s bandwidth %.1f kHz (end mantissa %d: the configuration table's index %d for "
                  "this mode and rate)\n",
                  ac3test::mode_name(m).c_str(), end * 48000.0 / 512 / 1000, end, x);
    bandwidths += bw;
    // The high chord through both encoders: plain SNR and with levels
    // matched (our input conditioning scales by 0.49976 before the
    // transform's factor 2, a level 0.004 dB low that alone caps the plain
    // SNR near 66 dB).
    {
      const std::vector<int32_t> chord = high_chord(m, 10.0);
      const std::string craw = dir + "/chord.raw", cours = dir + "/chord_ours.ac3", cref = dir + "/chord_ref.ac3";
      ac3test::write_pcm(craw, peer_order(m, chord));
      ac3test::write_file(cours, ac3test::encode(m, chord).stream);
      char row[200];
      if (std::system((peer_command(m, craw, cref) + " >/dev/null 2>&1").c_str()) != 0)
        std::snprintf(row, sizeof row, "%-14s ffmpeg refused the chord\n", ac3test::mode_name(m).c_str());
      else
        std::snprintf(row, sizeof row, "%-14s %9.2f dB %7.2f dB %9.2f dB %7.2f dB\n", ac3test::mode_name(m).c_str(),
                      mean_snr(m, chord, cours), mean_snr(m, chord, cref), mean_snr(m, chord, cours, true),
                      mean_snr(m, chord, cref, true));
      chords += row;
    }
    // Low tones and speech through both encoders: our SNR against the input
    // and against the input as our analysis conditions it (the DC filter
    // of 0.6 Hz corner, whose phase lead is corner / frequency radians),
    // and the share of our blocks coded short (two transforms of 256).
    // Decoded without the dynamic-range words: ours carry the peak
    // limiter's cuts for the 3/2 downmix, which the same speech in five
    // channels at this level draws on; ffmpeg's stream has none.
    for (int k = 0; k < 2; ++k) {
      const char* what = k == 0 ? "low chord" : "speech";
      const std::vector<int32_t> sig = k == 0 ? low_chord(m, 10.0) : speech(m, dir);
      char row[200];
      if (sig.empty()) {
        std::snprintf(row, sizeof row, "%-14s %-10s skipped (needs the Debian packages espeak-ng and sox)\n",
                      ac3test::mode_name(m).c_str(), what);
        lows += row;
        continue;
      }
      const std::string lraw = dir + "/low.raw", lours = dir + "/low_ours.ac3", lref = dir + "/low_ref.ac3";
      ac3test::write_pcm(lraw, peer_order(m, sig));
      const ac3test::Encoded le = ac3test::encode(m, sig);
      ac3test::write_file(lours, le.stream);
      if (std::system((peer_command(m, lraw, lref) + " >/dev/null 2>&1").c_str()) != 0)
        std::snprintf(row, sizeof row, "%-14s %-10s ffmpeg refused the signal\n", ac3test::mode_name(m).c_str(), what);
      else
        std::snprintf(row, sizeof row, "%-14s %-10s %9.2f dB %9.2f dB %9.2f dB %9.1f %%\n",
                      ac3test::mode_name(m).c_str(), what, mean_snr(m, sig, lours, false, false),
                      mean_snr(m, ac3test::conditioned(sig, n), lours, false, false),
                      mean_snr(m, sig, lref, false, false), 100.0 * le.short_blocks / (le.blocks ? le.blocks : 1));
      lows += row;
    }
    double io = 0, ip = 0;
    char row[160];
    if (instruction_counts(argv[0], m, pcm, dir, &io, &ip))
      std::snprintf(row, sizeof row, "%-14s %10.1f %10.1f %8.2f\n", ac3test::mode_name(m).c_str(), io / 1e6, ip / 1e6,
                    io / ip);
    else
      std::snprintf(row, sizeof row, "%-14s instruction counts skipped (needs valgrind, Debian package valgrind)\n",
                    ac3test::mode_name(m).c_str());
    counts += row;
  }
  std::printf("(CPU ms per second of 48 kHz audio; ratio < 1: ours is cheaper)\n");
  std::printf("%s", bandwidths.c_str());
  std::printf("\n%-14s %12s %10s %12s %10s\n%s", "high chord", "SNR ours", "ffmpeg", "matched ours", "ffmpeg",
              chords.c_str());
  std::printf("(steady tones at 4-11 kHz; \"matched\": the decoded level matched to the input's first)\n");
  std::printf("\n%-25s %12s %12s %12s %12s\n%s", "low tones and speech", "SNR ours", "conditioned", "ffmpeg",
              "short blocks", lows.c_str());
  std::printf(
      "(\"conditioned\": ours against the input after our DC filter, which ffmpeg does not have; speech\n"
      " is where the transient detector takes short blocks, which ffmpeg's encoder never codes; decoded\n"
      " without the dynamic-range words)\n");
  std::printf("\n%-14s %10s %10s %8s\n%s", "mode", "ours M/s", "ffmpeg", "ratio", counts.c_str());
  std::printf("(instructions per second of 48 kHz audio under callgrind, start-up left out)\n");
  return 0;
}
