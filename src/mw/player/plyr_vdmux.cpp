// The video demux manager (log tag DMGR): a movie, its split parts and the
// items of a text play list as one table of segments on a common time
// line; the demuxer driven one step per feed request of the DSP side; the
// crossings between segments; end of stream, play-list item ends and the
// decoder's error reports; the queries of the video player. Runs in the
// "Player DeMux Manager" task; the queries in the video player's task.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/cavlc/cavlc_dec.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_clink.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/streams/mw_stream.h"
#include "src/base/mem_as.h"

namespace {

int32_t g_last_result;

enum : uint32_t { KIND_ONLY = 0, KIND_SPLIT = 1, KIND_ITEM_END = 2, KIND_LAST = 3 };

fmt_movie_t* movie_of(FMT_MOVIE_CTX* mc) { return plyr_movie_of(mc); }

uint64_t frame_end(FMT_MOVIE_CTX* mc, uint64_t n) {
  uint64_t t = 0;
  FMT_FRAME_TIME_REQ r{mc, n, &t};
  QMV_format_cmd(MW_FMT_FRAME_END_TIME, mw_arg_of(&r), 0);
  return t;
}

uint64_t last_frame_end(FMT_MOVIE_CTX* mc) {
  const uint32_t n = mc ? mc->frame_count : 0;
  return n ? frame_end(mc, n - 1) : 0;
}

void post_flow(uint32_t code, plyr_video_t* p, uint64_t time, uint32_t sub, bool payload) {
  uint32_t word = 0;
  if (payload) {
    void* b = nullptr;
    while (mw_plyr_mpl_hdlr(8, &b) != 0) {
    }
    auto* w = static_cast<uint32_t*>(b);
    w[0] = uint32_t(time);
    w[1] = sub;
    word = dram_bus(b);
  }
  plyr_stmgr_send(code, p->instance, word);
}

void done() { mw_flag_set(PLYR_FLG_DMGR_DONE); }

bool error_of(plyr_video_t* p) {
  const fmt_movie_t* m = movie_of(p->dm.cur);
  return m == nullptr || m->invalid || !m->valid;
}

int check_error(plyr_video_t* p) {
  if (!error_of(p)) return 0;
  if (!p->dm.error_reported) {
    p->dm.error_reported = 1;
    plyr_stmgr_send(DSP_RUN_TIME_ERROR, p->instance, 0);
  }
  return -1;
}

int process(plyr_video_t* p, uint32_t sub, uint64_t arg) {
  if (p->dm.demuxer == nullptr || p->dm.demuxer->process == nullptr || p->dm.fmt == nullptr) {
    g_last_result = -1;
    return -1;
  }
  g_last_result = p->dm.demuxer->process(p->dm.fmt, sub, mw_arg(arg), 0);
  return g_last_result;
}

void close_segment(plyr_video_t* p) {
  if (p->dm.read_ahead) {
    mw_disable_clink(p->dm.read_ahead);
    p->dm.read_ahead = 0;
  }
  if (p->dm.fmt) {
    if (p->dm.demuxer && p->dm.demuxer->close) p->dm.demuxer->close(p->dm.fmt);
    QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(p->dm.fmt), 0);
    p->dm.fmt = nullptr;
  }
}

// Makes segment i (0-based) current: its start offsets and kind into its
// movie record, then opens it (the demuxer starts from those offsets; a
// context the format cache hands back may hold another play's).
int use_segment(uint32_t i, plyr_video_t* p) {
  p->dm.cur = p->dm.seg_ctx[i];
  p->dm.cur_seg = i + 1;
  fmt_movie_t* m = movie_of(p->dm.cur);
  if (m) {
    m->vdts_off = int64_t(p->dm.seg_start[i]);
    m->adts_off = int64_t(p->dm.seg_astart[i]);
    // The extra tracks start with the pictures.
    for (fmt_misc_track_t& t : m->misc) t.dts_off = m->vdts_off;
    m->seg_mode = p->dm.seg_kind[i];
    m->next_vts = uint64_t(m->vdts_off);
  }
  return plyr_video_demux_open_segment(p);
}

// The movie contexts of the file and the start times of its segments.
void bind_objects(FMT_MOVIE_CTX* mc, plyr_video_t* p) {
  if (fmt_movie_t* m = movie_of(mc)) {
    m->video_obj = uint32_t(p->vobj);
    m->audio_obj = uint32_t(p->aobj);
    m->feed = iavobj_feed_ops();
    m->no_fifo = p->arm_dec ? 0 : 1;
  }
}

