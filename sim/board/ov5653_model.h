// The OV5653 image sensor as the I2C bus and the video input see it: a
// 16-bit-addressed register file at 7-bit address 0x36 (write 0x6c, read
// 0x6d) that logs every register write with its virtual time, the chip
// identity registers, software reset and standby (0x3008), the register
// group hold (0x3212), and the frame timing its registers give while it
// streams: pixel clock = 4 x input clock, line length 0x380c/0x380d, frame
// length 0x380e/0x380f plus the extension 0x350c/0x350d. Exposure
// (0x3500-0x3502, 1/16 lines) and gain (0x350a/0x350b) are latched at a
// frame start and take effect kExposureLatency and kGainLatency frames
// after the frame in which they were written. The model keeps the last
// kKeptFrames frames and kKeptWrites register writes (a camcorder streams
// for hours); frame_count() counts every frame since power-on.
//
// The pixel array (kArrayWidth x kArrayHeight) and the readout its
// registers select: the output size 0x3808-0x380b, the binning of 0x3818
// bits 0-1 (0 reads 1:1, 1 bins 2:1, 2 bins 4:1; a binned sample of a
// saturated pixel saturates) and the readout's first array column and
// row, which the readout families place (see readout()).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/idc.h"

namespace sim {

class Machine;

class Ov5653 : public I2cDevice {
 public:
  static constexpr uint16_t kAddress = 0x36;
  static constexpr unsigned kExposureLatency = 2;
  static constexpr unsigned kGainLatency = 1;
  static constexpr std::size_t kKeptFrames = 1024;   // about half a minute at 30 frames a second
  static constexpr std::size_t kKeptWrites = 65536;  // some minutes of exposure writes

  struct Write {
    Time at;
    uint16_t reg;
    uint8_t value;
  };
  // One frame the sensor put out.
  struct Frame {
    uint64_t number;
    uint64_t start_ns;     // virtual time of the frame start
    uint32_t line_length;  // pixel clocks
    uint32_t frame_lines;  // frame length plus extension
    uint64_t period_ns;
    uint32_t exposure16;  // exposure of this frame, 1/16 lines
    uint16_t gain_code;   // 9-bit gain code of this frame
  };
  using FrameListener = std::function<void(const Frame&)>;

  // input_clock gives the sensor's input clock in Hz when the sensor
  // starts a frame (0: none, the sensor does not stream).
  Ov5653(Machine& m, std::function<uint32_t()> input_clock, uint8_t revision = 0x51, uint8_t sub_revision = 0x01);

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read(bool ack) override;
  void stop() override;

  static constexpr uint32_t kArrayWidth = 2608, kArrayHeight = 1960;
  // The readout the registers select now: its first array column and
  // row, its output size (sensor pixels after binning) and the binning.
  struct Readout {
    uint32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    uint32_t bin = 1;
  };
  Readout readout() const;

  uint8_t reg(uint16_t r) const { return regs_[r]; }
  // The newest writes, oldest first.
  const std::deque<Write>& writes() const { return writes_; }
  void clear_log() { writes_.clear(); }
  bool streaming() const { return streaming_; }
  // The newest frames, oldest first; frames().back().number + 1 ==
  // frame_count().
  const std::deque<Frame>& frames() const { return frames_; }
  uint64_t frame_count() const { return frame_no_; }
  void on_frame(FrameListener l) { listeners_.push_back(std::move(l)); }
  // The timing the registers give now (0 when no clock).
  uint64_t frame_period_ns() const;
  uint64_t row_time_ps() const;

 private:
  void store(uint16_t r, uint8_t v);
  void apply(uint16_t r, uint8_t v);
  void power_on_values();
  void update_streaming();
  void frame_start();
  uint32_t input_hz() const;

  Machine& m_;
  std::function<uint32_t()> clock_;
  std::vector<uint8_t> regs_;
  std::deque<Write> writes_;
  uint8_t revision_, sub_revision_;
  uint16_t pointer_ = 0;
  unsigned pointer_left_ = 0;
  bool group_recording_ = false;
  bool group_launch_ = false;
  std::vector<std::pair<uint16_t, uint8_t>> group_;
  bool streaming_ = false;
  EventId frame_ev_ = 0;
  uint64_t next_ns_ = 0;
  uint64_t frame_no_ = 0;
  std::deque<Frame> frames_;
  std::vector<FrameListener> listeners_;
  // Exposure and gain written so far, and the pipeline of latched values.
  std::vector<uint32_t> exposure_pipe_;
  std::vector<uint16_t> gain_pipe_;
};

}  // namespace sim
