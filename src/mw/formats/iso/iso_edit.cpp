// The ISO editor's shared steps: the source's sample tables walked from
// its own boxes, the cut position at an IDR frame, the output records, the
// front clusters of a piece, its index file and head written with the
// muxer's box writers and read back, and the joining back of pieces.
#include <cstring>

#include "src/base/printk.h"
#include "src/drivers/rtc.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_edit_priv.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/streams/mw_stream.h"

iso_edit_state_t iso_edit_state;

namespace {

constexpr uint32_t kSecondsTo1970 = 2082844800u;
constexpr uint32_t kReadback = 256 * 1024;

// ---- source tables ---------------------------------------------------------------

// A big-endian table of a box read through the stream, 512 bytes at a time.
// Positions are the source's; base is where the stream's first byte lies in
// the source (a copy of the source's moov box starts at the box).
struct tab_t {
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  uint32_t at;  // file position of buf, ~0 when empty
  uint32_t base;
  uint8_t buf[512];
};

void tab_init(tab_t* t, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t base = 0) {
  t->s = s;
  t->h = h;
  t->at = ~0u;
  t->base = base;
}

int tab_u32(tab_t* t, uint32_t src_pos, uint32_t* v) {
  if (src_pos < t->base) return -1;
  const uint32_t pos = src_pos - t->base;
  if (t->at == ~0u || pos < t->at || pos + 4 > t->at + sizeof t->buf) {
    // Aligned where the entry fits in the block, else from the entry on.
    uint32_t base = pos & ~511u;
    if (pos - base > sizeof t->buf - 4) base = pos;
    if (t->s->seek(t->h, base, 0) < 0) return -1;
    const int n = t->s->read(t->h, sizeof t->buf, t->buf);
    if (n < static_cast<int>(pos - base + 4)) {
      t->at = ~0u;
      return -1;
    }
    t->at = base;
  }
  *v = load_be32(t->buf + (pos - t->at));
  return 0;
}

// The samples of a track in file order: size and position from its stsz,
// stco and stsc boxes (box starts as the parser recorded them).
struct walk_t {
  tab_t sz, co, sc;
  uint32_t stsz, stco, stsc, stco_cnt, stsc_cnt, count, fixed;
  uint32_t n, chunk, left, sc_i, spc, next_fc;
  uint64_t pos;
  bool fresh;  // the last sample walked begins its chunk
};

int walk_init(walk_t* w, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t base, uint32_t stsz, uint32_t stco,
              uint32_t stco_cnt, uint32_t stsc, uint32_t stsc_cnt) {
  *w = walk_t{};
  tab_init(&w->sz, s, h, base);
  tab_init(&w->co, s, h, base);
  tab_init(&w->sc, s, h, base);
  w->stsz = stsz;
  w->stco = stco;
  w->stco_cnt = stco_cnt;
  w->stsc = stsc;
  w->stsc_cnt = stsc ? stsc_cnt : 0;
  if (stsz == 0 || stco == 0) return -1;
  if (tab_u32(&w->sz, stsz + 12, &w->fixed) < 0 || tab_u32(&w->sz, stsz + 16, &w->count) < 0) return -1;
  w->spc = 1;
  w->next_fc = ~0u;
  if (w->stsc_cnt > 0) {
    uint32_t fc = 0;
    if (tab_u32(&w->sc, stsc + 16, &fc) < 0 || tab_u32(&w->sc, stsc + 20, &w->spc) < 0 || fc != 1) return -1;
    w->next_fc = ~0u;
    if (w->stsc_cnt > 1 && tab_u32(&w->sc, stsc + 28, &w->next_fc) < 0) return -1;
  }
  return 0;
}

int walk_next(walk_t* w, uint32_t* size, uint32_t* pos) {
  if (w->n >= w->count) return -1;
  w->fresh = w->left == 0;
  while (w->left == 0) {
    ++w->chunk;
    if (w->chunk > w->stco_cnt) return -1;
    while (w->chunk >= w->next_fc) {
      ++w->sc_i;
      if (tab_u32(&w->sc, w->stsc + 16 + 12 * w->sc_i + 4, &w->spc) < 0) return -1;
      w->next_fc = ~0u;
      if (w->sc_i + 1 < w->stsc_cnt && tab_u32(&w->sc, w->stsc + 16 + 12 * (w->sc_i + 1), &w->next_fc) < 0) return -1;
    }
    uint32_t off = 0;
    if (tab_u32(&w->co, w->stco + 16 + 4 * (w->chunk - 1), &off) < 0) return -1;
    w->pos = off;
    w->left = w->spc;
  }
  uint32_t sz = w->fixed;
  if (sz == 0 && tab_u32(&w->sz, w->stsz + 20 + 4 * w->n, &sz) < 0) return -1;
  if (w->pos + sz > 0xffffffffu) return -1;
  *size = sz;
  *pos = static_cast<uint32_t>(w->pos);
  w->pos += sz;
  --w->left;
  ++w->n;
  return 0;
}

int walk_video(walk_t* w, const iso_edit_src_t* src, STREAM_CONTEXT* h) {
  const isodemux_ctx_t& c = src->c;
  return walk_init(w, iso_edit_state.s, h, src->tab_base, c.stsz_v, c.stco_v, c.stco_v_cnt, c.stsc_v, c.stsc_v_cnt);
}
int walk_audio(walk_t* w, const iso_edit_src_t* src, STREAM_CONTEXT* h) {
  const isodemux_ctx_t& c = src->c;
  return walk_init(w, iso_edit_state.s, h, src->tab_base, c.stsz_a, c.stco_a, c.stco_a_cnt, c.stsc_a, c.stsc_a_cnt);
}

// The stsc box of the sample table that holds the stco box at `stco`,
// found by walking the boxes of [from, end) down to it: 0 when that table
// has none (one sample a chunk), ~0 when no table holds it.
uint32_t stsc_beside(tab_t* t, uint32_t from, uint32_t end, uint32_t stco, uint32_t depth) {
  for (uint32_t p = from; p + 8 <= end && depth < 6;) {
    uint32_t size = 0, type = 0;
    if (tab_u32(t, p, &size) < 0 || tab_u32(t, p + 4, &type) < 0) break;
    uint64_t sz = size;
    if (size == 1) {
      uint32_t hi = 0, lo = 0;
      if (tab_u32(t, p + 8, &hi) < 0 || tab_u32(t, p + 12, &lo) < 0) break;
      sz = uint64_t(hi) << 32 | lo;
    }
    if (sz < 8 || p + sz > end) break;
    const uint32_t next = static_cast<uint32_t>(p + sz);
    if (type == iso_fourcc("stbl") && stco > p && stco < next) {
      for (uint32_t q = p + 8; q + 8 <= next;) {
        uint32_t csz = 0, ctype = 0;
        if (tab_u32(t, q, &csz) < 0 || tab_u32(t, q + 4, &ctype) < 0 || csz < 8 || csz > next - q) break;
        if (ctype == iso_fourcc("stsc")) return q;
        q += csz;
      }
      return 0;
    }
    if (type == iso_fourcc("moov") || type == iso_fourcc("trak") || type == iso_fourcc("mdia") ||
        type == iso_fourcc("minf")) {
      const uint32_t r = stsc_beside(t, p + 8, next, stco, depth + 1);
      if (r != ~0u) return r;
    }
    p = next;
  }
  return ~0u;
}

// Extra track i: its stco and stsc entry counts are read from the boxes.
int walk_misc(walk_t* w, const iso_edit_src_t* src, STREAM_CONTEXT* h, uint32_t i) {
  const isodemux_ctx_t& c = src->c;
  tab_t t;
  tab_init(&t, iso_edit_state.s, h, src->tab_base);
  uint32_t nco = 0, nsc = 0;
  if (c.stco_m[i] == 0 || tab_u32(&t, c.stco_m[i] + 12, &nco) < 0) return -1;
  const uint32_t stsc = stsc_beside(&t, src->tab_base, src->size, c.stco_m[i], 0);
  if (stsc == ~0u || (stsc != 0 && tab_u32(&t, stsc + 12, &nsc) < 0)) return -1;
  return walk_init(w, iso_edit_state.s, h, src->tab_base, c.stsz_m[i], c.stco_m[i], nco, stsc, nsc);
}

bool has_audio(const fmt_movie_t& m) { return m.audio_type != 0 && m.acount != 0; }

// The number of a track's samples (of `count`) stored before file position
// pos; a table that cannot be read fails (it is no end of the track). 0 / -1.
int count_before(walk_t* w, uint32_t count, uint32_t pos, uint32_t* n) {
  *n = 0;
  uint32_t at = 0, sz = 0;
  while (*n < count) {
    if (walk_next(w, &sz, &at) < 0) return -1;
    if (at >= pos) break;
    ++*n;
  }
  return 0;
}

// An opened source stream (closed by the destructor).
struct src_stream_t {
  STREAM_CONTEXT* h = nullptr;
  bool open = false;
  ~src_stream_t() {
    if (open) iso_edit_state.s->close(h);
    if (h != nullptr) stream_context_release(h);
  }
  int begin(const char16_t* path, const char16_t* mode) {
    h = stream_context_get();
    if (h == nullptr) return -1;
    if (iso_edit_state.s->open(h, path, mode) != 0) return -1;
    open = true;
    return 0;
  }
  void end() {
    if (open) iso_edit_state.s->close(h);
    open = false;
  }
};

void name_text(const char16_t* name, char* out, uint32_t n) { iso_name_text(name, out, n); }

// Opens the stream that holds the source's tables (its moov copy, or itself).
int tables_begin(src_stream_t& in, const iso_edit_src_t* src) {
  return in.begin(src->tab_path[0] ? src->tab_path : src->path, u"r");
}

uint32_t now_1904() {
  TM tm{};
  sys_get_time(&tm);
  return time_to_seconds(&tm) + kSecondsTo1970;
}

}  // namespace

