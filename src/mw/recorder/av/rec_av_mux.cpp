// The AV kind's mux-message handler and the movie mux handler: the movie
// contexts of a recording, the files they open through the DCF database,
// the frames they hand to the muxer, and the muxer's verdicts (end of the
// streams, limits that split the recording, errors).
//
// Runs only on the Recorder Mux Manager's task.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/chip/audio_clk.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/mw/streams/str_fio.h"

namespace {

constexpr uint32_t kMaxRun = 3;
rec_movie_run_t g_run[kMaxRun];
uint64_t g_recorded;  // the recorded time published at a pause
volatile uint32_t g_end_at = 0xffffffffu;

// Predeclared helpers.
fmt_movie_t* movie_of(mmgr_ctx_t* ctx);
rec_av_ctx_t* av_of(const mmgr_ctx_t* ctx);
void monitors(rec_av_ctx_t* c, mmgr_ctx_t* ctx, uint32_t code);
int create_file(mmgr_ctx_t* ctx, uint32_t flags_low);
int open_file(mmgr_ctx_t* ctx);
int open_muxer(mmgr_ctx_t* ctx);
int finish_file(mmgr_ctx_t* ctx, int result);
int split_file(mmgr_ctx_t* ctx, int verdict);
void teardown(mmgr_ctx_t* ctx);
void prepare_frames(mmgr_ctx_t* ctx, fmt_movie_t* mv);
int resume(mmgr_ctx_t* ctx);
void release_all(mmgr_ctx_t* ctx);
int process_frames(mmgr_ctx_t* ctx, uint32_t count);

fmt_movie_t* movie_of(mmgr_ctx_t* ctx) { return static_cast<fmt_movie_t*>(ctx->priv); }
rec_av_ctx_t* av_of(const mmgr_ctx_t* ctx) { return rec_av_ctx(ctx->handle); }

void monitors(rec_av_ctx_t* c, mmgr_ctx_t* ctx, uint32_t code) {
  if (c == nullptr || c->module_id[0] == 0) return;
  fmt_movie_t* m = movie_of(ctx);
  const rec_movie_run_t* r = rec_movie_run(ctx);
  const uint32_t rec[4] = {ctx->role, m->video_obj, r != nullptr ? r->monitor_thr : 0,
                           r != nullptr ? r->sink_stream : 0};
  mw_module_cmd(code, c->module_id[0], code == 0xb1001006 ? mw_arg_of(rec) : 0);
}

// The file name (ASCII) of a movie record, for the log.
void name_text(const char16_t* w, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; i + 1 < n && w[i] != 0; ++i) out[i] = static_cast<char>(w[i]);
  out[i] = 0;
}

// The sink stream's own commands and settings on the context's instance.
// They are the asynchronous stream's (an instance bound to the context
// across the files of the recording, its write-speed check, its buffer and
// sync sizes); the file stream has none of them, and gets none.
bool sink_is_aio(const fmt_movie_t* m) { return m->sink != nullptr && m->p_sink == str_aio_desc(); }

int sink_func(mmgr_ctx_t* ctx, uint32_t code) {
  fmt_movie_t* m = movie_of(ctx);
  if (!sink_is_aio(m)) return 0;
  return mw_stream_cmd(code, rec_movie_run(ctx)->sink_stream, mw_arg_of(m->sink));
}

void sink_set(mmgr_ctx_t* ctx, uint32_t id, uint32_t value) {
  fmt_movie_t* m = movie_of(ctx);
  if (!sink_is_aio(m) || value == 0) return;
  MW_PARAM_REC p{mw_arg_of(m->sink), id, value};
  mw_stream_cmd(MW_STREAM_SET_PARAM, rec_movie_run(ctx)->sink_stream, mw_arg_of(&p));
}

// Step 2 f: an instance of the sink stream bound to the context, with the
// buffer size and bank count the recording asked for.
void sink_bind(mmgr_ctx_t* ctx) {
  rec_movie_run_t* r = rec_movie_run(ctx);
  if (r->sink_bound || !sink_is_aio(movie_of(ctx))) return;
  if (sink_func(ctx, MW_STREAM_REG_PRIVATE_CTX) == 0 && movie_of(ctx)->sink->inst != nullptr) r->sink_bound = 1;
  sink_set(ctx, MW_STREAM_AIO_BUF_SIZE, r->stream_set[0]);
  sink_set(ctx, MW_STREAM_AIO_BANK_NUM, r->stream_set[1]);
}

void sink_unbind(mmgr_ctx_t* ctx) {
  rec_movie_run_t* r = rec_movie_run(ctx);
  if (!r->sink_bound) return;
  sink_func(ctx, MW_STREAM_UNREG_PRIVATE_CTX);
  r->sink_bound = 0;
}

// Step 2 h: the sink's write-speed check started and its write rate set
// (the maximum bit rate in bytes). The file is synced at the stream's own
// sizes (every 256 KiB: an accident loses at most that much of the movie;
// sizes of 64 MiB would leave the card's entry of a movie without most of
// it after a power cut). A secondary stream's sizes are scaled to its share
// of the primary's bit rate and buffers, so that both files are synced at
// the same moments of the recording.
void sink_start(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  sink_func(ctx, MW_STREAM_IO_SPEED_CHECK_ON);
  MW_PARAM_REC p{m->sink != nullptr && m->sink->inst != nullptr ? mw_arg_of(m->sink) : 0, STR_FIO_MIN_SPEED,
                 r->max_brate / 8};
  mw_stream_cmd(MW_STREAM_SET_PARAM, r->sink_stream, mw_arg_of(&p));
  const rec_av_ctx_t* c = av_of(ctx);
  if (ctx->role != 1 || c == nullptr || c->stream[0] == nullptr || c->stream[1] == nullptr || !sink_is_aio(m)) return;
  mw_arg bytes = 0, units = 0;
  if (m->p_sink->get(nullptr, MW_STREAM_AIO_SYNC_BYTES, &bytes) != 0 ||
      m->p_sink->get(nullptr, MW_STREAM_AIO_SYNC_UNITS, &units) != 0)
    return;
  const uint32_t pri = c->stream[0]->bitrate, sec = c->stream[1]->bitrate;
  if (pri != 0 && sec != 0) sink_set(ctx, MW_STREAM_AIO_SYNC_BYTES, uint32_t(uint64_t(bytes) * sec / pri));
  const uint32_t* ps = c->movie[0].stream_set;
  const uint32_t* ss = c->movie[1].stream_set;
  const uint32_t pq = ps[1] != 0 ? ps[0] / ps[1] : 0, sq = ss[1] != 0 ? ss[0] / ss[1] : 0;
  if (pq != 0 && sq != 0) sink_set(ctx, MW_STREAM_AIO_SYNC_UNITS, uint32_t(uint64_t(units) * pq / sq));
}

// Whether the sink stream writes to storage: bit 0 of its attribute word
// (a memory or an external stream holds the movie nowhere a card or the
// internal memory would keep it).
bool sink_is_storage(uint32_t stream_id) {
  mw_arg attr = 0;
  MW_PARAM_REC q{0, MW_STREAM_GET_ATTR, mw_arg_of(&attr)};
  if (mw_stream_cmd(MW_STREAM_GET_PARAM, stream_id, mw_arg_of(&q)) != 0) return false;
  return (attr & 1u) != 0;
}

