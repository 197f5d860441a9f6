// What a person does with the camcorder's keys, remote and touch panel, in
// virtual time, for the system tests: each call acts now and schedules the
// end of the gesture; run the camcorder to let it happen.
#pragma once

#include <cstdint>

namespace harness {

class Camcorder;

// Holds the key of an application key code for hold_ms (a GPIO key or
// switch; a key only the remote has is one remote frame). False for a code
// the board has no key for.
bool sim_key(Camcorder& cam, int code, uint32_t hold_ms);
// One remote frame of the 32-bit remote code (0: a repeat frame).
void sim_ir(Camcorder& cam, uint32_t code);
// A touch at LCD pixel (x, y) held for hold_ms.
void sim_touch(Camcorder& cam, int x, int y, uint32_t hold_ms);

}  // namespace harness
