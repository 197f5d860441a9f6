// Helpers of the AC-3 encoder tests: signals made by sox, the library
// driven frame by frame, outside tools run on the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/audio/ac3enc/ac3enc.h"

namespace ac3test {

// Runs a shell command; returns its exit status. Output goes to *out when
// given.
int run(const std::string& cmd, std::string* out = nullptr);
// Whether a program is on the PATH.
bool have(const std::string& prog);
// A fresh scratch directory for this test process.
std::string scratch_dir();

// Interleaved signed 32-bit PCM at 48 kHz made by sox with the given synth
// arguments (for example "sine 440 pinknoise"), channels as given.
std::vector<int32_t> sox_signal(int channels, double seconds, const std::string& synth);

struct Mode {
  int acmod;
  int lfe;
  int kbps;
};
// Channels of the interleaved input of a mode, in input-slot order: 1/0:
// C; 1+1 and 2/0: L R; 3/2: L C R Ls Rs (+ LFE).
int mode_channels(const Mode& m);
std::string mode_name(const Mode& m);
// ffmpeg's decoded channel index of input channel i of a mode.
int ffmpeg_channel(const Mode& m, int i);

struct Encoded {
  std::vector<uint8_t> stream;  // A/52 byte order
  std::vector<size_t> frame_bytes;
  uint32_t errors = 0;
  int status = 0;
  int band_code = -1;                // the last frame's bandwidth code (bandwidth index - 3)
  int blocks = 0, short_blocks = 0;  // full-band channel blocks coded, of them short (two transforms)
};

// The encoder's reply status in words.
const char* status_text(int status);

// The encoder's work areas, reset and one command per frame of 1536
// samples (a trailing partial frame is dropped). extra_config is ORed into
// the configuration word (bit 11: dynamic-range control on), options is
// the options word (bits 0-4 dialnorm).
Encoded encode(const Mode& m, const std::vector<int32_t>& pcm, uint16_t extra_config = 0, uint16_t options = 0);

// Interleaved signed 32-bit PCM of a file decoded by ffmpeg ("" on failure);
// with drc false the stream's dynamic-range words are not applied.
bool ffmpeg_decode(const std::string& file, std::vector<int32_t>* pcm, int* channels, std::string* errors,
                   bool drc = true);

// SNR in dB of decoded against input channel (decoded delayed by lag).
double snr_db(const std::vector<int32_t>& in, int in_ch, int in_n, const std::vector<int32_t>& out, int out_ch,
              int out_n, int lag);
// The same after the decoded channel is scaled by the least-squares gain
// (a level offset taken out); *gain_db gets the decoded level against the
// input's.
double matched_snr_db(const std::vector<int32_t>& in, int in_ch, int in_n, const std::vector<int32_t>& out, int out_ch,
                      int out_n, int lag, double* gain_db = nullptr);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_pcm(const std::string& path, const std::vector<int32_t>& pcm);
std::vector<uint8_t> read_file(const std::string& path);

// A/52 CRC-16 (x^16 + x^15 + x^2 + 1), bitwise, over bytes.
uint16_t crc16_bitwise(const uint8_t* p, size_t n, uint16_t crc = 0);

}  // namespace ac3test