// ---- names and files -----------------------------------------------------------

int iso_edit_get_file_type(const char16_t* path, int msmp4) {
  const char16_t* x = path;
  const char16_t* dot = nullptr;
  for (; *x; ++x)
    if (*x == u'.') dot = x;
  if (dot == nullptr) return -1;
  char e[4] = {0, 0, 0, 0};
  uint32_t n = 0;
  for (const char16_t* p = dot + 1; *p; ++p, ++n) {
    if (n >= 3) return -1;
    char16_t ch = *p;
    if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    e[n] = static_cast<char>(ch);
  }
  if (std::strcmp(e, "MP4") == 0) return msmp4 ? ISO_EDIT_MSMP4 : ISO_EDIT_MP4;
  if (std::strcmp(e, "MOV") == 0) return ISO_EDIT_MOV;
  if (std::strcmp(e, "3GP") == 0) return ISO_EDIT_3GP;
  if (std::strcmp(e, "M4A") == 0) return ISO_EDIT_M4A;
  return -1;
}

int iso_edit_garbage_name(const char16_t* path, char16_t letter, char16_t* out) {
  uint32_t len = 0, dot = ~0u, base = 0;
  for (; path[len]; ++len) {
    if (path[len] == u'.') dot = len;
    if (path[len] == u'\\' || path[len] == u'/' || path[len] == u':') base = len + 1;
  }
  if (dot == ~0u || dot < base || base >= dot || dot + 4 >= EDT_PATH_UNITS) return -1;
  std::memcpy(out, path, (dot + 1) * sizeof(char16_t));
  out[base] = letter;
  out[dot + 1] = u'e';
  out[dot + 2] = u'd';
  out[dot + 3] = u't';
  out[dot + 4] = 0;
  return 0;
}

bool iso_edit_exists(const char16_t* path) {
  FF_STAT st{};
  return ff_fstat(path, &st) == 0;
}

int iso_edit_remove_leftover(const char16_t* path, const char* warn, const char* fail) {
  if (!iso_edit_exists(path)) return 0;
  char name[EDT_PATH_UNITS];
  name_text(path, name, sizeof name);
  printk(warn, name);
  if (ff_remove(path) != 0) {
    printk(fail, name);
    return -1;
  }
  return 0;
}

uint32_t iso_edit_cluster() { return iso_cluster_size(); }

uint32_t iso_edit_mdat_word(const char16_t* path, uint32_t x) {
  uint8_t b[4] = {};
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return 0;
  const bool ok = ff_fseek(f, x, 0) == 0 && ff_fread(b, 1, 4, f) == 4;
  ff_fclose(f);
  return ok ? load_be32(b) : 0;
}

int iso_edit_mdat_put(const char16_t* path, uint32_t x, uint32_t word, uint32_t K) {
  if (K == 0 || x % K != 0 || word == 0) return 0;
  FF_FILE* f = ff_fopen(path, "r+");
  if (f == nullptr) return -1;
  uint8_t b[8] = {};
  int r = ff_fseek(f, x, 0) == 0 && ff_fread(b, 1, 8, f) == 8 ? 0 : -1;
  if (r == 0 && load_be32(b + 4) == iso_fourcc("mdat") && load_be32(b) != word) {
    store_be32(b, word);
    r = ff_fseek(f, x, 0) == 0 && ff_fwrite(b, 1, 4, f) == 4 ? 0 : -1;
  }
  if (ff_fclose(f) != 0) r = -1;
  return r;
}

uint32_t iso_edit_file_size(const char16_t* path) {
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0) return 0;
  return static_cast<uint32_t>(st.size);
}

// ---- the source ------------------------------------------------------------------