int create_file(mmgr_ctx_t* ctx, uint32_t flags_low) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  const int root = mw_get_root();
  if (root < 0) return -1;
  if (ctx->role > 1) {
    printk("Unknown stream id %d", static_cast<int>(ctx->role));
    return -2;
  }
  const int fmt_word = rec_av_cmd(MW_REC_GET_VIDEO_FORMAT_ID, ctx->handle, 0);
  const uint32_t flags = (static_cast<uint32_t>(fmt_word) << 16) | (flags_low & 0xffff);
  DMF_ID_PARAM h{static_cast<uint32_t>(root), 2};
  std::memset(m->name, 0, sizeof m->name);
  std::memset(r->cor_name, 0, sizeof r->cor_name);
  // A secondary stream's file is named after the primary's movie, the
  // root's last object.
  if (ctx->role == 1) {
    const mw_arg cur[3] = {2, mw_arg_of(r->cor_name), FMT_MOVIE_NAME_UNITS};
    mw_dmf_cmd(DMF_DCF_GET_CUR_FILE, mw_arg_of(&h), mw_arg_of(cur));
  }
  const mw_arg req[5] = {2, mw_arg_of(r->name_par), mw_arg_of(m->name), FMT_MOVIE_NAME_UNITS, flags};
  if (mw_dmf_cmd(DMF_DCF_CREATE_FILE, mw_arg_of(&h), mw_arg_of(req)) < 0 || m->name[0] == 0) return -1;
  if (ctx->fmt->func != nullptr && ctx->fmt->func(nullptr, MW_FMT_KEEPS_INDEX, 0) == 0) {
    const mw_arg ir[3] = {mw_arg_of(m->idx_name), FMT_MOVIE_NAME_UNITS, mw_arg_of(m->name)};
    bool ok = false;
    if ((flags_low & 1) != 0) ok = mw_dmf_cmd(DMF_DCF_CHECK_TMP_FILE, mw_arg_of(&h), mw_arg_of(ir)) >= 0;
    if (!ok && mw_dmf_cmd(DMF_DCF_IDX_FILE_NAME, mw_arg_of(&h), mw_arg_of(ir)) < 0) return -3;
  }
  // A muxer that writes a companion file (a thumbnail beside the movie)
  // gets its name from the database.
  if (ctx->fmt->func != nullptr && ctx->fmt->func(nullptr, MW_FMT_COMPANION, 0) == 0) {
    std::memset(r->cor_name, 0, sizeof r->cor_name);
    const mw_arg cr[5] = {2, mw_arg_of(r->cor_name), FMT_MOVIE_NAME_UNITS, mw_arg_of(m->name), 0};
    if (mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(&h), mw_arg_of(cr)) < 0 || r->cor_name[0] == 0) return -3;
  }
  char text[FMT_MOVIE_NAME_UNITS + 1];
  name_text(m->name, text, sizeof text);
  printk("MMGR: %s created", text);
  if (r->cor_name[0] != 0 && ctx->role == 0) {
    name_text(r->cor_name, text, sizeof text);
    printk("MMGR: companion %s", text);
  }
  return 0;
}

// A closed file goes into the current playlist: the first file of a
// recording as kind 1, a file after a split as kind 6. Nothing is added
// when there is no current playlist.
void plist_add(mmgr_ctx_t* ctx) {
  const rec_movie_run_t* r = rec_movie_run(ctx);
  char16_t list[64] = {};
  if (QMV_plist_cmd(0xbd001037, mw_arg_of(list), sizeof list) < 0 || list[0] == 0) return;
  const bool after_split = r->chain == 2;
  const mw_arg add[5] = {mw_arg_of(list), after_split ? 0u : 1u, after_split ? 6u : 1u, mw_arg_of(movie_of(ctx)), 0};
  if (QMV_plist_cmd(0xbd00102f, mw_arg_of(add), 0) < 0) printk("MMGR: the playlist does not take the movie");
}

// Removes the file of a failed open from the card and the database.
void remove_file(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  const int root = mw_get_root();
  if (root < 0 || m->name[0] == 0) return;
  if (m->p_sink != nullptr && m->sink != nullptr && m->p_sink->open(m->sink, m->name, u"w") == 0)
    m->p_sink->close(m->sink);
  DMF_ID_PARAM h{static_cast<uint32_t>(root), 2};
  const mw_arg del[2] = {2, mw_arg_of(m->name)};
  mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(&h), mw_arg_of(del));
}

int open_muxer(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  m->vcount = m->acount = 0;
  ctx->word = 0;
  sink_bind(ctx);
  if (ctx->fmt->open(ctx->inst) != 0) return -1;
  r->closed = 0;
  sink_start(ctx);
  recorder_set_flags(MMGR_FLG_OPENED, ctx->slot);
  return 0;
}

// Before the first frame of a file whose audio starts ahead of its video
// (the files after an automatic split): a muxer that takes the audio start
// gets it with the audio encoder's clock count and the DSP's tick count of
// this moment, through the format framework's audio-clock conversion.
void audio_start_record(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  if (m->adts == MAX_TIMESTAMP || m->adts == 0 || m->vcount != 0) return;
  if (ctx->fmt == nullptr || ctx->fmt->func == nullptr || ctx->fmt->func(nullptr, MW_FMT_TAKES_AUDIO_START, 0) != 0)
    return;
  const audio_clk_obj_t* clk = audio_clk_obj(AUDIO_CLK_ENC);
  const FMT_REC_CALC_REQ q{m->adts, clk != nullptr ? clk->counter : 0u, iav_get_fps_info(), m->audio_rate};
  uint64_t ticks = 0;
  QMV_format_cmd(MW_FMT_REC_CALC, mw_arg_of(&q), mw_arg_of(&ticks));
}

// Step 2 of a call: the first frames of an armed context open its file.
int open_file(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  ctx->state = 2;
  if (QMV_format_cmd(MW_FMT_GET, r->format_id, mw_arg_of(&ctx->fmt)) != 0 || ctx->fmt == nullptr ||
      QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&ctx->inst), 0) != 0 || ctx->inst == nullptr) {
    printk("MMGR: no muxer for format %d", static_cast<int>(r->format_id));
    ctx->state = 0;
    r->closed = 1;
    recorder_set_flags(MMGR_FLG_IDLE, ctx->slot);
    return MMGR_R_OPEN;
  }
  ctx->inst->kind = MMGR_CTX_MOVIE;
  ctx->inst->media = m;
  ctx->inst->inst = nullptr;
  if (!sink_is_storage(r->sink_stream) || mw_get_root() < 0) {
    printk("MMGR: No storage present");
    QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(ctx->inst), 0);
    ctx->inst = nullptr;
    recorder_set_flags(MMGR_FLG_IDLE, ctx->slot);
    ctx->state = 0;
    r->closed = 1;
    return MMGR_R_STORAGE;
  }
  m->sink = stream_context_get();
  if (m->sink == nullptr || mw_stream_cmd(MW_STREAM_GET, r->sink_stream, mw_arg_of(&m->p_sink)) != 0) {
    detect_dmf_fail_in_video_rec(ctx);
    return MMGR_R_DCF;
  }
  const int cr = create_file(ctx, ctx->role == 0 ? 0 : 2);
  if (cr == -2) {
    detect_dmf_fail_in_video_rec(ctx);
    return MMGR_R_STORAGE;
  }
  if (cr != 0) {
    detect_dmf_fail_in_video_rec(ctx);
    return MMGR_R_DCF;
  }
  if (open_muxer(ctx) != 0) {
    printk("Duration too small!");
    remove_file(ctx);
    detect_dmf_fail_in_video_rec(ctx);
    rec_stm_post(REC_STM_FILE_STOP, 0, ctx->handle + 1u);
    return MMGR_R_OPEN;
  }
  return 0;
}