uint64_t audio_gap(FMT_MOVIE_CTX* mc) {
  const fmt_movie_t* m = movie_of(mc);
  if (m == nullptr || m->audio_rate == 0) return 1;
  switch (m->audio_type) {
    case 0: return 0;
    case 0x2000: return 138240000ull / m->audio_rate;
    case 0x11: return 183690000ull / m->audio_rate;
    default: return 92160000ull / m->audio_rate;
  }
}

// Parses a segment's movie context through the demuxer when it is not yet.
void ensure_parsed(FMT_MOVIE_CTX* mc, plyr_video_t* p) {
  if (mc == nullptr || mc->parsed) return;
  mc->src.ops = nullptr;
  const STREAM_DESC* s = nullptr;
  mw_stream_cmd(MW_STREAM_GET, p->open.stream ? p->open.stream : p->dm.binding[2], mw_arg_of(&s));
  FMT_MEDIA_INFO_REQ rq{p->dm.demuxer, mc, p->dm.binding[2], p->dm.binding[2]};
  QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&rq), 0);
}

// Adds a segment entry when the table has room: false when it is full.
bool add_segment(FMT_MOVIE_CTX* mc, uint64_t start, uint64_t astart, plyr_video_t* p) {
  if (p->dm.seg_count >= p->dm.capacity) {
    printk("DMGR: segment table full (%d), the rest of the play list is left out", int(p->dm.capacity));
    return false;
  }
  const uint32_t i = p->dm.seg_count++;
  p->dm.seg_ctx[i] = mc;
  p->dm.seg_kind[i] = KIND_SPLIT;
  p->dm.seg_start[i] = start;
  p->dm.seg_astart[i] = astart;
  return true;
}

}  // namespace

int plyr_video_demux_init(plyr_video_t* p) {
  std::memset(&p->dm, 0, sizeof p->dm);
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cmtx);
  int r = 0;
  if (m <= 0) {
    printk("plyr_video_demux_init: can't create mutex");
    r = -1;
  } else {
    p->dm.mutex = int16_t(m);
    p->dm.mb_error_limit = PLYR_MB_ERROR_LIMIT;
    p->dm.error_event_limit = PLYR_ERROR_EVENT_LIMIT;
    p->dm.generation = 1;
    p->dm.adopted = 1;
    uint32_t counts[3] = {};
    if (QMV_format_cmd(MW_FMT_CACHE_COUNTS, mw_arg_of(counts), 0) < 0 || counts[0] == 0) {
      printk("Video DeMux manager init fail, cannot get fmt cache info");
      r = -1;
    } else {
      p->dm.capacity = counts[0];
      void* blk = nullptr;
      if (get_mpl(1, 24 * p->dm.capacity, &blk) != E_OK) {
        printk("Video DeMux manager init fail, cannot get mpl");
        r = -1;
      } else {
        std::memset(blk, 0, 24 * p->dm.capacity);
        p->dm.seg_block = blk;
        auto* b = static_cast<uint8_t*>(blk);
        p->dm.seg_start = mem_as<uint64_t>(b);
        p->dm.seg_astart = mem_as<uint64_t>(b + 8 * p->dm.capacity);
        p->dm.seg_kind = mem_as<uint32_t>(b + 16 * p->dm.capacity);
        // The context references: a host pointer does not fit the four
        // bytes left, so they take their own block.
        void* refs = nullptr;
        if (get_mpl(1, sizeof(FMT_MOVIE_CTX*) * p->dm.capacity, &refs) != E_OK) {
          printk("Video DeMux manager init fail, cannot get mpl");
          r = -1;
        } else {
          std::memset(refs, 0, sizeof(FMT_MOVIE_CTX*) * p->dm.capacity);
          p->dm.seg_ctx = static_cast<FMT_MOVIE_CTX**>(refs);
          printk("DeMux manager ready");
          p->dm.ready = 1;
        }
      }
    }
  }
  mw_flag_set(PLYR_FLG_DMGR);
  return r;
}

