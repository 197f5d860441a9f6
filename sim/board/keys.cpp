/*
 * Looks up the board's keys in one constant table and turns them into a pin level or an infrared
 * frame. A caller finds a key by name or application code and passes the entry to set(), which
 * drives its pin through the GPIO banks. For the remote, the entry's code goes to remote_frame()
 * instead. The returned pointers refer to the static table and stay valid for the whole run.
 */
#include "sim/board/keys.h"

#include "sim/soc/gpio.h"
#include "src/base/key_codes.h"

namespace board {

namespace {

constexpr int kPowerSwitchGpio = 30;

// A key of the board: its name is the key table's.
constexpr KeyInfo board_key(int code, int gpio, uint32_t remote) { return {hxc_key_name(code), code, gpio, remote}; }

constexpr KeyInfo kKeys[] = {
    board_key(HXC_KEY_UP, -1, 0xa25d8f70),
    board_key(HXC_KEY_DOWN, -1, 0xa25db24d),
    board_key(HXC_KEY_LEFT, -1, 0xa25d01fe),
    board_key(HXC_KEY_RIGHT, -1, 0xa25d8a75),
    board_key(HXC_KEY_ENTER, -1, 0x40f7a05f),
    board_key(HXC_KEY_TELE, 31, 0xa25d7689),
    board_key(HXC_KEY_WIDE, 84, 0xa25d8679),
    board_key(HXC_KEY_RECORD, 95, 0xa25df609),
    board_key(HXC_KEY_SHUT1, 43, 0),
    board_key(HXC_KEY_SHUT2, 42, 0xa25dc639),
    board_key(HXC_KEY_MODE, -1, 0xa25d0ff0),
    board_key(HXC_KEY_POWER, 30, 0),
    board_key(HXC_KEY_LCD_ROTATE, 62, 0),
    board_key(HXC_KEY_COVER, 29, 0),
    board_key(HXC_KEY_RECPLAY, 41, 0xa25d46b9),
    board_key(HXC_KEY_PLAYBACK, 74, 0x00ff10ef),
    board_key(HXC_KEY_EIS, 82, 0),
    board_key(HXC_KEY_PAUSE, 37, 0xa25d06f9),
    // Keys of the remote only.
    board_key(HXC_KEY_IR_RETURN, -1, 0xa25dd02f),
    board_key(HXC_KEY_IR_FF, -1, 0xa25d44bb),
    board_key(HXC_KEY_IR_RR, -1, 0xa25d847b),
    board_key(HXC_KEY_IR_DELETE, -1, 0xa25d21de),
};

// Evaluated at compile time. key_by_name() compares a std::string with these names, which is
// undefined for a null pointer.
constexpr bool all_named() {
  for (const KeyInfo& k : kKeys)
    if (k.name == nullptr) return false;
  return true;
}
static_assert(all_named(), "every key of the board has a name in the key table");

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

// nec() sends least significant bit first, so each byte is reversed to put its top bit out first:
// 0xa2 becomes 0x45.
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
  // Without this test a gpio of -1 would turn into a huge unsigned pin number.
  if (key.gpio < 0) return false;
  // The power switch's "pressed" position is off: its pin reads high.
  const bool level = key.gpio == kPowerSwitchGpio ? down : !down;
  gpio_.set_input(static_cast<unsigned>(key.gpio), level);
  return true;
}

}  // namespace board
