// The photo recorder's mux side: the image contexts of its pool
// (mmgr_init_pure_photo) and its mux handler, which writes every picture
// the DSP leaves in the capture's JPEG object as a new DCF object through
// the image format (the EXIF muxer), drains the object to its end marker
// and reports the end of the capture.
//
// Runs on the Recorder Mux Manager's task; every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/arch/arch.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/streams/mw_stream.h"

namespace {

constexpr uint32_t kEnd = 0xffffffu;  // the end-of-stream marker's size
constexpr uint32_t kDcfFail = 0x82;
constexpr uint32_t kPicturesStored = 0xba000011;  // the capture's files are written
constexpr int32_t kFlushMsPerPicture = 500;
constexpr int32_t kDrainWaitMs = 1000;

photo_mux_pool_t* pool_of(int handle) {
  photo_private_context* c = rec_photo_ctx(handle);
  return c != nullptr ? c->mux : nullptr;
}

const bits_info_t* peek(uint32_t obj, uint32_t n) { return mmgr_peek_desc(obj, n); }
uint32_t size_of(const bits_info_t* d) { return mmgr_desc_size(d); }

// Waits for the next DSP period, at most ms.
void wait_event(int32_t ms) { iav_wait_event_b(1, ms); }

mmgr_ctx_t* take_ctx(photo_mux_pool_t* p, uint8_t pipe_id, uint8_t handle) {
  return mmgr_simple_take(p, pipe_id, handle);
}
int rel_ctx(mmgr_ctx_t* c) { return mmgr_simple_release(c); }
void close_stream(mmgr_image_ctx_t* img) { mmgr_image_close_stream(img); }
void release_format(mmgr_ctx_t* m) { mmgr_image_release_format(m); }

// The end of the context: stream and format given back, idle bit set,
// state 0, released.
void finish(mmgr_ctx_t* m) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  close_stream(img);
  release_format(m);
  const int slot = m->slot;
  m->state = 0;
  rel_ctx(m);
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
}

void tell_end(const mmgr_ctx_t* m) {
  if (!m->quiet) rec_stm_post(PHOTO_STM_PIC_END, 0, 0);
}

// Drains the capture's object: what is left up to the end marker goes, in
// the time the pictures allow, while the capture is not running any more.
void photo_flush(mmgr_ctx_t* m) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  photo_private_context* c = rec_photo_ctx(m->handle);
  SYSTIM t0{}, t{};
  get_tim(&t0);
  const int32_t allowed = static_cast<int32_t>(img->pictures != 0 ? img->pictures : 1) * kFlushMsPerPicture;
  bool eos = false;
  for (;;) {
    get_tim(&t);
    const bool capturing = c != nullptr && c->pipe->blk.recording != 0;
    if ((static_cast<int32_t>(t.ltime - t0.ltime) > allowed || eos) && !capturing) break;
    // However long the capture runs, the flush ends some time.
    if (static_cast<int32_t>(t.ltime - t0.ltime) > allowed + 10 * kDrainWaitMs) break;
    const bits_info_t* d = peek(img->iav_obj, 1);
    const uint32_t size = size_of(d);
    if (d != nullptr && size == kEnd) {
      if (rec_module.shot_index == 0) {
        printk("PHOTOMMGR: get EOS frame");
        iavobj_remove_next_frame(img->iav_obj);
        eos = true;
        break;
      }
      iavobj_remove_next_frame(img->iav_obj);
      eos = true;
    } else if (d != nullptr && size != 0) {
      printk("PHOTOMMGR: size=%x %x %x", static_cast<unsigned>(size), static_cast<unsigned>(d->frame_num),
             static_cast<unsigned>(d->type()));
      iavobj_remove_next_frame(img->iav_obj);
    } else {
      iav_wait_event_c(1, 100);  // the system wait 0xb0001024 (1, 100 ms)
    }
  }
  finish(m);
}

// Every frame up to and including the end marker (waits of at most
// kDrainWaitMs between empty peeks).
void drain_to_end(mmgr_image_ctx_t* img) {
  for (int waits = 0; waits < 4;) {
    const bits_info_t* d = peek(img->iav_obj, 1);
    const uint32_t size = size_of(d);
    printk("PHOTOMMGR: peek_size = 0x%x", static_cast<unsigned>(size));
    if (d != nullptr && size != 0) {
      iavobj_remove_next_frame(img->iav_obj);
      if (size == kEnd) return;
      continue;
    }
    wait_event(kDrainWaitMs);
    ++waits;
  }
  printk("PHOTOMMGR: no end marker in the JPEG object");
}

