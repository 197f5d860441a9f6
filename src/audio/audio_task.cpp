#include "src/audio/audio_task.h"

// Start-up calls this step; until the audio framework exists it has nothing to do.
int audio_tasks_init(void) { return 0; }
