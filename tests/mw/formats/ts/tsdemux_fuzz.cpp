// Fuzz target of the TS demuxer: any bytes as a transport stream, parsed
// and played through decode objects of small rings: normal play in pieces,
// a time search, fast forward and backward play. Nothing may be read or
// written outside the input, the rings and the tables, overflow or hang;
// the results are not looked at.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "src/arch/arch.h"
#include "src/mw/formats/ts/tsdemux.h"
#include "tests/mw/formats/iso/isodemux_src.h"

namespace {

// The rings: video 256 KiB, audio 64 KiB with 64 descriptors, in the
// simulated DRAM the stub maps.
constexpr uint32_t kVideo = 0xc0000000u, kVideoLen = 256u << 10;
constexpr uint32_t kAudio = 0xc0040000u, kAudioLen = 64u << 10;
constexpr uint32_t kDescs = 0xc0050000u, kDescCount = 64;

struct Obj {
  uint32_t base, len;
  uint64_t committed;
  uint32_t put;
};
Obj g_obj[3];

Obj* of(uint32_t o) { return o == 1 || o == 2 ? &g_obj[o] : nullptr; }
uint32_t base(uint32_t o) { return of(o) ? of(o)->base : 0; }
uint32_t limit(uint32_t o) { return of(o) ? of(o)->base + of(o)->len - 1 : 0; }
uint32_t length(uint32_t o) { return of(o) ? of(o)->len : uint32_t(-1); }
uint32_t wp(uint32_t o) {
  if (!of(o)) return 0;
  return of(o)->committed == 0 ? limit(o) : of(o)->base + uint32_t((of(o)->committed - 1) % of(o)->len);
}
// The decoder takes everything at once: the whole ring but its guard is free.
uint32_t space(uint32_t o) { return of(o) ? of(o)->len - 32 : uint32_t(-1); }
int commit(uint32_t o, uint32_t n) {
  if (!of(o)) return -1;
  of(o)->committed += n;
  return 0;
}
uint32_t desc_length(uint32_t o) { return o == 2 ? kDescCount * 32 : uint32_t(-1); }
int32_t desc_waiting(uint32_t o) { return o == 2 ? int32_t(g_obj[2].put % 8) : -1; }
uint32_t next_desc(uint32_t o) { return o == 2 ? kDescs + (g_obj[2].put % kDescCount) * 32 : 0xffffffffu; }
int put_desc(uint32_t o, const bits_info_t* d) {
  if (o != 2) return -1;
  std::memcpy(dram_ptr(next_desc(2)), d, sizeof *d);
  ++g_obj[2].put;
  return 0;
}
void fifo_put(uint32_t, uint32_t, uint32_t) {}
void fifo_last(uint32_t) {}
const MW_FEED_OPS kOps = {base,        limit,        length,    wp,       space,    commit,
                          desc_length, desc_waiting, next_desc, put_desc, fifo_put, fifo_last};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static STREAM_DESC desc = isodmx::source_desc();
  isodmx::MemSource src;
  src.data = data;
  src.size = size;
  isodmx::g_src = &src;
  g_obj[1] = Obj{kVideo, kVideoLen, 0, 0};
  g_obj[2] = Obj{kAudio, kAudioLen, 0, 0};
  auto c = std::make_unique<tsdemux_ctx>();
  tsdemux_movie_t m{};
  STREAM_CONTEXT h{};
  m.src = &desc;
  m.src_h = &h;
  m.feed = &kOps;
  m.video_obj = 1;
  m.audio_obj = 2;
  tsdemux_start(c.get(), &m);
  // Every call is bounded by the file; a handful of each mode.
  for (int i = 0; i < 4 && m.vnext != TSDEMUX_ENDED; ++i) tsdemux_process(c.get(), &m, FMT_OP_FORWARD, 7, 0);
  tsdemux_process(c.get(), &m, FMT_OP_FW_TIME_SEARCH, 45000, 0);
  tsdemux_process(c.get(), &m, FMT_OP_FORWARD, 3, 0);
  tsdemux_process(c.get(), &m, TSDEMUX_OP_RESUME, 90000, 0);
  tsdemux_process(c.get(), &m, 0x10003, 3, 0);
  tsdemux_process(c.get(), &m, 0x1000f, 2, 0);
  tsdemux_process(c.get(), &m, 0x2000f, 2, 0);
  tsdemux_process(c.get(), &m, 0x20003, 2, 0);
  tsdemux_process(c.get(), &m, TSDEMUX_OP_FIRST_PICTURE, 0, 0);
  tsdemux_process(c.get(), &m, FMT_OP_FEED_EOS, 0, 0);
  isodmx::g_src = nullptr;
  return 0;
}
