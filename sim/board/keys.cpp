#include "sim/board/keys.h"

#include "sim/soc/gpio.h"

namespace board {

namespace {

constexpr int kPowerSwitchGpio = 30;

constexpr KeyInfo kKeys[] = {
    {"UP", 0x0a, -1, 0xa25d8f70},     {"DOWN", 0x0b, -1, 0xa25db24d},    {"LEFT", 0x0c, -1, 0xa25d01fe},
    {"RIGHT", 0x0d, -1, 0xa25d8a75},  {"ENTER", 0x0e, -1, 0x40f7a05f},   {"TELE", 0x0f, 31, 0xa25d7689},
    {"WIDE", 0x10, 84, 0xa25d8679},   {"RECORD", 0x11, 95, 0xa25df609},  {"SHUT1", 0x12, 43, 0},
    {"SHUT2", 0x13, 42, 0xa25dc639},  {"MODE", 0x14, -1, 0xa25d0ff0},    {"POWER", 0x16, 30, 0},
    {"ROTATE", 0x17, 62, 0},          {"COVER", 0x18, 29, 0},            {"RECPLAY", 0x1a, 41, 0xa25d46b9},
    {"KEY_1B", 0x1b, 74, 0x00ff10ef}, {"KEY_1C", 0x1c, 82, 0},           {"KEY_1D", 0x1d, 37, 0xa25d06f9},
    // Keys of the remote only.
    {"IR_RETURN", 0x06, -1, 0xa25dd02f}, {"IR_FF", 0x07, -1, 0xa25d44bb}, {"IR_RR", 0x08, -1, 0xa25d847b},
    {"IR_DELETE", 0x09, -1, 0xa25d21de},
};

}  // namespace

const KeyInfo* key_by_name(const std::string& name) {
  for (const KeyInfo& k : kKeys)
    if (name == k.name) return &k;
  return nullptr;
}

const KeyInfo* key_by_code(int code) {
  for (const KeyInfo& k : kKeys)
    if (code == k.code) return &k;
  return nullptr;
}

IrFrame remote_frame(uint32_t code) {
  if (code == 0) return nec_repeat();
  return nec(reverse8(static_cast<uint8_t>(code >> 24)), reverse8(static_cast<uint8_t>(code >> 16)),
             reverse8(static_cast<uint8_t>(code >> 8)), reverse8(static_cast<uint8_t>(code)));
}

Keys::Keys(sim::GpioBanks& gpio) : gpio_(gpio) { idle(); }

void Keys::idle() {
  for (const KeyInfo& k : kKeys)
    if (k.gpio >= 0) set(k, false);
}

bool Keys::set(const KeyInfo& key, bool down) {
  if (key.gpio < 0) return false;
  // The power switch's "pressed" position is off: its pin reads high.
  const bool level = key.gpio == kPowerSwitchGpio ? down : !down;
  gpio_.set_input(static_cast<unsigned>(key.gpio), level);
  return true;
}

}  // namespace board
