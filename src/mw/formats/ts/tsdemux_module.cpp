// The module frame of the TS and AVCHD demuxers (instance table, open,
// close, the format cache's movie records) and the dispatch to each
// family's process.
#include "src/mw/formats/ts/avchddemux.h"
#include "src/mw/formats/ts/tsdemux.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"

namespace {

enum tsdemux_family : uint32_t {
  TSDEMUX_FAMILY_TS = 0,
  TSDEMUX_FAMILY_AVCHD = 1,
};

// A format-cache movie context (the player's demux manager and the
// media-information path) is worked on through a movie record of its own,
// named after it, reading through stream contexts taken at open; beside
// it the movie record the player reads and writes. The records outlive
// close; the slots are reused round robin.
struct cache_bind_t {
  const FMT_MOVIE_CTX* entry;
  fmt_avchddemux_ctx own;
  fmt_movie_t view;
  bool open;
};
constexpr uint32_t kCacheBinds = 4;

struct family_t {
  // What tells the two apart.
  const char* name;  // "tsdemux": the module's messages
  const char* tag;   // "TSDEMUX": its log tag
  uint32_t too_many;
  bool clip;  // the AVCHD demuxer: a clip information stream, 192-byte packets
  // The module state.
  uint32_t initialised;
  uint32_t count;
  tsdemux_ctx* table;
  int16_t mutex;
  cache_bind_t bind[kCacheBinds];
  uint32_t bind_next;
};

family_t g_family[2] = {
    {"tsdemux", "TSDEMUX", FMT_E_TOO_MANY, false, 0, 1, nullptr, 0, {}, 0},
    {"avchddemux", "AVCHDDEMUX", FMT_E_REALLOC, true, 0, 1, nullptr, 0, {}, 0},
};

family_t& fam(tsdemux_family f) { return g_family[f == TSDEMUX_FAMILY_AVCHD ? 1 : 0]; }

int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

tsdemux_ctx* alloc_table(uint32_t n) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, n * sizeof(tsdemux_ctx)) != 0) return nullptr;
  std::memset(block, 0, n * sizeof(tsdemux_ctx));
  return static_cast<tsdemux_ctx*>(block);
}

// The file name in 8 bits for the log.
void name8(const char16_t* w, char (&out)[64]) {
  uint32_t i = 0;
  for (; i + 1 < sizeof out && w[i] != 0; ++i) out[i] = static_cast<char>(w[i]);
  out[i] = 0;
}

bool cached(const FMT_CONTEXT* h) { return fmt_cache_is_entry(h->media, FMT_KIND_MOVIE); }

cache_bind_t* bind_of(family_t& F, const FMT_MOVIE_CTX* e) {
  for (cache_bind_t& b : F.bind)
    if (e != nullptr && b.entry == e && std::memcmp(b.own.ts.name, e->name, sizeof b.own.ts.name) == 0) return &b;
  return nullptr;
}

// The records an operation works on: the TS demuxer's movie record, and
// for the AVCHD demuxer the clip record around it.
struct records_t {
  tsdemux_movie_t* m;
  fmt_avchddemux_ctx* a;
};

records_t records_of(family_t& F, const FMT_CONTEXT* h) {
  if (!cached(h)) {
    if (F.clip) {
      auto* a = static_cast<fmt_avchddemux_ctx*>(h->media);
      return {&a->ts, a};
    }
    return {static_cast<tsdemux_movie_t*>(h->media), nullptr};
  }
  loc_mtx(F.mutex);
  cache_bind_t* b = bind_of(F, static_cast<const FMT_MOVIE_CTX*>(h->media));
  unl_mtx(F.mutex);
  if (b == nullptr) return {nullptr, nullptr};
  return {&b->own.ts, F.clip ? &b->own : nullptr};
}

// What the player sets in its movie record into the own record.
void view_in(const fmt_movie_t& v, tsdemux_movie_t& m) {
  m.video_obj = v.video_obj;
  m.audio_obj = v.audio_obj;
  m.audio.obj = v.audio_obj;
  m.feed = v.feed;
  m.vdts_off = v.vdts_off > 0 ? static_cast<uint64_t>(v.vdts_off) : 0;
  m.abase = v.adts_off > 0 ? static_cast<uint64_t>(v.adts_off) : 0;
  if (v.invalid) m.error = 1;
}

