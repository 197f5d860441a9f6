// Finding a format implementation by file name, and the media kind of a name.
#include "src/mw/formats/fmt_lookup.h"

#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"

namespace {

// The extension of a name: the units after its last '.', NULL when it has none.
const char16_t* extension_of(const char16_t* name) {
  int n = wstr_len(name);
  for (int i = n - 1; i >= 0; --i)
    if (name[i] == u'.') return name + i + 1;
  return nullptr;
}

}  // namespace

int fmt_find_by_caps(const char16_t* name, uint32_t mask, int* out_index, int* out_kind) {
  // The count is read again before each implementation.
  for (uint32_t i = 0; i < mw_registry.format_count; ++i) {
    const FMT_DESC* f = mw_registry.format[i];
    if (f == nullptr || f->func == nullptr) continue;
    int caps = f->func(nullptr, MW_FMT_GET_KIND, 0);
    if (caps == -1 || (static_cast<uint32_t>(caps) & mask) == 0) continue;
    int kind = f->func(nullptr, MW_FMT_CHECK_EXT, mw_arg_of(name));
    if (kind == -1) continue;
    if (out_index != nullptr) *out_index = static_cast<int>(i);
    if (out_kind != nullptr) *out_kind = kind;
    return 0;
  }
  return -1;
}

int fmt_find_demuxer(const char16_t* name, int* out_index, int* out_kind) {
  return fmt_find_by_caps(name, FMT_CAP_DEMUX, out_index, out_kind);
}

int fmt_is_playlist_name(const char16_t* name) {
  const char16_t* ext = extension_of(name);
  if (ext == nullptr || ext[0] == 0) return 0;
  return (wstr_casecmp_prefix(ext, u"PLS") == 0 || wstr_casecmp_prefix(ext, u"MPL") == 0) ? 1 : 0;
}

int fmt_get_media_type(const char16_t* name) {
  if (fmt_is_playlist_name(name)) return FMT_MEDIA_PLAYLIST;
  int index = 0, kind = FMT_MEDIA_NONE;
  if (fmt_find_demuxer(name, &index, &kind) != 0) return FMT_MEDIA_NONE;
  return kind;
}
