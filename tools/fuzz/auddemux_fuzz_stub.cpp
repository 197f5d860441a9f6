// What the libFuzzer build of the audio demuxers' parsers links besides
// them and the stream helpers: a kernel whose mutexes always lock, pool 1
// on the host heap (the parsers' search window), a message post that drops
// the event, the decoders' frame sizes, the UTF-16 compare, and a clock
// that never has the time (for the byte-I/O helpers' file).
#include <cstdlib>

#include "kernel.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/drivers/rtc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"

ER_ID acre_mtx(const T_CMTX*) { return 1; }
ER loc_mtx(ID) { return E_OK; }
ER unl_mtx(ID) { return E_OK; }
int mw_mpl_get(uint32_t, void** block, void** raw, uint32_t size) {
  *block = std::malloc(size);
  if (raw != nullptr) *raw = *block;
  return *block != nullptr ? 0 : -1;
}
int mw_mpl_rel(uint32_t, void* block) {
  std::free(block);
  return 0;
}
int mw_msgmgr_post(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t audio_get_dec_frame_size(uint8_t, uint32_t) { return 4096; }
int wstr_casecmp_prefix(const char16_t*, const char16_t*) { return -1; }
// The piece feeder: the parsers never feed.
#include "src/mw/formats/fmt_demux.h"
int fmt_auddemux_forward(FMT_AUDDEMUX_CTX*, const STREAM_DESC*, STREAM_CONTEXT*, uint32_t) { return 0; }
int fmt_auddemux_eos(FMT_AUDDEMUX_CTX*, const STREAM_DESC*, STREAM_CONTEXT*) { return -1; }

int sys_get_time(TM*) { return -1; }

// The format cache and the stream contexts: the fuzzer hands the parsers
// records of its own, never a cached context.
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/streams/mw_stream.h"
bool fmt_cache_is_entry(const void*, uint32_t) { return false; }
STREAM_CONTEXT* stream_context_get() { return nullptr; }
int stream_context_release(STREAM_CONTEXT*) { return 0; }
