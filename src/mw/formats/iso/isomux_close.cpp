// Closing an ISO movie: the GOP and tail cuts, the last index entries, and
// the moov written into the head (whole clusters inserted after the first
// one when it does not fit), the mdat size patched.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/drivers/rtc.h"

namespace {

constexpr uint32_t kCloseBuf = 8 * 1024;

// Takes the counts and index positions back to the snapshot, so pictures and audio added after it
// drop out of the tables. It has to run before flush_rest(), which writes by these positions.
void gop_cut(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  const iso_gop_snap_t& s = c->snap;
  m->vcount = s.vcount;
  m->acount = m->audio_type ? s.acount : 0;
  c->kcount = s.kcount;
  m->vbuf = s.vbuf;
  m->abuf = m->audio_type ? s.abuf : 0;
  c->kbuf = s.kbuf;
  // A snapshot without pictures empties the movie: the audio goes too, and the regions return to
  // their start.
  if (s.vcount == 0) m->acount = m->abuf = 0;
  if (m->acount > s.acount) m->acount = s.acount;
  for (uint32_t i = 0; i < ISO_REGIONS; ++i) {
    const uint32_t snap = s.vcount == 0 ? c->start[i] : s.cur[i];
    // A position that moved since the snapshot means the buffer was written out in between, so the
    // entries up to the snapshot are already in the index file. The mark stops put_region() from
    // writing the newer buffer contents over them.
    if (c->cur[i] != snap) c->in_file[i] = 1;
    c->cur[i] = snap;
  }
  for (uint32_t i = 0; i < FMT_MOVIE_MISC_MAX; ++i) {
    m->misc[i].buf_count = s.misc_buf[i];
    m->misc[i].total_count = s.misc_total[i];
  }
}

// The region's buffered entries at its offset, unless the GOP cut marked it.
int put_region(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t reg, uint32_t n) {
  if (c->in_file[reg] || n == 0) return 0;
  const int r = fmt_idxfile_write(c->cur[reg], n, m->index_buffer + kIsoBufOffset[reg], m->idx, m->idx_func);
  // The position moves only after a good write, so it keeps marking the end of the entries that
  // reached the index file.
  if (r >= 0) c->cur[reg] += n;
  return r;
}

// Writes the entries still in memory to their regions, so the index file holds complete tables
// before count_sync() or the moov writers read them. Entries are 4 bytes except ctts with 8. The
// two regions of a misc track lie next to each other, hence the step of 2. The first failure ends
// the work and is returned.
int flush_rest(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  int r = 0;
  if (m->audio_type) {
    r = put_region(c, m, ISO_R_ASIZE, 4 * m->abuf);
    if (r >= 0) r = put_region(c, m, ISO_R_APOS, 4 * m->abuf);
  }
  if (r >= 0 && m->video_present) {
    r = put_region(c, m, ISO_R_VSIZE, 4 * m->vbuf);
    if (r >= 0) r = put_region(c, m, ISO_R_VPOS, 4 * m->vbuf);
    if (r >= 0) r = put_region(c, m, ISO_R_SYNC, 4 * c->kbuf);
    if (r >= 0) r = put_region(c, m, ISO_R_CTTS, 8 * m->vbuf);
  }
  for (uint32_t i = 0; r >= 0 && i < m->misc_count; ++i) {
    r = put_region(c, m, ISO_R_M0SIZE + 2 * i, 4 * m->misc[i].buf_count);
    if (r >= 0) r = put_region(c, m, ISO_R_M0POS + 2 * i, 4 * m->misc[i].buf_count);
  }
  return r;
}

// The number of sync samples whose sample number is at most n.
int count_sync(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t n, uint32_t* out) {
  const uint32_t total = c->kcount;
  // Without an index file the whole table is in memory. Both searches walk back from the end and
  // rely on ascending sample numbers: with sync samples 1, 16, 31, 46 and n = 40 the result is 3.
  if (!c->idx_in_file) {
    uint32_t k = total;
    while (k > 0 && load_be32(m->index_buffer + kIsoBufOffset[ISO_R_SYNC] + 4 * (k - 1)) > n) --k;
    *out = k;
    return 0;
  }
  void* raw = nullptr;
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, &raw, 512) != 0) {
    printk("fmt_isomux_close(): Cannot get HEAP");
    return -1;
  }
  auto* b = static_cast<uint8_t*>(blk);
  uint32_t k = total;
  // No multiple of 512 has this value, so the first pass always reads a block.
  uint32_t loaded = 0xffffffffu;
  int r = 0;
  while (k > 0) {
    const uint32_t off = c->start[ISO_R_SYNC] + 4 * (k - 1);
    // Reads whole 512-byte units and keeps the last one, so walking back over neighbouring entries
    // costs one read for up to 128 of them.
    const uint32_t unit = off / 512 * 512;
    if (unit != loaded) {
      r = m->idx_func->read(m->idx, unit, 512, b);
      if (r < 0) {
        printk("fmt_isomux_close(): detect index read error.");
        break;
      }
      loaded = unit;
    }
    if (load_be32(b + (off - unit)) <= n) break;
    --k;
  }
  mw_mpl_rel(MW_POOL_GENERAL, raw);
  *out = k;
  return r < 0 ? r : 0;
}

