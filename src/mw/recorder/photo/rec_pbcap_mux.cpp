// The playback-capture kind's mux side: the image contexts of its pool
// (mmgr_init_capvpic) and its mux handler, which writes the picture the DSP
// coded from the played picture (main picture, thumbnail and screennail in
// the capture's JPEG object) into a new DCF JPEG object, or the thumbnail
// into the "THM" or "TDT" companion of the played movie, then deletes the
// JPEG object and reports the end of the capture.
//
// Runs on the Recorder Mux Manager's task; every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/img/manager/img_exif.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/photo/rec_pbcap.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/streams/mw_stream.h"

namespace {

constexpr uint32_t kDcfFail = 0x82;
constexpr int32_t kFlushMsPerPicture = 300;
constexpr int32_t kEventWaitMs = 100;

pbcap_mux_pool_t* pool_of(int handle) {
  pbcapture_private_context* c = rec_pbcap_ctx(handle);
  return c != nullptr ? c->mux : nullptr;
}

// A message to the instance's state handler (its pipeline only: the photo
// pipe has messages of the same codes).
void tell(uint8_t handle, uint32_t code, uint32_t param = 0) {
  const pbcapture_private_context* c = rec_pbcap_ctx(handle);
  if (c != nullptr) rec_stm_post(code, param, c->hdr.pipe_id);
}

// The end of a capture: the JPEG object deleted, the idle bit set, state
// 0, the context released.
void finish(mmgr_ctx_t* m) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  mmgr_image_close_stream(img);
  mmgr_image_release_format(m);
  if (img->iav_obj != 0) iavobj_delete(img->iav_obj);
  img->iav_obj = 0;
  const int slot = m->slot;
  m->state = 0;
  mmgr_simple_release(m);
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
}

// Drains what the capture left in the time its pictures allow, then ends
// it and tells the state machine.
void pbcap_flush(mmgr_ctx_t* m) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  SYSTIM t0{}, t{};
  get_tim(&t0);
  const int32_t allowed = static_cast<int32_t>(img->pictures != 0 ? img->pictures : 1) * kFlushMsPerPicture;
  for (;;) {
    get_tim(&t);
    if (static_cast<int32_t>(t.ltime - t0.ltime) > allowed) break;
    const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
    const uint32_t size = mmgr_desc_size(d);
    if (d == nullptr || size == 0) {
      iav_wait_event_b_dec(1, kEventWaitMs);
      continue;
    }
    iavobj_remove_next_frame(img->iav_obj);
    if (size == MMGR_DESC_END) break;
  }
  const uint8_t handle = m->handle;
  finish(m);
  tell(handle, PBCAP_STM_PIC_END);  // quiet contexts too: the kind goes back to state 0
}

// The picture's frames leave the object: up to and including the main
// picture (thumbnail, screennail, main).
void drop_picture(mmgr_image_ctx_t* img) {
  for (int k = 0; k < 3; ++k) {
    const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
    const uint32_t size = mmgr_desc_size(d);
    if (d == nullptr || size == 0 || size == MMGR_DESC_END) return;
    const uint32_t type = d->type();
    iavobj_remove_next_frame(img->iav_obj);
    if (type == 5) return;
  }
}

// Embed byte 2 with "THM": no companion file, the thumbnail goes into the
// played movie itself through the movie's editing format. 0 or -1.
int embed_thumbnail(mmgr_ctx_t* m) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  int id = -1;
  const FMT_DESC* d = nullptr;
  const FMT_FIND_CAPS_REQ find{img->file_name, FMT_CAP_EDIT};
  int r = -1;
  if (QMV_format_cmd(MW_FMT_FIND_FORMAT, mw_arg_of(&id), mw_arg_of(&find)) != 0 ||
      QMV_format_cmd(MW_FMT_GET, static_cast<mw_arg>(id), mw_arg_of(&d)) != 0 || d == nullptr ||
      d->process == nullptr) {
    printk("CAPVPIC: no format takes the thumbnail of the movie");
  } else {
    const EDT_THM_REQ q{EDT_THM_FROM_IMAGE, img->file_name, img->stream_id, img->iav_obj, nullptr, iavobj_frame_ops()};
    if (d->open != nullptr) d->open(nullptr);
    r = d->process(nullptr, EDT_PROC_UPDATE_THUMBNAIL, mw_arg_of(&q), 0);
    if (d->close != nullptr) d->close(nullptr);
  }
  drop_picture(img);
  if (r != 0) {
    printk("CAPVPIC: the thumbnail did not go into the movie (%d)", r);
    tell(m->handle, PBCAP_STM_WRITE_FAIL);
  }
  if (img->pictures > 0) img->pictures -= 1;
  if (img->pictures == 0) {
    const uint8_t handle = m->handle;
    finish(m);
    tell(handle, PBCAP_STM_PIC_END);
  }
  return 0;
}

