// The ISO demuxer's box walk: movie, track, sample-table and user-data
// boxes into the demuxer's movie record and private context, the GOP and
// interlace checks of files from other makers, and the final validation.
//
// Every box is checked against its parent and the file before anything of
// it is read (sizes below 8 and 64-bit sizes are refused, a box reaching
// past its parent ends the walk), tables are read only as far as their box
// holds them, and the walk always moves forward by at least one header, so
// no input makes it loop, read outside a box or divide by zero.
#include "src/mw/formats/iso/iso_demux.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/h264/h264_hdr.h"

namespace {

constexpr uint32_t fourcc(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

enum : uint32_t { KIND_NONE = 0, KIND_VIDE, KIND_SOUN, KIND_MISC };
// GOP_PROBE: samples whose slice types give a foreign file's M.
enum : uint32_t { HDR_BUF = 256, GOP_MAX = 256, STSC_MAX = 16, GOP_PROBE = 32 };

struct walk_t {
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  isodemux_ctx_t* ctx;
  fmt_movie_t* m;
  const isodemux_parse_cfg_t* cfg;
  uint32_t fsize;
  bool maker;  // the maker box was read
  uint32_t kind;
  uint32_t media_ts, media_dur;
  bool moov, mdat, mvhd, mdhd, hdlr;
  bool vtab_seen, vtab_valid, atab_seen, atab_valid;
  bool bad;             // consistency failure: the file is not valid
  bool elst;            // the track's edit list gave its start
  uint32_t elst_media;  // that start, media time-scale units
};

bool seek_to(walk_t& w, uint32_t pos, const char* fn) {
  const int r = w.s->seek(w.h, pos, 0);
  if (r < 0) {
    printk("%s p_source->seek fail %d", fn, int(r));
    w.m->invalid = 1;
    return false;
  }
  return true;
}
uint32_t u8(walk_t& w) { return get_byte(w.s, w.h); }
uint32_t u16(walk_t& w) { return get_be16(w.s, w.h); }
uint32_t u32(walk_t& w) { return get_be32(w.s, w.h); }
bool read_n(walk_t& w, void* buf, uint32_t n, const char* fn) {
  const int r = w.s->read(w.h, n, buf);
  if (r != static_cast<int>(n)) {
    printk("%s p_source->read fail %d", fn, int(r));
    w.m->invalid = 1;
    return false;
  }
  return true;
}
uint32_t u32_at(walk_t& w, uint32_t pos, const char* fn, bool* ok) {
  if (!seek_to(w, pos, fn)) {
    *ok = false;
    return 0;
  }
  return u32(w);
}

// A table box of entry_size-byte entries: count at payload offset
// count_at, entries from entries_at. False (file not valid) when the box
// cannot hold them.
bool table_fits(uint32_t box_size, uint32_t entries_at, uint32_t count, uint32_t entry_size) {
  if (box_size < entries_at) return false;
  return uint64_t(count) * entry_size <= uint64_t(box_size - entries_at);
}

void days_to_date(int64_t days, int* y, int* mo, int* d) {
  // Civil date of a day count since 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *mo = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*mo <= 2 ? 1 : 0));
}

void parse_mvhd(walk_t& w, uint32_t pos, uint32_t size) {
  if (size < 8 + 20) {
    w.bad = true;
    return;
  }
  if (!seek_to(w, pos + 8, "fmt_isodemux_parse_mvhd()")) return;
  const uint32_t ver = u8(w);
  uint32_t ct = 0, mt = 0;
  if (ver == 1) {
    if (size < 8 + 28) {
      w.bad = true;
      return;
    }
    w.s->seek(w.h, 3 + 4, 1);
    ct = u32(w);
    w.s->seek(w.h, 4, 1);
    mt = u32(w);
  } else {
    w.s->seek(w.h, 3, 1);
    ct = u32(w);
    mt = u32(w);
  }
  w.ctx->ctime = ct;
  w.ctx->mtime = mt;
  const int64_t secs = int64_t(mt) - 2082844800;
  int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) rem += 86400, --days;
  int y, mo, d;
  days_to_date(days, &y, &mo, &d);
  const auto two = [](char* o, int v) {
    o[0] = char('0' + v / 10 % 10);
    o[1] = char('0' + v % 10);
  };
  const int yy = (y % 10000 + 10000) % 10000;
  two(w.m->date, yy / 100);
  two(w.m->date + 2, yy % 100);
  w.m->date[4] = '-';
  two(w.m->date + 5, mo);
  w.m->date[7] = '-';
  two(w.m->date + 8, d);
  w.m->date[10] = ' ';
  w.m->date[11] = 0;
  two(w.m->time, int(rem / 3600));
  w.m->time[2] = ':';
  two(w.m->time + 3, int(rem / 60 % 60));
  w.m->time[5] = ':';
  two(w.m->time + 6, int(rem % 60));
  w.m->time[8] = ' ';
  w.m->time[9] = 0;
  w.m->date_len = 12;
  w.m->time_len = 10;
  w.mvhd = true;
}

void parse_maker(walk_t& w, uint32_t pos, uint32_t size) {
  fmt_movie_t* m = w.m;
  uint32_t ver = 0;
  if (size == 36) {
    ver = 0;
  } else if (size == 40) {
    ver = 1;
  } else {
    if (size < 36) {
      w.bad = true;
      return;
    }
    if (!seek_to(w, pos + size - 2, "fmt_isodemux_parse_udta()")) return;
    w.ctx->tsra_major = uint8_t(u8(w));
    w.ctx->tsra_minor = uint8_t(u8(w));
    ver = uint32_t(w.ctx->tsra_major) * 256 + w.ctx->tsra_minor;
  }
  if (size == 36 || size == 40) w.ctx->tsra_major = 0, w.ctx->tsra_minor = uint8_t(ver);
  if (!seek_to(w, pos + 8, "fmt_isodemux_parse_udta()")) return;
  m->aspect_x = uint16_t(u16(w));
  m->aspect_y = uint16_t(u16(w));
  m->mode = uint16_t(u8(w));
  m->M = uint16_t(u8(w));
  m->N = uint16_t(u8(w));
  m->H = uint16_t(u8(w));
  m->idr_interval = u32(w);
  if (m->idr_interval == 0) m->idr_interval = 4;
  m->frame_tick = u32(w);
  m->clock = u32(w);
  m->word_a = u32(w);
  m->bitrate = u32(w);
  m->extra = 0;
  if (ver == 1 || ver == 0x100 || ver == 0x101) {
    if (size < 40) {
      w.bad = true;
      return;
    }
    m->extra = u32(w) & 0xff;
    if (ver == 0x101) {
      if (size < 48) {
        w.bad = true;
        return;
      }
      m->extra2 = uint8_t(u32(w));  // the camera writes bytes in these words
      m->extra3 = uint8_t(u32(w));
    }
  } else if (ver != 0) {
    printk_color(1, "fmt_isodemux_parse_udta(): Unknown TSRA_ver %x", unsigned(ver));
  }
  w.maker = true;
}

void parse_udta(walk_t& w, uint32_t pos, uint32_t size) {
  const uint32_t end = pos + size;
  uint32_t p = pos + 8;
  while (p + 8 <= end) {
    if (!seek_to(w, p, "fmt_isodemux_parse_udta()")) return;
    const uint32_t sz = u32(w), type = u32(w);
    // A child below 8 bytes or past the box would stop the walk from
    // moving on: the file is not valid.
    if (sz < 8 || sz > end - p) {
      w.bad = true;
      return;
    }
    if (type == fourcc("\xa9inf")) {
      w.ctx->inf_pos = p;
      w.ctx->inf_size = sz - 8;
    } else if (type == fourcc("TSRA")) {
      w.ctx->tsra_size = sz;
      parse_maker(w, p, sz);
    } else if (type == fourcc("\xa9thm")) {
      w.m->thm_pos = p;
      w.m->thm_size = sz - 8;
      if (sz >= 8 + 12) {
        read_n(w, w.m->thm_head, 8, "fmt_isodemux_parse_udta()");
        w.m->thm_word = u32(w);
      }
    } else if (type == w.cfg->note_box) {
      w.m->note_pos = p;
      w.m->note_size = sz - 8;
    }
    p += sz;
  }
  w.ctx->M = w.m->M;
  w.ctx->N = w.m->N;
  w.ctx->frame_tick = w.m->frame_tick;
}

// The avc1 sample entry of a video stsd: size, SPS and PPS.
bool parse_stsd_v(walk_t& w, uint32_t pos, uint32_t size) {
  fmt_movie_t* m = w.m;
  isodemux_ctx_t* c = w.ctx;
  const char* fn = "fmt_isodemux_parse_stsd_v()";
  if (size < 16 + 8) return false;
  if (!seek_to(w, pos + 16, fn)) return false;
  const uint32_t esz = u32(w), etype = u32(w);
  if (esz < 8 || esz > size - 16) return false;
  m->sample_entry = etype;
  if (etype != fourcc("avc1")) return false;  // other codecs are not played
  const uint32_t epos = pos + 16;
  // The resolution word in front of the two resolution words (72 dpi or
  // 96 dpi) and the reserved 0.
  uint32_t words[24] = {};
  const uint32_t nwords = esz >= 8 + 96 ? 24 : (esz - 8) / 4;
  for (uint32_t i = 0; i < nwords; ++i) words[i] = u32(w);
  uint32_t at = 0;
  for (uint32_t i = 0; i + 3 < nwords; ++i) {
    if (words[i + 1] == 0x00480000 && (words[i + 2] == 0x00480000 || words[i + 2] == 0x00600000) && words[i + 3] == 0) {
      m->width = words[i] >> 16;
      m->height = words[i] & 0xffff;
      at = epos + 8 + (i + 4) * 4 + 38;
      break;
    }
  }
  if (at == 0 || at > epos + esz) return false;
  const uint32_t eend = epos + esz;
  bool have_avcc = false;
  while (at + 8 <= eend) {
    if (!seek_to(w, at, fn)) return false;
    const uint32_t csz = u32(w), ctype = u32(w);
    if (csz < 8 || csz > eend - at) {
      printk("fmt_isodemux_parse_stsd_v() The size is 0x%x > stsd size 0x%x!!!", unsigned(csz), unsigned(esz));
      return false;
    }
    if (ctype == fourcc("avcC")) {
      const uint32_t cend = at + csz;
      if (csz < 8 + 6 + 2) return false;
      w.s->seek(w.h, 6, 1);
      const uint32_t sl = u16(w);
      // The context keeps parameter sets of up to 64 bytes; a longer one
      // cannot be fed as the sample entry gives it: the file is not played.
      if (sl == 0 || sl > ISODEMUX_PSET_MAX || at + 16 + sl + 3 > cend) {
        printk("fmt_isodemux_parse_stsd_v() SPS of %u bytes not supported", unsigned(sl));
        return false;
      }
      if (!read_n(w, c->sps, sl, fn)) return false;
      w.s->seek(w.h, 1, 1);
      const uint32_t pl = u16(w);
      if (pl == 0 || pl > ISODEMUX_PSET_MAX || at + 16 + sl + 3 + pl > cend) {
        printk("fmt_isodemux_parse_stsd_v() PPS of %u bytes not supported", unsigned(pl));
        return false;
      }
      if (!read_n(w, c->pps, pl, fn)) return false;
      c->sps_len = m->sps_len = uint16_t(sl);
      c->pps_len = m->pps_len = uint16_t(pl);
      have_avcc = true;
      break;
    }
    at += csz;
  }
  if (!have_avcc) return false;
  uint8_t buf[8 + 2 * ISODEMUX_PSET_MAX];
  uint32_t n = 0;
  const uint8_t sc[4] = {0, 0, 0, 1};
  std::memcpy(buf + n, sc, 4), n += 4;
  std::memcpy(buf + n, c->sps, c->sps_len), n += c->sps_len;
  std::memcpy(buf + n, sc, 4), n += 4;
  std::memcpy(buf + n, c->pps, c->pps_len), n += c->pps_len;
  h264_sps_t sps{};
  h264_pps_t pps{};
  h264_parse_headers(buf, n, &sps, &pps, nullptr);
  m->entropy = pps.entropy_coding_mode_flag;
  m->scan = sps.frame_mbs_only_flag ? 1 : 2;
  if (!w.maker) {
    if (fmt_isodemux_get_aspect_ratio(m, sps.aspect_ratio_idc) < 0) {
      printk("fmt_isodemux_parse_stsd_v() getting aspect ratio failed");
      return false;
    }
    if (sps.frame_mbs_only_flag == 1) {
      m->mode = 1;
    } else if (sps.frame_mbs_only_flag == 0 && sps.valid) {
      m->mode = 2;
    } else {
      printk("fmt_isodemux_parse_stsd_v() getting p_movie->mode failed");
      return false;
    }
  }
  return true;
}

// The slice type of a sample's first slice (-1: none found), read from at
// most HDR_BUF bytes of SPS, PPS and the sample in start-code form.
int sample_slice_type(walk_t& w, uint32_t pos, uint32_t size, const char* fn) {
  uint8_t buf[HDR_BUF + 8];
  const isodemux_ctx_t* c = w.ctx;
  uint32_t n = 0;
  const uint8_t sc[4] = {0, 0, 0, 1};
  std::memcpy(buf + n, sc, 4), n += 4;
  std::memcpy(buf + n, c->sps, c->sps_len), n += c->sps_len;
  std::memcpy(buf + n, sc, 4), n += 4;
  std::memcpy(buf + n, c->pps, c->pps_len), n += c->pps_len;
  if (uint64_t(pos) + size > w.fsize) return -1;
  // The first slice NAL of the sample (SEI and other units in front of it
  // are stepped over), as much of it as the buffer holds.
  uint32_t at = pos, left = size, take = 0;
  while (left >= 5) {
    if (!seek_to(w, at, fn)) return -1;
    const uint32_t len = u32(w);
    if (len == 0 || len > left - 4) return -1;
    const uint32_t type = u8(w) & 0x1f;
    if (type == 1 || type == 5) {
      take = len < HDR_BUF - n - 4 ? len : HDR_BUF - n - 4;
      std::memcpy(buf + n, sc, 4);
      if (!seek_to(w, at + 4, fn) || !read_n(w, buf + n + 4, take, fn)) return -1;
      take += 4;
      break;
    }
    at += 4 + len;
    left -= 4 + len;
  }
  if (take == 0) return -1;
  h264_sps_t sps{};
  h264_pps_t pps{};
  h264_slice_info_t sl{};
  sl.slice_type = 0xff;
  h264_parse_headers(buf, n + take, &sps, &pps, &sl);
  return sl.slice_type == 0xff ? -1 : sl.slice_type;
}

struct vtab_t {
  bool stsd, stts, stss, stsz, stco, ctts;
  uint32_t delta;
  uint32_t frm_sz[GOP_MAX + 1];   // sizes of the first samples
  uint32_t frm_pos[GOP_MAX + 1];  // offsets of the first chunks
  uint32_t nsizes, nchunks;
  uint32_t stsc_first[STSC_MAX], stsc_spc[STSC_MAX], nstsc;
  uint32_t cto0;
  uint32_t sync1, sync2;
};

// File offsets of the first n samples from the kept sizes, chunk offsets
// and sample-to-chunk entries; false when the tables do not cover them.
bool sample_offsets(const vtab_t& t, uint32_t n, uint32_t* out) {
  uint32_t sample = 0;
  for (uint32_t chunk = 0; chunk < t.nchunks && sample < n; ++chunk) {
    uint32_t spc = 1;
    for (uint32_t i = 0; i < t.nstsc; ++i)
      if (t.stsc_first[i] <= chunk + 1) spc = t.stsc_spc[i];
    if (spc == 0) return false;
    uint32_t off = t.frm_pos[chunk];
    for (uint32_t j = 0; j < spc && sample < n; ++j) {
      if (sample >= t.nsizes) return false;
      out[sample] = off;
      off += t.frm_sz[sample];
      ++sample;
    }
  }
  return sample == n;
}

bool chk_gop_match(walk_t& w, const vtab_t& t) {
  fmt_movie_t* m = w.m;
  // The first anchor cycle as the decoder meets it: the I picture, its M - 1
  // B pictures and at most one P (before or after them, as encoders order
  // them).
  // A GOP of one picture (every picture a key frame) has the I picture only.
  uint32_t n = m->M + 1u <= m->vcount ? m->M + 1u : m->vcount;
  if (m->N == 1 && n > 1) n = 1;
  uint32_t offs[GOP_MAX + 1];
  if (n > t.nsizes || !sample_offsets(t, n, offs)) return false;
  uint32_t p = 0, b = 0, i = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const int st = sample_slice_type(w, offs[k], t.frm_sz[k], "fmt_isodemux_chk_gop_match()");
    if (st == 0)
      ++p;
    else if (st == 1)
      ++b;
    else if (st == 2)
      ++i;
    else
      printk("Unkown slice type %d", int(st));
  }
  if (i == 1 && p <= 1 && b == uint32_t(m->M) - 1u) {
    // The anchor right behind the I picture: closed GOPs, whose frames
    // follow their anchors as in a GOP that does not start on the cycle.
    w.ctx->closed_gop = p == 1 ? 1 : 0;
    return true;
  }
  if (m->relax && m->width == 1920 && m->height == 1080) {
    m->M = uint16_t(i + b);
    w.ctx->M = i + b;
    return true;
  }
  printk("Detect non match gop structure (M = %d). p: %d, i: %d, b: %d", int(m->M), int(p), int(i), int(b));
  printk("real gop does not match assigned gop");
  return false;
}

