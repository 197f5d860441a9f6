/*
 * Reads a whole PCM WAV file into sign-extended samples, and writes samples out as they arrive in
 * one or more parts. The reader walks the chunks, checks the format and stops at the first data
 * chunk. In the writer, write() opens a part on demand through start_part(), and update_header()
 * rewrites the sizes in place as data grows. A non-empty path_ means the writer is open and a
 * non-null f_ means a part is open; a failed write or header update clears both, so later samples
 * are dropped until the next open().
 */
#include "sim/soc/wav_file.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

uint32_t le(const uint8_t* p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void put(uint8_t* p, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr std::size_t kHeader = 44;
// The data a header can count, kept a little below 4 GiB in whole frames.
constexpr uint64_t kMaxData = 0xffff0000ull;

}  // namespace

// Fills out only after every check has passed; on an error it is left untouched. Chunks other than
// format and data are skipped, and whatever follows the data chunk is not looked at.
std::string read_wav_pcm(const std::string& path, WavPcm& out, unsigned max_channels) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + ": no such file";
  if (!S_ISREG(st.st_mode)) return path + ": not a file";
  std::ifstream f(path, std::ios::binary);
  if (!f) return path + ": cannot be read";
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return path + ": not a WAV file";
  unsigned ch = 0, bits = 0;
  uint32_t rate = 0;
  bool fmt = false;
  for (std::size_t p = 12; p + 8 <= b.size();) {
    const uint32_t len = le(&b[p + 4], 4);
    const std::size_t body = p + 8;
    if (std::memcmp(&b[p], "fmt ", 4) == 0) {
      if (len < 16 || body + 16 > b.size()) return path + ": its format chunk is cut short";
      const uint32_t tag = le(&b[body], 2);
      ch = le(&b[body + 2], 2);
      rate = le(&b[body + 4], 4);
      bits = le(&b[body + 14], 2);
      // PCM, or the extensible form with the PCM sub-format.
      if (tag == 0xfffe && len >= 40 && body + 26 <= b.size()) {
        // In the extensible form the real format code is the first two bytes of the sub-format, 24
        // bytes into the chunk. An extensible chunk shorter than 40 bytes falls to the next branch
        // and is refused by its tag.
        if (le(&b[body + 24], 2) != 1) return path + ": not PCM samples";
      } else if (tag != 1) {
        return path + ": not PCM samples (format tag " + std::to_string(tag) + ")";
      }
      // The data branch relies on these checks: they keep its divisor above zero and its shifts
      // below 32.
      if (bits != 16 && bits != 24) return path + ": " + std::to_string(bits) + "-bit samples: only 16- or 24-bit PCM";
      if (ch < 1 || ch > max_channels)
        return path + ": " + std::to_string(ch) + " channels: at most " + std::to_string(max_channels);
      if (rate < 8000 || rate > 48000)
        return path + ": " + std::to_string(rate) + " Hz: the audio chip takes 8000 to 48000 Hz";
      fmt = true;
    } else if (std::memcmp(&b[p], "data", 4) == 0) {
      if (!fmt) return path + ": no format chunk before its data";
      const unsigned bps = bits / 8;
      // A length beyond the end of the file is cut to what is there, then to whole frames: 10
      // bytes of 16-bit stereo give 10 / 4 = 2 frames, so 4 samples.
      const std::size_t n = std::min<std::size_t>(len, b.size() - body) / (bps * ch) * ch;
      if (n == 0) return path + ": no samples";
      out.samples.assign(n, 0);
      for (std::size_t i = 0; i < n; ++i) {
        uint32_t v = le(&b[body + i * bps], bps);
        // Sign extension: the 24-bit value 0x800000 has bit 23 set, gains 0xff000000 and becomes
        // -8388608.
        if (v & (1u << (bits - 1))) v |= ~0u << bits;
        out.samples[i] = static_cast<int32_t>(v);
      }
      out.channels = ch;
      out.bits = bits;
      out.rate = rate;
      return "";
    }
    // Chunks are padded to an even length, so one of 5 bytes takes 6.
    p = body + len + (len & 1u);
  }
  return path + (fmt ? ": no data chunk" : ": no format chunk");
}

