// CPU time per second of 48 kHz stereo audio: our fixed-point decoders
// beside ffmpeg's (-threads 1) on the same files, and the ratio.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aac_dec.h"

namespace {

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double children_cpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// CPU seconds of an outside command (best of three).
double command_cpu(const std::string& cmd) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    double t0 = children_cpu();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    double t = children_cpu() - t0;
    if (t < best) best = t;
  }
  return best;
}

std::vector<uint8_t> read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

double aac_cpu(const std::vector<uint8_t>& in) {
  using namespace aacdec;
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES);
  static uint32_t pcm[2048];
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    aac_dec_obj_t obj;
    std::memset(&obj, 0, sizeof obj);
    obj.work = work.data();
    aac_dec_open(&obj);
    obj.stream_format = AAC_FORMAT_ADTS;
    aac_dec_setup(&obj);
    double t0 = cpu_now();
    size_t pos = 0;
    while (pos < in.size()) {
      obj.input = in.data() + pos;
      obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
      obj.output = pcm;
      aac_dec_prepare_input(&obj);
      aac_dec_decode_frame(&obj);
      if (obj.consumed == 0) break;
      pos += obj.consumed;
    }
    double t = cpu_now() - t0;
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main() {
  const double seconds = 60;
  std::string dir = "/tmp/vireo_audio_dec_bench";
  std::system(("mkdir -p " + dir).c_str());
  std::string src =
      "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*660*t)+0.05*random(1):s=48000:d=" +
      std::to_string(static_cast<int>(seconds)) + "\"";
  std::string aac = dir + "/b.aac";
  if (std::system(("ffmpeg -y -v error " + src + " -c:a aac -b:a 128k -f adts " + aac).c_str()) != 0) {
    std::printf("audio_dec_bench: ffmpeg is needed to make the streams\n");
    return 1;
  }
  double ours = aac_cpu(read_file(aac));
  // ffmpeg's start-up is taken out: the difference to a 1-second file.
  std::string aac1 = dir + "/b1.aac";
  std::system(("ffmpeg -y -v error -i " + aac + " -t 1 -c:a copy -f adts " + aac1).c_str());
  double peer_all = command_cpu("ffmpeg -v error -threads 1 -c:a aac_fixed -i " + aac + " -f null -");
  double peer_one = command_cpu("ffmpeg -v error -threads 1 -c:a aac_fixed -i " + aac1 + " -f null -");
  double peer = (peer_all - peer_one) * seconds / (seconds - 1);
  std::printf("%-6s %-22s %10s %10s %8s\n", "codec", "peer", "ours ms/s", "peer ms/s", "ratio");
  std::printf("%-6s %-22s %10.3f %10.3f %8.2f\n", "AAC", "ffmpeg aac_fixed", ours / seconds * 1000,
              peer / seconds * 1000, ours / peer);
  std::printf(
      "(CPU time per second of 48 kHz stereo; ffmpeg's start-up taken out; ratio < 1: ours is "
      "cheaper)\n");
  return 0;
}
