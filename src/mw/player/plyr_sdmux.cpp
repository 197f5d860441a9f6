// The sound pipe's demux handler (DeMux Manager task): the open of a sound
// file through its elementary audio demultiplexer, the feeds into the
// audio object, the time search, the close, the audio decoder's stop
// notice and the generations (see plyr_sound.h).
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_sound.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// The audio context of the name, bound to the file stream.
bool bind_audio(plyr_sound_t* p) {
  auddemux_audio_t& a = p->audio;
  const STREAM_DESC* sd = nullptr;
  // The stream is looked up before a context is taken, so a failing lookup leaves nothing to
  // release.
  if (mw_stream_cmd(MW_STREAM_GET, p->src_id, mw_arg_of(&sd)) != 0 || sd == nullptr) return false;
  STREAM_CONTEXT* sc = stream_context_get();
  if (sc == nullptr) return false;
  // Wipes what the previous file's parse left, such as type, rate, duration and the valid mark,
  // which plyr_sound_open tests after the open.
  a = auddemux_audio_t{};
  wstr_ncpy(a.name, p->name, 63);
  a.src = sd;
  a.src_h = sc;
  a.feed_ops = iavobj_feed_ops();
  return true;
}

void unbind_audio(plyr_sound_t* p) {
  if (p->audio.src_h) stream_context_release(p->audio.src_h);
  // Cleared so that a second call releases nothing.
  p->audio.src_h = nullptr;
}

int dmx_open(uint32_t word, plyr_sound_t* p) {
  auto* blk = static_cast<uint32_t*>(plyr_block_of(word));
  if (blk == nullptr) return -1;
  // Only the format index is taken from the block; the name comes from p->name, which
  // plyr_sound_open fills before it posts the request. The block is freed here at once, so no
  // later exit has to do it.
  const uint32_t format = blk[2];
  plyr_mpl_free(blk);
  p->demuxer = nullptr;
  p->fc = nullptr;
  // The order counts: bind_audio runs only once a demultiplexer is found, and when it fails it
  // holds no stream context, so this exit has nothing to undo.
  if (QMV_format_cmd(MW_FMT_GET, format, mw_arg_of(&p->demuxer)) != 0 || p->demuxer == nullptr || !bind_audio(p))
    return -1;
  FMT_CONTEXT* fc = nullptr;
  if (mw_format_func(MW_FMT_CONTEXT_GET, mw_arg_of(&fc), 0) != 0 || fc == nullptr) {
    unbind_audio(p);
    return -1;
  }
  fc->kind = FMT_KIND_AUDIO;
  fc->media = &p->audio;
  fc->inst = nullptr;
  if (p->demuxer->open == nullptr || p->demuxer->open(fc) != 0) {
    printk("plyr_sound_demux_func(): fmt->open() fail.");
    mw_format_func(MW_FMT_CONTEXT_RELEASE, mw_arg_of(fc), 0);
    unbind_audio(p);
    return -1;
  }
  // The parse of the file (its type, rate and duration for the open).
  if (p->demuxer->process) p->demuxer->process(fc, FMT_OP_PARSE, 0, 0);
  // Stored only after the open succeeded. A null p->fc is what tells plyr_sound_open, dmx_close
  // and dmx_process that no file is open.
  p->fc = fc;
  return 0;
}

void dmx_close(plyr_sound_t* p) {
  if (p->fc == nullptr) return;
  // A failing close is only logged; the format context and the stream context are given back
  // either way.
  if (p->demuxer && p->demuxer->close && p->demuxer->close(p->fc) != 0)
    printk("plyr_sound_demux_func(): fmt->close() fail.");
  mw_format_func(MW_FMT_CONTEXT_RELEASE, mw_arg_of(p->fc), 0);
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&p->demuxer), 0);
  unbind_audio(p);
  p->fc = nullptr;
}

