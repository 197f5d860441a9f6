// CPU time per second of 48 kHz stereo audio: our fixed-point decoders
// beside ffmpeg's (-threads 1) on the same files, and the ratio. With
// valgrind installed, also the instructions per second of audio that
// callgrind counts for both on the first 4 s of each stream less those on
// its first second (start-up and file reading out): figures that stay steady
// on a loaded machine, where CPU times move by tens of percent.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/callgrind_count.h"
#include "aac_dec.h"
#include "ac3_dec.h"
#include "bench/clock.h"
#include "mpa_dec.h"

using namespace benchclock;

namespace {

// CPU seconds of an outside command (best of three).
// In one read: the instruction counts of our decoders' runs include it,
// and a byte-by-byte copy through the stream buffer (some 15 instructions
// a byte) was counted as decoding.
std::vector<uint8_t> read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  const std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : 0;
  std::vector<uint8_t> v(size > 0 ? static_cast<size_t>(size) : 0);
  f.seekg(0);
  if (!v.empty() && !f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size()))) v.clear();
  return v;
}

double aac_cpu(const std::vector<uint8_t>& in, int reps = 3) {
  using namespace aacdec;
  static std::vector<uint8_t> work(AAC_DEC_WORK_BYTES);
  static uint32_t pcm[2048];
  double best = 1e9;
  for (int rep = 0; rep < reps; ++rep) {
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

double mpa_cpu(const std::vector<uint8_t>& in, int reps = 3) {
  using namespace mpadec;
  static int16_t pcm[1152 * 2];
  double best = 1e9;
  for (int rep = 0; rep < reps; ++rep) {
    mpa_dec_obj_t obj;
    std::memset(&obj, 0, sizeof obj);
    mpa_dec_open(&obj);
    double t0 = cpu_now();
    size_t pos = 0;
    for (;;) {
      obj.input = in.data() + pos;
      obj.input_bytes = static_cast<uint32_t>(in.size() - pos);
      obj.output = pcm;
      obj.end_flag = 1;
      mpa_dec_decode_frame(&obj);
      pos += obj.consumed;
      if (!obj.output_produced && obj.consumed == 0) break;
    }
    double t = cpu_now() - t0;
    if (t < best) best = t;
  }
  return best;
}

double ac3_cpu(const std::vector<uint8_t>& in, int reps = 3) {
  using namespace ac3dec;
  static int16_t pcm[1536 * 2];
  double best = 1e9;
  for (int rep = 0; rep < reps; ++rep) {
    ac3_dec_obj_t obj;
    std::memset(&obj, 0, sizeof obj);
    obj.output_channels = 2;
    obj.byte_order = 1;
    obj.output_configuration = 7;
    ac3_dec_open(&obj);
    double t0 = cpu_now();
    size_t pos = 0;
    for (;;) {
      size_t n = in.size() - pos < 60000 ? in.size() - pos : 60000;
      obj.input = in.data() + pos;
      obj.input_bytes = static_cast<uint16_t>(n);
      obj.output = pcm;
      ac3_dec_decode_frame(&obj);
      pos += obj.consumed;
      if (!obj.frame_produced && obj.consumed == 0) break;
    }
    double t = cpu_now() - t0;
    if (t < best) best = t;
  }
  return best;
}

// ffmpeg's CPU seconds for the stream less those for its first second
// (its start-up), scaled back to the whole stream.
double peer_cpu(const std::string& file, const std::string& codec, const std::string& fmt, double seconds) {
  std::string one = file + ".1s";
  std::system(("ffmpeg -y -v error -i " + file + " -t 1 -c:a copy -f " + fmt + " " + one).c_str());
  double all = command_cpu("ffmpeg -v error -threads 1 -c:a " + codec + " -i " + file + " -f null -");
  double first = command_cpu("ffmpeg -v error -threads 1 -c:a " + codec + " -i " + one + " -f null -");
  return (all - first) * seconds / (seconds - 1);
}

// Our decoder (by the codec's name in the table below) once over a file.
int decode_once(const std::string& codec, const std::string& file) {
  std::vector<uint8_t> in = read_file(file);
  if (in.empty()) return 1;
  if (codec == "MP3")
    mpa_cpu(in, 1);
  else if (codec == "AC-3")
    ac3_cpu(in, 1);
  else
    aac_cpu(in, 1);
  return 0;
}

// Instructions per second of audio of a command (head, the stream's first
// 4 s or first second, then tail) on 4 s less those on 1 s; -1 when a run
// fails.
double count_per_second(const std::string& head, const std::string& tail, const std::string& file,
                        const std::string& fmt, const std::string& dir) {
  const std::string four = file + ".4s", one = file + ".1s", log = dir + "/callgrind.log";
  if (std::system(("ffmpeg -y -v error -i " + file + " -t 4 -c:a copy -f " + fmt + " " + four).c_str()) != 0 ||
      std::system(("ffmpeg -y -v error -i " + file + " -t 1 -c:a copy -f " + fmt + " " + one).c_str()) != 0)
    return -1;
  long long all = bench::callgrind_count(head + " " + four + tail, log);
  long long first = bench::callgrind_count(head + " " + one + tail, log);
  if (all <= 0 || first <= 0) return -1;
  return (all - first) / 3.0;
}

}  // namespace

int main(int argc, char** argv) {
  // One of our decoders alone on a file, for the instruction counts.
  if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return decode_once(argv[2], argv[3]);
  const double seconds = 60;
  // A directory of this run's own: two runs at once must not share streams.
  char dir_template[] = "/tmp/vireo_audio_dec_bench_XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::printf("audio_dec_bench: cannot make a scratch directory under /tmp\n");
    return 1;
  }
  const std::string dir = dir_template;
  std::string src =
      "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*660*t)+0.05*random(1):s=48000:d=" +
      std::to_string(static_cast<int>(seconds)) + "\"";
  std::string aac = dir + "/b.aac", wav = dir + "/b.wav", mp3 = dir + "/b.mp3", ac3 = dir + "/b.ac3";
  if (std::system(("ffmpeg -y -v error " + src + " -c:a aac -b:a 128k -f adts " + aac).c_str()) != 0 ||
      std::system(("ffmpeg -y -v error " + src + " -c:a ac3 -b:a 192k " + ac3).c_str()) != 0 ||
      std::system(("ffmpeg -y -v error " + src + " " + wav + " && lame --quiet -b 192 " + wav + " " + mp3).c_str()) !=
          0) {
    std::printf("audio_dec_bench: ffmpeg and lame are needed to make the streams\n");
    std::system(("rm -rf " + dir).c_str());
    return 1;
  }
  struct row_t {
    const char* codec;
    const char* peer;
    double ours, peer_s;
    std::string file, peer_codec, fmt;
  } rows[5] = {
      {"AAC", "ffmpeg aac_fixed", aac_cpu(read_file(aac)), peer_cpu(aac, "aac_fixed", "adts", seconds), aac,
       "aac_fixed", "adts"},
      {"MP3", "ffmpeg mp3 (fixed)", mpa_cpu(read_file(mp3)), peer_cpu(mp3, "mp3", "mp3", seconds), mp3, "mp3", "mp3"},
      {"AC-3", "ffmpeg ac3_fixed", ac3_cpu(read_file(ac3)), peer_cpu(ac3, "ac3_fixed", "ac3", seconds), ac3,
       "ac3_fixed", "ac3"},
      {nullptr, nullptr, 0, 0, "", "", ""},
      {nullptr, nullptr, 0, 0, "", "", ""},
  };
#ifdef AACENC_TOOL
  // HE-AAC (SBR, 64 kb/s stereo) of our encoder: our SBR decoding beside
  // ffmpeg's fixed-point aac decoder, which decodes SBR and PS too.
  std::string he = dir + "/he.aac", raw = dir + "/he.raw";
  if (std::system(("ffmpeg -y -v error " + src + " -f s16le " + raw + " && " + AACENC_TOOL + " " + he + " " + raw +
                   " 48000 2 64000 adts 1 >/dev/null")
                      .c_str()) == 0)
    rows[3] = {"HE-AAC",
               "ffmpeg aac_fixed",
               aac_cpu(read_file(he)),
               peer_cpu(he, "aac_fixed", "adts", seconds),
               he,
               "aac_fixed",
               "adts"};
  // HE-AAC v2 (SBR and parametric stereo, 40 kb/s): the mono SBR channel
  // mixed into stereo, beside ffmpeg's float decoder: its fixed-point one
  // leaves the right channel of these streams near silent.
  std::string he2 = dir + "/he2.aac";
  if (std::system((std::string(AACENC_TOOL) + " " + he2 + " " + raw + " 48000 2 40000 adts 3 >/dev/null").c_str()) == 0)
    rows[4] = {
        "HE-AACv2", "ffmpeg aac (float)", aac_cpu(read_file(he2)), peer_cpu(he2, "aac", "adts", seconds), he2, "aac",
        "adts"};
#endif
  std::printf("%-8s %-22s %10s %10s %8s\n", "codec", "peer", "ours ms/s", "peer ms/s", "ratio");
  for (const row_t& r : rows)
    if (r.codec)
      std::printf("%-8s %-22s %10.3f %10.3f %8.2f\n", r.codec, r.peer, r.ours / seconds * 1000,
                  r.peer_s / seconds * 1000, r.ours / r.peer_s);
  std::printf(
      "(CPU time per second of 48 kHz stereo, host build; ffmpeg's start-up taken out; ratio < 1: ours is cheaper;\n"
      " fixed-point peers but for HE-AACv2, where ffmpeg's aac_fixed loses the right channel of parametric stereo)\n");
  char self[4096] = {0};
  if (!bench::callgrind_available() || readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    std::printf("Instruction counts skipped (needs valgrind, Debian package valgrind)\n");
  } else {
    std::printf("\n%-8s %-22s %10s %10s %8s\n", "codec", "peer", "ours M/s", "peer M/s", "ratio");
    for (const row_t& r : rows) {
      if (!r.codec) continue;
      double ours = count_per_second(std::string(self) + " --decode " + r.codec, "", r.file, r.fmt, dir);
      double peer = count_per_second("ffmpeg -nostdin -v error -threads 1 -c:a " + r.peer_codec + " -i", " -f null -",
                                     r.file, r.fmt, dir);
      if (ours > 0 && peer > 0)
        std::printf("%-8s %-22s %10.1f %10.1f %8.2f\n", r.codec, r.peer, ours / 1e6, peer / 1e6, ours / peer);
      else
        std::printf("%-8s %-22s (a run under callgrind failed)\n", r.codec, r.peer);
    }
    std::printf("(instructions per second of audio under callgrind, 4 s less 1 s of each stream)\n");
  }
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