// The own record's findings and play position into the player's record.
void view_out(const tsdemux_movie_t& m, fmt_movie_t& v) {
  v.parsed = m.parsed;
  v.valid = m.valid;
  v.invalid = m.error;
  v.fsize = m.fsize;
  v.video_present = 1;
  v.width = m.width;
  v.height = m.height;
  v.disp_w = static_cast<uint16_t>(m.width);
  v.disp_h = static_cast<uint16_t>(m.height);
  v.aspect_x = m.aspect == 4 ? 4 : 16;
  v.aspect_y = m.aspect == 4 ? 3 : 9;
  v.mode = m.mode != 0 ? m.mode : 1;
  v.scan = m.mode == 2 ? 2 : 1;
  v.entropy = m.entropy;
  v.M = m.M;
  v.N = m.N;
  v.idr_interval = m.idr_interval;
  v.clock = v.time_scale = v.v_time_scale = m.rate;
  v.frame_tick = m.scale;
  v.vframe_dur = v.frame_dur = m.vdelta;
  v.aframe_dur = m.adelta;
  v.vcount = m.vcfno;
  v.acount = m.acfno;
  v.vdur_ms = m.duration_ms;
  v.bitrate = m.duration_ms != 0 ? static_cast<uint32_t>(uint64_t(m.fsize) * 8000 / m.duration_ms) : 0;
  v.audio_type = m.audio_tag;
  v.audio_channels = m.channels;
  v.audio_bits = 16;
  v.audio_be = m.audio_tag == TSDEMUX_TAG_LPCM ? 1 : 0;
  v.audio_rate = m.audio_tag != 0 ? m.srate : 0;
  v.audio_spf = static_cast<uint16_t>(m.ascale);
  v.frmsz_a = static_cast<uint16_t>(m.ascale);
  v.next_vts = m.vnext;
  v.next_ats = m.apts;
  v.ano = m.ano;
  v.cur_frame = m.vno;
  v.thumb_size = m.first_size;
  if (m.date[0] != 0) {
    // "yyyy-mm-dd " and "hh:mm:ss " as the movie record keeps them.
    const size_t dn = std::min(std::strlen(m.date), sizeof v.date - 1),
                 tn = std::min(std::strlen(m.time), sizeof v.time - 1);
    std::memcpy(v.date, m.date, dn);
    v.date[dn] = 0;
    std::memcpy(v.time, m.time, tn);
    v.time[tn] = 0;
    v.date_len = static_cast<uint8_t>(dn);
    v.time_len = static_cast<uint8_t>(tn);
  }
}

void release_streams(cache_bind_t& b) {
  for (STREAM_CONTEXT** sc : {&b.own.ts.src_h, &b.own.clpi_h}) {
    if (*sc != nullptr) stream_context_release(*sc);
    *sc = nullptr;
  }
}

int bind_entry(family_t& F, FMT_MOVIE_CTX* e) {
  if (e->src.ops == nullptr) return -1;
  loc_mtx(F.mutex);
  cache_bind_t* b = bind_of(F, e);
  if (b == nullptr) {
    for (uint32_t i = 0; i < kCacheBinds && b == nullptr; ++i) {
      cache_bind_t& c = F.bind[(F.bind_next + i) % kCacheBinds];
      if (!c.open) {
        b = &c;
        F.bind_next = (F.bind_next + i + 1) % kCacheBinds;
      }
    }
    if (b != nullptr) {
      *b = cache_bind_t{};
      b->entry = e;
      std::memcpy(b->own.ts.name, e->name, sizeof b->own.ts.name);
      b->view.kind = FMT_KIND_MOVIE;
      b->view.check = FMT_MOVIE_CHECK;
      std::memcpy(b->view.name, b->own.ts.name, sizeof b->view.name);
    }
  }
  if (b == nullptr || b->open) {
    unl_mtx(F.mutex);
    return -1;
  }
  tsdemux_movie_t& m = b->own.ts;
  if (!e->parsed) m.parsed = 0;
  m.src = e->src.ops;
  m.src_h = stream_context_get();
  if (F.clip) {
    b->own.clpi = e->index.ops != nullptr ? e->index.ops : e->src.ops;
    b->own.clpi_h = stream_context_get();
  }
  if (m.src_h == nullptr || (F.clip && b->own.clpi_h == nullptr)) {
    release_streams(*b);
    unl_mtx(F.mutex);
    return -1;
  }
  if (e->src.handle != nullptr) *e->src.handle = mw_arg_of(m.src_h);
  view_in(b->view, m);
  b->open = true;
  unl_mtx(F.mutex);
  return 0;
}