// A file from another maker whose GOP no assigned entry gives: its own GOP,
// read from the file. The sync-sample gap gives N (IDR interval 1), the
// first anchor cycle's slice types give M (the I picture, at most one P,
// then the B pictures up to the next anchor); no hierarchy.
bool derive_gop(walk_t& w, const vtab_t& t) {
  fmt_movie_t* m = w.m;
  isodemux_ctx_t* c = w.ctx;
  uint32_t gap = m->vcount;
  if (c->stss_cnt > 1) gap = t.sync2 > t.sync1 ? t.sync2 - t.sync1 : 0;
  // A sync gap longer than the track is not a GOP of it; N and the IDR
  // interval are 16-bit, so a gap above their product has no split.
  if (gap == 0 || gap > m->vcount || gap > 0xffffu * 0xffffu) return false;
  uint32_t n = t.nsizes < m->vcount ? t.nsizes : m->vcount;
  if (n > GOP_PROBE + 1) n = GOP_PROBE + 1;
  uint32_t offs[GOP_MAX + 1];
  if (n == 0 || !sample_offsets(t, n, offs)) return false;
  const char* fn = "fmt_isodemux_derive_gop()";
  if (sample_slice_type(w, offs[0], t.frm_sz[0], fn) != 2) return false;
  uint32_t k = 1, b = 0;
  int st = k < n ? sample_slice_type(w, offs[k], t.frm_sz[k], fn) : -1;
  if (st == 0) {
    ++k;
    st = k < n ? sample_slice_type(w, offs[k], t.frm_sz[k], fn) : -1;
  }
  while (st == 1 && k < n) {
    ++b;
    ++k;
    st = k < n ? sample_slice_type(w, offs[k], t.frm_sz[k], fn) : -1;
  }
  // N and the IDR interval fit their 16-bit fields, and neither reads as
  // the unknown mark.
  // The search starts at the least interval that brings N within 16 bits
  // and ends at the largest 16-bit interval.
  const uint32_t last = gap < 0xffffu ? gap : 0xffffu;
  uint32_t idr = (gap + 0xfffeu) / 0xffffu;
  while (idr <= last && (gap % idr != 0 || gap / idr > 0xffffu || gap / idr == ISODEMUX_GOP_UNKNOWN)) ++idr;
  if (idr > last || idr == ISODEMUX_GOP_UNKNOWN) return false;
  m->M = uint16_t(b + 1);
  m->N = uint16_t(gap / idr);
  m->H = 0;
  m->idr_interval = uint16_t(idr);
  c->M = m->M;
  c->N = m->N;
  printk("ISODEMUX: no assigned gop, the file's own: M %d, N %d, idr_interval %d", int(m->M), int(m->N), int(idr));
  return true;
}

