// Movies cut off by a power loss, repaired from their index file: the
// samples of every track up to the last complete IDR period that lies in
// the file are kept, the moov written into the head (clusters inserted
// after the first one when it does not fit), mdat closed at the cut and the
// clusters behind it removed. The index file's values are outside input:
// every count, offset and size is checked before anything is written, and
// the file rewritten is always the caller's.
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/idx_raw.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_recover.h"
#include "src/mw/formats/iso/iso_util.h"

namespace {

constexpr uint32_t kWork = 256 * 1024;

}  // namespace

// ---- shared steps -------------------------------------------------------------------

int iso_rec_begin(iso_rec_t* r, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const char* who) {
  *r = iso_rec_t{};
  r->m = m;
  r->who = who;
  if (m == nullptr || m->idx_func == nullptr || s == nullptr) return -1;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&r->slot), &r->slot_raw, ISOMUX_CTX_SLOT) != 0) {
    printk("%s: Cannot get HEAP for r_isomux_ctx", who);
    return -1;
  }
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&r->unit), &r->unit_raw, 512) != 0) {
    printk("%s: Cannot get HEAP", who);
    return -1;
  }
  const int rr = m->idx_func->read(m->idx, FMT_MOVIE_SLOT, ISOMUX_CTX_SLOT, r->slot);
  if (rr < 0) {
    printk("%s: idx_func->read() return %d", who, rr);
    return -1;
  }
  isomux_ctx_load(&r->c, r->slot);
  r->c.vtab = nullptr;
  m->p_sink = s;
  m->sink = h;
  char name[FMT_MOVIE_NAME_UNITS];
  iso_name_text(m->name, name, sizeof name);
  printk("%s: Width=%d Height=%d", name, static_cast<int>(m->width), static_cast<int>(m->height));
  return 0;
}

int iso_rec_read(iso_rec_t* r, uint32_t offset, uint8_t* out4) {
  fmt_movie_t* m = r->m;
  const uint32_t unit = offset / 512 * 512;
  if (offset + 4 > r->c.index_size) return -1;
  if (unit != r->loaded) {
    const int rr = m->idx_func->read(m->idx, unit, 512, r->unit);
    if (rr < 0) {
      printk("fmt_isomux_recover(): idx_func->read() return %d", rr);
      return rr;
    }
    r->loaded = unit;
  }
  if (offset + 4 > unit + 512) {
    // An entry across two units (never written so): read both.
    uint8_t first[4];
    const uint32_t k = unit + 512 - offset;
    std::memcpy(first, r->unit + (offset - unit), k);
    const int rr = m->idx_func->read(m->idx, unit + 512, 512, r->unit);
    if (rr < 0) return rr;
    r->loaded = unit + 512;
    std::memcpy(out4, first, k);
    std::memcpy(out4 + k, r->unit, 4 - k);
    return 0;
  }
  std::memcpy(out4, r->unit + (offset - unit), 4);
  return 0;
}

int iso_rec_open(iso_rec_t* r) {
  fmt_movie_t* m = r->m;
  const int o = m->p_sink->open(m->sink, m->name, u"r+");
  if (o != 0) {
    printk("%s: r_sink->open() return %d", r->who, o);
    return -1;
  }
  r->open = true;
  r->size = m->p_sink->length(m->sink);
  if (r->size == 0) {
    printk("%s: No bitstream", r->who);
    return -1;
  }
  return 0;
}

int iso_rec_buffers(iso_rec_t* r) {
  fmt_movie_t* m = r->m;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&r->index), &r->index_raw, INDEX_BUFFER_SIZE) != 0) {
    printk("%s: Cannot get HEAP", r->who);
    return -1;
  }
  std::memset(r->index, 0, INDEX_BUFFER_SIZE);
  m->index_buffer = r->index;
  m->readback = nullptr;
  if (iso_take_readback(m, kWork, true) != 0 && iso_take_readback(m, 8 * 1024, false) != 0) {
    printk("%s: Cannot get IAV", r->who);
    return -1;
  }
  return 0;
}

int iso_rec_close_file(iso_rec_t* r) {
  fmt_movie_t* m = r->m;
  if (m->p_sink->seek(m->sink, static_cast<int64_t>(m->end_pos), 0) < 0) {
    printk("%s: Cannot r_sink->seek", r->who);
    return -1;
  }
  m->p_sink->close(m->sink);
  r->open = false;
  if (m->p_sink->func != nullptr) m->p_sink->func(MW_STREAM_WAIT_FREE, mw_arg_of(m->name), 0);
  return 0;
}

