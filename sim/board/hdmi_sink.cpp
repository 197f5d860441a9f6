/*
 * Models the display end of an HDMI link: plugging stores an EDID image and raises the lines, the
 * DDC devices serve that image, and CEC frames are answered from scripts. Both DDC devices share
 * the sink's segment, offset and plugged state. Frames from the transmitter enter through
 * on_cec(), which schedules the replies on the machine's clock; these go back through cec_send().
 */
#include "sim/board/hdmi_sink.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "sim/core/machine.h"
#include "sim/soc/hdmi_tx.h"

namespace sim {

HdmiSink::HdmiSink(Machine& m, HdmiTx& tx, I2cBus& ddc) : m_(m), tx_(tx), seg_dev_(*this), edid_dev_(*this) {
  ddc.attach(kSegmentAddr, seg_dev_);
  ddc.attach(kEdidAddr, edid_dev_);
  // The callback holds this, so the sink must stay at its address while the transmitter can call
  // it.
  tx_.set_cec_bus([this](const std::vector<uint8_t>& f) { return on_cec(f); });
  CecDevice tv;
  add_cec_device(0, tv);
}

void HdmiSink::plug(const std::vector<uint8_t>& edid, bool rx_sense) {
  edid_ = edid;
  plugged_ = true;
  // Image and pointers are set before the lines rise, so a listener reacting at once reads the new
  // EDID from its start.
  segment_ = offset_ = 0;
  if (hpd_line_) hpd_line_(true);
  tx_.set_lines(true, rx_sense);
}

void HdmiSink::unplug() {
  plugged_ = false;
  if (hpd_line_) hpd_line_(false);
  tx_.set_lines(false, false);
}

bool HdmiSink::parse_hex(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Drops the 0 along with the x, so 0x4F yields only the digits 4F.
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += c;
    else if (!std::isspace(static_cast<unsigned char>(c)) && c != ',')
      return false;
  }
  // Digits pair up across separators, so only the total must be even; on failure out stays empty.
  if (digits.empty() || digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

bool HdmiSink::plug_file(const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string data = ss.str();
  std::vector<uint8_t> bytes;
  // Hex text cannot match this, since a NUL byte is neither digit nor separator.
  const bool binary = data.size() >= 8 && uint8_t(data[0]) == 0x00 && uint8_t(data[1]) == 0xff;
  if (binary) {
    bytes.assign(data.begin(), data.end());
  } else if (!parse_hex(data, bytes)) {
    if (error) *error = path + ": neither an E-EDID image nor its hex text";
    return false;
  }
  if (bytes.size() < 128) {
    if (error) *error = path + ": shorter than one 128-byte block";
    return false;
  }
  plug(bytes);
  return true;
}

bool HdmiSink::Edid::start(bool) { return s_.plugged_; }

bool HdmiSink::Edid::write(uint8_t b) {
  s_.offset_ = b;
  return true;
}

uint8_t HdmiSink::Edid::read(bool) {
  const size_t at = size_t(s_.segment_) * 256u + s_.offset_;
  // Wraps from 255 to 0 within the same segment; segment 1, offset 5 reads image byte 261.
  s_.offset_ = uint8_t(s_.offset_ + 1);
  return at < s_.edid_.size() ? s_.edid_[at] : 0xff;
}

HdmiSink::CecDevice* HdmiSink::cec_device(unsigned la) {
  auto it = cec_.find(la & 15u);
  return it == cec_.end() ? nullptr : &it->second;
}

bool HdmiSink::cec_send(const std::vector<uint8_t>& frame, bool any) { return tx_.cec_receive(frame, any); }

bool HdmiSink::on_cec(const std::vector<uint8_t>& f) {
  // Recorded before the checks, so frames sent while unplugged are heard too.
  heard_.push_back(f);
  if (!plugged_ || f.empty()) return false;
  const unsigned dest = f[0] & 15u;
  bool acked = false;
  std::vector<const CecDevice*> takers;
  if (dest == 15) {
    acked = true;
    for (auto& [la, d] : cec_) {
      if (d.reject_broadcast) acked = false;
      // A rejecting device is still a taker: it clears the acknowledge, yet its script runs.
      takers.push_back(&d);
    }
  } else if (const CecDevice* d = cec_device(dest)) {
    acked = d->ack;
    if (acked) takers.push_back(d);
  }
  if (f.size() >= 2) {
    for (const CecDevice* d : takers) {
      auto it = d->script.find(f[1]);
      if (it == d->script.end()) continue;
      // Replies of one device are spaced out: at the default delay, three leave after 20, 40 and
      // 60 ms.
      Time at = reply_delay;
      for (const auto& r : it->second) {
        m_.clock().schedule_in(at, [this, r] { cec_send(r); });
        at += reply_delay;
      }
    }
  }
  return acked;
}

}  // namespace sim