void dmx_process(uint32_t mode, uint32_t arg, plyr_sound_t* p) {
  if (p->fc == nullptr || p->demuxer == nullptr || p->demuxer->process == nullptr) return;
  // The object is created after the file was opened, so its id is passed on afresh at each call;
  // -1 (no object) becomes 0.
  p->audio.obj = p->obj > 0 ? uint32_t(p->obj) : 0;
  p->demuxer->process(p->fc, mode, arg, 0);
}

}  // namespace

int plyr_sound_demux_init(plyr_sound_t* p) {
  p->dmx_ready = 0;
  p->fc = nullptr;
  p->demuxer = nullptr;
  p->generation = p->adopted = 0;
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cmtx);
  if (m <= 0) {
    printk("plyr_sound_demux_init: can't create mutex");
    // The bit being set means the demux state is free, so it is set on failure too; otherwise the
    // next plyr_sound_demux_func would wait for it without end.
    mw_flag_set(PLYR_FLG_DMGR);
    return -1;
  }
  p->dmx_mutex = int16_t(m);
  printk("DeMux manager ready");
  p->dmx_ready = 1;
  mw_flag_set(PLYR_FLG_DMGR);
  return 0;
}

int plyr_sound_demux_func(uint32_t code, uint32_t arg, plyr_sound_t* p) {
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  // Tells requests from notices. A request has a caller waiting in plyr_sound_demux_request; a
  // notice has none, and a completion bit set for it would let the next request return before its
  // work is done.
  bool done = true;
  int r = 0;
  switch (code) {
    case PLYR_SDMX_OPEN: r = dmx_open(arg, p); break;
    case PLYR_SDMX_FEED: dmx_process(FMT_OP_FORWARD, arg, p); break;
    case PLYR_SDMX_CLOSE: dmx_close(p); break;
    case PLYR_SDMX_SEEK: dmx_process(FMT_OP_FW_TIME_SEARCH, arg, p); break;
    case PLYR_NOTE_AUDIO_FEED:
      // A notice counts only when the current generation was adopted. With generation 4 and
      // adopted 3 it is dropped, so a feed meant for data before a seek or close does nothing.
      if (p->adopted == p->generation) dmx_process(FMT_OP_FORWARD, p->dmx_arg, p);
      done = false;
      break;
    case PLYR_NOTE_AUDIO_STOPPED:
      p->position = p->audio.duration == AUDDEMUX_UNKNOWN ? 0 : p->audio.duration;
      plyr_stmgr_send(PLYR_SOUND_EOS, p->instance, 0);
      done = false;
      break;
    case PLYR_DMX_SYNC: p->adopted = p->generation; break;
    default: done = false; break;
  }
  mw_flag_set(PLYR_FLG_DMGR);
  if (done) {
    // The result is stored before the completion bit is set, because the waiting caller reads it
    // as soon as it wakes.
    p->dmx_result = r;
    mw_flag_set(PLYR_FLG_DMGR_DONE);
  }
  return r;
}

int plyr_sound_demux_new_generation(plyr_sound_t* p) {
  // Holding the bit means no demux handler is in the middle of its work while the generation
  // changes.
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  ++p->generation;
  mw_flag_set(PLYR_FLG_DMGR);
  dly_tsk(17);
  return 0;
}

// The request goes through the DeMux Manager's own queue, so notices handled ahead of it still see
// unequal generations and are dropped.
int plyr_sound_demux_sync(plyr_sound_t* p) { return plyr_sound_demux_request(PLYR_DMX_SYNC, 0, p); }

// Blocks until the DeMux Manager has handled the code, so it must not be called from that task or
// with PLYR_FLG_DMGR held.
int plyr_sound_demux_request(uint32_t code, uint32_t arg, plyr_sound_t* p) {
  p->dmx_result = 0;
  plyr_dmgr_send(code, p->instance, arg);
  mw_flag_clear_wait(PLYR_FLG_DMGR_DONE);
  return p->dmx_result;
}
