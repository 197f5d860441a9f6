// The EXT module's second command entry: the same forwarding as
// mw_ext_cmd, used by the player when it sizes the buffers of its two EXT
// streams. Any task; no lock (the module locks for itself).
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

// Forwards (cmd, p1, p2) unchanged to the EXT module's command operation
// and returns its result; -1 with "No EXT was registered." while no EXT
// module is registered.
int mw_ext_cmd2(uint32_t cmd, mw_arg p1, mw_arg p2);
