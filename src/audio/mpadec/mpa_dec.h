// MPEG audio decoder object: MPEG-1, MPEG-2 and MPEG-2.5 layers I, II and
// III into 16-bit stereo PCM (4 bytes per sample; mono fills both halves).
//
// The frame routine is resumable: each call takes the coded bytes it is
// offered (into the decoder's own frame buffer, as many as fit), decodes at
// most one frame, and says whether it did (status 0) or needs more input
// (status 1). Calling order (one object, task context, never blocks):
//   mpa_dec_open(obj); per call: obj->input, obj->input_bytes, obj->output
//   (1152 stereo frames), obj->end_flag; mpa_dec_decode_frame(obj); then
//   drop obj->consumed input bytes.
#pragma once
#include <cstdint>

namespace mpadec {

struct mpa_dec_obj_t {
  uint32_t sample_rate;
  uint8_t mode;
  uint32_t layer;
  uint32_t consumed;
  uint32_t output_bytes;
  uint32_t input_bytes;
  int16_t* output;
  const uint8_t* input;
  uint8_t output_produced;
  uint8_t end_flag;       // no more input will follow
  uint8_t version_flags;  // bit 0 lsf, bit 1 MPEG-2.5
  uint8_t status;         // 0 a frame was decoded in this call, 1 more input needed
  char revision[8];
  char location[128];
};

// The decoder's state (one static instance, cleared by mpa_dec_open).
struct mpa_dec_state_t;

void mpa_dec_open(mpa_dec_obj_t* obj);
// The frame routine behind mpa_dec_decode_frame: takes up to in_len bytes
// from in (*taken says how many), decodes at most one frame into out (1152
// stereo frames; *out_bytes the PCM bytes written). end: no more input will
// follow (the last frame needs no following header). Returns 0 when a frame
// was decoded, 1 when more input is needed; what it has taken stays in the
// state for the next call.
int mpa_decode_frame(mpa_dec_state_t* st, const uint8_t* in, uint32_t in_len, uint32_t* taken, int16_t* out,
                     uint32_t* out_bytes, int end);
// Decodes at most one frame; returns obj->status.
int mpa_dec_decode_frame(mpa_dec_obj_t* obj);
// Frames refused since open because a layer III frame's earlier main data
// were missing, and frames dropped as unusable (for tests and logs).
uint32_t mpa_dec_missing_reservoir_frames();

}  // namespace mpadec
