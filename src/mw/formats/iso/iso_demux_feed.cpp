// The ISO demuxer's frame feeding: video samples into the decode ring in
// Annex B form (IDR and starting I frames behind the private control NAL
// and the parameter sets) with one decode-FIFO entry each, audio frames
// into descriptors of the audio object, served in file order; the P/B rule
// of fast forward.
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/iav/cavlc/cavlc_dec.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_demux.h"

namespace {

struct ring_t {
  uint32_t base, next;
  uintptr_t start, end, ptr;
};

bool ring_of(uint32_t obj, ring_t* r) {
  const uint32_t len = get_bitsbuffer_length(obj);
  if (len == 0 || len == uint32_t(-1)) return false;
  const uint32_t base = get_bitbuffer_base(obj), limit = get_bitbuffer_limit(obj), wp = get_bitsbuffer_wp(obj);
  auto* p = static_cast<uint8_t*>(dram_ptr(base));
  if (p == nullptr || wp < base || wp > limit) return false;
  r->base = base;
  r->next = wp == limit ? base : wp + 1;
  r->start = reinterpret_cast<uintptr_t>(p);
  r->end = r->start + len;
  r->ptr = r->start + (r->next - base);
  return true;
}

// The sample's NAL units with start codes in place of their lengths; the
// pointer behind them, 0 on a bad length or a short read.
uintptr_t read_frame(isodemux_ctx_t* c, isodemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size,
                     uintptr_t p, uintptr_t start, uintptr_t end) {
  static const uint8_t sc[4] = {0, 0, 0, 1};
  uint32_t left = size;
  while (left > 0) {
    const uint32_t len = left >= 4 ? get_be32(s, h) : 0;
    if (len == 0 || len > left - 4) {
      printk("ISODEMUX read_frame(): Detected run time err when reading frame. vno %u, slice size %x, remained frm "
             "size %x, ptr %x",
             unsigned(c->vno), unsigned(len), unsigned(left), unsigned(p));
      m->invalid = 1;
      return 0;
    }
    p = fmt_ring_write(sc, 4, p, start, end);
    p = fmt_read_stream(s, h, len, p, start, end);
    if (p == 0) {
      m->invalid = 1;
      return 0;
    }
    left -= 4 + len;
  }
  return p;
}

uintptr_t fmt_isodemux_put_sps_pps(const isodemux_ctx_t* c, uintptr_t p, uintptr_t start, uintptr_t end) {
  static const uint8_t sc[4] = {0, 0, 0, 1};
  p = fmt_ring_write(sc, 4, p, start, end);
  p = fmt_ring_write(c->sps, c->sps_len, p, start, end);
  p = fmt_ring_write(sc, 4, p, start, end);
  return fmt_ring_write(c->pps, c->pps_len, p, start, end);
}

// One video frame at the ring's write pointer, with the control NAL and the
// parameter sets in front when head is set. 0 / -1.
int feed_frame(isodemux_ctx_t* c, isodemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size,
               bool head, uint32_t flag, uint64_t pts, const char* what) {
  ring_t r;
  if (!ring_of(m->video_obj, &r)) return -1;
  uintptr_t p = r.ptr;
  uint32_t n = size;
  if (head) {
    fmt_put_ctrl_nal(p, r.start, r.end, 0, flag, m->M, m->N, pts, m->frame_tick, m->clock);
    p = fmt_ring_ptr_add(FMT_CTRL_NAL_SIZE, p, r.start, r.end);
    p = fmt_isodemux_put_sps_pps(c, p, r.start, r.end);
    n += c->sps_len + c->pps_len + 30;
  }
  if (read_frame(c, m, s, h, size, p, r.start, r.end) == 0) {
    printk("ISODEMUX %s(): Detect error in read frame", what);
    return -1;
  }
  if (iavobj_update_bits_wp(m->video_obj, n) != 0) return -1;
  if (!m->no_fifo) dec_bits_fifo_put(r.next, get_bitsbuffer_wp(m->video_obj), 1);
  return 0;
}

int put_eos(isodemux_movie_t* m) {
  ring_t r;
  if (!ring_of(m->video_obj, &r) || iavobj_query_bits_space(m->video_obj) < FMT_EOS_NAL_SIZE) return -1;
  fmt_put_eos_nal(r.ptr, r.start, r.end);
  if (iavobj_update_bits_wp(m->video_obj, FMT_EOS_NAL_SIZE) != 0) return -1;
  if (!m->no_fifo) dec_bits_fifo_put(r.next, get_bitsbuffer_wp(m->video_obj), 1);
  return 0;
}

int free_descs(uint32_t obj) {
  const int32_t used = iavobj_get_avail_desc_count(obj);
  const uint32_t len = get_descbuffer_length(obj);
  if (used < 0 || len == uint32_t(-1)) return -1;
  const int32_t total = int32_t(len / 32u);
  return total > used ? total - used : 0;
}

int feed_audio(isodemux_ctx_t* c, isodemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size,
               bool eos) {
  (void)c;
  ring_t r;
  if (!ring_of(m->audio_obj, &r) || iavobj_query_bits_space(m->audio_obj) < size) return -1;
  if (size != 0 && fmt_read_stream(s, h, size, r.ptr, r.start, r.end) == 0) {
    printk("ISODEMUX feed_audio(): Detected run time err when feeding audio. ptr %x", unsigned(r.next));
    m->invalid = 1;
    return -1;
  }
  if (m->ano + 1 >= m->acount && (m->seg_mode == 0 || m->seg_mode == 2 || m->seg_mode == 3)) {
    printk("ISODEMUX feed_audio(): feed audio eos!!");
    eos = true;
  }
  const uint64_t pts = uint64_t(int64_t(m->adts_off) + int64_t(double(m->ano) * m->aframe_dur));
  uint32_t d[8] = {};
  d[0] = m->ano;
  d[1] = uint32_t(pts & 0x7fffffffu);
  d[2] = r.next;
  d[3] = (size << 8) | (eos ? 1u : 0u);
  if ((size != 0 && iavobj_update_bits_wp(m->audio_obj, size) != 0) || iavobj_put_desc(m->audio_obj, d) != 0)
    return -1;
  return 0;
}

}  // namespace

