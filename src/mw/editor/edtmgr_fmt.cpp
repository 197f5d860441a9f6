// The editor manager's format helpers: free space, the demuxing and the
// editing format of a path, a sub-command through the editing format, the
// extension of a new name, the merge check and the touch of a name.
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/avi/aviedit.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// Gives the editor short calls into the format, stream and DCF modules, packing arguments into the
// request records those modules take. An editing sub-command goes from a path to a format ID, from
// there to its descriptor, and then into the descriptor's process function. The merge check joins
// several helpers: companion files first, then the format and stream lookups, then the facts of
// both movies and their comparison. Its -5 and -6 results are the codes edtmgr_result_msg
// translates.
constexpr uint32_t kCorFile = DMF_DCF_GET_COR_FILE;

void text(const char16_t* p, char* out, uint32_t n) {
  // A character outside ASCII becomes one question mark per UTF-16 unit, so a surrogate pair
  // prints as two.
  uint32_t i = 0;
  for (; p && p[i] && i + 1 < n; ++i) out[i] = p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
  out[i] = 0;
}

}  // namespace

int edtmgr_get_free_space() {
  const int root = mw_get_root();
  if (root < 0) return 0;
  // The drive letter comes from the root number: 0 is 'A' and 2 is 'C'. No root or a failed query
  // counts as no space, so callers never see a negative value.
  const int kb = mw_get_free_space('A' + root);
  return kb > 0 ? kb : 0;
}

int edtmgr_find_format(const char16_t* path, int* id, int* kind) {
  // The command has one word for its results, so both output pointers travel in this record.
  FMT_FIND_DEMUX_OUT out{id, kind};
  return QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(path)) == 0 ? 0 : -1;
}

int edtmgr_find_edit_format(const char16_t* path, uint32_t mask, int* id) {
  FMT_FIND_CAPS_REQ req{path, mask};
  return QMV_format_cmd(MW_FMT_FIND_FORMAT, mw_arg_of(id), mw_arg_of(&req)) == 0 ? 0 : -1;
}

int edtmgr_edit_process_mask(const char16_t* path, uint32_t mask, uint32_t sub, mw_arg param, mw_arg extra) {
  int id = -1;
  const FMT_DESC* d = nullptr;
  // The order matters: the ID found first is the key for fetching the descriptor, and the
  // descriptor must be there before its process pointer is tested.
  if (edtmgr_find_edit_format(path, mask, &id) != 0 || QMV_format_cmd(MW_FMT_GET, id, mw_arg_of(&d)) != 0 ||
      d == nullptr || d->process == nullptr) {
    char name[EDT_PATH_UNITS];
    text(path, name, sizeof name);
    printk("edtmgr_edit_process(): no editing format for %s", name);
    return -1;
  }
  // No format context is opened for editing, so process gets null and must work from its
  // parameters alone.
  return d->process(nullptr, sub, param, extra);
}

int edtmgr_edit_process(const char16_t* path, uint32_t sub, mw_arg param, mw_arg extra) {
  return edtmgr_edit_process_mask(path, FMT_CAP_EDIT, sub, param, extra);
}

int edtmgr_get_media_info(const FMT_DESC* desc, void* movie, uint32_t stream_id, uint32_t stream_id2) {
  // The request lives on this stack frame, so it is valid just until the command returns.
  FMT_MEDIA_INFO_REQ req{desc, movie, stream_id, stream_id2};
  return QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&req), 0);
}

int edtmgr_get_media_info_fmt(const FMT_DESC* desc, void* movie, void* ref, uint32_t stream_id) {
  FMT_MEDIA_INFO_FMT_REQ req{movie, mw_arg_of(ref), stream_id};
  QMV_format_cmd(MW_FMT_MEDIA_INFO_FMT, mw_arg_of(desc), mw_arg_of(&req));
  // The module's answer is not passed on; the return value says nothing about success.
  return 0;
}

int edtmgr_format_calc(uint32_t code, const void* movie, uint64_t number, uint64_t* out) {
  // The code selects the calculation, and the 64-bit result comes back through out rather than as
  // the return value.
  FMT_FRAME_TIME_REQ req{static_cast<const FMT_MOVIE_CTX*>(movie), number, out};
  return QMV_format_cmd(code, mw_arg_of(&req), 0);
}