bool chk_itlc_mode(walk_t& w, const vtab_t& t) {
  fmt_movie_t* m = w.m;
  if (t.nsizes == 0 || t.nchunks == 0) return false;
  const uint32_t size = t.frm_sz[0];
  uint32_t pos = t.frm_pos[0];
  if (uint64_t(pos) + size > w.fsize) return false;
  uint32_t left = size, cnt[5] = {};
  const char* fn = "fmt_isodemux_chk_itlc_mode()";
  while (left >= 4) {
    if (!seek_to(w, pos, fn)) return false;
    const uint32_t s = u32(w);
    if (s == 0 || s > left - 4) {
      printk("Detected (s > frm_sz_t) || (s == 0)");
      return false;
    }
    const uint32_t type = u8(w) & 0x1f;
    if (type == 1 || type == 5) {
      const int st = sample_slice_type(w, pos, 4 + s, fn);
      if (st >= 0 && st < 5) ++cnt[st];
    }
    pos += 4 + s;
    left -= 4 + s;
  }
  const uint32_t total = cnt[0] + cnt[1] + cnt[2] + cnt[3] + cnt[4];
  if (total == 2) {
    m->itlc = 0;
    return true;
  }
  if (total == 1) {
    m->itlc = 1;
    printk("Detect a fields in a sample, itlc mode = A_FLD_P_SPL, p: %d, i: %d, b: %d, sp %d, si %d", int(cnt[0]),
           int(cnt[2]), int(cnt[1]), int(cnt[3]), int(cnt[4]));
    m->vcount /= 2;
    m->M = uint16_t(m->M / 2);
    m->N = uint16_t(m->N / 2);
    m->frame_tick *= 2;
    return true;
  }
  printk("Detect %d fields in a sample, not supported, p: %d, i: %d, b: %d, sp %d, si %d", int(total), int(cnt[0]),
         int(cnt[2]), int(cnt[1]), int(cnt[3]), int(cnt[4]));
  printk("non supported interlaced mode %d", int(total));
  return false;
}

