// The AAC-LC encoder's coded bandwidth and cost beside ffmpeg's native AAC
// encoder at 64, 128 and 256 kb/s (48 kHz stereo), in the same run:
// - the -3 dB point: white noise made with sox, coded by each encoder and
//   decoded by ffmpeg; the power of the output against the input's in
//   bands of 250 Hz; the point is the lowest band above 1 kHz that lost
//   3 dB or more (the band edge of the coded spectrum);
// - the SNR of the decoded noise against the input (the delay found);
// - instructions per second of audio under callgrind (valgrind) on 2 s of
//   a mix of noise, a chord and tones, less a run on 0.05 s (the start-up),
//   and the ratio (the goal is at most 0.35 of ffmpeg's at every rate).
// --band-only leaves the instruction counts out.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aac_enc.h"
#include "aac_tx.h"
#include "bench/callgrind_count.h"

namespace {

const int kRate = 48000, kChannels = 2;
const int kRates[] = {64000, 128000, 256000};

std::vector<int16_t> read_pcm(const std::string& path) {
  std::vector<int16_t> pcm;
  FILE* f = fopen(path.c_str(), "rb");
  int16_t buf[4096];
  for (size_t n; f && (n = fread(buf, 2, 4096, f)) > 0;) pcm.insert(pcm.end(), buf, buf + n);
  if (f) fclose(f);
  return pcm;
}

// Our encoder over the PCM into an ADTS file ("" for none); false on failure.
bool encode_ours(const std::vector<int16_t>& pcm, int bit_rate, const std::string& out) {
  aac_enc_mem_size_t s;
  aac_enc_get_mem_size(&s, kRate, kChannels, (uint32_t)bit_rate, 0);
  std::vector<uint32_t> a(s.scratch_a), b(s.scratch_b), inst(s.instance);
  aac_enc_handle_t h = {a.data(), b.data(), inst.data()};
  if (aac_enc_open(&h, kRate, kChannels, (uint32_t)bit_rate, 0, 0, 1, 1)) return false;
  aac_tx_t tx;
  aac_adts_t adts = {1, 1, 1, 3, 0, 2, 0, 0};
  aac_tx_init_adts(&tx, &adts);
  std::vector<uint8_t> frame(8192);
  FILE* f = out.empty() ? nullptr : fopen(out.c_str(), "wb");
  for (size_t fr = 0; (fr + 1) * 1024 * kChannels <= pcm.size(); fr++) {
    aac_enc_out_t o = {frame.data(), 0, 0, 0};
    aac_tx_begin_frame(&tx, &o);
    aac_enc_encode(&h, pcm.data() + fr * 1024 * kChannels, &o, aac_tx_header_bits(&tx), aac_tx_max_frame_bits(&tx));
    aac_tx_end_frame(&tx, o.end_bit - o.start_bit, aac_enc_get_buffer_fullness(&h), &o);
    if (f) fwrite(frame.data(), 1, (size_t)((o.end_bit + 7) / 8), f);
  }
  if (f) fclose(f);
  return true;
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w(std::cos(-2 * M_PI / len), std::sin(-2 * M_PI / len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> u(1);
      for (size_t k = 0; k < len / 2; k++) {
        const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * u;
        a[i + k] = x + y;
        a[i + k + len / 2] = x - y;
        u *= w;
      }
    }
  }
}

// Power per 250 Hz band of the left channel (Hann windows of 4096).
std::vector<double> band_power(const std::vector<int16_t>& pcm) {
  const size_t n = 4096;
  const int bands = kRate / 2 / 250;
  std::vector<double> p(bands, 0.0);
  std::vector<std::complex<double>> a(n);
  for (size_t at = 8192; (at + n) * kChannels <= pcm.size(); at += n / 2) {
    for (size_t i = 0; i < n; i++)
      a[i] = pcm[(at + i) * kChannels] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    fft(a);
    for (size_t k = 1; k < n / 2; k++) {
      const int b = int(double(k) * kRate / double(n) / 250.0);
      if (b < bands) p[b] += std::norm(a[k]);
    }
  }
  return p;
}

// The lowest band edge above 1 kHz where the output lost 3 dB, in Hz
// (the Nyquist frequency when none did).
double minus3db(const std::vector<double>& in, const std::vector<double>& out) {
  for (size_t b = 4; b < in.size(); b++)
    if (in[b] > 0 && 10 * std::log10(out[b] / in[b]) <= -3.0) return double(b) * 250.0;
  return kRate / 2.0;
}

// The SNR of the decoded signal against the input at its best delay.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec) {
  double best = -100;
  for (int d = 0; d <= 4096; d++) {
    double s = 0, e = 0;
    const size_t from = 8192 * kChannels, to = ref.size() - 8192 * kChannels;
    if (to + size_t(d) * kChannels >= dec.size()) break;
    for (size_t i = from; i < to; i += 7) {
      const double r = ref[i], x = dec[i + size_t(d) * kChannels];
      s += r * r;
      e += (r - x) * (r - x);
    }
    if (e > 0 && 10 * std::log10(s / e) > best) best = 10 * std::log10(s / e);
  }
  return best;
}