int iso_edit_src_open(iso_edit_src_t* src, const char16_t* path, bool sound) {
  char name[EDT_PATH_UNITS];
  name_text(path, name, sizeof name);
  src->path = path;
  src->tab_path[0] = 0;
  src->tab_base = 0;
  src->m = fmt_movie_t{};
  src->c = isodemux_ctx_t{};
  src->m.kind = FMT_KIND_MOVIE;
  src->m.check = FMT_MOVIE_CHECK;
  for (uint32_t i = 0; i + 1 < FMT_MOVIE_NAME_UNITS && path[i]; ++i) src->m.name[i] = path[i];
  src_stream_t in;
  if (iso_edit_state.s == nullptr || in.begin(path, u"r") != 0) {
    printk("iso_edit_get_target_pos(): cannot open real file %s", name);
    return -1;
  }
  const isodemux_parse_cfg_t cfg = fmt_isodemux_parse_cfg();
  const int r = fmt_isodemux_parse(&src->c, &src->m, iso_edit_state.s, in.h, &cfg);
  src->size = static_cast<uint32_t>(iso_edit_state.s->length(in.h));
  const bool movie = src->c.video_present && src->m.vcount != 0;
  const bool sound_only =
      sound && !src->c.video_present && has_audio(src->m) && src->m.audio_rate != 0 && src->m.frmsz_a != 0;
  if (r != 0 || !src->m.valid || (!movie && !sound_only)) {
    printk("ISO_EDIT: %s is not a valid movie", name);
    return -1;
  }
  // Every picture a key frame and no sync-sample table in the file: it
  // plays, but the cuts are found in that table, so it is not edited.
  if (movie && src->c.stss_v == 0) {
    printk("ISO_EDIT: %s has no sync-sample table", name);
    return -1;
  }
  // An MS-MP4 movie: its pieces carry its ftyp and PROF boxes (the rates,
  // sizes and aspect they tell do not change with a cut). A head of other
  // boxes, or extra tracks, are not the MS-MP4 muxer's.
  if (src->m.msmp4) {
    const uint32_t F = fmt_msmp4mux_head_len(&src->m);
    uint8_t* h = src->ms_head;
    if (src->m.misc_count != 0 || iso_edit_state.s->seek(in.h, 0, 0) < 0 ||
        iso_edit_state.s->read(in.h, F, h) != static_cast<int>(F) || load_be32(h) != 28 ||
        load_be32(h + 4) != iso_fourcc("ftyp") || load_be32(h + 28) != F - 28 ||
        load_be32(h + 32) != iso_fourcc("uuid") || load_be32(h + 36) != iso_fourcc("PROF")) {
      printk("ISO_EDIT: %s is not a valid movie", name);
      return -1;
    }
  }
  // Where the samples begin: the first of video and audio.
  walk_t w;
  uint32_t sz = 0, pos = 0;
  src->first_pos = ~0u;
  if (movie) {
    if (walk_video(&w, src, in.h) < 0 || walk_next(&w, &sz, &pos) < 0) return -1;
    src->first_pos = pos;
  }
  if (has_audio(src->m)) {
    if (walk_audio(&w, src, in.h) < 0 || walk_next(&w, &sz, &pos) < 0) return -1;
    if (pos < src->first_pos) src->first_pos = pos;
  }
  for (uint32_t i = 0; i < src->m.misc_count; ++i) {
    if (src->m.misc[i].count == 0) continue;
    if (walk_misc(&w, src, in.h, i) < 0 || walk_next(&w, &sz, &pos) < 0) return -1;
    if (pos < src->first_pos) src->first_pos = pos;
  }
  if (src->first_pos < 8 || src->first_pos == ~0u) return -1;
  src->m.parsed = 1;
  src->m.video_present = movie ? 1 : 0;
  if (!movie) src->m.vcount = 0;
  return 0;
}

int iso_edit_src_keep_tables(iso_edit_src_t* src) {
  // The moov box: found by the top-level walk.
  src_stream_t in;
  if (in.begin(src->path, u"r") != 0) return -1;
  const STREAM_DESC* s = iso_edit_state.s;
  uint64_t p = 0, moov = 0, moov_size = 0;
  while (p + 8 <= src->size) {
    uint8_t h[16];
    if (s->seek(in.h, static_cast<int64_t>(p), 0) < 0 || s->read(in.h, 8, h) != 8) return -1;
    uint64_t sz = load_be32(h);
    const uint32_t type = load_be32(h + 4);
    if (sz == 1) {
      if (s->read(in.h, 8, h + 8) != 8) return -1;
      sz = uint64_t(load_be32(h + 8)) << 32 | load_be32(h + 12);
    } else if (sz == 0) {
      sz = src->size - p;
    }
    if (sz < 8 || p + sz > src->size) break;
    if (type == iso_fourcc("moov")) {
      moov = p;
      moov_size = sz;
      break;
    }
    p += sz;
  }
  if (moov_size == 0 || moov < src->first_pos) return 0;  // the tables stay in the source's head
  // The tables lie behind the samples (a file written with moov at its
  // end): a copy of the box keeps them while the samples are cut away.
  if (iso_edit_garbage_name(src->path, u'W', src->tab_path) != 0 ||
      iso_edit_remove_leftover(src->tab_path, "%s exist!", "ISO_EDIT: cannot remove exist file %s") != 0 ||
      iso_edit_tables_begin(src->tab_path) != 0) {
    src->tab_path[0] = 0;
    return -1;
  }
  // The copy's clusters are taken by a cluster insert into the empty file
  // (whole or undone after a cut) and then written in place, so a cut while
  // the copy is written loses no cluster.
  const uint32_t K = iso_edit_cluster();
  const uint32_t n = K ? static_cast<uint32_t>((moov_size + K - 1) / K) : 0;
  {
    src_stream_t empty;
    if (n == 0 || empty.begin(src->tab_path, u"w") != 0) {
      src->tab_path[0] = 0;
      return -1;
    }
  }
  if (s->func != nullptr) s->func(MW_STREAM_WAIT_FREE, mw_arg_of(src->tab_path), 0);
  src_stream_t out;
  if (ff_cinsert(src->tab_path, 0, n) != static_cast<int>(n) || out.begin(src->tab_path, u"r+") != 0) {
    iso_edit_src_release(src);
    return -1;
  }
  uint8_t buf[512];
  int r = s->seek(in.h, static_cast<int64_t>(moov), 0) < 0 ? -1 : 0;
  for (uint64_t done = 0; r == 0 && done < moov_size;) {
    const uint32_t k = moov_size - done < sizeof buf ? static_cast<uint32_t>(moov_size - done) : sizeof buf;
    if (s->read(in.h, k, buf) != static_cast<int>(k) || s->write(out.h, k, buf) != static_cast<int>(k)) r = -1;
    done += k;
  }
  out.end();
  if (s->func != nullptr) s->func(MW_STREAM_WAIT_FREE, mw_arg_of(src->tab_path), 0);
  if (r != 0) {
    iso_edit_src_release(src);
    return -1;
  }
  src->tab_base = static_cast<uint32_t>(moov);
  return 0;
}

int iso_edit_src_release(iso_edit_src_t* src) {
  // (A copy the edit's end already removed is gone.)
  const int r = src->tab_path[0] && iso_edit_exists(src->tab_path) && ff_remove(src->tab_path) != 0 ? -1 : 0;
  src->tab_path[0] = 0;
  src->tab_base = 0;
  return r;
}

void iso_edit_end(iso_edit_src_t* a, iso_edit_src_t* b) {
  // Both copies go, whichever removal fails; the intent record stays
  // while one of them is left.
  const bool a_gone = iso_edit_src_release(a) == 0;
  const bool b_gone = b == nullptr || iso_edit_src_release(b) == 0;
  if (a_gone && b_gone) iso_edit_intent_end();
}

int iso_edit_movie_facts(const STREAM_DESC* s, const char16_t* path, iso_edit_facts_t* f) {
  static iso_edit_src_t src;
  const STREAM_DESC* keep = iso_edit_state.s;
  iso_edit_state.s = s;
  *f = iso_edit_facts_t{};
  int r = iso_edit_src_open(&src, path, true);
  if (r == 0) {
    const fmt_movie_t& m = src.m;
    f->vcount = m.vcount;
    f->clock = m.clock;
    f->frame_tick = m.frame_tick;
    f->width = m.width;
    f->height = m.height;
    f->M = m.M;
    f->N = m.N;
    f->mode = m.mode;
    f->sps_len = src.c.sps_len;
    std::memcpy(f->sps, src.c.sps, src.c.sps_len <= ISODEMUX_PSET_MAX ? src.c.sps_len : 0);
    f->size = src.size;
    if (has_audio(m)) {
      f->acount = m.acount;
      f->audio_type = m.audio_type;
      f->audio_rate = m.audio_rate;
      f->audio_channels = m.audio_channels;
      f->audio_spf = m.frmsz_a;
    }
    src_stream_t in;
    tab_t st;
    if (in.begin(path, u"r") != 0) {
      r = -1;
    } else {
      tab_init(&st, s, in.h);
      for (uint32_t k = 0; k < src.c.stss_cnt; ++k) {
        uint32_t n = 0;
        if (tab_u32(&st, src.c.stss_v + 16 + 4 * k, &n) < 0 || n == 0) {
          r = -1;
          break;
        }
        if (k == 1) f->first_idr = n - 1;
        f->last_idr = n - 1;
      }
    }
  }
  iso_edit_state.s = keep;
  return r;
}