int plyr_video_demux_open_segment(plyr_video_t* p) {
  FMT_MOVIE_CTX* mc = p->dm.cur;
  if (mc == nullptr || p->dm.demuxer == nullptr) return -1;
  const STREAM_DESC* s = nullptr;
  mw_stream_cmd(MW_STREAM_GET, p->dm.binding[2], mw_arg_of(&s));
  mc->src.ops = s;
  FMT_CONTEXT* fc = nullptr;
  QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&fc), 0);
  if (fc == nullptr) return -1;
  fc->kind = FMT_KIND_MOVIE;
  fc->media = mc;
  fc->inst = nullptr;
  p->dm.fmt = fc;
  const int r = p->dm.demuxer->open ? p->dm.demuxer->open(fc) : -1;
  if (r < 0) {
    printk("plyr_video_demux_open_segment cannot open fmt");
    return r;
  }
  bind_objects(mc, p);
  fmt_movie_t* m = movie_of(mc);
  if (m && !m->parsed) process(p, FMT_OP_PARSE, 0);
  // Read-ahead of the file's clusters: one second's bytes in 4 KiB units.
  if (m && m->vframe_dur > 0) {
    const uint64_t per_frame = uint64_t(double(m->bitrate) / 8 * m->vframe_dur / 90000.0);
    uint32_t units = uint32_t(per_frame / 4096);
    if (units < 6) units = 6;
    mw_arg handle = 0;
    if (mc->src.ops && mc->src.ops->get && mc->src.handle && *mc->src.handle &&
        mc->src.ops->get(mw_ptr<STREAM_CONTEXT>(*mc->src.handle), 0xb2002003, &handle) == 0 && handle &&
        mw_enable_clink(mw_ptr<FF_FILE>(handle), units) == 0)
      p->dm.read_ahead = handle;
  }
  p->dm.stream_state = 0;
  return 0;
}

int plyr_video_demux_open(const char16_t* name, uint32_t format, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  // What an earlier open left open (a movie never closed after a failure)
  // is closed first: its format context and streams are not lost.
  close_segment(p);
  if (d.demuxer) QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&d.demuxer), 0);
  d.demuxer = nullptr;
  d.cur = nullptr;
  d.seg_count = 0;
  d.item_count = 1;
  d.format_id = format;
  int type = 0;
  QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&type), mw_arg_of(name));
  char16_t item[64] = {};
  wstr_ncpy(item, name, 63);
  const bool plist = type == MEDIA_TYPE_PLAYLIST;
  int32_t mark = 0;
  if (plist) {
    QMV_plist_cmd(0xbd001027, mw_arg_of(name), p->open.stream);
    // The items are the list's marks: {name out, 64, index out}.
    const mw_arg rq[3] = {mw_arg_of(item), 64, mw_arg_of(&mark)};
    QMV_plist_cmd(0xbd00101a, mw_arg_of(rq), 0);
    const int count = QMV_plist_cmd(0xbd00102e, 0, 0);
    d.item_count = count > 0 ? uint32_t(count) : 1;
  }
  QMV_format_cmd(MW_FMT_GET, format, mw_arg_of(&d.demuxer));
  const DMF_ID_PARAM h{uint32_t(mw_get_root() < 0 ? 0 : mw_get_root()), 2};
  uint64_t e = 0, a = 0, g = 0;
  FMT_MOVIE_CTX* first = nullptr;
  // The play list's walk is closed before its last item's segments are
  // opened; a list that ends sooner (an item the database does not know,
  // the table full, an open that fails) closes it on its way out, so the
  // list file is not left open on the card.
  bool walking = plist;
  auto end_walk = [&](int r) {
    if (walking) QMV_plist_cmd(0xbd001028, mw_arg_of(name), 1);
    walking = false;
    return r;
  };
  for (uint32_t k = 0; k < d.item_count; ++k) {
    const mw_arg sq[2] = {2, mw_arg_of(item)};
    int segs = mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NUM, mw_arg_of(&h), mw_arg_of(sq));
    if (segs < 0) {
      // The database knows no such movie (not a DCF name, or gone from the
      // card): the open fails, or a play list ends before that item.
      printk("DMGR: no segments of play item %d", int(k));
      if (k == 0) {
        // Its context carries the failure, which the open's error check
        // reports.
        FMT_MOVIE_CTX* mc = nullptr;
        QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(item));
        d.cur = mc;
        if (fmt_movie_t* m = movie_of(d.cur)) m->invalid = 1;
        return end_walk(-1);
      }
      d.item_count = k;
      break;
    }
    if (segs == 0) segs = 1;
    if (k + 1 == d.item_count) end_walk(0);
    bool full = false;
    for (uint32_t j = 0; j < uint32_t(segs) && !full; ++j) {
      // The table has the format cache's capacity: a segment past it is
      // left out before its context is taken (taking it would reuse the
      // cache entry of an earlier segment).
      if (d.seg_count >= d.capacity) {
        printk("DMGR: segment table full (%d), the rest of the play list is left out", int(d.capacity));
        full = true;
        break;
      }
      char16_t seg_name[64] = {};
      if (j == 0) {
        wstr_ncpy(seg_name, item, 63);
      } else {
        const mw_arg nq[5] = {2, mw_arg_of(item), mw_arg_of(seg_name), 64, j};
        mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NAME, mw_arg_of(&h), mw_arg_of(nq));
      }
      FMT_MOVIE_CTX* mc = nullptr;
      QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(seg_name));
      if (mc == nullptr) {
        if (d.cur) movie_of(d.cur) ? void(movie_of(d.cur)->invalid = 1) : void();
        return end_walk(-1);
      }
      if (k == 0 && j == 0) {
        if (!add_segment(mc, 0, 0, p)) return end_walk(-1);
        first = mc;
        // Entry 0 starts at 0 whatever the cached context held.
        if (use_segment(0, p) < 0) {
          if (fmt_movie_t* m = movie_of(mc)) m->invalid = 1;
          return end_walk(-1);
        }
        g = audio_gap(mc);
        e = last_frame_end(mc);
        a = e + g;
        continue;
      }
      if (d.seg_count) d.seg_kind[d.seg_count - 1] = j == 0 ? KIND_ITEM_END : KIND_SPLIT;
      ensure_parsed(mc, p);
      if (!add_segment(mc, e, a, p)) {
        full = true;
        break;
      }
      (void)first;
      e += last_frame_end(mc);
      a = e + g;
    }
    if (full) {
      d.item_count = k + 1;
      break;
    }
    if (plist && k + 1 < d.item_count) {
      const mw_arg nx[3] = {mw_arg_of(item), 64, mw_arg_of(&mark)};
      if (QMV_plist_cmd(0xbd00101e, mw_arg_of(nx), 0) < 0) {
        d.item_count = k + 1;
        break;
      }
    }
  }
  if (d.seg_count) d.seg_kind[d.seg_count - 1] = d.seg_count == 1 ? KIND_ONLY : KIND_LAST;
  if (fmt_movie_t* m = movie_of(d.cur)) m->seg_mode = d.seg_kind[0];
  return end_walk(0);
}