// Shortens the video by about cut_msec in whole groups of M pictures, then takes the same span off
// the audio and misc tracks. Only the counts change; the media data stays in the file.
int tail_cut(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  const uint32_t cms = c->cut_msec;
  const double d = m->vframe_dur;
  const uint32_t M = m->M ? m->M : 1;
  if (cms == 0 || d <= 0) return 0;
  // The cut in pictures, brought to a multiple of M. With 1000 ms, d = 3003 and M = 3, 29.97 + 3
  // is cut to 32 and then to 30.
  uint32_t q = static_cast<uint32_t>(cms * 90 / d + M);
  q = q / M * M;
  // The pictures past the last whole group, dropped as well so that the video ends on a group
  // boundary: 100 pictures with M = 3 give r = 1, and 100 - 31 = 69 remain. With a gop_offset the
  // first picture stands alone, so r is 0 and 70 = 1 + 69 remain.
  const uint32_t r = (m->vcount + (m->gop_offset != 0 ? M - 1 : 0)) % M;
  // The pictures in half a second at 90 kHz. A movie that would not keep more than this is left
  // uncut.
  const uint32_t half = static_cast<uint32_t>(45000 / d);
  if (q + r + half >= m->vcount) return 0;
  const uint32_t old = m->vcount;
  m->vcount -= q + r;
  // The other tracks lose the same span as the video (q + r pictures).
  q += r;
  printk("===>Cut last %d msec, vcfno %d -> %d", static_cast<int>(cms), static_cast<int>(old),
         static_cast<int>(m->vcount));
  if (m->idr_interval == 0) {
    printk("===>Cut last %d msec, kcfno %d == 1", static_cast<int>(cms), static_cast<int>(c->kcount));
  } else {
    uint32_t k = 0;
    // The sync table must not name a picture past the new end, so its count is taken again from
    // the reduced vcount.
    if (count_sync(c, m, m->vcount, &k) < 0) return -1;
    printk("===>Cut last %d msec, kcfno %d -> %d, key frm %d", static_cast<int>(cms), static_cast<int>(c->kcount),
           static_cast<int>(k), static_cast<int>(k));
    c->kcount = k;
  }
  if (m->audio_type && m->aframe_dur > 0) {
    // Rounded down, so the audio loses no more than the video: 31 pictures of 3003 ticks and audio
    // frames of 1920 give 48.49, hence 48. A cut that would take every frame is not made.
    const uint32_t a = static_cast<uint32_t>(q * d / m->aframe_dur);
    if (a < m->acount) {
      printk("===>Cut last %d msec, acfno %d -> %d", static_cast<int>(cms), static_cast<int>(m->acount),
             static_cast<int>(m->acount - a));
      m->acount -= a;
    }
  }
  for (uint32_t i = 0; i < m->misc_count; ++i) {
    fmt_misc_track_t& t = m->misc[i];
    if (t.sample_duration == 0) continue;
    const uint32_t n = static_cast<uint32_t>(q * d / t.sample_duration);
    if (n < t.total_count) {
      printk("===>Cut last %d msec, mcfno[%d] %d -> %d", static_cast<int>(cms), static_cast<int>(i),
             static_cast<int>(t.total_count), static_cast<int>(t.total_count - n));
      t.total_count -= n;
    }
  }
  return 0;
}

void audio_discard(fmt_movie_t* m) {
  const uint32_t a = isomux_module.audio_discard_ms;
  if (a == 0 || !m->audio_type || m->audio_spf == 0) return;
  // Whole audio frames within the time, worked out in 64 bits: 100 ms at 48000 Hz with 1024
  // samples a frame is 4.69, so 4 frames go. If that would leave nothing, the audio is kept as it
  // is.
  const uint32_t k = static_cast<uint32_t>(uint64_t(a) * m->audio_rate / (uint64_t(m->audio_spf) * 1000));
  if (k < m->acount) {
    printk("@@@@Cut last %d msec, acfno %d -> %d", static_cast<int>(a), static_cast<int>(m->acount),
           static_cast<int>(m->acount - k));
    m->acount -= k;
  } else {
    printk("@@@acfno %d < discard aud frms %d!!! No discard!!!", static_cast<int>(m->acount), static_cast<int>(k));
  }
}

