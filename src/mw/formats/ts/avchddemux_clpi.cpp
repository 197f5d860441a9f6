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

// The clip information's coding parameters into the movie.
void coding_info(tsdemux_movie_t* m, const clpi_info_t& i) {
  m->M = static_cast<uint8_t>(i.M);
  m->N = static_cast<uint8_t>(i.N);
  m->gop_struct = static_cast<uint8_t>(i.gop_type);
  m->idr_interval = static_cast<uint8_t>(i.idr_interval);
  m->vcfno = i.vcfno;
  m->acfno = i.acfno;
  if (i.width != 0) {
    m->width = i.width;
    m->height = i.height;
    m->mode = static_cast<uint8_t>(i.mode);
  }
  if (i.rate != 0) {
    m->rate = i.rate;
    m->scale = i.scale;
  }
  if (i.aspect_code == 2) m->aspect = 4;
  if (i.aspect_code == 3) m->aspect = 16;
  if (i.audio_tag != 0) {
    m->audio_tag = i.audio_tag;
    if (i.channels != 0) m->channels = i.channels;
    if (i.sample_rate != 0) m->srate = i.sample_rate;
  }
}

int failed(avchddemux_movie_t* a, const char* what) {
  printk("AVCHDDEMUX clip information: %s", what);
  a->ts.error = 1;
  a->clpi->close(a->clpi_h);
  return -1;
}

// The entry points of the first entry-point stream (the video's) into the
// table of c: packet and stream time of each.
int read_entry_points(avchddemux_movie_t* a, tsdemux_ctx* c) {
  const clpi_ep_stream_t& e = a->info.ep[0];
  if (a->clpi->open(a->clpi_h, a->clpi_name, u"r") < 0) {
    a->ts.error = 1;
    return -1;
  }
  uint32_t k = 0, ref_next = 0, c_pts = 0, c_spn = 0;
  uint8_t ce[8];
  auto next_coarse = [&]() -> bool {
    if (k >= e.coarse) {
      ref_next = 0xffffffffu;
      return true;
    }
    if (!read_at(a, e.coarse_at + 8 * k, 8, ce)) return false;
    ref_next = (be32(ce) >> 14) & 0xffffu;
    return true;
  };
  if (!next_coarse()) return failed(a, "short EP map");
  uint32_t prev_spn = 0;
  uint64_t prev_t = 0;
  const uint32_t n = e.fine < TSDEMUX_ITABLE ? e.fine : uint32_t{TSDEMUX_ITABLE};
  for (uint32_t i = 0; i < n; ++i) {
    // The coarse entry that this fine entry belongs to.
    while (ref_next != 0xffffffffu && ref_next <= i) {
      c_pts = be32(ce) & 0x3fffu;
      c_spn = be32(ce + 4);
      ++k;
      if (!next_coarse()) return failed(a, "short EP map");
    }
    uint8_t fe[4];
    if (!read_at(a, e.fine_at + 4 * i, 4, fe)) return failed(a, "short EP map");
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
  c->idx = c->itotal = n;
  a->clpi->close(a->clpi_h);
  return 0;
}

}  // namespace

uint32_t avchddemux_entry_spn(uint32_t coarse_spn, uint32_t fine_bits, uint32_t previous) {
  uint32_t spn = (coarse_spn & ~0x1ffffu) | (fine_bits & 0x1ffffu);
  while (spn < previous && spn <= 0xffffffffu - 0x20000u) spn += 0x20000u;
  return spn;
}

int avchddemux_read_clpi(avchddemux_movie_t* a, tsdemux_ctx* c) {
  tsdemux_movie_t* m = &a->ts;
  c->idx = c->itotal = 0;
  if (a->clpi == nullptr || clpi_read(a->clpi, a->clpi_h, a->clpi_name, &a->info) != 0) {
    printk("AVCHDDEMUX open(): cannot read clip information");
    m->error = 1;
    return -1;
  }
  coding_info(m, a->info);
  if (a->info.n_ep == 0 || a->info.ep[0].fine == 0) return 0;
  return read_entry_points(a, c);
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
      const uint32_t rate = m->rate, scale = m->scale;
      tsdemux_first_use(c, m);
      // The clip information's frame rate holds over the stream's SPS.
      if (a->info.rate != 0) {
        m->rate = rate;
        m->scale = scale;
        m->vdelta = double(scale) * 90000.0 / rate;
      }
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
        if (c->ipkt[i] >= packets || c->ipkt[i] >= a->info.packets) {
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
