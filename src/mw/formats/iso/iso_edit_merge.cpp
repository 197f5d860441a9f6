// The ISO editor's merge of two movies (the second appended to the first,
// silent audio frames filling the first movie's audio up to its video),
// and the rewrites of the maker-note box and of the thumbnail box.
//
// The merge splits the samples off both movies and joins them in the
// output; the silent frames are written only after every step that can
// fail has succeeded, and a failure before that puts both movies back as
// they were.
#include <cstring>

#include "src/arch/arch.h"
#include "src/audio/beep.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_edit_priv.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/streams/mw_stream.h"

namespace {

iso_edit_src_t g_a, g_b;
iso_edit_out_t g_o;

void text(const char16_t* p, char* out, uint32_t n) { iso_name_text(p, out, n); }

// The silent frames that bring A's audio up to its video: their count (0
// when none is needed or no silent frame exists for the audio) and size.
uint32_t silent_frames(const fmt_movie_t& m, uint32_t* size) {
  *size = 0;
  if (!m.audio_type || m.acount == 0 || m.audio_rate == 0 || m.frmsz_a == 0 || m.clock == 0) return 0;
  const uint64_t V = uint64_t(m.vcount - 1) * 90000 * m.frame_tick / m.clock;
  const uint64_t U = uint64_t(m.acount - 1) * 90000 * m.frmsz_a / m.audio_rate;
  const uint64_t ad = uint64_t(90000) * m.frmsz_a / m.audio_rate;
  if (V <= U || ad == 0) return 0;
  const uint32_t s = static_cast<uint32_t>((V - U) / ad);
  if (s == 0) return 0;
  const uint8_t type = m.audio_type == 0x11 ? 0x60 : m.audio_type == 1 ? 0 : 0x20;
  uint8_t ch = 0xff;
  if (m.audio_channels == 1) {
    ch = 0;
  } else if (m.audio_channels == 2) {
    ch = 1;
  } else if (m.audio_channels == 6) {
    ch = 2;
  } else {
    printk("iso_merge(): audio cannot generate channel %d silent bs.", static_cast<int>(m.audio_channels));
  }
  audio_silent_req_t req{nullptr, type, ch, m.audio_rate};
  const int n = audio_silent_bs_alloc() == 0 ? audio_silent_bs_load(&req) : -1;
  if (n <= 0) {
    printk("iso_merge(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", type,
           static_cast<int>(m.audio_rate), ch);
    return 0;
  }
  printk("iso_merge(): get audio silent bs success. Type 0x%x, freq %d, channel %d, addr 0x%x, size 0x%x", type,
         static_cast<int>(m.audio_rate), ch, 0u, static_cast<unsigned>(n));
  *size = static_cast<uint32_t>(n);
  return s;
}

// The repeats of A's last sample of each extra track that bring the track
// up to A's last video frame: their count and the sample's size and bytes
// (blocks of pool 1, released with the record).
struct fill_t {
  void* raw[FMT_MOVIE_MISC_MAX] = {};
  uint8_t* bytes[FMT_MOVIE_MISC_MAX] = {};
  ~fill_t() {
    for (void* r : raw)
      if (r != nullptr) mw_mpl_rel(MW_POOL_GENERAL, r);
  }
};

constexpr uint64_t kFillBytesMax = 16u << 20;

int misc_fills(iso_edit_out_t* o, const iso_edit_src_t& a, fill_t* f) {
  const fmt_movie_t& m = a.m;
  if (m.clock == 0 || m.vcount == 0) return 0;
  const uint64_t V = uint64_t(m.vcount - 1) * 90000 * m.frame_tick / m.clock;
  for (uint32_t t = 0; t < m.misc_count && t < FMT_MOVIE_MISC_MAX; ++t) {
    const fmt_misc_track_t& k = m.misc[t];
    if (k.count == 0 || k.delta == 0) continue;
    const uint64_t end = uint64_t(k.count - 1) * k.delta;
    const uint64_t n = end < V ? (V - end) / k.delta : 0;
    if (n == 0) continue;
    uint32_t pos = 0, size = 0;
    if (iso_edit_misc_last(&a, t, &pos, &size) != 0 || size == 0 || n * size > kFillBytesMax) return -1;
    if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&f->bytes[t]), &f->raw[t], size) != 0) {
      printk("ISO_EDIT merge_prepare_fout: mw_mpl_get() failed");
      return -1;
    }
    STREAM_CONTEXT* h = stream_context_get();
    if (h == nullptr) return -1;
    int r = iso_edit_state.s->open(h, a.path, u"r");
    if (r == 0) {
      if (iso_edit_state.s->seek(h, pos, 0) < 0 ||
          iso_edit_state.s->read(h, size, f->bytes[t]) != static_cast<int>(size))
        r = -1;
      iso_edit_state.s->close(h);
    }
    stream_context_release(h);
    if (r != 0) return -1;
    o->fill_n[t] = static_cast<uint32_t>(n);
    o->fill_size[t] = size;
  }
  return 0;
}

