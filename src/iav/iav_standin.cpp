// The IAV layer's stand-in record (see iav_standin.h).
#include "src/iav/iav_standin.h"

IAV_STANDIN iav_standin_calls = {};

namespace {

template <typename F>
void take(F& mine, F given) {
  if (given) mine = given;
}

}  // namespace

void iav_set_standin(const IAV_STANDIN& s) {
  // One line an entry: an entry added to the record is added here too.
  static_assert(sizeof(IAV_STANDIN) == 7 * sizeof(void (*)()), "every entry is taken over below");
  IAV_STANDIN& m = iav_standin_calls;
  take(m.get_bitbuffer_base, s.get_bitbuffer_base);
  take(m.get_bitbuffer_limit, s.get_bitbuffer_limit);
  take(m.get_bitsbuffer_length, s.get_bitsbuffer_length);
  take(m.get_descbuffer_base, s.get_descbuffer_base);
  take(m.get_descbuffer_limit, s.get_descbuffer_limit);
  take(m.get_descbuffer_length, s.get_descbuffer_length);
  take(m.iav_save_debug_info, s.iav_save_debug_info);
}
