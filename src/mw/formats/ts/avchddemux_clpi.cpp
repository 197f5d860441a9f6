// What the AVCHD demuxer takes of a clip's information file: the ClipInfo
// counts, the private block's GOP values, the segments of SequenceInfo,
// the coding parameters of ProgramInfo and the EP map's entry points; and
// the first process call that joins them with the stream's own parse.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/ts/avchddemux.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// n bytes at offset into buf: false on a failed seek or a short read.
bool read_at(avchddemux_movie_t* a, uint32_t offset, uint32_t n, uint8_t* buf) {
  if (a->clpi->seek(a->clpi_h, offset, 0) < 0) return false;
  return a->clpi->read(a->clpi_h, n, buf) == static_cast<int>(n);
}

// ProgramInfo's coding parameters into the movie.
void coding_info(tsdemux_movie_t* m, const uint8_t* ci) {
  if (ci[0] == 0x1b) {
    static const struct {
      uint16_t w, h;
      uint8_t mode;
    } kFormats[] = {{0, 0, 0},       {720, 480, 2},  {720, 576, 2},   {720, 480, 1},
                    {1920, 1080, 2}, {1280, 720, 1}, {1920, 1080, 1}, {720, 576, 1}};
    const uint32_t vf = ci[1] >> 4, fr = ci[1] & 0xfu;
    if (vf >= 1 && vf <= 7) {
      m->width = kFormats[vf].w;
      m->height = kFormats[vf].h;
      m->mode = kFormats[vf].mode;
    }
    m->rate = TSDEMUX_RATE;
    if (fr == 4) m->scale = 6006;
    if (fr == 7) m->scale = 3003;
    if (fr == 6) m->scale = 3600;
    if (fr == 3) m->scale = 7200;
    if ((ci[2] >> 4) == 2) m->aspect = 4;
    if ((ci[2] >> 4) == 3) m->aspect = 16;
  } else if (ci[0] == 0x81 || ci[0] == 0x80) {
    m->audio_tag = ci[0] == 0x81 ? TSDEMUX_TAG_AC3 : TSDEMUX_TAG_LPCM;
    const uint32_t pt = ci[1] >> 4, sf = ci[1] & 0xfu;
    if (pt == 1) m->channels = 1;
    if (pt == 3) m->channels = 2;
    if (pt == 6) m->channels = 6;
    // The rates the camcorder's writer codes besides the standard's.
    static const uint32_t kRates[16] = {0, 48000, 44100, 32000, 96000, 192000};
    if (kRates[sf] != 0) m->srate = kRates[sf];
  }
}

int failed(avchddemux_movie_t* a, const char* what) {
  printk("AVCHDDEMUX clip information: %s", what);
  a->ts.error = 1;
  a->clpi->close(a->clpi_h);
  return -1;
}

}  // namespace

uint32_t avchddemux_entry_spn(uint32_t coarse_spn, uint32_t fine_bits, uint32_t previous) {
  uint32_t spn = (coarse_spn & ~0x1ffffu) | (fine_bits & 0x1ffffu);
  while (spn < previous && spn <= 0xffffffffu - 0x20000u) spn += 0x20000u;
  return spn;
}