void release_all(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_av_ctx_t* c = av_of(ctx);
  if (m->sink != nullptr) sink_unbind(ctx);
  mw_stream_cmd(MW_STREAM_WAIT_FREE, movie_of(ctx) != nullptr ? rec_movie_run(ctx)->sink_stream : 0, 0);
  if (m->sink != nullptr) stream_context_release(m->sink);
  m->sink = nullptr;
  m->p_sink = nullptr;
  if (m->idx != nullptr) mw_index_context_release(m->idx);
  m->idx = nullptr;
  if (ctx->inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(ctx->inst), 0);
  ctx->inst = nullptr;
  if (c != nullptr) rel_movie_context(c->mux, ctx);
}

// The file ends: closed, released, the slot idle.
int finish_file(mmgr_ctx_t* ctx, int result) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = av_of(ctx);
  if (r->monitors) {
    monitors(c, ctx, 0xb1001007);
    r->monitors = 0;
  }
  const int slot = ctx->slot;
  const uint32_t role = ctx->role;
  const bool open = ctx->state == 2;
  if (open && r->paused_closed) {
    // The pause closed the file: only the context is left to release.
    r->paused_closed = 0;
  } else if (open) {
    r->closed = 1;
    const int cl = ctx->fmt->close(ctx->inst);
    char text[FMT_MOVIE_NAME_UNITS + 1];
    name_text(m->name, text, sizeof text);
    printk("MMGR: %s closed (%d frames, %d)", text, static_cast<int>(m->vcount), cl);
    plist_add(ctx);
    sink_func(ctx, MW_STREAM_IO_SPEED_CHECK_OFF);
  }
  if (open) {
    sink_unbind(ctx);
    ctx->state = 0;
    release_all(ctx);
    if (role <= 1) {
      recorder_set_flags(MMGR_FLG_IDLE, slot);
      recorder_clr_flags(MMGR_FLG_OPENED, slot);
    }
  }
  return result;
}

// The end of a recording without a finished file.
void teardown(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  if (ctx->role <= 1) recorder_set_flags(MMGR_FLG_IDLE, ctx->slot);
  ctx->state = 0;
  r->closed = 1;
  if (m->sink != nullptr) sink_func(ctx, MW_STREAM_IO_SPEED_CHECK_OFF);
  if (ctx->inst != nullptr && ctx->inst->inst != nullptr && ctx->fmt != nullptr && !r->paused_closed)
    ctx->fmt->close(ctx->inst);
  r->paused_closed = 0;
  if (m->sink != nullptr) sink_unbind(ctx);
  release_all(ctx);
}

// The file ends for the recording's next one (an automatic split, or a
// pause that starts a new file): the recording time and the audio's lead
// over the video carried on to the next file, this one closed and added to
// the playlist. An independent file (split mode 3) carries nothing. At a
// split the sound goes on in the next file from the frame after this
// file's last one: the muxer keeps the frame that runs past the last
// picture in this file (at a pause, as at the end, it is left out).
void close_for_next(mmgr_ctx_t* ctx, bool independent, bool split) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  const bool both = m->video_present != 0 && m->audio_type != 0;
  if (!independent) {
    if (r->file_no == 1) r->chain = 1;
    ++r->file_no;
    if (both && m->adts != MAX_TIMESTAMP && m->vdts != MAX_TIMESTAMP)
      r->av_dts_dis = static_cast<int64_t>(m->adts) - static_cast<int64_t>(m->vdts);
    printk("adts=%lld vdts=%lld", static_cast<long long>(m->adts), static_cast<long long>(m->vdts));
    r->base_time += static_cast<uint64_t>(m->vcount * m->vframe_dur);
    r->vdts_off = m->vdts;
  } else {
    r->file_no = 1;
    r->av_dts_dis = 0;
    r->base_time = 0;
    r->vdts_off = 0;
  }
  r->split_at += m->vcount;
  m->vdts = MAX_TIMESTAMP;
  m->adts = MAX_TIMESTAMP;
  sink_func(ctx, MW_STREAM_IO_SPEED_CHECK_OFF);
  r->closed = 1;
  // What this file took since the last release is released with the next
  // file's frames (its counts restart at the open). Counted before the
  // close: a close that leaves the last audio frame out of the file (audio
  // past the video, at a pause) lowers the count, but the frame stays taken.
  if (m->acount >= ctx->word) ctx->carry += m->acount - ctx->word;
  m->split_close = split ? 1 : 0;
  const int cl = ctx->fmt->close(ctx->inst);
  m->split_close = 0;
  ctx->word = m->acount;
  char text[FMT_MOVIE_NAME_UNITS + 1];
  name_text(m->name, text, sizeof text);
  printk("MMGR: %s closed (%d frames, %d)", text, static_cast<int>(m->vcount), cl);
  if (r->chain == 1) r->chain = 0;
  plist_add(ctx);
  mw_stream_cmd(MW_STREAM_WAIT_FREE, r->sink_stream, 0);
  if (!independent) r->chain = 2;
}

// The context ends after its next file could not be made: the monitors
// stopped, everything released, the slot idle.
int next_file_failed(mmgr_ctx_t* ctx, int create_result) {
  rec_movie_run_t* r = rec_movie_run(ctx);
  if (r->monitors) monitors(av_of(ctx), ctx, 0xb1001007);
  r->monitors = 0;
  const int slot = ctx->slot;
  if (create_result == -3) {
    // The file was made, its index or companion name was not.
    remove_file(ctx);
    detect_dmf_fail_in_video_rec(ctx);
  } else {
    ctx->state = 0;
    r->closed = 1;
    release_all(ctx);
    recorder_set_flags(MMGR_FLG_IDLE, slot);
  }
  recorder_clr_flags(MMGR_FLG_OPENED, slot);
  return MMGR_R_DCF;
}

