#include "sim/soc/dai.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/core/machine.h"
#include "sim/soc/rct.h"

namespace sim {

namespace {

constexpr uint32_t kEnable = 0x24;
constexpr uint32_t kOn = 1u << 0, kRxOn = 1u << 1, kTxOn = 1u << 2, kRxClear = 1u << 3, kTxClear = 1u << 4;
// The WAV channel of each slot of a six-channel frame (see rx_word).
constexpr unsigned kSix[6] = {0, 2, 5, 4, 1, 3};

uint32_t le(const uint8_t* p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void put(std::vector<uint8_t>& b, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Dai::Dai(Machine& m) : m_(m) { reset(); }

bool Dai::map(Bus& bus, DmaController& dma) {
  dma.attach_port(kRxFifo, &rx_port_);
  dma.attach_port(kTxFifo, &tx_port_);
  return bus.map(kBase, kBlockSize, this);
}

void Dai::reset() {
  regs_.fill(0);
  regs_[0x00 / 4] = 4;
  regs_[0x28 / 4] = 1u << 4;  // transmitter idle
  mic_pos_ = 0;
  word_ch_ = 0;
  rx_frames_ = 0;
  rx_timed_ = tx_timed_ = 0;
  tx_.clear();
  tx_total_ = 0;
}

bool Dai::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (width != 4 || (offset & 3u)) return false;
  switch (offset) {
    case 0x2c:
    case 0x38:
    case 0x3c:
    case 0x40: value = 0; return true;
    default: value = regs_[offset / 4]; return true;
  }
}

bool Dai::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4 || (offset & 3u)) return false;
  switch (offset) {
    case 0x28:
    case 0x2c:
    case 0x34:
    case 0x38:
    case 0x3c:
    case 0x40: return true;  // status, FIFO data and counts: written values are dropped
    case kEnable: {
      if (value & kRxClear) word_ch_ = 0;  // a cleared FIFO starts at the first channel again
      const bool was = (regs_[kEnable / 4] & (kOn | kRxOn)) == (kOn | kRxOn);
      regs_[kEnable / 4] = value & (kOn | kRxOn | kTxOn);
      if (!was && (regs_[kEnable / 4] & (kOn | kRxOn)) == (kOn | kRxOn)) {
        rx_on_at_ = uptime();
        rx_live_frames_ = 0;
      }
      return true;
    }
    default: regs_[offset / 4] = value; return true;
  }
}

unsigned Dai::channels() const {
  switch (regs_[0x58 / 4] & 3u) {
    case 1: return 4;
    case 2: return 6;
    default: return 2;
  }
}

uint32_t Dai::master_clock_hz() const {
  // The clock block's audio PLL, as its registers set it.
  const Rct* rct = dynamic_cast<const Rct*>(m_.bus().find(kRctBase));
  return rct ? rct->audio_hz() : 0;
}

uint32_t Dai::sample_rate() const {
  const uint32_t div = regs_[0x20 / 4] & 0x1fu;
  const uint32_t frame_bits = regs_[0x10 / 4] == 0 && !wide() ? 32u : 64u;
  const uint64_t mclk = master_clock_hz();
  if (!mclk) return 0;
  return static_cast<uint32_t>(mclk / (2ull * (div + 1) * frame_bits));
}

void Dai::set_microphone(std::vector<int32_t> samples, unsigned channels, unsigned bits) {
  mic_ = std::move(samples);
  mic_ch_ = channels ? channels : 1;
  mic_bits_ = bits;
  mic_pos_ = 0;
  mic_rate_ = 0;
  mic_loop_ = false;
}

Time Dai::uptime() const { return m_.uptime_base() + m_.now(); }

void Dai::set_microphone_sound(std::vector<int32_t> samples, unsigned channels, unsigned bits, uint32_t rate,
                               bool loop) {
  set_microphone(std::move(samples), channels, bits);
  mic_rate_ = rate ? rate : 48000;
  mic_loop_ = loop;
  mic_start_ = uptime();
}

// The sound's value on source channel c at the time of the receiver's
// current frame: the link's frames follow each other at its sample rate
// from the time the receiver came on.
int32_t Dai::sound_sample(unsigned c) const {
  const uint64_t frames = mic_.size() / mic_ch_;
  if (!frames) return 0;
  uint32_t link = sample_rate();
  if (!link) link = 48000;
  const double t = (static_cast<double>(rx_on_at_) - static_cast<double>(mic_start_)) / 1e6 +
                   static_cast<double>(rx_live_frames_) / link;
  if (t < 0) return 0;
  double pos = t * mic_rate_;
  // At the link's own rate the sound's samples are taken as they are (the
  // nearest one); at another rate they are interpolated.
  if (mic_rate_ == link) pos = std::floor(pos + 0.5);
  uint64_t i = static_cast<uint64_t>(pos);
  const double frac = pos - static_cast<double>(i);
  if (i >= frames) {
    if (!mic_loop_) return 0;
    i %= frames;
  }
  uint64_t j = i + 1;
  if (j >= frames) j = mic_loop_ ? 0 : i;
  const double a = mic_[i * mic_ch_ + c], b = mic_[j * mic_ch_ + c];
  return static_cast<int32_t>(a + (b - a) * frac + (a + (b - a) * frac < 0 ? -0.5 : 0.5));
}

bool Dai::load_microphone_wav(const std::string& path) {
  // Read whole in one go (a byte at a time through a stream iterator took
  // tens of milliseconds for half a minute of stereo).
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return false;
  const std::streamoff size = f.tellg();
  if (size < 0) return false;
  std::vector<uint8_t> b(static_cast<size_t>(size));
  f.seekg(0);
  if (size > 0 && !f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size))) return false;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  unsigned ch = 0, bits = 0;
  size_t p = 12;
  while (p + 8 <= b.size()) {
    const uint32_t len = le(&b[p + 4], 4);
    const size_t body = p + 8;
    if (!std::memcmp(&b[p], "fmt ", 4) && len >= 16 && body + 16 <= b.size()) {
      const uint32_t tag = le(&b[body], 2);
      ch = le(&b[body + 2], 2);
      bits = le(&b[body + 14], 2);
      if (tag != 1 && tag != 0xfffe) return false;  // PCM, or the extensible form of it
    } else if (!std::memcmp(&b[p], "data", 4)) {
      if (!ch || (bits != 16 && bits != 24)) return false;
      const unsigned bps = bits / 8;
      const size_t n = std::min<size_t>(len, b.size() - body) / bps;
      std::vector<int32_t> s(n);
      for (size_t i = 0; i < n; ++i) {
        uint32_t v = le(&b[body + i * bps], bps);
        if (v & (1u << (bits - 1))) v |= ~0u << bits;
        s[i] = static_cast<int32_t>(v);
      }
      set_microphone(std::move(s), ch, bits);
      return true;
    }
    p = body + len + (len & 1u);
  }
  return false;
}