int iso_edit_misc_last(const iso_edit_src_t* src, uint32_t t, uint32_t* pos, uint32_t* size) {
  const uint32_t n = t < src->m.misc_count ? src->m.misc[t].count : 0;
  src_stream_t in;
  walk_t w;
  if (n == 0 || tables_begin(in, src) != 0 || walk_misc(&w, src, in.h, t) < 0) return -1;
  for (uint32_t i = 0; i < n; ++i)
    if (walk_next(&w, size, pos) < 0) return -1;
  return 0;
}

// ---- the cut position ------------------------------------------------------------

int iso_edit_get_target_pos(iso_edit_src_t* src, uint64_t time, iso_edit_cut_t* cut) {
  const fmt_movie_t& m = src->m;
  char name[EDT_PATH_UNITS];
  name_text(src->path, name, sizeof name);
  src_stream_t in;
  if (tables_begin(in, src) != 0) {
    printk("iso_edit_get_target_pos(): cannot open real file %s", name);
    return -1;
  }
  if (!m.video_present) {
    // Sound alone: the cut falls at the audio frame showing at `time`.
    const uint32_t a = m.audio_rate ? static_cast<uint32_t>(90000ull * m.frmsz_a / m.audio_rate) : 0;
    if (a == 0 || m.acount == 0) {
      printk("ISO_EDIT get_target_pos(): cannot do isodemux time search");
      return -1;
    }
    uint64_t ano = time / a;
    if (ano >= m.acount) ano = m.acount - 1;
    walk_t w;
    uint32_t sz = 0, pos = 0;
    if (walk_audio(&w, src, in.h) < 0) return -1;
    for (uint64_t i = 0; i <= ano; ++i)
      if (walk_next(&w, &sz, &pos) < 0) {
        printk("ISODEMUX point_to_prev_frm_typ(): ASSERT! Miss a. off_a %d, ano %d", 0, static_cast<int>(i));
        return -1;
      }
    *cut = iso_edit_cut_t{};
    cut->ano = static_cast<uint32_t>(ano);
    cut->pos = pos;
    return static_cast<int>(pos);
  }
  if (m.clock == 0 || m.frame_tick == 0 || src->c.stss_v == 0) {
    printk("ISO_EDIT get_target_pos(): cannot do isodemux time search");
    return -1;
  }
  // The frame showing at `time` (decode order, one frame duration each),
  // then the IDR frame at or before it from the sync-sample table.
  const uint64_t d2 = 2ull * 90000 * m.frame_tick;  // twice the frame duration times the clock
  uint64_t vno = time * 2 * m.clock / d2;
  if (vno >= m.vcount) vno = m.vcount - 1;
  tab_t st;
  tab_init(&st, iso_edit_state.s, in.h, src->tab_base);
  uint32_t idr = 0;  // 1-based sync sample
  for (uint32_t k = 0; k < src->c.stss_cnt; ++k) {
    uint32_t s = 0;
    if (tab_u32(&st, src->c.stss_v + 16 + 4 * k, &s) < 0) {
      printk("ISO_EDIT get_target_pos(): cannot do isodemux init mem");
      return -1;
    }
    if (s == 0 || s > m.vcount) break;
    if (s - 1 > vno) break;
    idr = s;
  }
  if (idr == 0) {
    printk("ISO_EDIT get_target_pos(): cannot do isodemux time search");
    return -1;
  }
  printk("prev fram search. vno: %d, idr: %d, type: %d", static_cast<int>(vno), static_cast<int>(idr - 1), 1);
  walk_t w;
  uint32_t sz = 0, pos = 0;
  if (walk_video(&w, src, in.h) < 0) return -1;
  for (uint32_t i = 0; i < idr; ++i)
    if (walk_next(&w, &sz, &pos) < 0) {
      printk("ISODEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %d, vno %d", 0, static_cast<int>(i));
      return -1;
    }
  *cut = iso_edit_cut_t{};
  cut->vno = idr - 1;
  cut->pos = pos;
  // The audio and extra-track samples stored before the IDR frame go with
  // the first piece.
  if (has_audio(m) && (walk_audio(&w, src, in.h) < 0 || count_before(&w, m.acount, pos, &cut->ano) < 0)) {
    printk("ISO_EDIT get_target_pos(): cannot do isodemux init mem");
    return -1;
  }
  for (uint32_t i = 0; i < m.misc_count; ++i) {
    if (m.misc[i].count == 0) continue;
    if (walk_misc(&w, src, in.h, i) < 0 || count_before(&w, m.misc[i].count, pos, &cut->mno[i]) < 0) {
      printk("ISO_EDIT get_target_pos(): cannot do isodemux init mem");
      return -1;
    }
  }
  return static_cast<int>(pos);
}

// ---- output records --------------------------------------------------------------

namespace {

// Sync samples of the source in the range (v0, v0 + vn], 1-based. -1 on a
// failed read.
int count_sync(const iso_edit_range_t& r) {
  src_stream_t in;
  if (tables_begin(in, r.src) != 0) return -1;
  tab_t st;
  tab_init(&st, iso_edit_state.s, in.h, r.src->tab_base);
  int n = 0;
  for (uint32_t k = 0; k < r.src->c.stss_cnt; ++k) {
    uint32_t s = 0;
    if (tab_u32(&st, r.src->c.stss_v + 16 + 4 * k, &s) < 0) return -1;
    if (s > r.v0 && s <= r.v0 + r.vn) ++n;
  }
  return n;
}

// An MS-MP4 piece: the MS-MP4 muxer's head writers with the piece's own
// chunk and sync tables (its GOP structure need not be the recording's).
int ms_setup(iso_edit_out_t* o, const iso_edit_src_t* src) {
  ctx_fmt_isomux_t& c = o->c;
  fmt_movie_t& m = o->m;
  const uint32_t sl = src->c.sps_len, pl = src->c.pps_len;
  if (sl == 0 || pl == 0 || sl > ISOMUX_PS_MAX || pl > ISOMUX_PS_MAX || src->m.v_time_scale == 0) return -1;
  c.type = ISOMUX_MSMP4;
  c.sps_len = static_cast<int32_t>(sl);
  c.pps_len = static_cast<int32_t>(pl);
  std::memcpy(c.sps, src->c.sps, sl);
  std::memcpy(c.pps, src->c.pps, pl);
  // The media time scale of the source. The muxer's tick 6006 (at 180000)
  // goes with the media time scale 30000 (the movie's then 90000); the
  // same rate at another media time scale is the tick 3003 at 90000.
  c.T = src->m.v_time_scale;
  if (c.T != 30000 && m.frame_tick == 6006 && m.clock == 180000) {
    m.clock = 90000;
    m.frame_tick = 3003;
  }
  if (m.disp_w == 0) {
    m.disp_w = src->m.tkhd_w;
    m.disp_h = src->m.tkhd_h;
  }
  m.misc_count = 0;
  c.ctime = c.mtime = now_1904();
  c.idx_in_file = 1;
  c.ms_listed = 1;
  if (iso_edit_ms_tables(o, nullptr, nullptr) != 0) return -1;
  c.moov_size = fmt_msmp4mux_moov_size(&c, &m);
  o->head = fmt_msmp4mux_head_len(&m) + c.moov_size;
  return 0;
}

}  // namespace

