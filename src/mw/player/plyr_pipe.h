// The player pipe types: the tables the application registers with the
// player (0xc0001006) and the pipe records behind them. The video kind is
// built (plyr_video.h), and the photo kind (plyr_photo.h).
#pragma once

#include "src/mw/player/plyr.h"

extern const PLYR_PIPE_OPS plyr_video_pipe_ops;

int mw_plyr_video_init(uint32_t instance);
// Power-on state of the kinds' slot tables (records are not freed: a fresh
// simulated boot forgets the old pools).
void plyr_pipe_reset();
