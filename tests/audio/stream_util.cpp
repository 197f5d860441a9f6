#include "stream_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

namespace audiotest {

int run(const std::string& cmd) {
  // No terminal input: ffmpeg reads its keyboard commands from stdin.
  int rc = std::system((cmd + " </dev/null >/dev/null 2>&1").c_str());
  return rc;
}

bool have(const std::string& tool) { return run("command -v " + tool) == 0; }

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<int16_t> read_pcm(const std::string& path) {
  std::vector<uint8_t> b = read_file(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

// Scratch directories are removed when the test program ends, unless
// VIREO_KEEP_TEST_FILES=1 asks to keep them for a look after a failure.
static std::vector<std::string>& made_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

static void remove_made_dirs() {
  const char* keep = std::getenv("VIREO_KEEP_TEST_FILES");
  if (keep && std::string(keep) == "1") return;
  std::error_code ec;
  for (const std::string& d : made_dirs()) std::filesystem::remove_all(d, ec);
}

std::string scratch_dir(const std::string& name) {
  std::string d =
      (std::filesystem::temp_directory_path() / ("vireo_audiodec_" + name + "_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  if (made_dirs().empty()) std::atexit(remove_made_dirs);
  made_dirs().push_back(d);
  return d;
}

pcm_diff_t compare_pcm(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                       const std::vector<int>& offsets, int skip) {
  pcm_diff_t best{0, 1 << 30, 1e9, 0, 0};
  long n_ours = static_cast<long>(ours.size()) / channels;
  long n_ref = static_cast<long>(ref.size()) / channels;
  for (int off : offsets) {
    long start = skip, end = std::min(n_ref, n_ours - off) - skip;
    if (start + off < 0) start = -off;
    if (end <= start) continue;
    int peak = 0;
    double err = 0, sig = 0;
    for (long i = start; i < end; ++i)
      for (int c = 0; c < channels; ++c) {
        int a = ours[(i + off) * channels + c], b = ref[i * channels + c];
        int d = std::abs(a - b);
        peak = std::max(peak, d);
        err += static_cast<double>(d) * d;
        sig += static_cast<double>(b) * b;
      }
    size_t cnt = static_cast<size_t>(end - start) * channels;
    double rms = std::sqrt(err / cnt);
    if (rms < best.rms) {
      best = {off, peak, rms, err > 0 ? 10 * std::log10(sig / err) : 200.0, cnt};
    }
  }
  return best;
}

}  // namespace audiotest