int iso_edit_out_setup(iso_edit_out_t* o, const iso_edit_src_t* src, const char16_t* path) {
  const fmt_movie_t& sm = src->m;
  o->path = path;
  o->kind = iso_edit_get_file_type(path, sm.msmp4);
  // A file of sound alone is written as a sound file, and only it.
  const bool sound = !sm.video_present;
  if ((sound && o->kind != ISO_EDIT_M4A) || (!sound && o->kind != ISO_EDIT_MP4 && o->kind != ISO_EDIT_MOV &&
                                             o->kind != ISO_EDIT_3GP && o->kind != ISO_EDIT_MSMP4)) {
    printk("ISO_EDIT: unknown container kind of the output");
    return -1;
  }
  o->m = sm;
  std::memset(o->m.name, 0, sizeof o->m.name);
  for (uint32_t i = 0; i + 1 < FMT_MOVIE_NAME_UNITS && path[i]; ++i) o->m.name[i] = path[i];
  o->m.parsed = 0;
  // Every extra track goes into the piece with its samples of the ranges
  // (and the repeats of a merge).
  o->m.misc_count = sm.misc_count <= FMT_MOVIE_MISC_MAX ? sm.misc_count : 0;
  for (uint32_t i = 0; i < o->m.misc_count; ++i) {
    fmt_misc_track_t& t = o->m.misc[i];
    t = fmt_misc_track_t{};
    t.entry_type = sm.misc[i].entry_type;
    t.sample_duration = sm.misc[i].delta;
    for (uint32_t k = 0; k < o->nr; ++k) t.total_count += o->r[k].mn[i];
    t.total_count += o->fill_n[i];
    t.buf_count = t.total_count;
  }
  o->m.audio_spf = sm.frmsz_a;
  o->m.time_scale = sound ? 90000 : sm.v_time_scale;
  o->m.thumb_reserve = sm.thm_size ? sm.thm_size + 8 : 0;
  o->m.error = 0;
  o->m.readback = nullptr;
  o->m.index_buffer = nullptr;
  if (!has_audio(sm)) o->m.audio_type = 0;
  o->m.vcount = o->m.acount = 0;
  for (uint32_t i = 0; i < o->nr; ++i) {
    o->m.vcount += o->r[i].vn;
    o->m.acount += o->r[i].an;
  }
  if (o->m.audio_type) o->m.acount += o->silent_n;
  ctx_fmt_isomux_t& c = o->c;
  c = ctx_fmt_isomux_t{};
  if (o->kind == ISO_EDIT_MSMP4) return ms_setup(o, src);
  c.type = o->kind == ISO_EDIT_MOV   ? ISOMUX_MOV
           : o->kind == ISO_EDIT_3GP ? ISOMUX_3GP
           : o->kind == ISO_EDIT_M4A ? ISOMUX_M4A
                                     : ISOMUX_MP4;
  // The muxers' box tables (their defaults when no muxer has set them up).
  if (iso_mp4_vtrak[0].base == 0) isomux_vtrak_reset();
  std::memcpy(o->vtab, o->kind == ISO_EDIT_MOV ? iso_mov_vtrak : iso_mp4_vtrak, sizeof o->vtab);
  o->vtab[22].enabled = src->c.sdtp_v != 0 ? 1 : 0;
  c.vtab = o->vtab;
  const uint32_t sl = src->c.sps_len, pl = src->c.pps_len;
  if (!sound) {
    if (sl == 0 || pl == 0 || sl > ISOMUX_PS_MAX || pl > ISOMUX_PS_MAX) return -1;
    c.sps_len = static_cast<int32_t>(sl);
    c.pps_len = static_cast<int32_t>(pl);
    std::memcpy(c.sps, src->c.sps, sl);
    std::memcpy(c.pps, src->c.pps, pl);
  }
  // The muxer writes its extra tracks as text tracks or as data tracks of
  // their own sample entry: the piece's are written as the source's are.
  c.text_track = o->m.misc_count && sm.misc[0].entry_type == iso_fourcc("text") ? 1 : 0;
  c.tsra_size = static_cast<uint8_t>(src->c.tsra_size <= 128 ? src->c.tsra_size : 0);
  c.tsra_major = src->c.tsra_major;
  c.tsra_minor = src->c.tsra_minor;
  // The user-data box: the module's items and a free filler of at least 8.
  uint32_t items = 0;
  for (const isomux_udta_t& u : isomux_module.udta)
    if (u.used) items += u.length + 8;
  c.udta_size = static_cast<uint16_t>(isomux_module.udta_size >= items + 16 ? isomux_module.udta_size : items + 16);
  c.ctime = c.mtime = now_1904();
  c.idx_in_file = 1;
  c.alt_stts = !sound && isomux_alt_stts(&o->m) ? 1 : 0;
  c.kcount = 0;
  for (uint32_t i = 0; i < o->nr; ++i) {
    const int k = count_sync(o->r[i]);
    if (k < 0) return -1;
    c.kcount += static_cast<uint32_t>(k);
  }
  const uint32_t S =
      o->kind == ISO_EDIT_MOV ? fmt_movmux_calc_moov_size(&c, &o->m) : fmt_mp4mux_calc_moov_size(&c, &o->m);
  c.moov_size = S;
  o->head = isomux_ftyp_size(c.type) + S;
  return 0;
}

// ---- the surgery -----------------------------------------------------------------

int iso_edit_front(iso_edit_out_t* o, uint32_t r, const char* who) {
  const uint32_t K = iso_edit_cluster();
  const uint32_t H = o->head;
  uint32_t n = 0, pad = 0;
  if (H + 8 < r) {
    n = 1;
  } else {
    const uint32_t m = (H - r + 8) % K;
    pad = K - m;
    if (m < 1 || pad < 9) pad += K;
    n = (H + pad - r + 8) / K;
  }
  const int got = ff_cinsert(o->path, 0, n);
  if (got != static_cast<int>(n)) {
    char name[EDT_PATH_UNITS];
    name_text(o->path, name, sizeof name);
    printk("ISO_EDIT %s(): pf_cinsert %s fail(%d)", who, name, static_cast<int>(pf_errnum()));
    return -1;
  }
  o->inserted = n;
  o->first_out = n * K + r;
  o->size = iso_edit_file_size(o->path);
  return 0;
}

int iso_edit_split(iso_edit_out_t* o, const char16_t* source, uint32_t x, uint32_t sample, const char* who,
                   bool* divided) {
  *divided = false;
  const uint32_t K = iso_edit_cluster();
  char name[EDT_PATH_UNITS];
  name_text(o->path, name, sizeof name);
  if (K == 0) return -1;
  if (iso_edit_exists(o->path)) {
    printk("ISO_EDIT %s(): the temp file(*.edt) exists. deleteeeeeee!!!", who);
    if (ff_remove(o->path) != 0) return -1;
  }
  if (ff_divide(source, o->path, x) != 0) {
    printk("ISO_EDIT %s(): pf_divide %s fail(%d)", who, name, static_cast<int>(pf_errnum()));
    if (iso_edit_exists(o->path)) ff_remove(o->path);
    return -1;
  }
  *divided = true;
  const uint32_t base = x / K * K;
  if (iso_edit_front(o, sample - base, who) != 0) return -1;
  o->r[0].delta = int64_t(o->inserted) * K - int64_t(base);
  return 0;
}