int fmt_isodemux_feed_allowed(const isodemux_ctx_t* c, const isodemux_movie_t* m, uint32_t level, uint32_t speed) {
  if (speed == 0 || speed > m->M) return 0;
  if (m->H == 0) return c->anchor_c % speed == 0 ? 1 : 0;
  uint32_t lg = 0;
  while ((2u << lg) <= speed) ++lg;
  const int32_t top = int32_t(m->H >> 5) - 1 - int32_t(lg);
  return int32_t(level) <= top ? 1 : 0;
}

int fmt_isodemux_forward(isodemux_ctx_t* c, isodemux_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                         const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t mode,
                         uint32_t speed) {
  if (m->win == nullptr || speed == 0) return -1;
  uint64_t cpos;
  if (m->ano == 0 && c->vno == 0 && c->k == 0) {
    c->gop_c = 0;
    if (s->seek(h, 0, 0) < 0) {
      printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
      m->invalid = 1;
      return 0;
    }
    cpos = 0;
  } else {
    cpos = s->position(h);
  }
  const bool fields = m->mode == 2;
  const uint32_t unit = fields ? 2 : 1;
  const uint32_t step = m->itlc == 1 ? 2 : 1;
  budget *= unit;
  uint32_t fed = 0;
  const bool audio = mode == ISODEMUX_FW_AV || mode == ISODEMUX_FW_V;
  while (fed < budget) {
    const bool v_end = m->next_vts == ISODEMUX_ENDED || c->vno >= m->vcount;
    const bool a_end = !c->audio_present || m->next_ats == ISODEMUX_ENDED || m->ano >= m->acount || !audio;
    if (v_end && a_end) break;
    if (!a_end && !fmt_isodemux_a_in_window(c, m)) {
      // The window around the video frame that plays at this audio frame.
      const uint32_t keep = c->vno;
      c->vno = m->vframe_dur > 0 ? uint32_t(double(m->ano) * m->aframe_dur / m->vframe_dur) : 0;
      if (c->vno >= m->vcount) c->vno = m->vcount - 1;
      const int r = fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0);
      c->vno = keep;
      if (r < 0) {
        printk("fmt_isodemux_forward(): cannot fw load v");
        return -1;
      }
      if (!fmt_isodemux_v_in_window(c) && c->vno < m->vcount && fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0) < 0)
        return -1;
    }
    const uint64_t far = ~0ull;
    const uint64_t dv = v_end ? far : uint64_t(fmt_isodemux_v_pos(c, m, c->vno - c->off_v)) - cpos;
    const uint64_t da = a_end ? far : uint64_t(fmt_isodemux_a_pos(c, m, m->ano - c->off_a)) - cpos;
    if (!a_end && da <= dv) {
      const uint32_t j = m->ano - c->off_a;
      const uint32_t pos = fmt_isodemux_a_pos(c, m, j), size = fmt_isodemux_a_size(c, m, j);
      if (uint64_t(pos) + size > m->fsize) {
        printk("ISODEMUX forward(): cpos %u + asize %u > fsize %u. ano %u", unsigned(pos), unsigned(size),
               unsigned(m->fsize), unsigned(m->ano));
        return -1;
      }
      if (mode == ISODEMUX_FW_AV) {
        if (free_descs(m->audio_obj) <= 0 || iavobj_query_bits_space(m->audio_obj) < size) break;  // audio full
        if (pos != cpos && s->seek(h, pos, 0) < 0) {
          printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
          m->invalid = 1;
          return 0;
        }
        if (feed_audio(c, m, s, h, size, false) < 0) {
          printk("ISODEMUX forward(): cannot feed audio");
          return -1;
        }
        cpos = uint64_t(pos) + size;
      }
      ++m->ano;
      m->next_ats = uint64_t(int64_t(m->adts_off) + int64_t(double(m->ano) * m->aframe_dur + m->vframe_dur / 2));
      if (m->ano >= m->acount) {
        m->next_ats = ISODEMUX_ENDED;
        printk("audio end");
      }
      continue;
    }
    // Video.
    const uint32_t j = c->vno - c->off_v;
    const uint32_t type = fmt_isodemux_v_type(c, m, j), level = fmt_isodemux_v_level(c, m, j);
    const uint32_t size = fmt_isodemux_v_size(c, m, j), pos = fmt_isodemux_v_pos(c, m, j);
    const uint64_t pts = fmt_isodemux_v_pts(c, m, j);
    if (iavobj_query_bits_space(m->video_obj) < uint32_t(c->sps_len) + c->pps_len + size + 35) break;  // ring full
    if (uint64_t(pos) + size > m->fsize) {
      printk("ISODEMUX forward(): cpos %u + vsize %u > fsize %u. vno %u", unsigned(pos), unsigned(size),
             unsigned(m->fsize), unsigned(c->vno));
      return -1;
    }
    bool feed = false, head = false;
    if (level == 0) c->anchor_c = 0;
    else ++c->anchor_c;
    switch (type) {
      case ISODEMUX_IDR:
        feed = head = true;
        if (m->feed_state < 2) ++m->feed_state;
        ++c->k;
        break;
      case ISODEMUX_I:
        if (speed <= m->N) {
          feed = true;
          head = m->feed_state == 0;
          if (m->feed_state == 0) m->feed_state = 1;
        }
        break;
      case ISODEMUX_P:
        if (m->feed_state == 1 && level == 0) m->feed_state = 2;
        if ((m->feed_state == 1 && level != 0) || m->feed_state == 0) {
          if (c->vno < m->M) feed = fmt_isodemux_feed_allowed(c, m, level, speed) != 0;
        } else {
          feed = fmt_isodemux_feed_allowed(c, m, level, speed) != 0;
        }
        break;
      case ISODEMUX_B:
        if (m->feed_state == 2 || c->vno < m->M) feed = fmt_isodemux_feed_allowed(c, m, level, speed) != 0;
        break;
      default:
        break;
    }
    if (feed) {
      if (pos != cpos && s->seek(h, pos, 0) < 0) {
        printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
        m->invalid = 1;
        return 0;
      }
      const uint32_t flag = mode == ISODEMUX_FW_V && speed < m->N ? 1 : 0;
      if (feed_frame(c, m, s, h, size, head, flag, pts, type == ISODEMUX_IDR ? "feed_idr" : "feed_p_b") < 0) {
        printk("ISODEMUX forward(): cannot feed %s", type == ISODEMUX_IDR ? "idr" : type == ISODEMUX_I ? "i" : "p");
        return -1;
      }
      cpos = uint64_t(pos) + size;
      fed += unit;
    }
    c->vno += step;
    if (c->vno >= m->vcount) {
      if (m->seg_mode == 0 || m->seg_mode == 3) put_eos(m);
      m->next_vts = ISODEMUX_ENDED;
      printk("ISODEMUX forward(): video end, vno %u", unsigned(c->vno));
      if (mode == ISODEMUX_FW_V) {
        m->next_ats = ISODEMUX_ENDED;
        printk("ISODEMUX forward(): ISODEMUX_FORWARD_V, audio end, ano %u", unsigned(m->ano));
      }
    } else {
      m->next_vts = fmt_isodemux_v_pts(c, m, c->vno - c->off_v < ISODEMUX_WIN ? c->vno - c->off_v : 0);
      if (!fmt_isodemux_v_in_window(c) || c->vno >= c->off_v + c->n_v) {
        if (fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0) < 0) {
          printk("ISODEMUX forward(): Cannot fw load v");
          return -1;
        }
      }
    }
  }
  return int(fed);
}
