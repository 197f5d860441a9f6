// The AVI muxer's close: the last index entries to the temporary index
// file, the cut of the tail, the head inserted in front as whole clusters,
// the headers, the standard indexes and the extension RIFF's sizes.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/avi/avimux_int.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_util.h"

namespace {

avimux_module_t& mod = avimux_module;

int post(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

int flush_waiting(fmt_movie_t* m, avimux_ctx* c) {
  struct Area {
    uint32_t region, area, bytes;
  };
  const Area areas[] = {
      {AVI_R_VIDEO, AVI_IB_VIDEO, 8 * m->vbuf},
      {AVI_R_CTS, AVI_IB_CTS, c->priv ? 4 * c->cwait : 0},
      {AVI_R_KEY, AVI_IB_KEY, c->priv ? 4 * c->kwait : 0},
      {AVI_R_AUDIO, AVI_IB_AUDIO, 8 * m->abuf},
      {AVI_R_MISC0, AVI_IB_MISC, c->misc_count > 0 ? 8 * m->misc[0].buf_count : 0},
      {AVI_R_MISC1, AVI_IB_MISC + 4096, c->misc_count > 1 ? 8 * m->misc[1].buf_count : 0},
  };
  for (const Area& a : areas) {
    if (a.bytes == 0) continue;
    const int r = fmt_idxfile_write(c->wp[a.region], a.bytes, m->index_buffer + a.area, m->idx, m->idx_func);
    if (r < 0) return r;
    c->wp[a.region] += a.bytes;
  }
  m->vbuf = m->abuf = 0;
  c->cwait = c->kwait = 0;
  for (auto& t : m->misc) t.buf_count = 0;
  return 0;
}

// Key-frame list entry i (1-based frame number): from the index file when
// it was spilled, else from memory. 0 after a read failure.
uint32_t key_entry(fmt_movie_t* m, avimux_ctx* c, uint32_t i, uint8_t* block, uint32_t* block_at, bool* bad) {
  const uint32_t spilled = (c->wp[AVI_R_KEY] - c->region[AVI_R_KEY]) / 4;
  if (i >= spilled) return load_be32(m->index_buffer + AVI_IB_KEY + 4 * (i - spilled));
  const uint32_t pos = c->region[AVI_R_KEY] + 4 * i;
  const uint32_t at = pos / 512 * 512;
  if (*block_at != at) {
    if (m->idx_func->read(m->idx, at, 512, block) < 0) {
      printk("fmt_avimux_close(): detect index read error.");
      *bad = true;
      return 0;
    }
    *block_at = at;
  }
  return load_be32(block + (pos - at));
}

// Index entry i of a stream ({offset, size}, little-endian): from the
// index file when it was spilled, else from memory; null after a read
// failure (*bad set).
const uint8_t* entry_of(fmt_movie_t* m, avimux_ctx* c, uint32_t region, uint32_t area, uint32_t i, uint8_t* block,
                        uint32_t* block_at, bool* bad) {
  const uint32_t spilled = (c->wp[region] - c->region[region]) / 8;
  const uint8_t* e = nullptr;
  if (i >= spilled) {
    e = m->index_buffer + area + 8 * (i - spilled);
  } else {
    const uint32_t pos = c->region[region] + 8 * i;
    const uint32_t at = pos / 512 * 512;
    if (*block_at != at) {
      if (m->idx_func->read(m->idx, at, 512, block) < 0) {
        printk("fmt_avimux_close(): detect index read error.");
        *bad = true;
        return nullptr;
      }
      *block_at = at;
    }
    e = block + (pos - at);
  }
  return e;
}

// The end (offset + size) of index entry i of a stream, counted as its
// offsets are; 0 after a read failure (*bad set).
uint32_t entry_end(fmt_movie_t* m, avimux_ctx* c, uint32_t region, uint32_t area, uint32_t i, uint8_t* block,
                   uint32_t* block_at, bool* bad) {
  const uint8_t* e = entry_of(m, c, region, area, i, block, block_at, bad);
  return e == nullptr ? 0 : load_le32(e) + (load_le32(e + 4) & ~AVI_NOT_KEY);
}

// The offset of audio entry i as written (0 after a read failure).
uint32_t audio_offset(fmt_movie_t* m, avimux_ctx* c, uint32_t i) {
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, 512) != 0) {
    printk("fmt_avimux_close(): Cannot get HEAP");
    return 0;
  }
  uint32_t at = 0xffffffffu;
  bool bad = false;
  const uint8_t* e = entry_of(m, c, AVI_R_AUDIO, AVI_IB_AUDIO, i, static_cast<uint8_t*>(blk), &at, &bad);
  const uint32_t off = e == nullptr ? 0 : load_le32(e);
  mw_mpl_rel(MW_POOL_GENERAL, blk);
  return off;
}