std::string WavWriter::open(const std::string& path) {
  close();
  error_.clear();
  // Creating the file now reports an unwritable path at once; start_part() opens the same name
  // again for part 1.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "cannot write " + path + ": " + std::strerror(errno);
  std::fclose(f);  // the header comes with the first samples (their format)
  path_ = path;
  part_ = 1;
  written_ = 0;
  return "";
}

bool WavWriter::start_part() {
  std::string name = path_;
  if (part_ > 1) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    const std::string suffix = "-" + std::to_string(part_);
    // Only a dot after the last slash starts an extension: out.wav becomes out-2.wav, but a.b/out
    // becomes a.b/out-2.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      name.insert(dot, suffix);
    else
      name += suffix;
  }
  f_ = std::fopen(name.c_str(), "wb");
  if (!f_) {
    error_ = "cannot write " + name + ": " + std::strerror(errno);
    path_.clear();
    return false;
  }
  data_bytes_ = 0;
  since_header_ = 0;
  // Writes a header for zero bytes, which also leaves the position where the samples begin. It can
  // fail and close the file, hence the check of f_ after it.
  update_header();
  return f_ != nullptr;
}

void WavWriter::update_header() {
  uint8_t h[kHeader];
  const unsigned bps = bits_ / 8;
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put(h + 4, static_cast<uint32_t>(36 + data_bytes_), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put(h + 16, 16, 4);
  put(h + 20, 1, 2);
  put(h + 22, channels_, 2);
  put(h + 24, rate_, 4);
  put(h + 28, rate_ * channels_ * bps, 4);
  put(h + 32, channels_ * bps, 2);
  put(h + 34, bits_, 2);
  std::memcpy(h + 36, "data", 4);
  put(h + 40, static_cast<uint32_t>(data_bytes_), 4);
  const long end = static_cast<long>(kHeader + data_bytes_);
  // The seek back to the end matters: the next samples are appended from there.
  const bool ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, kHeader, f_) == kHeader &&
                  std::fseek(f_, end, SEEK_SET) == 0 && std::fflush(f_) == 0;
  if (!ok) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    std::fclose(f_);
    f_ = nullptr;
    path_.clear();
  }
  since_header_ = 0;
}

void WavWriter::finish_part() {
  if (!f_) return;
  update_header();
  // update_header() may already have closed the file, so f_ is tested again.
  if (f_ && std::fclose(f_) != 0 && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
  f_ = nullptr;
}

void WavWriter::write(const int32_t* samples, std::size_t count, unsigned channels, unsigned bits, uint32_t rate) {
  if (path_.empty() || count == 0 || channels == 0 || (bits != 16 && bits != 24)) return;
  const unsigned bps = bits / 8;
  // The limit is checked before writing, so one call's samples are never split between two parts.
  if (f_ && (channels != channels_ || bits != bits_ || rate != rate_ || data_bytes_ + count * bps > kMaxData)) {
    finish_part();
    if (path_.empty()) return;
    ++part_;
  }
  if (!f_) {
    // The format must be set before start_part(), which builds the header from it.
    channels_ = channels;
    bits_ = bits;
    rate_ = rate;
    if (!start_part()) return;
  }
  buf_.resize(count * bps);
  for (std::size_t i = 0; i < count; ++i) put(&buf_[i * bps], static_cast<uint32_t>(samples[i]), bps);
  if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) {
    error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    std::fclose(f_);
    f_ = nullptr;
    path_.clear();
    return;
  }
  data_bytes_ += buf_.size();
  written_ += count;
  since_header_ += count;
  // since_header_ counts values, not frames: a second of 48000 Hz stereo is 96000.
  if (since_header_ >= uint64_t(rate_) * channels_) update_header();
}

void WavWriter::close() {
  // A file that failed has an empty path_ and is not created again here; a second close() does
  // nothing for the same reason.
  if (!path_.empty() && !f_ && written_ == 0 && part_ == 1) {
    // Nothing was played: a WAV file without samples.
    channels_ = 2;
    bits_ = 16;
    rate_ = 48000;
    start_part();
  }
  finish_part();
  path_.clear();
}

}  // namespace sim
