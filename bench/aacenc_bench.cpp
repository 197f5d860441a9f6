// AAC encoder speed against ffmpeg's native AAC encoder: CPU time per
// second of 48 kHz stereo audio at 128 kb/s, ours (in process) and
// `ffmpeg -threads 1 -c:a aac` (a child process, measured by its resource
// usage), on the same 40 s (pink noise, then two tones) made with sox; prints
// both figures and their ratio (the goal is at most a quarter of ffmpeg's).
// With valgrind installed it also counts both programs' instructions under
// callgrind on 4 s of the same signals, less a run on 0.05 s (the start-up):
// steady figures on a loaded machine.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aac_core.h"
#include "aac_enc.h"
#include "bench/callgrind_count.h"
#include "aac_tx.h"
#include "bench/clock.h"

using namespace benchclock;

namespace {

const int kRate = 48000, kChannels = 2, kBitRate = 128000, kSeconds = 20;

// Our encoder over the PCM; returns the stream size in bytes.
long encode_ours(const std::vector<int16_t>& pcm) {
  aac_enc_mem_size_t s;
  aac_enc_get_mem_size(&s, kRate, kChannels, kBitRate, 0);
  std::vector<uint32_t> a(s.scratch_a), b(s.scratch_b), inst(s.instance);
  aac_enc_handle_t h = {a.data(), b.data(), inst.data()};
  if (aac_enc_open(&h, kRate, kChannels, kBitRate, 0, 0, 1, 1)) return -1;
  aac_tx_t tx;
  aac_adts_t adts = {1, 1, 1, 3, 0, 2, 0, 0};
  aac_tx_init_adts(&tx, &adts);
  std::vector<uint8_t> frame(2048);
  long total = 0;
  for (size_t f = 0; (f + 1) * 1024 * kChannels <= pcm.size(); f++) {
    aac_enc_out_t o = {frame.data(), 0, 0, 0};
    aac_tx_begin_frame(&tx, &o);
    aac_enc_encode(&h, pcm.data() + f * 1024 * kChannels, &o, aac_tx_header_bits(&tx), aac_tx_max_frame_bits(&tx));
    aac_tx_end_frame(&tx, o.end_bit - o.start_bit, aac_enc_get_buffer_fullness(&h), &o);
    total += (o.end_bit - o.start_bit) / 8;
  }
  return total;
}

std::vector<int16_t> read_pcm(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  std::vector<int16_t> pcm;
  int16_t buf[4096];
  size_t n;
  while (f && (n = fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  if (f) fclose(f);
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  // The encoder alone on a raw file, for the instruction count.
  if (argc == 3 && strcmp(argv[1], "--encode") == 0) return encode_ours(read_pcm(argv[2])) > 0 ? 0 : 1;
  char dir[] = "/tmp/aacenc_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string raw = std::string(dir) + "/in.raw";
  std::string cmd = "sox -D -R -n -r 48000 -c 2 -b 16 -e signed -t raw " + raw + " synth " + std::to_string(kSeconds) +
                    " pinknoise vol 0.3 : synth " + std::to_string(kSeconds) + " sine 440 sine 2500 vol 0.2";
  if (system((cmd + " 2>/dev/null").c_str()) != 0) {
    fprintf(stderr, "aacenc_bench: sox (Debian package sox) is needed\n");
    return 1;
  }
  std::vector<int16_t> pcm = read_pcm(raw);
  double seconds = pcm.size() / (double)(kRate * kChannels);
  if (seconds < 1) return 1;

  double t0 = cpu_now();
  long bytes = encode_ours(pcm);
  double ours = (cpu_now() - t0) / seconds;

  std::string out = std::string(dir) + "/ffmpeg.aac";
  double c0 = children_cpu();
  std::string ff = "ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i " + raw +
                   " -threads 1 -c:a aac -b:a 128000 -y " + out;
  int rc = system(ff.c_str());
  double theirs = (children_cpu() - c0) / seconds;
  // Instruction counts: each program on 4 s and on 0.05 s of the signals;
  // the difference leaves out the start-up (ffmpeg's alone is some 300 M).
  double count_ours = -1, count_theirs = -1;
  const double kCountSeconds = 4, kStartSeconds = 0.05;
  std::string clip = std::string(dir) + "/clip.raw", start = std::string(dir) + "/start.raw";
  std::string sox = "sox -D -R -n -r 48000 -c 2 -b 16 -e signed -t raw ";
  char self[4096] = {0};
  if (rc == 0 && bench::callgrind_available() && readlink("/proc/self/exe", self, sizeof self - 1) > 0 &&
      system((sox + clip + " synth 2 pinknoise vol 0.3 : synth 2 sine 440 sine 2500 vol 0.2 2>/dev/null").c_str()) ==
          0 &&
      system((sox + start + " synth 0.05 pinknoise vol 0.3 2>/dev/null").c_str()) == 0) {
    std::string log = std::string(dir) + "/callgrind.log";
    auto ours_on = [&](const std::string& in) {
      return bench::callgrind_count(std::string(self) + " --encode " + in, log);
    };
    auto theirs_on = [&](const std::string& in) {
      return bench::callgrind_count("ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i " + in +
                                        " -threads 1 -c:a aac -b:a 128000 -y " + out,
                                    log);
    };
    long long o1 = ours_on(clip), o0 = ours_on(start), t1 = theirs_on(clip), t0 = theirs_on(start);
    if (o1 > 0 && o0 > 0 && t1 > 0 && t0 > 0) {
      count_ours = (o1 - o0) / (kCountSeconds - kStartSeconds);
      count_theirs = (t1 - t0) / (kCountSeconds - kStartSeconds);
    }
  }
  system((std::string("rm -rf ") + dir).c_str());
  if (rc != 0) {
    fprintf(stderr, "aacenc_bench: ffmpeg (Debian package ffmpeg) is needed\n");
    return 1;
  }
  printf("AAC-LC 48 kHz stereo 128 kb/s, %.0f s of audio (%ld bytes from ours)\n", seconds, bytes);
  printf("  ours:   %8.2f ms CPU per second of audio\n", ours * 1e3);
  printf("  ffmpeg: %8.2f ms CPU per second of audio (-threads 1 -c:a aac)\n", theirs * 1e3);
  printf("  ratio ours / ffmpeg: %.3f (goal <= 0.25)\n", ours / theirs);
  // The band coded grows with the bit rate (aacenc_band_bench measures it).
  printf("  coded bandwidth: %d Hz (ffmpeg's aac chooses its own)\n",
         (int)aac_core_natural_bandwidth(kBitRate, kRate, kChannels));
  if (count_ours > 0 && count_theirs > 0) {
    printf("Instructions per second of audio (callgrind, start-up left out)\n");
    printf("  ours:   %8.1f M\n", count_ours / 1e6);
    printf("  ffmpeg: %8.1f M\n", count_theirs / 1e6);
    printf("  ratio ours / ffmpeg: %.3f (goal <= 0.25)\n", count_ours / count_theirs);
  } else {
    printf("Instruction counts skipped (needs valgrind, Debian package valgrind)\n");
  }
  return 0;
}
