/*
 * Runs JPEG/EXIF files through the steps of a format module, whose entry points fmt_exifdemux_desc
 * hands out as a table. fmt_exifdemux_init must come first, since it makes the mutex and the
 * instance table kept in g_s. fmt_exifdemux_open then takes a slot and opens the source stream,
 * fmt_exifdemux_process parses the file and copies the picture chosen by the mode into the decode
 * object's ring, and fmt_exifdemux_close gives stream and slot back. read_picture relies on the
 * positions and sizes found by exifdemux_parse_with and re-codes pictures whose Huffman tables are
 * not the standard ones.
 */
#include "src/mw/formats/exif/exifdemux.h"

#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/exif/jpeg_transcode.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"

namespace {

enum : uint32_t {
  kRecodeWork = 0xc0000,
};

int post(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

// An instance; a format-cache image context (the media-information path)
// is parsed through a record of the demultiplexer's own, `own`, whose
// results go back into the context.
struct Ctx {
  uint32_t index;
  uint8_t in_use;
  exif_image_t* own;
  FMT_IMAGE_CTX* entry;
};

struct exifdemux_state_t {
  uint32_t inited, max;
  Ctx* ctx;
  int16_t mutex;
  uint32_t read_chunk, slice_shift;
};
// Up to 8 instances, reads of 0x80000 bytes (512 KB) and a slice shift of 3. exifdemux_reset
// repeats these values, so a change here belongs there too.
exifdemux_state_t g_s = {0, 8, nullptr, 0, 0x80000, 3};

// The table is zeroed, which makes each slot free because in_use is 0. On failure, or for n of 0,
// g_s.ctx keeps its former value; g_s.max is left to the caller either way.
int take_table(uint32_t n) {
  void* b = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, n * sizeof(Ctx)) != 0) return -1;
  std::memset(b, 0, n * sizeof(Ctx));
  g_s.ctx = static_cast<Ctx*>(b);
  return 0;
}

int hook() { return 0; }

void name_text(const exif_image_t* im, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; i + 1 < n && i < EXIF_NAME_UNITS && im->file_name[i]; ++i) out[i] = static_cast<char>(im->file_name[i]);
  out[i] = 0;
}