// Bytes of the silent frames and the repeats, written behind A's samples.
uint32_t room_bytes(const iso_edit_out_t& o) {
  uint32_t n = o.silent_n * o.silent_size;
  for (uint32_t t = 0; t < FMT_MOVIE_MISC_MAX; ++t) n += o.fill_n[t] * o.fill_size[t];
  return n;
}

// Writes the silent frames and then the repeats at their place in the
// output. 0 / -1.
int write_silent(iso_edit_out_t* o, const fill_t& f) {
  uint32_t at = o->silent_pos + o->silent_n * o->silent_size;
  for (uint32_t t = 0; t < FMT_MOVIE_MISC_MAX; ++t) {
    o->fill_pos[t] = at;
    at += o->fill_n[t] * o->fill_size[t];
  }
  if (room_bytes(*o) == 0) return 0;
  const uint8_t* frame = nullptr;
  if (o->silent_n != 0) {
    uint8_t type = o->m.audio_type == 0x11 ? 0x60 : o->m.audio_type == 1 ? 0 : 0x20;
    uint8_t ch = o->m.audio_channels == 1 ? 0 : o->m.audio_channels == 2 ? 1 : 2;
    audio_silent_req_t req{nullptr, type, ch, o->m.audio_rate};
    if (audio_silent_bs_load(&req) != static_cast<int>(o->silent_size)) return -1;
    frame = req.buf;
  }
  STREAM_CONTEXT* h = stream_context_get();
  if (h == nullptr) return -1;
  int r = iso_edit_state.s->open(h, o->path, u"r+");
  if (r == 0) {
    if (iso_edit_state.s->seek(h, o->silent_pos, 0) < 0) r = -1;
    for (uint32_t i = 0; r == 0 && i < o->silent_n; ++i)
      if (iso_edit_state.s->write(h, o->silent_size, frame) != static_cast<int>(o->silent_size)) r = -1;
    for (uint32_t t = 0; t < FMT_MOVIE_MISC_MAX; ++t)
      for (uint32_t i = 0; r == 0 && i < o->fill_n[t]; ++i)
        if (iso_edit_state.s->write(h, o->fill_size[t], f.bytes[t]) != static_cast<int>(o->fill_size[t])) r = -1;
    iso_edit_state.s->close(h);
    if (iso_edit_state.s->func != nullptr) iso_edit_state.s->func(MW_STREAM_WAIT_FREE, mw_arg_of(o->path), 0);
  }
  stream_context_release(h);
  if (r != 0) {
    char name[EDT_PATH_UNITS];
    text(o->path, name, sizeof name);
    printk("ISO_EDIT merge_prepare_fout: file write %s fail(%d)", name, -1);
  }
  return r;
}

}  // namespace

