// The AVI editor's divide (see aviedit.h): the source read through the
// demuxer's header walk and its standard index chunks, the pieces split off
// with the file API's cluster operations, each finished with a new head in
// whole clusters in front of its first media chunk.
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/aviedit.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/avi/avimux_int.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_edit_priv.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/streams/mw_stream.h"

aviedit_state_t aviedit_state;

namespace {

constexpr uint32_t kReadback = 64u * 1024;
uint32_t cc(const char* s) { return avi_fourcc(s); }

// A stream on a file, closed and released at the end of its scope.
struct File {
  STREAM_CONTEXT* h = nullptr;
  bool open = false;
  int begin(const char16_t* path, const char16_t* mode) {
    const STREAM_DESC* s = aviedit_state.s;
    if (s == nullptr) return -1;
    h = stream_context_get();
    if (h == nullptr) return -1;
    open = s->open(h, path, mode) == 0;
    return open ? 0 : -1;
  }
  int end() {
    int r = 0;
    if (open && aviedit_state.s->close(h) != 0) r = -1;
    open = false;
    if (h != nullptr) stream_context_release(h);
    h = nullptr;
    return r;
  }
  ~File() { end(); }
};

// Entries of a standard index chunk read in 512-byte blocks.
struct Entries {
  STREAM_CONTEXT* h;
  uint32_t first;  // file position of entry 0
  // Tables built from a legacy index instead (mem_n entries).
  const uint8_t* mem = nullptr;
  uint32_t mem_n = 0;
  uint8_t block[512];
  uint32_t at = 0xffffffffu;
  // Entry n: its offset and size word; false after a read failure.
  bool get(uint32_t n, uint32_t* off, uint32_t* size) {
    if (mem != nullptr) {
      if (n >= mem_n) return false;
      *off = load_le32(mem + 8 * n);
      *size = load_le32(mem + 8 * n + 4);
      return true;
    }
    const uint32_t pos = first + 8 * n;
    const uint32_t b = pos / 512 * 512;
    if (b != at) {
      const STREAM_DESC* s = aviedit_state.s;
      std::memset(block, 0, sizeof block);
      if (s->seek(h, b, 0) < 0 || s->read(h, 512, block) <= 0) return false;
      at = b;
    }
    // An entry never crosses a block: the chunk's entries start 32 bytes
    // into it, and its position is even; read the rest when it does.
    if (pos - b + 8 <= 512) {
      *off = load_le32(block + (pos - b));
      *size = load_le32(block + (pos - b) + 4);
      return true;
    }
    uint8_t e[8];
    const STREAM_DESC* s = aviedit_state.s;
    if (s->seek(h, pos, 0) < 0 || s->read(h, 8, e) != 8) return false;
    at = 0xffffffffu;
    *off = load_le32(e);
    *size = load_le32(e + 4);
    return true;
  }
};

// The source movie as the header walk found it.
struct Src {
  const char16_t* path;
  avidemux_local_ctx_t lc;
  avidemux_movie_t dm;
  uint32_t size;   // file size
  uint32_t media;  // file position of the first media chunk's header
  uint32_t vcount, acount;
  bool audio, priv;
  // A file of another maker with only the legacy index: its video and
  // audio entries in the layout of the standard index (pool 1).
  uint8_t* tab;
  void* tab_raw;
};
Src g_src;

void src_release(Src* src) {
  if (src->tab_raw != nullptr) mw_mpl_rel(MW_POOL_GENERAL, src->tab_raw);
  src->tab = nullptr;
  src->tab_raw = nullptr;
}
// Releases the source's tables when the operation ends.
struct SrcGuard {
  Src* src;
  ~SrcGuard() { src_release(src); }
};

// The source's video and audio entries.
Entries video_entries(const Src& src, STREAM_CONTEXT* h) {
  Entries e{h, src.lc.v_idx_pos + 32};
  if (src.tab != nullptr) {
    e.mem = src.tab;
    e.mem_n = src.vcount;
  }
  return e;
}
Entries audio_entries(const Src& src, STREAM_CONTEXT* h) {
  Entries e{h, src.lc.a_idx_pos + 32};
  if (src.tab != nullptr) {
    e.mem = src.tab + 8 * src.vcount;
    e.mem_n = src.acount;
  }
  return e;
}

// The tables of a legacy index (idx1): each video and audio entry's data
// offset from the movi code and its size, a picture without the key-frame
// flag marked as not a key frame. 0 / -1.
int build_legacy(Src* src, STREAM_CONTEXT* h) {
  const avidemux_local_ctx_t& lc = src->lc;
  const uint32_t bytes = 8 * (src->vcount + src->acount);
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&src->tab), &src->tab_raw, bytes) != 0) {
    src->tab = nullptr;
    src->tab_raw = nullptr;
    printk("avi_adit_create_mpl_idx(): couldn't get mpl");
    return -1;
  }
  const STREAM_DESC* s = aviedit_state.s;
  uint8_t* v = src->tab;
  uint8_t* a = src->tab + 8 * src->vcount;
  uint32_t nv = 0, na = 0;
  uint8_t e[16 * 32];
  if (s->seek(h, lc.idx1_pos, 0) < 0) return -1;
  for (uint32_t i = 0; i < lc.idx1_count;) {
    const uint32_t piece = lc.idx1_count - i < 32 ? lc.idx1_count - i : 32;
    if (s->read(h, 16 * piece, e) != static_cast<int>(16 * piece)) return -1;
    for (uint32_t j = 0; j < piece; ++j, ++i) {
      const uint8_t* x = e + 16 * j;
      const uint32_t size = load_le32(x + 12);
      if (size == 0 || x[0] < '0' || x[0] > '9' || x[1] < '0' || x[1] > '9') continue;
      const uint32_t number = static_cast<uint32_t>((x[0] - '0') * 10 + (x[1] - '0'));
      const uint32_t off = lc.idx1_base + load_le32(x + 8) + 8 - src->dm.movi_pos;
      uint8_t* out = nullptr;
      uint32_t word = size;
      if (number == lc.v_stream && x[2] == 'd' && nv < src->vcount) {
        out = v + 8 * nv++;
        if ((load_le32(x + 4) & 0x10u) == 0 && nv != 1) word |= AVI_NOT_KEY;
      } else if (src->audio && number == lc.a_stream && x[2] == 'w' && na < src->acount) {
        out = a + 8 * na++;
      }
      if (out == nullptr) continue;
      store_le32(out, off);
      store_le32(out + 4, word);
    }
  }
  return nv == src->vcount && na == src->acount ? 0 : -1;
}

