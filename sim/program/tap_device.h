// The simulated board's Ethernet cable on the host: a tap device (an
// existing one, or one this program may create: it needs the network
// administration right in its network namespace). Frames the board sends
// are written to it; frames the host sends are read from it between the
// simulator's slices.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simprog {

class TapDevice {
 public:
  TapDevice() = default;
  ~TapDevice();
  TapDevice(const TapDevice&) = delete;
  TapDevice& operator=(const TapDevice&) = delete;

  // Attaches to the tap device `name`: "" or the reason.
  std::string open(const std::string& name);
  bool is_open() const { return fd_ >= 0; }
  // One frame to the host (dropped when the device cannot take it).
  void send(const std::vector<std::uint8_t>& frame);
  // Every frame waiting, each to `sink`: the number read.
  int pump(const std::function<void(const std::vector<std::uint8_t>&)>& sink);

 private:
  int fd_ = -1;
};

}  // namespace simprog
