// The playback-capture recorder kind: its start-up, its table of
// operations, its command switch, its state-message handler and its state
// function, which arms one capture of the played picture.
#include "src/mw/recorder/photo/rec_pbcap.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint8_t kStartQuality = 85;
constexpr uint32_t kMaxBits = 0x3fffffffu;
constexpr uint32_t kQuiet = 0x80000;
constexpr int32_t kHandBackMs =
    2000;  // the mux side's flush of a refused capture  // a request that posts no state message

int transit_init() { return 0; }
int transit_second() { return -1; }
int transit_third(uint32_t one) { return one == 1 ? 0 : -1; }
int mux_init() { return 0; }

const rec_transit_ops_t kTransit = {transit_init, transit_second, transit_third, rec_pbcap_fctl};
const rec_mux_ops_t kMux = {mux_init, rec_pbcap_mux_handler};

int pbcap_create(uint32_t pipe_id) { return rec_kind_create(&rec_pbcap_kind, pipe_id); }
int pbcap_release(int handle) { return rec_kind_release(&rec_pbcap_kind, handle); }
int pbcap_set(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_pbcap_kind); }
int pbcap_get(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_pbcap_kind); }
int pbcap_mux(uint32_t code, uint32_t param, void* slot) { return rec_kind_mux(&rec_pbcap_kind, code, param, slot); }
int pbcap_transit(uint32_t code, uint32_t param, int handle) {
  return rec_kind_transit(&rec_pbcap_kind, code, param, handle);
}
int pbcap_wait(int h, uint32_t mask, int32_t tmo) { return rec_kind_wait_flag(&rec_pbcap_kind, h, mask, tmo); }
int pbcap_signal(int h, uint32_t mask) { return rec_kind_signal_flag(&rec_pbcap_kind, h, mask); }
int pbcap_cmd(uint32_t code, int handle, mw_arg param) { return rec_pbcap_cmd(rec_pbcap_ctx(handle), code, param); }

bool alloc_records(pbcapture_private_context* c) {
  c->jpeg = static_cast<rec_pbcap_jpeg_t*>(
      rec_alloc(sizeof(rec_pbcap_jpeg_t), "mw_pbcapture_recorder_init: allocate context fail"));
  if (c->jpeg == nullptr) return false;
  c->mux =
      static_cast<pbcap_mux_pool_t*>(rec_alloc(sizeof(pbcap_mux_pool_t), "mw_av_recorder_init: allocate context fail"));
  if (c->mux == nullptr) return false;
  c->mux->count = REC_PBCAP_MUX_CONTEXTS;
  c->mux->ctx = static_cast<mmgr_ctx_t*>(
      rec_alloc(sizeof(mmgr_ctx_t) * REC_PBCAP_MUX_CONTEXTS, "mw_mmgr_init: allocating context of mmgr failed"));
  if (c->mux->ctx == nullptr) return false;
  for (uint32_t i = 0; i < REC_PBCAP_MUX_CONTEXTS; ++i) c->mux->ctx[i].slot = -1;
  c->mux->image = static_cast<mmgr_image_ctx_t*>(
      rec_alloc(sizeof(mmgr_image_ctx_t) * REC_PBCAP_MUX_CONTEXTS, "mw_mmgr_init: allocating context of image failed"));
  return c->mux->image != nullptr;
}

void defaults(pbcapture_private_context* c) {
  rec_pbcap_jpeg_t* j = c->jpeg;
  jpeg_make_qtables(j->qt_main, kStartQuality);
  std::memcpy(j->qt_thumb, j->qt_main, sizeof j->qt_thumb);
  std::memcpy(j->qt_screen, j->qt_main, sizeof j->qt_screen);
  j->word3 = 3;
  c->q_main = c->q_thumb = c->q_screen = kStartQuality;
}

// The JPEG object of a capture: the smaller of what the IAV pool has and
// what the configuration asks, in whole 4 KiB. 0 when none.
uint32_t create_object(const rec_pbcap_jpeg_t* j) {
  uint32_t size = mw_mpl_chk(MW_POOL_IAV);
  if (j->bs_size < size) size = j->bs_size;
  size &= ~0xfffu;
  if (size > kMaxBits) size = kMaxBits & ~0xfffu;
  if (size == 0) return 0;
  return iavobj_create(size, REC_PBCAP_DESCS);
}