void text(const char16_t* p, char* out, uint32_t n) { iso_name_text(p, out, n); }

// Opens and parses the source, and checks every index entry: inside the
// file, in rising order per stream. 0 / -1 after its message.
int src_open(Src* src, const char16_t* path) {
  src_release(src);
  std::memset(src, 0, sizeof *src);
  src->path = path;
  char name[EDT_PATH_UNITS];
  text(path, name, sizeof name);
  File f;
  if (f.begin(path, u"r") != 0) {
    printk("avi_edit_get_target_pos(): couldn't open file %s", name);
    return -1;
  }
  const STREAM_DESC* s = aviedit_state.s;
  avidemux_movie_t& dm = src->dm;
  for (uint32_t i = 0; i + 1 < 64 && path[i]; ++i) dm.name[i] = path[i];
  dm.src = s;
  dm.src_h = f.h;
  src->size = static_cast<uint32_t>(s->length(f.h));
  if (fmt_avidemux_parse(&src->lc, &dm, s, f.h, 0) != 0 || dm.error || dm.vcount == 0 ||
      (src->lc.v_idx_pos == 0 && !src->lc.legacy)) {
    printk("avi_edit_get_target_pos(): fmt_avidemux_parse() failed (%s)", name);
    return -1;
  }
  const avidemux_local_ctx_t& lc = src->lc;
  // H.264 movies of one RIFF, without data tracks, are edited; a file of
  // another maker with the legacy index alone (idx1) too, when its sound
  // is one the demuxer plays.
  const bool lost_sound = lc.legacy && dm.audio_tag != 0 && lc.legacy_a == 0;
  if (lost_sound || dm.misc_count != 0 || lc.riff_size < src->size || dm.fourcc != cc("H264")) {
    printk("avi_edit: %s cannot be edited (legacy index %d, data tracks %d, RIFF 0x%x of 0x%x)", name,
           static_cast<int>(lc.legacy), static_cast<int>(dm.misc_count), static_cast<unsigned>(lc.riff_size),
           static_cast<unsigned>(src->size));
    return -1;
  }
  if (lc.legacy) {
    src->vcount = lc.legacy_v;
    src->audio = dm.audio_tag != 0 && lc.legacy_a != 0;
    src->acount = src->audio ? lc.legacy_a : 0;
    if (build_legacy(src, f.h) != 0) {
      printk("avi_edit: %s: cannot read the legacy index", name);
      return -1;
    }
  } else {
    src->vcount = dm.vcount;
    src->audio = dm.audio_tag != 0 && lc.a_idx_pos != 0 && dm.acount != 0;
    src->acount = src->audio ? dm.acount : 0;
    src->priv = lc.key_pos != 0 && lc.cts_pos != 0;
  }
  // Every entry inside the file and after the one before it.
  uint32_t first = 0xffffffffu;
  for (int t = 0; t < 2; ++t) {
    const uint32_t n = t == 0 ? src->vcount : src->acount;
    const uint32_t ix = t == 0 ? lc.v_idx_pos : lc.a_idx_pos;
    if (n == 0) continue;
    if (src->tab == nullptr && ix + 32 + uint64_t(8) * n > src->size) {
      printk("avi_edit: %s: index chunk beyond the file", name);
      return -1;
    }
    Entries e = t == 0 ? video_entries(*src, f.h) : audio_entries(*src, f.h);
    uint32_t prev = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t off = 0, sz = 0;
      if (!e.get(i, &off, &sz)) {
        printk("avi_edit: %s: cannot read the index", name);
        return -1;
      }
      const uint64_t pos = uint64_t(dm.movi_pos) + off;
      if (off < 12 || pos + (sz & ~AVI_NOT_KEY) > src->size || pos <= prev) {
        printk("avi_edit: %s: %s entry %d at 0x%llx out of order or beyond the file", name, t ? "audio" : "video",
               static_cast<int>(i), static_cast<unsigned long long>(pos));
        return -1;
      }
      prev = static_cast<uint32_t>(pos);
      if (i == 0 && pos - 8 < first) first = static_cast<uint32_t>(pos - 8);
    }
  }
  src->media = first;
  return f.end();
}

