// The five audio tasks.
//
// Only the start-up step is here yet; the audio framework itself is not there yet.
#pragma once

#include <stdint.h>

int audio_tasks_init(void);
