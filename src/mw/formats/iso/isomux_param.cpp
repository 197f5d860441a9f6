// The ISO muxers' module settings (set, get), their commands (func) and the
// MP4, MOV and 3GP format descriptors.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"

namespace {

// Scope guard for the module mutex. While isomux_module.inited is clear it does nothing, so
// settings can be made before the mutex is in use. The destructor tests the flag again, so code
// running under a Lock must leave inited unchanged, or lock and unlock would not pair.
struct Lock {
  Lock() {
    if (isomux_module.inited) loc_mtx(isomux_module.mutex);
  }
  ~Lock() {
    if (isomux_module.inited) unl_mtx(isomux_module.mutex);
  }
};

// Replaces the module's array of private contexts; the caller holds the Lock. The old block goes
// back to the pool whatever it contains, so this has to run before a context in it is in use.
int realloc_ctx(uint32_t n) {
  isomux_module_t& m = isomux_module;
  // The null test lets a call with the same count try again after a failed allocation, when
  // max_ctx already equals n but there is no block.
  if (n == m.max_ctx && m.ctx != nullptr) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(n));
    return 0;
  }
  // The old block is released before the new one is requested, so the pool never has to hold both.
  // The price is that a failure leaves ctx null, with max_ctx already showing the new count.
  if (m.ctx != nullptr) mw_mpl_rel(MW_POOL_GENERAL, m.ctx);
  m.ctx = nullptr;
  m.max_ctx = static_cast<uint8_t>(n);
  void* block = nullptr;
  // A count of 0 ends here too: the table is freed, and the call still returns the FMT_E_REALLOC
  // failure.
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, n * sizeof(ctx_fmt_isomux_t)) != 0) {
    printk("FMT: allocate isomux fmt context fail");
    return isomux_fail(FMT_E_REALLOC);
  }
  std::memset(block, 0, n * sizeof(ctx_fmt_isomux_t));
  m.ctx = static_cast<ctx_fmt_isomux_t*>(block);
  return 0;
}

// Switches three entries together. Entries 12 and 13 gate the pasp and clap boxes in
// fmt_isomux_put_video_stsd(). The mandatory bit that box_switch() honours is not consulted here.
void set_aperture(iso_vtrak_box_t* t, bool on) { t[2].enabled = t[12].enabled = t[13].enabled = on ? 1 : 0; }

// Stores a private copy of the item's data, so the caller keeps ownership of its own buffer.
// Returns -1 for a null item, for lack of room, pool memory or a free slot.
int add_udta(const isomux_udta_item_t* it) {
  isomux_module_t& m = isomux_module;
  if (it == nullptr) return -1;
  // Each item costs its data plus an 8-byte box header, and 16 bytes stay set aside for the
  // enclosing header and filler. With udta_size 256 and no items yet, the longest item accepted is
  // 232 bytes: 0 + 232 + 8 + 16 = 256.
  if (m.udta_total + it->length + 8 + 16 > m.udta_size) {
    printk("fmt_isomux_set(): Total udta size cannot exceed 256 bytes");
    return -1;
  }
  // Takes the first free slot without looking for the same type elsewhere, so a type can be
  // present twice; del_udta() then removes one entry per call.
  for (isomux_udta_t& u : m.udta) {
    if (u.used) continue;
    void* block = nullptr;
    // An empty item still gets a one-byte block, so that a used slot has a pool block for
    // del_udta() to release.
    if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, it->length ? it->length : 1) != 0) {
      printk("fmt_isomux_set(): cannot get mpl, run out of memory?");
      return -1;
    }
    std::memcpy(block, it->data, it->length);
    u.used = 1;
    u.type = it->type;
    u.length = it->length;
    u.data = static_cast<uint8_t*>(block);
    m.udta_total += it->length + 8;
    return 0;
  }
  return -1;
}

