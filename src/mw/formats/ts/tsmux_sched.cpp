// The multiplex scheduler: which track writes the next packet, the 27 MHz
// mux clock behind the PCR and the arrival time stamps, the model of the
// receiver's transport, second and elementary buffers that keeps the
// stream from overflowing them, the video and audio time stamps, and the
// entry points of the video stream.
#include <initializer_list>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/mw/formats/ts/tsmux_int.h"

namespace {

// Runs the multiplex one packet time at a time. A call of vdts_queue moves the clock on one
// packet, lets due access units leave the elementary buffers and drains the transport buffers.
// From those fills tsmux_next_due works out the earliest time for a track's next packet, and
// tsmux_schedule compares these times with the clock to pick a handler. The done functions set the
// 90 kHz stamp that tsmux_next_due reads next, while tsmux_ep_add separately indexes the video's
// entry points.
void drain(int32_t* fill, double leak) {
  *fill -= static_cast<int32_t>((static_cast<uint32_t>(leak) + 7) / 8);
  if (*fill < 0) *fill = 0;
}

// At most one access unit, the oldest in the ring, leaves per call, and only once the clock has
// reached its decode time.
void leave(tsmux_par_t* t, uint64_t pcr, bool video) {
  if (t->au_dts[t->ri] > pcr) return;
  if (t->ri == t->wi) {
    if (t->eb_fill == 0) return;  // nothing queued
    printk(video ? "  vdts_queue: %d %d pcr=%d dtsq=%d  full=%d queue=%d   errrrrrrrrrrrrrrrrrrrrrrrr"
                 : "    adts_queue: %d %d pcr=%d dtsq=%d written:%d",
           static_cast<int>(t->ri), static_cast<int>(t->wi), static_cast<int>(pcr), static_cast<int>(t->au_dts[t->ri]),
           static_cast<int>(t->eb_fill), static_cast<int>(t->au_size[t->ri]));
    return;
  }
  t->eb_fill = t->au_size[t->ri] > t->eb_fill ? 0 : t->eb_fill - t->au_size[t->ri];
  t->ri = static_cast<uint16_t>((t->ri + 1) % TS_RING);
}

// The transport term of a buffer: when its fill passes the threshold, the
// time its excess takes to drain at the leak, in packet times of 1.001
// periods (whole ticks).
uint64_t tb_term(const tsmux_ctx* c, int32_t fill, double leak, int32_t threshold) {
  if (fill <= threshold - 1 || leak <= 0) return c->pcr;
  const double per = static_cast<double>(c->packet_period_int * 1001u / 1000u);
  // Example: threshold 324, fill 512 and a leak of 1504 bits per packet leave 188 bytes, or 1504
  // bits, to drain, which is one period after the clock.
  return c->pcr + static_cast<uint64_t>(static_cast<double>(fill - threshold) * 8 / leak * per);
}

}  // namespace

void vdts_queue(fmt_movie_t* m, tsmux_ctx* c) {
  c->pcr += c->packet_period_int;
  c->frac_acc += c->packet_period_frac;
  // The fraction counts thousandths of a tick and is rounded to nearest, so it may go negative.
  // With 400 per packet it runs 400, -200, 200, -400, 0: two extra ticks in five packets, with no
  // drift.
  if (c->frac_acc > 499) {
    c->pcr += 1;
    c->frac_acc -= 1000;
  }
  tsmux_par_t* v = c->video_pes;
  if (v != nullptr && m->video_present && m->vdts != MAX_TIMESTAMP) leave(v, c->pcr, true);
  tsmux_par_t* a = c->audio_pes;
  if (a != nullptr && m->audio_type != 0 && m->adts != MAX_TIMESTAMP) leave(a, c->pcr, false);
  if (v != nullptr) {
    if (v->eb_fill > v->eb_size)
      printk("Video buffer overflow, %x > %x", static_cast<unsigned>(v->eb_fill), static_cast<unsigned>(v->eb_size));
    drain(&v->tb_fill, v->tb_leak);
    if (v->tb_fill > 512) printk("!!!");
    if (c->avchd) {
      drain(&v->sb_fill, v->sb_leak);
      if (v->sb_fill > 40000) printk("!!!");
    }
  }
  if (a != nullptr) {
    if (a->eb_fill > a->eb_size)
      printk("Audio buffer overflow, %x > %x", static_cast<unsigned>(a->eb_fill), static_cast<unsigned>(a->eb_size));
    drain(&a->tb_fill, a->tb_leak);
    if (a->tb_fill > 512) printk("!!!");
  }
}