// Every end of a close: the index closed, the buffers given back, the
// context zeroed. A close that could not finish the file (the card pulled,
// a write that failed) leaves an index that holds a snapshot open, so the
// repair at the next mount of the card rebuilds the movie from it.
int finish(FMT_CONTEXT* h, ctx_fmt_isomux_t* c, fmt_movie_t* m, int r) {
  // On success the index is closed in any case; after a failure it is closed only if nothing was
  // written to it.
  if (m->idx_func && (r == 0 || !c->idx_written)) m->idx_func->close(m->idx);
  iso_release_readback(m);
  c->moov_size = 0;
  *c = ctx_fmt_isomux_t{};
  h->inst = nullptr;
  // Gives back the mutex taken in fmt_isomux_close(). The context has been zeroed by now, so
  // callers return at once and no longer use it.
  unl_mtx(isomux_module.mutex);
  return r;
}

}  // namespace

// Writes the head of a closed ISO file: ftyp, moov, the free filler and
// the mdat size. cs the cluster size; end the file's end after insertion.
int isomux_write_head(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t cs, uint32_t S, const char* who) {
  const uint32_t F = isomux_ftyp_size(c->type);
  const uint32_t p = c->inserted;
  // The space between the end of the moov contents and the end of the head, including the 4 bytes
  // of the mdat size word. With cs = 32768, p = 0, F = 32 and S = 20000, f is 12736: the moov is
  // given 32732 bytes, its filler takes 12732, and both end at 32764.
  const uint32_t f = cs + p - F - S;
  const STREAM_DESC* s = m->p_sink;
  // Opened for update, so the media data already in the file is kept while the head is
  // overwritten.
  if (s->open(m->sink, m->name, u"r+") != 0) {
    char name[FMT_MOVIE_NAME_UNITS];
    iso_name_text(m->name, name, sizeof name);
    printk("%s: Cannot open file %s.", who, name);
    return -1;
  }
  int r = isomux_put_header(c->type, s, m->sink, 1);
  if (r >= 0)
    r = c->type == ISOMUX_MOV ? fmt_movmux_put_moov(c, m, s, m->sink, S + f - 4)
                              : fmt_mp4mux_put_moov(c, m, s, m->sink, S + f - 4);
  // The filler is either absent or needs at least 8 bytes for its header. The close asks
  // iso_grow_head() for S + 9 bytes so that there is room for it.
  if (r >= 0 && f - 4 != 0) {
    r = put_be32(s, m->sink, f - 4);
    if (r >= 0) r = put_be32(s, m->sink, 0x66726565);  // 'free'
    if (r >= 0 && f > 12) r = put_zeros(s, m->sink, f - 12);
  }
  // Checks the calculated size against the bytes really written before the mdat size goes in. A
  // mismatch would put that word in the wrong place, so the close fails instead.
  if (r >= 0 && s->position(m->sink) != cs + p - 4) {
    printk("%s: moov size %u does not match the bytes written", who, static_cast<unsigned>(S));
    r = -1;
  }
  // The mdat box runs from its size word to the end of the file, with end_pos already moved by the
  // inserted clusters. Its type, written at open, follows directly and is left alone.
  if (r >= 0) r = put_be32(s, m->sink, static_cast<uint32_t>(m->end_pos - (cs + p - 4)));
  // The file is closed after a failed write too, and the write error takes precedence over the
  // close result.
  const int cr = s->close(m->sink);
  return r < 0 ? r : cr;
}

