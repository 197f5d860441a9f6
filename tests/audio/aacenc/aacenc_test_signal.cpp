// Helpers of the AAC encoder's stream and quality tests.
#include "aacenc_test_signal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "aac_core.h"

namespace aacenc_test {

// Supplies the encoder tests with signals, coded files and measurements: sox or espeak-ng leaves
// raw PCM in a file, the encoder tool turns it into AAC, and the readers bring files back into
// memory. Outside programs go through run, which returns only text, so callers judge success by
// that text or by the files left behind. The spectral measurements share one in-place transform
// and take interleaved 16-bit samples. A lag from find_delay has to be known before measure can
// line two signals up. A case's name joins its fields, as in 48000_stereo_128k_sweep.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::to_string(c.rate) + (c.channels == 1 ? "_mono_" : "_stereo_") + std::to_string(c.bit_rate / 1000) + "k_" +
         c.signal;
}

// case_name reads only the parameter, so the index given here can be 0.
void PrintTo(const Case& c, std::ostream* os) { *os << case_name({c, 0}); }

std::vector<Case> full_matrix() {
  std::vector<Case> v;
  const char* signals[] = {"sines", "sweep", "pink", "speech"};
  for (int rate : {48000, 44100, 32000})
    for (int ch : {1, 2})
      for (int br : {64000, 96000, 128000, 160000, 192000, 256000, 320000}) {
        // Mono keeps the four rates up to 160000 and stereo all seven, so three sampling rates and
        // four signals give 3 * 11 * 4 = 132 cases.
        if (br > 160000 * ch) continue;
        // Limits the mean to 5400 bits per channel in a 1024-sample frame: 32000 Hz mono may use
        // up to 168750 bit/s.
        if ((int64_t)br > (int64_t)rate * ch * 5400 / 1024) continue;
        for (const char* s : signals) v.push_back({rate, ch, br, s});
      }
  return v;
}

Dir::Dir() {
  // mkdtemp writes the final name over the X's, so the template has to be a writable array.
  char t[] = "/tmp/aacenc_test_XXXXXX";
  char* p = mkdtemp(t);
  path = p ? p : "/tmp";
}

Dir::~Dir() { run("rm -rf " + path); }

// Standard error is captured only when the command itself redirects it, and the exit status is
// dropped; a caller that needs the status has the shell echo it. A failed popen looks like a
// command that printed nothing.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string missing_tools() {
  // Each pair is the program to look for and the package that holds it; ffprobe comes with ffmpeg.
  const char* tools[][2] = {
      {"sox", "sox"}, {"espeak-ng", "espeak-ng"}, {"ffmpeg", "ffmpeg"}, {"ffprobe", "ffmpeg"}, {"faad", "faad"}};
  std::string missing;
  for (auto& t : tools)
    if (run(std::string("command -v ") + t[0] + " >/dev/null && echo ok") != "ok\n")
      missing += std::string(t[0]) + " (Debian package " + t[1] + ") ";
  return missing;
}

// -D turns sox's dither off and -R repeats its random numbers, so the noise is the same on every
// run. The sweep ends 500 Hz below half the sampling rate, at 23500 Hz for 48000. Speech of any
// length comes out at exactly the wanted one: 1.5 s padded by 2 s is 3.5 s, and the last trim cuts
// it to 2 s.
bool make_signal(const Case& c, const std::string& raw, double seconds) {
  std::string fmt =
      " -D -R -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 -e signed -t raw ";
  std::string len = std::to_string(seconds);
  std::string cmd;
  std::string sig = c.signal;
  if (sig == "sines")
    cmd = "sox -n" + fmt + raw + " synth " + len + " sine 440 sine 2500 vol 0.5";
  else if (sig == "sweep")
    cmd = "sox -n" + fmt + raw + " synth " + len + " sine 60:" + std::to_string(c.rate / 2 - 500) + " vol 0.5";
  else if (sig == "pink")
    cmd = "sox -n" + fmt + raw + " synth " + len + " pinknoise vol 0.5";
  else
    cmd = "espeak-ng -w " + raw +
          ".wav \"The camcorder records sound with its own encoder. "
          "Seven quick brown foxes jump over the lazy dog.\" && sox " +
          raw + ".wav" + fmt + raw + " trim 0 " + len + " pad 0 " + len + " trim 0 " + len;
  run(cmd + " 2>&1");
  // The command's status is not available here, so a non-empty output file counts as success.
  return file_size(raw) > 0;
}

