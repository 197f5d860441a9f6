// Stand-ins for the IAV objects' ring queries and the DSP debug save, for a
// program that plays them itself (the command-layer tests give ring
// addresses without objects; a middleware test records the saves). Each
// entry that is set answers for the call of its name, for every caller;
// an entry left unset keeps the IAV layer's own answer. The camcorder sets
// none.
#pragma once

#include <cstdint>

struct IAV_STANDIN {
  std::uint32_t (*get_bitbuffer_base)(std::uint32_t id);
  std::uint32_t (*get_bitbuffer_limit)(std::uint32_t id);
  std::uint32_t (*get_bitsbuffer_length)(std::uint32_t id);
  std::uint32_t (*get_descbuffer_base)(std::uint32_t id);
  std::uint32_t (*get_descbuffer_limit)(std::uint32_t id);
  std::uint32_t (*get_descbuffer_length)(std::uint32_t id);
  int (*iav_save_debug_info)(const void* path);
};

// Takes over the entries of s that are set; the others stay as they were.
void iav_set_standin(const IAV_STANDIN& s);

// The entries in force, read by the IAV layer's own calls.
extern IAV_STANDIN iav_standin_calls;
