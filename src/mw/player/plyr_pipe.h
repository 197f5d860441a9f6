// The player pipe types: the tables the application registers with the
// player (0xc0001006) and the pipe records behind them. The video kind is
// built (plyr_video.h), and the photo kind (plyr_photo.h).
#pragma once

#include "src/mw/player/plyr.h"

extern const PLYR_PIPE_OPS plyr_video_pipe_ops;

int mw_plyr_video_init(uint32_t instance);

// Pipe set-up shared by the player kinds. The first unused of n slots,
// marked used; -1 after "<who>(): max pipe num exercising" when all are.
int plyr_pipe_take_slot(uint8_t* used, uint32_t n, const char* who);
// A pipe record of size bytes from pool 1, zeroed, with its mutex created
// (its id in *mutex): the record, or NULL after "<who>(): can not alloc
// memory" or "mw_player_init: can't create mutex".
void* plyr_pipe_new_rec(uint32_t size, const char* who, int16_t* mutex);
// Power-on state of the kinds' slot tables (records are not freed: a fresh
// simulated boot forgets the old pools).
void plyr_pipe_reset();