// One picture into a new DCF object. 0, or the fatal result after the
// flush.
int write_one(mmgr_ctx_t* m, int* open_result) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  exif_image_t& pic = img->pic;
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), 0};
  std::memset(img->file_name, 0, sizeof img->file_name);
  // A new still object (type 0, a main file), the flag word 0x40 in the
  // high half.
  const mw_arg req[5] = {0, mw_arg_of(img->name_par), mw_arg_of(img->file_name), EXIF_NAME_UNITS, 0x40u << 16};
  if (root < 0 || mw_dmf_cmd(DMF_DCF_CREATE_FILE, mw_arg_of(&h), mw_arg_of(req)) < 0 || img->file_name[0] == 0) {
    photo_flush(m);
    return kDcfFail | MMGR_FATAL;
  }
  std::memcpy(pic.file_name, img->file_name, sizeof pic.file_name);
  img->sink_ctx = stream_context_get();
  const STREAM_DESC* sd = nullptr;
  int r = img->sink_ctx != nullptr ? mw_stream_cmd(0xb2001002, img->stream_id, mw_arg_of(&sd)) : -1;
  if (r == 0 && sd != nullptr) {
    pic.p_sink = sd;
    pic.sink = img->sink_ctx;
    r = sd->open(img->sink_ctx, img->file_name, u"w");
  } else {
    r = -1;
  }
  *open_result = r;
  if (r != 0) {
    // An empty file would be a DCF object without a picture: the name goes
    // back to the database.
    const mw_arg del[2] = {0, mw_arg_of(img->file_name)};
    mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(&h), mw_arg_of(del));
    pic.p_sink = nullptr;
    photo_flush(m);
    return kDcfFail | MMGR_FATAL;
  }
  pic.info_present = QMV_img_algo_cmd(0xc50010c2, img->algo_index, mw_arg_of(&pic.info)) >= 0 ? 1 : 0;
  pic.error = 0;
  const uint32_t type = rec_module.capture_word != 0 ? 10 : 9;
  int wr = m->fmt->open(m->inst);
  if (wr == 0) wr = m->fmt->process(m->inst, type, 0, 0);
  m->fmt->close(m->inst);
  sd->close(img->sink_ctx);
  if (wr < 0 || pic.error != 0) {
    printk("PHOTOMMGR: the picture was not written (%d)", wr);
    mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0);
  }
  if (img->pictures > 0) img->pictures -= 1;
  return 0;
}

int write_pictures(mmgr_ctx_t* m, uint32_t count) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  photo_private_context* c = rec_photo_ctx(m->handle);
  if (m->state == 1) m->state = 2;
  const uint32_t step = rec_module.capture_word != 0 ? 3 : 2;
  const bool counted = c != nullptr && (c->capture_flags & PHOTO_CF_COUNTED) != 0 && rec_module.capture_option != 0;
  int result = 0;
  for (uint32_t i = 0; i < count; i += step) {
    const bits_info_t* d = peek(img->iav_obj, 1);
    if (d == nullptr) break;
    if (img->mode != 2 && img->pictures == 1 && rec_module.shot_index == 0) tell_end(m);
    if (size_of(d) != 0 && size_of(d) != kEnd) {
      int opened = 0;
      const int r = write_one(m, &opened);
      if (r != 0) return r;
      result = opened;
    }
    if (img->pictures == 0 || counted) {
      drain_to_end(img);
      finish(m);
      mw_msgmgr_post(kPicturesStored, 0, 0);
      return result;
    }
  }
  return result;
}

int image_ready(mmgr_ctx_t* m, uint32_t count) {
  auto* img = static_cast<mmgr_image_ctx_t*>(m->priv);
  printk("PHOTOMMGR: image data ready %d", static_cast<int>(count));
  if (count == 0xffff) {
    tell_end(m);
    return 0;
  }
  if (img->mode == 1) {
    m->state = 2;
    drain_to_end(img);
    const int slot = m->slot;
    rec_stm_post(PHOTO_STM_PIC_END, 0x80000, 0);
    rec_kind_signal_flag(&rec_photo_kind, m->handle, PHOTO_FLG_RAW_DONE);
    m->state = 0;
    close_stream(img);
    release_format(m);
    rel_ctx(m);
    if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
    return 0;
  }
  if (img->mode == 4) {
    printk("MMGR_IMAGE_SIGNAL_FCTL");
    finish(m);
    return 0;
  }
  const int root = mw_get_root();
  if (root < 0) {
    printk("PHOTOMMGR: No card present");
    photo_flush(m);
    tell_end(m);
    return 0;
  }
  uint32_t s = size_of(peek(img->iav_obj, 1)), last = s;
  if (img->mode == 0) {
    last = size_of(peek(img->iav_obj, 2));
    s += last;
    if (rec_module.capture_word != 0) {
      last = size_of(peek(img->iav_obj, 3));
      s += last;
    }
  }
  const int free_kb = mw_get_free_space('A' + root);
  if (free_kb < 0 || static_cast<uint32_t>(free_kb) < s / 1024 + 1024) {
    printk("PHOTOMMGR: encoded jpeg size > freespace!");
    photo_flush(m);
    if (!m->quiet) mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
    return 0;
  }
  if (img->mode == 0) {
    if (m->quiet) s = s - last + 0xc800;
    if (img->buf_end - img->buf_start < s) {
      printk(" PHOTOMMGR: Bitstream buffer < Picture size!");
      for (uint32_t k = 1; k <= 3; ++k) {
        const bits_info_t* d = peek(img->iav_obj, k);
        if (d == nullptr) break;
        printk("[%d] type:%d size:%x addr:%x", static_cast<int>(k), static_cast<int>(d->type()),
               static_cast<unsigned>(d->size()), static_cast<unsigned>(d->start));
      }
      photo_flush(m);
      mw_msgmgr_post(kPicturesStored, 0, 0);
      return 0;
    }
    return write_pictures(m, count);
  }
  const int r = write_pictures(m, count);
  if (img->mode == 2 && img->pictures == 0 && rec_module.shot_index == 0) tell_end(m);
  return r;
}

}  // namespace