int iso_edit_rejoin(const char16_t* dst, const char16_t* piece, uint32_t x, uint32_t inserted, uint32_t twin) {
  const uint32_t K = iso_edit_cluster();
  if (K == 0) return -1;
  if (inserted && ff_cdelete(piece, 0, inserted) != static_cast<int>(inserted)) return -1;
  const uint32_t z = iso_edit_file_size(piece);
  if (ff_combine(dst, piece) != 0) return -1;
  if (x % K != 0 && ff_cdelete(dst, iso_edit_split_twin(x, z, K, twin), 1) != 1) return -1;
  return 0;
}

uint32_t iso_edit_split_twin(uint32_t x, uint32_t z, uint32_t K, uint32_t twin) {
  // The piece's first cluster may carry its new mdat header over bytes of
  // the source; the copy made at the split holds them as they were.
  if (twin == ISO_EDIT_TWIN_PIECE) return x / K;
  if (twin == ISO_EDIT_TWIN_SOURCE) return x / K + 1;
  return z >= K ? x / K + 1 : x / K;
}

// ---- index file and head ---------------------------------------------------------

namespace {

// Entries of one region staged and written to the index file.
uint32_t region_bytes(uint32_t bytes) { return (bytes + 2048) / 2048 * 2048; }

struct region_w {
  const MW_INDEX_OPS* ops;
  INDEX_CONTEXT* ictx;
  uint32_t at;  // next index-file offset
  uint32_t n;
  uint8_t buf[2048];
  int r;
  void put(uint32_t v, bool le) {
    if (le)
      store_le32(buf + n, v);
    else
      store_be32(buf + n, v);
    n += 4;
    if (n == sizeof buf) flush();
  }
  void flush() {
    if (n && r >= 0) {
      const int w = fmt_idxfile_write(at, n, buf, ictx, ops);
      if (w < 0) r = w;
    }
    at += n;
    n = 0;
  }
};

constexpr uint32_t kMsEntry[MS_TABLES] = {4, 4, 4, 4, 8, 12, 12};

// One track's chunks in an MS-MP4 piece: their offsets, and an entry
// {first chunk, samples, 1} of the chunk table where the count changes.
struct ms_chunks {
  region_w* pos;  // nullptr: counted only
  region_w* tab;
  uint32_t chunks, entries, open, last;
  void start(uint32_t at) {
    close();
    if (pos) pos->put(at, true);
    ++chunks;
  }
  void close() {
    if (open == 0) return;
    if (open != last) {
      if (tab) {
        tab->put(chunks, false);
        tab->put(open, false);
        tab->put(1, false);
      }
      ++entries;
      last = open;
    }
    open = 0;
  }
};

// Runs of equal composition offsets.
struct ms_runs {
  region_w* w;
  uint32_t runs, count, off;
  void add(uint32_t o) {
    if (count && o == off) {
      ++count;
      return;
    }
    flush();
    off = o;
    count = 1;
  }
  void flush() {
    if (count == 0) return;
    if (w) {
      w->put(count, false);
      w->put(off, false);
    }
    ++runs;
    count = 0;
  }
};

// The composition offsets of a source's frames one after another (0 when
// the source has none).
struct ctts_cursor {
  tab_t t;
  uint32_t at, cnt, e, left, off;
  int next(uint32_t* v) {
    while (left == 0 && at != 0 && e < cnt) {
      if (tab_u32(&t, at + 16 + 8 * e, &left) < 0 || tab_u32(&t, at + 20 + 8 * e, &off) < 0) return -1;
      ++e;
    }
    if (left == 0) {
      *v = 0;
      return 0;
    }
    --left;
    *v = off;
    return 0;
  }
};

}  // namespace

int iso_edit_ms_tables(iso_edit_out_t* o, const MW_INDEX_OPS* ops, INDEX_CONTEXT* ictx) {
  ctx_fmt_isomux_t& c = o->c;
  static region_w rw[MS_TABLES + 1];  // the tables and the sync samples
  const bool write = ops != nullptr;
  for (uint32_t t = 0; t <= MS_TABLES; ++t)
    rw[t] = region_w{ops, ictx, t < MS_TABLES ? c.ms_start[t] : c.start[ISO_R_SYNC], 0, {}, 0};
  auto W = [&](uint32_t t) { return write ? &rw[t] : nullptr; };
  ms_chunks vch{W(MS_T_VPOS), W(MS_T_VSTSC), 0, 0, 0, ~0u};
  ms_chunks ach{W(MS_T_APOS), W(MS_T_ASTSC), 0, 0, 0, ~0u};
  ms_runs ct{W(MS_T_CTTS), 0, 0, 0};
  region_w* vsize = W(MS_T_VSIZE);
  region_w* asize = W(MS_T_ASIZE);
  region_w* sync = W(MS_TABLES);
  uint32_t nsync = 0, vbase = 0, first_cts = 0;
  int res = 0;
  for (uint32_t i = 0; i < o->nr && res == 0; ++i) {
    const iso_edit_range_t& r = o->r[i];
    src_stream_t in;
    if (tables_begin(in, r.src) != 0) return -1;
    walk_t w;
    uint32_t sz = 0, pos = 0;
    // Video: a chunk begins with the range and wherever one began in the source.
    ctts_cursor cc{};
    tab_init(&cc.t, iso_edit_state.s, in.h, r.src->tab_base);
    cc.at = r.src->c.ctts_v;
    cc.cnt = r.src->c.ctts_cnt;
    if (r.vn != 0 && walk_video(&w, r.src, in.h) < 0) res = -1;
    for (uint32_t n = 0; res == 0 && r.vn != 0 && n < r.v0 + r.vn; ++n) {
      uint32_t off = 0;
      if (walk_next(&w, &sz, &pos) < 0 || cc.next(&off) < 0) {
        res = -1;
        break;
      }
      if (n < r.v0) continue;
      if (n == r.v0 || w.fresh) vch.start(static_cast<uint32_t>(pos + r.delta));
      ++vch.open;
      if (vsize) vsize->put(sz, false);
      if (i == 0 && n == r.v0) first_cts = off;
      ct.add(off);
    }
    vch.close();
    // Audio, and after the first movie's the silent frames in a chunk of their own.
    if (res == 0 && r.an != 0 && walk_audio(&w, r.src, in.h) < 0) res = -1;
    for (uint32_t n = 0; res == 0 && r.an != 0 && n < r.a0 + r.an; ++n) {
      if (walk_next(&w, &sz, &pos) < 0) {
        res = -1;
        break;
      }
      if (n < r.a0) continue;
      if (n == r.a0 || w.fresh) ach.start(static_cast<uint32_t>(pos + r.delta));
      ++ach.open;
      if (asize) asize->put(sz, false);
    }
    for (uint32_t k = 0; res == 0 && i == 0 && o->m.audio_type && k < o->silent_n; ++k) {
      if (k == 0) ach.start(o->silent_pos);
      ++ach.open;
      if (asize) asize->put(o->silent_size, false);
    }
    ach.close();
    // Sync samples renumbered.
    tab_t st;
    tab_init(&st, iso_edit_state.s, in.h, r.src->tab_base);
    for (uint32_t k = 0; res == 0 && k < r.src->c.stss_cnt; ++k) {
      uint32_t v = 0;
      if (tab_u32(&st, r.src->c.stss_v + 16 + 4 * k, &v) < 0) res = -1;
      if (v > r.v0 && v <= r.v0 + r.vn) {
        if (sync) sync->put(v - r.v0 + vbase, false);
        ++nsync;
      }
    }
    vbase += r.vn;
  }
  ct.flush();
  if (res != 0) return -1;
  if (!write) {
    c.vchunks = vch.chunks;
    c.vstsc_entries = vch.entries;
    c.achunks = ach.chunks;
    c.astsc_entries = ach.entries;
    c.ctts_runs = ct.runs;
    c.sync = nsync;
    c.first_cts = first_cts;
    return 0;
  }
  for (region_w& x : rw) {
    x.flush();
    if (x.r < 0) res = -1;
  }
  // The tables written are those the head was sized for.
  if (c.vchunks != vch.chunks || c.vstsc_entries != vch.entries || c.achunks != ach.chunks ||
      c.astsc_entries != ach.entries || c.ctts_runs != ct.runs || c.sync != nsync)
    res = -1;
  return res;
}