int plyr_video_demux_select_segment(uint64_t time, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  if (d.seg_count <= 1) return 0;
  uint32_t pick = 0;
  for (uint32_t i = 0; i < d.seg_count; ++i)
    if (d.seg_start[i] + 100 <= time) pick = i;
  if (pick + 1 == d.cur_seg) return 0;
  close_segment(p);
  use_segment(pick, p);
  return 1;
}

int plyr_video_demux_check_eos(uint32_t mode, uint32_t sub, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  fmt_movie_t* m = movie_of(d.cur);
  if (m == nullptr) return 0;
  if (!(m->next_vts == MAX_TIMESTAMP && m->next_ats == MAX_TIMESTAMP && !m->invalid)) return 0;
  d.stream_state = 1;
  if (!m->valid) {
    const uint64_t t = plyr_video_get_vpts(1, p);
    post_flow(PLYR_CMD_EOS, p, t, sub, true);
    printk("DMGR: demux eos %lld", (long long)t);
    return 0;
  }
  const bool fwd = plyr_video_direction(p) == 0;
  const uint32_t i = d.cur_seg - 1;
  if (fwd) {
    const uint64_t t = d.seg_start[i] + last_frame_end(d.cur);
    if (d.cur_seg >= d.seg_count) {
      post_flow(PLYR_CMD_EOS, p, t, sub, true);
      printk("DMGR: demux eos %lld", (long long)t);
      return 0;
    }
    printk("DMGR: demux cross split files -- %lld", (long long)t);
    if (d.seg_kind[i] == KIND_ITEM_END) {
      printk("DMGR: snd PMSG_VIDEO_PLIST_EOS to pbmgr");
      post_flow(PMSG_VIDEO_PLIST_EOS, p, t, sub, true);
    }
    close_segment(p);
    use_segment(i + 1, p);
    fmt_movie_t* n = movie_of(d.cur);
    if (d.resume_set && n) {
      if (uint64_t(n->vdts_off) == d.resume_off) {
        printk("DMGR: plyr_video_demux_check_eos, assign vno as %d, cur vdts_off %lld", int(d.resume_vno),
               (long long)n->vdts_off);
        d.resume_set = 0;
        n->cur_frame = d.resume_vno;
        n->feed_state = d.resume_w1;
        n->bw_run_start = d.resume_w2;
        if (d.resume_vno >= n->vcount) {
          printk("DMGR: vno = vcfno, assign vdts as MAX_TIMESTAMP");
          n->next_vts = MAX_TIMESTAMP;
        }
      } else {
        printk("DMGR: cur vdts_off %lld != %lld, assign vdts as MAX_TIMESTAMP", (long long)n->vdts_off,
               (long long)d.resume_off);
        n->next_vts = MAX_TIMESTAMP;
      }
    }
    (void)mode;
    return 0;
  }
  if (d.cur_seg <= 1) {
    const uint64_t t = d.seg_start[0] + frame_end(d.cur, 0);
    post_flow(PLYR_CMD_EOS, p, t, sub, true);
    printk("DMGR: demux eos %lld", (long long)t);
    return 0;
  }
  printk("DMGR: demux cross split files -- %lld", (long long)d.seg_start[i]);
  close_segment(p);
  use_segment(i - 1, p);
  process(p, 0xf, d.seg_start[i - 1] + last_frame_end(d.cur));
  process(p, 0xd, d.mode);
  return 0;
}