// The output's movie record from the source's findings.
void movie_of(const Src& src, fmt_movie_t* m, const char16_t* path) {
  const avidemux_movie_t& d = src.dm;
  std::memset(m, 0, sizeof *m);
  for (uint32_t i = 0; i + 1 < FMT_MOVIE_NAME_UNITS && path[i]; ++i) m->name[i] = path[i];
  m->video_present = 1;
  m->width = d.strf_w;
  m->height = d.strf_h;
  m->disp_w = d.strh_w;
  m->disp_h = d.strh_h;
  m->clock = d.rate;
  m->frame_tick = d.scale;
  m->mode = d.mode ? d.mode : 1;
  m->M = d.M ? d.M : 1;
  m->N = d.N ? d.N : 1;
  m->H = d.gop_struct;
  m->idr_interval = d.idr_interval;
  m->aspect_x = d.aspect_x;
  m->aspect_y = d.aspect_y;
  m->bitrate = d.vbitrate;
  if (src.audio) {
    m->audio_type = d.audio_tag;
    m->audio_channels = d.audio_ch;
    m->audio_rate = d.audio_rate;
    m->audio_bits = d.audio_bits;
    m->audio_spf = d.spc;
    m->audio_bitrate = src.priv && d.tbitrate > d.vbitrate ? d.tbitrate - d.vbitrate : d.audio_bitrate;
  }
  m->thumb_reserve = d.thm_size;
  std::memcpy(m->date, d.date, d.date_len < 10 ? d.date_len : 10);
  m->vframe_dur = m->clock ? 90000.0 * m->frame_tick / m->clock : 1.0;
  m->aframe_dur = src.audio && m->audio_rate ? 90000.0 * m->audio_spf / m->audio_rate : 1.0;
}

// One output piece: the source's video entries [v0, v0 + vn) and audio
// entries [a0, a0 + an), split off the source at x.
struct Out {
  const char16_t* path;
  fmt_movie_t m;
  avimux_ctx c;
  uint32_t v0, vn, a0, an;
  uint32_t x;
  uint32_t inserted;  // clusters inserted in front
  uint32_t size;      // file size after the insertion
  uint32_t F;         // output position of its first media chunk
};
Out g_out1, g_out2;

uint32_t region_bytes(uint32_t bytes) { return (bytes + 2048) / 2048 * 2048; }

// The piece's head size without the JUNK chunk, and its index area.
uint32_t head_base(const Out& o) { return fmt_avimux_init_header(&o.m, aviedit_state.s, 0, avimux_info_size()); }
uint32_t index_area(const Out& o) {
  uint32_t I = o.vn * 8 + 32;
  if (o.m.audio_type) I += o.an * 8 + 32;
  return I;
}