int avchddemux_read_clpi(avchddemux_movie_t* a, tsdemux_ctx* c) {
  tsdemux_movie_t* m = &a->ts;
  if (a->clpi == nullptr || a->clpi->open(a->clpi_h, a->clpi_name, u"r") < 0) {
    printk("AVCHDDEMUX open(): cannot open clip information");
    m->error = 1;
    return -1;
  }
  uint8_t hdr[40], ci[24], priv[32];
  if (!read_at(a, 0, sizeof hdr, hdr) || !read_at(a, 40, sizeof ci, ci)) return failed(a, "short header");
  const uint32_t seq = be32(hdr + 8), prog = be32(hdr + 12), cpi = be32(hdr + 16);
  if (ci[6] != 1) return failed(a, "not a clip of source packets");
  a->rec_rate = be32(ci + 12) * 8;
  a->src_packets = be32(ci + 16);
  if (seq < 32 || !read_at(a, seq - 32, sizeof priv, priv)) return failed(a, "short private block");
  m->M = priv[0];
  m->N = priv[1];
  m->gop_struct = priv[2];
  m->idr_interval = static_cast<uint8_t>(be32(priv + 3));
  a->bitrate = be32(priv + 7);
  a->first_size = be32(priv + 15);
  m->vcfno = be32(priv + 19);
  m->acfno = be32(priv + 23);
  a->colour = priv[31];
  // SequenceInfo: the time-base segments.
  uint8_t sq[12];
  if (!read_at(a, seq, sizeof sq, sq)) return failed(a, "short sequence information");
  a->seg_count = sq[10] < AVCHDDEMUX_MAX_SEGMENTS ? sq[10] : uint8_t{AVCHDDEMUX_MAX_SEGMENTS};
  for (uint32_t i = 0; i < a->seg_count; ++i) {
    uint8_t s[14];
    if (!read_at(a, seq + 12 + 14 * i, sizeof s, s)) return failed(a, "short sequence information");
    a->seg_spn[i] = be32(s + 2);
    a->seg_start[i] = be32(s + 6);
  }
  // ProgramInfo: the coding parameters of each stream.
  uint8_t pi[14];
  if (!read_at(a, prog, sizeof pi, pi)) return failed(a, "short program information");
  for (uint32_t k = 0; k < pi[12]; ++k) {
    uint8_t s[24];
    if (!read_at(a, prog + 14 + 24 * k, sizeof s, s)) return failed(a, "short program information");
    coding_info(m, s + 3);
  }
  // CPI: the entry points of the first segment's EP map.
  uint8_t cp[8];
  if (!read_at(a, cpi, sizeof cp, cp)) return failed(a, "short CPI");
  a->fine_total = 0;
  c->idx = c->itotal = 0;
  if (be32(cp) != 0 && cp[7] != 0) {
    uint8_t e[12];
    if (!read_at(a, cpi + 8, sizeof e, e)) return failed(a, "short CPI");
    const uint32_t coarse = (uint32_t(e[3] & 3u) << 14) | (uint32_t(e[4]) << 6) | (e[5] >> 2);
    const uint32_t fine = (uint32_t(e[5] & 3u) << 16) | (uint32_t(e[6]) << 8) | e[7];
    const uint32_t map = cpi + 6 + be32(e + 8);
    uint8_t fs[4];
    if (!read_at(a, map, 4, fs)) return failed(a, "short EP map");
    const uint32_t fine_at = map + be32(fs);
    uint32_t k = 0, ref_next = 0, c_pts = 0, c_spn = 0;
    uint8_t ce[8];
    auto next_coarse = [&]() -> bool {
      if (k >= coarse) {
        ref_next = 0xffffffffu;
        return true;
      }
      if (!read_at(a, map + 4 + 8 * k, 8, ce)) return false;
      ref_next = (be32(ce) >> 14) & 0xffffu;
      return true;
    };
    if (!next_coarse()) return failed(a, "short EP map");
    uint32_t prev_spn = 0;
    uint64_t prev_t = 0;
    const uint32_t n = fine < TSDEMUX_ITABLE ? fine : uint32_t{TSDEMUX_ITABLE};
    for (uint32_t i = 0; i < n; ++i) {
      // The coarse entry that this fine entry belongs to.
      while (ref_next != 0xffffffffu && ref_next <= i) {
        c_pts = be32(ce) & 0x3fffu;
        c_spn = be32(ce + 4);
        ++k;
        if (!next_coarse()) return failed(a, "short EP map");
      }
      uint8_t fe[4];
      if (!read_at(a, fine_at + 4 * i, 4, fe)) return failed(a, "short EP map");
      const uint32_t w = be32(fe);
      const uint32_t spn = avchddemux_entry_spn(c_spn, w & 0x1ffffu, prev_spn);
      if (spn != (c_spn & ~0x1ffffu) + (w & 0x1ffffu) && i != 0)
        printk("pts cross two range so pktcnt need adjust one more");
      uint64_t t = (uint64_t(c_pts) << 19) | (uint64_t((w >> 17) & 0x7ffu) << 9);
      if (t < prev_t) t = (uint64_t(c_pts + 1) << 19) | (uint64_t((w >> 17) & 0x7ffu) << 9);
      c->ipkt[i] = spn;
      c->ipts[i] = static_cast<uint32_t>(t);  // the stream's PTS until the parse gives its offset
      prev_spn = spn;
      prev_t = t;
    }
    a->fine_total = fine;
    c->idx = c->itotal = n;
  }
  a->clpi->close(a->clpi_h);
  return 0;
}

void avchddemux_start(tsdemux_ctx* c, avchddemux_movie_t* a) {
  a->ts.unit = AVCHDDEMUX_PACKET;
  tsdemux_start(c, &a->ts);
}

int avchddemux_process(tsdemux_ctx* c, avchddemux_movie_t* a, uint32_t mode, uint32_t arg_a, uint32_t arg_b) {
  tsdemux_movie_t* m = &a->ts;
  if (!m->parsed && !m->error) {
    if (avchddemux_read_clpi(a, c) == 0) {
      const uint32_t vcfno = m->vcfno, acfno = m->acfno, entries = c->itotal;
      const uint8_t M = m->M, N = m->N, gop = m->gop_struct, idr = m->idr_interval;
      tsdemux_first_use(c, m);
      m->M = M;
      m->N = N;
      m->gop_struct = gop;
      m->idr_interval = idr;
      if (vcfno != 0) m->vcfno = vcfno;
      if (acfno != 0) m->acfno = acfno;
      m->nidr = uint32_t(N) * (idr != 0 ? idr : 1);
      // The entry points on the play time axis, with their frame numbers.
      const uint32_t packets = m->fsize / AVCHDDEMUX_PACKET;
      const uint32_t D = tsdemux_frame_ticks(m);
      const uint32_t first = entries != 0 ? c->ipts[0] : 0;
      for (uint32_t i = 0; i < entries; ++i) {
        if (c->ipkt[i] >= packets || c->ipkt[i] >= a->src_packets) {
          printk("AVCHDDEMUX EP map: entry %d at packet %d beyond the clip", static_cast<int>(i),
                 static_cast<int>(c->ipkt[i]));
          m->error = 1;
          break;
        }
        const uint32_t raw = c->ipts[i];
        c->ivno[i] = D != 0 ? (raw - first + D / 2) / D : 0;
        c->ipts[i] = static_cast<uint32_t>(m->vdts_off + (uint64_t(raw) - m->pts_off));
      }
      c->idx = c->itotal = entries;
      m->duration_ms = m->vdelta > 0 ? static_cast<uint32_t>(m->vcfno * m->vdelta / 90) : 0;
    }
    if (m->error) m->parsed = 0;
  }
  return tsdemux_process(c, m, mode, arg_a, arg_b);
}
