// An HDMI sink (a TV or monitor) on the camcorder's HDMI connector: its
// E-EDID on the E-DDC bus (segment pointer at 0x30, the EDID at 0x50 of the
// DDC I2C bus), hot-plug detect and receiver sense into the transmitter,
// and the CEC bus with scripted devices.
//
// E-DDC: a write to 0x30 sets the segment (256 bytes each: two blocks); a
// write to 0x50 sets the offset in it; reads return image bytes from
// segment * 256 + offset on (0xff past the image); the segment pointer goes
// back to 0 at the STOP that ends a transfer. Unplugged, neither address
// acknowledges.
//
// CEC: every frame the camcorder sends is recorded; a directed frame is
// acknowledged when a device with that logical address is on the bus and
// set to acknowledge; a broadcast is acknowledged unless a device rejects
// it. A device answers frames through its script (opcode -> frames it sends
// back, after `reply_delay`); the TV sits at logical address 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/idc.h"

namespace sim {

class HdmiTx;
class Machine;

class HdmiSink {
 public:
  static constexpr uint16_t kSegmentAddr = 0x30;
  static constexpr uint16_t kEdidAddr = 0x50;

  struct CecDevice {
    bool ack = true;  // acknowledges frames addressed to it
    bool reject_broadcast = false;
    // Opcode -> frames (wire bytes, header first) sent back.
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> script;
  };

  HdmiSink(Machine& m, HdmiTx& tx, I2cBus& ddc);

  // Plugs a sink with this E-EDID image (any length, so hostile images can
  // be served): hot-plug and receiver sense go high.
  void plug(const std::vector<uint8_t>& edid, bool rx_sense = true);
  // Reads the image from a file (raw bytes, or the hex text edid-decode
  // and xrandr print); false when it cannot be read.
  bool plug_file(const std::string& path, std::string* error = nullptr);
  void unplug();
  bool plugged() const { return plugged_; }
  // The board also routes the connector's hot-plug line elsewhere (a GPIO
  // input): told the level at every plug and unplug.
  void set_hpd_line(std::function<void(bool)> fn) { hpd_line_ = std::move(fn); }
  const std::vector<uint8_t>& edid() const { return edid_; }

  // The CEC bus.
  void add_cec_device(unsigned la, CecDevice dev) { cec_[la & 15u] = std::move(dev); }
  void remove_cec_device(unsigned la) { cec_.erase(la & 15u); }
  CecDevice* cec_device(unsigned la);
  // A device puts a frame on the bus now (false when the camcorder's
  // receiver did not take it).
  bool cec_send(const std::vector<uint8_t>& frame, bool any = false);
  const std::vector<std::vector<uint8_t>>& cec_heard() const { return heard_; }
  void clear_cec_heard() { heard_.clear(); }
  Time reply_delay = 20000;  // us

  // Parses E-EDID hex text (whitespace and an optional 0x prefix per byte).
  static bool parse_hex(const std::string& text, std::vector<uint8_t>& out);

 private:
  class Segment : public I2cDevice {
   public:
    explicit Segment(HdmiSink& s) : s_(s) {}
    bool start(bool read) override { return s_.plugged_ && !read; }
    bool write(uint8_t b) override {
      s_.segment_ = b;
      return true;
    }
    uint8_t read(bool) override { return 0xff; }

   private:
    HdmiSink& s_;
  };
  class Edid : public I2cDevice {
   public:
    explicit Edid(HdmiSink& s) : s_(s) {}
    bool start(bool read) override;
    bool write(uint8_t b) override;
    uint8_t read(bool ack) override;
    void stop() override { s_.segment_ = 0; }

   private:
    HdmiSink& s_;
  };
  bool on_cec(const std::vector<uint8_t>& f);

  Machine& m_;
  HdmiTx& tx_;
  Segment seg_dev_;
  Edid edid_dev_;
  std::vector<uint8_t> edid_;
  bool plugged_ = false;
  std::function<void(bool)> hpd_line_;
  uint8_t segment_ = 0;
  uint8_t offset_ = 0;
  std::map<unsigned, CecDevice> cec_;
  std::vector<std::vector<uint8_t>> heard_;
};

}  // namespace sim
