// The movie's thumbnail companion. With a thumbnail kind set (set-up byte
// B: 1 a "THM" file beside the movie, 2 the thumbnail kept in the movie
// itself) the movie start asks the DSP for a picture in video of the
// movie's first pictures; the mux side writes its 160 x 120 thumbnail as
// the movie's "THM" companion (the DCF object's name with the THM
// extension). The companion lives and dies with its movie: the database
// deletes it with the movie, a movie cut by a power loss keeps it for the
// recovered movie, and a movie that could not be kept takes it with it.
// Kind 2 and the thumbnail-movie stop fold it at the stop: the movie's
// editing format writes it into the movie's thumbnail box and the file
// goes; a movie that has no room for it keeps it beside it.
//
// Runs on the State Transition Manager's task. Every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_mmgr.h"

namespace {

constexpr uint32_t kTrackThm = 3;  // the type 8 record among the types 2, 7, 4, 8, 9
constexpr uint32_t kNameUnits = 64;
constexpr int32_t kOpenWaitMs = 3000;

bool thm_track(const rec_av_ctx_t* c) {
  const char16_t* n = c->track[kTrackThm].name;
  return n[0] == u'T' && n[1] == u'H' && n[2] == u'M' && n[3] == 0;
}

// Paths are UTF-16 for the file calls here, whatever the task's mode.
struct wide_paths {
  int was;
  wide_paths() : was(fs_get_codemode()) { fs_set_codemode(1); }
  ~wide_paths() { fs_set_codemode(was); }
};

bool file_exists(const char16_t* path) {
  wide_paths w;
  uint8_t attr = 0;
  return ff_getattr(path, &attr) == 0;
}

// The companion goes into the movie through the movie's editing format.
// 0, or -1 when no format takes it (the movie has no thumbnail box, or one
// too small).
int into_movie(const rec_av_ctx_t* c, const char16_t* movie, const char16_t* thm) {
  int id = -1;
  const FMT_DESC* d = nullptr;
  const FMT_FIND_CAPS_REQ find{movie, FMT_CAP_EDIT};
  if (QMV_format_cmd(MW_FMT_FIND_FORMAT, mw_arg_of(&id), mw_arg_of(&find)) != 0 ||
      QMV_format_cmd(MW_FMT_GET, static_cast<mw_arg>(id), mw_arg_of(&d)) != 0 || d == nullptr || d->process == nullptr)
    return -1;
  const EDT_THM_REQ q{EDT_THM_FROM_FILE, movie, c->track[kTrackThm].stream, 0, thm};
  if (d->open != nullptr) d->open(nullptr);
  const int r = d->process(nullptr, EDT_PROC_UPDATE_THUMBNAIL, mw_arg_of(&q), 0);
  if (d->close != nullptr) d->close(nullptr);
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&d), 0);
  return r == 0 ? 0 : -1;
}

}  // namespace

void rec_thm_start(rec_av_ctx_t* c) {
  c->enc->obj[0] = 0;
  if (c->setup_byte_b == 0) return;
  if (!thm_track(c)) {
    printk("no support REC_THM_MOVIE");
    return;
  }
  // The DSP takes a picture in video only while it encodes, and the
  // companion is named after the movie: the picture is asked for once the
  // movie's file is open (its first pictures; a file that does not open
  // within the wait is told by the mux side).
  const int slot = c->movie[0].slot;
  if (slot < 0 || recorder_mmgr_poll_flags(MMGR_FLG_OPENED, slot, kOpenWaitMs) != 0) {
    printk("REC_state: the movie file did not open, no thumbnail");
    return;
  }
  const uint32_t obj = c->movie[0].video_obj;
  const uint32_t w = c->movie[0].width, h = c->movie[0].height;
  mmgr_image_req_t req{};
  req.iav_obj = obj;
  req.width = static_cast<uint16_t>(w);
  req.height = static_cast<uint16_t>(h);
  req.thumb_w = c->piv_w;
  req.thumb_h = c->piv_h;
  req.av_handle = c->hdr.index;
  req.format_id = static_cast<uint16_t>(c->track[kTrackThm].format);
  req.stream_id = static_cast<uint8_t>(c->track[kTrackThm].stream);
  req.mode = 0;
  req.pictures = 1;
  std::memcpy(req.name_par, c->track[kTrackThm].name, sizeof req.name_par);
  mmgr_init_piv(c->mux, c->hdr.pipe_id, &req, obj, 0);
  mw_mmgr_post(RMSG_START_PIV, 0, 0);
  const int r = rec_issue_piv(c, w, h, 1);
  if (r < 0) {
    printk("REC_state: the DSP took no thumbnail picture (%d)", r);
    mw_mmgr_post(RMSG_STOP_PIV, 0, 0);
    return;
  }
  c->piv_busy = 1;
  c->enc->obj[0] = 1;  // the encode configuration's PIV record is in use
}

int rec_thm_fold(rec_av_ctx_t* c) {
  if (!thm_track(c)) {
    printk("no support REC_THM_MOVIE");
    return -1;
  }
  const int root = mw_get_root();
  if (root < 0) {
    printk("REC: no card, the movie's thumbnail stays as it is");
    return -1;
  }
  DMF_ID_PARAM h{static_cast<uint32_t>(root), 2};
  char16_t movie[kNameUnits] = {}, thm[kNameUnits] = {};
  const mw_arg cur[3] = {2, mw_arg_of(movie), kNameUnits};
  if (mw_dmf_cmd(DMF_DCF_GET_CUR_FILE, mw_arg_of(&h), mw_arg_of(cur)) < 0 || movie[0] == 0) return -1;
  const mw_arg cor[5] = {6, mw_arg_of(thm), kNameUnits, mw_arg_of(movie), 0};
  if (mw_dmf_cmd(DMF_DCF_CREATE_COR_FILE, mw_arg_of(&h), mw_arg_of(cor)) < 0 || thm[0] == 0) return -1;
  if (!file_exists(thm)) return 0;
  if (into_movie(c, movie, thm) != 0) {
    printk("REC: the movie has no room for its thumbnail, the THM file stays beside it");
    return -1;
  }
  wide_paths w;
  if (ff_remove(thm) != 0) {
    printk("REC: the THM file could not be removed");
    return -1;
  }
  printk("REC: the thumbnail went into the movie");
  return 0;
}