uint32_t plyr_video_demux_update_bits_fifo(uint32_t mode, uint32_t n, plyr_video_t* p) {
  fmt_movie_t* m = movie_of(p->dm.cur);
  if (m == nullptr || p->vobj <= 0) return 0;
  const uint32_t obj = uint32_t(p->vobj);
  const uint32_t w = get_bitsbuffer_wp(obj);
  uint32_t sub = 0;
  const uint32_t s = plyr_video_state(p);
  const bool fwd = plyr_video_direction(p) == 0;
  switch (s) {
    case PLYR_V_PLAY: sub = m->audio_type == 0 ? 0x10001u : uint32_t(FMT_OP_FORWARD); break;
    case PLYR_V_PAUSE: sub = fwd ? (mode | 0x10000u) : (mode | 0x20000u); break;
    case PLYR_V_FWD_SCAN: sub = mode | 0x10000u; break;
    case PLYR_V_BWD_SCAN: sub = mode | 0x20000u; break;
    default: return 0;
  }
  const int got = process(p, sub, n);
  if (got > 0) {
    if (iav_get_dec_state_locked() != 1)
      printk("update bits fifo in wrong dsp state %d", int(iav_get_dec_state_locked()));
    // The write mark is the last byte announced before (the object's write
    // pointer names its last byte written): the new bytes follow it.
    if (p->dm.write_mark != w) printk("0x5006 start %x != end %x + 1 ", unsigned(w + 1), unsigned(p->dm.write_mark));
    if (!p->arm_dec) {
      const uint32_t next = w == get_bitbuffer_limit(obj) ? get_bitbuffer_base(obj) : w + 1;
      iavobj_copy_bits(obj, next, uint32_t(got));
    }
  }
  p->dm.write_mark = get_bitsbuffer_wp(obj);
  return sub;
}

