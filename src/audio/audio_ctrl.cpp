// Audio control interface: the external codec task's descriptor calls over
// a stand-in ring of frame slots (the IAV bitstream object is not there
// yet).
#include "src/audio/audio_ctrl.h"

namespace {

uint8_t g_frames[EXTAUD_FRAME_SLOTS][EXTAUD_FRAME_BYTES];
extaud_desc_t g_desc[EXTAUD_FRAME_SLOTS];
uint8_t g_held[EXTAUD_FRAME_SLOTS];
uint32_t g_next;       // next slot to hand out
uint32_t g_committed;  // frames committed
uint32_t g_free = EXTAUD_FRAME_SLOTS;
uint32_t g_order[EXTAUD_FRAME_SLOTS];

}  // namespace

extern "C" {

int extaud_get_desc(extaud_desc_t** desc) {
  if (g_free == 0 || g_next >= EXTAUD_FRAME_SLOTS) return -1;
  const uint32_t i = g_next++;
  --g_free;
  g_held[i] = 1;
  g_desc[i] = extaud_desc_t{0, 0, g_frames[i], EXTAUD_FRAME_BYTES, 0};
  *desc = &g_desc[i];
  return 0;
}

void extaud_commit_desc(extaud_desc_t* desc, uint32_t frame_no, uint32_t size) {
  desc->frame_no = frame_no;
  desc->size = size;
  const uint32_t i = static_cast<uint32_t>(desc - g_desc);
  if (i < EXTAUD_FRAME_SLOTS && g_committed < EXTAUD_FRAME_SLOTS) g_order[g_committed++] = i;
}

void extaud_put_eos_desc(void) {}
void extaud_notify_frame(void) {}
void extaud_notify_flush(void) {}

uint32_t extaud_committed(void) { return g_committed; }

const extaud_desc_t* extaud_committed_frame(uint32_t i) { return i < g_committed ? &g_desc[g_order[i]] : nullptr; }

void extaud_frames_reset(uint32_t limit) {
  g_next = 0;
  g_committed = 0;
  g_free = limit == 0 || limit > EXTAUD_FRAME_SLOTS ? EXTAUD_FRAME_SLOTS : limit;
  for (uint32_t i = 0; i < EXTAUD_FRAME_SLOTS; ++i) g_held[i] = 0;
}

}  // extern "C"