// One picture into the decode object's ring behind an SOI of its own.
int read_picture(exif_image_t* im, exif_picture_t& p, bool primary, bool screen) {
  const uint32_t obj = im->obj;
  const MW_FEED_OPS* f = mw_feed_of(im->feed);
  fmt_feed_align(f, obj, 32);
  // The limit is the last byte of the ring, not one past it, and new data goes behind the write
  // pointer. With base 0x1000, limit 0x1fff and wp 0x17ff, next is 0x1800 and free is 0x800; a wp
  // at the limit starts again at base.
  const uint32_t base = f->bits_base(obj), limit = f->bits_limit(obj), wp = f->bits_wp(obj);
  const uint32_t next = (wp >= limit || wp < base) ? base : wp + 1;
  const uint32_t free = limit + 1 - next;
  // An earlier call may have replaced size with the re-coded length. The data in the file is still
  // pre_size long, so a repeated read starts from that.
  if (p.recode == -1) p.size = p.pre_size;
  // The sum has 64 bits so that a huge size cannot wrap and pass the check. A picture of 3000000
  // bytes to be re-coded needs 3786432.
  const uint64_t need = uint64_t(p.size) + (p.recode == -1 ? uint32_t{kRecodeWork} : 0u);
  if (p.size < 4 || need > free) {
    const char* what = primary ? "FULL_VIEW" : "THUMBNAIL";
    if (p.recode == -1)
      printk("Exifdemux: %s size %d + 768K > IAV Buffer size %d, IAV Buffer overflow!", what, static_cast<int>(p.size),
             static_cast<int>(free));
    else
      printk("Exifdemux: %s size %d > IAV Buffer size %d, IAV Buffer overflow!", what, static_cast<int>(p.size),
             static_cast<int>(free));
    im->valid = 0;
    im->error = 1;
    return post(FMT_E_PICTURE);
  }
  auto* dst = static_cast<uint8_t*>(dram_ptr(next));
  // p.size counts this SOI as its first two bytes, which is why the plain read below starts at
  // done = 2 and p.pos names the first marker to copy behind it.
  dst[0] = 0xff;
  dst[1] = 0xd8;
  const STREAM_DESC* s = im->p_source;
  if (screen && im->mp_mode == 1) {
    // Gathered from its APP2 segments: the first payload starts with the
    // screennail's own SOI.
    uint32_t at = 0, pos = p.pos - 6;  // the first segment's marker
    for (;;) {
      uint8_t hdr[4];
      // Gathering ends at the first header that is not an APP2 marker, or when the next payload
      // would pass the size summed up by the parse; p.size then becomes what was gathered. A
      // segment with len 0x1002 gives 0x1000 bytes and moves pos by 0x1004.
      if (s->seek(im->source, pos, 0) < 0 || s->read(im->source, 4, hdr) != 4 || hdr[0] != 0xff || hdr[1] != 0xe2)
        break;
      const uint32_t len = uint32_t(hdr[2]) << 8 | hdr[3];
      if (len < 2 || at + len - 2 > p.size) break;
      if (s->read(im->source, len - 2, dst + at) != static_cast<int>(len - 2)) {
        printk("fmt_exifdemux_process(): p_source->read() fail.");
        im->error = 1;
        return post(FMT_E_READ);
      }
      at += len - 2;
      pos += len + 2;
    }
    p.size = at;
  } else {
    if (s->seek(im->source, p.pos, 0) < 0) {
      printk("fmt_exifdemux_process(): p_source->seek() fail.");
      im->error = 1;
      return post(FMT_E_SEEK);
    }
    // A screennail is read in one go, and so is any picture when read_chunk is 0. Otherwise the
    // chunk sets how often terminate is looked at: 1200000 bytes are read as 524288, 524288 and
    // 151422.
    const uint32_t chunk = (screen || g_s.read_chunk == 0) ? p.size : g_s.read_chunk;
    for (uint32_t done = 2; done < p.size;) {
      const uint32_t n = p.size - done < chunk ? p.size - done : chunk;
      if (s->read(im->source, n, dst + done) != static_cast<int>(n)) {
        printk("fmt_exifdemux_process(): p_source->read() fail.");
        im->error = 1;
        return post(FMT_E_READ);
      }
      done += n;
      // Stopping returns 0 like a success, but the bytes copied so far are not committed.
      if (!screen && im->terminate) {
        printk("EXIFDEMUX: reading terminated...");
        return 0;
      }
    }
  }
  if (p.recode == -1) {
    // Re-coded in place to the standard tables for the DSP's decoder.
    void* work = nullptr;
    if (mw_mpl_get(MW_POOL_IAV, &work, MW_MPL_NO_RAW, kRecodeWork) != 0) {
      printk("fmt_exifdemux_process() transcode fail");
      im->valid = 0;
      im->error = 1;
      return post(FMT_E_PICTURE);
    }
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    int r = jpeg_transcode_setup(dst, static_cast<uint8_t*>(work), kRecodeWork, free, &p.seg);
    // At most 2 << slice_shift slices are run, 16 for a shift of 3, with a chance to stop before
    // each one. The work area is released on both ways out, and the final length is asked for only
    // when no slice failed.
    for (uint32_t i = 0; r == 0 && i < (2u << g_s.slice_shift); ++i) {
      if (im->terminate) {
        get_tim(&t1);
        printk("EXIFDEMUX: transcoding terminated... %dms", static_cast<int>(t1.ltime - t0.ltime));
        mw_mpl_rel(MW_POOL_IAV, work);
        return 0;
      }
      r = jpeg_transcode_run_slice(g_s.slice_shift);
      if (r != 0) printk("EXIFDEMUX: transcoding fail %d", r);
    }
    const int size = r == 0 ? jpeg_transcode_finish() : -1;
    mw_mpl_rel(MW_POOL_IAV, work);
    if (size <= 0) {
      if (r == 0) printk("fmt_exifdemux_process() transcode fail");
      im->valid = 0;
      im->error = 1;
      return post(FMT_E_PICTURE);
    }
    if (primary)
      printk("p_image->full_size %u pre_size %u", static_cast<unsigned>(p.pre_size), static_cast<unsigned>(size));
    p.size = static_cast<uint32_t>(size);
  }
  // The commit comes last because it needs the final length, which re-coding may have changed.
  if (f->commit_bits(obj, p.size) != 0) return -1;
  fmt_feed_align(f, obj, 32);
  return 0;
}

}  // namespace