uint32_t iso_edit_index_bytes(iso_edit_out_t* o) {
  ctx_fmt_isomux_t& c = o->c;
  const fmt_movie_t& m = o->m;
  if (o->kind == ISO_EDIT_MSMP4) {
    // The MS-MP4 muxer's regions after the record's and context's, then
    // the sync samples.
    const uint32_t n[MS_TABLES] = {m.acount,    c.achunks,       m.vcount,       c.vchunks,
                                   c.ctts_runs, c.astsc_entries, c.vstsc_entries};
    uint32_t total = 4096;
    for (uint32_t t = 0; t < MS_TABLES; ++t) {
      c.ms_start[t] = total;
      c.ms_cur[t] = total + n[t] * kMsEntry[t];
      total += region_bytes(n[t] * kMsEntry[t]);
    }
    c.start[ISO_R_SYNC] = total;
    c.cur[ISO_R_SYNC] = total + 4 * c.sync;
    return total + region_bytes(4 * c.sync);
  }
  const uint32_t bytes[ISO_R_CTTS + 1] = {4 * m.acount, 4 * m.acount, 4 * m.vcount,
                                          4 * m.vcount, 4 * c.kcount, 8 * m.vcount};
  uint32_t total = 0;
  for (uint32_t g = 0; g <= ISO_R_CTTS; ++g) {
    c.start[g] = total;
    c.cur[g] = total + bytes[g];
    total += region_bytes(bytes[g]);
  }
  for (uint32_t g = ISO_R_CTTS + 1; g < ISO_REGIONS; ++g) {
    const uint32_t i = (g - ISO_R_M0SIZE) / 2;
    const uint32_t b = i < m.misc_count ? 4 * m.misc[i].total_count : 0;
    c.start[g] = total;
    c.cur[g] = total + b;
    if (i < m.misc_count) total += region_bytes(b);
  }
  return total;
}

namespace {

// The index file regions of an output from its source ranges.
int write_index(iso_edit_out_t* o, const MW_INDEX_OPS* ops, INDEX_CONTEXT* ictx, const char* who) {
  ctx_fmt_isomux_t& c = o->c;
  fmt_movie_t& m = o->m;
  const uint32_t total = iso_edit_index_bytes(o);
  const uint32_t got = ops->open(ictx, total, 1);
  if (got < total) {
    printk("ISO_EDIT %s(): idxfile_open fail", who);
    if (got) ops->close(ictx);
    return -1;
  }
  c.index_size = got;
  if (o->kind == ISO_EDIT_MSMP4) {
    if (iso_edit_ms_tables(o, ops, ictx) == 0) return 0;
    printk("ISO_EDIT %s(): cannot write correctly (the index)", who);
    ops->close(ictx);
    return -1;
  }
  static region_w rw[ISO_REGIONS];
  for (uint32_t g = 0; g < ISO_REGIONS; ++g) rw[g] = region_w{ops, ictx, c.start[g], 0, {}, 0};
  uint32_t vbase = 0;
  int res = 0;
  for (uint32_t i = 0; i < o->nr && res == 0; ++i) {
    const iso_edit_range_t& r = o->r[i];
    src_stream_t in;
    if (tables_begin(in, r.src) != 0) {
      res = -1;
      break;
    }
    walk_t w;
    uint32_t sz = 0, pos = 0;
    // Video sizes and positions.
    if (r.v0 + r.vn != 0 && walk_video(&w, r.src, in.h) < 0) res = -1;
    for (uint32_t n = 0; res == 0 && n < r.v0 + r.vn; ++n) {
      if (walk_next(&w, &sz, &pos) < 0) {
        res = -1;
        break;
      }
      if (n < r.v0) continue;
      rw[ISO_R_VSIZE].put(sz, false);
      rw[ISO_R_VPOS].put(static_cast<uint32_t>(pos + r.delta), true);
    }
    // Audio.
    if (res == 0 && r.an) {
      if (walk_audio(&w, r.src, in.h) < 0) res = -1;
      for (uint32_t n = 0; res == 0 && n < r.a0 + r.an; ++n) {
        if (walk_next(&w, &sz, &pos) < 0) {
          res = -1;
          break;
        }
        if (n < r.a0) continue;
        rw[ISO_R_ASIZE].put(sz, false);
        rw[ISO_R_APOS].put(static_cast<uint32_t>(pos + r.delta), true);
      }
    }
    // Silent frames appended to the first movie's audio.
    for (uint32_t k = 0; res == 0 && i == 0 && m.audio_type && k < o->silent_n; ++k) {
      rw[ISO_R_ASIZE].put(o->silent_size, false);
      rw[ISO_R_APOS].put(o->silent_pos + k * o->silent_size, true);
    }
    // Extra tracks, each followed in range 0 by the repeats of its last sample.
    for (uint32_t t = 0; res == 0 && t < m.misc_count; ++t) {
      region_w& zs = rw[ISO_R_M0SIZE + 2 * t];
      region_w& zp = rw[ISO_R_M0POS + 2 * t];
      if (r.mn[t] != 0 && walk_misc(&w, r.src, in.h, t) < 0) res = -1;
      for (uint32_t n = 0; res == 0 && r.mn[t] != 0 && n < r.m0[t] + r.mn[t]; ++n) {
        if (walk_next(&w, &sz, &pos) < 0) {
          res = -1;
          break;
        }
        if (n < r.m0[t]) continue;
        zs.put(sz, false);
        zp.put(static_cast<uint32_t>(pos + r.delta), true);
      }
      for (uint32_t k = 0; res == 0 && i == 0 && k < o->fill_n[t]; ++k) {
        zs.put(o->fill_size[t], false);
        zp.put(o->fill_pos[t] + k * o->fill_size[t], true);
      }
    }
    // Sync samples renumbered.
    tab_t st;
    tab_init(&st, iso_edit_state.s, in.h, r.src->tab_base);
    for (uint32_t k = 0; res == 0 && k < r.src->c.stss_cnt; ++k) {
      uint32_t s = 0;
      if (tab_u32(&st, r.src->c.stss_v + 16 + 4 * k, &s) < 0) res = -1;
      if (s > r.v0 && s <= r.v0 + r.vn) rw[ISO_R_SYNC].put(s - r.v0 + vbase, false);
    }
    // Composition offsets, one entry a frame.
    uint32_t n = 0;
    if (r.src->c.ctts_v != 0) {
      tab_t ct;
      tab_init(&ct, iso_edit_state.s, in.h, r.src->tab_base);
      for (uint32_t e = 0; res == 0 && e < r.src->c.ctts_cnt && n < r.v0 + r.vn; ++e) {
        uint32_t cnt = 0, off = 0;
        if (tab_u32(&ct, r.src->c.ctts_v + 16 + 8 * e, &cnt) < 0 ||
            tab_u32(&ct, r.src->c.ctts_v + 20 + 8 * e, &off) < 0) {
          res = -1;
          break;
        }
        for (uint32_t j = 0; j < cnt && n < r.v0 + r.vn; ++j, ++n) {
          if (n < r.v0) continue;
          rw[ISO_R_CTTS].put(1, false);
          rw[ISO_R_CTTS].put(off, false);
        }
      }
    }
    // Without composition offsets every frame shows at its decoding time:
    // each gets the decoding delay that the head's edit list takes off.
    const uint32_t delay = r.v0 + r.vn != 0 ? isomux_decode_delay(&m, m.time_scale) : 0;
    for (; res == 0 && n < r.v0 + r.vn; ++n) {
      if (n < r.v0) continue;
      rw[ISO_R_CTTS].put(1, false);
      rw[ISO_R_CTTS].put(delay, false);
    }
    vbase += r.vn;
  }
  for (region_w& x : rw) {
    x.flush();
    if (x.r < 0) res = -1;
  }
  if (res != 0) {
    printk("ISO_EDIT %s(): cannot write correctly (the index)", who);
    ops->close(ictx);
  }
  return res;
}

// ftyp, moov, the free filler and the mdat header.
int write_head(iso_edit_out_t* o, STREAM_CONTEXT* h) {
  const STREAM_DESC* s = iso_edit_state.s;
  ctx_fmt_isomux_t& c = o->c;
  const bool ms = o->kind == ISO_EDIT_MSMP4;
  const uint32_t F = ms ? fmt_msmp4mux_head_len(&o->m) : isomux_ftyp_size(c.type);
  const uint32_t S = c.moov_size;
  if (o->first_out < F + S + 16 || o->size < o->first_out) return -1;
  int r = s->seek(h, 0, 0) < 0 ? -1
          : ms                 ? (s->write(h, F, o->r[0].src->ms_head) == static_cast<int>(F) ? 0 : -1)
                               : isomux_put_header(c.type, s, h, 1);
  if (r >= 0)
    r = ms                     ? fmt_msmp4mux_put_moov(&c, &o->m, s, h, S)
        : c.type == ISOMUX_MOV ? fmt_movmux_put_moov(&c, &o->m, s, h, S)
                               : fmt_mp4mux_put_moov(&c, &o->m, s, h, S);
  if (r >= 0 && s->position(h) != F + S) {
    printk("ISO_EDIT: moov size %u does not match the bytes written (%u)", static_cast<unsigned>(S),
           static_cast<unsigned>(s->position(h) - F));
    r = -1;
  }
  iso_w w{s, h, r};
  w.box(o->first_out - 8 - (F + S), iso_fourcc("free"));
  if (w.ok() && s->seek(h, o->first_out - 8, 0) < 0) w.r = -1;
  w.box(o->size - (o->first_out - 8), iso_fourcc("mdat"));
  return w.r;
}

// Copies n bytes at src_pos of the source into the output at out_pos.
int copy_bytes(STREAM_CONTEXT* in, uint32_t src_pos, STREAM_CONTEXT* out, uint32_t out_pos, uint32_t n) {
  const STREAM_DESC* s = iso_edit_state.s;
  uint8_t buf[512];
  if (s->seek(in, src_pos, 0) < 0 || s->seek(out, out_pos, 0) < 0) return -1;
  for (uint32_t done = 0; done < n;) {
    const uint32_t k = n - done < sizeof buf ? n - done : static_cast<uint32_t>(sizeof buf);
    if (s->read(in, k, buf) != static_cast<int>(k) || s->write(out, k, buf) != static_cast<int>(k)) return -1;
    done += k;
  }
  return 0;
}

// The output read back: a valid movie with the sample counts written; the
// source's sdtp bytes and thumbnail copied into its boxes.
int check_and_copy(iso_edit_out_t* o, const char* who) {
  static iso_edit_src_t back;
  char name[EDT_PATH_UNITS];
  name_text(o->path, name, sizeof name);
  if (iso_edit_src_open(&back, o->path, !o->m.video_present) != 0 || back.m.vcount != o->m.vcount ||
      (o->m.audio_type && back.m.acount != o->m.acount)) {
    printk("ISO_EDIT %s(): %s does not read back", who, name);
    return -1;
  }
  const iso_edit_src_t* src = o->r[0].src;
  const bool sdtp = src->c.sdtp_v != 0 && back.c.sdtp_v != 0;
  const bool thm = src->m.thm_size != 0 && back.m.thm_size == src->m.thm_size;
  if (!sdtp && !thm) return 0;
  src_stream_t out;
  if (out.begin(o->path, u"r+") != 0) return -1;
  uint32_t vbase = 0;
  for (uint32_t i = 0; i < o->nr; ++i) {
    const iso_edit_range_t& r = o->r[i];
    src_stream_t in;
    if (tables_begin(in, r.src) != 0) return -1;
    if (sdtp && r.src->c.sdtp_v != 0 &&
        copy_bytes(in.h, r.src->c.sdtp_v - r.src->tab_base + 12 + r.v0, out.h, back.c.sdtp_v + 12 + vbase, r.vn) != 0) {
      printk("ISO_EDIT %s(): cannot write correctly", who);
      return -1;
    }
    if (i == 0 && thm &&
        copy_bytes(in.h, src->m.thm_pos - src->tab_base + 8, out.h, back.m.thm_pos + 8, src->m.thm_size) != 0) {
      printk("ISO_EDIT %s(): cannot write correctly", who);
      return -1;
    }
    vbase += r.vn;
  }
  return 0;
}

}  // namespace