// The recording's next file created and its muxer opened, its time line
// going on from the closed file's (an independent file starts its own from
// zero). 0, or the handler's result after a failure (the context is then
// torn down).
int open_next(mmgr_ctx_t* ctx, bool independent, bool resuming = false) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  const bool both = m->video_present != 0 && m->audio_type != 0;
  const int cr = create_file(ctx, !independent ? (ctx->role == 0 ? 1u : 3u) : 0u);
  if (cr != 0) return next_file_failed(ctx, cr);
  if (independent) r->pts_off = 0;
  printk("movie->vdts_off = %lld , movie->av_dts_dis = %d", static_cast<long long>(r->vdts_off),
         static_cast<int>(r->av_dts_dis));
  if (ctx->inst->inst != nullptr) ctx->inst->inst = nullptr;
  uint16_t misc_taken[FMT_MOVIE_MISC_MAX];
  for (uint32_t i = 0; i < FMT_MOVIE_MISC_MAX; ++i) misc_taken[i] = m->misc[i].taken;
  const int opened = open_muxer(ctx);
  for (uint32_t i = 0; i < FMT_MOVIE_MISC_MAX; ++i) m->misc[i].taken = misc_taken[i];
  if (opened != 0) {
    rec_stm_post(REC_STM_FILE_STOP, 0, ctx->handle + 1u);
    if (r->monitors) monitors(av_of(ctx), ctx, 0xb1001007);
    r->monitors = 0;
    remove_file(ctx);
    teardown(ctx);
    return MMGR_R_OPEN;
  }
  // The audio of the next file goes on from where this one's ended: its
  // time line starts as far ahead of the video as it was at the close.
  m->audio_start = 0;
  if (!independent && both && r->av_dts_dis > 0) {
    m->audio_start = static_cast<uint64_t>(r->av_dts_dis);
    m->adts = m->audio_start;
  }
  if (!resuming) audio_start_record(ctx);
  return 0;
}

// The pictures the muxer wrote, from the head of the video object.
void release_written_video(uint32_t obj) {
  while (iavobj_get_avail_desc_count(obj) > 0) {
    const uint32_t d = iavobj_peek_next_frame(obj, 1);
    if (d == IAVOBJ_PEEK_REFUSED || d == 0) break;
    auto* b = static_cast<bits_info_t*>(dram_ptr(d));
    if (!b->taken()) break;
    b->pts = 0;
    if (iavobj_remove_next_frame(obj) != 0) break;
  }
}

// After a split the primary stream catches up with what the encoder coded
// while the files were closed and opened: while more than half a second at
// the maximum rate waits unsaved, the muxer writes two seconds of pictures
// more and they are released at once. 0 (go on), or the end of the file
// (an error or the end of the streams).
int catch_up(mmgr_ctx_t* ctx, int* result) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  const uint32_t obj = r->video_buf_obj != 0 ? r->video_buf_obj : m->video_obj;
  const uint32_t rate = r->scale != 0 ? (r->rate + r->scale / 2) / r->scale : 30;
  for (uint32_t i = 0; i < REC_CATCH_UP_CALLS && obj != 0 && iavobj_check_unsaved_size(obj) > r->max_brate / 16; ++i) {
    prepare_frames(ctx, m);
    const int v = ctx->fmt->process(ctx->inst, FMT_OP_FORWARD, m->vcount + 2 * rate, 0);
    if (v == FMT_ERR || v == FMT_ALL_ENDED) {
      *result = finish_file(ctx, v == FMT_ERR ? MMGR_R_MUXER : 0);
      return 1;
    }
    release_written_video(m->video_obj);
    if (v == FMT_NOT_READY || v == 0) break;
  }
  return 0;
}

int split_file(mmgr_ctx_t* ctx, int verdict) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  if (r->split_mode != 2 && r->split_mode != 3) {
    // No new file: this one ends with what it holds (the muxer takes no
    // further picture once a limit is reached), and the state machine stops
    // the recording.
    m->vdts = m->adts = MAX_TIMESTAMP;
    finish_file(ctx, 0);
    rec_stm_post(verdict == FMT_MAX_VCFNO ? REC_STM_FRAME_LIMIT : REC_STM_FILE_STOP, 0, ctx->handle + 1u);
    return 0;
  }
  const bool independent = r->split_mode == 3;
  mw_msgmgr_post(REC_EVT_SPLIT, 0, 0);
  printk("@@Autosplit[%d]: %d  Condition: %d", static_cast<int>(ctx->role), r->file_no, verdict);
  // The card's free-cluster count is kept in memory while one file is
  // closed and the next made (their FAT updates would each write it); it
  // goes to the card when the cache is switched off again. A cache the
  // card already had stays on.
  const int root = mw_get_root();
  const bool fsi_was_on = root >= 0 && scardmgr_fsi_cache_status(root) > 0;
  if (!independent && root >= 0 && !fsi_was_on) scardmgr_fsi_cache_set(root, 2);
  const auto fsi_back = [&] {
    if (!independent && root >= 0 && !fsi_was_on) scardmgr_fsi_cache_set(root, 0);
  };
  close_for_next(ctx, independent, true);
  const int o = open_next(ctx, independent);
  if (o != 0) {
    fsi_back();
    return o;
  }
  if (independent)
    printk("after split adts %lld vdts %lld  fno %d", static_cast<long long>(m->adts == MAX_TIMESTAMP ? 0 : m->adts),
           static_cast<long long>(m->vdts == MAX_TIMESTAMP ? 0 : m->vdts), r->file_no);
  int ended = 0;
  if (ctx->role == 0 && catch_up(ctx, &ended) != 0) {
    fsi_back();
    return ended;
  }
  fsi_back();
  return ctx->role == 0 ? static_cast<int>(MMGR_SPLIT) : 0;
}

// A context resumes at its next frames: the encoder started again, its
// first picture (an IDR) follows the last one of the file in display order.
int resume(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = av_of(ctx);
  ctx->state = 2;
  if (r->paused_closed) {
    // The pause ended the file: the recording goes on in its next file,
    // whose time line follows the closed one's as after an automatic split
    // (the muxer takes the first picture's time as the file's start).
    r->paused_closed = 0;
    r->shifting = 0;
    r->pts_off = 0;
    const int o = open_next(ctx, false, true);
    if (o != 0) return o;
    if (c != nullptr) c->blk.recording = 1;
    if (ctx->command == RMSG_START_MOVIE) {
      monitors(c, ctx, 0xb1001006);
      r->monitors = 1;
    }
    return 0;
  }
  uint32_t first = 0xffffffffu;
  for (uint32_t i = 1; i <= 101; ++i) {
    const uint32_t d = iavobj_peek_next_frame(m->video_obj, i);
    if (d == IAVOBJ_PEEK_REFUSED) break;
    const auto* b = static_cast<const bits_info_t*>(dram_ptr(d));
    if (b->empty()) continue;
    if (b->taken()) continue;
    first = b->pts;
    break;
  }
  if (first == 0xffffffffu) {
    printk("peek fail, peek == 0xFFFFFFFF");
    return -1;
  }
  const double d = m->vframe_dur;
  const uint32_t want = static_cast<uint32_t>(m->first_pts + static_cast<uint64_t>(m->vcount * d)) & 0x3fffffffu;
  r->pts_off = (first - want) & 0x3fffffffu;
  r->shifting = 1;
  r->vc_resume = m->vcount;
  r->shifted = 0;
  if (m->video_present) m->vdts = static_cast<uint64_t>(m->vcount * d);
  if (m->audio_type != 0) m->adts = static_cast<uint64_t>(m->acount * m->aframe_dur);
  printk("pri_ctx->movie->pts_off = %lld movie->vdts=%lld movie->adts=%lld", static_cast<long long>(r->pts_off),
         static_cast<long long>(m->vdts), static_cast<long long>(m->adts));
  if (c != nullptr) c->blk.recording = 1;
  recorder_set_flags(MMGR_FLG_OPENED, ctx->slot);
  return 0;
}