int iso_rec_trim(iso_rec_t* r, uint32_t cs, bool zero_fill) {
  fmt_movie_t* m = r->m;
  m->idx_func->close(m->idx);
  r->index_closed = true;
  const uint64_t size = mw_get_fs_field(m->name);
  const uint64_t e = (m->end_pos + cs - 1) / cs * cs;
  const uint64_t z = (size + cs - 1) / cs * cs;
  if (e % cs != 0) {
    printk("%s: (last_pos%%cs)!=0", r->who);
    return -1;
  }
  if (z % cs != 0) {
    printk("%s: (pos%%cs)!=0", r->who);
    return -1;
  }
  // A power cut between two syncs of the file leaves its chain longer than
  // its size (the clusters written since the last sync): everything from e
  // to the end of the chain goes, not only what the size covers.
  if (z > e) {
    const uint32_t n = static_cast<uint32_t>((z - e) / cs);
    const int got = ff_cdelete(m->name, static_cast<uint32_t>(e / cs), 0xffffffffu);
    if (got < static_cast<int>(n)) {
      printk("%s: pf_cdelete failed %d", r->who, static_cast<int>(pf_errnum()));
      return -1;
    }
  } else {
    ff_cdelete(m->name, static_cast<uint32_t>(e / cs), 0xffffffffu);  // nothing behind e: refused, nothing changes
  }
  mw_index_cmd(MW_INDEX_CLEAR, mw_arg_of(&m->idx_func), 0);
  if (e == m->end_pos && mw_get_fs_field(m->name) == e) return 0;
  if (m->p_sink->open(m->sink, m->name, u"r+") != 0 ||
      m->p_sink->seek(m->sink, static_cast<int64_t>(m->end_pos), 0) < 0) {
    printk("%s: Cannot seek", r->who);
    return -1;
  }
  // The rest of the last cluster becomes a free box written out to the
  // cluster's end, so the file ends on a cluster; a rest too small for a
  // box header gets the 9-byte box that runs into one more cluster.
  iso_w w{m->p_sink, m->sink, 0};
  const uint64_t tail = e - m->end_pos;
  if (tail >= 9) {
    w.box(static_cast<uint32_t>(tail), iso_fourcc("free"));
    (void)zero_fill;
    w.zeros(static_cast<uint32_t>(tail - 8));
  } else {
    w.box(9, iso_fourcc("free"));
    w.u8(0);
  }
  if (!w.ok()) printk("%s: put_be32() fail.", r->who);
  m->p_sink->close(m->sink);
  return w.ok() ? 0 : w.r;
}

int iso_rec_end(iso_rec_t* r, int result) {
  fmt_movie_t* m = r->m;
  if (r->open) m->p_sink->close(m->sink);
  iso_release_readback(m);
  if (r->index != nullptr) mw_mpl_rel(MW_POOL_GENERAL, r->index_raw);
  if (r->slot != nullptr) mw_mpl_rel(MW_POOL_GENERAL, r->slot_raw);
  if (r->unit != nullptr) mw_mpl_rel(MW_POOL_GENERAL, r->unit_raw);
  m->index_buffer = nullptr;
  r->c.moov_size = 0;
  if (result < 0) {
    printk("%s: Detect write error.", r->who);
    m->error = 1;
    if (r->iso && !r->index_closed) mw_index_cmd(MW_INDEX_RESET, 0, 0);
  }
  return result;
}

bool iso_rec_regions_sane(const ctx_fmt_isomux_t& c, uint32_t first, uint32_t n) {
  if (c.index_size < ISOMUX_INDEX_DATA) return false;
  for (uint32_t i = first; i < first + n; ++i) {
    const uint32_t s = i < ISO_REGIONS ? c.start[i] : c.ms_start[i - ISO_REGIONS];
    const uint32_t u = i < ISO_REGIONS ? c.cur[i] : c.ms_cur[i - ISO_REGIONS];
    if (s < ISOMUX_INDEX_DATA || s > u || u > c.index_size || (u - s) % 4 != 0) return false;
  }
  return true;
}

// ---- ISO files ---------------------------------------------------------------------

