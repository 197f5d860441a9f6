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

}  // namespace ac3dec