namespace {

// The seek payload's time: {high word, low word}.
uint64_t payload_time(uint32_t word) {
  auto* b = static_cast<uint32_t*>(plyr_block_of(word));
  if (b == nullptr) return 0;
  const uint64_t t = uint64_t(b[0]) << 32 | b[1];
  plyr_mpl_free(b);
  return t;
}

void clear_resume(plyr_video_t* p) {
  if (p->dm.resume_set) printk("DMGR: Reset resume a related values.");
  p->dm.resume_set = 0;
}

void resume_a(uint32_t code, uint64_t time, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  d.stream_state = 0;
  fmt_movie_t* m = movie_of(d.cur);
  if (!d.resume_set && m) {
    // The position in the segment left: its frame number and the feeder's
    // two words, given back when play comes back to it.
    d.resume_off = uint64_t(m->vdts_off);
    d.resume_vno = m->cur_frame;
    d.resume_w1 = m->feed_state;
    d.resume_w2 = m->bw_run_start;
  }
  if (plyr_video_demux_select_segment(time, p)) {
    fmt_movie_t* n = movie_of(d.cur);
    printk(code == PLYR_DMX_RESUME_FAKE ? "DMGR: Fake RESUNE A, rem vno as %d, vdts off as %lld"
                                        : "DMGR: RESUNE A, rem vno as %d, vdts off as %lld",
           int(d.resume_vno), (long long)d.resume_off);
    if (n) n->next_vts = MAX_TIMESTAMP;
    d.resume_set = 1;
  }
  m = movie_of(d.cur);
  const bool audio = m && m->audio_type != 0;
  if (m && (code == PLYR_DMX_RESUME_FAKE || !audio)) m->next_ats = MAX_TIMESTAMP;
  if (code == PLYR_DMX_RESUME && audio) process(p, 0xb, time);
  check_error(p);
  plyr_video_demux_check_eos(0x100, 5, p);
}

// Decoder error reports: macroblock errors and missing start codes are
// counted against the limits and reported once; any other status every
// time.
void dec_error(uint32_t status, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  if (status == 0x1c || status == 1) {
    if (d.error_reported) return;
    ++d.error_events;
    const uint8_t* st = iav_dec_status();
    uint32_t total = 0;
    if (st) std::memcpy(&total, st + 0x28, 4);
    const char* what = status == 0x1c ? "MB" : "NO_4BYTEHEADER";
    if (total > d.mb_error_limit || d.error_events > d.error_event_limit) {
      printk("DMGR: Detected %s error from ucode, send DSP_RUN_TIME_ERROR msg", what);
      plyr_stmgr_send(DSP_RUN_TIME_ERROR, p->instance, 0);
      d.error_reported = 1;
    } else {
      printk("DMGR: Detected %s error from ucode, count %d, total errors %d", what, int(d.error_events), int(total));
    }
  } else if (status == 0x80000000u) {
    if (d.error_reported) return;
    printk("DMGR: Detected run time error status 0x%x from ucode", unsigned(status));
    d.error_reported = 1;
  } else {
    printk("DMGR: Detected run time error status 0x%x from ucode, send DSP_RUN_TIME_ERROR msg", unsigned(status));
    plyr_stmgr_send(DSP_RUN_TIME_ERROR, p->instance, 0);
  }
}

void feed_request(uint32_t code, uint32_t n, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  fmt_movie_t* m = movie_of(d.cur);
  if (d.adopted != d.generation || d.stream_state != 0 || m == nullptr || m->invalid) return;
  if (p->arm_dec && dec_bits_fifo_space() < n) return;
  if (code == PLYR_NOTE_FEED && d.feed_count < 2) ++d.feed_count;
  // The decoder asks again only once it has decoded what it was given: a
  // request that ends its segment short of its pictures (the segment's
  // last sound stored behind its last picture) goes on in the next
  // segment, or the decoder would wait for pictures no one feeds it.
  for (uint32_t left = n, steps = 0; left > 0 && steps <= d.seg_count; ++steps) {
    const uint32_t seg = d.cur_seg;
    const uint32_t sub = plyr_video_demux_update_bits_fifo(d.mode, left, p);
    const int32_t got = sub != 0 ? g_last_result : 0;
    check_error(p);
    plyr_video_demux_check_eos(d.mode, sub, p);
    if (got < 0 || uint32_t(got) >= left || d.cur_seg != seg + 1 || d.stream_state != 0) break;
    left -= uint32_t(got);
    const fmt_movie_t* next = movie_of(d.cur);
    if (next == nullptr || next->invalid) break;
  }
}

}  // namespace