int32_t Dai::click_sample() {
  if (clicks_.empty()) return 0;
  uint32_t link = sample_rate();
  if (!link) link = 48000;
  const Time t = rx_on_at_ + static_cast<Time>(rx_live_frames_ * 1'000'000ull / link);
  int32_t v = 0;
  for (Time c : clicks_)
    if (t >= c && t < c + 2000) v += ((t - c) / 125) % 2 ? -16384 : 16384;
  // Clicks long past are forgotten.
  clicks_.erase(std::remove_if(clicks_.begin(), clicks_.end(), [t](Time c) { return c + 2000 < t; }), clicks_.end());
  return v;
}

uint32_t Dai::rx_word(unsigned ch) {
  int32_t s = 0;
  const uint64_t frames = mic_.size() / mic_ch_;
  if (mic_rate_ != 0) {
    const unsigned c = ch < mic_ch_ ? ch : mic_ch_ - 1;
    s = sound_sample(c);
    if (mic_bits_ == 24 && !wide()) s >>= 8;
    if (mic_bits_ == 16 && wide()) s *= 256;
  } else if (mic_pos_ < frames) {
    // Six channels travel on three data lines wired to a 5.1 source
    // (WAV order front left, front right, centre, LFE, left and right
    // surround): line 0 carries front left and left surround, line 1
    // centre and front right, line 2 right surround and LFE; a frame's
    // slots hold the three lines' left halves, then their right halves.
    const unsigned src = channels() == 6 && ch < 6 ? kSix[ch] : ch;
    const unsigned c = src < mic_ch_ ? src : mic_ch_ - 1;
    s = mic_[mic_pos_ * mic_ch_ + c];
    // A source of the other width is scaled to the link's words.
    if (mic_bits_ == 24 && !wide()) s >>= 8;
    if (mic_bits_ == 16 && wide()) s *= 256;
  }
  if (const int32_t k = click_sample()) {
    const int32_t full = wide() ? 1 << 23 : 1 << 15;
    s = std::clamp(s + (wide() ? k * 256 : k), -full, full - 1);
  }
  return wide() ? static_cast<uint32_t>(s) << 8 : static_cast<uint32_t>(s) & 0xffffu;
}