// The time stamps of the frames the muxer has not seen yet, shifted back
// by the pause.
void shift_pts(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  if (!r->shifting || r->pts_off == 0) return;
  rec_mmgr_shift_resumed_pts(m->video_obj, static_cast<uint32_t>(r->pts_off), m->vcount - r->vc_resume, &r->shifted);
}

// The DSP writes ring addresses in its own form (without the DRAM
// window's top bits); the muxer reads them against the ring bounds of the
// movie record, which are the firmware's: each descriptor the muxer will
// peek gets the firmware's form (the same address; the IAV objects read
// either).
void firmware_addresses(uint32_t obj) {
  if (obj == 0) return;
  const int32_t n = iavobj_get_avail_desc_count(obj);
  for (int32_t i = 1; i <= n; ++i) {
    const uint32_t d = iavobj_peek_next_frame(obj, static_cast<uint32_t>(i));
    if (d == IAVOBJ_PEEK_REFUSED) break;
    auto* b = static_cast<bits_info_t*>(dram_ptr(d));
    if ((b->start & BITS_INFO_DRAM) == BITS_INFO_DRAM) continue;
    b->start = b->arm_start();
  }
}

// Pictures coded after the set end of the recording are marked taken
// without being written.
void drop_after_end(uint32_t obj) {
  const uint32_t end = g_end_at;
  if (obj == 0 || end == 0xffffffffu) return;
  const int32_t n = iavobj_get_avail_desc_count(obj);
  for (int32_t i = 1; i <= n; ++i) {
    const uint32_t a = iavobj_peek_next_frame(obj, static_cast<uint32_t>(i));
    if (a == IAVOBJ_PEEK_REFUSED) break;
    auto* b = static_cast<bits_info_t*>(dram_ptr(a));
    if (!b->has_frame() || b->taken() || b->frame_num < end) continue;
    b->pts = BITS_INFO_TAKEN;
  }
}

// The movie file's entry brought up to date on the card. The file stream
// syncs its open files on MW_STREAM_WAIT_FREE; the asynchronous stream's
// MW_STREAM_WAIT_FREE waits for the file's close (it would hold the mux
// side, and the movie's stop, for ever), so its open file is synced here.
void sync_sink(mmgr_ctx_t* ctx, fmt_movie_t* mv) {
  if (mv->p_sink != str_aio_desc()) {
    mw_stream_cmd(MW_STREAM_WAIT_FREE, rec_movie_run(ctx)->sink_stream, 0);
    return;
  }
  mw_arg file = 0;
  if (mv->p_sink->get != nullptr && mv->p_sink->get(mv->sink, MW_STREAM_AIO_INFO_FILE, &file) == 0 && file != 0)
    ff_fsync(mw_ptr<FF_FILE>(file));
}

// The pictures and audio frames the encoders have given so far made ready
// for the muxer: those past the end dropped, ring addresses in the
// firmware's form, time stamps shifted after a resume. Before every muxer
// call: a call may wait for the storage, and what was coded meanwhile
// arrives in the DSP's form.
void prepare_frames(mmgr_ctx_t* ctx, fmt_movie_t* mv) {
  drop_after_end(mv->video_obj);
  firmware_addresses(mv->video_obj);
  firmware_addresses(mv->audio_obj);
  shift_pts(ctx);
}

int process_frames(mmgr_ctx_t* ctx, uint32_t count) {
  fmt_movie_t* mv = movie_of(ctx);
  prepare_frames(ctx, mv);
  const uint32_t vbuf = mv->vbuf;
  int r = ctx->fmt->process(ctx->inst, FMT_OP_FORWARD, count, 0);
  // A muxer that stopped on its budget (frames written, more waiting) is
  // called again: an event counts only the pictures since the one before,
  // and each picture comes with about one and a half audio frames, so with
  // one call an event's budget falls short and the frames pile up until
  // the encoder's ring is full.
  for (int i = 0; count != 0xffff && r > 0 && i < REC_CATCH_UP_CALLS; ++i) {
    prepare_frames(ctx, mv);
    r = ctx->fmt->process(ctx->inst, FMT_OP_FORWARD, count, 0);
  }
  // The muxer wrote its index out: the file's entry on the card gets the
  // length the index now describes, so that a power cut from here on
  // leaves a movie the recovery can rebuild up to this point.
  if (mv->vbuf < vbuf) sync_sink(ctx, mv);
  // The end of the stream: the last frames may still be on their way.
  for (int i = 0; count == 0xffff && r == FMT_NOT_READY && i < REC_EOS_RETRIES; ++i) {
    dly_tsk(REC_EOS_RETRY_MS);
    prepare_frames(ctx, mv);
    r = ctx->fmt->process(ctx->inst, FMT_OP_FORWARD, count, 0);
  }
  if (count == 0xffff && r == FMT_NOT_READY) {
    printk("MMGR: the last frames did not come, the file ends without them");
    fmt_movie_t* m = movie_of(ctx);
    m->vdts = m->adts = MAX_TIMESTAMP;
    r = FMT_ALL_ENDED;
  }
  return r;
}

// The pause drain: the file stays open, the context waits for the resume.
int pause_done(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = av_of(ctx);
  // With a new file on pause, the file ends here and the resume opens the
  // recording's next one.
  g_recorded = static_cast<uint64_t>(m->vcount * m->vframe_dur) + r->base_time;
  if (c != nullptr && c->new_file_on_pause != 0 && !r->paused_closed && r->closed == 0) {
    close_for_next(ctx, false, false);
    r->paused_closed = 1;
  }
  if (c != nullptr) c->blk.recording = 0;
  // Nothing of the audio is counted as taken any more: the resume empties
  // the audio object before the encoder starts again, and a count carried
  // over would release frames of the resumed recording that this stream
  // has not written (with two streams the one ahead keeps a count).
  ctx->carry = 0;
  ctx->word = m->acount;
  if (ctx->role <= 1) recorder_set_flags(MMGR_FLG_PAUSED, ctx->slot);
  printk("MMGR Paused [%d]: adts=%lld pri_ctx->movie->vcfno=%d %d", static_cast<int>(ctx->role),
         static_cast<long long>(m->adts), static_cast<int>(m->vcount), static_cast<int>(m->acount));
  return 0;
}

// ---- the thumbnail movie (role 2) ---------------------------------------------------

// The thumbnail movie lies beside the recording's movie: the movie's path
// with its file name replaced by "thm.avi". false while the movie has no
// file yet.
bool thm_path(mmgr_ctx_t* ctx) {
  const char16_t* name = rec_av_movie_file(av_of(ctx));
  if (name == nullptr || name == movie_of(ctx)->name) return false;
  uint32_t cut = 0, n = 0;
  for (; n < FMT_MOVIE_NAME_UNITS && name[n] != 0; ++n)
    if (name[n] == u'\\' || name[n] == u'/') cut = n + 1;
  const char16_t thm[] = u"thm.avi";
  if (n == 0 || cut + sizeof thm / sizeof thm[0] > FMT_MOVIE_NAME_UNITS) return false;
  fmt_movie_t* m = movie_of(ctx);
  std::memcpy(m->name, name, cut * sizeof(char16_t));
  std::memcpy(m->name + cut, thm, sizeof thm);
  return true;
}

