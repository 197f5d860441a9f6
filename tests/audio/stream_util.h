// Test helpers of the audio decoders: outside tools, files, PCM comparison.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

// Runs a shell command; returns its exit status.
int run(const std::string& cmd);
// Whether a program is on PATH.
bool have(const std::string& tool);
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<int16_t> read_pcm(const std::string& path);
// A fresh scratch directory for one test (one per process: CTest runs the
// tests of a program in parallel processes).
std::string scratch_dir(const std::string& name);

struct pcm_diff_t {
  int offset;     // samples per channel ours is ahead of the reference
  int peak;       // largest difference (LSB of 16 bits)
  double rms;     // RMS difference
  double snr_db;  // reference power over difference power
  size_t compared;
};
// Compares interleaved PCM of `channels` channels, trying the alignments in
// offsets and skipping `skip` samples per channel at both ends.
pcm_diff_t compare_pcm(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                       const std::vector<int>& offsets, int skip);

}  // namespace audiotest
