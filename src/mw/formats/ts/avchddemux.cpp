// The AVCHD demuxer's module frame (instance table, open with the clip
// information's name, close) and its process operation.
#include "src/mw/formats/ts/avchddemux.h"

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
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"

namespace {

// State shared by all instances. count is the number of slots in table and starts at 1, so an init
// without an earlier set allocates one slot. The slot search and the swap of the table run under
// mutex.
struct avchddemux_module_t {
  uint32_t initialised;
  uint32_t count;
  tsdemux_ctx* table;
  int16_t mutex;
};
avchddemux_module_t g_mod = {0, 1, nullptr, 0};

// The code reaches the message manager only; callers just see -1, which lets every error path end
// in one return.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

int hook() { return 0; }

// The block is zeroed so that each slot starts with used at 0, which is what the search in open
// looks for. A count of 0 gives nullptr, like an exhausted pool.
tsdemux_ctx* alloc_table(uint32_t n) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, n * sizeof(tsdemux_ctx)) != 0) return nullptr;
  std::memset(block, 0, n * sizeof(tsdemux_ctx));
  return static_cast<tsdemux_ctx*>(block);
}

// A format-cache movie context (the player's demux manager and the
// media-information path) is worked on through a movie record of its own,
// named after it, reading through a stream context taken at open; beside
// it the movie record the player reads and writes. The records outlive
// close; the slots are reused round robin.
struct cache_bind_t {
  // Half of the key; the name copied into own is the other half. An entry that now holds another
  // file fails the name comparison and gets a fresh record.
  const FMT_MOVIE_CTX* entry;
  avchddemux_movie_t own;
  fmt_movie_t view;
  // Set from bind_entry to unbind_entry. It keeps the slot from being reused and refuses a second
  // open of the same movie.
  bool open;
};
constexpr uint32_t kCacheBinds = 4;
cache_bind_t g_bind[kCacheBinds];
uint32_t g_bind_next;

// h->media points to one of two unrelated types, so this test has to come before any cast of it.
bool cached(const FMT_CONTEXT* h) { return fmt_cache_is_entry(h->media, FMT_KIND_MOVIE); }

// Callers hold the mutex. A null e matches nothing, so slots never bound, whose entry is null, are
// not returned either.
cache_bind_t* bind_of(const FMT_MOVIE_CTX* e) {
  for (cache_bind_t& b : g_bind)
    if (e != nullptr && b.entry == e && std::memcmp(b.own.ts.name, e->name, sizeof b.own.ts.name) == 0) return &b;
  return nullptr;
}

// Without a cache entry the media pointer is the record itself. For a cached movie the result is
// nullptr until bind_entry has made its record.
avchddemux_movie_t* movie_of(const FMT_CONTEXT* h) {
  if (!cached(h)) return static_cast<avchddemux_movie_t*>(h->media);
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(static_cast<const FMT_MOVIE_CTX*>(h->media));
  unl_mtx(g_mod.mutex);
  return b != nullptr ? &b->own : nullptr;
}

// What the player sets in its movie record into the own record.
void view_in(const fmt_movie_t& v, avchddemux_movie_t& a) {
  tsdemux_movie_t& m = a.ts;
  m.video_obj = v.video_obj;
  m.audio_obj = v.audio_obj;
  m.audio.obj = v.audio_obj;
  m.feed = v.feed;
  // The record's offsets are unsigned: a negative value is taken as 0 rather than wrapping to a
  // huge time.
  m.vdts_off = v.vdts_off > 0 ? static_cast<uint64_t>(v.vdts_off) : 0;
  m.abase = v.adts_off > 0 ? static_cast<uint64_t>(v.adts_off) : 0;
  // The flag is only ever raised here. Clearing invalid in the view has no effect on the record,
  // and the next view_out sets it again.
  if (v.invalid) m.error = 1;
}