int del_udta(uint32_t type) {
  isomux_module_t& m = isomux_module;
  for (isomux_udta_t& u : m.udta) {
    if (!u.used || u.type != type) continue;
    mw_mpl_rel(MW_POOL_GENERAL, u.data);
    m.udta_total -= u.length + 8;
    // Clearing the entry comes last because the release and the subtraction above still need its
    // data and length. It also resets used, which makes the slot available again.
    u = isomux_udta_t{};
    return 0;
  }
  return -1;
}

// Holds what differs between the three containers, so that kind_func() can serve them all. The
// instances below are filled by position, so the field order matters.
struct Kind {
  const char16_t* ext;
  iso_vtrak_box_t* table;
  const char* tag;       // "mp4mux: Tag %u is mandatory for mp4 header..."
  const char* box_name;  // "mp4"
  // This string and the next are handed to printk as the format itself, so both must consume
  // exactly one unsigned argument.
  const char* unknown_module;
  const char* unknown_instance;
};

// Edits the module-wide table, not that of one open file. A null switch, a track other than 'v' or
// an entry out of range is ignored and returns 0; a mandatory entry returns -1 even when the
// request is to enable it.
int box_switch(const Kind& k, const isomux_box_switch_t* p, bool on) {
  if (p == nullptr || p->track != 'v' || p->entry >= ISOMUX_VTRAK_BOXES) return 0;
  iso_vtrak_box_t& e = k.table[p->entry];
  if (e.mandatory & 1u) {
    printk(on ? "%s: Tag %u is mandatory for %s header, enabled already."
              : "%s: Tag %u is mandatory for %s header, cannot be disabled.",
           k.tag, static_cast<unsigned>(p->entry), k.box_name);
    return -1;
  }
  e.enabled = on ? 1 : 0;
  return 0;
}

// A non-null handle selects the per-context commands, of which there are two; anything else sent
// with a handle, even a code the module switch below knows, is reported as unknown. Without a
// handle the command acts on the module.
int kind_func(const Kind& k, FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  isomux_module_t& m = isomux_module;
  if (h != nullptr) {
    ctx_fmt_isomux_t* c = isomux_ctx(h);
    if (c != nullptr && code == MW_FMT_ISOMUX_GOP_CUT) {
      c->gop_cut = static_cast<uint8_t>(param);
      return 0;
    }
    if (c != nullptr && code == MW_FMT_ISOMUX_CUT_MSEC) {
      c->cut_msec = static_cast<uint16_t>(param);
      return 0;
    }
    printk(k.unknown_instance, static_cast<unsigned>(code));
    return isomux_fail(FMT_E_UNKNOWN);
  }
  if (code == MW_FMT_ISOMUX_THM_SIZE) {
    // The reserve is a whole box (its 8-byte header at least) that close
    // writes out in zeros: a smaller or an unbounded one would run the
    // zeros over the card.
    const uint32_t v = static_cast<uint32_t>(param);
    // Zero is accepted and clears the reserve; 7 is refused, while 8 and ISOMUX_THUMB_MAX itself
    // are the smallest and largest sizes that pass.
    if (v != 0 && (v < 8 || v > ISOMUX_THUMB_MAX)) {
      printk("%s: thumbnail reserve of %u bytes refused", k.tag, static_cast<unsigned>(v));
      return -1;
    }
    m.thumb_reserve = v;
    return 0;
  }
  // Held until whichever return is taken below. Adding or removing user data changes a slot and
  // udta_total as a pair, so the two must not be seen half done.
  Lock lock;
  switch (code) {
    case MW_FMT_CHECK_EXT: {
      const char16_t* ext = fmt_get_extension(mw_ptr<const char16_t>(param));
      // The length test turns the prefix compare into a whole-word match: for MP4, a four-letter
      // extension such as mp4v is refused because 4 differs from 3. A name without an extension
      // gives -1 as well.
      return ext != nullptr && wstr_casecmp_prefix(ext, k.ext) == 0 && wstr_len(ext) == wstr_len(k.ext) ? 1 : -1;
    }
    case MW_FMT_KEEPS_INDEX: return 0;
    case MW_FMT_COMPANION: return -1;
    case MW_FMT_GET_KIND: return FMT_CAP_MUX;
    case MW_FMT_EST_RESERVE: return fmt_isomux_est_reserve(mw_ptr<const isomux_reserve_par_t>(param));
    case MW_FMT_TAKES_AUDIO_START: return -1;
    case MW_FMT_ISOMUX_GOP_CUT: m.gop_cut = static_cast<uint8_t>(param); return 0;
    case MW_FMT_ISOMUX_CUT_MSEC: m.cut_msec = static_cast<uint16_t>(param); return 0;
    case MW_FMT_ISOMUX_ADD_UDTA: return add_udta(mw_ptr<const isomux_udta_item_t>(param));
    case MW_FMT_ISOMUX_DEL_UDTA: return del_udta(static_cast<uint32_t>(param));
    case MW_FMT_ISOMUX_DISABLE_BOX: return box_switch(k, mw_ptr<const isomux_box_switch_t>(param), false);
    case MW_FMT_ISOMUX_ENABLE_BOX: return box_switch(k, mw_ptr<const isomux_box_switch_t>(param), true);
    case MW_FMT_ISOMUX_DURATION_CB:
      // Passing 0 puts the built-in enc_duration_callback back instead of storing a null pointer.
      m.duration_cb = param ? reinterpret_cast<isomux_duration_cb>(param) : enc_duration_callback;
      return 0;
    default: printk(k.unknown_module, static_cast<unsigned>(code)); return isomux_fail(FMT_E_UNKNOWN);
  }
}