void exifdemux_reset() { g_s = exifdemux_state_t{0, 8, nullptr, 0, 0x80000, 3}; }

int fmt_exifdemux_parse(exif_image_t* im) {
  void* cache = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &cache, MW_MPL_NO_RAW, EXIFDEMUX_CACHE_SIZE) != 0) {
    printk("fmt_exifdemux_get_mpl() cannot get mpl");
    printk("fmt_exifdemux_parse: cannot get mpl");
    return -1;
  }
  const int r = exifdemux_parse_with(im, static_cast<uint8_t*>(cache));
  if (mw_mpl_rel(MW_POOL_GENERAL, cache) != 0) printk("fmt_exifdemux_parse: Cannot release mpl");
  return r;
}

int fmt_exifdemux_init() {
  if (g_s.inited) {
    printk("TSRA exifdemux fmt was inited before");
    return post(FMT_E_INIT_TWICE);
  }
  // The mutex is made before the table, so a failed table has to delete it again. inited is set
  // last, as the open and parameter calls are refused without it.
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cm);
  if (mtx <= 0) {
    printk("TSRA exifdemux fmt can't create mutex");
    return post(FMT_E_MUTEX);
  }
  if (take_table(g_s.max) != 0) {
    del_mtx(mtx);
    printk("FMT: allocate exifdemux fmt context fail");
    return post(FMT_E_ALLOC);
  }
  g_s.mutex = static_cast<int16_t>(mtx);
  g_s.read_chunk = 0x80000;
  g_s.slice_shift = 3;
  g_s.inited = 1;
  return 0;
}

int fmt_exifdemux_set_param(FMT_CONTEXT* h, uint32_t id, mw_arg value) {
  if (h != nullptr || !g_s.inited) return post(FMT_E_UNKNOWN);
  loc_mtx(g_s.mutex);
  int r = 0;
  const uint32_t v = static_cast<uint32_t>(value);
  if (id == MW_FMT_MAX_CONTEXTS) {
    bool open = false;
    // h->inst points into the table, so the table is replaced only while no slot is in use. The
    // old one is released before the new one is taken; if that fails, max becomes 0 and
    // fmt_exifdemux_open finds no slot.
    for (uint32_t i = 0; g_s.ctx && i < g_s.max; ++i) open = open || g_s.ctx[i].in_use;
    if (v == g_s.max) {
      printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(v));
    } else if (open) {
      r = post(FMT_E_UNKNOWN);
    } else {
      if (g_s.ctx) mw_mpl_rel(MW_POOL_GENERAL, g_s.ctx);
      g_s.ctx = nullptr;
      g_s.max = v;
      if (take_table(v) != 0) {
        printk("FMT: allocate exifdemux fmt context fail");
        g_s.max = 0;
        r = post(FMT_E_REALLOC);
      }
    }
  } else if (id == MW_FMT_EXIFDEMUX_READ_CHUNK) {
    g_s.read_chunk = v;
  } else if (id == MW_FMT_EXIFDEMUX_SLICE_SHIFT) {
    g_s.slice_shift = v;
  } else {
    r = post(FMT_E_UNKNOWN);
  }
  unl_mtx(g_s.mutex);
  return r;
}