int plyr_video_demux_func(uint32_t code, uint32_t arg, plyr_video_t* p) {
  plyr_vdmux_t& d = p->dm;
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  switch (code) {
    case PLYR_DMX_CLOSE:
      d.stream_state = 2;
      close_segment(p);
      if (d.demuxer) QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&d.demuxer), 0);
      d.demuxer = nullptr;
      d.cur = nullptr;
      done();
      break;
    case PLYR_DMX_PLAY:
    case PLYR_DMX_FWD:
    case PLYR_DMX_BWD: {
      const uint32_t sub = code == PLYR_DMX_PLAY  ? uint32_t(FMT_OP_FORWARD)
                           : code == PLYR_DMX_FWD ? (d.mode | 0x10000u)
                                                  : (d.mode | 0x20000u);
      if (d.stream_state == 0) {
        const uint32_t obj = uint32_t(p->vobj);
        process(p, sub, arg);
        check_error(p);
        plyr_video_demux_check_eos(d.mode, code == PLYR_DMX_PLAY ? 5u : sub, p);
        d.write_mark = get_bitsbuffer_wp(obj);
      } else {
        g_last_result = 0;
      }
      done();
      break;
    }
    case PLYR_DMX_RESUME_FAKE:
    case PLYR_DMX_RESUME:
      resume_a(code, payload_time(arg), p);
      done();
      break;
    case PLYR_DMX_AUDIO_FAIL:
      printk("DMGR: Detected run time error from audio...");
      plyr_stmgr_send(PLYR_AUDIO_RUN_TIME_ERROR, p->instance, 0);
      break;
    case PLYR_DMX_SYNC:
      d.adopted = d.generation;
      done();
      break;
    case PLYR_DMX_OPEN: {
      auto* b = static_cast<uint32_t*>(plyr_block_of(arg));
      const char16_t* name = b ? static_cast<const char16_t*>(plyr_block_of(b[0])) : nullptr;
      const uint32_t format = b ? b[1] : 0;
      plyr_mpl_free(b);
      std::memcpy(d.binding, &p->open.stream_a, sizeof d.binding);
      d.binding[2] = p->open.stream;
      if (name) plyr_video_demux_open(name, format, p);
      clear_resume(p);
      if (d.cur) check_error(p);
      done();
      break;
    }
    case PLYR_DMX_MODE:
      d.mode = arg;
      done();
      break;
    case PLYR_DMX_SEEK_FWD:
    case PLYR_DMX_SEEK_BWD: {
      const uint64_t t = payload_time(arg);
      d.stream_state = 0;
      plyr_video_demux_select_segment(t, p);
      if (code == PLYR_DMX_SEEK_FWD) {
        process(p, FMT_OP_FW_TIME_SEARCH, t);
        process(p, 0xc, d.mode);
      } else {
        process(p, 0xf, t);
        process(p, 0xd, d.mode);
      }
      check_error(p);
      clear_resume(p);
      done();
      break;
    }
    case PLYR_NOTE_FEED: feed_request(code, arg, p); break;
    case PLYR_NOTE_FEED4: feed_request(code, 4, p); break;
    case PLYR_NOTE_EOS: post_flow(PLYR_CMD_EOS, p, 0, 0, false); break;
    case PLYR_NOTE_PLIST_EOS: post_flow(PMSG_VIDEO_PLIST_EOS, p, 0, 0, false); break;
    case PLYR_NOTE_DEC_ERROR: dec_error(arg, p); break;
    default: break;
  }
  mw_flag_set(PLYR_FLG_DMGR);
  return 0;
}

int plyr_video_demux_query(uint32_t code, mw_arg param, plyr_video_t* p) {
  const auto* b = mw_ptr<const mw_arg>(param);
  if (b == nullptr) return -1;
  if (code == PLYR_FUNC_SEG_START) {
    auto* out = mw_ptr<uint64_t>(b[1]);
    const uint64_t t = plyr_video_demux_item_start(uint32_t(b[0]), p);
    if (out) *out = t;
    return t == ~0ull ? -1 : 0;
  }
  if (code == PLYR_FUNC_SEG_NAME) return plyr_video_demux_item_name(uint32_t(b[0]), mw_ptr<char16_t>(b[1]), p);
  return -1;
}

int plyr_video_demux_check_error(plyr_video_t* p) { return check_error(p); }
uint32_t plyr_video_demux_state(plyr_video_t* p) { return p->dm.stream_state; }
int32_t plyr_video_demux_last_result() { return g_last_result; }

namespace {

// The first segment of item n (seg_count when there is none).
uint32_t item_first_seg(uint32_t n, const plyr_vdmux_t& d) {
  if (n == 0) return d.seg_count ? 0 : d.seg_count;
  uint32_t ends = 0;
  for (uint32_t i = 0; i < d.seg_count; ++i)
    if (d.seg_kind[i] == KIND_ITEM_END && ++ends == n) return i + 1 < d.seg_count ? i + 1 : d.seg_count;
  return d.seg_count;
}

}  // namespace

uint64_t plyr_video_demux_item_start(uint32_t n, plyr_video_t* p) {
  if (n >= p->dm.item_count) return ~0ull;
  const uint32_t i = item_first_seg(n, p->dm);
  return i < p->dm.seg_count ? p->dm.seg_start[i] : ~0ull;
}

uint32_t plyr_video_demux_item_of(uint64_t time, plyr_video_t* p) {
  uint32_t item = 0;
  for (uint32_t n = 1; n < p->dm.item_count; ++n) {
    const uint64_t s = plyr_video_demux_item_start(n, p);
    if (s != ~0ull && s <= time) item = n;
  }
  return item;
}