namespace {

constexpr const char* kWho = "fmt_isomux_recover()";

bool ext_is(const char16_t* name, const char (&e)[4]) {
  const char16_t* x = fmt_get_extension(name);
  if (x == nullptr) return false;
  for (int i = 0; i < 3; ++i) {
    char16_t ch = x[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char16_t>(ch - 32);
    if (ch != static_cast<char16_t>(e[i])) return false;
  }
  return x[3] == 0;
}

// The entry of sample n (1-based) of the size/position regions: its file
// offset and size.
int sample_at(iso_rec_t* r, uint32_t size_reg, uint32_t n, uint64_t* pos, uint32_t* size) {
  uint8_t b[4];
  int rr = iso_rec_read(r, r->c.start[size_reg] + 4 * (n - 1), b);
  if (rr < 0) return rr;
  *size = load_be32(b);
  rr = iso_rec_read(r, r->c.start[size_reg + 1] + 4 * (n - 1), b);
  if (rr < 0) return rr;
  *pos = load_le32(b);
  return 0;
}

}  // namespace

int fmt_isomux_recover(fmt_movie_t* r_movie, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  fmt_movie_t* m = r_movie;
  iso_rec_t r;
  if (iso_rec_begin(&r, m, s, h, kWho) != 0) return iso_rec_end(&r, -1);
  r.iso = true;
  ctx_fmt_isomux_t& c = r.c;
  const bool mov = ext_is(m->name, "MOV");
  if (!mov && !ext_is(m->name, "MP4") && !ext_is(m->name, "3GP")) {
    printk("%s: not an ISO movie", kWho);
    return iso_rec_end(&r, -1);
  }
  // The saved values must describe a movie this muxer could have written.
  const uint32_t M = m->M, N = m->N;
  // The parameter sets are checked only once the index names pictures:
  // the snapshot the muxer's open writes has none yet.
  if (M == 0 || N == 0 || M > N || m->clock == 0 || m->frame_tick == 0 || m->misc_count > FMT_MOVIE_MISC_MAX ||
      c.sps_len < 0 || c.sps_len > static_cast<int32_t>(ISOMUX_PS_MAX) || c.pps_len < 0 ||
      c.pps_len > static_cast<int32_t>(ISOMUX_PS_MAX) || !iso_rec_regions_sane(c, 0, ISO_REGIONS) ||
      (m->audio_type && (m->audio_rate == 0 || m->audio_spf == 0)) ||
      (c.type != ISOMUX_MOV && c.type != ISOMUX_MP4 && c.type != ISOMUX_3GP) ||
      (c.cur[ISO_R_CTTS] - c.start[ISO_R_CTTS]) % 8) {
    printk("%s: index file is not valid", kWho);
    return iso_rec_end(&r, -1);
  }
  const uint32_t Vs = (c.cur[ISO_R_VSIZE] - c.start[ISO_R_VSIZE]) / 4;
  const uint32_t As = (c.cur[ISO_R_ASIZE] - c.start[ISO_R_ASIZE]) / 4;
  const uint32_t Ks = (c.cur[ISO_R_SYNC] - c.start[ISO_R_SYNC]) / 4;
  const uint32_t mb = m->gop_offset == 1 ? 0 : M - 1;
  const uint32_t V = Vs - ((Vs + mb) % M);
  if (c.cur[ISO_R_VPOS] - c.start[ISO_R_VPOS] < 4 * Vs || c.cur[ISO_R_CTTS] - c.start[ISO_R_CTTS] < 8 * Vs ||
      c.cur[ISO_R_APOS] - c.start[ISO_R_APOS] < 4 * As || Ks > Vs) {
    printk("%s: index file is not valid", kWho);
    return iso_rec_end(&r, -1);
  }
  // An index that names no whole group of pictures (a cut before the
  // first was indexed: only the open's snapshot, with no parameter sets)
  // can never be a movie, whatever the file holds. One that names pictures
  // must hold their parameter sets, or it is only refused.
  if (V < 1) {
    printk("%s: Not enough video frames", kWho);
    return iso_rec_end(&r, EDT_RECOVER_NOTHING);
  }
  if (c.sps_len <= 0 || c.pps_len <= 0 || c.sps_pad < 0 || c.sps_pad >= c.sps_len || c.pps_pad < 0 ||
      c.pps_pad >= c.pps_len) {
    printk("%s: index file is not valid", kWho);
    return iso_rec_end(&r, -1);
  }
  if (!(c.align & ISOMUX_ALIGN_KEEP_PS_PAD)) {
    c.sps_len -= c.sps_pad;
    c.pps_len -= c.pps_pad;
    c.sps_pad = c.pps_pad = 0;
  }
  if (iso_rec_open(&r) != 0) return iso_rec_end(&r, -1);
  const double vd = isomux_frame_dur(m);
  const double ad = m->audio_type ? 90000.0 * m->audio_spf / m->audio_rate : 0;
  // The longest clean beginning of the movie inside the file: ends are
  // tried at every anchor boundary in decode order (the pictures shown
  // before the last kept anchor all kept), not only at IDR pictures, so a
  // cut loses only the index's age, a few pictures and what the card had
  // not taken. Each candidate's last picture, and the audio up to its time,
  // must lie inside the file and not behind the previous candidate's.
  uint64_t prev_v = 0, prev_a = 0, end_pos = 0;
  uint32_t kept = 0, acount = 0;
  for (uint64_t last = 1 + mb; last <= V; last += M) {
    uint64_t vpos = 0;
    uint32_t vsize = 0;
    if (sample_at(&r, ISO_R_VSIZE, static_cast<uint32_t>(last), &vpos, &vsize) < 0) return iso_rec_end(&r, -1);
    if (vpos + vsize > r.size || vpos < prev_v) break;
    uint64_t e = vpos + vsize;
    uint32_t an = 0;
    uint64_t apos = 0;
    if (m->audio_type) {
      an = static_cast<uint32_t>(last * vd / ad);
      if (an > As) break;
      if (an > 0) {
        uint32_t asize = 0;
        if (sample_at(&r, ISO_R_ASIZE, an, &apos, &asize) < 0) return iso_rec_end(&r, -1);
        if (apos + asize > r.size || apos < prev_a) break;
        if (apos + asize > e) e = apos + asize;
      }
    }
    prev_v = vpos;
    prev_a = apos;
    kept = static_cast<uint32_t>(last);
    acount = an;
    end_pos = e;
  }
  // The sync samples among the kept pictures; the first picture is one.
  uint32_t accepted = 0, prev_sn = 0;
  for (uint32_t k = 1; k <= Ks && kept > 0; ++k) {
    uint8_t b[4];
    if (iso_rec_read(&r, c.start[ISO_R_SYNC] + 4 * (k - 1), b) < 0) return iso_rec_end(&r, -1);
    const uint32_t sn = load_be32(b);
    if (sn <= prev_sn || sn > kept) break;
    prev_sn = sn;
    accepted = k;
  }
  // A key picture with the pictures that belong before the next anchor is
  // a movie: what was recorded before a cut in the first seconds is kept.
  if (accepted < 1 || prev_sn == 0) {
    printk("%s: Not enough video frames", kWho);
    return iso_rec_end(&r, -1);
  }
  m->vcount = kept;
  m->acount = acount;
  c.kcount = accepted;
  m->misc_count = 0;  // their samples are not kept
  m->end_pos = end_pos;
  c.cur[ISO_R_VSIZE] = c.start[ISO_R_VSIZE] + 4 * kept;
  c.cur[ISO_R_VPOS] = c.start[ISO_R_VPOS] + 4 * kept;
  c.cur[ISO_R_CTTS] = c.start[ISO_R_CTTS] + 8 * kept;
  c.cur[ISO_R_SYNC] = c.start[ISO_R_SYNC] + 4 * accepted;
  c.cur[ISO_R_ASIZE] = c.start[ISO_R_ASIZE] + 4 * acount;
  c.cur[ISO_R_APOS] = c.start[ISO_R_APOS] + 4 * acount;
  c.idx_in_file = 1;
  c.vtab = mov ? iso_mov_vtrak : iso_mp4_vtrak;
  c.type = mov ? ISOMUX_MOV : (ext_is(m->name, "3GP") ? ISOMUX_3GP : ISOMUX_MP4);
  c.udta_size = isomux_module.udta_size;
  if (iso_rec_buffers(&r) != 0 || iso_rec_close_file(&r) != 0) return iso_rec_end(&r, -1);
  const uint32_t cs = iso_cluster_size();
  const uint32_t F = isomux_ftyp_size(c.type);
  if (cs == 0) return iso_rec_end(&r, -1);
  const uint32_t S = mov ? fmt_movmux_calc_moov_size(&c, m) : fmt_mp4mux_calc_moov_size(&c, m);
  uint32_t p = 0;
  if (iso_grow_head(m->name, S + 9, cs - F - 4, cs, &p, kWho) != 0) return iso_rec_end(&r, -1);
  c.inserted = p;
  m->end_pos += p;
  if (isomux_write_head(&c, m, cs, S, kWho) < 0) {
    printk(mov ? "fmt_isomux_recover(): fmt_movmux_put_moov() fail."
               : "fmt_isomux_recover(): fmt_mp4mux_put_moov() fail.");
    return iso_rec_end(&r, -1);
  }
  return iso_rec_end(&r, iso_rec_trim(&r, cs, true));
}
