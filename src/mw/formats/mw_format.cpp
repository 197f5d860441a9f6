// Format command entry, general functions and format contexts.
#include "src/mw/formats/mw_format.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/fmt_track.h"
#include "src/mw/formats/fmt_lookup.h"
#include "src/mwcore/mw_kind.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"

namespace {

FMT_CONTEXT contexts[MW_FORMAT_CONTEXTS];
uint8_t context_used[MW_FORMAT_CONTEXTS];

const mw_kind<FMT_DESC> format_kind = {&mw_registry.format_count, mw_registry.format, MW_MAX_FORMATS, "format"};

// 0xb30012xx: a command for one implementation, through its func.
int impl_command(uint32_t code, mw_arg id, mw_arg param) {
  const FMT_DESC* f = id < mw_registry.format_count ? mw_registry.format[id] : nullptr;
  if (f == nullptr || f->func == nullptr) {
    printk("Format: Cannot handle cmd 0x%x, the func is NULL. Please CREATE it.", static_cast<unsigned>(code));
    return 0;
  }
  return f->func(nullptr, code, param);
}

int set_or_get(bool set, mw_arg id, const MW_PARAM_REC* rec) {
  const FMT_DESC* f = mw_kind_lookup(format_kind, id);
  if (f == nullptr || rec == nullptr) return -1;
  FMT_CONTEXT* h = mw_ptr<FMT_CONTEXT>(rec->handle);
  auto pid = static_cast<uint32_t>(rec->id);
  if (set) return f->set != nullptr ? f->set(h, pid, rec->value) : -1;
  return f->get != nullptr ? f->get(h, pid, mw_ptr<void>(rec->value)) : -1;
}

}  // namespace

int QMV_format_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case mw_cmd(MW_MOD_FORMAT, MW_REG_REGISTER): return fmt_register(mw_ptr<const FMT_DESC>(p1), mw_ptr<int>(p2));
    case mw_cmd(MW_MOD_FORMAT, MW_REG_GET): return fmt_get_impl(p1, mw_ptr<const FMT_DESC*>(p2));
    case mw_cmd(MW_MOD_FORMAT, MW_REG_CLEAR): return mw_kind_clear_cell(p1);
    case mw_cmd(MW_MOD_FORMAT, MW_REG_SET_PARAM): return fmt_impl_set(p1, mw_ptr<const MW_PARAM_REC>(p2));
    case mw_cmd(MW_MOD_FORMAT, MW_REG_GET_PARAM): return fmt_impl_get(p1, mw_ptr<const MW_PARAM_REC>(p2));
    default: break;
  }
  if (mw_code_module(code) == MW_MOD_FORMAT && mw_code_class(code) == MW_CLASS_CMD) {
    if (mw_code_group(code) == 1) return mw_format_func(code, p1, p2);
    if (mw_code_group(code) == 2) return impl_command(code, p1, p2);
  }
  printk("Format: Unknown cmd 0x%x", static_cast<unsigned>(code));
  return -1;
}

