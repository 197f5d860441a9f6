// The ISO demuxer's module record and its module-wide operations: init, the
// settings (context count, wide-1440, thumbnail frame type), and the
// general questions and commands (extension check, kind, maker-note box,
// assigned GOP entries). Task context; the module mutex guards the record.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"

// Keeps one static record, g_mod, that the module-wide calls share and that the rest of the
// demuxer reaches through fmt_isodemux_module. Init has to succeed first, since it supplies the
// mutex, the context table and the udta table; set, get and func then work on the record. These
// three answer for the module as a whole and refuse a non-null format context. What a parse needs
// from the record leaves through fmt_isodemux_parse_cfg, which the sound file parse in the ops
// calls.
static_assert(sizeof(isodemux_ctx_t) <= ISODEMUX_CTX_SIZE, "a private context fits its 512-byte slot");

namespace {

// max_ctx is non-zero from the start because init sizes the context table from it.
isodemux_module_t g_mod = {0, ISODEMUX_MAX_CTX, 0, nullptr, ISODEMUX_NOTE_DEFAULT, 0, nullptr, 0, 0};

int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

// Unlocks on every return path of the enclosing scope. An id of 0, as before init, means no
// locking at all.
struct lock_t {
  explicit lock_t(int16_t id) : id_(id) {
    if (id_ > 0) loc_mtx(id_);
  }
  ~lock_t() {
    if (id_ > 0) unl_mtx(id_);
  }
  int16_t id_;
};

}  // namespace

isodemux_module_t* fmt_isodemux_module() { return &g_mod; }

// Rewrites the record only: neither the pool blocks nor the mutex are given back here. With guard
// and mutex at 0, init is accepted again.
void fmt_isodemux_reset() {
  g_mod = isodemux_module_t{0, ISODEMUX_MAX_CTX, 0, nullptr, ISODEMUX_NOTE_DEFAULT, 0, nullptr, 0, 0};
}

isodemux_parse_cfg_t fmt_isodemux_parse_cfg() { return {g_mod.wide_1440, g_mod.note_box, g_mod.udta_info}; }

// Resources stay in locals until all three are obtained. A failure gives back the earlier ones and
// leaves the record untouched, so init can be tried again.
int fmt_isodemux_init() {
  if (g_mod.guard != 0 || g_mod.mutex > 0) {
    printk("TSRA isodemux fmt was inited before");
    return fail(FMT_E_INIT_TWICE);
  }
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cm);
  if (mtx <= 0) {
    printk("TSRA isodemux fmt can't create mutex");
    return fail(FMT_E_MUTEX);
  }
  void* table = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &table, MW_MPL_NO_RAW, g_mod.max_ctx * ISODEMUX_CTX_SIZE) != 0) {
    del_mtx(mtx);
    printk("FMT: allocate isodemux fmt contex fail");
    return fail(FMT_E_ALLOC);
  }
  void* info = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &info, MW_MPL_NO_RAW, ISODEMUX_UDTA_INFO_MAX * sizeof(iso_udta_info_t)) != 0) {
    mw_mpl_rel(MW_POOL_GENERAL, table);
    del_mtx(mtx);
    printk("FMT: allocate isodemux fmt udta_info fail");
    return fail(FMT_E_ALLOC);
  }
  std::memset(table, 0, g_mod.max_ctx * ISODEMUX_CTX_SIZE);
  std::memset(info, 0, ISODEMUX_UDTA_INFO_MAX * sizeof(iso_udta_info_t));
  g_mod.ctx_table = static_cast<uint8_t*>(table);
  g_mod.udta_info = static_cast<iso_udta_info_t*>(info);
  g_mod.mutex = int16_t(mtx);
  g_mod.cursor = 0;
  // These three settings are overwritten here, so values set before init do not survive it;
  // max_ctx does.
  g_mod.note_box = ISODEMUX_NOTE_DEFAULT;
  g_mod.wide_1440 = 1;
  g_mod.thm_type = 2;
  return 0;
}