// Splits the piece off the source at x and inserts the clusters in front
// that its head needs. *divided tells whether the split happened.
int split(Out* o, const char16_t* source, uint32_t x, bool* divided) {
  *divided = false;
  const uint32_t K = iso_edit_cluster();
  char name[EDT_PATH_UNITS];
  text(o->path, name, sizeof name);
  if (K == 0) return -1;
  if (ff_divide(source, o->path, x) != 0) {
    printk("avi_edit_divide_prepare_fout(): pf_divide %s failed(errnum %d)", name, static_cast<int>(pf_errnum()));
    if (iso_edit_exists(o->path)) ff_remove(o->path);
    return -1;
  }
  *divided = true;
  o->x = x;
  const uint32_t L = x % K;
  const uint32_t priv = o->c.priv ? AVI_PRIV_HEAD + 4 * o->c.kcfno + 4 * o->vn : 0;
  const uint32_t need = o->m.thumb_reserve + index_area(*o) + head_base(*o) + priv + 9;
  const uint32_t n = need > L ? (need - L + K - 1) / K : 0;
  if (n > 0) {
    const int got = ff_cinsert(o->path, 0, n);
    if (got != static_cast<int>(n)) {
      printk("avi_edit_divide_prepare_fout(): pf_cinsert %s failed(errnum %d)", name, static_cast<int>(pf_errnum()));
      if (got > 0) ff_cdelete(o->path, 0, static_cast<uint32_t>(got));
      return -1;
    }
  }
  o->inserted = n;
  o->F = n * K + L;
  o->size = iso_edit_file_size(o->path);
  return 0;
}

// A buffered writer of one region of the index file.
struct RegionW {
  const MW_INDEX_OPS* ops;
  INDEX_CONTEXT* ictx;
  uint32_t pos;
  uint8_t buf[512];
  uint32_t n = 0;
  int r = 0;
  void put(const uint8_t* b, uint32_t k) {
    if (n + k > sizeof buf) flush();
    std::memcpy(buf + n, b, k);
    n += k;
  }
  void flush() {
    if (n == 0 || r < 0) {
      n = 0;
      return;
    }
    r = fmt_idxfile_write(pos, n, buf, ictx, ops);
    pos += n;
    n = 0;
  }
};

// The piece's entries, key-frame list and composition list into the index
// file, rebased to the piece's first media chunk. 0 / -1.
int write_entries(Out* o, STREAM_CONTEXT* in, const MW_INDEX_OPS* ops, INDEX_CONTEXT* ictx) {
  const Src& src = g_src;
  avimux_ctx& c = o->c;
  const uint32_t sv = region_bytes(8 * o->vn), sa = region_bytes(8 * o->an), sk = region_bytes(4 * o->vn);
  c.region[AVI_R_VIDEO] = 0;
  c.region[AVI_R_AUDIO] = sv;
  c.region[AVI_R_KEY] = sv + sa;
  c.region[AVI_R_CTS] = sv + sa + sk;
  c.region[AVI_R_MISC0] = c.region[AVI_R_MISC1] = c.region[AVI_R_CTS] + region_bytes(4 * o->vn);
  for (uint32_t i = 0; i < AVI_REGIONS; ++i) c.wp[i] = c.region[i];
  // Output offset = source data position - x + 4 (the piece's first chunk
  // then has its data 12 bytes past the base, as the muxer's).
  const int64_t delta = 4 - int64_t(o->x) + src.dm.movi_pos;
  uint8_t e[8];
  RegionW vw{ops, ictx, c.region[AVI_R_VIDEO]}, kw{ops, ictx, c.region[AVI_R_KEY]};
  Entries ve = video_entries(src, in);
  uint32_t keys = 0;
  for (uint32_t i = 0; i < o->vn; ++i) {
    uint32_t off = 0, sz = 0;
    if (!ve.get(o->v0 + i, &off, &sz)) return -1;
    store_le32(e, static_cast<uint32_t>(off + delta));
    store_le32(e + 4, sz);
    vw.put(e, 8);
    if ((sz & ~AVI_NOT_KEY) > c.largest[0]) c.largest[0] = sz & ~AVI_NOT_KEY;
    if ((sz & AVI_NOT_KEY) == 0) {
      store_be32(e, i + 1);
      kw.put(e, 4);
      ++keys;
    }
  }
  vw.flush();
  kw.flush();
  if (keys == 0) return -1;  // a piece begins with a key frame
  c.kcfno = keys;
  c.wp[AVI_R_VIDEO] += 8 * o->vn;
  c.wp[AVI_R_KEY] += 4 * keys;
  if (o->an) {
    RegionW aw{ops, ictx, c.region[AVI_R_AUDIO]};
    Entries ae = audio_entries(src, in);
    for (uint32_t i = 0; i < o->an; ++i) {
      uint32_t off = 0, sz = 0;
      if (!ae.get(o->a0 + i, &off, &sz)) return -1;
      store_le32(e, static_cast<uint32_t>(off + delta));
      store_le32(e + 4, sz);
      aw.put(e, 8);
      if (sz > c.largest[1]) c.largest[1] = sz;
    }
    aw.flush();
    if (aw.r < 0) return -1;
    c.wp[AVI_R_AUDIO] += 8 * o->an;
  }
  {
    // The composition offsets of the piece's frames, as the source has
    // them; a file of another maker has none (its pictures are shown in
    // the order they are stored, as the demuxer plays them).
    RegionW cw{ops, ictx, c.region[AVI_R_CTS]};
    const STREAM_DESC* s = aviedit_state.s;
    if (src.priv && s->seek(in, src.lc.cts_pos + 4 * o->v0, 0) < 0) return -1;
    std::memset(e, 0, sizeof e);
    for (uint32_t i = 0; i < o->vn; ++i) {
      if (src.priv && s->read(in, 4, e) != 4) return -1;
      cw.put(e, 4);
    }
    cw.flush();
    if (cw.r < 0) return -1;
    c.wp[AVI_R_CTS] += 4 * o->vn;
  }
  return vw.r < 0 || kw.r < 0 ? -1 : 0;
}

