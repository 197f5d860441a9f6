// The record application's unsaved-movie recovery (see app_recover.h).
//
// The path comes from a file on the storage: it is taken only when it ends
// with a NUL inside the 512-byte header, begins with a drive letter and
// ':' and '\', and ends in one of the movie extensions, before the editor
// is given it.
#include "src/app/record/app_recover.h"

#include <string.h>

#include "src/app/framework/app_msg.h"
#include "src/app/record/app_mux_format.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/idx_raw.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/system/mw_system.h"

mw_arg app_editor_ids[2] = {static_cast<mw_arg>(-1), static_cast<mw_arg>(-1)};

namespace {

constexpr uint32_t kBlock = 512;
// The index commands: a slot's region freed, a slot's implementation, and
// the index deleted by writing every region closed (the start-up check
// then finds no unsaved movie); 0xb4001003 is the registry's clearing of
// an implementation's cell in this middleware, not a deletion.
constexpr uint32_t kPathChars = kBlock / 2;

struct Ext {
  const char16_t* name;
  int family;  // 0 the MP4 family, 1 the TS family
};
constexpr Ext kExts[] = {{u"MP4", 0}, {u"MOV", 0},  {u"3GP", 0}, {u"AVI", 0},
                         {u"TS", 1},  {u"M2TS", 1}, {u"MTS", 1}, {u"M4A", 0}};

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// n characters of ext equal to name (letter case ignored).
bool same(const char16_t* ext, uint32_t n, const char16_t* name) {
  uint32_t i = 0;
  while (i < n && name[i] != 0 && upper(ext[i]) == name[i]) ++i;
  return i == n && name[i] == 0;
}

// The family of an extension, -1 for none.
int family_of(const char16_t* ext, uint32_t n) {
  for (const Ext& e : kExts)
    if (same(ext, n, e.name)) return e.family;
  return -1;
}

// The index slot's header into block: 0, or -1. The access ends with the
// index's own command (its region freed, the header left as it is: a
// close would mark the index finished, and the editor could no longer
// rebuild the movie from it); with delete_after it is closed and the
// index deleted.
int read_header(uint32_t slot, uint8_t* block, bool delete_after) {
  const MW_INDEX_OPS* ops = nullptr;
  if (mw_index_cmd(MW_INDEX_GET, slot, mw_arg_of(&ops)) < 0 || ops == nullptr) return -1;
  INDEX_CONTEXT* ctx = mw_index_context_get();
  if (ctx == nullptr) return -1;
  int r = -1;
  if (ops->open != nullptr && ops->open(ctx, 0, 1) >= kBlock) {
    r = block != nullptr && ops->read != nullptr ? ops->read(ctx, 0, kBlock, block) : 0;
    if (delete_after) {
      if (ops->close != nullptr) ops->close(ctx);
    } else if (ops->cmd != nullptr) {
      ops->cmd(MW_INDEX_FREE, slot, 0);
    }
  }
  mw_index_context_release(ctx);
  if (delete_after) mw_index_cmd(MW_INDEX_RESET, slot, 0);
  mw_index_cmd(MW_INDEX_FREE, slot, 0);
  return r;
}

}  // namespace