int fmt_isomux_close(FMT_CONTEXT* h, uint32_t type) {
  (void)type;
  isomux_module_t& mod = isomux_module;
  fmt_movie_t* m = isomux_movie(h);
  ctx_fmt_isomux_t* c = isomux_ctx(h);
  if (m == nullptr || c == nullptr || !mod.inited) {
    printk("fmt_isomux_close ctx is NULL");
    return isomux_fail(FMT_E_NO_CTX);
  }
  loc_mtx(mod.mutex);
  printk("closing mp4..");
  const uint32_t t0 = iso_now_ms();
  // Both timestamps must have reached the end mark. This return keeps the context and the open
  // file, so the close can be called again once the streams have ended.
  if (m->vdts != MAX_TIMESTAMP || m->adts != MAX_TIMESTAMP) {
    printk("ISOMUX: vdts %llx adts %llx != MAX_TIMESTAMP", static_cast<unsigned long long>(m->vdts),
           static_cast<unsigned long long>(m->adts));
    unl_mtx(mod.mutex);
    return isomux_fail(FMT_E_NOT_ENDED);
  }
  if (mod.mtime_at_close) {
    TM tm{};
    sys_get_time(&tm);
    // MP4 times count from 1904; the constant is the number of seconds from there to 1970.
    c->mtime = time_to_seconds(&tm) + 2082844800u;
  }
  if (c->gop_cut) gop_cut(c, m);
  if (c->idx_in_file) {
    const int r = flush_rest(c, m);
    if (r < 0) {
      printk("fmt_isomux_close(): Detect index write error");
      m->error = 1;
      isomux_fail(FMT_E_INDEX);
      return finish(h, c, m, r);
    }
  }
  if (m->cut_enable) {
    if (tail_cut(c, m) < 0) {
      m->error = 1;
      isomux_fail(FMT_E_CLOSE);
      return finish(h, c, m, -1);
    }
    audio_discard(m);
  }
  // Takes off a single audio frame when the audio runs longer than the video, using the counts
  // left by the cuts above.
  if (m->audio_type && m->acount > 0 && m->acount * m->aframe_dur > m->vcount * m->vframe_dur && m->video_present &&
      !m->split_close) {
    printk("audio duration > video duraion, acfno --");
    --m->acount;
  }
  // The padding leaves the parameter set lengths before the moov size is calculated, as the avcC
  // size is built from them.
  if (!(c->align & ISOMUX_ALIGN_KEEP_PS_PAD)) {
    c->sps_len -= c->sps_pad;
    c->pps_len -= c->pps_pad;
    c->sps_pad = c->pps_pad = 0;
  }
  FF_STAT st{};
  if (ff_fstat(m->name, &st) != 0) {
    printk("ISOMUX: File didn't exist. Card removed.");
    m->p_sink->close(m->sink);
    isomux_fail(FMT_E_CLOSE);
    return finish(h, c, m, -1);
  }
  // The end of the media data must be read while the sink is still open; the mdat size is worked
  // out from it.
  m->end_pos = m->p_sink->position(m->sink);
  printk("Before insert, p_movie->end_pos=%u", static_cast<unsigned>(m->end_pos));
  if (m->p_sink->close(m->sink) != 0) {
    printk("fmt_isomux_close(): p_sink->close() fail.");
    isomux_fail(FMT_E_CLOSE);
    return finish(h, c, m, -1);
  }
  if (m->p_sink->func != nullptr && m->p_sink->func(MW_STREAM_WAIT_FREE, mw_arg_of(m->name), 0) != 0) {
    printk("fmt_isomux_close(): p_sink->func(MW_STREAM_WAIT_FREE) fail.");
    // A failed wait only marks the movie; the close goes on and still writes the head.
    m->error = 1;
  }
  // The tables are read back from the index file through a buffer: the
  // heap one when the recording asked for it, else a small one for the close.
  if (c->idx_in_file && m->readback == nullptr && iso_take_readback(m, kCloseBuf, false) != 0) {
    printk("fmt_isomux_close(): Cannot get HEAP");
    isomux_fail(FMT_E_HEAP);
    return finish(h, c, m, -1);
  }
  const uint32_t cs = iso_cluster_size();
  const uint32_t F = isomux_ftyp_size(c->type);
  // Runs after the last change to the counts, because the writers use the box sizes this call
  // leaves in the context.
  const uint32_t S = c->type == ISOMUX_MOV ? fmt_movmux_calc_moov_size(c, m) : fmt_mp4mux_calc_moov_size(c, m);
  c->moov_size = S;
  uint32_t p = 0;
  if (cs == 0 || iso_grow_head(m->name, S + 9, cs - F - 4, cs, &p, "fmt_isomux_close()") != 0) {
    m->error = 1;
    isomux_fail(FMT_E_CLOSE);
    return finish(h, c, m, -1);
  }
  c->inserted = p;
  // The insertion moved the media data towards the end by p bytes, so its end moves by the same
  // amount.
  m->end_pos += p;
  const int r = isomux_write_head(c, m, cs, S, "fmt_isomux_close()");
  if (r < 0) {
    printk("fmt_isomux_close(): Detect write error");
    m->error = 1;
    isomux_fail(FMT_E_CLOSE);
    return finish(h, c, m, r);
  }
  printk("ISO muxer takes %d ms to close the ISO file", static_cast<int>(iso_now_ms() - t0));
  return finish(h, c, m, 0);
}