// The picture into its file. 0, or the fatal result after the flush.
int write_picture(mmgr_ctx_t* m) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  exif_image_t& pic = img->pic;
  const mmgr_file_kind_t kind = mmgr_image_file_kind(img->name_par);
  const pbcapture_private_context* c = rec_pbcap_ctx(m->handle);
  if (kind == MMGR_FILE_THM && c != nullptr && c->embed_byte == 2) return embed_thumbnail(m);
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), 0};
  if (mmgr_image_name_file(img, kind, &h) != 0) {
    printk("CAPVPIC: no file name for the capture");
    pbcap_flush(m);
    return static_cast<int>(kDcfFail | MMGR_FATAL);
  }
  if (QMV_format_cmd(MW_FMT_GET, img->format_id, mw_arg_of(&m->fmt)) != 0 || m->fmt == nullptr ||
      QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&m->inst), 0) != 0 || m->inst == nullptr) {
    printk("CAPVPIC: no image format %d", static_cast<int>(img->format_id));
    pbcap_flush(m);
    return static_cast<int>(kDcfFail | MMGR_FATAL);
  }
  m->inst->kind = MMGR_CTX_IMAGE;
  m->inst->media = &pic;
  m->inst->inst = nullptr;
  img->sink_ctx = stream_context_get();
  const STREAM_DESC* sd = nullptr;
  int r = img->sink_ctx != nullptr ? mw_stream_cmd(MW_STREAM_GET, img->stream_id, mw_arg_of(&sd)) : -1;
  if (r == 0 && sd != nullptr) {
    pic.p_sink = sd;
    pic.sink = img->sink_ctx;
    r = sd->open(img->sink_ctx, pic.file_name, kind == MMGR_FILE_TDT ? u"a" : u"w");
  } else {
    r = -1;
  }
  if (r != 0) {
    // Nothing half-made stays: the name is created and closed as an empty
    // file and handed back to the database.
    printk("CAPVPIC: cannot open the capture's file");
    FF_FILE* f = ff_fopen(pic.file_name, "w");
    if (f != nullptr) ff_fclose(f);
    const mw_arg del[2] = {0, mw_arg_of(pic.file_name)};
    mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(&h), mw_arg_of(del));
    pic.p_sink = nullptr;
    pbcap_flush(m);
    return static_cast<int>(uint32_t{PBCAP_FAIL_OPEN} | MMGR_FATAL);
  }
  // A new object carries the thumbnail and, when the DSP wrote one, the
  // screennail; a companion is the thumbnail alone.
  uint32_t type = EXIFMUX_MODE_THM_FILE;
  if (kind == MMGR_FILE_NEW) {
    const bits_info_t* sn = nullptr;
    for (uint32_t k = 1; k <= 3; ++k) {
      const bits_info_t* d = mmgr_peek_desc(img->iav_obj, k);
      if (d != nullptr && d->type() == BITS_TYPE_SCREENNAIL && mmgr_desc_size(d) != 0) sn = d;
    }
    type = sn != nullptr ? EXIFMUX_MODE_TRIPLE : EXIFMUX_MODE_THM_FULL;
    pic.info_present = QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, 0, mw_arg_of(&pic.info)) >= 0 ? 1 : 0;
  }
  pic.error = 0;
  int wr = m->fmt->open(m->inst);
  if (wr == 0) wr = m->fmt->process(m->inst, type, 0, 0);
  m->fmt->close(m->inst);
  sd->close(img->sink_ctx);
  if (wr < 0 || pic.error != 0) {
    printk("CAPVPIC: the picture was not written (%d)", wr);
    tell(m->handle, PBCAP_STM_WRITE_FAIL);
  }
  mmgr_image_close_stream(img);
  mmgr_image_release_format(m);
  if (img->pictures > 0) img->pictures -= 1;
  if (img->pictures == 0) {
    const uint8_t handle = m->handle;
    finish(m);
    tell(handle, PBCAP_STM_PIC_END);
  }
  return 0;
}