void copy_results(family_t& F, const FMT_CONTEXT* h, const tsdemux_movie_t* m) {
  if (!cached(h) || m == nullptr) return;
  auto* e = static_cast<FMT_MOVIE_CTX*>(h->media);
  loc_mtx(F.mutex);
  if (cache_bind_t* b = bind_of(F, e)) view_out(*m, b->view);
  unl_mtx(F.mutex);
  if (!m->parsed) return;
  e->parsed = 1;
  e->valid = m->valid && !m->error ? 1 : 0;
  e->file_size = m->fsize;
  e->time_scale = m->rate;
  e->ticks_per_frame = m->scale;
  e->info.width = m->width;
  e->info.height = m->height;
  e->info.duration = m->duration_ms;
  e->info.value2 = m->mode == 2 ? 2 : 1;
  e->info.byte1 = m->entropy;
  e->frame_count = m->vcfno;
}

void unbind_entry(family_t& F, const FMT_CONTEXT* h) {
  if (!cached(h)) return;
  loc_mtx(F.mutex);
  cache_bind_t* b = bind_of(F, static_cast<const FMT_MOVIE_CTX*>(h->media));
  if (b != nullptr && b->open) {
    view_out(b->own.ts, b->view);
    release_streams(*b);
    b->open = false;
  }
  unl_mtx(F.mutex);
}

// The probe's extension test: "TS" for the TS demuxer, "M2TS" or "MTS"
// for the AVCHD demuxer, without regard to case.
bool takes_extension(const family_t& F, const char16_t* path) {
  const char16_t* ext = path != nullptr ? fmt_get_extension(path) : nullptr;
  if (ext == nullptr) return false;
  if (F.clip) return wstr_casecmp_prefix(ext, u"M2TS") == 0 || wstr_casecmp_prefix(ext, u"MTS") == 0;
  return wstr_casecmp_prefix(ext, u"TS") == 0 && ext[2] == 0;
}

int tsdemux_module_init(tsdemux_family f) {
  family_t& F = fam(f);
  if (F.initialised) {
    printk("TSRA %s fmt was inited before", F.name);
    return fail(FMT_E_INIT_TWICE);
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("TSRA %s fmt can't create mutex", F.name);
    return fail(FMT_E_MUTEX);
  }
  F.mutex = static_cast<int16_t>(mtx);
  F.table = alloc_table(F.count);
  if (F.table == nullptr) {
    printk("FMT: allocate %s fmt context fail", F.name);
    return fail(FMT_E_ALLOC);
  }
  F.initialised = 1;
  return 0;
}

int tsdemux_module_set(tsdemux_family f, FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  family_t& F = fam(f);
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(F.mutex);
  int r = 0;
  if (static_cast<uint32_t>(value) == F.count) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
  } else {
    tsdemux_ctx* t = alloc_table(static_cast<uint32_t>(value));
    if (t == nullptr) {
      printk("FMT: allocate %s fmt context fail", F.name);
      r = fail(FMT_E_REALLOC);
    } else {
      if (F.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, F.table);
      F.table = t;
      F.count = static_cast<uint32_t>(value);
    }
  }
  unl_mtx(F.mutex);
  return r;
}

