// The AV kind's mux-message handler.
//
// The movie, still and motion-JPEG mux handlers are not there yet: until
// they are, the AV contexts take no mux messages (every code is one the
// handler does not know, which a handler ignores with 0).
#include "src/mw/recorder/rec_av.h"

int avrec_mux_handler(uint32_t, uint32_t, void*) { return 0; }
