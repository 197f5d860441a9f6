// The audio record (the input filter's fields alone so far).
#include "src/audio/audio_rec.h"

namespace {
audio_rec_t g_audio_rec;
}  // namespace

extern "C" audio_rec_t* audio_rec(void) { return &g_audio_rec; }
