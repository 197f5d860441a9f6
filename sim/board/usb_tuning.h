// The PC tuning tool's side of the camcorder's tuning class, on a USB host
// that has enumerated the class: 32-byte command blocks on bulk OUT 0x01,
// the 8-byte acknowledgement, the command's data phases and the 16-byte
// reply on bulk IN 0x81, one exchange at a time.
//
// A data phase the device refuses comes back as the reply in its place (a
// 16-byte transfer with the reply's signature where more was asked): the
// exchange ends there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/usb_host.h"

namespace board {

class TuningHost {
 public:
  static constexpr std::uint32_t kCmdSignature = 0x55434D44u, kAckSignature = 0x5552AAAAu,
                                 kReplySignature = 0x55525350u;
  explicit TuningHost(UsbHost& host) : host_(host) {}

  // One transfer of a data phase: IN (device to host) or OUT, of `size`
  // bytes.
  struct Transfer {
    bool in = true;
    std::uint32_t size = 0;
  };
  struct Exchange {
    bool acked = false;           // an acknowledgement with its signature came
    std::uint32_t status = 0xff;  // its status
    bool replied = false;         // the reply came
    std::array<std::uint32_t, 4> reply{};
    std::vector<std::uint8_t> in;  // the IN phases' bytes, one after the other
    std::uint64_t moved = 0;       // bytes of the data phases, both ways
    bool reply_ok() const { return replied && reply[1] == 0 && reply[2] == 0; }
  };
  // Command `code` (0xGII) with the parameter word and the host's byte
  // counts (their number is the phase count), then `transfers` in order,
  // the OUT ones taken from `out` one after the other, then the reply. A
  // refused command ends after its acknowledgement.
  Exchange command(std::uint16_t code, std::uint32_t param, const std::vector<std::uint32_t>& sizes,
                   const std::vector<Transfer>& transfers, const std::vector<std::uint8_t>& out = {});
  // Any bytes as a command block: its acknowledgement, waited for `wait`
  // (none comes for a block that is not 32 bytes long).
  Exchange block(const std::vector<std::uint8_t>& bytes, sim::Time wait = 200 * sim::kMs);
  // The reply-again request: the last reply (16 zero bytes before any).
  bool reply_again(std::array<std::uint32_t, 4>* reply);
  const std::string& error() const { return error_; }

 private:
  bool ack(Exchange* e, sim::Time wait);
  bool reply(Exchange* e, const std::vector<std::uint8_t>& bytes);
  UsbHost& host_;
  std::string error_;
};

}  // namespace board