const Kind kMp4 = {u"MP4",
                   iso_mp4_vtrak,
                   "mp4mux",
                   "mp4",
                   "fmt_mp4mux_func() no such command 0x%x",
                   "MOVMUX fmt_mp4mux_func() no such command 0x%x"};
// Shares iso_mp4_vtrak with kMp4, so a box switched through the 3GP commands is switched for MP4
// too, and the other way round.
const Kind k3gp = {u"3GP",
                   iso_mp4_vtrak,
                   "3gpmux",
                   "3gp",
                   "3GPMUX fmt_3gpmux_func() no such command 0x%x",
                   "MOVMUX fmt_3gpmux_func() no such command 0x%x"};
const Kind kMov = {u"MOV",
                   iso_mov_vtrak,
                   "movmux",
                   "mov",
                   "MOVMUX fmt_movmux_func() no such command 0x%x",
                   "MOVMUX fmt_movmux_func() no such command 0x%x"};

}  // namespace

// Estimates space from the bit rate and the size limit, with the index part converted from bytes
// to units of 512. For bitrate 8192000, limit 4000000, clock 30000, tick 1001, mode 1 and 48000 Hz
// audio: r = 1000, s = 4000 + 500 = 4500, f = 30, idx = 2700000 + 1692000 + 14336 = 4406336, and
// the result is 5000 + 8606 = 13606.
int fmt_isomux_est_reserve(const isomux_reserve_par_t* p) {
  if (p == nullptr) return -1;
  const uint32_t r = p->bitrate >> 13;
  // Both values are divisors below. A bit rate under 8192 shifts down to 0 and so gives an
  // estimate of 0.
  if (r == 0 || p->tick == 0) return 0;
  uint32_t s = p->size_limit / r;
  s += s / 8;
  const uint32_t g = p->mode > 1 ? 2 : 1;
  // Adding half a tick rounds to the nearest whole rate, so 60000 / 1001 counts as 60 instead of
  // 59.
  const uint32_t f = (p->clock + p->tick / 2) / p->tick;
  uint32_t idx = 0;
  if (p->audio_present) idx = (12 + 8 * g) * f * s + 8 * s * ((p->audio_rate + 512) >> 10) + 0x3800;
  return static_cast<int>(5 * r + (idx >> 9));
}