void Dai::pull_plain(std::uint8_t* dst, std::uint32_t n) {
  const unsigned ch = channels();
  const bool w = wide();
  const uint64_t frames = mic_.size() / mic_ch_;
  // The source channel of each slot, as rx_word takes it.
  unsigned from[6] = {};
  for (unsigned c = 0; c < ch && c < 6; ++c) {
    const unsigned src = ch == 6 ? kSix[c] : c;
    from[c] = src < mic_ch_ ? src : mic_ch_ - 1;
  }
  const int down = mic_bits_ == 24 && !w ? 8 : 0, up = mic_bits_ == 16 && w ? 256 : 1;
  // The position and the word's channel in locals: the words written
  // through dst could stand for any of the model's fields, which the loop
  // would otherwise load and store again for every word.
  const int32_t* mic = mic_.data();
  const unsigned mic_ch = mic_ch_;
  uint64_t pos = mic_pos_, done = 0;
  unsigned word_ch = word_ch_;
  for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
    int32_t s = 0;
    if (pos < frames) s = (mic[pos * mic_ch + from[word_ch]] >> down) * up;
    const uint32_t word = w ? static_cast<uint32_t>(s) << 8 : static_cast<uint32_t>(s) & 0xffffu;
    std::memcpy(dst + i, &word, 4);
    if (++word_ch == ch) {
      word_ch = 0;
      ++pos;
      ++done;
    }
  }
  word_ch_ = word_ch;
  mic_pos_ = pos;
  rx_frames_ += done;
  rx_live_frames_ += done;
}

bool Dai::Port::dma_pull(std::uint8_t* dst, std::uint32_t n) {
  Dai& d = d_;
  if (!rx_) return false;
  const unsigned ch = d.channels();
  const bool live = (d.regs_[kEnable / 4] & (kOn | kRxOn)) == (kOn | kRxOn);
  // The recorded microphone without clicks, a word at a time without the
  // per-word choices.
  if (live && d.mic_rate_ == 0 && d.clicks_.empty() && ch <= 6) {
    d.pull_plain(dst, n);
    return true;
  }
  for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t w = live ? d.rx_word(d.word_ch_) : 0;
    std::memcpy(dst + i, &w, 4);
    if (++d.word_ch_ == ch) {
      d.word_ch_ = 0;
      ++d.rx_frames_;
      if (live) {
        ++d.mic_pos_;
        ++d.rx_live_frames_;
      }
    }
  }
  return true;
}

bool Dai::Port::dma_push(const std::uint8_t* src, std::uint32_t n) {
  Dai& d = d_;
  if (rx_) return false;
  if ((d.regs_[kEnable / 4] & (kOn | kTxOn)) != (kOn | kTxOn)) return true;  // not on the link
  const std::size_t from = d.tx_.size();
  for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
    uint32_t w;
    std::memcpy(&w, src + i, 4);
    if (d.wide()) {
      d.tx_.push_back(static_cast<int32_t>(w) >> 8);
    } else {
      d.tx_.push_back(static_cast<int16_t>(w & 0xffffu));
      d.tx_.push_back(static_cast<int16_t>(w >> 16));
    }
  }
  const std::size_t got = d.tx_.size() - from;
  d.tx_total_ += got;
  if (d.sink_ && got) d.sink_(d.tx_.data() + from, got);
  // The window: the oldest samples go once twice its size is held.
  if (d.tx_.size() > 2 * d.tx_window_) d.tx_.erase(d.tx_.begin(), d.tx_.end() - std::ptrdiff_t(d.tx_window_));
  return true;
}

Time Dai::Port::dma_time(std::uint32_t n) { return d_.link_time(n, rx_ ? d_.rx_timed_ : d_.tx_timed_); }

Time Dai::link_time(std::uint32_t bytes, uint64_t& frames_timed) {
  uint32_t rate = sample_rate();
  if (!rate) rate = 48000;
  // Receive: one word per sample; transmit 16-bit words carry two samples.
  const bool tx = &frames_timed == &tx_timed_;
  const unsigned per_frame = tx && !wide() ? channels() / 2 : channels();
  const uint64_t words = bytes / 4;
  const uint64_t frames = (words + per_frame - 1) / per_frame;
  const uint64_t t0 = frames_timed * 1'000'000ull / rate;
  frames_timed += frames;
  const uint64_t t1 = frames_timed * 1'000'000ull / rate;
  return t1 > t0 ? t1 - t0 : 1;
}

bool Dai::write_line_out_wav(const std::string& path) const {
  const unsigned ch = channels(), bits = wide() ? 24 : 16, bps = bits / 8;
  const uint32_t rate = sample_rate() ? sample_rate() : 48000;
  std::vector<uint8_t> b;
  const uint32_t data = static_cast<uint32_t>(tx_.size() * bps);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put(b, 36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(b, 16, 4);
  put(b, 1, 2);
  put(b, ch, 2);
  put(b, rate, 4);
  put(b, rate * ch * bps, 4);
  put(b, ch * bps, 2);
  put(b, bits, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(b, data, 4);
  for (int32_t s : tx_) put(b, static_cast<uint32_t>(s), bps);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

}  // namespace sim