// The index file of the piece and its head, the thumbnail reserve's bytes
// copied from the source, then the piece read back. 0 / -1.
int finish(Out* o, const char* who) {
  char name[EDT_PATH_UNITS];
  text(o->path, name, sizeof name);
  const MW_INDEX_OPS* ops = aviedit_state.idx;
  if (ops == nullptr || ops->open == nullptr || ops->read == nullptr || ops->write == nullptr) {
    printk("avi_adit_create_mpl_idx(): idxfile_open failed");
    return -1;
  }
  INDEX_CONTEXT* ictx = mw_index_context_get();
  if (ictx == nullptr) return -1;
  fmt_movie_t& m = o->m;
  avimux_ctx& c = o->c;
  void* ib_raw = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&m.index_buffer), &ib_raw, INDEX_BUFFER_SIZE) != 0 ||
      (iso_take_readback(&m, kReadback, true) != 0 && iso_take_readback(&m, 8 * 1024, false) != 0)) {
    printk("avi_adit_create_mpl_idx(): couldn't get mpl");
    if (ib_raw != nullptr) mw_mpl_rel(MW_POOL_GENERAL, ib_raw);
    m.index_buffer = nullptr;
    mw_index_context_release(ictx);
    return -1;
  }
  std::memset(m.index_buffer, 0, INDEX_BUFFER_SIZE);
  m.idx_func = ops;
  m.idx = ictx;
  const uint32_t total = region_bytes(8 * o->vn) + region_bytes(8 * o->an) + 2 * region_bytes(4 * o->vn);
  const uint32_t got = ops->open(ictx, total, 1);
  int r = 0;
  if (got < total) {
    printk("avi_adit_create_mpl_idx(): idxfile_open failed");
    if (got) ops->close(ictx);
    r = -1;
  }
  File in, out;
  if (r == 0) {
    r = in.begin(g_src.path, u"r") == 0 && write_entries(o, in.h, ops, ictx) == 0 ? 0 : -1;
    if (r != 0) printk("%s(): cannot copy the index entries of %s", who, name);
  }
  if (r == 0 && out.begin(o->path, u"r+") != 0) {
    printk("%s(): couldn't open file %s.", who, name);
    r = -1;
  }
  if (r == 0) {
    // The head fills the piece up to its first media chunk: the JUNK chunk
    // takes what the headers, the lists and the index area leave.
    const STREAM_DESC* s = aviedit_state.s;
    m.vcount = o->vn;
    m.acount = o->an;
    m.p_sink = s;
    m.sink = out.h;
    c.head_front = 1;
    c.info_size = avimux_info_size();
    c.priv_size = c.priv ? AVI_PRIV_HEAD + 4 * c.kcfno + 4 * m.vcount : 0;
    const uint32_t I = index_area(*o), H = head_base(*o);
    c.movi_start = o->F - I;
    c.junk = c.movi_start - H;
    c.ix_pos[0] = c.movi_start;
    c.ix_pos[1] = c.movi_start + m.vcount * 8 + 32;
    m.end_pos = o->size;
    if (c.junk < 9 + m.thumb_reserve + c.priv_size || o->F > o->size) r = -1;
    if (r == 0) r = fmt_avimux_update_header(&m, &c, s, out.h) < 0 ? -1 : 0;
    if (r == 0 && s->position(out.h) != c.movi_start) r = -1;
    if (r == 0) r = fmt_avimux_put_video_ix_a(&m, &c, s, out.h) < 0 ? -1 : 0;
    if (r == 0 && m.audio_type) r = fmt_avimux_put_audio_ix(&m, &c, s, out.h) < 0 ? -1 : 0;
    if (r == 0 && s->position(out.h) != o->F) r = -1;
    // The thumbnail the source's reserve holds.
    const avidemux_movie_t& d = g_src.dm;
    if (r == 0 && m.thumb_reserve > 8) {
      static uint8_t buf[512];
      // The reserve's payload follows the JUNK chunk's header and its own,
      // the JUNK chunk the INFO list (the movi list's header is last).
      const uint32_t from = d.thm_pos, at = H - 12 + 8 + 8;
      uint32_t done = 0;
      const uint32_t n = m.thumb_reserve - 8;
      while (r == 0 && done < n) {
        const uint32_t k = n - done < sizeof buf ? n - done : static_cast<uint32_t>(sizeof buf);
        if (s->seek(in.h, from + done, 0) < 0 || s->read(in.h, k, buf) != static_cast<int>(k) ||
            s->seek(out.h, at + done, 0) < 0 || s->write(out.h, k, buf) != static_cast<int>(k))
          r = -1;
        done += k;
      }
    }
    if (r != 0) printk("%s(): cannot write the head of %s", who, name);
  }
  if (out.end() != 0) r = -1;
  in.end();
  if (aviedit_state.s->func != nullptr) aviedit_state.s->func(MW_STREAM_WAIT_FREE, mw_arg_of(o->path), 0);
  if (got >= total) ops->close(ictx);
  iso_release_readback(&m);
  mw_mpl_rel(MW_POOL_GENERAL, ib_raw);
  m.index_buffer = nullptr;
  m.idx = nullptr;
  mw_index_context_release(ictx);
  if (r == 0) {
    // Read back: the piece is a movie of the counts written.
    static Src back;
    const SrcGuard keep{&back};
    if (src_open(&back, o->path) != 0 || back.vcount != o->vn || back.acount != o->an) {
      printk("%s(): %s does not read back", who, name);
      r = -1;
    }
  }
  return r;
}