int edtmgr_set_format(const char16_t* path, char16_t* ext) {
  static const char* const kExt[] = {"MP4", "MOV", "m2ts", "MTS", "AVI", "M4A"};
  const char16_t* dot = path;
  while (*dot && *dot != u'.') ++dot;
  if (*dot == u'.') {
    ++dot;
    for (const char* e : kExt) {
      const uint32_t n = static_cast<uint32_t>(std::strlen(e));
      bool same = true;
      // The comparison is case-sensitive: "MP4" matches and "mp4" does not. It stops at the first
      // difference, so a short extension is not read beyond its terminator.
      for (uint32_t i = 0; i < n && same; ++i) same = dot[i] == static_cast<char16_t>(e[i]);
      if (!same) continue;
      printk("edtmgr_set_format(): %s", e);
      // The longest entry, m2ts, needs five units in ext with its terminator.
      for (uint32_t i = 0; i < n; ++i) ext[i] = static_cast<char16_t>(e[i]);
      ext[n] = 0;
      return 0;
    }
  }
  char name[EDT_PATH_UNITS];
  text(path, name, sizeof name);
  // For an unknown extension ext keeps what the caller had in it, and the return value is 0 as
  // well.
  printk("edtmgr_set_format(): Unknown format: %s", name);
  return 0;
}

int edtmgr_touch_file(const char16_t* path) {
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0) {
    FF_FILE* f = ff_fopen(path, "r");
    if (f != nullptr) ff_fclose(f);
  }
  return 0;
}

int edtmgr_check_merge_files(const char16_t* a, const char16_t* b, uint32_t stream_id, uint32_t stream_id2) {
  (void)stream_id2;
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), 2};
  char16_t ca[EDT_PATH_UNITS] = {}, cb[EDT_PATH_UNITS] = {};
  const mw_arg qa[4] = {9, mw_arg_of(ca), EDT_PATH_UNITS, mw_arg_of(a)};
  const mw_arg qb[4] = {9, mw_arg_of(cb), EDT_PATH_UNITS, mw_arg_of(b)};
  const int ra = mw_dmf_cmd(kCorFile, mw_arg_of(&h), mw_arg_of(qa));
  const int rb = mw_dmf_cmd(kCorFile, mw_arg_of(&h), mw_arg_of(qb));
  // Either both movies have a companion file or neither has; how many there are makes no
  // difference.
  if ((ra > 0) != (rb > 0)) {
    printk("edtmgr_check_merge_files(): Small files of 2 candidates are mismatched!!");
    return -5;
  }
  const STREAM_DESC* s = nullptr;
  // Static storage is shared between calls: a later call overwrites these facts, so two tasks must
  // not run this check at the same time.
  static iso_edit_facts_t fa, fb;
  int id = -1, kind = 0;
  // The ID and kind are thrown away; the lookups just prove that both paths have a usable format.
  if (edtmgr_find_format(a, &id, &kind) != 0 || edtmgr_find_format(b, &id, &kind) != 0 ||
      mw_stream_cmd(MW_STREAM_GET, stream_id, mw_arg_of(&s)) != 0 || s == nullptr ||
      edtmgr_movie_facts(s, a, &fa) != 0 || edtmgr_movie_facts(s, b, &fb) != 0) {
    printk("edtmgr_check_merging_files(): Can not find usable format.");
    return -1;
  }
  return edtmgr_compare_movies(&fa, &fb, "edtmgr_check_merge_files()");
}

int edtmgr_movie_facts(const STREAM_DESC* s, const char16_t* path, iso_edit_facts_t* f) {
  const char16_t* x = fmt_get_extension(path);
  // OR with 0x20 folds ASCII capitals to small letters, so "AVI" and "avi" both match. The final
  // zero test refuses longer extensions, and a short one fails at its terminator. Whatever is not
  // AVI goes to the ISO reader.
  const bool avi = x != nullptr && (x[0] | 0x20) == u'a' && (x[1] | 0x20) == u'v' && (x[2] | 0x20) == u'i' && x[3] == 0;
  return avi ? avi_edit_movie_facts(s, path, f) : iso_edit_movie_facts(s, path, f);
}

int edtmgr_compare_movies(const iso_edit_facts_t* fa, const iso_edit_facts_t* fb, const char* who) {
  if (fa->width != fb->width || fa->height != fb->height || fa->clock != fb->clock ||
      fa->frame_tick != fb->frame_tick || fa->M != fb->M || fa->N != fb->N || fa->mode != fb->mode ||
      fa->sps_len != fb->sps_len || std::memcmp(fa->sps, fb->sps, fa->sps_len) != 0) {
    printk("%s: Video context of 2 candidates are not the same!!", who);
    return -5;
  }
  // Audio is looked at after video has matched, so movies that differ in both report -5.
  if (fa->audio_channels != fb->audio_channels || fa->audio_rate != fb->audio_rate ||
      fa->audio_type != fb->audio_type) {
    printk("%s: Audio context of 2 candidates are not the same!!", who);
    return -6;
  }
  return 0;
}