int encode(const std::string& raw, const std::string& aac, const Case& c) {
  std::string out = run(std::string(AACENC_TOOL) + " " + aac + " " + raw + " " + std::to_string(c.rate) + " " +
                        std::to_string(c.channels) + " " + std::to_string(c.bit_rate));
  // atoi gives 0 when the tool prints nothing or no leading number, which callers treat as a
  // failed encode.
  return atoi(out.c_str());
}

std::vector<int16_t> read_s16(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> v(b.size() / 2);
  // The casts to uint8_t stop a negative char from spreading its sign into the high byte; bytes 34
  // 12 (hex) give 0x1234. An odd last byte is ignored.
  for (size_t i = 0; i < v.size(); i++) v[i] = (int16_t)((uint8_t)b[2 * i] | ((uint8_t)b[2 * i + 1] << 8));
  return v;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : 0;
}

// Asks the encoder core itself, so the limit the tests measure against follows any change to its
// bandwidth choice.
double bandwidth(const Case& c) {
  aac_element_info info;
  aac_core_element_info(c.channels == 1 ? 1 : 3, 0, &info);
  int32_t bw = 0;
  aac_core_set_bandwidth(&bw, aac_core_natural_bandwidth(c.bit_rate, c.rate, c.channels), c.bit_rate, c.rate, &info,
                         info.channel_mode);
  return bw;
}

namespace {

// Forward radix-2 transform in place, without scaling. The length must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
  size_t n = a.size();
  // j counts in bit-reversed order: for n = 8, i = 1, 2, 3 meets j = 4, 2, 6. Swapping only when i
  // < j moves each pair once; swapping at both ends would undo it.
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w(std::cos(-2 * M_PI / len), std::sin(-2 * M_PI / len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> u(1);
      for (size_t k = 0; k < len / 2; k++) {
        std::complex<double> x = a[i + k], y = a[i + k + len / 2] * u;
        a[i + k] = x + y;
        a[i + k + len / 2] = x - y;
        u *= w;
      }
    }
  }
}

// Lines are rate / 2048 apart, 23.4 Hz at 48000 Hz.
const int kN = 2048;

// Hann-windowed power spectrum of one channel's frame at pos.
template <typename T>
std::vector<double> power(const std::vector<T>& pcm, int channels, int ch, size_t pos) {
  std::vector<std::complex<double>> a(kN);
  for (int i = 0; i < kN; i++) {
    size_t k = (pos + i) * channels + ch;
    double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / kN);
    a[i] = k < pcm.size() ? pcm[k] * w : 0.0;
  }
  fft(a);
  std::vector<double> p(kN / 2);
  // Real input has a mirrored spectrum, so the lower half is enough. The powers stay unscaled, and
  // the mask floor in measure is in the same units.
  for (int i = 0; i < kN / 2; i++) p[i] = std::norm(a[i]);
  return p;
}

// Removes everything above band Hz from every channel of frames
// interleaved samples: one transform of the whole channel, lines above the
// band cleared, transformed back.
void low_pass(std::vector<double>& x, int channels, size_t frames, int rate, double band) {
  // At least half of the transform is zero padding, which keeps the filter's ringing at one end of
  // the signal from wrapping round onto the other.
  size_t n = 1;
  while (n < 2 * frames) n <<= 1;
  size_t top = (size_t)(band * n / rate);
  for (int ch = 0; ch < channels; ch++) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < frames; i++) a[i] = x[i * channels + ch];
    fft(a);
    // Clears the lines above the band together with their mirror images; lines n - top to n - 1
    // are the negative frequencies of the kept ones and must stay for the result to be real.
    for (size_t i = top + 1; i < n - top; i++) a[i] = 0;
    // Conjugating before a forward transform gives the conjugate of the inverse one. Only the real
    // part is read, so dividing by n completes it.
    for (auto& v : a) v = std::conj(v);
    fft(a);
    for (size_t i = 0; i < frames; i++) x[i * channels + ch] = a[i].real() / (double)n;
  }
}

}  // namespace