// The first entry (video or audio) whose chunk lies at or after x.
uint32_t count_before(Entries& e, uint32_t n, uint32_t x, bool* bad) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    uint32_t off = 0, sz = 0;
    if (!e.get(mid, &off, &sz)) {
      *bad = true;
      return 0;
    }
    if (g_src.dm.movi_pos + off - 8 < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int remove_garbage(const char16_t* path, const char* fmt) {
  if (ff_remove(path) == 0) return 0;
  char name[EDT_PATH_UNITS];
  text(path, name, sizeof name);
  printk(fmt, name);
  return -1;
}

}  // namespace

namespace {

// A cut at a key frame: its number, the file position of its chunk's
// header and the number of audio chunks before that.
struct Cut {
  uint32_t vno, pos, ano;
};

// The key frame at or before the mark (90 kHz). 0 / -1.
int target(const Src& src, uint32_t mark, Cut* cut) {
  const avidemux_movie_t& d = src.dm;
  const uint64_t per = uint64_t(90000) * d.scale;
  uint64_t v = per ? uint64_t(mark) * d.rate / per : 0;
  if (v >= src.vcount) v = src.vcount - 1;
  File f;
  if (f.begin(src.path, u"r") != 0) return -1;
  Entries e = video_entries(src, f.h);
  *cut = Cut{0, src.media, 0};
  for (uint32_t i = static_cast<uint32_t>(v) + 1; i-- > 0;) {
    uint32_t off = 0, sz = 0;
    if (!e.get(i, &off, &sz)) return -1;
    if ((sz & AVI_NOT_KEY) == 0) {
      cut->vno = i;
      cut->pos = d.movi_pos + off - 8;
      break;
    }
  }
  bool bad = false;
  Entries ae = audio_entries(src, f.h);
  cut->ano = src.audio ? count_before(ae, src.acount, cut->pos, &bad) : 0;
  return bad ? -1 : 0;
}

// An output of the source's frames [a, b) (cuts) with its movie record and
// its key-frame count. 0 / -1.
int setup_out(Out* o, const char16_t* path, const Cut& a, const Cut& b) {
  const Src& src = g_src;
  *o = Out{path, {}, {}, a.vno, b.vno - a.vno, a.ano, b.ano - a.ano, 0, 0, 0, 0};
  movie_of(src, &o->m, o->path);
  // Every piece carries the private record (GOP values, key frames,
  // composition offsets) the demuxer reads a file with standard indexes by.
  o->c.priv = 1;
  File f;
  if (f.begin(src.path, u"r") != 0) return -1;
  Entries e = video_entries(src, f.h);
  for (uint32_t i = 0; i < o->vn; ++i) {
    uint32_t off = 0, sz = 0;
    if (!e.get(o->v0 + i, &off, &sz)) return -1;
    if ((sz & AVI_NOT_KEY) == 0) ++o->c.kcfno;
  }
  return 0;
}

// The cut behind the source's last chunks.
Cut end_of(const Src& src) { return Cut{src.vcount, src.size, src.acount}; }

}  // namespace