int iso_merge(const char16_t* first, const char16_t* second, const char16_t* output) {
  char na[EDT_PATH_UNITS], nb[EDT_PATH_UNITS], no[EDT_PATH_UNITS];
  text(first, na, sizeof na);
  text(second, nb, sizeof nb);
  text(output, no, sizeof no);
  printk("iso_merge: %s %s %s", na, nb, no);
  struct tables_guard {
    ~tables_guard() {
      iso_edit_src_release(&g_a);
      iso_edit_src_release(&g_b);
    }
  } const keep;
  g_a.tab_path[0] = g_b.tab_path[0] = 0;
  if (iso_edit_src_open(&g_a, first) != 0 || iso_edit_src_keep_tables(&g_a) != 0) {
    printk("iso_merge(): cannot open real file %s", na);
    return -1;
  }
  if (iso_edit_src_open(&g_b, second) != 0 || iso_edit_src_keep_tables(&g_b) != 0) {
    printk("iso_merge(): cannot open real file %s", nb);
    return -1;
  }
  const fmt_movie_t& ma = g_a.m;
  const fmt_movie_t& mb = g_b.m;
  iso_edit_out_t& o = g_o;
  o = iso_edit_out_t{};
  o.silent_n = silent_frames(ma, &o.silent_size);
  const bool audio = ma.audio_type && ma.acount;
  o.r[o.nr++] = iso_edit_range_t{&g_a, 0, ma.vcount, 0, audio ? ma.acount : 0, 0, {}, {}};
  o.r[o.nr++] = iso_edit_range_t{&g_b, 0, mb.vcount, 0, audio ? mb.acount : 0, 0, {}, {}};
  // The extra tracks of A, each followed by the same track of B.
  for (uint32_t t = 0; t < ma.misc_count && t < FMT_MOVIE_MISC_MAX; ++t) {
    o.r[0].mn[t] = ma.misc[t].count;
    o.r[1].mn[t] = t < mb.misc_count ? mb.misc[t].count : 0;
  }
  fill_t fill;
  if (misc_fills(&o, g_a, &fill) != 0 || iso_edit_out_setup(&o, &g_a, output) != 0) {
    printk("ISO_EDIT merge(): cannot merge_prepare_fout");
    audio_silent_bs_free();
    return -1;
  }
  // The output's index must get its space, else the caller joins the two
  // movies another way.
  const uint32_t need = iso_edit_index_bytes(&o);
  INDEX_CONTEXT* ictx = mw_index_context_get();
  const MW_INDEX_OPS* ops = iso_edit_state.idx;
  if (ictx == nullptr || ops == nullptr || ops->open == nullptr) {
    if (ictx) mw_index_context_release(ictx);
    audio_silent_bs_free();
    return -1;
  }
  const uint32_t got = ops->open(ictx, need, 1);
  if (got && ops->close) ops->close(ictx);
  mw_index_context_release(ictx);
  if (got < need) {
    printk("ISO_EDIT merge_close(): idxfile_open fail %u %u", static_cast<unsigned>(got), static_cast<unsigned>(need));
    audio_silent_bs_free();
    return -7;
  }
  const uint32_t K = iso_edit_cluster();
  char16_t u[EDT_PATH_UNITS], t[EDT_PATH_UNITS];
  int r = 0;
  if (K == 0 || iso_edit_garbage_name(second, u'U', u) != 0 || iso_edit_garbage_name(first, u'T', t) != 0 ||
      iso_edit_remove_leftover(u, "%s exist!", "ISO_EDIT merge_prepare_fout: cannot remove exist file %s") != 0 ||
      iso_edit_remove_leftover(output, "ISO_EDIT merge_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!",
                               "ISO_EDIT merge_prepare_fout: cannot remove exist file %s") != 0)
    r = -1;
  // O takes A's mdat header and samples; room for the silent frames is the
  // rest of its last cluster and clusters appended to it; U takes B's
  // samples and is appended.
  const uint32_t x = g_a.first_pos - 8;
  bool d_o = false, d_u = false, joined = false;
  uint32_t size_o = 0, L = 0, m = 0;
  // The intent record before the first cut: what the pieces will be.
  iso_edit_intent_t intent{ISO_EDIT_OP_MERGE, 0, K, {}, {first, second, output, u, t, g_a.tab_path, g_b.tab_path}};
  if (r == 0) {
    size_o = g_a.size - x / K * K;
    L = (size_o + K - 1) / K;
    const uint32_t bytes = room_bytes(o), gap = L * K - size_o;
    intent.w[0] = x;
    intent.w[1] = size_o;
    intent.w[2] = L;
    intent.w[3] = bytes > gap ? (bytes - gap + K - 1) / K : 0;
    intent.w[4] = g_b.first_pos;
    intent.w[5] = g_b.size - g_b.first_pos / K * K;
    intent.w[6] = iso_edit_mdat_word(first, x);
    if (iso_edit_intent_begin(intent) != 0) r = -1;
  }
  if (r == 0) {
    if (ff_divide(first, output, x) != 0) {
      printk("ISO_EDIT merge_prepare_fout: pf_divide %s fail(%d)", na, static_cast<int>(pf_errnum()));
      r = -1;
    } else {
      d_o = true;
      size_o = iso_edit_file_size(output);
      L = (size_o + K - 1) / K;
      const uint32_t bytes = room_bytes(o), gap = L * K - size_o;
      m = bytes > gap ? (bytes - gap + K - 1) / K : 0;
      if (m && ff_cinsert(output, L, m) != static_cast<int>(m)) {
        printk("ISO_EDIT merge_prepare_fout(): pf_cinsert %s fail(%d)", no, static_cast<int>(pf_errnum()));
        m = 0;
        r = -1;
      }
    }
  }
  if (r == 0) {
    if (ff_divide(second, u, g_b.first_pos) != 0) {
      printk("ISO_EDIT merge_prepare_fout: pf_divide %s fail(%d)", nb, static_cast<int>(pf_errnum()));
      r = -1;
    } else {
      d_u = true;
    }
  }
  if (r == 0) {
    if (ff_combine(output, u) != 0) {
      printk("ISO_EDIT merge_prepare_fout: pf_combine %s and %s fail(%d)", no, nb, static_cast<int>(pf_errnum()));
      r = -1;
    } else {
      joined = true;
      d_u = false;
    }
  }
  if (r == 0) r = iso_edit_front(&o, g_a.first_pos - x / K * K, "merge_prepare_fout");
  if (r != 0) printk("ISO_EDIT merge(): cannot merge_prepare_fout");
  if (r == 0) {
    o.r[0].delta = int64_t(o.inserted) * K - int64_t(x / K * K);
    o.r[1].delta = int64_t(o.inserted + L + m) * K - int64_t(g_b.first_pos / K * K);
    o.silent_pos = o.inserted * K + size_o;
    // The silent frames go into the output's room behind A's samples (A
    // itself is never written), then the head.
    r = write_silent(&o, fill);
    if (r == 0 && iso_edit_close(&o, "merge_close") != 0) {
      printk("ISO_EDIT merge(): cannot merge_close");
      r = -1;
    }
  }
  // The output is whole: from here on a recovery finishes the edit.
  if (r == 0 && iso_edit_intent_commit(intent) != 0) r = -1;
  if (r == 0) {
    audio_silent_bs_free();
    if (ff_remove(first) != 0 || ff_remove(second) != 0) {
      printk("ISO_EDIT merge(): cannot remove garbage file %s", nb);
      return -1;
    }
    iso_edit_end(&g_a, &g_b);
    return 0;
  }
  // Both movies back as they were: the front clusters off, B's samples
  // split off at their cluster boundary, O cut back to A's bytes.
  bool ok = true;
  if (o.inserted && ff_cdelete(output, 0, o.inserted) != static_cast<int>(o.inserted)) ok = false;
  if (ok && joined) {
    if (ff_divide(output, u, uint64_t(L + m) * K) != 0)
      ok = false;
    else
      d_u = true;
  }
  if (ok && d_o && (m || iso_edit_file_size(output) != size_o)) {
    if (ff_divide(output, t, size_o) != 0 || ff_remove(t) != 0) ok = false;
  }
  if (ok && d_o && (iso_edit_rejoin(first, output, x, 0) != 0 || iso_edit_mdat_put(first, x, intent.w[6], K) != 0))
    ok = false;
  if (ok && d_u && iso_edit_rejoin(second, u, g_b.first_pos, 0) != 0) ok = false;
  if (!ok) printk("ISO_EDIT merge(): cannot join %s and %s back", na, nb);
  if (ok) iso_edit_end(&g_a, &g_b);  // else the record stays: the next recovery joins them
  audio_silent_bs_free();
  return -1;
}

