// The digital audio interface (DAI, I2S) and its DMA FIFOs.
//
// Registers (32-bit, at physical 0x6000a000; the firmware uses 0xd800a000):
//   0x00 mode (4 = I2S)            0x04 control       0x08 format (bit 3: 16-bit words)
//   0x0c word length - 1           0x10 word position 0x14 slot count
//   0x18 TX threshold              0x1c RX threshold
//   0x20 clock: bits 0-4 bit-clock divider; bits 7-9 set: the DAI drives the clocks
//   0x24 enable: bit 0 on, bit 1 RX, bit 2 TX, bits 3 and 4 clear the RX / TX FIFO
//        (self-clearing)
//   0x28 TX status (bit 4 idle)    0x2c TX FIFO data (writes are dropped)
//   0x34 RX status                 0x38 status word (0)
//   0x3c TX FIFO count (0)         0x40 RX FIFO count (0)
//   0x44, 0x48, 0x4c plain storage 0x50 1 for 24-bit words
//   0x54 bit 0 TX / bit 1 RX 24-bit container   0x58 channel code (0: 2, 1: 4, 2: 6)
// DMA ports: receive FIFO at bus address 0x6000a080, transmit FIFO at
// 0x6000a0c0. The DAI moves one word per sample and channel at the sample
// rate: the master clock is the audio PLL of the clock block (its output
// as the HAL set its registers, Rct::audio_hz), the sample rate is
// master clock / (2 x (divider + 1) x frame bits), frame bits 32 with a word
// position of 0 else 64. A DMA transfer through a port takes the time its
// samples take on the link.
//
// Receive words: a 16-bit sample in the low half (the high half 0); a
// 24-bit sample (register 0x50 = 1) in bits 8-31. The microphone is a list
// of sample frames (a WAV file or samples given by a test); after its end
// the link carries silence. Transmit words: 16-bit words carry two samples
// (first channel in the low half); 24-bit words one sample in bits 8-31.
// The line out collects what arrives while TX is enabled: the model keeps
// its latest samples (a window, so that hours of playback do not grow the
// simulator), which can be written as a WAV file, and hands every sample
// to a sink when one is set.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/soc/dma.h"