// The thumbnail movie ends: the state machine is told, the file closed and
// everything released.
int thm_finish(mmgr_ctx_t* ctx) {
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = av_of(ctx);
  rec_stm_post(REC_STM_THM_END, 0, ctx->handle + 1u);
  r->closed = 1;
  if (ctx->fmt != nullptr && ctx->inst != nullptr && ctx->inst->inst != nullptr) ctx->fmt->close(ctx->inst);
  const int slot = ctx->slot;
  ctx->state = 0;
  release_all(ctx);
  recorder_set_flags(MMGR_FLG_IDLE, slot);
  recorder_clr_flags(MMGR_FLG_OPENED, slot);
  if (c != nullptr) c->piv_busy = 0;
  return 0;
}

// IAV_MSG_IMAGE_READY on the thumbnail movie's context: the pictures the
// interval capture made go into the thumbnail movie.
int mmgr_thm_data_ready(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = movie_of(ctx);
  rec_movie_run_t* r = rec_movie_run(ctx);
  printk("got PIV ");
  const int32_t avail = iavobj_get_avail_desc_count(m->video_obj);
  if (ctx->state == 0) {
    printk("mmgr_thm_data_ready is IDLE state, please check movie start");
    return 0;
  }
  if (ctx->state == 1) {
    ctx->state = 2;
    if (QMV_format_cmd(MW_FMT_GET, r->format_id, mw_arg_of(&ctx->fmt)) != 0 || ctx->fmt == nullptr ||
        QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&ctx->inst), 0) != 0 || ctx->inst == nullptr) {
      printk("MMGR: no muxer for format %d", static_cast<int>(r->format_id));
      thm_finish(ctx);
      return MMGR_R_OPEN;
    }
    ctx->inst->kind = MMGR_CTX_MOVIE;
    ctx->inst->media = m;
    ctx->inst->inst = nullptr;
    if (mw_get_root() < 0) {
      printk("MMGR: No storage present");
      thm_finish(ctx);
      return MMGR_R_STORAGE;
    }
    if (!thm_path(ctx)) {
      printk("MMGR: the thumbnail movie has no movie beside it");
      thm_finish(ctx);
      return MMGR_R_OPEN;
    }
    m->sink = stream_context_get();
    if (m->sink == nullptr || mw_stream_cmd(MW_STREAM_GET, r->sink_stream, mw_arg_of(&m->p_sink)) != 0 ||
        open_muxer(ctx) != 0) {
      printk("Duration too small!");
      remove_file(ctx);
      rec_stm_post(REC_STM_FILE_STOP, 0, ctx->handle + 1u);
      thm_finish(ctx);
      return MMGR_R_OPEN;
    }
  }
  // The quota spent (or cleared by RMSG_STOP_MOVIE_THM): the movie ends.
  if (r->frame_quota <= m->vcount) m->vdts = m->adts = MAX_TIMESTAMP;
  int v = ctx->fmt->process(ctx->inst, FMT_OP_FORWARD, static_cast<uint32_t>(avail > 0 ? avail : 1), 0);
  for (int i = 0; v == FMT_NOT_READY && avail == 0xffff && i < REC_EOS_RETRIES; ++i) {
    dly_tsk(REC_EOS_RETRY_MS);
    v = ctx->fmt->process(ctx->inst, FMT_OP_FORWARD, 0xffff, 0);
  }
  if (v == FMT_ERR || v == FMT_ALL_ENDED) thm_finish(ctx);
  return v == FMT_ERR ? MMGR_R_MUXER : 0;
}

}  // namespace

const char16_t* rec_av_movie_file(const rec_av_ctx_t* c) {
  const int32_t s = c != nullptr ? c->movie[0].slot : -1;
  if (s < 0 || s >= static_cast<int32_t>(MMGR_SLOTS) || mmgr_info.slots == nullptr) return nullptr;
  const mmgr_ctx_t* pri = mmgr_info.slots[s].ctx;
  if (pri == nullptr || pri->type != MMGR_CTX_MOVIE || pri->priv == nullptr) return nullptr;
  const char16_t* name = static_cast<const fmt_movie_t*>(pri->priv)->name;
  return name[0] != 0 ? name : nullptr;
}

rec_movie_run_t* rec_movie_run(const mmgr_ctx_t* ctx) {
  return ctx != nullptr && ctx->priv_index < kMaxRun ? &g_run[ctx->priv_index] : nullptr;
}

uint64_t rec_av_recorded_time() { return g_recorded; }
void rec_movie_end_at(uint32_t frames) { g_end_at = frames; }