// After a cut, the audio and data chunks that lie beyond the last kept
// video chunk leave the index too: the JUNK chunk that covers the cut
// starts there, so a reader that walks movi and one that follows the
// index see the same chunks.
int trim_to_video(fmt_movie_t* m, avimux_ctx* c) {
  if (m->vcount == 0) return 0;
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, 512) != 0) {
    printk("fmt_avimux_close(): Cannot get HEAP");
    return -1;
  }
  auto* b = static_cast<uint8_t*>(blk);
  uint32_t at = 0xffffffffu;
  bool bad = false;
  const uint32_t ev = entry_end(m, c, AVI_R_VIDEO, AVI_IB_VIDEO, m->vcount - 1, b, &at, &bad);
  at = 0xffffffffu;
  while (!bad && m->acount > 0 && entry_end(m, c, AVI_R_AUDIO, AVI_IB_AUDIO, m->acount - 1, b, &at, &bad) > ev)
    --m->acount;
  for (uint32_t i = 0; i < c->misc_count; ++i) {
    at = 0xffffffffu;
    while (!bad && m->misc[i].total_count > 0 &&
           entry_end(m, c, AVI_R_MISC0 + i, AVI_IB_MISC + 4096 * i, m->misc[i].total_count - 1, b, &at, &bad) > ev)
      --m->misc[i].total_count;
  }
  mw_mpl_rel(MW_POOL_GENERAL, blk);
  return bad ? -1 : 0;
}

int cut_tail(fmt_movie_t* m, avimux_ctx* c) {
  const double vdelta = m->vframe_dur;
  const uint32_t M = m->M ? m->M : 1;
  const uint32_t k = static_cast<uint32_t>(c->cut_ms * 90 / vdelta + M);
  const uint32_t cut = k - k % M;
  const uint32_t r = (m->vcount + (m->gop_offset != 0 ? M - 1 : 0)) % M;
  const uint32_t hh = static_cast<uint32_t>(45000 / vdelta);
  if (cut + r + hh >= m->vcount) return 0;
  const uint32_t v = m->vcount - cut - r;
  printk("==>Cut last %d msec, vcfno %d -> %d", static_cast<int>(c->cut_ms), static_cast<int>(m->vcount),
         static_cast<int>(v));
  m->vcount = v;
  if (m->audio_type) {
    const uint32_t drop = static_cast<uint32_t>(cut * vdelta / m->aframe_dur);
    if (drop < m->acount) {
      printk("==>Cut last %d msec, acfno %d -> %d", static_cast<int>(c->cut_ms), static_cast<int>(m->acount),
             static_cast<int>(m->acount - drop));
      m->acount -= drop;
    }
  }
  if (c->priv) {
    if (m->idr_interval == 0) {
      printk("==>Cut last %d msec, Only one key frame, kcfno %d == 1", static_cast<int>(c->cut_ms),
             static_cast<int>(c->kcfno));
    } else {
      void* blk = nullptr;
      if (mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, 512) != 0) {
        printk("fmt_avimux_close(): Cannot get HEAP");
        return -1;
      }
      uint32_t at = 0xffffffffu, kk = c->kcfno, last = 0;
      bool bad = false;
      while (kk > 0 && !bad && (last = key_entry(m, c, kk - 1, static_cast<uint8_t*>(blk), &at, &bad)) > v) --kk;
      mw_mpl_rel(MW_POOL_GENERAL, blk);
      if (bad) return -1;
      printk("==>Cut last %d msec, kcfno %d -> %d, key frm %d", static_cast<int>(c->cut_ms), static_cast<int>(c->kcfno),
             static_cast<int>(kk), static_cast<int>(last));
      c->kcfno = kk;
    }
  }
  for (uint32_t i = 0; i < c->misc_count; ++i) {
    const uint32_t d = m->misc[i].sample_duration ? m->misc[i].sample_duration : 1;
    const uint32_t drop = static_cast<uint32_t>(cut * vdelta / d);
    const uint32_t was = m->misc[i].total_count;
    m->misc[i].total_count = drop < was ? was - drop : 0;
    printk("===>Cut last %d msec, mcfno[%d] %d -> %d", static_cast<int>(c->cut_ms), static_cast<int>(i),
           static_cast<int>(was), static_cast<int>(m->misc[i].total_count));
  }
  return trim_to_video(m, c) < 0 ? -1 : 1;
}

