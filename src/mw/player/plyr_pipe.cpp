// The player pipe types (see plyr_pipe.h).
#include "src/mw/player/plyr_pipe.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_sound.h"
#include "src/mw/player/plyr_thumb.h"
#include "src/mw/player/plyr_video.h"

namespace {

// A slot flag is set before its record exists, so until mw_plyr_video_init stores the pointer the
// entry in g_video is null, and plyr_video_rec gives the same null as for a free slot.
uint8_t g_video_used[PLYR_VIDEO_PIPES];
plyr_video_t* g_video[PLYR_VIDEO_PIPES];

int op_zero(int) { return 0; }
int op_none() { return -1; }

// Filter of the func codes that reach plyr_video_func; video_func answers any other with -1. For
// instance 0xc0001204 falls between the first range and 0xc0001205 and is refused.
bool video_codes(uint32_t code) {
  return (code >= 0xc0001200 && code <= 0xc0001203) || code == 0xc0001205 ||
         (code >= 0xc0001208 && code <= 0xc000120a) || (code >= 0xc000120c && code <= 0xc0001211) ||
         (code >= 0xc000121c && code <= 0xc000121f) || code == 0xc0001224 || code == 0xc0001225 || code == 0xc0001229 ||
         code == 0xc0001233 || code == 0xc000123a;
}

int video_set(uint32_t code, mw_arg value, int h) {
  plyr_video_t* p = plyr_video_rec(h);
  if (p == nullptr) return -1;
  loc_mtx(p->mutex);
  // Only the low 8 bits are kept: a value of 0x105 is stored as 5.
  if (code == PLYR_PARAM_ERR_EVENTS) p->dm.error_event_limit = uint8_t(value);
  if (code == PLYR_PARAM_MB_ERRORS) p->dm.mb_error_limit = uint32_t(value);
  unl_mtx(p->mutex);
  return -1;
}

int video_get(uint32_t, mw_arg, int h) {
  plyr_video_t* p = plyr_video_rec(h);
  if (p == nullptr) return -1;
  loc_mtx(p->mutex);
  unl_mtx(p->mutex);
  return -1;
}

int video_func(uint32_t code, mw_arg param, int h) {
  plyr_video_t* p = plyr_video_rec(h);
  if (p == nullptr) return -1;
  // The two segment queries are answered by the demux side, so they are picked out before the code
  // filter is applied.
  if (code == PLYR_FUNC_SEG_START || code == PLYR_FUNC_SEG_NAME) return plyr_video_demux_query(code, param, p);
  if (!video_codes(code)) return -1;
  return plyr_video_func(code, param, p);
}

int video_flow(uint32_t code, uint32_t param, int h) {
  plyr_video_t* p = plyr_video_rec(h);
  return p ? plyr_video_flow(code, param, p) : -1;
}

int video_demux(uint32_t code, uint32_t param, int h) {
  plyr_video_t* p = plyr_video_rec(h);
  return p ? plyr_video_demux_func(code, param, p) : -1;
}

}  // namespace

// The handle h given to these entries is the slot index that mw_plyr_video_init returns;
// plyr_video_rec turns it back into the record.
const PLYR_PIPE_OPS plyr_video_pipe_ops = {
    reinterpret_cast<int (*)(uint32_t)>(mw_plyr_video_init),
    op_zero,
    op_zero,
    video_set,
    video_get,
    video_func,
    op_none,
    video_flow,
    video_demux,
};

plyr_video_t* plyr_video_rec(int h) {
  // The range is tested before the flag, so a negative or too large handle never indexes the
  // tables.
  return h >= 0 && h < int(PLYR_VIDEO_PIPES) && g_video_used[h] ? g_video[h] : nullptr;
}

int plyr_pipe_take_slot(uint8_t* used, uint32_t n, const char* who) {
  for (uint32_t i = 0; i < n; ++i)
    if (!used[i]) {
      // The slot is claimed here, before the caller has a record for it. With used = {1, 0, 1} the
      // result is 1.
      used[i] = 1;
      return int(i);
    }
  printk("%s(): max pipe num exercising", who);
  return -1;
}

void* plyr_pipe_new_rec(uint32_t size, const char* who, int16_t* mutex) {
  void* mem = nullptr;
  if (get_mpl(1, size, &mem) != E_OK || mem == nullptr) {
    printk("%s(): can not alloc memory", who);
    return nullptr;
  }
  // The kinds' init functions set only some of the fields and rely on the rest being 0, for
  // example the sound pipe's change_count.
  std::memset(mem, 0, size);
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cmtx);
  // Created ids are positive; zero or a negative value is an error code.
  if (m <= 0) {
    printk("mw_player_init: can't create mutex");
    return nullptr;
  }
  *mutex = int16_t(m);
  return mem;
}

int mw_plyr_video_init(uint32_t instance) {
  const int slot = plyr_pipe_take_slot(g_video_used, PLYR_VIDEO_PIPES, "mw_plyr_video_init");
  if (slot < 0) return -1;
  int16_t mutex = 0;
  auto* p = static_cast<plyr_video_t*>(plyr_pipe_new_rec(sizeof(plyr_video_t), "mw_plyr_video_init", &mutex));
  if (p == nullptr) return -1;
  p->self = p;
  p->instance = instance;
  p->mutex = mutex;
  // The record is entered in the table before the controller and demux set-up run, so a lookup by
  // handle already finds it there; initialised is set last.
  g_video[slot] = p;
  plyr_video_pbmgr_init(p);
  plyr_video_demux_init(p);
  p->initialised = 1;
  return slot;
}

void plyr_pipe_reset() {
  std::memset(g_video_used, 0, sizeof g_video_used);
  std::memset(g_video, 0, sizeof g_video);
  // Each kind owns its slot table, so each clears its own; handles from before the reset then
  // resolve to null.
  plyr_photo_reset();
  plyr_sound_reset();
  plyr_thumb_reset();
}