int mmgr_init_movie(const mmgr_movie_par_t* par_in, const rec_ext_track_t* tracks, int handle) {
  rec_av_ctx_t* c = rec_av_ctx(handle);
  auto* par = const_cast<mmgr_movie_par_t*>(par_in);
  if (c == nullptr || par == nullptr) return -1;
  int32_t slot = -1;
  mmgr_ctx_t* ctx = mw_mmgr_get_context(c->mux, c->hdr.pipe_id, static_cast<uint8_t>(handle), &slot);
  if (ctx == nullptr) {
    par->slot = -1;
    return -1;
  }
  ctx->role = par->role;
  fmt_movie_t* m = movie_of(ctx);
  uint8_t* keep = m->index_buffer;
  *m = fmt_movie_t{};
  m->index_buffer = keep;
  m->kind = MMGR_CTX_MOVIE;
  m->check = FMT_MOVIE_CHECK;
  m->frames = iavobj_frame_ops();
  rec_movie_run_t* r = rec_movie_run(ctx);
  *r = rec_movie_run_t{};
  r->format_id = par->format_id;
  std::memcpy(r->name_par, par->name, sizeof r->name_par);
  r->sink_stream = par->sink_stream;
  r->index_stream = par->index_stream;
  r->index_kind = par->index_kind;
  r->stream_set[0] = par->stream_set[0];
  r->stream_set[1] = par->stream_set[1];
  r->split_mode = par->split_mode;
  r->max_brate = par->max_brate;
  r->monitor_thr = (par->max_brate >> 13) * 5;
  r->prerecord = par->prerecord;
  r->pre_video = par->pre_video;
  r->pre_audio = par->pre_audio;
  r->rate = par->rate;
  r->scale = par->scale;
  r->conv[0] = par->conv[0];
  r->conv[1] = par->conv[1];
  r->file_no = 1;
  m->size_limit = (par->size_limit > 3750 ? 3750 : par->size_limit) * 1024;
  m->bitrate = par->avg_brate;
  m->word_a = par->min_brate;
  m->extra = par->one_flag == 1 ? 0 : 1;
  m->extra2 = static_cast<uint8_t>(par->img_algo_word);
  m->extra3 = static_cast<uint8_t>(par->value2);
  // Audio.
  m->audio_type = par->audio_type;
  if (par->audio_type != 0) {
    m->audio_channels = par->audio_channels;
    m->audio_bits = par->audio_bits != 0 ? par->audio_bits : 16;
    m->audio_rate = par->audio_rate;
    m->audio_bitrate = par->audio_bitrate != 0 ? par->audio_bitrate : par->audio_channels * 64000;
    m->audio_spf = par->audio_spf;
    m->audio_obj = par->audio_obj;
    m->audio_base = get_bitbuffer_base(par->audio_obj);
    m->audio_limit = get_bitbuffer_limit(par->audio_obj);
    m->adts = 0;
  } else {
    m->adts = MAX_TIMESTAMP;
  }
  // Video.
  if (par->video_type != 0) {
    m->video_present = 1;
    m->video_obj = par->video_obj;
    const uint32_t buf = par->video_buf_obj != 0 ? par->video_buf_obj : par->video_obj;
    r->video_buf_obj = buf;
    m->video_base = get_bitbuffer_base(buf);
    m->video_limit = get_bitbuffer_limit(buf);
    m->width = par->width;
    m->height = par->height;
    m->disp_w = par->disp_w != 0 ? par->disp_w : static_cast<uint16_t>(par->width);
    m->disp_h = par->disp_h != 0 ? par->disp_h : static_cast<uint16_t>(par->height);
    m->pasp_h = par->pixel_h != 0 ? par->pixel_h : 1;
    m->pasp_v = par->pixel_v != 0 ? par->pixel_v : 1;
    m->aspect_x = par->aspect_x;
    m->aspect_y = par->aspect_y;
    m->mode = static_cast<uint8_t>(par->mode != 0 ? par->mode : 1);
    m->M = static_cast<uint8_t>(par->M);
    m->N = static_cast<uint8_t>(par->N);
    m->H = static_cast<uint8_t>(par->H);
    m->idr_interval = par->idr_interval;
    m->clock = par->rate;
    m->frame_tick = par->scale;
    m->frame_rate_factor = par->conv[1] != 0 ? static_cast<double>(par->conv[0]) / par->conv[1] : 1.0;
    if (m->frame_rate_factor <= 0) m->frame_rate_factor = 1.0;
    m->gop_offset = 1;  // the encoder's GOPs begin with their anchor
    m->vdts = 0;
  } else {
    m->vdts = MAX_TIMESTAMP;
  }
  m->max_vcfno = 0xffffffffu;
  if (par->prerecord != 0) {
    m->vframe_dur = par->rate != 0 ? 90000.0 * par->scale / par->rate : 0;
    m->aframe_dur = par->audio_rate != 0 ? 90000.0 * par->audio_spf / par->audio_rate : 1.0;
  }
  // Extra tracks.
  for (uint32_t t = 0; tracks != nullptr && t < FMT_MOVIE_MISC_MAX; ++t) {
    const rec_ext_track_t& e = tracks[t];
    if (e.used == 0 || e.obj == 0) continue;
    fmt_misc_track_t& k = m->misc[m->misc_count++];
    k.entry_type = e.mode == 1 ? 0x67707320u : 0x10000u + t;
    if (e.mode != 1) printk("undefinded ext track type ");
    k.obj = e.obj;
    k.ring_base = get_bitbuffer_base(k.obj);
    k.ring_limit = get_bitbuffer_limit(k.obj);
    k.sample_duration = e.period * 90;
    k.next_ts = 0;
  }
  m->idx = mw_index_context_get();
  m->idx_func = mw_index_create(par->index_kind, nullptr);
  ctx->state = 0;
  par->slot = slot;
  return 0;
}

int mmgr_init_movie_thm(const mmgr_movie_par_t* par, int handle) {
  rec_av_ctx_t* c = rec_av_ctx(handle);
  if (c == nullptr || par == nullptr) return -1;
  int32_t slot = -1;
  mmgr_ctx_t* ctx = mw_mmgr_get_context(c->mux, c->hdr.pipe_id, static_cast<uint8_t>(handle), &slot);
  if (ctx == nullptr) return -1;
  ctx->role = 2;
  fmt_movie_t* m = movie_of(ctx);
  uint8_t* keep = m->index_buffer;
  *m = fmt_movie_t{};
  m->index_buffer = keep;
  m->kind = MMGR_CTX_MOVIE;
  m->check = FMT_MOVIE_CHECK;
  m->frames = iavobj_frame_ops();
  rec_movie_run_t* r = rec_movie_run(ctx);
  *r = rec_movie_run_t{};
  const rec_thm_set_t& g = c->thm;
  r->frame_quota = g.frame_quota;
  r->format_id = g.format_id;
  r->sink_stream = g.stream_id;
  r->pict_select = g.pict_select;
  std::memcpy(r->name_par, g.name, sizeof g.name);
  r->index_stream = par->index_stream;
  r->index_kind = par->index_kind;
  r->stream_set[0] = par->stream_set[0];
  r->stream_set[1] = par->stream_set[1];
  r->split_mode = par->split_mode;
  r->monitor_thr = (par->avg_brate >> 13) * 5;
  r->file_no = 1;
  r->video_type = 0x4d4a5047;  // "MJPG"
  m->bitrate = par->avg_brate;
  m->word_a = par->min_brate;
  m->size_limit = (par->size_limit > 3750 ? 3750 : par->size_limit) * 1024;
  m->audio_type = 0;
  m->adts = MAX_TIMESTAMP;
  switch (g.pict_select) {
    case 1:
      m->width = c->pict_select[0];
      m->height = c->pict_select[1];
      break;
    case 3:
      // The second pair: the PIV size, also the display size.
      m->width = m->disp_w = c->piv_w;
      m->height = m->disp_h = c->piv_h;
      break;
    case 2: printk("hold this feature setting"); break;
    default: printk("out of range for pict_select"); break;
  }
  m->time_scale = 90000;
  m->video_present = 1;
  m->video_obj = par->video_obj;
  const uint32_t buf = par->video_buf_obj != 0 ? par->video_buf_obj : par->video_obj;
  r->video_buf_obj = buf;
  m->video_base = get_bitbuffer_base(buf);
  m->video_limit = get_bitbuffer_limit(buf);
  const double d = static_cast<double>(g.frame_interval) * 90.0;  // the sample duration
  m->vframe_dur = d;
  m->frame_tick = 18000;
  m->clock = d > 0 ? static_cast<uint32_t>(18000.0 * 90000.0 / d) : 0;
  r->scale = m->frame_tick;
  r->rate = m->clock;
  const char16_t thm[] = u"thm.avi";
  std::memcpy(m->name, thm, sizeof thm);
  m->mode = 1;
  m->M = m->N = 1;
  m->idr_interval = 1;
  m->frame_rate_factor = 1.0;
  m->max_vcfno = 0xffffffffu;
  m->idx = mw_index_context_get();
  m->idx_func = mw_index_create(par->index_kind, nullptr);
  ctx->state = 0;
  return 0;
}

int detect_dmf_fail_in_video_rec(mmgr_ctx_t* ctx) {
  printk("detect_dmf_fail_in_video_rec");
  teardown(ctx);
  return 0;
}