int close_fail(fmt_movie_t* m, int r) {
  printk("fmt_avimux_close(): Detect write error");
  m->error = 1;
  post(FMT_E_CLOSE);
  return r < 0 ? r : -1;
}

}  // namespace

int fmt_avimux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return post(FMT_E_NO_CTX);
  auto* m = static_cast<fmt_movie_t*>(h->media);
  auto* c = static_cast<avimux_ctx*>(h->inst);
  loc_mtx(mod.mutex);
  printk("==>closing avi..");
  const uint32_t t0 = iso_now_ms();
  int result = 0;
  bool keep_index = false;
  bool sink_open = true;
  bool cut = false;
  do {
    if (m->vdts != MAX_TIMESTAMP || m->adts != MAX_TIMESTAMP) {
      result = post(FMT_E_NOT_ENDED);
      keep_index = c->snap_written != 0;
      break;
    }
    if (c->spilled) {
      const int r = flush_waiting(m, c);
      if (r < 0) {
        printk("fmt_avimux_close(): Detect index write error");
        m->error = 1;
        post(FMT_E_INDEX);
        result = r;
        keep_index = c->snap_written != 0;
        break;
      }
    }
    if (c->cut_ms != 0 && m->cut_enable) {
      const int r = cut_tail(m, c);
      if (r < 0) {
        result = post(FMT_E_CLOSE);
        break;
      }
      cut = r > 0;
    }
    // Sound past the last picture is left out at the end of a recording;
    // at a split the next file's sound goes on after it, so it stays.
    // The chunk stays where it was written in movi; it becomes a JUNK
    // chunk of its size once the head is in front, so that a reader that
    // walks movi finds the sound chunks the headers and the index count.
    uint32_t dropped = 0;
    if (m->audio_type && m->acount > 0 && m->acount * m->aframe_dur > m->vcount * m->vframe_dur && !m->split_close) {
      printk("==>audio duration > video duraion, acfno --");
      --m->acount;
      dropped = audio_offset(m, c, m->acount);
      if (dropped < 12) {
        result = post(FMT_E_CLOSE);
        keep_index = c->snap_written != 0;
        break;
      }
    }
    m->end_pos = m->p_sink->position(m->sink);
    c->info_size = avimux_info_size();
    uint32_t H = fmt_avimux_init_header(m, m->p_sink, c->misc_count, c->info_size);
    uint32_t I = m->vcount * 8 + 32;
    if (m->audio_type) I += m->acount * 8 + 32;
    for (uint32_t i = 0; i < c->misc_count; ++i) I += m->misc[i].total_count * 8 + 32;
    c->priv_size = c->priv ? AVI_PRIV_HEAD + 4 * c->kcfno + 4 * m->vcount : 0;
    H += c->priv_size;
    FF_STAT st{};
    if (ff_fstat(m->name, &st) != 0) {
      printk("AVIMUX: File didn't exist. Card removed.");
      m->p_sink->close(m->sink);
      sink_open = false;
      result = post(FMT_E_CLOSE);
      keep_index = c->snap_written != 0;
      break;
    }
    const int root = mw_get_root();
    const int csz = root < 0 ? -1 : mw_get_cluster_size('A' + root);
    sink_open = false;
    if (m->p_sink->close(m->sink) != 0) {
      printk("fmt_avimux_close(): p_sink->close() fail.");
      result = post(FMT_E_CLOSE);
      keep_index = c->snap_written != 0;
      break;
    }
    if (m->p_sink->func != nullptr && m->p_sink->func(MW_STREAM_WAIT_FREE, mw_arg_of(m->name), 0) != 0) {
      printk("fmt_avimux_close(): p_sink->func(MW_STREAM_WAIT_FREE) fail.");
      m->error = 1;
    }
    if (csz <= 0) {
      result = post(FMT_E_CLOSE);
      keep_index = c->snap_written != 0;
      break;
    }
    const uint32_t cs = static_cast<uint32_t>(csz);
    const uint32_t T = m->thumb_reserve;
    const uint32_t need = T + I + H + 9;
    const uint32_t pad = need % cs ? cs - need % cs : 0;
    c->junk = pad + 9 + T + c->priv_size;
    const uint32_t S = need + pad;
    const int got = ff_cinsert(m->name, 0, S / cs);
    if (got != static_cast<int>(S / cs)) {
      printk("ERROR cluster=%d er=%d free=%d %d", static_cast<int>(S / cs), got,
             root < 0 ? 0 : mw_get_free_space('A' + root), static_cast<int>(pf_errnum()));
      result = post(FMT_E_CLOSE);
      keep_index = c->snap_written != 0;
      break;
    }
    if (m->p_sink->open(m->sink, m->name, u"r+") != 0) {
      char name[FMT_MOVIE_NAME_UNITS];
      iso_name_text(m->name, name, sizeof name);
      printk("fmt_avimux_close(): Cannot open file %s.", name);
      result = post(FMT_E_CLOSE);
      keep_index = c->snap_written != 0;
      break;
    }
    sink_open = true;
    c->movi_start = S - I;
    c->ix_pos[0] = c->movi_start;
    uint32_t at = c->movi_start + m->vcount * 8 + 32;
    if (m->audio_type) {
      c->ix_pos[1] = at;
      at += m->acount * 8 + 32;
    }
    for (uint32_t i = 0; i < c->misc_count; ++i) {
      c->ix_pos[2 + i] = at;
      at += m->misc[i].total_count * 8 + 32;
    }
    m->end_pos += S;
    if (c->ext_movi_start != 0) {
      c->ext_movi_start += S;
      c->ext_riff_size += S;
      c->ext_movi_payload += I;
    }
    c->highest_end = 0;
    int r = fmt_avimux_update_header(m, c, m->p_sink, m->sink);
    if (r >= 0) {
      printk("Putting ODML_ix chunk");
      r = fmt_avimux_put_video_ix_a(m, c, m->p_sink, m->sink);
    }
    if (r >= 0 && m->audio_type) r = fmt_avimux_put_audio_ix(m, c, m->p_sink, m->sink);
    for (uint32_t i = 0; r >= 0 && i < c->misc_count; ++i) r = fmt_avimux_put_misc_ix(m, c, m->p_sink, m->sink, i);
    if (r >= 0 && c->ext_movi_start != 0)
      r = fmt_avimux_update_ext(m->p_sink, m->sink, c->ext_movi_start,
                                static_cast<uint32_t>(m->end_pos) - c->ext_movi_start);
    if (r >= 0 && dropped != 0) {
      // Its header in the file: the offset counts from the 'movi' word
      // before the index area, 8 bytes behind the header.
      if (m->p_sink->seek(m->sink, S + dropped - 12, 0) < 0) {
        printk("fmt_avimux_close(): p_sink->seek() fail.");
        r = -1;
      } else {
        r = put_be32(m->p_sink, m->sink, avi_fourcc("JUNK"));
      }
    }
    if (r >= 0 && cut) {
      // The cut frames become one JUNK chunk inside movi.
      const uint32_t end = c->movi_start - 4 + c->highest_end;
      const uint32_t file_end = static_cast<uint32_t>(m->end_pos);
      if (file_end >= end + 8) {
        if (m->p_sink->seek(m->sink, end, 0) < 0) {
          printk("fmt_avimux_close(): p_sink->seek() fail.");
          r = -1;
        } else {
          r = put_be32(m->p_sink, m->sink, avi_fourcc("JUNK"));
          if (r >= 0) r = put_le32(m->p_sink, m->sink, file_end - end - 8);
        }
      }
    }
    if (r < 0) {
      result = close_fail(m, r);
      keep_index = c->snap_written != 0;
      break;
    }
    printk("AVI muxer takes %d ms to close the AVI file", static_cast<int>(iso_now_ms() - t0));
  } while (false);
  if (sink_open && m->p_sink->close(m->sink) != 0 && result == 0) result = close_fail(m, -1);
  iso_release_readback(m);
  if (!keep_index && m->idx_func != nullptr) m->idx_func->close(m->idx);
  std::memset(c, 0, sizeof *c);
  h->inst = nullptr;
  unl_mtx(mod.mutex);
  return result;
}