// With a handle, two codes are accepted and change that context or its movie; without one, the
// module's settings change. An aperture request on a context that has no table yet still returns
// 0, whereas a field-sample request without a movie fails as unknown.
int fmt_isomux_set_param(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  isomux_module_t& m = isomux_module;
  if (h != nullptr) {
    Lock lock;
    if (code == MW_FMT_ISOMUX_APERTURE) {
      ctx_fmt_isomux_t* c = isomux_ctx(h);
      if (c != nullptr && c->vtab != nullptr) set_aperture(c->vtab, value != 0);
      return 0;
    }
    if (code == MW_FMT_ISOMUX_FIELD_SAMPLES && isomux_movie(h) != nullptr) {
      isomux_movie(h)->field_samples = static_cast<uint8_t>(value);
      return 0;
    }
    return isomux_fail(FMT_E_UNKNOWN);
  }
  Lock lock;
  switch (code) {
    // The mask matches the 8-bit max_ctx, so 256 arrives as 0 and takes the zero-count path of
    // realloc_ctx().
    case MW_FMT_MAX_CONTEXTS: return realloc_ctx(static_cast<uint32_t>(value) & 0xffu);
    case MW_FMT_ISOMUX_APERTURE:
      set_aperture(iso_mp4_vtrak, value != 0);
      set_aperture(iso_mov_vtrak, value != 0);
      return 0;
    case MW_FMT_ISOMUX_TSRA_VERSION: {
      // The major number sits in bits 16 to 23 and the minor in the low byte, the layout
      // fmt_isomux_get_param() packs again. Versions 0.0, 0.1 and those with a nonzero major pass;
      // 0.2 is refused.
      const uint8_t major = static_cast<uint8_t>(value >> 16), minor = static_cast<uint8_t>(value);
      if (major == 0 && minor > 1) {
        printk("fmt_isomux_set_param(): TSRA version %u.%u is not supported", unsigned(major), unsigned(minor));
        return -1;
      }
      m.tsra_major = major;
      m.tsra_minor = minor;
      return 0;
    }
    case MW_FMT_ISOMUX_UDTA_SIZE:
      // The items and the 16 bytes of header and filler must still fit.
      if (static_cast<uint32_t>(value) > 0xffffu || static_cast<uint32_t>(value) < m.udta_total + 16) return -1;
      m.udta_size = static_cast<uint16_t>(value);
      return 0;
    case MW_FMT_ISOMUX_FIELD_SAMPLES: m.field_samples = static_cast<uint8_t>(value); return 0;
    case MW_FMT_ISOMUX_MSMP4_PROFILE:
      m.msmp4_profile_a = static_cast<uint8_t>(value >> 16);
      m.msmp4_profile_b = static_cast<uint8_t>(value);
      return 0;
    case MW_FMT_ISOMUX_AUDIO_DISCARD: m.audio_discard_ms = static_cast<uint16_t>(value); return 0;
    case MW_FMT_ISOMUX_ALIGN: m.align = static_cast<uint8_t>(value); return 0;
    case MW_FMT_ISOMUX_TEXT_TRACK: m.text_track = static_cast<uint8_t>(value); return 0;
    case MW_FMT_ISOMUX_TIME_SCALE: m.time_scale = static_cast<uint32_t>(value); return 0;
    case MW_FMT_ISOMUX_MSMP4_FLAG: m.msmp4_flag = static_cast<uint8_t>(value); return 0;
    case MW_FMT_ISOMUX_MSMP4_WORD: m.msmp4_word = static_cast<uint32_t>(value); return 0;
    case MW_FMT_ISOMUX_MTIME_AT_CLOSE: m.mtime_at_close = static_cast<uint8_t>(value); return 0;
    default: return isomux_fail(FMT_E_UNKNOWN);
  }
}