// Chunk offsets must rise strictly and stay inside the file.
bool stco_rising(walk_t& w, uint32_t pos, uint32_t count) {
  uint32_t prev = 0;
  uint8_t buf[256];
  if (!seek_to(w, pos + 16, "fmt_isodemux_parse_stbl_v()")) return false;
  for (uint32_t i = 0; i < count;) {
    const uint32_t k = count - i < 64 ? count - i : 64;
    if (!read_n(w, buf, k * 4, "fmt_isodemux_parse_stbl_v()")) return false;
    for (uint32_t j = 0; j < k; ++j, ++i) {
      const uint32_t v = load_be32(buf + j * 4);
      if (v >= w.fsize || (i > 0 && v <= prev)) {
        printk("ISODEMUX: Detect stco err when parsing. pos[%u] %x after %x, file_size %x", unsigned(i), unsigned(v),
               unsigned(prev), unsigned(w.fsize));
        return false;
      }
      prev = v;
    }
  }
  return true;
}

void parse_stbl_v(walk_t& w, uint32_t pos, uint32_t size) {
  fmt_movie_t* m = w.m;
  isodemux_ctx_t* c = w.ctx;
  const char* fn = "fmt_isodemux_parse_stbl_v()";
  static vtab_t t;  // large: kept off the task stack (one parse at a time)
  t = vtab_t{};
  bool fail = false;
  bool derive = false;  // no maker box and no assigned entry: the file's GOP
  c->stss_v = 0;
  c->stss_cnt = 0;
  const uint32_t end = pos + size;
  uint32_t p = pos + 8;
  while (p + 8 <= end && !fail) {
    if (!seek_to(w, p, fn)) return;
    const uint32_t sz = u32(w), type = u32(w);
    if (sz == 0 || sz > w.fsize || sz < 8 || sz > end - p) {
      printk("Detect size == 0 || size 0x%x > file size 0x%x", unsigned(sz), unsigned(w.fsize));
      fail = true;
      break;
    }
    bool ok = true;
    if (type == fourcc("stsd")) {
      t.stsd = parse_stsd_v(w, p, sz);
      if (!t.stsd) fail = true;
    } else if (type == fourcc("stts")) {
      if (sz < 24) {
        fail = true;
        break;
      }
      const uint32_t d = u32_at(w, p + 20, fn, &ok);
      t.delta = d;
      if (!w.maker) {
        m->clock = ISODEMUX_CLOCK;
        m->frame_tick = w.media_ts == 0 ? 0 : uint32_t(uint64_t(ISODEMUX_CLOCK) * d / w.media_ts);
        const iso_udta_info_t* u = w.cfg->udta_info;
        bool matched = false;
        for (uint32_t i = 0; u != nullptr && i < ISODEMUX_UDTA_INFO_MAX; ++i) {
          if (!u[i].used || u[i].sample_delta != d || u[i].time_scale != w.media_ts) continue;
          const bool any = u[i].width == 0xffff && u[i].height == 0xffff;
          if (!any && (u[i].width != m->width || u[i].height != m->height)) continue;
          const bool zero = u[i].M == 0xff && u[i].N == 0xff && u[i].H == 0xff && u[i].idr_interval == 0xff;
          m->M = zero ? 0 : u[i].M;
          m->N = zero ? 0 : u[i].N;
          m->H = zero ? 0 : u[i].H;
          m->idr_interval = zero ? 0 : u[i].idr_interval;
          c->M = m->M;
          c->N = m->N;
          matched = true;
          break;
        }
        derive = !matched;
      }
      t.stts = ok;
    } else if (type == fourcc("stss")) {
      const uint32_t cnt = u32_at(w, p + 12, fn, &ok);
      if (cnt == 0 || !table_fits(sz, 16, cnt, 4)) {
        fail = true;
        break;
      }
      c->stss_v = p;
      c->stss_cnt = cnt;
      if (cnt == 1) {
        c->last_sync = m->last_sync = 1;
        t.sync1 = u32(w);
      } else {
        t.sync1 = u32(w);
        t.sync2 = u32(w);
        c->last_sync = m->last_sync = u32_at(w, p + 16 + (cnt - 1) * 4, fn, &ok);
      }
      t.stss = ok;
    } else if (type == fourcc("stsz")) {
      if (!derive && (m->M == 0 || m->M == ISODEMUX_GOP_UNKNOWN)) {
        printk("Detect M = 0");
        fail = true;
        break;
      }
      if (sz < 20) {
        fail = true;
        break;
      }
      const uint32_t fixed = u32_at(w, p + 12, fn, &ok);
      const uint32_t cnt = u32(w);
      if (fixed == 0 && !table_fits(sz, 20, cnt, 4)) {
        fail = true;
        break;
      }
      c->stsz_v = p;
      m->vcount = c->vcount = cnt;
      const uint32_t keep = derive ? GOP_PROBE + 1 : uint32_t(m->M) + 1;
      t.nsizes = cnt < keep ? cnt : keep;
      for (uint32_t i = 0; i < t.nsizes; ++i) t.frm_sz[i] = fixed ? fixed : u32(w);
      c->first_size = t.nsizes ? t.frm_sz[0] : 0;
      if (cnt == 0 || c->first_size == 0 || c->first_size >= w.fsize) {
        printk("ISODEMUX: Detect stsz_v err when parsing. idr_size %x > file_size %x", unsigned(c->first_size),
               unsigned(w.fsize));
        fail = true;
        break;
      }
      m->idr_size = c->first_size + c->sps_len + c->pps_len + 8;
      t.stsz = ok;
    } else if (type == fourcc("stco")) {
      if (!derive && (m->M == 0 || m->M == ISODEMUX_GOP_UNKNOWN)) {
        printk("Detect M = 0");
        fail = true;
        break;
      }
      const uint32_t cnt = u32_at(w, p + 12, fn, &ok);
      if (cnt == 0 || !table_fits(sz, 16, cnt, 4)) {
        fail = true;
        break;
      }
      c->stco_v = p;
      c->stco_v_cnt = cnt;
      const uint32_t keep = derive ? GOP_PROBE + 1 : uint32_t(m->M) + 1;
      t.nchunks = cnt < keep ? cnt : keep;
      for (uint32_t i = 0; i < t.nchunks; ++i) t.frm_pos[i] = u32(w);
      c->first_pos = t.frm_pos[0];
      if (!stco_rising(w, p, cnt)) {
        printk("ISODEMUX: Detect stco_v err when parsing. last_pos %x > file_size %x", unsigned(0u), unsigned(w.fsize));
        fail = true;
        break;
      }
      t.stco = ok;
    } else if (type == fourcc("stsc")) {
      const uint32_t cnt = u32_at(w, p + 12, fn, &ok);
      if (cnt == 0 || !table_fits(sz, 16, cnt, 12)) {
        fail = true;
        break;
      }
      c->stsc_v = p;
      c->stsc_v_cnt = cnt;
      t.nstsc = cnt < STSC_MAX ? cnt : STSC_MAX;
      for (uint32_t i = 0; i < t.nstsc; ++i) {
        t.stsc_first[i] = u32(w);
        t.stsc_spc[i] = u32(w);
        u32(w);
      }
      c->spc = uint16_t(cnt == 1 ? t.stsc_spc[0] : t.stsc_spc[1]);
    } else if (type == fourcc("ctts")) {
      const uint32_t cnt = u32_at(w, p + 12, fn, &ok);
      if (cnt == 0 || !table_fits(sz, 16, cnt, 8)) {
        fail = true;
        break;
      }
      c->ctts_v = p;
      c->ctts_cnt = cnt;
      u32(w);
      t.cto0 = u32(w);
      t.ctts = ok;
    } else if (type == fourcc("sdtp")) {
      c->sdtp_present = 1;
      c->sdtp_v = p;
    }
    if (!ok) return;
    p += sz;
  }
  w.vtab_seen = true;
  // A track without a sync-sample table has a sync sample in every sample:
  // encoders leave the table out when every picture is a key frame. The
  // index then makes the table itself (no file offset to read it from).
  if (!fail && !t.stss && t.stsz && m->vcount > 0) {
    c->stss_cnt = m->vcount;
    t.sync1 = 1;
    t.sync2 = m->vcount > 1 ? 2 : 1;
    c->last_sync = m->last_sync = m->vcount;
    t.stss = true;
  }
  if (fail || !t.stsd || !t.stsz || !t.stco || !t.stss || !t.stts) {
    printk("ISODEMUX: Detect stbl_v err when parsing. stsz_vcfno %x, stco_vcfno %x, ctts_vcfno %x, last_gop_chk %d\n",
           unsigned(m->vcount), unsigned(c->stco_v_cnt), unsigned(c->ctts_cnt), int(0));
    return;
  }
  if (derive && !derive_gop(w, t)) {
    printk("Detect M = 0");
    return;
  }
  if (!w.maker && m->N != 0 && m->N != ISODEMUX_GOP_UNKNOWN && !chk_gop_match(w, t)) return;
  if (m->mode == 2 && !chk_itlc_mode(w, t)) return;
  if (m->M == 0) {
    printk("fmt_isodemux_parse_stbl_v(): Detected M == 0, invalid.");
    return;
  }
  const uint32_t gop = m->N * m->idr_interval;
  uint32_t gap = 0;
  if (c->stss_cnt > 1) {
    gap = t.sync2 > t.sync1 ? t.sync2 - t.sync1 : 0;
    if (!w.maker && gap != gop) {
      printk("ISODEMUX: Detected real idr gap %d does not match user assigned idr gap %d", int(gap), int(gop));
      return;
    }
  }
  // Base composition offset, in media time-scale units.
  const uint32_t span = c->stss_cnt > 1 ? gap : m->vcount;
  const uint64_t fdur = m->clock == 0 ? 0 : (uint64_t(m->frame_tick) * w.media_ts) / m->clock;
  if (span % m->M == 0) {
    const int64_t diff = int64_t(t.cto0) - int64_t((m->M - 1u) * fdur);
    c->base_cto = diff > 0 && uint64_t(diff) * 2 < fdur ? 0 : diff;
    m->gop_irregular = 0;
  } else {
    m->gop_irregular = 1;
    c->base_cto = t.cto0;
  }
  // The edit list says where the presentation starts (the decoding delay
  // of the B pictures): the first picture then shows one frame in, where
  // the player's time line puts it. An edit that starts later than the
  // first picture (a copy cut from inside another movie, which keeps the
  // pictures from the key frame before the cut) keeps the time line of the
  // first picture; the pictures up to the edit's start are not shown.
  m->show_from = 0;
  if (w.elst && w.elst_media < 0x80000000u) {
    const int64_t E = int64_t(w.elst_media), first = int64_t(t.cto0);
    if (w.media_ts != 0 && uint64_t(E - first) * 2 > fdur && E > first) {
      c->base_cto = first;
      m->show_from = uint64_t(E - first) * 90000 / w.media_ts;
    } else {
      c->base_cto = E;
    }
  }
  if (gop != 0 && m->vcount - (m->last_sync < m->vcount ? m->last_sync : m->vcount) >= gop) {
    printk("The last GOP's frame number exceeds N * idr_interval, invalid");
    return;
  }
  if (!t.ctts && m->M >= 2) {
    printk("ISODEMUX: M>1 && No ctts chunk appears!!!");
    return;
  }
  w.vtab_valid = true;
}