// ---- maker data and thumbnail -------------------------------------------------------

namespace {

// Opens the movie "r+" and parses it; the source record into *src. 0 / -1.
int open_parsed(const char16_t* path, iso_edit_src_t* src, STREAM_CONTEXT** h) {
  *h = nullptr;
  if (iso_edit_src_open(src, path) != 0) return -1;
  *h = stream_context_get();
  if (*h == nullptr) return -1;
  if (iso_edit_state.s->open(*h, path, u"r+") != 0) {
    stream_context_release(*h);
    *h = nullptr;
    return -1;
  }
  return 0;
}

void close_parsed(const char16_t* path, STREAM_CONTEXT* h) {
  if (h == nullptr) return;
  iso_edit_state.s->close(h);
  if (iso_edit_state.s->func != nullptr) iso_edit_state.s->func(MW_STREAM_WAIT_FREE, mw_arg_of(path), 0);
  stream_context_release(h);
}

}  // namespace

int edtmgr_iso_add_maker_data(EDT_INSTANCE* inst, const char* maker) {
  if (inst == nullptr || inst->list_count < 1 || maker == nullptr) return -1;
  const char16_t* path = inst->list[0];
  char name[EDT_PATH_UNITS];
  text(path, name, sizeof name);
  STREAM_CONTEXT* h = nullptr;
  if (open_parsed(path, &g_a, &h) != 0) {
    printk("edtmgr_iso_add_maker_data(): Opening file %s failed", name);
    return -1;
  }
  const uint32_t len = static_cast<uint32_t>(std::strlen(maker));
  int r = 0;
  if (g_a.m.note_pos == 0 || len > g_a.m.note_size) {
    printk("edtmgr_iso_add_maker_data(): Maker data string too long!");
    r = -1;
  } else if (iso_edit_state.s->seek(h, g_a.m.note_pos + 8, 0) < 0 ||
             iso_edit_state.s->write(h, len, maker) != static_cast<int>(len)) {
    r = -1;
  }
  close_parsed(path, h);
  inst->list_count = 0;
  return r;
}