int sh(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // The encoder alone on a raw file at a bit rate, for the instruction count.
  if (argc == 4 && strcmp(argv[1], "--encode") == 0) return encode_ours(read_pcm(argv[2]), atoi(argv[3]), "") ? 0 : 1;
  char dir[] = "/tmp/aacenc_band_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string d = dir, sox = "sox -D -R -n -r 48000 -c 2 -b 16 -e signed -t raw ";
  const std::string noise = d + "/noise.raw", clip = d + "/clip.raw", start = d + "/start.raw";
  if (sh(sox + noise + " synth 6 whitenoise vol 0.3") != 0 ||
      sh(sox + clip +
         " synth 0.7 pinknoise vol 0.3 : synth 0.7 sine 261.6 sine 329.6 sine 392 vol 0.2 : synth 0.6 "
         "sine 440 sine 2500 sine 9000 vol 0.2") != 0 ||
      sh(sox + start + " synth 0.05 pinknoise vol 0.3") != 0) {
    fprintf(stderr, "aacenc_band_bench: sox (Debian package sox) is needed\n");
    return 1;
  }
  const std::vector<int16_t> in = read_pcm(noise);
  const std::vector<double> in_p = band_power(in);
  const bool band_only = argc == 2 && strcmp(argv[1], "--band-only") == 0;
  char self[4096] = {0};
  const bool count =
      !band_only && bench::callgrind_available() && readlink("/proc/self/exe", self, sizeof self - 1) > 0;
  const std::string log = d + "/callgrind.log";
  const double kCountSeconds = 2.0, kStartSeconds = 0.05;
  printf("AAC-LC 48 kHz stereo beside ffmpeg -c:a aac (white noise for the band, 2 s mix for the cost)\n");
  printf("  %-8s %-7s %10s %9s %14s %11s\n", "rate", "coder", "-3 dB", "SNR", "instructions", "ratio");
  int failures = 0;
  for (int rate : kRates) {
    const std::string br = std::to_string(rate);
    const std::string ours = d + "/ours.aac", theirs = d + "/ffmpeg.aac", od = d + "/ours.raw", td = d + "/ffmpeg.raw";
    const std::string ff_enc = "ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i ";
    const std::string ff_args = " -threads 1 -c:a aac -b:a " + br + " -y " + theirs;
    if (!encode_ours(in, rate, ours) || sh(ff_enc + noise + ff_args) != 0 ||
        sh("ffmpeg -nostdin -v error -i " + ours + " -f s16le -y " + od) != 0 ||
        sh("ffmpeg -nostdin -v error -i " + theirs + " -f s16le -y " + td) != 0) {
      fprintf(stderr, "aacenc_band_bench: coding at %d b/s failed (ffmpeg is Debian package ffmpeg)\n", rate);
      ++failures;
      continue;
    }
    const std::vector<int16_t> a = read_pcm(od), b = read_pcm(td);
    double c_ours = -1, c_theirs = -1;
    if (count) {
      const long long o1 = bench::callgrind_count(std::string(self) + " --encode " + clip + " " + br, log);
      const long long o0 = bench::callgrind_count(std::string(self) + " --encode " + start + " " + br, log);
      const long long t1 = bench::callgrind_count(ff_enc + clip + ff_args, log);
      const long long t0 = bench::callgrind_count(ff_enc + start + ff_args, log);
      if (o1 > 0 && o0 > 0 && t1 > 0 && t0 > 0) {
        c_ours = double(o1 - o0) / (kCountSeconds - kStartSeconds);
        c_theirs = double(t1 - t0) / (kCountSeconds - kStartSeconds);
      }
    }
    printf("  %-8s %-7s %8.0f Hz %6.2f dB %12.1f M\n", (br.substr(0, br.size() - 3) + "k").c_str(), "ours",
           minus3db(in_p, band_power(a)), snr_db(in, a), c_ours / 1e6);
    printf("  %-8s %-7s %8.0f Hz %6.2f dB %12.1f M %11.3f\n", "", "ffmpeg", minus3db(in_p, band_power(b)),
           snr_db(in, b), c_theirs / 1e6, c_ours > 0 && c_theirs > 0 ? c_ours / c_theirs : -1.0);
  }
  if (!count)
    printf("  instruction counts skipped (%s)\n",
           band_only ? "--band-only" : "needs valgrind, Debian package valgrind");
  printf("  ratio: ours / ffmpeg instructions (goal <= 0.35)\n");
  sh("rm -rf " + d);
  return failures ? 1 : 0;
}