void parse_stsd_a(walk_t& w, uint32_t pos, uint32_t size, bool* ok) {
  fmt_movie_t* m = w.m;
  const char* fn = "fmt_isodemux_parse_stsd_a()";
  if (size < 16 + 36) return;
  if (!seek_to(w, pos + 16, fn)) return;
  const uint32_t esz = u32(w), etype = u32(w);
  if (esz < 36 || esz > size - 16) return;
  const uint32_t e = pos + 16;
  seek_to(w, e + 16, fn);
  const uint32_t ver = u16(w);
  seek_to(w, e + 24, fn);
  const uint32_t ch = u16(w), bits = u16(w);
  seek_to(w, e + 32, fn);
  const uint32_t rate = u32(w) >> 16;
  if (etype == fourcc("ms\0\x11")) {
    if (esz < 44) return;
    m->audio_type = 0x11;
    m->audio_channels = ch;
    m->audio_bits = uint8_t(bits);
    m->audio_rate = rate;
    m->frmsz_a = uint16_t(u32(w));
    w.ctx->audio_chunk_bytes = u32(w);
  } else if (etype == fourcc("in24") || etype == fourcc("sowt") || etype == fourcc("twos")) {
    m->audio_type = 1;
    m->audio_channels = ch;
    m->audio_bits = uint8_t(etype == fourcc("in24") ? 24 : bits);
    // 'twos' holds big-endian samples, 'sowt' little-endian ones.
    m->audio_be = etype == fourcc("twos") ? 1 : 0;
    m->audio_rate = rate;
    m->audio_bitrate = rate * m->audio_bits;
  } else if (etype == fourcc("lpcm")) {
    if (ver != 2 || esz < 64) {
      printk("fmt_isodemux_parse_stsd_a(): unsupported audio type!");
      return;
    }
    seek_to(w, e + 40, fn);
    uint8_t d[8];
    if (!read_n(w, d, 8, fn)) return;
    uint64_t bitsv = 0;
    for (uint8_t b : d) bitsv = (bitsv << 8) | b;
    double r;
    std::memcpy(&r, &bitsv, 8);
    m->audio_type = 1;
    m->audio_rate = r > 0 && r < 1e7 ? uint32_t(r) : 0;
    m->audio_channels = u32(w);
    u32(w);
    m->audio_bits = uint8_t(u32(w));
    m->audio_be = (u32(w) & 0x2u) ? 1 : 0;  // the format flags: big-endian
    m->audio_bitrate = m->audio_rate * m->audio_bits;
  } else if (etype == fourcc("mp4a")) {
    m->audio_type = 0xff;
    m->audio_channels = ch;
    m->audio_bits = uint8_t(bits);
    m->audio_rate = rate;
    if (esz >= 36 + 32 + 4) {
      seek_to(w, e + 32 + 32, fn);
      m->audio_bitrate = u32(w);
    }
  }
  *ok = m->audio_type != 0;
}