int tsdemux_module_get(tsdemux_family f, FMT_CONTEXT* h, uint32_t code, void* out) {
  family_t& F = fam(f);
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(F.mutex);
  const uint32_t v = F.count;
  unl_mtx(F.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = v;
  return static_cast<int>(v);
}

int tsdemux_module_func(tsdemux_family f, FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  family_t& F = fam(f);
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: return takes_extension(F, arg != 0 ? mw_ptr<const char16_t>(arg) : nullptr) ? 1 : -1;
      case MW_FMT_GET_KIND: return FMT_CAP_DEMUX;
      default: break;
    }
  }
  printk("%s fmt_%s_func() no such command 0x%x", F.tag, F.name, static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

int tsdemux_module_open(tsdemux_family f, FMT_CONTEXT* h) {
  family_t& F = fam(f);
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  if (cached(h) && bind_entry(F, static_cast<FMT_MOVIE_CTX*>(h->media)) != 0) {
    printk("%s open(): no record for the cached movie", F.tag);
    return fail(FMT_E_OPEN);
  }
  const records_t r = records_of(F, h);
  tsdemux_movie_t* m = r.m;
  if (m == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(F.mutex);
  tsdemux_ctx* c = nullptr;
  for (uint32_t i = 0; F.table != nullptr && i < F.count && c == nullptr; ++i)
    if (!F.table[i].used) c = &F.table[i];
  if (c != nullptr) {
    std::memset(c, 0, sizeof *c);
    c->used = 1;
    c->slot = static_cast<uint16_t>(c - F.table);
  }
  unl_mtx(F.mutex);
  if (c == nullptr) {
    printk("TSRA %s fmt has too many instances", F.name);
    unbind_entry(F, h);
    return fail(F.too_many);
  }
  h->inst = c;
  if (m->src == nullptr || m->src->open(m->src_h, m->name, u"r") < 0) {
    char name[64];
    name8(m->name, name);
    printk("%s open(): cannot open real file %s", F.tag, name);
    loc_mtx(F.mutex);
    std::memset(c, 0, sizeof *c);
    unl_mtx(F.mutex);
    h->inst = nullptr;
    unbind_entry(F, h);
    return fail(FMT_E_OPEN);
  }
  m->src_open = 1;
  if (r.a != nullptr) {
    printk("AVCHDDEMUX open ");
    // The clip information's name from the media file manager (the clip's
    // companion file).
    if (r.a->clpi_name[0] == 0) {
      DMF_ID_PARAM id{static_cast<uint32_t>(mw_get_root()), 2};
      const mw_arg cor[5] = {2, mw_arg_of(r.a->clpi_name), 64, mw_arg_of(m->name), 0};
      mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(&id), mw_arg_of(cor));
    }
    avchddemux_start(c, r.a);
    printk("p_movie->vdts_off=%lld", static_cast<long long>(m->vdts_off));
    printk("vcfno = %d", static_cast<int>(m->vcfno));
  } else {
    tsdemux_start(c, m);
  }
  copy_results(F, h, m);
  return 0;
}

int tsdemux_module_close(tsdemux_family f, FMT_CONTEXT* h) {
  family_t& F = fam(f);
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  tsdemux_movie_t* m = records_of(F, h).m;
  int r = 0;
  if (m != nullptr && m->src_open && m->src->close(m->src_h) < 0 && !F.clip) {
    // The AVCHD demuxer does not look at the result.
    printk("fmt_%s_close(): p_source->close() fail.", F.name);
    mw_msgmgr_post(FMT_E_CLOSE, 0, 0);
    r = -1;
  }
  if (m != nullptr) {
    if (F.clip) {
      char name[64];
      name8(m->name, name);
      printk("CLOSE %s", name);
    }
    m->src_open = 0;
  }
  fmt_avchddemux_ctx* clip = records_of(F, h).a;
  loc_mtx(F.mutex);
  if (clip != nullptr && avchddemux_release_table(clip) != 0) printk("release mem fail in fmt_avchddemux_close");
  if (auto* c = static_cast<tsdemux_ctx*>(h->inst)) std::memset(c, 0, sizeof *c);
  unl_mtx(F.mutex);
  h->inst = nullptr;
  unbind_entry(F, h);
  return r;
}

int tsdemux_module_process(tsdemux_family f, FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b) {
  family_t& F = fam(f);
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return fail(FMT_E_NO_CTX);
  const records_t rec = records_of(F, h);
  if (rec.m == nullptr) return fail(FMT_E_NO_CTX);
  if (cached(h)) {
    loc_mtx(F.mutex);
    if (cache_bind_t* bd = bind_of(F, static_cast<const FMT_MOVIE_CTX*>(h->media))) view_in(bd->view, *rec.m);
    unl_mtx(F.mutex);
  }
  auto* c = static_cast<tsdemux_ctx*>(h->inst);
  const uint32_t wa = static_cast<uint32_t>(a), wb = static_cast<uint32_t>(b);
  int r = 0;
  if (rec.a != nullptr && mode == AVCHDDEMUX_OP_TAKE_PARAMS)
    r = avchddemux_take_params(c, rec.a, mw_ptr<const tsdemux_movie_t>(a));  // an address: not cut to a word
  else
    r = rec.a != nullptr ? avchddemux_process(c, rec.a, mode, wa, wb) : tsdemux_process(c, rec.m, mode, wa, wb);
  copy_results(F, h, rec.m);
  return r;
}

fmt_movie_t* tsdemux_module_movie(tsdemux_family f, const FMT_MOVIE_CTX* mc) {
  family_t& F = fam(f);
  if (mc == nullptr) return nullptr;
  loc_mtx(F.mutex);
  cache_bind_t* b = bind_of(F, mc);
  unl_mtx(F.mutex);
  return b != nullptr ? &b->view : nullptr;
}

void tsdemux_module_reset(tsdemux_family f) {
  family_t& F = fam(f);
  F.initialised = 0;
  F.count = 1;
  F.table = nullptr;
  F.mutex = 0;
  for (cache_bind_t& b : F.bind) b = cache_bind_t{};
  F.bind_next = 0;
}

int hook() { return 0; }

// The operation table of a family.
template <tsdemux_family f>
struct ops {
  static int init() { return tsdemux_module_init(f); }
  static int set(FMT_CONTEXT* h, uint32_t code, mw_arg v) { return tsdemux_module_set(f, h, code, v); }
  static int get(FMT_CONTEXT* h, uint32_t code, void* out) { return tsdemux_module_get(f, h, code, out); }
  static int func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) { return tsdemux_module_func(f, h, code, arg); }
  static int open(FMT_CONTEXT* h) { return tsdemux_module_open(f, h); }
  static int close(FMT_CONTEXT* h) { return tsdemux_module_close(f, h); }
  static int process(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b) {
    return tsdemux_module_process(f, h, mode, a, b);
  }
  static constexpr FMT_DESC desc = {init, hook, hook, set, get, func, hook, open, close, process};
};

}  // namespace

const FMT_DESC fmt_tsdemux_desc = ops<TSDEMUX_FAMILY_TS>::desc;
const FMT_DESC fmt_avchddemux_desc = ops<TSDEMUX_FAMILY_AVCHD>::desc;

int fmt_tsdemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  return tsdemux_module_func(TSDEMUX_FAMILY_TS, h, code, arg);
}
int fmt_avchddemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  return tsdemux_module_func(TSDEMUX_FAMILY_AVCHD, h, code, arg);
}
fmt_movie_t* fmt_tsdemux_movie(const FMT_MOVIE_CTX* mc) { return tsdemux_module_movie(TSDEMUX_FAMILY_TS, mc); }
fmt_movie_t* fmt_avchddemux_movie(const FMT_MOVIE_CTX* mc) { return tsdemux_module_movie(TSDEMUX_FAMILY_AVCHD, mc); }
void fmt_tsdemux_reset() { tsdemux_module_reset(TSDEMUX_FAMILY_TS); }
void fmt_avchddemux_reset() { tsdemux_module_reset(TSDEMUX_FAMILY_AVCHD); }