int fmt_exifdemux_get_param(FMT_CONTEXT* h, uint32_t id, void* out) {
  if (h != nullptr || !g_s.inited) return post(FMT_E_UNKNOWN);
  loc_mtx(g_s.mutex);
  int r = 0;
  if (id == MW_FMT_MAX_CONTEXTS)
    r = static_cast<int>(g_s.max);
  else if (id == MW_FMT_EXIFDEMUX_READ_CHUNK && out)
    *static_cast<uint32_t*>(out) = g_s.read_chunk;
  else if (id == MW_FMT_EXIFDEMUX_SLICE_SHIFT && out)
    *static_cast<uint32_t*>(out) = g_s.slice_shift;
  else
    r = post(FMT_E_UNKNOWN);
  unl_mtx(g_s.mutex);
  return r;
}

int fmt_exifdemux_func(FMT_CONTEXT* h, uint32_t cmd, mw_arg param) {
  if (h == nullptr && cmd == MW_FMT_CHECK_EXT) {
    const char16_t* ext = fmt_get_extension(mw_ptr<const char16_t>(param));
    if (ext == nullptr) return -1;
    for (const char16_t* e : {u"THM", u"JPG", u"JPEG"})
      if (wstr_casecmp_prefix(ext, e) == 0) return 2;
    return -1;
  }
  if (h == nullptr && cmd == MW_FMT_GET_KIND) return 2;
  printk("EXIFDEMUX fmt_exifdemux_func() no such command 0x%x", static_cast<unsigned>(cmd));
  return post(FMT_E_UNKNOWN);
}

namespace {

// The record an instance parses: its own for a cached context, else the
// caller's.
exif_image_t* image_of(FMT_CONTEXT* h) {
  const Ctx* c = static_cast<const Ctx*>(h->inst);
  return c != nullptr && c->own != nullptr ? c->own : static_cast<exif_image_t*>(h->media);
}

// A cached image context: a record of the demultiplexer's own named after
// it, reading through the context's source stream (its handle word gets
// the stream, which the media-information path drops after the parse).
int bind_entry(Ctx* c, FMT_IMAGE_CTX* e) {
  void* b = nullptr;
  // A failure leaves c unchanged and gives the pool block back. The zeroed record has parsed at 0,
  // so the first fmt_exifdemux_process walks the file.
  if (e->src.ops == nullptr || mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, sizeof(exif_image_t)) != 0) return -1;
  std::memset(b, 0, sizeof(exif_image_t));
  auto* im = static_cast<exif_image_t*>(b);
  STREAM_CONTEXT* s = stream_context_get();
  if (s == nullptr) {
    mw_mpl_rel(MW_POOL_GENERAL, b);
    return -1;
  }
  im->kind = FMT_KIND_IMAGE;
  for (uint32_t i = 0; i < EXIF_NAME_UNITS && i < FMT_NAME_UNITS && e->name[i] != 0; ++i) im->file_name[i] = e->name[i];
  im->p_source = e->src.ops;
  im->source = s;
  if (e->src.handle != nullptr) *e->src.handle = mw_arg_of(s);
  c->own = im;
  c->entry = e;
  return 0;
}

// What the parse found, into the cached context.
void copy_results(Ctx* c) {
  // A parse that failed on reading leaves parsed at 0, and the entry then stays untouched; a
  // refused file is passed on with valid 0.
  if (c == nullptr || c->own == nullptr || !c->own->parsed) return;
  const exif_image_t* im = c->own;
  FMT_IMAGE_CTX* e = c->entry;
  e->parsed = 1;
  e->valid = im->valid;
  e->file_size = im->file_size;
  e->info.width = im->primary.width;
  e->info.height = im->primary.height;
  e->dvcset_len = im->dvcset_len;
  e->dvcset_pos = im->dvcset_pos;
}

// The instance's own record and its stream given back.
void unbind_entry(Ctx* c) {
  // Nothing is done for the caller's own record, which belongs to the caller. The stream goes
  // first because its pointer is kept in the record.
  if (c == nullptr || c->own == nullptr) return;
  if (c->own->source != nullptr) stream_context_release(c->own->source);
  mw_mpl_rel(MW_POOL_GENERAL, c->own);
  c->own = nullptr;
  c->entry = nullptr;
}

}  // namespace