void parse_stbl_a(walk_t& w, uint32_t pos, uint32_t size) {
  fmt_movie_t* m = w.m;
  isodemux_ctx_t* c = w.ctx;
  const char* fn = "fmt_isodemux_parse_stbl_a()";
  bool stsd = false, stsz = false, stco = false, stts = false, fail = false;
  uint32_t stco_cnt = 0, stsz_cnt = 0;
  const uint32_t end = pos + size;
  uint32_t p = pos + 8;
  while (p + 8 <= end) {
    if (!seek_to(w, p, fn)) return;
    const uint32_t sz = u32(w), type = u32(w);
    if (sz == 0 || sz > w.fsize || sz < 8 || sz > end - p) {
      printk("Detect size == 0 || size 0x%x > filesize 0x%x", unsigned(sz), unsigned(w.fsize));
      fail = true;
      break;
    }
    bool ok = true;
    if (type == fourcc("stsd")) {
      parse_stsd_a(w, p, sz, &stsd);
    } else if (type == fourcc("stco")) {
      const uint32_t cnt = u32_at(w, p + 12, fn, &ok);
      if (!table_fits(sz, 16, cnt, 4) || !stco_rising(w, p, cnt)) {
        fail = true;
        break;
      }
      c->stco_a = p;
      c->stco_a_cnt = stco_cnt = cnt;
      stco = ok;
    } else if (type == fourcc("stsc")) {
      const uint32_t cnt = u32_at(w, p + 12, fn, &ok);
      if (cnt == 0 || !table_fits(sz, 16, cnt, 12)) {
        fail = true;
        break;
      }
      c->stsc_a = p;
      c->stsc_a_cnt = cnt;
      u32(w);
      const uint32_t spc = u32(w);
      if (m->audio_type == 1) {
        m->frmsz_a = uint16_t(spc);
        c->audio_chunk_bytes = m->audio_bits / 8u * m->audio_channels * spc;
      }
    } else if (type == fourcc("stsz")) {
      if (sz < 20) {
        fail = true;
        break;
      }
      const uint32_t fixed = u32_at(w, p + 12, fn, &ok);
      const uint32_t cnt = u32(w);
      if (fixed == 0 && !table_fits(sz, 20, cnt, 4)) {
        fail = true;
        break;
      }
      c->stsz_a = p;
      stsz_cnt = cnt;
      m->pcm_samples = fixed != 0 ? cnt : 0;
      stsz = ok;
    } else if (type == fourcc("stts")) {
      if (sz < 24) {
        fail = true;
        break;
      }
      const uint32_t d = u32_at(w, p + 20, fn, &ok);
      if (m->audio_type == 0xff) {
        m->frmsz_a = uint16_t(d);
        if (d == 0) {
          printk("fmt_isodemux_parse_stbl_a() p_movie->frmsz_a==0");
          fail = true;
          break;
        }
      }
      stts = ok;
    }
    if (!ok) return;
    p += sz;
  }
  m->acount = (m->audio_type == 1 || m->audio_type == 0x11) ? stco_cnt : stsz_cnt;
  w.atab_seen = true;
  if (fail || !stsd || !stsz || !stco || !stts) {
    printk("ISODEMUX: Detect stbl_a err when parsing. stsz_acfno %x, stco_acfno %x", unsigned(stsz_cnt),
           unsigned(stco_cnt));
    return;
  }
  if (m->frmsz_a == 0 || m->audio_rate == 0) return;  // durations divide by them
  // The edit list's start of the sound (an encoder's priming samples, or
  // the cut of a copy), in the audio media's time scale.
  if (w.elst && w.media_ts != 0 && w.elst_media < 0x80000000u) m->a_edit = uint64_t(w.elst_media) * 90000u / w.media_ts;
  w.atab_valid = true;
}