int mw_format_func(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MW_FMT_FIND_DEMUX: {
      auto* out = mw_ptr<const FMT_FIND_DEMUX_OUT>(p1);
      int id = 0, kind = 0;
      if (out == nullptr || fmt_find_demuxer(mw_ptr<const char16_t>(p2), &id, &kind) != 0) return -1;
      if (out->id != nullptr) *out->id = id;
      if (out->kind != nullptr) *out->kind = kind;
      return 0;
    }
    case MW_FMT_FIND_FORMAT: {
      auto* req = mw_ptr<const FMT_FIND_CAPS_REQ>(p2);
      int id = 0;
      if (req == nullptr || fmt_find_by_caps(req->name, req->mask, &id) != 0) return -1;
      if (p1 != 0) *mw_ptr<int>(p1) = id;
      return 0;
    }
    case MW_FMT_MEDIA_TYPE:
      if (p1 == 0) return -1;
      *mw_ptr<int>(p1) = fmt_get_media_type(mw_ptr<const char16_t>(p2));
      return 0;
    case MW_FMT_CONTEXT_GET: {
      FMT_CONTEXT* ctx = fmt_context_get();
      if (p1 != 0) *mw_ptr<FMT_CONTEXT*>(p1) = ctx;
      return ctx != nullptr ? 0 : -1;
    }
    case MW_FMT_CONTEXT_RELEASE: return fmt_context_release(mw_ptr<FMT_CONTEXT>(p1));
    case MW_FMT_CREATE_CACHE: {
      const auto* counts = mw_ptr<const FMT_CACHE_COUNTS>(p1);
      if (counts == nullptr) printk("MW_FORMAT_CREATE_CACHE: param1 is NULL, assign default value.");
      return fmt_create_cache(counts);
    }
    case MW_FMT_MOVIE_CONTEXT:
    case MW_FMT_IMAGE_CONTEXT:
    case MW_FMT_AUDIO_CONTEXT: {
      const auto* url = mw_ptr<const char16_t>(p2);
      void* ctx = code == MW_FMT_MOVIE_CONTEXT   ? static_cast<void*>(fmt_get_movie_context(url))
                  : code == MW_FMT_IMAGE_CONTEXT ? static_cast<void*>(fmt_get_image_context(url))
                                                 : static_cast<void*>(fmt_get_audio_context(url));
      if (p1 != 0) *mw_ptr<void*>(p1) = ctx;
      return ctx != nullptr ? 0 : -1;
    }
    case MW_FMT_MEDIA_INFO: {
      const auto* r = mw_ptr<const FMT_MEDIA_INFO_REQ>(p1);
      return r == nullptr ? -1 : fmt_get_media_info(r->fmt, r->media, r->src_stream, r->index_stream);
    }
    case MW_FMT_MEDIA_INFO_FMT: {
      const auto* r = mw_ptr<const FMT_MEDIA_INFO_FMT_REQ>(p2);
      return r == nullptr ? -1 : fmt_get_media_info_fmt(mw_ptr<const FMT_DESC>(p1), r->media, r->arg, r->src_stream);
    }
    case MW_FMT_LIST_FILE_INFO: return get_list_file_info(mw_ptr<const FMT_FILE_INFO_REQ>(p1));
    case MW_FMT_CACHE_CLEAR: return fmt_cache_clear(static_cast<uint32_t>(p2));
    case MW_FMT_CACHE_COUNTS: {
      auto* out = mw_ptr<uint32_t>(p1);
      FMT_CACHE_COUNTS c{};
      if (fmt_cache_info(&c) != 0) return -1;
      if (out != nullptr) out[0] = c.movie, out[1] = c.image, out[2] = c.audio;
      return 0;
    }
    case MW_FMT_FRAME_CLASS: return fmt_frame_class(mw_ptr<const bits_info_t>(p1));
    case MW_FMT_REC_CALC: {
      const auto* r = mw_ptr<const FMT_REC_CALC_REQ>(p1);
      if (r == nullptr) return -1;
      const uint64_t v = REC_CALC(r->time, r->start, r->end, r->rate);
      if (p2 != 0) *mw_ptr<uint64_t>(p2) = v;  // the whole value; the result carries its low word
      return static_cast<int>(v);
    }
    case MW_FMT_STREAM_ALIGN: return fmt_stream_align(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
    case MW_FMT_FRAME_TICKS: return static_cast<int>(fmt_frame_duration(mw_ptr<const FMT_MOVIE_CTX>(p2)));
    case MW_FMT_FRAME_END_TIME:
    case MW_FMT_TICKS_FROM_FRAMES: {
      const auto* r = mw_ptr<const FMT_FRAME_TIME_REQ>(p1);
      if (r == nullptr || r->out == nullptr) return -1;
      *r->out = code == MW_FMT_FRAME_END_TIME
                    ? fmt_frame_to_time(r->mc, r->n)
                    : static_cast<uint64_t>(fmt_ticks_from_frames(r->mc, static_cast<int64_t>(r->n)));
      return 0;
    }
    case MW_FMT_FIT_SIZE: {
      const auto* r = mw_ptr<const FMT_FIT_REQ>(p1);
      return r == nullptr ? -1 : static_cast<int>(fmt_fit_size(r->value, r->limit, r->unit, r->size));
    }
    default: printk("mw_format_func(): Unknown general func cmd 0x%x", static_cast<unsigned>(code)); return -1;
  }
}

FMT_CONTEXT* fmt_context_get() {
  for (uint32_t i = 0; i < MW_FORMAT_CONTEXTS; ++i) {
    if (context_used[i] == 0) {
      context_used[i] = 1;
      return &contexts[i];
    }
  }
  printk("OUT OF FORMAT_CONTEXT");
  return nullptr;
}

int fmt_context_release(FMT_CONTEXT* ctx) {
  for (uint32_t i = 0; i < MW_FORMAT_CONTEXTS; ++i) {
    if (ctx == &contexts[i]) {
      context_used[i] = 0;
      return 0;
    }
  }
  printk("format context release fail");
  return -1;
}

int fmt_register(const FMT_DESC* table, int* id) { return mw_kind_register(format_kind, table, id, false); }

int fmt_get_impl(mw_arg id, const FMT_DESC** out) {
  const FMT_DESC* f = mw_kind_lookup(format_kind, id);
  if (f == nullptr) return -1;
  if (out != nullptr) *out = f;
  return 0;
}

int fmt_impl_set(mw_arg id, const MW_PARAM_REC* rec) { return set_or_get(true, id, rec); }
int fmt_impl_get(mw_arg id, const MW_PARAM_REC* rec) { return set_or_get(false, id, rec); }

void mw_format_reset() {
  std::memset(contexts, 0, sizeof contexts);
  std::memset(context_used, 0, sizeof context_used);
}

void* fmt_module_table(uint32_t n, uint32_t rec_size) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, n * rec_size) != 0) return nullptr;
  std::memset(block, 0, n * rec_size);
  return block;
}

int fmt_module_start(FMT_MODULE_STATE* mod, uint32_t rec_size, const char* name, const char* tag,
                     uint32_t table_error) {
  if (mod->initialised) {
    printk("TSRA %s was inited before", name);
    mw_msgmgr_post(FMT_E_INIT_TWICE, 0, 0);
    return -1;
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("TSRA %s can't create mutex", name);
    mw_msgmgr_post(FMT_E_MUTEX, 0, 0);
    return -1;
  }
  mod->mutex = static_cast<int16_t>(mtx);
  mod->table = fmt_module_table(mod->max, rec_size);
  if (mod->table == nullptr) {
    printk("%s: allocate context fail", tag);
    mw_msgmgr_post(table_error, 0, 0);
    return -1;
  }
  mod->initialised = 1;
  return 0;
}
