// AC-3 encoder cost: CPU time per second of 48 kHz audio for our
// fixed-point encoder and for ffmpeg's (-threads 1 -c:a ac3_fixed) on the
// same signal, mode and bit rate, the ratio, and the SNR of both, so that
// the cost is compared at equal quality.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/audio/ac3enc/ac3_test_util.h"

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double children_cpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6 +
         static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6;
}

double command_cpu(const std::string& cmd) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const double t0 = children_cpu();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    const double t = children_cpu() - t0;
    if (t < best) best = t;
  }
  return best;
}

double mean_snr(const ac3test::Mode& m, const std::vector<int32_t>& pcm, const std::string& file) {
  std::vector<int32_t> dec;
  int ch = 0;
  std::string err;
  if (!ac3test::ffmpeg_decode(file, &dec, &ch, &err)) return -1;
  const int n = ac3test::mode_channels(m);
  double s = 0;
  for (int c = 0; c < n - m.lfe; ++c) s += ac3test::snr_db(pcm, c, n, dec, ac3test::ffmpeg_channel(m, c), ch, 256);
  return s / (n - m.lfe);
}

}  // namespace

int main() {
  const double seconds = 60.0;
  const ac3test::Mode modes[] = {{1, 0, 96}, {2, 0, 192}, {7, 1, 448}};
  std::printf("%-14s %10s %10s %8s %10s %10s\n", "mode", "ours ms/s", "ffmpeg", "ratio", "SNR ours", "ffmpeg");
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
  }
  std::printf("(CPU ms per second of 48 kHz audio; ratio < 1: ours is cheaper)\n");
  return 0;
}