int edtmgr_iso_update_thm_in_file(const char16_t* movie, const char16_t* thm) {
  char name[EDT_PATH_UNITS];
  text(movie, name, sizeof name);
  STREAM_CONTEXT* h = nullptr;
  if (open_parsed(movie, &g_a, &h) != 0) {
    printk("edtmgr_iso_update_thm_in_file(): Opening file %s failed", name);
    return -1;
  }
  const STREAM_DESC* s = iso_edit_state.s;
  int r = -1;
  STREAM_CONTEXT* in = stream_context_get();
  const char16_t* ext = fmt_get_extension(thm);
  if (in == nullptr || ext == nullptr || s->open(in, thm, u"r") != 0) {
    text(thm, name, sizeof name);
    printk("edtmgr_iso_update_thm_in_file(): Opening file %s failed", name);
    if (in) stream_context_release(in);
    close_parsed(movie, h);
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(s->length(in));
  const uint32_t reserve = g_a.m.thm_size + 8;  // the box with its header
  uint8_t* buf = nullptr;
  void* raw = nullptr;
  uint32_t bsize = (size + 2048) / 2048 * 2048;
  if (bsize > 0x20000) bsize = 0x20000;
  if (g_a.m.thm_pos == 0 || g_a.m.thm_size == 0 || size + 20 > reserve) {
    printk("edtmgr_iso_update_thm_in_file(): thm size %d is larger than reserved size %d!", static_cast<int>(size),
           static_cast<int>(reserve));
  } else if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&buf), &raw, bsize) != 0) {
    printk("edtmgr_iso_update_thm_in_file(): couldn't get mpl");
  } else {
    // The tag: the extension with its dot, four UTF-16LE characters.
    uint8_t head[12] = {};
    head[0] = '.';
    for (int i = 0; i < 3 && ext[i]; ++i) head[2 + 2 * i] = static_cast<uint8_t>(ext[i]);
    store_be32(head + 8, size);
    r = s->seek(h, g_a.m.thm_pos + 8, 0) < 0 || s->write(h, 12, head) != 12 ? -1 : 0;
    for (uint32_t done = 0; r == 0 && done < size;) {
      const uint32_t k = size - done < bsize ? size - done : bsize;
      if (s->read(in, k, buf) != static_cast<int>(k) || s->write(h, k, buf) != static_cast<int>(k)) r = -1;
      done += k;
    }
    if (r == 0 && reserve - size - 20 > 0) r = put_zeros(s, h, reserve - size - 20) < 0 ? -1 : 0;
    mw_mpl_rel(MW_POOL_GENERAL, raw);
    if (r != 0) printk("edtmgr_iso_update_thm_in_file(): file operation failed");
  }
  s->close(in);
  stream_context_release(in);
  close_parsed(movie, h);
  return r;
}