int iso_edit_close(iso_edit_out_t* o, const char* who) {
  char name[EDT_PATH_UNITS];
  name_text(o->path, name, sizeof name);
  const MW_INDEX_OPS* ops = iso_edit_state.idx;
  if (ops == nullptr || ops->open == nullptr || ops->read == nullptr || ops->write == nullptr) {
    printk("ISO_EDIT %s(): idxfile_open fail", who);
    return -1;
  }
  INDEX_CONTEXT* ictx = mw_index_context_get();
  if (ictx == nullptr) return -1;
  fmt_movie_t& m = o->m;
  void* ib_raw = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&m.index_buffer), &ib_raw, INDEX_BUFFER_SIZE) != 0 ||
      (iso_take_readback(&m, kReadback, true) != 0 && iso_take_readback(&m, 8 * 1024, false) != 0)) {
    printk("ISO_EDIT %s(): cannot get mpl", who);
    if (ib_raw != nullptr) mw_mpl_rel(MW_POOL_GENERAL, ib_raw);
    m.index_buffer = nullptr;
    mw_index_context_release(ictx);
    return -1;
  }
  m.idx_func = ops;
  m.idx = ictx;
  int r = write_index(o, ops, ictx, who);
  if (r == 0) {
    src_stream_t out;
    if (out.begin(o->path, u"r+") != 0) {
      printk("ISO_EDIT %s(): file open %s fail(%d)", who, name, -1);
      r = -1;
    } else {
      m.p_sink = iso_edit_state.s;
      m.sink = out.h;
      r = write_head(o, out.h) < 0 ? -1 : 0;
      if (r != 0) printk("ISO_EDIT %s(): cannot write the head of %s", who, name);
      out.end();
      if (iso_edit_state.s->func != nullptr) iso_edit_state.s->func(MW_STREAM_WAIT_FREE, mw_arg_of(o->path), 0);
    }
    ops->close(ictx);
  }
  iso_release_readback(&m);
  mw_mpl_rel(MW_POOL_GENERAL, ib_raw);
  m.index_buffer = nullptr;
  m.idx = nullptr;
  mw_index_context_release(ictx);
  if (r == 0) r = check_and_copy(o, who);
  if (r == 0 && iso_edit_state.s->func != nullptr) iso_edit_state.s->func(MW_STREAM_WAIT_FREE, mw_arg_of(o->path), 0);
  return r;
}