int image_ready(mmgr_ctx_t* m, uint32_t count) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  printk("CAPVPIC: image data ready %d", static_cast<int>(count));
  const bits_info_t* f1 = mmgr_peek_desc(img->iav_obj, 1);
  if (count == 0xffff || mmgr_desc_size(f1) == MMGR_DESC_END) {
    // The capture ended without a picture: it ends here, and the state
    // machine hears of it, or the kind would stay in state 4.
    const uint8_t handle = m->handle;
    finish(m);
    tell(handle, PBCAP_STM_PIC_END);
    return 0;
  }
  if (img->mode == 1) {
    m->state = 2;
    for (int k = 0; k < 8; ++k) {
      const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
      const uint32_t size = mmgr_desc_size(d);
      if (d == nullptr || size == 0) {
        iav_wait_event_b_dec(1, kEventWaitMs);
        continue;
      }
      iavobj_remove_next_frame(img->iav_obj);
      if (size == MMGR_DESC_END) break;
    }
    const int slot = m->slot;
    tell(m->handle, PBCAP_STM_PIC_END, 0x80000);
    rec_kind_signal_flag(&rec_pbcap_kind, m->handle, PBCAP_FLG_RAW_DONE);
    m->state = 0;
    mmgr_image_release_format(m);
    mmgr_simple_release(m);
    if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
    return 0;
  }
  const int root = mw_get_root();
  if (root < 0) {
    printk("PHOTOMMGR: No card present");
    pbcap_flush(m);
    return 0;
  }
  // Main picture and thumbnail (the quiet form counts a thumbnail's room).
  uint32_t s = mmgr_desc_size(f1);
  const uint32_t second = mmgr_desc_size(mmgr_peek_desc(img->iav_obj, 2));
  s += second;
  const int free_kb = mw_get_free_space('A' + root);
  if (free_kb < 0 || static_cast<uint32_t>(free_kb) < s / 1024 + 1024) {
    printk("PHOTOMMGR: encoded jpeg size > freespace!");
    // The kind's storage-full message: the user hears of the full card
    // although the context is quiet.
    tell(m->handle, PBCAP_STM_NO_SPACE);
    pbcap_flush(m);
    return 0;
  }
  if (m->quiet) s = s - second + 0xc800;
  if (img->buf_end - img->buf_start < s) {
    printk(" PHOTOMMGR: Bitstream buffer < Picture size!");
    pbcap_flush(m);
    return 0;
  }
  if (m->state == 1) m->state = 2;
  return write_picture(m);
}

}  // namespace

int mmgr_init_capvpic(const mmgr_image_req_t* req, const char16_t* file_name) {
  printk("mmgr_init_capvpic_start");
  pbcap_mux_pool_t* p = pool_of(req->av_handle);
  pbcapture_private_context* pc = rec_pbcap_ctx(req->av_handle);
  mmgr_ctx_t* c = p != nullptr ? mmgr_simple_take(p, pc->hdr.pipe_id, req->av_handle) : nullptr;
  if (c == nullptr) {
    printk("mmgr_init_capvpic: unable to get context");
    return -1;
  }
  auto* img = static_cast<mmgr_image_ctx_t*>(c->priv);
  c->quiet = 1;
  // The played file: the object the companions belong to.
  if (file_name != nullptr) {
    for (uint32_t i = 0; i + 1 < 64 && file_name[i] != 0; ++i) img->file_name[i] = file_name[i];
  }
  mmgr_image_take_req(img, req);
  exif_image_t& pic = img->pic;
  if (pc != nullptr && pc->jpeg != nullptr) {
    pic.screen_w = pc->jpeg->screen_w;
    pic.screen_h = pc->jpeg->screen_h;
  }
  pic.info_present = QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, 0, mw_arg_of(&pic.info)) >= 0 ? 1 : 0;
  printk("mmgr_init_capvpic_end");
  return 0;
}

int rec_pbcap_mux_handler(uint32_t code, uint32_t param, void* slot_arg) {
  auto* slot = static_cast<mmgr_slot_t*>(slot_arg);
  pbcap_mux_pool_t* p = pool_of(slot->handle);
  if (p == nullptr || slot->ctx == nullptr) return 0;
  mmgr_ctx_t* m = slot->ctx;
  if (m < p->ctx || m >= p->ctx + p->count || !m->used) return 0;
  switch (code) {
    case RMSG_START_IMAGE:
      if (m->state == 0) {
        recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, m->slot);
        m->command = code;
        m->state = 1;
      }
      return 0;
    case RMSG_FLUSH_IMAGE:
      // Only the state function's own hand-back of a capture the DSP
      // refused: nothing was coded.
      if (m->state != 0) pbcap_flush(m);
      return 0;
    case IAV_MSG_IMAGE_READY:
      if (m->type != MMGR_CTX_IMAGE || m->state == 0) return 0;
      return image_ready(m, param);
    default: return 0;
  }
}
