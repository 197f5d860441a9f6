// The AVI editor's divide (see aviedit.h): the source read through the
// demuxer's header walk and its standard index chunks, the pieces split off
// with the file API's cluster operations, each finished with a new head in
// whole clusters in front of its first media chunk.
#include <cstring>

#include "src/audio/beep.h"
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
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/iso/iso_edit_steps.h"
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

// The entries of one source that go into an output: video [v0, v0 + vn),
// audio [a0, a0 + an); an entry's offset in the output is its offset in
// the source + delta.
struct Range {
  const Src* src;
  uint32_t v0, vn, a0, an;
  int64_t delta;
};

// One output piece: its ranges (a merge's and a partial delete's second
// one after the junction), its first range split off its source at x.
struct Out {
  const char16_t* path;
  fmt_movie_t m;
  avimux_ctx c;
  Range r[2];
  uint32_t nr;
  uint32_t vn, an;  // all its entries (an with the silent chunks)
  // Silent audio chunks behind range 0's audio (a merge): their count, the
  // size of the frame and of its pad, and the output offset of the first
  // one's data.
  uint32_t silent_n, silent_size, silent_pad, silent_off;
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

// Inserts the clusters in front of a piece whose first media chunk lies at
// x of its source (x mod K bytes into its first cluster) that its head
// needs; its first range's entries then move by the piece's offset. 0 / -1.
int front(Out* o, uint32_t x, const char* who) {
  const uint32_t K = iso_edit_cluster();
  if (K == 0) return -1;
  o->x = x;
  const uint32_t L = x % K;
  const uint32_t priv = o->c.priv ? AVI_PRIV_HEAD + 4 * o->c.kcfno + 4 * o->vn : 0;
  const uint32_t need = o->m.thumb_reserve + index_area(*o) + head_base(*o) + priv + 9;
  const uint32_t n = need > L ? (need - L + K - 1) / K : 0;
  if (n > 0) {
    const int got = ff_cinsert(o->path, 0, n);
    if (got != static_cast<int>(n)) {
      char name[EDT_PATH_UNITS];
      text(o->path, name, sizeof name);
      printk("%s(): pf_cinsert %s failed(errnum %d)", who, name, static_cast<int>(pf_errnum()));
      if (got > 0) ff_cdelete(o->path, 0, static_cast<uint32_t>(got));
      return -1;
    }
  }
  o->inserted = n;
  o->F = n * K + L;
  o->size = iso_edit_file_size(o->path);
  // Output offset = source data position - x + 4 (the piece's first chunk
  // then has its data 12 bytes past the base, as the muxer's).
  o->r[0].delta = 4 - int64_t(x) + o->r[0].src->dm.movi_pos;
  return 0;
}

// Splits the piece off the source at x and inserts the clusters in front
// that its head needs. *divided tells whether the split happened.
int split(Out* o, const char16_t* source, uint32_t x, bool* divided) {
  *divided = false;
  char name[EDT_PATH_UNITS];
  text(o->path, name, sizeof name);
  if (iso_edit_cluster() == 0) return -1;
  if (ff_divide(source, o->path, x) != 0) {
    printk("avi_edit_divide_prepare_fout(): pf_divide %s failed(errnum %d)", name, static_cast<int>(pf_errnum()));
    if (iso_edit_exists(o->path)) ff_remove(o->path);
    return -1;
  }
  *divided = true;
  return front(o, x, "avi_edit_divide_prepare_fout");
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
// file, each range's rebased to the piece's first media chunk, the silent
// chunks' entries behind the first range's audio. 0 / -1.
int write_entries(Out* o, const MW_INDEX_OPS* ops, INDEX_CONTEXT* ictx) {
  avimux_ctx& c = o->c;
  const uint32_t sv = region_bytes(8 * o->vn), sa = region_bytes(8 * o->an), sk = region_bytes(4 * o->vn);
  c.region[AVI_R_VIDEO] = 0;
  c.region[AVI_R_AUDIO] = sv;
  c.region[AVI_R_KEY] = sv + sa;
  c.region[AVI_R_CTS] = sv + sa + sk;
  c.region[AVI_R_MISC0] = c.region[AVI_R_MISC1] = c.region[AVI_R_CTS] + region_bytes(4 * o->vn);
  for (uint32_t i = 0; i < AVI_REGIONS; ++i) c.wp[i] = c.region[i];
  const STREAM_DESC* s = aviedit_state.s;
  uint8_t e[8];
  RegionW vw{ops, ictx, c.region[AVI_R_VIDEO]}, kw{ops, ictx, c.region[AVI_R_KEY]};
  RegionW aw{ops, ictx, c.region[AVI_R_AUDIO]}, cw{ops, ictx, c.region[AVI_R_CTS]};
  uint32_t frame = 0, keys = 0;
  for (uint32_t k = 0; k < o->nr; ++k) {
    const Range& g = o->r[k];
    const Src& src = *g.src;
    File in;
    if (in.begin(src.path, u"r") != 0) return -1;
    Entries ve = video_entries(src, in.h);
    uint32_t range_keys = 0;
    for (uint32_t i = 0; i < g.vn; ++i, ++frame) {
      uint32_t off = 0, sz = 0;
      if (!ve.get(g.v0 + i, &off, &sz)) return -1;
      store_le32(e, static_cast<uint32_t>(off + g.delta));
      store_le32(e + 4, sz);
      vw.put(e, 8);
      if ((sz & ~AVI_NOT_KEY) > c.largest[0]) c.largest[0] = sz & ~AVI_NOT_KEY;
      if ((sz & AVI_NOT_KEY) == 0) {
        store_be32(e, frame + 1);
        kw.put(e, 4);
        ++range_keys;
      }
    }
    if (range_keys == 0) return -1;  // a range begins with a key frame
    keys += range_keys;
    Entries ae = audio_entries(src, in.h);
    for (uint32_t i = 0; i < g.an; ++i) {
      uint32_t off = 0, sz = 0;
      if (!ae.get(g.a0 + i, &off, &sz)) return -1;
      store_le32(e, static_cast<uint32_t>(off + g.delta));
      store_le32(e + 4, sz);
      aw.put(e, 8);
      if (sz > c.largest[1]) c.largest[1] = sz;
    }
    // The silent chunks follow the first range's audio.
    for (uint32_t i = 0; k == 0 && i < o->silent_n; ++i) {
      store_le32(e, o->silent_off + i * (8 + o->silent_size + o->silent_pad));
      store_le32(e + 4, o->silent_size);
      aw.put(e, 8);
      if (o->silent_size > c.largest[1]) c.largest[1] = o->silent_size;
    }
    // The composition offsets of the range's frames, as its source has
    // them; a file of another maker has none (its pictures are shown in
    // the order they are stored, as the demuxer plays them).
    if (src.priv && s->seek(in.h, src.lc.cts_pos + 4 * g.v0, 0) < 0) return -1;
    std::memset(e, 0, sizeof e);
    for (uint32_t i = 0; i < g.vn; ++i) {
      if (src.priv && s->read(in.h, 4, e) != 4) return -1;
      cw.put(e, 4);
    }
  }
  vw.flush();
  kw.flush();
  aw.flush();
  cw.flush();
  if (vw.r < 0 || kw.r < 0 || aw.r < 0 || cw.r < 0) return -1;
  c.kcfno = keys;
  c.wp[AVI_R_VIDEO] += 8 * o->vn;
  c.wp[AVI_R_KEY] += 4 * keys;
  c.wp[AVI_R_AUDIO] += 8 * o->an;
  c.wp[AVI_R_CTS] += 4 * o->vn;
  return 0;
}

// The head of a piece whose entries are in the index file (the RIFF, avih
// and movi sizes, the stream headers, the private record and the JUNK
// chunk filling the piece up to its first media chunk), its standard
// index chunks, and the thumbnail its first source's reserve holds, written
// through out; in reads that source. 0 / -1.
int avi_edit_update_fout2_header(Out* o, STREAM_CONTEXT* in, STREAM_CONTEXT* out) {
  fmt_movie_t& m = o->m;
  avimux_ctx& c = o->c;
  int r = 0;
  // The head fills the piece up to its first media chunk: the JUNK chunk
  // takes what the headers, the lists and the index area leave.
  const STREAM_DESC* s = aviedit_state.s;
  m.vcount = o->vn;
  m.acount = o->an;
  m.p_sink = s;
  m.sink = out;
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
  if (r == 0) r = fmt_avimux_update_header(&m, &c, s, out) < 0 ? -1 : 0;
  if (r == 0 && s->position(out) != c.movi_start) r = -1;
  if (r == 0) r = fmt_avimux_put_video_ix_a(&m, &c, s, out) < 0 ? -1 : 0;
  if (r == 0 && m.audio_type) r = fmt_avimux_put_audio_ix(&m, &c, s, out) < 0 ? -1 : 0;
  if (r == 0 && s->position(out) != o->F) r = -1;
  // The thumbnail the source's reserve holds.
  const avidemux_movie_t& d = o->r[0].src->dm;
  if (r == 0 && m.thumb_reserve > 8) {
    static uint8_t buf[512];
    // The reserve's payload follows the JUNK chunk's header and its own,
    // the JUNK chunk the INFO list (the movi list's header is last).
    const uint32_t from = d.thm_pos, at = H - 12 + 8 + 8;
    uint32_t done = 0;
    const uint32_t n = m.thumb_reserve - 8;
    while (r == 0 && done < n) {
      const uint32_t k = n - done < sizeof buf ? n - done : static_cast<uint32_t>(sizeof buf);
      if (s->seek(in, from + done, 0) < 0 || s->read(in, k, buf) != static_cast<int>(k) ||
          s->seek(out, at + done, 0) < 0 || s->write(out, k, buf) != static_cast<int>(k))
        r = -1;
      done += k;
    }
  }
  if (r != 0) printk("avi_edit_update_fout2_header(): Detect write error.");
  return r;
}

// The index file of the piece and its head, the thumbnail reserve's bytes
// copied from the source, then the piece read back. 0 / -1.
int avi_edit_divide_close_fout2(Out* o, const char* who) {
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
    r = in.begin(o->r[0].src->path, u"r") == 0 && write_entries(o, ops, ictx) == 0 ? 0 : -1;
    if (r != 0) printk("%s(): cannot copy the index entries of %s", who, name);
  }
  if (r == 0 && out.begin(o->path, u"r+") != 0) {
    printk("%s(): couldn't open file %s.", who, name);
    r = -1;
  }
  if (r == 0) {
    r = avi_edit_update_fout2_header(o, in.h, out.h);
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
uint32_t count_before(const Src& src, Entries& e, uint32_t n, uint32_t x, bool* bad) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    uint32_t off = 0, sz = 0;
    if (!e.get(mid, &off, &sz)) {
      *bad = true;
      return 0;
    }
    if (src.dm.movi_pos + off - 8 < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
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
  cut->ano = src.audio ? count_before(src, ae, src.acount, cut->pos, &bad) : 0;
  return bad ? -1 : 0;
}

// Adds the source's frames [a, b) (cuts) to the output.
void add_range(Out* o, const Src& src, const Cut& a, const Cut& b) {
  o->r[o->nr++] = Range{&src, a.vno, b.vno - a.vno, a.ano, b.ano - a.ano, 0};
  o->vn += b.vno - a.vno;
  o->an += b.ano - a.ano;
}

// The output's movie record (from its first range's source) and its
// key-frame count. 0 / -1.
int setup_keys(Out* o) {
  movie_of(*o->r[0].src, &o->m, o->path);
  // Every piece carries the private record (GOP values, key frames,
  // composition offsets) the demuxer reads a file with standard indexes by.
  o->c.priv = 1;
  for (uint32_t k = 0; k < o->nr; ++k) {
    const Range& g = o->r[k];
    File f;
    if (f.begin(g.src->path, u"r") != 0) return -1;
    Entries e = video_entries(*g.src, f.h);
    for (uint32_t i = 0; i < g.vn; ++i) {
      uint32_t off = 0, sz = 0;
      if (!e.get(g.v0 + i, &off, &sz)) return -1;
      if ((sz & AVI_NOT_KEY) == 0) ++o->c.kcfno;
    }
  }
  return 0;
}

// An output of the source's frames [a, b) (cuts) with its movie record and
// its key-frame count. 0 / -1.
int setup_out(Out* o, const char16_t* path, const Cut& a, const Cut& b) {
  *o = Out{};
  o->path = path;
  add_range(o, g_src, a, b);
  return setup_keys(o);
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
  if (r == 0 && avi_edit_divide_close_fout2(&g_out1, "avi_edit_divide_close_fout1") != 0) {
    printk("avi_divide(): closing 1st file %s failed", n1);
    r = -1;
  }
  if (r == 0 && avi_edit_divide_close_fout2(&g_out2, "avi_edit_divide_close_fout2") != 0) {
    printk("avi_divide(): closing 2nd file %s failed", n2);
    r = -1;
  }
  // Both pieces whole: the source goes (from the commit on a recovery
  // finishes the divide); else the pieces go back into the source.
  return iso_edit_intent_finish(intent, r, "avi_divide(): couldn't remove garbage file %s",
                                "avi_divide(): cannot join %s back");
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
  bool d1 = false;
  int r = 0;
  if (ff_divide(source, u, cb.pos) != 0) {
    printk("avi_edit_crop_prepare_fout(): pf_divide %s fail(errnum %d)", ns, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0) r = split(&g_out1, source, ca.pos, &d1);
  if (r != 0) printk("avi_crop(): avi_edit_crop_prepare_fout() failed");
  if (r == 0 && avi_edit_divide_close_fout2(&g_out1, "avi_edit_divide_close_fout2") != 0) {
    printk("avi_crop(): avi_edit_crop_close() failed");
    r = -1;
  }
  // The output whole: the source and the tail go; else both go back.
  return iso_edit_intent_finish(intent, r, "avi_crop(): couldn't remove garbage file %s",
                                "avi_crop(): cannot join %s back");
}

namespace {

// Whether two movies can be joined into one: the same pictures (size,
// rate) and the same sound, or none in both.
bool same_format(const Src& a, const Src& b) {
  const avidemux_movie_t &x = a.dm, &y = b.dm;
  if (x.strf_w != y.strf_w || x.strf_h != y.strf_h || x.rate != y.rate || x.scale != y.scale || a.audio != b.audio)
    return false;
  return !a.audio || (x.audio_tag == y.audio_tag && x.audio_rate == y.audio_rate && x.audio_ch == y.audio_ch &&
                      x.audio_bits == y.audio_bits && x.spc == y.spc);
}

// The silent chunks that bring the first movie's sound up to the end of its
// pictures (none when it has no sound, its sound already lasts as long, or
// no silent frame can be had): their count, size and pad into the output,
// the frame into *frame. 0, -1 for a sound of no known type.
int silent_fill(Out* o, const Src& a, const uint8_t** frame) {
  *frame = nullptr;
  const avidemux_movie_t& d = a.dm;
  if (!a.audio || a.acount == 0 || d.audio_rate == 0 || d.rate == 0 || d.spc == 0) return 0;
  uint8_t type = 0;
  switch (d.audio_tag) {
    case FMT_AUDIO_IMA_ADPCM: type = 0x60; break;
    case 0x0001: type = d.spc == 1024 ? 0 : 0x70; break;
    case 0x00ff: type = 0x20; break;
    case 0x2000: type = 0x50; break;
    default: printk("avi_merge(): unknown audio type"); return -1;
  }
  uint8_t ch = 0;
  if (d.audio_ch == 1) {
    ch = 0;
  } else if (d.audio_ch == 2) {
    ch = 1;
  } else if (d.audio_ch == 6) {
    ch = 2;
  } else {
    printk("avi_merge(): audio cannot generate channel %d silent bs.", static_cast<int>(d.audio_ch));
    return 0;
  }
  // The end of the last picture against the start of the last sound chunk.
  const uint64_t step = uint64_t(d.spc) * 90000 / d.audio_rate;
  const uint64_t V = uint64_t(a.vcount) * 90000 * d.scale / d.rate;
  const uint64_t A = uint64_t(a.acount - 1) * step;
  if (A >= V || step == 0) return 0;
  const uint32_t n = static_cast<uint32_t>((V - A) / step);
  audio_silent_req_t req{nullptr, type, ch, d.audio_rate};
  const int size = audio_silent_bs_alloc() == 0 ? audio_silent_bs_load(&req) : -1;
  // An IMA ADPCM block must be the movie's own block size.
  const bool fits = size > 0 && (d.audio_tag != FMT_AUDIO_IMA_ADPCM ||
                                 static_cast<uint32_t>(size) == (d.spc - 1) / 2 * d.audio_ch + 4 * d.audio_ch);
  if (!fits) {
    printk("avi_merge(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", type,
           static_cast<int>(d.audio_rate), ch);
    return 0;
  }
  printk("avi_merge(): get audio silent bs success. Type 0x%x, freq %d, channel %d, addr 0x%x, size 0x%x", type,
         static_cast<int>(d.audio_rate), ch, 0u, static_cast<unsigned>(size));
  o->silent_n = n;
  o->silent_size = static_cast<uint32_t>(size);
  o->silent_pad = o->silent_size % 4;
  o->an += n;
  *frame = req.buf;
  return 0;
}

// Writes the junction of an output at output position `at`: the silent
// chunks (their stream number that of the output's sound), then a JUNK
// chunk up to `end`, the header of the next range's first chunk. 0 / -1.
int junction(const Out& o, uint32_t at, uint32_t end, const uint8_t* frame, const char* who) {
  const uint32_t one = 8 + o.silent_size + o.silent_pad;
  const uint32_t junk = at + o.silent_n * one;
  if (junk != end && junk + 8 > end) return -1;  // the JUNK header needs 8 bytes
  if (o.silent_n == 0 && junk == end) return 0;
  File f;
  char name[EDT_PATH_UNITS];
  text(o.path, name, sizeof name);
  if (f.begin(o.path, u"r+") != 0) {
    printk("%s(): opening file %s failed(errnum %d)", who, name, static_cast<int>(pf_errnum()));
    return -1;
  }
  const STREAM_DESC* s = aviedit_state.s;
  int r = s->seek(f.h, at, 0) < 0 ? -1 : 0;
  uint8_t h[8];
  static const uint8_t kZero[4] = {};
  const uint32_t a = o.r[0].src->lc.a_stream;
  h[0] = static_cast<uint8_t>('0' + a / 10 % 10);
  h[1] = static_cast<uint8_t>('0' + a % 10);
  h[2] = 'w';
  h[3] = 'b';
  store_le32(h + 4, o.silent_size + o.silent_pad);
  for (uint32_t i = 0; r == 0 && i < o.silent_n; ++i) {
    if (s->write(f.h, 8, h) != 8 || s->write(f.h, o.silent_size, frame) != static_cast<int>(o.silent_size) ||
        (o.silent_pad && s->write(f.h, o.silent_pad, kZero) != static_cast<int>(o.silent_pad)))
      r = -1;
  }
  if (r == 0 && junk != end) {
    std::memcpy(h, "JUNK", 4);
    store_le32(h + 4, end - junk - 8);
    if (s->write(f.h, 8, h) != 8) r = -1;
  }
  if (r != 0) printk("%s(): writing file %s failed(errnum %d)", who, name, static_cast<int>(pf_errnum()));
  if (f.end() != 0) {
    printk("%s(): closing file %s failed(errnum %d)", who, name, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (s->func != nullptr) s->func(MW_STREAM_WAIT_FREE, mw_arg_of(o.path), 0);
  return r;
}

// The index file of an output must hold its indexes (8 KiB more than its
// regions), else the edit is not begun. 0, -7.
int index_room(const Out& o, const char* who) {
  const MW_INDEX_OPS* ops = aviedit_state.idx;
  const uint32_t need = region_bytes(8 * o.vn) + region_bytes(8 * o.an) + 2 * region_bytes(4 * o.vn) + 8 * 1024;
  INDEX_CONTEXT* ictx = mw_index_context_get();
  uint32_t got = 0;
  if (ictx != nullptr && ops != nullptr && ops->open != nullptr) {
    got = ops->open(ictx, need, 1);
    if (got && ops->close) ops->close(ictx);
  }
  if (ictx != nullptr) mw_index_context_release(ictx);
  if (got >= need) return 0;
  printk("%s(): idxfile_open fail %u %u", who, static_cast<unsigned>(got), static_cast<unsigned>(need));
  return -7;
}

Src g_src2;

}  // namespace

int avi_merge(const char16_t* first, const char16_t* second, const char16_t* output) {
  char na[EDT_PATH_UNITS], nb[EDT_PATH_UNITS], no[EDT_PATH_UNITS];
  text(first, na, sizeof na);
  text(second, nb, sizeof nb);
  text(output, no, sizeof no);
  printk("avi_merge(): %s %s %s", na, nb, no);
  static const char* const kWho = "avi_edit_merge_prepare_fout";
  uint32_t same = 0;
  while (first[same] != 0 && first[same] == second[same]) ++same;
  if (first[same] == second[same]) {
    printk("avi_merge(): %s cannot be merged with itself", na);
    return -1;
  }
  if (iso_edit_journal_recover() != 0) {
    printk("avi_merge(): an earlier edit is not settled");
    return -1;
  }
  Src &a = g_src, &b = g_src2;
  const SrcGuard keep_a{&a}, keep_b{&b};
  if (src_open(&a, first) != 0) {
    printk("avi_merge(): cannot open real file %s", na);
    return -1;
  }
  if (src_open(&b, second) != 0) {
    printk("avi_merge(): cannot open real file %s", nb);
    return -1;
  }
  if (!same_format(a, b)) {
    printk("avi_merge(): %s and %s differ in their pictures or sound", na, nb);
    return -1;
  }
  struct SilentGuard {
    ~SilentGuard() { audio_silent_bs_free(); }
  } const keep_silent;
  Out& o = g_out1;
  o = Out{};
  o.path = output;
  add_range(&o, a, Cut{0, a.media, 0}, end_of(a));
  const uint8_t* frame = nullptr;
  if (silent_fill(&o, a, &frame) != 0) return -1;
  // One RIFF of one file holds both (a file of the card stays below 4 GiB).
  const uint64_t silent_bytes = uint64_t(o.silent_n) * (8 + o.silent_size + o.silent_pad);
  if (uint64_t(a.size) + b.size + silent_bytes + (uint64_t(1) << 24) > 0xffffffffu) {
    printk("avi_merge(): %s and %s are too large for one movie", na, nb);
    return -1;
  }
  add_range(&o, b, Cut{0, b.media, 0}, end_of(b));
  if (setup_keys(&o) != 0) return -1;
  const int room = index_room(o, "avi_merge");
  if (room != 0) return room;
  const uint32_t K = iso_edit_cluster();
  char16_t u[EDT_PATH_UNITS], t[EDT_PATH_UNITS];
  if (K == 0 || iso_edit_garbage_name(second, u'U', u) != 0 || iso_edit_garbage_name(first, u'T', t) != 0 ||
      iso_edit_remove_leftover(u, "%s exist!", "avi_edit_merge_prepare_fout(): couldn't remove existing file %s") !=
          0 ||
      iso_edit_remove_leftover(t, "%s exist!", "avi_edit_merge_prepare_fout(): couldn't remove existing file %s") !=
          0 ||
      iso_edit_remove_leftover(output, "avi_edit_merge_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!",
                               "avi_edit_merge_prepare_fout(): couldn't remove existing file %s") != 0) {
    printk("avi_merge(): avi_edit_merge_prepare_fout() failed");
    return -1;
  }
  // The output takes the first movie's media chunks (the cluster holding
  // the first one on, L clusters), room clusters behind them for the silent
  // chunks and the JUNK header of the junction (never in the clusters of
  // the second movie, so that they can go back as they were), then the
  // second movie's media chunks (U, the cluster holding the first one on).
  const uint32_t x = a.media, y = b.media;
  const uint32_t size_o = a.size - x / K * K, L = (size_o + K - 1) / K;
  const uint32_t filled = size_o + o.silent_n * (8 + o.silent_size + o.silent_pad);
  uint32_t m = filled > L * K ? (filled - L * K + K - 1) / K : 0;
  if ((L + m) * K + y % K != filled && (L + m) * K < filled + 8) ++m;
  iso_edit_intent_t intent{ISO_EDIT_OP_MERGE, 0, K, {}, {first, second, output, u, t, u"", u""}};
  intent.w[0] = x;
  intent.w[1] = size_o;
  intent.w[2] = L;
  intent.w[3] = m;
  intent.w[4] = y;
  intent.w[5] = b.size - y / K * K;
  intent.w[6] = 0;  // no mdat header
  if (iso_edit_intent_begin(intent) != 0) return -1;
  int r = 0;
  if (ff_divide(first, output, x) != 0) {
    printk("%s(): pf_divide %s failed(errnum %d)", kWho, na, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0 && iso_edit_file_size(output) != size_o) r = -1;
  if (r == 0 && m && ff_cinsert(output, L, m) != static_cast<int>(m)) {
    printk("%s(): pf_cinsert %s failed(errnum %d)", kWho, no, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0 && ff_divide(second, u, y) != 0) {
    printk("%s(): pf_divide %s failed(errnum %d)", kWho, nb, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0 && ff_combine(output, u) != 0) {
    printk("%s(): pf_combine %s and %s failed(errnum %d)", kWho, no, nb, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0) r = front(&o, x, kWho);
  if (r == 0) {
    o.r[1].delta = int64_t(b.dm.movi_pos) + int64_t(L + m) * K - int64_t(y / K * K) - int64_t(x % K) + 4;
    o.silent_off = size_o - x % K + 12;
    r = junction(o, o.inserted * K + size_o, (o.inserted + L + m) * K + y % K, frame, kWho);
  }
  if (r != 0) printk("avi_merge(): avi_edit_merge_prepare_fout() failed");
  if (r == 0 && avi_edit_divide_close_fout2(&o, "avi_edit_divide_close_fout2") != 0) {
    printk("avi_merge(): avi_edit_merge_close() failed");
    r = -1;
  }
  // The output whole: both movies go; else both go back as they were.
  return iso_edit_intent_finish(intent, r, "avi_merge(): couldn't remove garbage file %s",
                                "avi_merge(): cannot join %s back");
}

int avi_partial_delete(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output) {
  char ns[EDT_PATH_UNITS], no[EDT_PATH_UNITS];
  text(source, ns, sizeof ns);
  text(output, no, sizeof no);
  printk("avi_partial_delete(): %d %d %s %s", static_cast<int>(mark_a), static_cast<int>(mark_b), ns, no);
  static const char* const kWho = "avi_edit_partial_del_prepare_fout";
  if (iso_edit_journal_recover() != 0) {
    printk("avi_partial_delete(): an earlier edit is not settled");
    return -1;
  }
  Src& src = g_src;
  const SrcGuard keep{&src};
  Cut ca{}, cb{};
  if (src_open(&src, source) != 0 || target(src, mark_a, &ca) != 0 || target(src, mark_b, &cb) != 0) {
    printk("avi_partial_delete(): avi_edit_get_target_pos() failed");
    return -1;
  }
  if (ca.vno >= cb.vno) {
    printk("avi_partial_delete(): vno_a = vno_b = %d", static_cast<int>(ca.vno));
    return -3;
  }
  if (ca.vno == 0) {
    printk("avi_partial_delete(): the span begins with the first frame: nothing is kept before it");
    return -1;
  }
  Out& o = g_out1;
  o = Out{};
  o.path = output;
  add_range(&o, src, Cut{0, src.media, 0}, ca);
  add_range(&o, src, cb, end_of(src));
  if (setup_keys(&o) != 0) return -1;
  const uint32_t K = iso_edit_cluster();
  char16_t u[EDT_PATH_UNITS], v[EDT_PATH_UNITS];
  const char* exist = "avi_edit_partial_del_prepare_fout(): couldn't remove existing file %s";
  if (K == 0 || iso_edit_garbage_name(source, u'U', u) != 0 || iso_edit_garbage_name(source, u'V', v) != 0 ||
      iso_edit_remove_leftover(u, "%s exist!", exist) != 0 || iso_edit_remove_leftover(v, "%s exist!", exist) != 0 ||
      iso_edit_remove_leftover(
          output, "avi_edit_partial_del_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!", exist) != 0) {
    printk("avi_partial_delete(): avi_edit_partial_del_prepare_fout() failed");
    return -1;
  }
  // The output takes the media chunks before A (the cluster holding the
  // first one on, L clusters), then U, the tail from B's cluster on; a
  // JUNK chunk covers the junction from A to B's chunk. A junction too
  // short for its header takes U's cluster before B's too.
  const uint32_t x = src.media, G = ca.pos - x / K * K, L = (G + K - 1) / K;
  uint32_t y = cb.pos;
  const uint32_t gap = L * K - G + y % K;
  if (gap != 0 && gap < 8) y -= K;
  if (y <= ca.pos) {
    printk("avi_partial_delete(): the span is too short to be cut out");
    return -1;
  }
  iso_edit_intent_t intent{
      ISO_EDIT_OP_PARTIAL_DELETE | ISO_EDIT_OP_JUNK_JUNCTION, 0, K, {}, {source, output, u, v, u""}};
  intent.w[0] = ca.pos;
  intent.w[1] = y;
  intent.w[2] = x;
  intent.w[3] = src.size - y / K * K;
  intent.w[4] = y - ca.pos / K * K;
  intent.w[5] = G;
  intent.w[6] = L;
  if (iso_edit_intent_begin(intent) != 0) return -1;
  int r = 0;
  const auto divide = [&](const char16_t* to, uint32_t at) {
    if (r == 0 && ff_divide(source, to, at) != 0) {
      printk("%s(): pf_divide %s failed(errnum %d)", kWho, ns, static_cast<int>(pf_errnum()));
      r = -1;
    }
  };
  divide(u, y);
  divide(v, ca.pos);
  divide(output, x);
  if (r == 0 && iso_edit_file_size(output) != G) r = -1;
  if (r == 0 && ff_combine(output, u) != 0) {
    printk("%s(): pf_combine %s and %s failed(errnum %d)", kWho, no, ns, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0) r = front(&o, x, kWho);
  if (r == 0) {
    o.r[1].delta = int64_t(src.dm.movi_pos) + int64_t(L) * K - int64_t(y / K * K) - int64_t(x % K) + 4;
    r = junction(o, o.inserted * K + G, (o.inserted + L) * K + (cb.pos - y / K * K), nullptr, kWho);
  }
  if (r != 0) printk("avi_partial_delete(): avi_edit_partial_del_prepare_fout() failed");
  if (r == 0 && avi_edit_divide_close_fout2(&o, "avi_edit_divide_close_fout2") != 0) {
    printk("avi_partial_delete(): avi_edit_avi_partial_del_close() failed");
    r = -1;
  }
  // The output whole: the source and the span go; else the three pieces go back.
  return iso_edit_intent_finish(intent, r, "avi_partial_delete(): couldn't remove garbage file %s",
                                "avi_partial_delete(): cannot join %s back");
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