void parse_stbl_misc(walk_t& w, uint32_t pos, uint32_t size) {
  fmt_movie_t* m = w.m;
  isodemux_ctx_t* c = w.ctx;
  const char* fn = "fmt_isodemux_parse_stbl_misc()";
  bool stco = false, stsd = false, stts = false, stsz = false;
  uint32_t stco_pos = 0, first_pos = 0, stsz_pos = 0, first_size = 0, word = 0, count = 0, delta = 0, samples = 0;
  const uint32_t end = pos + size;
  uint32_t p = pos + 8;
  while (p + 8 <= end) {
    if (!seek_to(w, p, fn)) return;
    const uint32_t sz = u32(w), type = u32(w);
    if (sz < 8 || sz > end - p) {
      printk("Detect size error: tag 0x%x, size %u, left %d", unsigned(type), unsigned(sz), int(end - p));
      w.bad = true;
      return;
    }
    bool ok = true;
    if (type == fourcc("stco") && sz >= 20) {
      stco_pos = p;
      first_pos = u32_at(w, p + 16, fn, &ok);
      if (first_pos >= w.fsize) {
        printk("ISODEMUX: Detect stco_misc err when parsing. last_pos %x > file_size %x", unsigned(first_pos),
               unsigned(w.fsize));
        w.bad = true;
        return;
      }
      stco = ok;
    } else if (type == fourcc("stsd") && sz >= 24) {
      word = u32_at(w, p + 8 + 12, fn, &ok);
      stsd = ok;
    } else if (type == fourcc("stts") && sz >= 24) {
      u32_at(w, p + 12, fn, &ok);
      count = u32(w);
      delta = u32(w);
      stts = ok;
    } else if (type == fourcc("stsz") && sz >= 20) {
      stsz_pos = p;
      const uint32_t fixed = u32_at(w, p + 12, fn, &ok);
      const uint32_t cnt = u32(w);
      first_size = fixed ? fixed : (cnt && sz >= 24 ? u32(w) : 0);
      samples = cnt;
      stsz = ok;
    }
    if (!ok) return;
    p += sz;
  }
  if (!(stco && stsd && stts && stsz)) return;
  // Room for two text tracks: a file with more is not one this player
  // can present.
  if (m->misc_count >= ISODEMUX_MISC_MAX) {
    printk("ISODEMUX: more than %u misc tracks, invalid", unsigned(ISODEMUX_MISC_MAX));
    w.bad = true;
    return;
  }
  if (delta == 0 || w.media_ts == 0) {
    w.bad = true;  // its sample times divide by the delta
    return;
  }
  const uint32_t i = m->misc_count++;
  m->misc[i].entry_type = word;
  // Every sample of the track counts (the first time-to-sample entry
  // covers only those of its duration), and its duration is kept in 90 kHz
  // ticks, the time base of the feeding.
  m->misc[i].count = samples > count ? samples : count;
  const uint64_t d90 = uint64_t(delta) * 90000u / w.media_ts;
  m->misc[i].delta = d90 ? uint32_t(d90 < 0xffffffffu ? d90 : 0xffffffffu) : 1;
  c->stco_m[i] = stco_pos;
  c->stsz_m[i] = stsz_pos;
  c->misc_first_pos[i] = first_pos;
  c->misc_first_size[i] = first_size;
}

void parse_uuid(walk_t& w, uint32_t pos, uint32_t size) {
  w.m->relax = 1;
  if (!(w.moov && w.mvhd && w.mdhd && w.hdlr && w.vtab_valid)) return;
  const char* fn = "fmt_isodemux_parse()";
  if (size == 95) {
    if (!seek_to(w, pos + 8 + 85, fn)) return;
    w.ctx->uuid_byte = 1;
    w.ctx->uuid_word = u16(w) & 0xff;
  } else if (size == 93) {
    if (!seek_to(w, pos + 8 + 74, fn)) return;
    const uint32_t a = u32(w);
    u32(w);
    const uint32_t c = u16(w), d = u8(w);
    if (a == 0x10010002 && c == 0x0100 && d == 1) w.m->profile = 1;
  }
}

void name_to_text(const char16_t* name, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; i + 1 < n && name[i] != 0; ++i) out[i] = char(name[i] & 0xff);
  out[i] = 0;
}

}  // namespace