int mmgr_movie_handler(uint32_t, uint32_t count, mmgr_slot_t* slot) {
  mmgr_ctx_t* ctx = slot->ctx;
  if (ctx == nullptr || ctx->state == 0) return 0;
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = av_of(ctx);
  fmt_movie_t* m = movie_of(ctx);
  if (ctx->state == 1) {
    const int o = open_file(ctx);
    if (o != 0) return o;
    if (c != nullptr) c->blk.recording = 1;
    if (ctx->command == RMSG_START_MOVIE) {
      monitors(c, ctx, 0xb1001006);
      r->monitors = 1;
    }
  } else if (ctx->state == 4) {
    const int rs = resume(ctx);
    if (rs != 0) return rs;
  }
  const int v = process_frames(ctx, count);
  if (v == FMT_ERR && ctx->state == 2) {
    // A failed write ends the file with what it holds; the recording stops
    // at the end of its GOP (the encoder would run on otherwise).
    m->vdts = m->adts = MAX_TIMESTAMP;
    rec_stm_post(REC_STM_FILE_STOP, 0, ctx->handle + 1u);
  }
  if (v == FMT_ERR || v == FMT_ALL_ENDED) {
    if (ctx->state == 3) return pause_done(ctx);
    return finish_file(ctx, v == FMT_ERR ? MMGR_R_MUXER : 0);
  }
  if (ctx->state == 3 && count == 0xffff) return pause_done(ctx);
  if (v == FMT_SIZE_LIMIT || v == FMT_MAX_VCFNO || v == FMT_TS_SPAN) {
    // A write failure shows as the size limit with the sink's error: the
    // recording stops at the end of the GOP and the file keeps what was
    // written (nothing would ever stop the encoder otherwise).
    if (m->error != 0 && v == FMT_SIZE_LIMIT) {
      m->vdts = m->adts = MAX_TIMESTAMP;
      finish_file(ctx, 0);
      rec_stm_post(REC_STM_FILE_STOP, 0, ctx->handle + 1u);
      return 0;
    }
    return split_file(ctx, v);
  }
  return 0;
}

void rec_movie_reset() {
  for (auto& r : g_run) r = rec_movie_run_t{};
  g_recorded = 0;
  g_end_at = 0xffffffffu;
}

// ---- the AV kind's mux handler ---------------------------------------------------------

int avrec_mux_handler(uint32_t code, uint32_t param, void* slot_arg) {
  auto* slot = static_cast<mmgr_slot_t*>(slot_arg);
  mmgr_ctx_t* ctx = slot != nullptr ? slot->ctx : nullptr;
  if (ctx == nullptr) return 0;
  const bool movie = ctx->type == MMGR_CTX_MOVIE;
  const bool av_stream = movie && ctx->role <= 1;
  rec_movie_run_t* r = movie ? rec_movie_run(ctx) : nullptr;
  rec_av_ctx_t* c = av_of(ctx);
  switch (code) {
    case RMSG_EDITOR: printk("MMGR: EDITOR mode forbidden!"); return 0;
    case RMSG_START_MOVIE:
      if (!movie || ctx->state != 0) return 0;
      if (c != nullptr && r->prerecord != 0 && c->prerecord_limit != 0) rec_prerecord_cut(ctx);
      ctx->command = code;
      if (av_stream) recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, ctx->slot);
      ctx->state = 1;
      return 0;
    case RMSG_START_PRERECORD:
      if (!movie || ctx->state != 0) return 0;
      ctx->command = code;
      recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, ctx->slot);
      // The context stays idle: its window is kept until the recording starts.
      return 0;
    case RMSG_PAUSE_MOVIE:
      if (!movie || ctx->state != 2) return 0;
      if (av_stream) recorder_wait_flags(MMGR_FLG_OPENED, rec_module.mux_timeout, ctx->slot);
      ctx->state = 3;
      return mmgr_movie_handler(0, 0xffff, slot);
    case RMSG_RESUME_MOVIE:
      if (movie && ctx->state == 3) ctx->state = 4;
      return 0;
    case RMSG_STOP_MOVIE: {
      if (!movie || ctx->state != 3) return 0;
      fmt_movie_t* m = movie_of(ctx);
      r->closed = 1;
      m->vdts = m->adts = MAX_TIMESTAMP;
      const int slot_no = ctx->slot;
      const uint32_t role = ctx->role;
      ctx->state = 2;
      finish_file(ctx, 0);
      if (role <= 1) recorder_set_flags(MMGR_FLG_PAUSED, slot_no);
      return 0;
    }
    case RMSG_DROP_MOVIE:
      if (!movie) return 0;
      release_all(ctx);
      return 0;
    case RMSG_FORCE_STOP_ON_I: {
      if (!movie || ctx->fmt == nullptr || ctx->fmt->func == nullptr || ctx->inst == nullptr) return 0;
      const int a = ctx->fmt->func(ctx->inst, MW_FMT_ISOMUX_GOP_CUT, param);
      if (a == -1) printk("mmgr_set_force_stop_on_i %d error: %d", static_cast<int>(param), a);
      return a;
    }
    case RMSG_START_PIV:
      if (ctx->type != MMGR_CTX_IMAGE || ctx->state != 0) return 0;
      ctx->command = code;
      recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, ctx->slot);
      ctx->state = 1;
      return 0;
    case RMSG_STOP_PIV:
      if (ctx->type != MMGR_CTX_IMAGE || ctx->state == 0) return 0;
      ctx->command = code;
      printk("mmgr stop piv capture");
      {
        const int s = ctx->slot;
        ctx->state = 0;
        if (c != nullptr) {
          c->piv_busy = 0;
          rel_image_context(c->mux, ctx);
        }
        if (s >= 0) recorder_set_flags(MMGR_FLG_IDLE, s);
      }
      return 0;
    case RMSG_STOP_MOVIE_THM:
      if (!movie || ctx->role != 2 || ctx->state == 0) return 0;
      printk("RMSG_STOP_MOVIE_THM ");
      r->frame_quota = 0;
      return 0;
    case IAV_MSG_CAPTURE_DONE:
      if (ctx->type != MMGR_CTX_IMAGE || static_cast<mmgr_image_ctx_t*>(ctx->priv)->mode != 4) return 0;
      {
        const int s = ctx->slot;
        ctx->state = 0;
        if (c != nullptr) rel_image_context(c->mux, ctx);
        if (s >= 0) recorder_set_flags(MMGR_FLG_IDLE, s);
      }
      return 0;
    case IAV_MSG_IMAGE_READY:
      if (movie && ctx->role == 2) return mmgr_thm_data_ready(ctx);
      if (ctx->type != MMGR_CTX_IMAGE) return 0;
      return mmgr_image_data_ready(ctx, param);
    case RMSG_START_IMAGE:
      // The idle bit was taken by mmgr_init_photo.
      if (ctx->type != MMGR_CTX_IMAGE || ctx->state != 0) return 0;
      ctx->command = code;
      ctx->state = 1;
      return 0;
    case RMSG_FLUSH_IMAGE:
      if (ctx->type != MMGR_CTX_IMAGE || ctx->state == 0) return 0;
      mmgr_flush_image(ctx);
      return 0;
    case IAV_MSG_MJPEG_READY:
      if (ctx->type == MMGR_CTX_IMAGE) return mmgr_mjpeg_data_ready(ctx, param);
      return 0;
    case IAV_MSG_VIDEO_READY:
      if (!av_stream) return 0;
      if (ctx->state == 0) return r->prerecord != 0 ? rec_prerecord_upkeep(ctx, param) : 0;
      if (ctx->state == 3) return 0;
      return mmgr_movie_handler(0, param, slot);
    default: return 0;
  }
}