int edtmgr_iso_update_thumbnail(const char16_t* movie, uint32_t video_obj, uint32_t frame) {
  char name[EDT_PATH_UNITS];
  text(movie, name, sizeof name);
  // The waiting frame of the object (the recording's second, a still
  // capture's first), inside its ring.
  const MW_FRAME_OPS* frames = iso_edit_state.frames;
  const bits_info_t* d = nullptr;
  const int peeked = frames != nullptr ? frames->peek(video_obj, frame, &d) : MW_FRAME_REFUSED;
  const uint32_t base = frames != nullptr ? frames->bits_base(video_obj) : 0;
  const uint32_t limit = frames != nullptr ? frames->bits_limit(video_obj) : 0;
  if (peeked != MW_FRAME_OK || base == 0 || limit <= base) {
    printk("edtmgr_iso_update_thumbnail(): file operation failed");
    return -1;
  }
  const uint32_t size = d->size(), at = d->start;
  if (size == 0 || at < base || at > limit || size > limit - base + 1) {
    printk("edtmgr_iso_update_thumbnail(): file operation failed");
    return -1;
  }
  STREAM_CONTEXT* h = nullptr;
  if (open_parsed(movie, &g_a, &h) != 0) {
    printk("edtmgr_iso_update_thumbnail(): Opening file %s failed", name);
    printk("edtmgr_iso_update_thumbnail(): file operation failed");
    return -1;
  }
  const STREAM_DESC* s = iso_edit_state.s;
  const uint32_t reserve = g_a.m.thm_size + 8;
  int r = -1;
  if (g_a.m.thm_pos == 0 || g_a.m.thm_size == 0 || size + 20 > reserve) {
    printk("edtmgr_iso_update_thumbnail(): thm size %d is larger than reserved size %d!", static_cast<int>(size),
           static_cast<int>(reserve));
  } else {
    uint8_t head[12] = {'.', 0, 'J', 0, 'P', 0, 'G', 0};
    store_be32(head + 8, size);
    const uintptr_t start = iso_ring_start(base), end = start + (limit - base + 1);
    r = s->seek(h, g_a.m.thm_pos + 8, 0) < 0 || s->write(h, 12, head) != 12 ? -1 : 0;
    if (r == 0 && fmt_write_stream(s, h, size, start + (at - base), start, end) < 0) {
      printk("edtmgr_iso_update_thumbnail(): fmt_write_stream() failed.");
      r = -1;
    }
    if (r == 0 && reserve - size - 20 > 0) r = put_zeros(s, h, reserve - size - 20) < 0 ? -1 : 0;
  }
  close_parsed(movie, h);
  if (r != 0) printk("edtmgr_iso_update_thumbnail(): file operation failed");
  return r;
}