int fmt_exifdemux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || !g_s.inited) return post(FMT_E_NO_CTX);
  loc_mtx(g_s.mutex);
  Ctx* c = nullptr;
  for (uint32_t i = 0; g_s.ctx && i < g_s.max && c == nullptr; ++i)
    if (!g_s.ctx[i].in_use) c = &g_s.ctx[i];
  if (c == nullptr) {
    unl_mtx(g_s.mutex);
    printk("TSRA exifdemux fmt has too many instances");
    return post(FMT_E_TOO_MANY);
  }
  *c = Ctx{static_cast<uint32_t>(c - g_s.ctx), 1, nullptr, nullptr};
  h->inst = c;
  // Other media pointers are used as an exif_image_t directly. A cache entry needs its record
  // before image_of is called, which prefers own to h->media.
  if (fmt_cache_is_entry(h->media, FMT_KIND_IMAGE) && bind_entry(c, static_cast<FMT_IMAGE_CTX*>(h->media)) != 0) {
    *c = Ctx{};
    h->inst = nullptr;
    unl_mtx(g_s.mutex);
    printk("fmt_exifdemux_open(): no record for the cached image");
    return post(FMT_E_OPEN);
  }
  exif_image_t* im = image_of(h);
  im->error = 0;
  int r = 0;
  if (im->p_source == nullptr || im->p_source->open(im->source, im->file_name, u"r") != 0) {
    char name[EXIF_NAME_UNITS];
    name_text(im, name, sizeof name);
    printk("fmt_exifdemux_open(): p_strio_new->open(%s) fail.", name);
    unbind_entry(c);
    *c = Ctx{};
    h->inst = nullptr;
    r = post(FMT_E_OPEN);
  }
  unl_mtx(g_s.mutex);
  return r;
}

int fmt_exifdemux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->inst == nullptr || !g_s.inited) return 0;
  loc_mtx(g_s.mutex);
  exif_image_t* im = image_of(h);
  int r = 0;
  // A failed close is reported, yet record and slot are given back all the same. The stream must
  // be closed before unbind_entry releases it.
  if (im && im->p_source && im->p_source->close(im->source) != 0) {
    printk("fmt_exifdemux_close(): p_strio_new->close() fail.");
    r = post(FMT_E_CLOSE);
  }
  unbind_entry(static_cast<Ctx*>(h->inst));
  *static_cast<Ctx*>(h->inst) = Ctx{};
  h->inst = nullptr;
  unl_mtx(g_s.mutex);
  return r;
}

int fmt_exifdemux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg, mw_arg) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return post(FMT_E_NO_CTX);
  exif_image_t* im = image_of(h);
  int r = 0;
  // Later calls with another mode reuse the positions already found; a parse that ended in a read
  // error is tried again.
  if (!im->parsed) r = fmt_exifdemux_parse(im);
  // Done before the valid check so that a cached entry learns of a refused file too.
  copy_results(static_cast<Ctx*>(h->inst));
  if (!im->valid) return r != 0 ? r : -1;
  switch (mode) {
    case EXIFDEMUX_MODE_FULL: return read_picture(im, im->primary, true, false);
    // For a file without a usable thumbnail the parse has put a copy of the primary picture here.
    case EXIFDEMUX_MODE_THUMB: return read_picture(im, im->thumb, false, false);
    case EXIFDEMUX_MODE_SCREEN:
      if (!im->screen_present) {
        printk("No screennail, show fullview");
        return read_picture(im, im->primary, true, false);
      }
      printk("Open screennail!");
      return read_picture(im, im->screen, false, true);
    // Any other mode stops after the parse, with 0 for a valid file.
    default: return r;
  }
}

const FMT_DESC* fmt_exifdemux_desc() {
  static const FMT_DESC d = {fmt_exifdemux_init,
                             hook,
                             hook,
                             fmt_exifdemux_set_param,
                             fmt_exifdemux_get_param,
                             fmt_exifdemux_func,
                             hook,
                             fmt_exifdemux_open,
                             fmt_exifdemux_close,
                             fmt_exifdemux_process};
  return &d;
}