namespace sim {

class Machine;

class Dai : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_DAI_BASE);
  static constexpr uint32_t kBlockSize = SOC_DAI_SIZE;
  static constexpr uint32_t kRxFifo = kBase + 0x80u;
  static constexpr uint32_t kTxFifo = kBase + 0xc0u;
  static constexpr uint32_t kRctBase = SOC_PHYS(SOC_RCT_BASE);
  static constexpr unsigned kLineTx = SOC_DAI_TX_IRQ, kLineRx = SOC_DAI_RX_IRQ;

  explicit Dai(Machine& m);
  // Maps the block and attaches both FIFOs to the DMA controller.
  bool map(Bus& bus, DmaController& dma);

  const char* name() const override { return "dai"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // The microphone: interleaved frames of `channels` samples, 16-bit values
  // (bits = 16) or 24-bit values (bits = 24). A source with fewer channels
  // than the link repeats its last channel. A 6-channel link carries a
  // 5.1 source (WAV channel order) on three data lines: a frame's slots
  // are the WAV channels 0, 2, 5, 4, 1, 3 (see rx_word).
  void set_microphone(std::vector<int32_t> samples, unsigned channels, unsigned bits);
  // Loads a 16- or 24-bit PCM WAV file as the microphone; false when the
  // file cannot be read or is not such a file.
  bool load_microphone_wav(const std::string& path);
  // A sound in front of the camcorder from now on (virtual time): frames
  // of `channels` samples at `rate` Hz, heard as time goes by whether the
  // link records or not (a recording started 3 s later begins 3 s into
  // it), at the link's rate by linear interpolation; from its start again
  // at its end when `loop`, else silence after it. Power cycles keep it.
  void set_microphone_sound(std::vector<int32_t> samples, unsigned channels, unsigned bits, uint32_t rate, bool loop);
  // No sound: the microphone hears silence.
  void clear_microphone() { set_microphone({}, 2, 16); }
  // A click in front of the microphone at `at` (the machine's uptime,
  // Machine::uptime_base() + now()): 2 ms of a 4 kHz square wave at half of
  // full scale on every channel, over whatever the microphone hears.
  void add_click(Time at) { clicks_.push_back(at); }

  // Sample frames the link delivered so far (silence included).
  uint64_t rx_frames() const { return rx_frames_; }

  // The line out: the samples received while TX was enabled, interleaved
  // by link channel, as 16-bit or 24-bit values by the word size. Only the
  // latest are kept: at least the window's samples (once that many were
  // received), at most twice as many; the older ones are dropped.
  const std::vector<int32_t>& line_out() const { return tx_; }
  // Every line-out sample received since the reset, the dropped included.
  uint64_t line_out_total() const { return tx_total_; }
  // The window in samples (20 s of 48 kHz stereo at first).
  static constexpr std::size_t kLineOutWindow = 20u * 48000u * 2u;
  void set_line_out_window(std::size_t samples) { tx_window_ = samples ? samples : 1; }
  std::size_t line_out_window() const { return tx_window_; }
  // Called with each run of line-out samples as it arrives (nullptr: none);
  // it sees all of them, whatever the window keeps. A reset keeps it.
  using LineOutSink = std::function<void(const int32_t* samples, std::size_t count)>;
  void set_line_out_sink(LineOutSink sink) { sink_ = std::move(sink); }
  bool write_line_out_wav(const std::string& path) const;
  // The transmit FIFO's DMA port (tests push words through it).
  DmaPort& transmit_port() { return tx_port_; }
  // The receive FIFO's DMA port (tests pull words through it).
  DmaPort& receive_port() { return rx_port_; }

  // The link's state as the registers give it.
  uint32_t reg(uint32_t offset) const { return regs_[(offset & 0xffu) / 4]; }
  unsigned channels() const;
  bool wide() const { return (regs_[0x50 / 4] & 1u) != 0; }
  uint32_t master_clock_hz() const;
  uint32_t sample_rate() const;

 private:
  class Port : public DmaPort {
   public:
    Port(Dai& d, bool rx) : d_(d), rx_(rx) {}
    bool dma_pull(std::uint8_t* dst, std::uint32_t n) override;
    bool dma_push(const std::uint8_t* src, std::uint32_t n) override;
    Time dma_time(std::uint32_t n) override;

   private:
    Dai& d_;
    bool rx_;
  };
  Time link_time(std::uint32_t bytes, uint64_t& frames_timed);
  uint32_t rx_word(unsigned ch);
  // Receive words of the microphone's frames (no sound in virtual time, no
  // clicks): what rx_word gives, the same words.
  void pull_plain(std::uint8_t* dst, std::uint32_t n);

  Machine& m_;
  std::array<uint32_t, kBlockSize / 4> regs_{};
  Port rx_port_{*this, true}, tx_port_{*this, false};
  std::vector<int32_t> mic_;
  unsigned mic_ch_ = 2, mic_bits_ = 16;
  uint64_t mic_pos_ = 0;  // sample frames consumed
  // A sound in virtual time (set_microphone_sound): its rate (0 for the
  // consumed-frames microphone above), whether it loops, the time it
  // started, and the time the receiver came on with the frames it took
  // since.
  uint32_t mic_rate_ = 0;
  bool mic_loop_ = false;
  Time mic_start_ = 0;
  Time rx_on_at_ = 0;
  uint64_t rx_live_frames_ = 0;
  Time uptime() const;
  int32_t sound_sample(unsigned c) const;
  // The clicks' value (16-bit scale) at the receiver's current frame.
  int32_t click_sample();
  std::vector<Time> clicks_;
  unsigned word_ch_ = 0;  // channel of the next receive word in its frame
  uint64_t rx_frames_ = 0;
  uint64_t rx_timed_ = 0, tx_timed_ = 0;  // sample frames whose time was given out
  std::vector<int32_t> tx_;
  uint64_t tx_total_ = 0;
  std::size_t tx_window_ = kLineOutWindow;
  LineOutSink sink_;
};

}  // namespace sim