void tsmux_next_due(fmt_movie_t* m, tsmux_ctx* c, tsmux_par_t* t) {
  const uint64_t ts = t->is_video ? m->vdts : m->adts;
  if (ts == MAX_TIMESTAMP) {
    t->next_pcr = MAX_TIMESTAMP;
    return;
  }
  const uint64_t d = ts * 300;
  // 324 is 188 bytes, one transport packet, below the 512 that vdts_queue checks; 39812 lies as
  // far below its 40000.
  const int32_t thr = c->avchd ? 320 : 324;
  uint64_t tt = tb_term(c, t->tb_fill, t->tb_leak, thr);
  if (c->avchd && t->is_video) {
    const uint64_t t2 = tb_term(c, t->sb_fill, t->sb_leak, 39812);
    if (t2 > tt) tt = t2;
  }
  uint64_t e = c->pcr;
  // Without room for another payload the track waits for its oldest unit's decode time, when leave
  // frees space. With an empty ring no departure would come, so there is nothing to wait for.
  if (t->eb_fill + TS_STUFF > t->eb_size && t->ri != t->wi) e = t->au_dts[t->ri];
  // Subtracts only when the unsigned result cannot wrap.
  const uint64_t l = d > c->p.max_lead ? d - c->p.max_lead : d;
  uint64_t n = tt > e ? tt : e;
  if (l > n) n = l;
  t->next_pcr = n;
}

void avchd_next_packet_time(fmt_movie_t* m, int selector, tsmux_ctx* c) {
  tsmux_par_t* t = selector == 0 ? c->audio_pes : c->video_pes;
  if (t != nullptr) tsmux_next_due(m, c, t);
}

int tsmux_schedule(tsmux_ctx* c) {
  const uint64_t now = c->pcr;
  for (tsmux_pid_t* st : {c->pcr_pes, c->pat_pes, c->pmt_pes, c->sit_pes})
    if (st != nullptr && st->used && st->next_pcr <= now) return st->handler;
  const tsmux_par_t* a = c->audio_pes;
  const tsmux_par_t* v = c->video_pes;
  // A track that ended or waits for data is not due, nor does it hold the
  // other back.
  const bool a_on = a != nullptr && c->astatus != TS_ST_END && c->astatus != TS_ST_WAIT;
  const bool v_on = v != nullptr && c->vstatus != TS_ST_END && c->vstatus != TS_ST_WAIT;
  const uint64_t an = a_on ? a->next_pcr : MAX_TIMESTAMP;
  const uint64_t vn = v_on ? v->next_pcr : MAX_TIMESTAMP;
  // When both tracks are due the earlier one goes first, and audio wins a tie. A track that is off
  // counts as MAX_TIMESTAMP.
  if (a_on && an <= now && an <= vn) return a->handler;
  if (v_on && vn <= now && vn <= an) return v->handler;
  for (uint32_t i = 0; i < TS_MISC; ++i)
    if (c->misc[i].used && c->misc[i].next_pcr <= now) return c->misc[i].handler;
  return -1;
}

double tsmux_audio_frame_dur(const fmt_movie_t* m) {
  const double r = m->audio_rate ? m->audio_rate : 48000;
  // Results are 90 kHz ticks per frame. At 48000 Hz, AAC gives 1920, AC-3 2880, PCM 450, and the
  // default with two channels 2160.
  switch (m->audio_type) {
    case FMT_AUDIO_AAC: return 92160000.0 / r;
    case TSMUX_AUDIO_AC3: return 138240000.0 / r;
    case FMT_AUDIO_PCM: return 90000.0 / (r * 4 / 960);
    default: return 51840000.0 * m->audio_channels / r;
  }
}