uint64_t plyr_video_demux_item_end(uint64_t time, plyr_video_t* p) {
  const uint32_t item = plyr_video_demux_item_of(time, p);
  if (item + 1 < p->dm.item_count) return plyr_video_demux_item_start(item + 1, p);
  const uint32_t last = p->dm.seg_count ? p->dm.seg_count - 1 : 0;
  return p->dm.seg_count ? p->dm.seg_start[last] + last_frame_end(p->dm.seg_ctx[last]) : 0;
}

int plyr_video_demux_item_has_audio(uint64_t time, plyr_video_t* p) {
  const uint32_t i = item_first_seg(plyr_video_demux_item_of(time, p), p->dm);
  if (i >= p->dm.seg_count) return 0;
  const fmt_movie_t* m = movie_of(p->dm.seg_ctx[i]);
  return m && m->audio_type != 0 ? 1 : 0;
}

int plyr_video_demux_item_name(uint32_t n, char16_t* name, plyr_video_t* p) {
  if (name == nullptr) return -1;
  name[0] = 0;
  if (n >= p->dm.item_count) return -1;
  const uint32_t i = item_first_seg(n, p->dm);
  if (i >= p->dm.seg_count || p->dm.seg_ctx[i] == nullptr) return -1;
  wstr_ncpy(name, p->dm.seg_ctx[i]->name, 63);
  return 0;
}

uint64_t plyr_video_demux_last_video_end(plyr_video_t* p) {
  if (p->dm.seg_count == 0) return 0;
  const uint32_t i = p->dm.seg_count - 1;
  return p->dm.seg_start[i] + last_frame_end(p->dm.seg_ctx[i]);
}

uint64_t plyr_video_demux_first_video_end(plyr_video_t* p) {
  return p->dm.seg_count ? p->dm.seg_start[0] + frame_end(p->dm.seg_ctx[0], 0) : 0;
}

uint64_t plyr_video_demux_last_audio_end(plyr_video_t* p) {
  if (p->dm.seg_count == 0) return 0;
  const uint32_t i = p->dm.seg_count - 1;
  FMT_MOVIE_CTX* mc = p->dm.seg_ctx[i];
  const fmt_movie_t* m = movie_of(mc);
  if (m == nullptr || m->acount == 0) return 0;
  return p->dm.seg_start[i] + uint64_t(double(m->acount) * m->aframe_dur);
}

int plyr_video_demux_new_generation(plyr_video_t* p) {
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  ++p->dm.generation;
  mw_flag_set(PLYR_FLG_DMGR);
  dly_tsk(17);
  return 0;
}

int plyr_video_demux_sync(plyr_video_t* p) { return plyr_video_demux_request(PLYR_DMX_SYNC, 0, p); }

int plyr_video_demux_request(uint32_t code, uint32_t arg, plyr_video_t* p) {
  // The DeMux Manager runs below the callers (the FLOW CTRL Manager), so
  // the completion cannot come between the post and the wait.
  plyr_dmgr_send(code, p->instance, arg);
  mw_flag_clear_wait(PLYR_FLG_DMGR_DONE);
  return 0;
}

uint32_t plyr_time_block(uint64_t time) {
  void* b = nullptr;
  if (mw_plyr_mpl_hdlr(8, &b) != 0) return 0;
  auto* w = static_cast<uint32_t*>(b);
  w[0] = uint32_t(time >> 32);
  w[1] = uint32_t(time);
  return dram_bus(b);
}

// The DeMux Manager may be feeding the rings while it waits for the card:
// they are emptied once that feed is done (holding its flag), or the feed
// would announce to the DSP a range from the write pointer it read before
// the flush to the one after, around the whole ring.
int plyr_demux_reset_bufs(plyr_video_t* p) {
  const fmt_movie_t* m = plyr_video_movie(p);
  const uint32_t n = m == nullptr ? 0 : (m->audio_type != 0 ? 2u : 1u);
  const int32_t objs[2] = {p->vobj, p->aobj};
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  for (uint32_t i = 0; i < n; ++i) {
    mw_ext_cmd(0xc600100c, p->ext_chan[i], 0);
    if (objs[i] > 0) iavobj_flush(uint32_t(objs[i]));
  }
  mw_flag_set(PLYR_FLG_DMGR);
  return 0;
}