// The image request of one capture into the pool, then the encode of the
// played picture. 0, or -1 with nothing left armed.
int arm_capture(pbcapture_private_context* c, int index) {
  rec_pbcap_jpeg_t* j = c->jpeg;
  mmgr_ctx_t* first = &c->mux->ctx[0];
  // A previous capture's file is finished first.
  if (first->slot >= 0) {
    recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, first->slot);
    recorder_set_flags(MMGR_FLG_IDLE, first->slot);
  }
  const uint32_t obj = create_object(j);
  if (obj == 0) {
    printk("mw_pbcapture: no JPEG object for %u bytes", static_cast<unsigned>(j->bs_size));
    return -1;
  }
  j->obj = obj;
  mmgr_image_req_t req{};
  req.iav_obj = obj;
  req.width = j->enc_w;
  req.height = j->enc_h;
  req.thumb_w = j->thumb_w;
  req.thumb_h = j->thumb_h;
  req.av_handle = static_cast<uint8_t>(index);
  req.single_shot = 0;
  req.format_id = c->format;
  req.stream_id = static_cast<uint8_t>(c->stream);
  req.mode = 0;
  req.pictures = 1;
  std::memcpy(req.name_par, c->ext, sizeof req.name_par);
  if (mmgr_init_capvpic(&req, j->file_name) != 0) {
    iavobj_delete(obj);
    j->obj = 0;
    return -1;
  }
  mw_mmgr_post(RMSG_START_IMAGE, 0, 0);
  if (c->capture_byte != 1 && c->capture_byte != 2) return 0;
  IAV_PBCAPTURE_REC e{};
  e.obj_id = obj;
  e.source = c->capture_byte;
  e.q_main = c->q_main;
  e.q_thumb = c->q_thumb;
  e.q_screen = c->q_screen;
  e.enc_w = j->enc_w;
  e.enc_h = j->enc_h;
  e.thumb_w = j->thumb_w;
  e.thumb_h = j->thumb_h;
  e.screen_w = j->screen_w;
  e.screen_h = j->screen_h;
  e.thumb_strip_w = j->thumb_strip_w;
  e.thumb_strip_h = j->thumb_strip_h;
  e.screen_strip_w = j->screen_strip_w;
  e.screen_strip_h = j->screen_strip_h;
  std::memcpy(e.quant[0], j->qt_main, 128);
  std::memcpy(e.quant[1], j->qt_thumb, 128);
  std::memcpy(e.quant[2], j->qt_screen, 128);
  int r = iav_pbcapture_encode_setup(&e);
  if (r == 0) r = iav_obj_mem_out_type(mmgr_queue, obj, 2);
  if (r == 0) r = iav_pbcapture_encode(&e);
  if (r != 0) {
    // Nothing will come from the DSP: the armed context ends now, or the
    // kind would wait in state 4 for a picture that is never coded.
    printk("mw_pbcapture: the DSP refused the capture of the played picture");
    const mmgr_ctx_t* armed = nullptr;
    for (uint32_t i = 0; i < c->mux->count; ++i)
      if (c->mux->ctx[i].used && c->mux->image[i].iav_obj == obj) armed = &c->mux->ctx[i];
    mw_mmgr_post(RMSG_FLUSH_IMAGE, 0, 0);
    // The hand-back is over before the request is answered, so that its
    // end report cannot meet a later capture.
    for (int32_t t = 0; armed != nullptr && armed->used && t < kHandBackMs; ++t) dly_tsk(1);
    return -1;
  }
  return 0;
}

}  // namespace

rec_kind_t rec_pbcap_kind = {
    0,
    0,
    1,
    &kTransit,
    &kMux,
    nullptr,
    sizeof(pbcapture_private_context),
    {"TSRA pbcapture_recorder has too many instances", "TSRA pbcapture private_context of recorder has NULL",
     "STM wait flag failed ErrorCode: %d", nullptr},
};

const rec_impl_t rec_pbcap_impl = {mw_plyrphoto_init, pbcap_create,  pbcap_release, pbcap_set,    pbcap_get,
                                   pbcap_mux,         pbcap_transit, pbcap_wait,    pbcap_signal, pbcap_cmd};

pbcapture_private_context* rec_pbcap_ctx(int handle) {
  return mem_as<pbcapture_private_context>(rec_kind_hdr(&rec_pbcap_kind, handle));
}