int avi_divide(uint32_t mark_a, const char16_t* source, const char16_t* first, const char16_t* second) {
  char ns[EDT_PATH_UNITS], n1[EDT_PATH_UNITS], n2[EDT_PATH_UNITS];
  text(source, ns, sizeof ns);
  text(first, n1, sizeof n1);
  text(second, n2, sizeof n2);
  printk("avi_divide(): %d %s %s %s", static_cast<int>(mark_a), ns, n1, n2);
  // An unfinished edit is settled before the next one begins.
  if (iso_edit_journal_recover() != 0) {
    printk("avi_divide(): an earlier edit is not settled");
    return -1;
  }
  Src& src = g_src;
  const SrcGuard keep{&src};
  if (src_open(&src, source) != 0) {
    printk("avi_divide(): avi_edit_get_target_pos() failed");
    return -1;
  }
  // The key frame at or before the mark.
  Cut cut{};
  if (target(src, mark_a, &cut) != 0) {
    printk("avi_divide(): avi_edit_get_target_pos() failed");
    return -1;
  }
  if (cut.vno == 0) {
    printk("avi_divide(): the key frame at or before the mark is the first frame");
    return -3;
  }
  if (setup_out(&g_out1, first, Cut{0, src.media, 0}, cut) != 0 || setup_out(&g_out2, second, cut, end_of(src)) != 0)
    return -1;
  const uint32_t cut_pos = cut.pos;
  const uint32_t K = iso_edit_cluster();
  static const char* const kLeft = "avi_edit_divide_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!";
  if (K == 0 || iso_edit_remove_leftover(first, kLeft, kLeft) != 0 ||
      iso_edit_remove_leftover(second, kLeft, kLeft) != 0)
    return -1;
  // The intent record before the first split: the second piece is split
  // off at the key frame's chunk, the first at the first media chunk.
  iso_edit_intent_t intent{ISO_EDIT_OP_DIVIDE, 0, K, {}, {source, first, second, u""}};
  intent.w[0] = cut_pos;
  intent.w[1] = src.media;
  intent.w[2] = cut_pos - src.media / K * K;
  intent.w[3] = src.size - cut_pos / K * K;
  if (iso_edit_intent_begin(intent) != 0) return -1;
  bool d2 = false, d1 = false;
  int r = split(&g_out2, source, cut_pos, &d2);
  if (r == 0) r = split(&g_out1, source, src.media, &d1);
  if (r != 0) printk("avi_divide(): avi_edit_divide_prepare_fout() failed");
  if (r == 0 && finish(&g_out1, "avi_edit_divide_close_fout1") != 0) {
    printk("avi_divide(): closing 1st file %s failed", n1);
    r = -1;
  }
  if (r == 0 && finish(&g_out2, "avi_edit_divide_close_fout2") != 0) {
    printk("avi_divide(): closing 2nd file %s failed", n2);
    r = -1;
  }
  // Both pieces are whole: from here on a recovery finishes the divide.
  if (r == 0 && iso_edit_intent_commit(intent) != 0) r = -1;
  if (r == 0) {
    if (remove_garbage(source, "avi_divide(): couldn't remove garbage file %s") != 0) return -1;
    iso_edit_intent_end();
    return 0;
  }
  // Nothing is consumed yet: the pieces go back into the source.
  if ((d1 && iso_edit_rejoin(source, first, src.media, g_out1.inserted) != 0) ||
      (d2 && iso_edit_rejoin(source, second, cut_pos, g_out2.inserted) != 0)) {
    printk("avi_divide(): cannot join %s back", ns);
    return -1;  // the record stays: the next recovery joins them
  }
  iso_edit_intent_end();
  return -1;
}

