// AC-3 decoder output side: the output layout chosen by the output mode
// and the 6 x 6 downmix matrix from the stream's channels into it.
//
// Channel roles (matrix rows and columns): L 0, C 1, R 2, Ls or S 3,
// Rs 4, LFE 5. Entry o x 6 + i is the Q31 weight of input role i in output
// role o.
#pragma once
#include <cstdint>

#include "ac3dec_parse.h"

namespace ac3dec {

// Role of each full-bandwidth channel of a stream, in stream order, by acmod.
int ac3dec_channel_role(int acmod, int ch);
// Output roles in output order (L C R Ls/S Rs LFE, those in use); returns
// their count. With every stream channel present in the output mode the
// stream keeps its own layout (no upmix).
int ac3dec_output_roles(const ac3dec_state_t* s, const ac3dec_settings_t* set, int* roles);
// 1 when the output mode folds full-bandwidth channel ch into others.
int ac3dec_channel_folded(const ac3dec_state_t* s, const ac3dec_settings_t* set, int ch);
// Downmix matrix of the current frame.
void ac3dec_setup_matrix(const ac3dec_state_t* s, const ac3dec_settings_t* set, int32_t* mat);

// Output side of the decoder, kept from block to block.
struct ac3dec_out_t {
  int32_t delay[6][256];  // per input channel (stream order, LFE 5): the windowed block's second half
  int32_t pcm[256];       // the current input channel's windowed block
  int64_t acc[6][256];    // outputs with several inputs: the sum so far
  int32_t mat[36];        // downmix matrix of the frame
  int roles[6];           // output roles in output order
  int nroles;
  int slot[6];          // the area of each output: its role (a mono output's C: area 0)
  int ninputs[6];       // inputs of the stream with a weight in each output
  uint8_t received[6];  // inputs mixed into each output in this block
  int32_t* const* out;  // six 256-sample areas by role, L C R Ls/S Rs LFE (null: not wanted)
};
// The frame's matrix, output roles and the inputs of each output.
void ac3dec_mix_start(const ac3dec_state_t* s, const ac3dec_settings_t* set, ac3dec_out_t* o);
// The windowed block o->pcm of the input with role `role` into every
// output that takes it: an output with this single input gets pcm x weight
// (a copy at unity), otherwise the products are summed exactly and
// saturated once, when the output's last input has come in.
void ac3dec_mix_into(ac3dec_out_t* o, int role);
// Every output area that received no input in this block set to 0.
void ac3dec_zero_idle(ac3dec_out_t* o);

}  // namespace ac3dec