int fmt_isomux_get_param(FMT_CONTEXT* h, uint32_t code, void* out) {
  isomux_module_t& m = isomux_module;
  Lock lock;
  auto* v = static_cast<uint32_t*>(out);
  // This count is the return value itself and out is not touched, so out may be null here. The
  // other codes return a status and write a uint32_t through out.
  if (h == nullptr && code == MW_FMT_MAX_CONTEXTS) return m.max_ctx;
  if (h != nullptr || v == nullptr) return isomux_fail(FMT_E_UNKNOWN);
  switch (code) {
    case MW_FMT_ISOMUX_TSRA_VERSION: *v = uint32_t(m.tsra_major) << 16 | m.tsra_minor; return 0;
    case MW_FMT_ISOMUX_UDTA_SIZE: *v = m.udta_size; return 0;
    case MW_FMT_ISOMUX_FIELD_SAMPLES: *v = m.field_samples; return 0;
    case MW_FMT_ISOMUX_ALIGN: *v = m.align; return 0;
    default: return isomux_fail(FMT_E_UNKNOWN);
  }
}

// The descriptor's function slot has no argument for the container, so these three wrappers supply
// it; the init, open and close wrappers below do the same with their ISOMUX_ constant.
int fmt_mp4mux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) { return kind_func(kMp4, h, code, param); }
int fmt_3gpmux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) { return kind_func(k3gp, h, code, param); }
int fmt_movmux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) { return kind_func(kMov, h, code, param); }

// ---- descriptors ---------------------------------------------------------------------

int fmt_mp4mux_init() { return fmt_isomux_init(ISOMUX_MP4); }
int fmt_movmux_init() { return fmt_isomux_init(ISOMUX_MOV); }
int fmt_3gpmux_init() { return fmt_isomux_init(ISOMUX_3GP); }
int fmt_mp4mux_open(FMT_CONTEXT* h) { return fmt_isomux_open(h, ISOMUX_MP4); }
int fmt_movmux_open(FMT_CONTEXT* h) { return fmt_isomux_open(h, ISOMUX_MOV); }
int fmt_3gpmux_open(FMT_CONTEXT* h) { return fmt_isomux_open(h, ISOMUX_3GP); }
int fmt_mp4mux_close(FMT_CONTEXT* h) { return fmt_isomux_close(h, ISOMUX_MP4); }
int fmt_movmux_close(FMT_CONTEXT* h) { return fmt_isomux_close(h, ISOMUX_MOV); }
int fmt_3gpmux_close(FMT_CONTEXT* h) { return fmt_isomux_close(h, ISOMUX_3GP); }

namespace {

// Fills the descriptor slots these muxers have no work for and reports success.
int hook() { return 0; }
int process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) {
  return fmt_isomux_process(h, mode, static_cast<uint32_t>(count));
}

// Filled by position, so the entries must follow the field order of FMT_DESC; the same holds for
// the two tables after it.
const FMT_DESC kMp4Desc = {
    fmt_mp4mux_init,  hook,   hook, fmt_isomux_set_param, fmt_isomux_get_param, fmt_mp4mux_func, hook, fmt_mp4mux_open,
    fmt_mp4mux_close, process};
const FMT_DESC kMovDesc = {
    fmt_movmux_init,  hook,   hook, fmt_isomux_set_param, fmt_isomux_get_param, fmt_movmux_func, hook, fmt_movmux_open,
    fmt_movmux_close, process};
const FMT_DESC k3gpDesc = {
    fmt_3gpmux_init,  hook,   hook, fmt_isomux_set_param, fmt_isomux_get_param, fmt_3gpmux_func, hook, fmt_3gpmux_open,
    fmt_3gpmux_close, process};

}  // namespace

// The descriptors have static storage, so the pointers handed out stay valid for the whole run and
// must not be freed.
const FMT_DESC* fmt_mp4mux_desc() { return &kMp4Desc; }
const FMT_DESC* fmt_movmux_desc() { return &kMovDesc; }
const FMT_DESC* fmt_3gpmux_desc() { return &k3gpDesc; }