int mw_plyrphoto_init() {
  rec_kind_t* k = &rec_pbcap_kind;
  if (k->initialised) {
    printk("mw_plyrphoto_init: Already initialized");
    return -1;
  }
  if (rec_kind_startup(k, "mw_plyrphoto_init: can't create mutex", "mw_plyrphoto_init: allocate context fail") != 0)
    return -1;
  for (int i = 0; i < k->max_inst; ++i) {
    pbcapture_private_context* c = rec_pbcap_ctx(i);
    if (!alloc_records(c)) return -1;
    defaults(c);
  }
  k->initialised = 1;
  return 0;
}

int rec_pbcap_cmd(pbcapture_private_context* c, uint32_t code, mw_arg p) {
  if (c == nullptr) return -1;
  const uint8_t b = static_cast<uint8_t>(p);
  switch (code) {
    case MW_REC_GET_STATE: return c->hdr.state;
    case MW_REC_SET_JPEG_QUALITY: c->q_main = b; break;
    case MW_REC_SET_FILE_FORMAT: {
      const rec_file_format_req_t* r = mw_ptr<const rec_file_format_req_t>(p);
      if (r != nullptr && r->type == REC_PBCAP_TRACK_TYPE) {
        c->format = static_cast<uint16_t>(r->format);
        if (r->name != nullptr) std::memcpy(c->ext, r->name, sizeof c->ext);
      }
      break;
    }
    case MW_REC_SET_STREAM: {
      const uint32_t* w = mw_ptr<const uint32_t>(p);
      if (w != nullptr && w[0] == REC_PBCAP_TRACK_TYPE) c->stream = w[1];
      break;
    }
    case MW_REC_SET_JPEG_CONFIG:
      if (p != 0 && c->jpeg != nullptr) {
        std::memcpy(c->jpeg, mw_ptr<const uint8_t>(p), REC_PBCAP_JPEG_BYTES);
        jpeg_make_qtables(c->jpeg->qt_main, c->q_main);
        jpeg_make_qtables(c->jpeg->qt_screen, c->q_screen);
        jpeg_make_qtables(c->jpeg->qt_thumb, c->q_thumb);
      }
      break;
    case MW_REC_SET_SETUP_BYTE_B: c->embed_byte = b; break;
    case MW_REC_SET_CAPTURE_BYTE: c->capture_byte = b; break;
    case MW_REC_SET_THUMB_QUALITY: c->q_thumb = b; break;
    case MW_REC_SET_SCREENNAIL_QUALITY: c->q_screen = b; break;
    default: break;
  }
  return -1;
}

int rec_pbcap_transit(pbcapture_private_context* c, int index, uint32_t target, uint32_t flags) {
  int r = -1;
  if (c->hdr.state == PBCAP_STATE_IDLE && target == PBCAP_STATE_CAPTURE) r = arm_capture(c, index);
  if (r == 0) c->hdr.state = static_cast<uint8_t>(target);
  if ((flags & kQuiet) == 0 && r != -3) mw_msgmgr_post(REC_EVT_STATE + c->hdr.state, 0, 0);
  if ((flags & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
  return r;
}

int rec_pbcap_fctl(uint32_t code, uint32_t param, int index) {
  pbcapture_private_context* c = rec_pbcap_ctx(index);
  if (c == nullptr) return -1;
  switch (code) {
    case REC_STM_TRANSIT: {
      if (rec_kind_wait_flag(&rec_pbcap_kind, index, REC_FLG_IDLE, rec_module.state_timeout) != 0) {
        if ((param & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
        return -1;
      }
      const int r = rec_pbcap_transit(c, index, param & 0xffff, param & 0xff0000u);
      set_flg(c->hdr.flag, REC_FLG_IDLE);
      return r;
    }
    case PBCAP_STM_PIC_END: c->hdr.state = PBCAP_STATE_IDLE; return 0;
    case PBCAP_STM_NO_SPACE:
      mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
      return rec_pbcap_transit(c, index, PBCAP_STATE_IDLE, 0x180000);
    case IAV_MSG_JPEG_UNSAVED_OVER:
      mw_msgmgr_post(REC_EVT_BUFFER_WARN, 0, 0);
      return rec_pbcap_transit(c, index, PBCAP_STATE_IDLE, 0x180000);
    case PBCAP_STM_WRITE_FAIL: mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0); return 0;
    default: return -1;
  }
}

void rec_pbcap_reset() {
  rec_pbcap_kind.mutex = 0;
  rec_pbcap_kind.initialised = 0;
  rec_pbcap_kind.contexts = nullptr;
}
