// AC-3 encoder quality and cost beside ffmpeg's fixed-point AC-3 encoder
// (ac3_fixed, one thread). The grid: for every mode and rate the encoder
// takes, on four signals (a chord of harmonic tones, espeak-ng's speech, a
// sine sweep and music; 5.1 music in the 3/2 rows), the SNR of our stream
// and of ffmpeg's at the same mode and rate, both decoded by ffmpeg, and
// their difference. The cost: CPU time per second of audio of both encoders
// on the music and, with valgrind installed, both encoders' instructions
// under callgrind on 4 s of it, less a run on 0.5 s (start-up out; both
// sides still pay for reading their input): figures that stay steady on a
// loaded machine. An argument keeps only the rows whose name contains it
// (for example 2_0).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/callgrind_count.h"
#include "bench/clock.h"
#include "tests/audio/ac3enc/ac3_signals.h"
#include "tests/audio/ac3enc/ac3_test_util.h"

using namespace benchclock;

namespace {

// Every mode and rate the encoder takes.
const ac3test::Mode kRows[] = {
    {1, 0, 64},  {1, 0, 96},  {1, 0, 128}, {0, 0, 128}, {0, 0, 192}, {0, 0, 256}, {0, 0, 384}, {2, 0, 128}, {2, 0, 192},
    {2, 0, 256}, {2, 0, 384}, {7, 0, 384}, {7, 0, 448}, {7, 0, 640}, {7, 1, 384}, {7, 1, 448}, {7, 1, 640},
};

// The raw input for ffmpeg: 3/2+LFE reordered to its 5.1 layout (FL FR FC
// LFE BL BR), so that it needs no channel filter.
std::vector<int32_t> peer_order(const ac3test::Mode& m, const std::vector<int32_t>& pcm) {
  if (m.acmod != 7) return pcm;
  std::vector<int32_t> out(pcm.size());
  static constexpr int kFrom5[5] = {0, 2, 1, 3, 4}, kFrom6[6] = {0, 2, 1, 5, 3, 4};
  const int n = ac3test::mode_channels(m);
  const int* from = m.lfe ? kFrom6 : kFrom5;
  for (size_t i = 0; i + static_cast<size_t>(n) <= pcm.size(); i += static_cast<size_t>(n))
    for (int c = 0; c < n; ++c) out[i + static_cast<size_t>(c)] = pcm[i + static_cast<size_t>(from[c])];
  return out;
}

std::string peer_command(const ac3test::Mode& m, const std::string& raw, const std::string& out) {
  const int n = ac3test::mode_channels(m);
  std::string layout = n == 1 ? "mono" : (n == 2 ? "stereo" : (m.lfe ? "5.1(side)" : "5.0(side)"));
  return "ffmpeg -nostdin -v error -threads 1 -f s32le -ar 48000 -ch_layout '" + layout + "' -i " + raw +
         " -threads 1 -c:a ac3_fixed -b:a " + std::to_string(m.kbps) + "k -f ac3 -y " + out;
}

// The same reading of the input with the PCM passed through unchanged.
std::string passthrough_command(const ac3test::Mode& m, const std::string& raw) {
  const int n = ac3test::mode_channels(m);
  return "ffmpeg -nostdin -v error -threads 1 -f s32le -ar 48000 -ac " + std::to_string(n) + " -i " + raw +
         " -c:a pcm_s32le -f null -";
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
  // An optional argument keeps only the rows whose name contains it.
  const char* only = argc == 2 ? argv[1] : nullptr;
  for (const char* tool : {"ffmpeg", "ffprobe", "sox"})
    if (!ac3test::have(tool)) {
      std::printf("ac3enc_bench: %s is needed (Debian packages ffmpeg, sox)\n", tool);
      return 1;
    }
  const std::string dir = ac3test::scratch_dir();
  std::printf("SNR after ffmpeg's decoder, ours and ffmpeg's ac3_fixed at the same mode and rate (dB)\n");
  std::printf("%-14s %6s", "mode", "band");
  for (ac3test::Signal s : ac3test::kSignals)
    std::printf(" | %-6s %6s %6s %6s", ac3test::signal_name(s), "ours", "ffmpeg", "diff");
  std::printf("\n");
  double worst = 1e9;
  std::string worst_at;
  for (const ac3test::Mode& m : kRows) {
    const std::string name = ac3test::mode_name(m);
    if (only && name.find(only) == std::string::npos) continue;
    std::string line;
    int band = -1;
    for (ac3test::Signal s : ac3test::kSignals) {
      std::string why;
      const std::vector<int32_t> pcm = ac3test::make_signal(s, m, &why);
      char cell[80];
      if (pcm.empty()) {
        std::snprintf(cell, sizeof cell, " | %-6s %20s", "", "skipped");
        line += cell;
        std::fprintf(stderr, "%s %s: %s\n", name.c_str(), ac3test::signal_name(s), why.c_str());
        continue;
      }
      const std::string ours = dir + "/grid_ours.ac3";
      const ac3test::Encoded e = ac3test::encode(m, pcm);
      ac3test::write_file(ours, e.stream);
      band = e.band_code;
      std::string err;
      const double so = e.status == 0 ? ac3test::decoded_snr(m, pcm, ours, &err) : -1;
      if (so < 0)
        std::fprintf(stderr, "%s %s ours: status %d %s\n", name.c_str(), ac3test::signal_name(s), e.status,
                     err.c_str());
      const double sp = ac3test::peer_snr(m, pcm, dir, &err);
      if (sp < 0) std::fprintf(stderr, "%s %s ffmpeg: %s\n", name.c_str(), ac3test::signal_name(s), err.c_str());
      std::snprintf(cell, sizeof cell, " | %-6s %6.2f %6.2f %+6.2f", "", so, sp, so - sp);
      line += cell;
      if (so - sp < worst) {
        worst = so - sp;
        worst_at = name + " " + ac3test::signal_name(s);
      }
    }
    // The coded bandwidth: bandwidth index x = band code + 3, end mantissa
    // 12 x + 37 (of the coupling channel too), bin width 93.75 Hz.
    const double khz = band < 0 ? 0 : (12 * (band + 3) + 37) * 48000.0 / 512 / 1000;
    std::printf("%-14s %4.1fk %s\n", name.c_str(), khz, line.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "(band: the coded bandwidth in kHz; diff: ours - ffmpeg; both streams decoded by ffmpeg without\n"
      " the dynamic-range words, 256 samples late; ffmpeg has no dual-mono mode: beside our 1+1 are its\n"
      " two programmes as 1/0 streams of half the rate; the worst difference %+.2f dB, %s)\n",
      worst, worst_at.c_str());

  // Cost on the music of three rows.
  std::printf("\n%-14s %10s %10s %8s %10s %10s %8s\n", "music", "ours ms/s", "ffmpeg", "ratio", "ours M/s", "ffmpeg",
              "ratio");
  const ac3test::Mode cost_rows[] = {{1, 0, 96}, {2, 0, 192}, {7, 1, 448}};
  for (const ac3test::Mode& m : cost_rows) {
    const std::string name = ac3test::mode_name(m);
    if (only && name.find(only) == std::string::npos) continue;
    const std::vector<int32_t> pcm = ac3test::make_signal(ac3test::Signal::kMusic, m);
    const double seconds = static_cast<double>(pcm.size()) / ac3test::mode_channels(m) / 48000;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const double t0 = cpu_now();
      ac3test::encode(m, pcm);
      const double t = cpu_now() - t0;
      if (t < best) best = t;
    }
    const std::string raw = dir + "/cost.raw", ref = dir + "/cost_ref.ac3";
    ac3test::write_pcm(raw, peer_order(m, pcm));
    // ffmpeg's reading of the input and its start-up are taken out: the
    // same command with the PCM passed through unchanged.
    const double all = command_cpu(peer_command(m, raw, ref));
    const double base = command_cpu(passthrough_command(m, raw));
    const double peer = all - base > 0 ? all - base : all;
    double io = 0, ip = 0;
    char counts[80] = "   (instruction counts need valgrind)";
    if (instruction_counts(argv[0], m, pcm, dir, &io, &ip))
      std::snprintf(counts, sizeof counts, " %10.1f %10.1f %8.2f", io / 1e6, ip / 1e6, io / ip);
    std::printf("%-14s %10.3f %10.3f %8.2f%s\n", name.c_str(), best / seconds * 1000, peer / seconds * 1000,
                best / peer, counts);
  }
  std::printf(
      "(CPU ms and millions of instructions under callgrind per second of 48 kHz audio, start-up left out;\n"
      " ratio < 1: ours is cheaper)\n");
  return 0;
}