int fmt_isodemux_set(FMT_CONTEXT* h, uint32_t id, mw_arg value) {
  if (h != nullptr) return fail(FMT_E_UNKNOWN);
  lock_t lock(g_mod.mutex);
  switch (id) {
    case MW_FMT_MAX_CONTEXTS: {
      const uint32_t n = uint32_t(value);
      // An unchanged count returns before any allocation, which keeps the present table and its
      // contexts.
      if (n == g_mod.max_ctx) {
        printk("FMT: private ctx max == vp == %u. Ignore.", unsigned(n));
        return 0;
      }
      if (n == 0) return fail(FMT_E_UNKNOWN);
      void* table = nullptr;
      if (mw_mpl_get(MW_POOL_GENERAL, &table, MW_MPL_NO_RAW, n * ISODEMUX_CTX_SIZE) != 0) {
        printk("FMT: allocate isodemux fmt context fail");
        return fail(FMT_E_REALLOC);
      }
      // The new table is taken first, so that a failure keeps the old one.
      if (g_mod.ctx_table) mw_mpl_rel(MW_POOL_GENERAL, g_mod.ctx_table);
      // Nothing is copied across: the new contexts start zeroed, and pointers into the old table
      // are no longer valid.
      std::memset(table, 0, n * ISODEMUX_CTX_SIZE);
      g_mod.ctx_table = static_cast<uint8_t*>(table);
      g_mod.max_ctx = n;
      // A position kept from a larger table could lie beyond a smaller one.
      g_mod.cursor = 0;
      return 0;
    }
    case MW_FMT_ISO_WIDE_1440: g_mod.wide_1440 = uint8_t(value); return 0;
    case MW_FMT_ISO_THM_SEARCH_TYPE:
      if (value == 1 || value == 2)
        g_mod.thm_type = uint8_t(value);
      else
        printk("isodemux cannot support thm time search frametype 0x%x", unsigned(value));
      // An unsupported value also returns 0; the old setting stays and only the log tells.
      return 0;
    default: return fail(FMT_E_UNKNOWN);
  }
}

int fmt_isodemux_get(FMT_CONTEXT* h, uint32_t id, void* out) {
  if (h != nullptr) return fail(FMT_E_UNKNOWN);
  lock_t lock(g_mod.mutex);
  switch (id) {
    // The count is the return value itself and out is not touched, unlike the two settings below.
    case MW_FMT_MAX_CONTEXTS: return int(g_mod.max_ctx);
    case MW_FMT_ISO_WIDE_1440:
      if (out == nullptr) return -1;
      *static_cast<uint32_t*>(out) = g_mod.wide_1440;
      return 0;
    case MW_FMT_ISO_THM_SEARCH_TYPE:
      if (out == nullptr) return -1;
      *static_cast<uint32_t*>(out) = g_mod.thm_type;
      return 0;
    default: return fail(FMT_E_UNKNOWN);
  }
}

int fmt_isodemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h != nullptr) {
    printk("ISODEMUX fmt_isodemux_func() no such command 0x%x", unsigned(code));
    return fail(FMT_E_UNKNOWN);
  }
  switch (code) {
    case MW_FMT_CHECK_EXT: {
      const char16_t* ext = fmt_get_extension(reinterpret_cast<const char16_t*>(param));
      if (ext == nullptr || ext[0] == 0) return -1;
      // The camera records 3GP too: it plays like MP4. An M4A sound file
      // is parsed into its cached audio context.
      static const char16_t* const kExt[] = {u"MP4", u"MOV", u"3GP", u"M4A"};
      // The length test makes the prefix match a whole-word match, so "MP42" is not taken for
      // "MP4".
      for (const char16_t* e : kExt)
        if (wstr_len(ext) == wstr_len(e) && wstr_casecmp_prefix(ext, e) == 0) return 1;
      return -1;
    }
    case MW_FMT_GET_KIND: return FMT_CAP_DEMUX;
    case MW_FMT_ISO_SET_NOTE_BOX: {
      lock_t lock(g_mod.mutex);
      g_mod.note_box = uint32_t(param);
      return 0;  // stored: success
    }
    case MW_FMT_SET_ISO_UDTA_INFO_PARAM: {
      const auto* body = reinterpret_cast<const iso_udta_info_t*>(param);
      // The table pointer is null until init has run.
      if (body == nullptr || g_mod.udta_info == nullptr) return -1;
      lock_t lock(g_mod.mutex);
      for (uint32_t i = 0; i < ISODEMUX_UDTA_INFO_MAX; ++i) {
        if (g_mod.udta_info[i].used) continue;
        g_mod.udta_info[i] = *body;
        // Set after the copy, because a caller's entry with used at 0 would leave the place free
        // for the next call to overwrite.
        g_mod.udta_info[i].used = 1;
        return 0;
      }
      printk("fmt_isodemux_set(): MW_FMT_SET_ISO_UDTA_INFO_PARAM failed!!!");
      return -1;
    }
    default: printk("ISODEMUX fmt_isodemux_func() no such command 0x%x", unsigned(code)); return fail(FMT_E_UNKNOWN);
  }
}

// With N = 3 and idr_interval = 5, speeds up to 3 give 2, speeds 4 to 14 give 0, and 15 upwards
// gives 1. Speed 1 gives 2 even when N is 0.
uint32_t fmt_isodemux_speed_frame_type(const fmt_movie_t* m, uint32_t speed) {
  if (speed == 1 || speed <= m->N) return 2;
  return uint32_t(m->N) * m->idr_interval <= speed ? 1 : 0;
}