double energy_above_db(const std::vector<int16_t>& pcm, int channels, int rate, double freq) {
  double total = 1e-9, above = 0;
  size_t frames = pcm.size() / channels;
  int first = (int)(freq * kN / rate);
  for (int ch = 0; ch < channels; ch++)
    for (size_t pos = 0; pos + kN <= frames; pos += kN / 2) {
      std::vector<double> p = power(pcm, channels, ch, pos);
      for (int i = 0; i < kN / 2; i++) {
        total += p[i];
        if (i >= first) above += p[i];
      }
    }
  // The small constants keep silence, or input shorter than one window, finite: it reads -300 dB
  // and passes an upper limit.
  return 10 * std::log10(above / total + 1e-30);
}

int find_delay(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int channels) {
  // Normalised correlation over the first 1.5 s, onset included, so that
  // periodic signals do not alias the lag.
  size_t n = std::min(ref.size() / channels, (size_t)72000);
  int best = 0;
  double best_c = -1e300;
  // Only lags where dec is late are tried, up to 4095 sample periods; equal scores keep the
  // smallest.
  for (int d = 0; d < 4096; d++) {
    double c = 0, e = 1e-9;
    for (size_t i = 0; i < n && (i + d) * channels < dec.size(); i += 2)
      for (int ch = 0; ch < channels; ch++) {
        double y = dec[(i + d) * channels + ch];
        c += (double)ref[i * channels + ch] * y;
        e += y * y;
      }
    // Dividing by the level of the compared stretch of dec stops a loud passage from winning over
    // the true match.
    c /= std::sqrt(e);
    if (c > best_c) {
      best_c = c;
      best = d;
    }
  }
  return best;
}

Quality measure(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int channels, int rate, int delay,
                double band) {
  // Bark band edges (Hz).
  const double edges[] = {0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480,  1720,
                          2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24000};
  // Taking the delay off the decoded length keeps the shifted index inside dec.
  size_t frames = std::min(ref.size() / channels, dec.size() / channels - delay);
  // Both signals are limited to the band before they are compared, so
  // that what lies above it (which an encoder may cut) cannot leak into
  // the measured lines through the analysis window.
  std::vector<double> sigf(frames * channels), err(frames * channels);
  for (size_t i = 0; i < frames * channels; i++) {
    sigf[i] = ref[i];
    err[i] = (double)ref[i] - dec[i + delay * channels];
  }
  low_pass(sigf, channels, frames, rate, band);
  low_pass(err, channels, frames, rate, band);
  int top = (int)(band * kN / rate);
  double sig = 1e-9, noise = 1e-9, nmr_sum = 0;
  int nmr_n = 0;
  for (int ch = 0; ch < channels; ch++)
    for (size_t pos = 8192; pos + kN <= frames - 2048; pos += kN / 2) {
      std::vector<double> ps = power(sigf, channels, ch, pos), pn = power(err, channels, ch, pos);
      for (int i = 1; i < top; i++) {
        sig += ps[i];
        noise += pn[i];
      }
      // Band energies, then the mask: every band masks its neighbours
      // 13 dB below its energy, falling 27 dB per band downwards and 15 dB
      // per band upwards (one band is about one Bark).
      const int nb = sizeof edges / sizeof edges[0] - 1;
      double sb[nb], nbv[nb];
      int lines[nb];
      for (int b = 0; b < nb; b++) {
        int lo = std::max((int)(edges[b] * kN / rate), 1), hi = std::min(top, (int)(edges[b + 1] * kN / rate));
        sb[b] = nbv[b] = 0;
        lines[b] = hi - lo;
        for (int i = lo; i < hi; i++) {
          sb[b] += ps[i];
          nbv[b] += pn[i];
        }
      }
      for (int b = 0; b < nb; b++) {
        if (lines[b] <= 0) continue;
        // Noise of 1 LSB rms gives about 768 per line through this window, the sum of its squared
        // weights.
        double mask = lines[b] * 1e3;  // a floor near the 16-bit LSB
        for (int j = 0; j < nb; j++) {
          // A band's own energy enters at -13 dB, the band below at -28 dB and the band above at
          // -40 dB.
          double db = j <= b ? -13.0 - 15.0 * (b - j) : -13.0 - 27.0 * (j - b);
          mask += sb[j] * std::pow(10.0, db / 10.0);
        }
        nmr_sum += nbv[b] / mask;
        nmr_n++;
      }
    }
  // SNR pools energy over the whole signal, so loud frames dominate it; the mask ratio is averaged
  // before the logarithm, with equal weight for every frame and band.
  return {10 * std::log10(sig / noise), 10 * std::log10(nmr_sum / std::max(nmr_n, 1))};
}

}  // namespace aacenc_test
