// Time per complex transform of the codecs' out-of-place radix-4/8 FFT
// (Q14 twiddles, scale 1/n) beside the decoders' in-place radix-2 FFT with
// conditional scaling and ffmpeg's 32-bit fixed-point FFT (libavutil) of the
// same size, measured in the same run, and the ratios; then the AAC
// filterbank's DCT-IV (acodec_imdct_radix8) of 1024 and 128 lines beside
// ffmpeg's 32-bit fixed-point inverse MDCT of as many lines (which also
// unfolds the 2M-sample block, a pass of copies).
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/tx.h>
}

#include "acodec_fft.h"
#include "bench/clock.h"

using namespace benchclock;

namespace {

// Nanoseconds per call of fn (best of five runs of reps calls).
template <typename F>
double ns_per_call(F fn, int reps) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    const double t0 = cpu_now();
    for (int i = 0; i < reps; ++i) fn();
    const double t = (cpu_now() - t0) / reps * 1e9;
    if (t < best) best = t;
  }
  return best;
}

int ilog2(int n) {
  int l = 0;
  while ((1 << l) < n) ++l;
  return l;
}

}  // namespace

int main() {
  std::printf("complex FFT, ns per transform (CPU time)\n");
  std::printf("%6s %12s %12s %12s %14s %14s\n", "size", "radix-4/8", "radix-2 bfp", "ffmpeg int32", "r4/8 : ffmpeg",
              "r4/8 : radix-2");
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> d(-(1 << 29), 1 << 29);
  volatile int32_t sink = 0;
  for (int n : {16, 32, 64, 128, 512}) {
    std::vector<int32_t> in(2 * n), out(2 * n), work(2 * n);
    for (auto& v : in) v = d(rng);
    const int reps = 2000000 / n;
    const double ours = ns_per_call(
        [&] {
          acodec::acodec_fft_radix4_pass(in.data(), out.data(), n);
          sink = sink + out[2];
        },
        reps);
    const double bfp = ns_per_call(
        [&] {
          // The in-place transform needs its input copied first, as a caller
          // keeping its input would.
          for (int i = 0; i < 2 * n; ++i) work[i] = in[i];
          int flag = 0, exp = 0;
          acodec::acodec_cfft_bfp(work.data(), ilog2(n), &flag, &exp, 0x7fffffff);
          sink = sink + work[2];
        },
        reps);
    AVTXContext* ctx = nullptr;
    av_tx_fn fn = nullptr;
    const float scale = 1.0f;
    double peer = -1;
    if (av_tx_init(&ctx, &fn, AV_TX_INT32_FFT, 0, n, &scale, 0) == 0) {
      peer = ns_per_call(
          [&] {
            fn(ctx, out.data(), in.data(), 2 * sizeof(int32_t));
            sink = sink + out[2];
          },
          reps);
      av_tx_uninit(&ctx);
    }
    if (peer > 0)
      std::printf("%6d %12.1f %12.1f %12.1f %14.2f %14.2f\n", n, ours, bfp, peer, ours / peer, ours / bfp);
    else
      std::printf("%6d %12.1f %12.1f %12s %14s %14.2f\n", n, ours, bfp, "n/a", "n/a", ours / bfp);
  }
  std::printf("\nAAC filterbank DCT-IV, ns per transform (CPU time)\n");
  std::printf("%6s %12s %16s %14s\n", "lines", "ours", "ffmpeg int32 imdct", "ours : ffmpeg");
  std::uniform_int_distribution<int32_t> lines(-(1 << 24), 1 << 24);
  for (int m : {1024, 128}) {
    std::vector<int32_t> in(m), buf(m), work(m), out(2 * m);
    for (auto& v : in) v = lines(rng);
    const int reps = 1000000 / m;
    const double ours = ns_per_call(
        [&] {
          // In place, so the lines are copied first (the decoder transforms
          // its own spectrum buffer; the copy is a small part).
          for (int i = 0; i < m; ++i) buf[i] = in[i];
          int exp = 0;
          acodec::acodec_imdct_radix8(buf.data(), m, work.data(), &exp);
          sink = sink + buf[3] + exp;
        },
        reps);
    AVTXContext* ctx = nullptr;
    av_tx_fn fn = nullptr;
    const float scale = 1.0f;  // the int32 transforms take a float scale
    double peer = -1;
    if (av_tx_init(&ctx, &fn, AV_TX_INT32_MDCT, 1, m, &scale, 0) == 0) {
      peer = ns_per_call(
          [&] {
            fn(ctx, out.data(), in.data(), sizeof(int32_t));
            sink = sink + out[3];
          },
          reps);
      av_tx_uninit(&ctx);
    }
    if (peer > 0)
      std::printf("%6d %12.1f %16.1f %14.2f\n", m, ours, peer, ours / peer);
    else
      std::printf("%6d %12.1f %16s %14s\n", m, ours, "n/a", "n/a");
  }
  return 0;
}