int mmgr_init_pure_photo(const mmgr_image_req_t* req) {
  photo_mux_pool_t* p = pool_of(req->av_handle);
  photo_private_context* pc = rec_photo_ctx(req->av_handle);
  mmgr_ctx_t* c = p != nullptr ? take_ctx(p, pc->hdr.pipe_id, req->av_handle) : nullptr;
  if (c == nullptr) {
    printk("mmgr_init_pure_photo: unable to get context");
    return -1;
  }
  recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, c->slot);
  auto* img = static_cast<mmgr_image_ctx_t*>(c->priv);
  if (QMV_format_cmd(0xb3001002, req->format_id, mw_arg_of(&c->fmt)) != 0 || c->fmt == nullptr ||
      QMV_format_cmd(0xb3001111, mw_arg_of(&c->inst), 0) != 0 || c->inst == nullptr) {
    printk("mmgr_init_pure_photo: no image format %d", static_cast<int>(req->format_id));
    const int slot = c->slot;
    release_format(c);
    rel_ctx(c);
    if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
    return -1;
  }
  c->inst->kind = MMGR_CTX_IMAGE;
  c->inst->media = &img->pic;
  c->inst->inst = nullptr;
  c->quiet = (req->mode & 0x80) != 0 ? 1 : 0;
  mmgr_image_take_req(img, req);
  img->algo_index = static_cast<uint8_t>(req->algo_index);
  if (pc != nullptr) {
    img->pic.screen_w = pc->jpeg_enc_setup->screen_thumbnail_w;
    img->pic.screen_h = pc->jpeg_enc_setup->screen_thumbnail_h;
  }
  return 0;
}

void mmgr_image_take_req(mmgr_image_ctx_t* img, const mmgr_image_req_t* req) {
  img->format_id = req->format_id;
  img->stream_id = req->stream_id;
  img->role = 0;
  img->mode = req->mode & 0x7f;
  std::memcpy(img->name_par, req->name_par, sizeof img->name_par);
  img->pictures = req->pictures;
  img->width = req->width;
  img->height = req->height;
  img->thumb_w = req->thumb_w;
  img->thumb_h = req->thumb_h;
  img->iav_obj = req->iav_obj;
  img->single = req->single_shot == 0 ? 1 : 0;
  // The JPEG object's ring bounds: the DSP writes nowhere else.
  img->buf_start = get_bitbuffer_base(req->iav_obj);
  img->buf_end = get_bitbuffer_limit(req->iav_obj) + 1;
  img->frame_limit = static_cast<uint32_t>(req->width) * req->height * 2;
  img->consumed = 0;
  img->algo_index = 0;
  exif_image_t& pic = img->pic;
  pic.kind = FMT_KIND_IMAGE;
  pic.width = req->width;
  pic.height = req->height;
  pic.thumb_w = req->thumb_w;
  pic.thumb_h = req->thumb_h;
  pic.obj = req->iav_obj;
  pic.frames = iavobj_frame_ops();
  pic.ring_start = img->buf_start;
  pic.ring_end = img->buf_end;
  pic.role = 0;
}

int rec_photo_mux_handler(uint32_t code, uint32_t param, void* slot_arg) {
  auto* slot = static_cast<mmgr_slot_t*>(slot_arg);
  photo_mux_pool_t* p = pool_of(slot->handle);
  if (p == nullptr || slot->ctx == nullptr) return 0;
  mmgr_ctx_t* m = slot->ctx;
  if (m < p->ctx || m >= p->ctx + p->count || !m->used) return 0;
  switch (code) {
    case RMSG_START_IMAGE:
      if (m->state == 0) {
        m->command = code;
        m->state = 1;
      }
      return 0;
    case RMSG_FLUSH_IMAGE:
      if (m->state != 0) photo_flush(m);
      return 0;
    case IAV_MSG_IMAGE_READY:
      if (m->type != MMGR_CTX_IMAGE || m->state == 0) return 0;
      return image_ready(m, param);
    default: return 0;
  }
}