int avi_crop(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output) {
  char ns[EDT_PATH_UNITS], no[EDT_PATH_UNITS];
  text(source, ns, sizeof ns);
  text(output, no, sizeof no);
  printk("avi_crop(): %d %d %s %s", static_cast<int>(mark_a), static_cast<int>(mark_b), ns, no);
  if (iso_edit_journal_recover() != 0) {
    printk("avi_crop(): an earlier edit is not settled");
    return -1;
  }
  Src& src = g_src;
  const SrcGuard keep{&src};
  Cut ca{}, cb{};
  if (src_open(&src, source) != 0 || target(src, mark_a, &ca) != 0 || target(src, mark_b, &cb) != 0) {
    printk("avi_crop(): avi_edit_get_target_pos() failed");
    return -1;
  }
  if (ca.vno >= cb.vno) {
    printk("avi_crop(): crop interval is 0; vno_a = vno_b = %d", static_cast<int>(ca.vno));
    return -3;
  }
  // The temporary name of the tail after B: the output's name with its
  // first letter "U" and the extension "edt" (a short name too).
  char16_t u[EDT_PATH_UNITS];
  if (setup_out(&g_out1, output, ca, cb) != 0 || iso_edit_garbage_name(output, u'U', u) != 0 ||
      iso_edit_remove_leftover(u, "%s exist!", "avi_edit_crop_prepare_fout(): cannot remove exist file %s") != 0) {
    printk("avi_crop(): avi_edit_crop_prepare_fout() failed");
    return -1;
  }
  static const char* const kLeft = "avi_edit_crop_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!";
  const uint32_t K = iso_edit_cluster();
  if (K == 0 || iso_edit_remove_leftover(output, kLeft, kLeft) != 0) {
    printk("avi_crop(): avi_edit_crop_prepare_fout() failed");
    return -1;
  }
  iso_edit_intent_t intent{ISO_EDIT_OP_CROP, 0, K, {}, {source, output, u, u""}};
  intent.w[0] = ca.pos;
  intent.w[1] = cb.pos - ca.pos / K * K;
  intent.w[2] = cb.pos;
  intent.w[3] = src.size - cb.pos / K * K;
  if (iso_edit_intent_begin(intent) != 0) return -1;
  // The tail after B is split off (and kept until the end), then the span.
  bool du = false, d1 = false;
  int r = 0;
  if (ff_divide(source, u, cb.pos) != 0) {
    printk("avi_edit_crop_prepare_fout(): pf_divide %s fail(errnum %d)", ns, static_cast<int>(pf_errnum()));
    r = -1;
  } else {
    du = true;
  }
  if (r == 0) r = split(&g_out1, source, ca.pos, &d1);
  if (r != 0) printk("avi_crop(): avi_edit_crop_prepare_fout() failed");
  if (r == 0 && finish(&g_out1, "avi_edit_divide_close_fout2") != 0) {
    printk("avi_crop(): avi_edit_crop_close() failed");
    r = -1;
  }
  // The output is whole: from here on a recovery finishes the crop.
  if (r == 0 && iso_edit_intent_commit(intent) != 0) r = -1;
  if (r == 0) {
    if (remove_garbage(source, "avi_crop(): couldn't remove garbage file %s") != 0 ||
        remove_garbage(u, "avi_crop(): couldn't remove garbage file %s") != 0)
      return -1;
    iso_edit_intent_end();
    return 0;
  }
  if ((d1 && iso_edit_rejoin(source, output, ca.pos, g_out1.inserted) != 0) ||
      (du && iso_edit_rejoin(source, u, cb.pos, 0) != 0)) {
    printk("avi_crop(): cannot join %s back", ns);
    return -1;  // the record stays: the next recovery joins them
  }
  iso_edit_intent_end();
  return -1;
}

int avi_edit_movie_facts(const STREAM_DESC* s, const char16_t* path, iso_edit_facts_t* f) {
  const aviedit_state_t keep = aviedit_state;
  aviedit_state.s = s;
  *f = iso_edit_facts_t{};
  static Src src;
  const SrcGuard tables{&src};
  int r = src_open(&src, path);
  if (r == 0) {
    const avidemux_movie_t& d = src.dm;
    f->vcount = src.vcount;
    f->clock = d.rate;
    f->frame_tick = d.scale;
    f->width = d.strf_w;
    f->height = d.strf_h;
    f->M = d.M;
    f->N = d.N;
    f->mode = d.mode;
    f->size = src.size;
    if (src.audio) {
      f->acount = src.acount;
      f->audio_type = d.audio_tag;
      f->audio_rate = d.audio_rate;
      f->audio_channels = d.audio_ch;
      f->audio_spf = d.spc;
    }
    File in;
    if (in.begin(path, u"r") != 0) {
      r = -1;
    } else {
      Entries e = video_entries(src, in.h);
      uint32_t keys = 0;
      for (uint32_t i = 0; i < src.vcount; ++i) {
        uint32_t off = 0, sz = 0;
        if (!e.get(i, &off, &sz)) {
          r = -1;
          break;
        }
        if ((sz & AVI_NOT_KEY) != 0) continue;
        if (keys == 1) f->first_idr = i;
        f->last_idr = i;
        ++keys;
      }
    }
  }
  aviedit_state = keep;
  return r;
}
