// The camera's keys and switches as the board wires them: each GPIO key
// pulls its pin low while pressed; the power switch (GPIO 30) reads high
// when switched off, the cover switch (GPIO 29) low when the cover is
// closed. Keys that only the infrared remote has are sent as NEC frames of
// the remote's code.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/ir_remote.h"

namespace sim {
class GpioBanks;
}

namespace board {

struct KeyInfo {
  const char* name;  // the key names of the test-script player
  int code;          // application key code
  int gpio;          // -1: remote only
  uint32_t remote;   // a remote code of the key, 0 for none
};

// The key named `name` (case as given), nullptr for none.
const KeyInfo* key_by_name(const std::string& name);
// The key of an application key code, nullptr for none.
const KeyInfo* key_by_code(int code);
// The NEC frame that the IR driver decodes as the 32-bit remote code
// (0: the repeat frame).
IrFrame remote_frame(uint32_t code);

class Keys {
 public:
  explicit Keys(sim::GpioBanks& gpio);
  // Every key released, power switch on, cover open.
  void idle();
  // Presses or releases a GPIO key; false for a key without a GPIO.
  bool set(const KeyInfo& key, bool down);

 private:
  sim::GpioBanks& gpio_;
};

}  // namespace board
