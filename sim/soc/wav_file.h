// PCM WAV files for the simulated world: a microphone read from one, and
// the sound an output carries (the line out, the HDMI link) written to one
// as it plays, with bounded memory whatever the length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

// A PCM WAV file's samples: interleaved frames of `channels` values of
// `bits` bits (sign-extended), at `rate` frames a second.
struct WavPcm {
  std::vector<int32_t> samples;
  unsigned channels = 0;
  unsigned bits = 0;
  uint32_t rate = 0;
};

// Reads a 16- or 24-bit PCM WAV file (the plain or the extensible form).
// "" and `out` filled, or the reason ("no such file", "not a WAV file", "8-bit
// samples: only 16- or 24-bit PCM", ...). `max_channels` bounds the channel
// count; rates from 8000 to 48000 Hz are taken.
std::string read_wav_pcm(const std::string& path, WavPcm& out, unsigned max_channels = 2);

// Writes the samples of an output to a WAV file as they arrive. The header
// is brought up to date every second of sound and at close, so the file is
// whole up to the last second should the program be killed. When the
// format changes (rate, channels or width) or the data would pass what a
// WAV header can count, the file is closed and the sound goes on in the
// next part: NAME-2.wav, NAME-3.wav and so on.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Starts a new file (the one open before is closed). "" or the reason.
  std::string open(const std::string& path);
  bool is_open() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Appends samples of this format (16-bit values as int16, 24-bit as the
  // low 24 bits). A failed write closes the file; error() tells why.
  void write(const int32_t* samples, std::size_t count, unsigned channels, unsigned bits, uint32_t rate);
  void close();
  const std::string& error() const { return error_; }
  // Sample values written to every part since open.
  uint64_t written() const { return written_; }

 private:
  bool start_part();
  void finish_part();
  void update_header();

  std::string path_, error_;
  std::FILE* f_ = nullptr;
  unsigned part_ = 0;
  unsigned channels_ = 0, bits_ = 0;
  uint32_t rate_ = 0;
  uint64_t data_bytes_ = 0;
  uint64_t since_header_ = 0;  // sample values since the header was written
  uint64_t written_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace sim
