// Event-flag helpers of the middleware.
//
// The shared middleware event flag is the player's event flag (created by
// the player's initialisation, which hands it over with mw_flag_attach).
// The player uses its bits as locks (a lock is free while its bit is set)
// and as completion signals. Task context for the waits; mw_flag_set also
// from a handler.
//
// The registry event flag (created by mw_init) is reached by bit number
// with mw_flag_wait and mw_flag_set_bit.
#pragma once

#include <cstdint>

#include "kernel.h"

// The player's initialisation hands its event flag over (0: none).
void mw_flag_attach(ID flag);
ID mw_flag_id();

// Sets the bits. 0.
int mw_flag_set(FLGPTN bits);
// Waits until all the bits are set, then clears exactly those bits. The
// test and the clear are one step: of several tasks released by one set,
// only the first takes the bits and the others wait again. 0.
int mw_flag_wait_clear(FLGPTN bits);
// Clears the bits, then waits for them as mw_flag_wait_clear (an earlier
// signal does not count). 0.
int mw_flag_clear_wait(FLGPTN bits);
// Bit 0x10: post, and take (wait, clear, then sleep 30 ms). 0.
int mw_flag_post_bit4();
int mw_flag_take_bit4();
// 1 when the event flag exists and a task waits on it, else 0 (any flag).
int mw_flag_has_waiter(ID flag);

// The registry flag by bit number (a number of 32 or more is no bit: no
// wait, nothing set). mw_flag_wait waits for bit n and clears it. 0.
int mw_flag_wait(unsigned n);
int mw_flag_set_bit(unsigned n);

// Waits on `flag` until all `bits` are set and clears them, as one step
// against other tasks (the helper behind the waits above). 0, or the
// kernel's error of the wait.
ER mw_flag_take(ID flag, FLGPTN bits);