// The own record's findings and play position into the player's record.
void view_out(const avchddemux_movie_t& a, fmt_movie_t& v) {
  const tsdemux_movie_t& m = a.ts;
  v.parsed = m.parsed;
  v.valid = m.valid;
  v.invalid = m.error;
  v.fsize = m.fsize;
  v.video_present = 1;
  v.width = m.width;
  v.height = m.height;
  v.disp_w = static_cast<uint16_t>(m.width);
  v.disp_h = static_cast<uint16_t>(m.height);
  // Only an aspect of 4 gives 4:3; any other value, an unset 0 included, is reported as 16:9.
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
  // Frame time in 90 kHz ticks: a rate of 30000 with a scale of 1001 gives 1001 * 90000 / 30000 =
  // 3003.
  v.vframe_dur = v.frame_dur = m.vdelta;
  v.aframe_dur = m.adelta;
  v.vcount = m.vcfno;
  v.acount = m.acfno;
  v.vdur_ms = m.duration_ms;
  // Bits per second from bytes and milliseconds: 30,000,000 bytes over 10,000 ms give 24,000,000.
  // The product needs 64 bits, since fsize * 8000 passes 32 bits from 536,871 bytes on. An unknown
  // duration gives 0.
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
}

// Finds or claims the record of e, takes its two stream contexts and marks it open. On -1 no
// stream context is kept.
int bind_entry(FMT_MOVIE_CTX* e) {
  if (e->src.ops == nullptr) return -1;
  loc_mtx(g_mod.mutex);
  // A record left from an earlier open of the same movie is taken up again, with its parse results
  // and the player's settings.
  cache_bind_t* b = bind_of(e);
  if (b == nullptr) {
    // The search starts at g_bind_next and passes over open slots. With g_bind_next 3 and slot 3
    // open, i = 1 takes slot 0 and g_bind_next becomes 1.
    for (uint32_t i = 0; i < kCacheBinds && b == nullptr; ++i) {
      cache_bind_t& c = g_bind[(g_bind_next + i) % kCacheBinds];
      if (!c.open) {
        b = &c;
        g_bind_next = (g_bind_next + i + 1) % kCacheBinds;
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
  // Either all four slots are open or this movie is open already.
  if (b == nullptr || b->open) {
    unl_mtx(g_mod.mutex);
    return -1;
  }
  avchddemux_movie_t& a = b->own;
  tsdemux_movie_t& m = a.ts;
  // The cache entry decides whether old results still count: once its flag is cleared, the next
  // process call reads the clip information again, unless the error flag is set.
  if (!e->parsed) m.parsed = 0;
  m.src = e->src.ops;
  // Without an index stream the clip information is read with the source's operations, but on a
  // context of its own, apart from the clip's.
  a.clpi = e->index.ops != nullptr ? e->index.ops : e->src.ops;
  m.src_h = stream_context_get();
  a.clpi_h = stream_context_get();
  if (m.src_h == nullptr || a.clpi_h == nullptr) {
    if (m.src_h != nullptr) stream_context_release(m.src_h);
    if (a.clpi_h != nullptr) stream_context_release(a.clpi_h);
    m.src_h = nullptr;
    a.clpi_h = nullptr;
    unl_mtx(g_mod.mutex);
    return -1;
  }
  if (e->src.handle != nullptr) *e->src.handle = mw_arg_of(m.src_h);
  view_in(b->view, a);
  b->open = true;
  unl_mtx(g_mod.mutex);
  return 0;
}

// The player's view is refreshed on every call, the cache entry only after a successful parse, so
// values not yet known do not overwrite it.
void copy_results(const FMT_CONTEXT* h, const avchddemux_movie_t* a) {
  if (!cached(h) || a == nullptr) return;
  const tsdemux_movie_t* m = &a->ts;
  auto* e = static_cast<FMT_MOVIE_CTX*>(h->media);
  loc_mtx(g_mod.mutex);
  if (cache_bind_t* b = bind_of(e)) view_out(*a, b->view);
  unl_mtx(g_mod.mutex);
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

// Does nothing unless the record is open. Entry and name stay in place, which lets the next open
// find the record.
void unbind_entry(const FMT_CONTEXT* h) {
  if (!cached(h)) return;
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(static_cast<const FMT_MOVIE_CTX*>(h->media));
  if (b != nullptr && b->open) {
    view_out(b->own, b->view);
    for (STREAM_CONTEXT** sc : {&b->own.ts.src_h, &b->own.clpi_h}) {
      if (*sc != nullptr) stream_context_release(*sc);
      *sc = nullptr;
    }
    b->open = false;
  }
  unl_mtx(g_mod.mutex);
}

}  // namespace

// The initialisers are positional and must follow the member order of FMT_DESC.
const FMT_DESC fmt_avchddemux_desc = {fmt_avchddemux_init,
                                      hook,
                                      hook,
                                      fmt_avchddemux_set,
                                      fmt_avchddemux_get,
                                      fmt_avchddemux_func,
                                      hook,
                                      fmt_avchddemux_open,
                                      fmt_avchddemux_close,
                                      fmt_avchddemux_process};

int fmt_avchddemux_init() {
  if (g_mod.initialised) {
    printk("TSRA avchddemux fmt was inited before");
    return fail(FMT_E_INIT_TWICE);
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  // Valid IDs are positive; zero and negative values count as failure.
  if (mtx <= 0) {
    printk("TSRA avchddemux fmt can't create mutex");
    return fail(FMT_E_MUTEX);
  }
  g_mod.mutex = static_cast<int16_t>(mtx);
  g_mod.table = alloc_table(g_mod.count);
  if (g_mod.table == nullptr) {
    printk("FMT: allocate avchddemux fmt context fail");
    return fail(FMT_E_ALLOC);
  }
  g_mod.initialised = 1;
  return 0;
}

// Resizes the instance table. It is a module setting, hence the handle must be null.
int fmt_avchddemux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  int r = 0;
  if (static_cast<uint32_t>(value) == g_mod.count) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
  } else {
    // The new table is allocated before the old one is released, so a failure, also for a value of
    // 0, leaves table and count as they were. The pool must have room for both at once.
    tsdemux_ctx* t = alloc_table(static_cast<uint32_t>(value));
    if (t == nullptr) {
      printk("FMT: allocate avchddemux fmt context fail");
      r = fail(FMT_E_REALLOC);
    } else {
      if (g_mod.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, g_mod.table);
      g_mod.table = t;
      g_mod.count = static_cast<uint32_t>(value);
    }
  }
  unl_mtx(g_mod.mutex);
  return r;
}

int fmt_avchddemux_get(FMT_CONTEXT* h, uint32_t code, void* out) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  const uint32_t v = g_mod.count;
  unl_mtx(g_mod.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = v;
  return static_cast<int>(v);
}

// Answers only queries made without a handle; any other combination is posted as unknown.
int fmt_avchddemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: {
        const char16_t* ext = arg != 0 ? fmt_get_extension(mw_ptr<const char16_t>(arg)) : nullptr;
        return ext != nullptr && (wstr_casecmp_prefix(ext, u"M2TS") == 0 || wstr_casecmp_prefix(ext, u"MTS") == 0) ? 1
                                                                                                                   : -1;
      }
      case MW_FMT_GET_KIND: return FMT_CAP_DEMUX;
      default: break;
    }
  }
  printk("AVCHDDEMUX fmt_avchddemux_func() no such command 0x%x", static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

// Takes the cache record, then an instance slot, then the source file. Each failure gives back
// what was taken before it.
int fmt_avchddemux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  // Must precede movie_of, which finds a cached movie's record only once it is bound.
  if (cached(h) && bind_entry(static_cast<FMT_MOVIE_CTX*>(h->media)) != 0) {
    printk("AVCHDDEMUX open(): no record for the cached movie");
    return fail(FMT_E_OPEN);
  }
  avchddemux_movie_t* a = movie_of(h);
  if (a == nullptr) return fail(FMT_E_NO_CTX);
  tsdemux_movie_t* m = &a->ts;
  loc_mtx(g_mod.mutex);
  tsdemux_ctx* c = nullptr;
  for (uint32_t i = 0; g_mod.table != nullptr && i < g_mod.count && c == nullptr; ++i)
    if (!g_mod.table[i].used) c = &g_mod.table[i];
  if (c != nullptr) {
    // Clearing and marking happen under the same lock as the search, so two opens cannot take one
    // slot.
    std::memset(c, 0, sizeof *c);
    c->used = 1;
    c->slot = static_cast<uint16_t>(c - g_mod.table);
  }
  unl_mtx(g_mod.mutex);
  if (c == nullptr) {
    printk("TSRA avchddemux fmt has too many instances");
    unbind_entry(h);
    return fail(FMT_E_REALLOC);
  }
  h->inst = c;
  if (m->src == nullptr || m->src->open(m->src_h, m->name, u"r") < 0) {
    char name[64];
    uint32_t i = 0;
    // The 16-bit characters are narrowed for the log only, at most 63 of them to leave room for
    // the terminator.
    for (; i + 1 < sizeof name && m->name[i] != 0; ++i) name[i] = static_cast<char>(m->name[i]);
    name[i] = 0;
    printk("AVCHDDEMUX open(): cannot open real file %s", name);
    loc_mtx(g_mod.mutex);
    std::memset(c, 0, sizeof *c);
    unl_mtx(g_mod.mutex);
    h->inst = nullptr;
    unbind_entry(h);
    return fail(FMT_E_OPEN);
  }
  m->src_open = 1;
  printk("AVCHDDEMUX open ");
  // The clip information's name from the media file manager (the clip's
  // companion file).
  if (a->clpi_name[0] == 0) {
    DMF_ID_PARAM id{static_cast<uint32_t>(mw_get_root()), 2};
    // 64 is the number of characters clpi_name holds.
    const mw_arg cor[5] = {2, mw_arg_of(a->clpi_name), 64, mw_arg_of(m->name), 0};
    mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(&id), mw_arg_of(cor));
  }
  // Sets the 192-byte packet unit and clears the trick state. The clip information itself is read
  // by the first process call.
  avchddemux_start(c, a);
  printk("p_movie->vdts_off=%lld", static_cast<long long>(m->vdts_off));
  printk("vcfno = %d", static_cast<int>(m->vcfno));
  copy_results(h, a);
  return 0;
}