void tsmux_audio_done(fmt_movie_t* m, tsmux_ctx* c) {
  ++m->acount;
  // Computed from the frame count instead of adding to the last stamp, so truncation does not
  // build up: three frames of 2089.8 ticks give 6269, not 6267.
  uint64_t t = m->audio_start + static_cast<uint64_t>(m->acount * m->aframe_dur);
  if (c->start_mode == 1) t += static_cast<uint64_t>(c->start_time + m->vframe_dur);
  m->adts = t;
}

void tsmux_video_done(fmt_movie_t* m, tsmux_ctx* c, const tsmux_par_t* t) {
  // A field pair counts as one frame, on its second field.
  if ((t->frame_class & 0x100u) != 0) {
    c->field_parity = 1;
    return;
  }
  c->field_parity = 0;
  ++m->vcount;
  m->vdts = c->vts_off + static_cast<uint64_t>(m->vcount * m->vframe_dur) + c->start_time;
}

int tsmux_ep_add(fmt_movie_t* m, tsmux_ctx* c, uint64_t pts, uint32_t spn) {
  uint8_t* buf = m->index_buffer;
  if (buf == nullptr) return 0;
  const uint32_t coarse = static_cast<uint32_t>(pts >> 19) & 0x3fffu;
  // A coarse entry holds the high PTS bits, the full packet number and the index of its first fine
  // entry, so it must be stored before fine_total grows. A new one starts when those PTS bits
  // change or the packet number enters another block of 0x20000. A PTS of 1000000 gives coarse 1
  // and fine 1953.
  if (coarse != c->last_coarse_pts || (spn & ~0x1ffffu) != c->last_coarse_spn) {
    store_be32(buf + 8 * c->coarse_buf, c->fine_total << 14 | coarse);
    store_be32(buf + 8 * c->coarse_buf + 4, spn);
    c->last_coarse_pts = coarse;
    c->last_coarse_spn = spn & ~0x1ffffu;
    ++c->coarse_buf;
    ++c->coarse_total;
    if (c->coarse_buf == TS_EP_MAX) {
      if (m->idx_func == nullptr || m->idx_func->write(m->idx, c->coarse_at, 0x6000, buf) != 0) return -1;
      c->coarse_at += 0x6000;
      c->coarse_buf = 0;
      c->ep_spilled = 1;
    }
  }
  // Bytes from the entry point through packet pktcnt, so spn must not lie beyond pktcnt. A size of
  // 0x30000 gets code 2.
  const uint32_t size = (c->pktcnt - spn + 1) * TS_SOURCE_PACKET;
  const uint32_t code = size < 0x20000    ? 1
                        : size < 0x40000  ? 2
                        : size < 0x60000  ? 3
                        : size < 0x90000  ? 4
                        : size < 0xe0000  ? 5
                        : size < 0x140000 ? 6
                                          : 7;
  store_be32(buf + 0x6000 + 4 * c->fine_buf,
             code << 28 | (static_cast<uint32_t>(pts >> 9) & 0x7ffu) << 17 | (spn & 0x1ffffu));
  ++c->fine_buf;
  ++c->fine_total;
  ++m->vbuf;  // an entry point not yet in a snapshot
  if (c->fine_buf == TS_EP_MAX) {
    if (m->idx_func == nullptr || m->idx_func->write(m->idx, c->fine_at, 0x3000, buf + 0x6000) != 0) return -1;
    c->fine_at += 0x3000;
    c->fine_buf = 0;
    c->ep_spilled = 1;
  }
  if (c->fine_total > m->idr_interval) {
    c->ep_flag = 1;
    // Shift before storing: slot 0 is the newest, and tsmux_ctx_load rejects a record whose slot 1
    // is larger.
    c->spn_last[1] = c->spn_last[0];
    c->spn_last[0] = spn;
  }
  return 0;
}
