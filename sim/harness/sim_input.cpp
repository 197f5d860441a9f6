/*
 * Presses act at once, while their releases wait as events on the machine's clock.
 */
#include "sim/harness/sim_input.h"

#include "sim/board/keys.h"
#include "sim/board/touch_panel.h"
#include "sim/harness/camcorder.h"
#include "sim/soc/ir.h"

namespace harness {

bool sim_key(Camcorder& cam, int code, uint32_t hold_ms) {
  const board::KeyInfo* key = board::key_by_code(code);
  if (key == nullptr) return false;
  if (key->gpio < 0) {
    // Remote code 0 must stop here, as sim_ir would send it as a repeat frame.
    if (key->remote == 0) return false;
    sim_ir(cam, key->remote);
    return true;
  }
  cam.keys().set(*key, true);
  board::Keys& keys = cam.keys();
  cam.machine().clock().schedule_in(static_cast<sim::Time>(hold_ms) * sim::kMs,
                                    [&keys, key] { keys.set(*key, false); });
  return true;
}

void sim_ir(Camcorder& cam, uint32_t code) { cam.ir().send(board::remote_frame(code)); }

void sim_touch(Camcorder& cam, int x, int y, uint32_t hold_ms) {
  sim::TouchPanel& panel = cam.touch_panel();
  panel.press(x, y);
  // A later touch does not cancel this event: after a 500 ms touch, one begun at 300 ms still
  // meets the first release at 500.
  cam.machine().clock().schedule_in(static_cast<sim::Time>(hold_ms) * sim::kMs, [&panel] { panel.release(); });
}

}  // namespace harness