int fmt_avchddemux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  avchddemux_movie_t* a = movie_of(h);
  tsdemux_movie_t* m = a != nullptr ? &a->ts : nullptr;
  int r = 0;
  // src_open is set only after a successful open, so src is known to be non-null here.
  if (m != nullptr && m->src_open && m->src->close(m->src_h) < 0) {
    r = 0;  // its result is not looked at
  }
  if (m != nullptr) {
    char name[64];
    uint32_t i = 0;
    for (; i + 1 < sizeof name && m->name[i] != 0; ++i) name[i] = static_cast<char>(m->name[i]);
    name[i] = 0;
    printk("CLOSE %s", name);
    m->src_open = 0;
  }
  loc_mtx(g_mod.mutex);
  // Zeroing the slot also clears used, which makes it available to the next open.
  if (auto* c = static_cast<tsdemux_ctx*>(h->inst)) std::memset(c, 0, sizeof *c);
  unl_mtx(g_mod.mutex);
  h->inst = nullptr;
  // Comes after the source's close, which still needs the stream context released here.
  unbind_entry(h);
  return r;
}

int fmt_avchddemux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg arg_a, mw_arg arg_b) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return fail(FMT_E_NO_CTX);
  avchddemux_movie_t* a = movie_of(h);
  if (a == nullptr) return fail(FMT_E_NO_CTX);
  if (cached(h)) {
    loc_mtx(g_mod.mutex);
    // The player may change its view between calls, so its settings are fetched before each one.
    if (cache_bind_t* bd = bind_of(static_cast<const FMT_MOVIE_CTX*>(h->media))) view_in(bd->view, *a);
    unl_mtx(g_mod.mutex);
  }
  // Runs outside the mutex, so a long feed does not hold up other instances.
  const int r = avchddemux_process(static_cast<tsdemux_ctx*>(h->inst), a, mode, static_cast<uint32_t>(arg_a),
                                   static_cast<uint32_t>(arg_b));
  // Also done after a failed call, which is how the player's view learns of the error.
  copy_results(h, a);
  return r;
}

// Points into the record's slot, so it stays usable after close until the slot is given to another
// movie. Before the first open it is nullptr.
fmt_movie_t* fmt_avchddemux_movie(const FMT_MOVIE_CTX* mc) {
  if (mc == nullptr) return nullptr;
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(mc);
  unl_mtx(g_mod.mutex);
  return b != nullptr ? &b->view : nullptr;
}

// Only the variables return to their starting values. With table null, open finds no slot until
// init has run again.
void fmt_avchddemux_reset() {
  g_mod = {0, 1, nullptr, 0};
  for (cache_bind_t& b : g_bind) b = cache_bind_t{};
  g_bind_next = 0;
}
