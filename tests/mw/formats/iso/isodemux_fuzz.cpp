// Fuzz target of the ISO demuxer's box walk: any bytes as a movie file, with
// an assigned GOP that the fixtures match (so that a walk reaches the
// sample tables, the GOP check and the interlace check). The parse must end
// without a read outside the input, an overflow or a hang; its result is
// not looked at.
#include <cstddef>
#include <cstdint>

#include "tests/mw/formats/iso/isodemux_src.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint16_t M : {1, 3}) {
    iso_udta_info_t e{};
    e.used = 1;
    e.width = e.height = 0xffff;
    e.sample_delta = 512;
    e.time_scale = 12800;
    e.M = M;
    e.N = 12;
    e.idr_interval = 1;
    isodmx::parse(data, size, {e});
  }
  return 0;
}