int fmt_isodemux_get_aspect_ratio(fmt_movie_t* m, uint32_t idc) {
  struct row {
    uint8_t idc;
    uint16_t w, h;
    uint8_t wide;
  };
  static constexpr row kTable[] = {
      {1, 640, 480, 0},  {1, 1280, 720, 1}, {1, 1920, 1080, 1},  {1, 848, 480, 1},    {2, 720, 576, 0},
      {2, 352, 288, 0},  {3, 720, 480, 0},  {3, 352, 240, 0},    {4, 528, 576, 0},    {4, 720, 576, 1},
      {5, 528, 480, 0},  {5, 720, 480, 1},  {6, 352, 576, 0},    {6, 480, 576, 1},    {7, 352, 480, 0},
      {7, 480, 480, 1},  {8, 352, 576, 1},  {9, 352, 480, 1},    {10, 480, 576, 0},   {11, 480, 480, 0},
      {12, 528, 576, 1}, {13, 528, 480, 1}, {14, 1440, 1080, 1}, {15, 1280, 1080, 1}, {16, 960, 1080, 1},
  };
  if (idc == 255 || idc == 0) return 0;  // no aspect information: the preset stays
  if (idc > 16) {
    printk("fmt_isodemux_get_aspect_ratio() no such aspect_ratio_idc %d", int(idc));
    return -1;
  }
  for (const row& r : kTable) {
    if (r.idc == idc && r.w == m->width && r.h == m->height) {
      m->aspect_x = r.wide ? 16 : 4;
      m->aspect_y = r.wide ? 9 : 3;
      return 0;
    }
  }
  // Another size: the picture's own shape, its width times the sample
  // aspect ratio of the code over its height, is wide from 14:9 up
  // (halfway between 4:3 and 16:9).
  static constexpr uint8_t kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                          {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                          {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
  if (m->width == 0 || m->height == 0) {
    printk("fmt_isodemux_get_aspect_ratio() undefined width %d and height %d, aspect_ratio_idc %d", int(m->width),
           int(m->height), int(idc));
    return -1;
  }
  const uint64_t dx = uint64_t(m->width) * kSar[idc][0], dy = uint64_t(m->height) * kSar[idc][1];
  const bool wide = dx * 9 >= dy * 14;
  m->aspect_x = wide ? 16 : 4;
  m->aspect_y = wide ? 9 : 3;
  return 0;
}

int fmt_isodemux_parse(isodemux_ctx_t* ctx, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* p_source,
                       const isodemux_parse_cfg_t* cfg) {
  walk_t w{};
  w.s = s;
  w.h = p_source;
  w.ctx = ctx;
  w.m = m;
  w.cfg = cfg;
  const uint64_t len = s->length(p_source);
  w.fsize = len > 0xffffffffu ? 0xffffffffu : uint32_t(len);  // positions are 32-bit
  m->misc_count = 0;
  m->valid = 0;
  m->note_pos = m->note_size = 0;  // found again with the box type of this parse
  m->a_edit = 0;
  uint32_t ends[8];
  uint32_t depth = 0;
  uint32_t pos = 0;
  bool stop = false;
  while (!stop && !w.bad && pos + 8 <= w.fsize) {
    while (depth > 0 && pos >= ends[depth - 1]) --depth;
    const uint32_t parent_end = depth ? ends[depth - 1] : w.fsize;
    if (parent_end - pos < 8) {
      w.bad = true;  // a container ends inside a box header
      break;
    }
    if (s->seek(p_source, pos, 0) < 0) {
      printk("fmt_isodemux_parse() p_source->seek fail %d", int(-1));
      m->invalid = 1;
      m->valid = 0;
      return 0;
    }
    const uint32_t size = get_be32(s, p_source), type = get_be32(s, p_source);
    if (size == 0 || size == 0xffffffffu || size < 8 || size > parent_end - pos) {
      // 0 (to the end of the file), 1 (64-bit size) and anything too short
      // or reaching past its parent cannot be walked.
      printk("fmt_isodemux_parse(): box 0x%x of size 0x%x at 0x%x not supported", unsigned(type), unsigned(size),
             unsigned(pos));
      w.bad = true;
      break;
    }
    const uint32_t end = pos + size;
    switch (type) {
      case fourcc("moov"):
      case fourcc("trak"):
      case fourcc("mdia"):
      case fourcc("minf"):
      case fourcc("edts"):
        if (type == fourcc("moov")) w.moov = true;
        if (type == fourcc("trak")) {
          w.kind = KIND_NONE;
          w.elst = false;
        }
        if (depth >= 8) {
          w.bad = true;
          break;
        }
        ends[depth++] = end;
        pos += 8;
        continue;
      case fourcc("mdat"):
        w.mdat = true;
        if (w.moov) stop = true;  // an mdat in front of moov is stepped over
        break;
      case fourcc("ftyp"):
        if (size >= 16) {
          // The MSNV brand: a movie of the MS-MP4 muxer (its editing
          // writes MS-MP4 pieces).
          m->msmp4 = get_be32(s, p_source) == fourcc("MSNV") ? 1 : 0;
          ctx->ftyp_minor = get_be32(s, p_source);
        }
        break;
      case fourcc("mvhd"): parse_mvhd(w, pos, size); break;
      case fourcc("elst"):
        // The media time the track's presentation starts at (version 0,
        // first entry); an empty edit's -1 is none.
        if (size >= 8 + 16) {
          const uint32_t vf = get_be32(s, p_source), n = get_be32(s, p_source);
          if ((vf >> 24) == 0 && n >= 1) {
            get_be32(s, p_source);
            const uint32_t t = get_be32(s, p_source);
            w.elst = t != 0xffffffffu;
            w.elst_media = t;
          }
        }
        break;
      case fourcc("tkhd"):
        if (size >= 8 + 84) {
          if (s->seek(p_source, end - 8, 0) < 0) break;
          m->tkhd_w = uint16_t(get_be32(s, p_source) >> 16);
          m->tkhd_h = uint16_t(get_be32(s, p_source) >> 16);
          if (cfg->wide_1440 && m->tkhd_w == 1440) m->tkhd_w = 1920;
        }
        break;
      case fourcc("mdhd"):
        if (size >= 8 + 24) {
          const uint32_t ver = get_byte(s, p_source);
          if (ver == 1 && size >= 8 + 36) {
            s->seek(p_source, 3 + 16, 1);
            w.media_ts = get_be32(s, p_source);
            get_be32(s, p_source);
            w.media_dur = get_be32(s, p_source);
          } else {
            s->seek(p_source, 3 + 8, 1);
            w.media_ts = get_be32(s, p_source);
            w.media_dur = get_be32(s, p_source);
          }
          w.mdhd = true;
        }
        break;
      case fourcc("hdlr"):
        if (size >= 8 + 12) {
          s->seek(p_source, 8, 1);
          const uint32_t h = get_be32(s, p_source);
          if (h == fourcc("alis")) break;
          w.hdlr = true;
          if (h == fourcc("vide")) {
            w.kind = KIND_VIDE;
            m->v_time_scale = w.media_ts;
            if (w.media_ts == 0) {
              w.bad = true;  // the durations divide by it
              break;
            }
            m->vdur_ms = uint32_t(uint64_t(w.media_dur) * 1000 / w.media_ts);
            if (!w.maker) {
              const uint32_t tw = m->tkhd_w, th = m->tkhd_h;
              const bool four3 = (tw == 1440 && th == 1080) || (tw == 640 && th == 480) || (tw == 320 && th == 240);
              m->aspect_x = four3 ? 4 : 16;
              m->aspect_y = four3 ? 3 : 9;
            }
          } else if (h == fourcc("soun")) {
            w.kind = KIND_SOUN;
          } else if (h == fourcc("text") || h == fourcc("sbtl") || h == fourcc("subt")) {
            w.kind = KIND_MISC;
          } else if (w.kind == KIND_NONE) {
            w.kind = KIND_MISC;
          }
          // A data handler of a MOV track ('url ') leaves the track's kind.
        }
        break;
      case fourcc("stbl"):
        if (w.kind == KIND_VIDE) {
          if (w.vtab_seen) {
            w.bad = true;  // one video track
            break;
          }
          ctx->video_present = 1;
          parse_stbl_v(w, pos, size);
        } else if (w.kind == KIND_SOUN) {
          if (w.atab_seen) break;  // the first sound track plays
          ctx->audio_present = 1;
          parse_stbl_a(w, pos, size);
        } else if (w.kind == KIND_MISC) {
          parse_stbl_misc(w, pos, size);
        }
        break;
      case fourcc("udta"): parse_udta(w, pos, size); break;
      case fourcc("uuid"): parse_uuid(w, pos, size); break;
      default: break;
    }
    if (m->invalid) break;
    pos = end;
  }
  bool valid = !w.bad && !m->invalid && w.moov && w.mdat && w.mvhd && w.mdhd && w.hdlr &&
               (w.vtab_valid || w.atab_valid) && (!w.vtab_seen || w.vtab_valid) && (!w.atab_seen || w.atab_valid);
  if (valid && w.vtab_seen && !w.maker) {
    valid = m->aspect_x != 0xff && m->aspect_y != 0xff && m->mode != 0xff && m->M != 0xff && m->N != 0xff &&
            m->H != 0xff && m->idr_interval != 0xff && m->clock == ISODEMUX_CLOCK;
  }
  // Every duration below divides by values of the file.
  if (valid && w.vtab_seen && (m->clock == 0 || m->frame_tick == 0)) valid = false;
  if (!w.atab_valid) {
    m->audio_type = 0;
    m->audio_rate = 48000;
    m->frmsz_a = 1;
  }
  ctx->parsed = 1;
  m->parsed = 1;
  if (valid) {
    m->valid = 1;
    m->fsize = uint32_t(s->length(p_source));
    ctx->fsize = m->fsize;
  } else {
    char name[65];
    name_to_text(m->name, name, sizeof name);
    printk("ISO demuxer: %s is not valid", name);
    m->valid = 0;
    m->audio_rate = 48000;
    m->frmsz_a = 1;
  }
  m->vframe_dur = m->clock ? double(m->frame_tick) * 90000.0 / m->clock : 0.0;
  m->frame_dur = m->vframe_dur;
  ctx->vframe_dur_q24 = m->clock ? (uint64_t(m->frame_tick) * 90000u << 24) / m->clock : 0;
  m->aframe_dur = m->audio_rate ? double(m->frmsz_a) * 90000.0 / m->audio_rate : 0.0;
  // PCM chunks of different lengths (ffmpeg's alternate): a chunk lasts
  // the track's mean, so the chunks together last as long as the track.
  if (m->audio_type == 1 && m->audio_rate && m->acount && m->pcm_samples >= m->acount)
    m->aframe_dur = double(m->pcm_samples) * 90000.0 / m->acount / m->audio_rate;
  return valid ? 0 : -1;
}