extern "C" {

const uint8_t* app_recover_header_path(const uint8_t* block, uint32_t* length) {
  uint32_t version;
  memcpy(&version, block, 4);
  const uint32_t at = version == FMT_KIND_MOVIE ? 0x28 : 0x1c;
  uint32_t n = 0;
  for (uint32_t i = at; i + 1 < kBlock; i += 2, ++n)
    if ((block[i] | block[i + 1] << 8) == 0) {
      if (n == 0) return nullptr;
      if (length != nullptr) *length = n;
      return block + at;
    }
  return nullptr;
}

int app_video_unsaved_movie_recover(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_video_unsaved_movie_recover()");
  mw_index_cmd(MW_INDEX_FREE, 0, 0);
  mw_index_cmd(MW_INDEX_FREE, 1, 0);
  MW_MPL_REQ req{nullptr, reinterpret_cast<void*>(-1), kBlock};
  const int heap = QMV_system_cmd(MW_SYS_MPL_GET, 1, mw_arg_of(&req));
  if (heap != 0 || req.block == nullptr) {
    printk("app_video_unsaved_movie_recover(): Cannot get HEAP for r_movie");
    app_msg_send(EDT_MSG_FAILED);
    return heap != 0 ? heap : -1;
  }
  uint8_t* block = static_cast<uint8_t*>(req.block);
  memset(block, 0, kBlock);
  const uint32_t slot = static_cast<uint32_t>(QMV_recorder_cmd(MW_REC_GET_STREAM_FLAG_1, app_rec_ids.movie, 0)) & 0xffu;
  int result = -1;
  uint32_t n = 0;
  const uint8_t* raw = read_header(slot, block, false) == 0 ? app_recover_header_path(block, &n) : nullptr;
  // The path as characters, terminated (it ends inside the block).
  char16_t path[kPathChars];
  for (uint32_t i = 0; raw != nullptr && i <= n && i < kPathChars; ++i)
    path[i] = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  int dot = -1;
  if (raw != nullptr)
    for (int i = static_cast<int>(n) - 1; i > 0 && dot < 0; --i)
      if (path[i] == u'.') dot = i;
  if (raw == nullptr) {
    printk("app_video_unsaved_movie_recover(): no movie path in the index header");
    app_msg_send(EDT_MSG_FAILED);
  } else if (dot > 0) {
    const int fam = family_of(path + dot + 1, n - static_cast<uint32_t>(dot) - 1);
    const bool drive = n >= 3 && upper(path[0]) >= u'A' && upper(path[0]) <= u'Z' && path[1] == u':' &&
                       (path[2] == u'\\' || path[2] == u'/');
    if (fam < 0 || !drive) {
      app_msg_send(EDT_MSG_FAILED);
      printk("app_video_unsaved_movie_recover(): unknown extension!");
    } else {
      const mw_arg inst = app_editor_ids[fam];
      const uint32_t fio = static_cast<uint32_t>(app_rec_ids.io[APP_IO_FILE]);
      EDT_LIST_PARAM list{path, fio, fio};
      result = QMV_editor_cmd(MW_EDITOR_ADD_EDIT_LIST, inst, mw_arg_of(&list));
      if (result == -1) {
        // Refused: the index goes, so the same movie is not offered again.
        app_msg_send(EDT_MSG_FAILED);
        read_header(slot, nullptr, true);
      } else {
        QMV_editor_cmd(MW_EDITOR_RECOVER, inst, 0);
      }
    }
  }
  QMV_system_cmd(MW_SYS_MPL_REL, 1, mw_arg_of(block));
  return result;
}

int app_video_unsaved_movie_delete(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_video_unsaved_movie_delete()");
  mw_index_cmd(MW_INDEX_FREE, 0, 0);
  mw_index_cmd(MW_INDEX_FREE, 1, 0);
  MW_MPL_REQ req{nullptr, reinterpret_cast<void*>(-1), kBlock};
  const int heap = QMV_system_cmd(MW_SYS_MPL_GET, 1, mw_arg_of(&req));
  if (heap != 0 || req.block == nullptr) {
    printk("app_video_unsaved_movie_delete(): Cannot get HEAP for r_movie");
    app_msg_send(EDT_MSG_FAILED);
    return heap != 0 ? heap : -1;
  }
  uint8_t* block = static_cast<uint8_t*>(req.block);
  memset(block, 0, kBlock);
  const uint32_t slot = static_cast<uint32_t>(QMV_recorder_cmd(MW_REC_GET_STREAM_FLAG_1, app_rec_ids.movie, 0)) & 0xffu;
  uint32_t n = 0;
  const uint8_t* raw = read_header(slot, block, false) == 0 ? app_recover_header_path(block, &n) : nullptr;
  int result = -1;
  if (raw != nullptr) {
    char16_t path[kPathChars];
    for (uint32_t i = 0; i <= n && i < kPathChars; ++i)
      path[i] = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    int dot = -1;
    for (int i = static_cast<int>(n) - 1; i > 0 && dot < 0; --i)
      if (path[i] == u'.') dot = i;
    const uint32_t type = dot > 0 && same(path + dot + 1, n - static_cast<uint32_t>(dot) - 1, u"M4A") ? 1u : 2u;
    const int drive = QMV_system_cmd(MW_SYS_GET_ROOT, 0, 0);
    const uint32_t a[2] = {static_cast<uint32_t>(drive), type};
    const mw_arg b[2] = {type, mw_arg_of(path)};
    mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(a), mw_arg_of(b));
    mw_index_cmd(MW_INDEX_RESET, 0, 0);
    result = 0;
  }
  QMV_system_cmd(MW_SYS_MPL_REL, 1, mw_arg_of(block));
  return result;
}

}  // extern "C"
