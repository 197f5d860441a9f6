// The AV mux handler's still-picture paths: the pictures of a still
// capture, which the DSP leaves in the capture's JPEG object, are written
// one file each (a new DCF object, or the "THM" / "TDT" companion of the
// current one) through the image format (the EXIF muxer), the object is
// drained and deleted and the end of the capture reported; a single JPEG
// picture of the motion-JPEG event goes the same way; the picture taken
// while a movie records (PIV) is found among the movie's video frames and
// marked taken for the frame release.
//
// Runs on the Recorder Mux Manager's task. Every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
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
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// The PIV's stream: the wait is for the picture's own file (every instance
// in use would include the movie being recorded, which this task serves).
void close_stream(mmgr_image_ctx_t* img) {
  exif_image_t& pic = img->pic;
  if (pic.p_sink != nullptr) {
    if (pic.p_sink->func != nullptr && img->file_name[0] != 0)
      pic.p_sink->func(MW_STREAM_WAIT_FREE, mw_arg_of(img->file_name), 0);
    mw_stream_cmd(MW_STREAM_CLEAR, mw_arg_of(&pic.p_sink), 0);
  }
  if (img->sink_ctx != nullptr) stream_context_release(img->sink_ctx);
  img->sink_ctx = nullptr;
  pic.sink = nullptr;
}

// The end of the PIV's context, whatever the outcome.
void piv_done(mmgr_ctx_t* ctx, rec_av_ctx_t* c) {
  auto* img = static_cast<mmgr_image_ctx_t*>(ctx->priv);
  close_stream(img);
  if (ctx->inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(ctx->inst), 0);
  ctx->inst = nullptr;
  const int slot = ctx->slot;
  ctx->state = 0;
  if (c != nullptr) rel_image_context(c->mux, ctx);
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
  if (c != nullptr) c->piv_busy = 0;
}

// ---- still captures ----

constexpr int32_t kFlushMsPerPicture = 1000;
constexpr int32_t kFlushSpareMs = 10000;  // however long a capture runs, its flush ends
constexpr int32_t kDrainWaitMs = 1000;
constexpr int kDrainWaits = 4;

mmgr_image_ctx_t* image_of(mmgr_ctx_t* ctx) { return static_cast<mmgr_image_ctx_t*>(ctx->priv); }

// A message to the AV pipeline's state handler (its own pipeline only: the
// photo pipe has messages of the same codes).
void tell(const mmgr_ctx_t* ctx, uint32_t code, uint32_t param = 0) {
  const rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (c != nullptr) rec_stm_post(code, param, c->hdr.pipe_id);
}

// The capture's JPEG object goes; the pipeline shows none.
void delete_object(mmgr_ctx_t* ctx) {
  mmgr_image_ctx_t* img = image_of(ctx);
  if (img->iav_obj != 0) iavobj_delete(img->iav_obj);
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (c != nullptr && c->jpeg_main->obj_id == img->iav_obj) c->jpeg_main->obj_id = 0;
  img->iav_obj = 0;
  img->pic.obj = 0;
}

// The end of the context: stream and format given back, the idle bit set,
// state 0, released.
int release(mmgr_ctx_t* ctx) {
  mmgr_image_ctx_t* img = image_of(ctx);
  mmgr_image_close_stream(img);
  mmgr_image_release_format(ctx);
  const int slot = ctx->slot;
  ctx->state = 0;
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  const int r = c != nullptr ? rel_image_context(c->mux, ctx) : -1;
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
  return r;
}

// Every frame up to and including the end marker, waiting at most
// kDrainWaitMs for each of a few empty peeks. true when the marker came.
bool drain_to_end(mmgr_image_ctx_t* img) {
  for (int waits = 0; waits < kDrainWaits;) {
    const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
    const uint32_t size = mmgr_desc_size(d);
    if (d != nullptr && size != 0) {
      iavobj_remove_next_frame(img->iav_obj);
      if (size == MMGR_DESC_END) return true;
      continue;
    }
    iav_wait_event_c(1, kDrainWaitMs);
    ++waits;
  }
  printk("MMGR: no end marker in the JPEG object");
  return false;
}

// The end of a capture whose pictures are stored.
void finish(mmgr_ctx_t* ctx) {
  release(ctx);
  mw_msgmgr_post(REC_EVT_MUX_IDLE, 0, 0);
}

// The muxer's process type of the file: a companion takes the thumbnail
// alone, a new object the thumbnail and the main picture, and the
// screennail when the capture has one.
uint32_t process_type(mmgr_file_kind_t kind) {
  if (kind != MMGR_FILE_NEW) return EXIFMUX_MODE_THM_FILE;
  return rec_module.capture_word != 0 ? EXIFMUX_MODE_TRIPLE : EXIFMUX_MODE_THM_FULL;
}

// The stream of a file that could not be opened: the name is created and
// closed as an empty file and handed back to the database, so nothing
// half-made stays.
void give_name_back(mmgr_image_ctx_t* img, const DMF_ID_PARAM* h) {
  FF_FILE* f = ff_fopen(img->pic.file_name, "w");
  if (f != nullptr) ff_fclose(f);
  const mw_arg del[2] = {0, mw_arg_of(img->pic.file_name)};
  mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(h), mw_arg_of(del));
}

// The format and its instance of the image context. 0 or -1.
int take_format(mmgr_ctx_t* ctx) {
  mmgr_image_ctx_t* img = image_of(ctx);
  if (QMV_format_cmd(MW_FMT_GET, img->format_id, mw_arg_of(&ctx->fmt)) != 0 || ctx->fmt == nullptr ||
      QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&ctx->inst), 0) != 0 || ctx->inst == nullptr) {
    printk("MMGR: no image format %d", static_cast<int>(img->format_id));
    return -1;
  }
  ctx->inst->kind = MMGR_CTX_IMAGE;
  ctx->inst->media = &img->pic;
  ctx->inst->inst = nullptr;
  return 0;
}

// Opens the picture's file stream with the mode. 0 or -1.
int open_stream(mmgr_image_ctx_t* img, const char16_t* mode) {
  exif_image_t& pic = img->pic;
  img->sink_ctx = stream_context_get();
  const STREAM_DESC* sd = nullptr;
  if (img->sink_ctx == nullptr || mw_stream_cmd(MW_STREAM_GET, img->stream_id, mw_arg_of(&sd)) != 0 || sd == nullptr)
    return -1;
  pic.p_sink = sd;
  pic.sink = img->sink_ctx;
  if (sd->open(img->sink_ctx, pic.file_name, mode) != 0) {
    pic.p_sink = nullptr;
    return -1;
  }
  return 0;
}

// One picture of the capture into its file: 0, or 0x82 (DCF) / 0x81
// (stream) after the flush.
int write_one(mmgr_ctx_t* ctx) {
  mmgr_image_ctx_t* img = image_of(ctx);
  exif_image_t& pic = img->pic;
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), 0};
  const mmgr_file_kind_t kind = mmgr_image_file_kind(img->name_par);
  if (take_format(ctx) != 0 || root < 0 || mmgr_image_name_file(img, kind, &h) != 0) {
    mmgr_image_release_format(ctx);
    mmgr_flush_image(ctx);
    return MMGR_R_DCF;
  }
  std::memcpy(img->file_name, pic.file_name, sizeof img->file_name);
  if (open_stream(img, kind == MMGR_FILE_TDT ? u"a" : u"w") != 0) {
    printk("MMGR: cannot open the picture's file");
    give_name_back(img, &h);
    mmgr_image_close_stream(img);
    mmgr_image_release_format(ctx);
    mmgr_flush_image(ctx);
    return MMGR_R_MUXER;
  }
  const rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (c != nullptr) {
    pic.screen_w = c->jpeg_main->screen_thumbnail_w;
    pic.screen_h = c->jpeg_main->screen_thumbnail_h;
  }
  pic.info_present = QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, img->algo_index, mw_arg_of(&pic.info)) >= 0 ? 1 : 0;
  pic.error = 0;
  int wr = ctx->fmt->open(ctx->inst);
  if (wr == 0) wr = ctx->fmt->process(ctx->inst, process_type(kind), 0, 0);
  ctx->fmt->close(ctx->inst);
  pic.p_sink->close(img->sink_ctx);
  if (wr < 0 || pic.error != 0) {
    printk("MMGR: the picture was not written (%d)", wr);
    mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0);
  }
  if (img->pictures > 0) img->pictures -= 1;
  mmgr_image_close_stream(img);
  mmgr_image_release_format(ctx);
  return 0;
}

// The drain the capture options ask for after each picture.
bool keeps_draining(const mmgr_ctx_t* ctx) {
  const rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (c == nullptr) return false;
  return ((c->capture_opts[0] & 8) != 0 && rec_module.capture_option > 1) || c->keep_draining != 0;
}

}  // namespace

int mmgr_write_pictures(uint32_t count, mmgr_ctx_t* ctx) {
  mmgr_image_ctx_t* img = image_of(ctx);
  if (ctx->state == 1) ctx->state = 2;
  const uint32_t step = rec_module.capture_word != 0 ? 3 : 2;
  int result = 0;
  for (uint32_t i = 0; i < count; i += step) {
    const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
    if (d == nullptr) break;
    if (img->mode != 2 && img->pictures == 1 && rec_module.shot_index == 0 && !ctx->quiet)
      tell(ctx, REC_STM_STILL_DONE);
    const uint32_t size = mmgr_desc_size(d);
    if (size != 0 && size != MMGR_DESC_END) {
      const int r = write_one(ctx);
      if (r != 0) return r;
      result = 0;
    }
    if (keeps_draining(ctx)) {
      drain_to_end(img);
      finish(ctx);
      return result;
    }
    if (img->pictures != 0) {
      printk("other condition in recorder_mux endding");
      continue;
    }
    // The DSP writes into the object until its end marker: the object
    // goes once the marker is there.
    drain_to_end(img);
    delete_object(ctx);
    finish(ctx);
    return result;
  }
  return result;
}

void mmgr_flush_image(mmgr_ctx_t* ctx) {
  mmgr_image_ctx_t* img = image_of(ctx);
  const rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  SYSTIM t0{}, t{};
  get_tim(&t0);
  const int32_t allowed = static_cast<int32_t>(img->pictures) * kFlushMsPerPicture;
  bool eos = false;
  for (;;) {
    get_tim(&t);
    const int32_t spent = static_cast<int32_t>(t.ltime - t0.ltime);
    const bool recording = c != nullptr && c->blk.recording != 0;
    if ((spent > allowed || eos) && !recording) break;
    if (spent > allowed + kFlushSpareMs) break;
    const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
    const uint32_t size = mmgr_desc_size(d);
    if (d != nullptr && size == MMGR_DESC_END) {
      iavobj_remove_next_frame(img->iav_obj);
      eos = true;
      if (rec_module.shot_index == 0) {
        printk("PHOTOMMGR: get EOS frame");
        break;
      }
    } else if (d != nullptr && size != 0) {
      printk("size=%x %x %x", static_cast<unsigned>(size), static_cast<unsigned>(d->frame_num),
             static_cast<unsigned>(d->type()));
      iavobj_remove_next_frame(img->iav_obj);
    } else {
      iav_wait_event_c(1, 100);  // the system wait 0xb0001024 (1, 100 ms)
    }
  }
  delete_object(ctx);
  ctx->state = 0;
  if (!ctx->quiet) tell(ctx, REC_STM_STILL_DONE);
  release(ctx);
}

int mmgr_image_fail(mmgr_ctx_t* ctx) {
  if (ctx == nullptr || ctx->type != MMGR_CTX_IMAGE) {
    printk("ctx_type error at rel_movie_context");
    return -1;
  }
  mmgr_image_ctx_t* img = image_of(ctx);
  if (img->iav_obj != 0) drain_to_end(img);
  delete_object(ctx);
  tell(ctx, REC_STM_PIC_END);
  return release(ctx) == 0 ? 0 : -1;
}

int mmgr_image_data_ready(mmgr_ctx_t* ctx, uint32_t count) {
  mmgr_image_ctx_t* img = image_of(ctx);
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (ctx->state == 0) {
    printk("MMGR == idle %d", static_cast<int>(ctx->index));
    return 0;
  }
  if (img->role == 2) return mmgr_piv_data_ready2(ctx);
  if (img->mode == 1) {
    // A raw capture: its readout addresses for the state side.
    ctx->state = 2;
    drain_to_end(img);
    uint32_t r[4] = {};
    uint32_t e[5] = {};
    iav_get_raw_info(r);
    iav_get_enc_info(e);
    printk("MMGR_RAWADDR=%x MMGR_Y_ADDR=%x MMGR_UV_ADDR=%x", static_cast<unsigned>(r[0]), static_cast<unsigned>(e[0]),
           static_cast<unsigned>(e[1]));
    loc_cpu();
    rec_module.raw_addr = r[0];
    rec_module.y_addr = e[0];
    rec_module.uv_addr = e[1];
    unl_cpu();
    tell(ctx, REC_STM_STILL_DONE, 0x80000);
    if (c != nullptr) rec_kind_signal_flag(&rec_av_kind, ctx->handle, 0x40);
    release(ctx);
    return 0;
  }
  if (img->mode == 4) {
    printk("MMGR_IMAGE_SIGNAL_FCTL");
    release(ctx);
    return 0;
  }
  if (img->mode == 3) {
    printk("MMGR_IMAGE_FLUSH_BUFFER");
    mmgr_flush_image(ctx);
    return 0;
  }
  const int root = mw_get_root();
  if (root < 0) {
    // The flush reports the capture as done.
    printk("No card present");
    mmgr_flush_image(ctx);
    return 0;
  }
  uint32_t s = mmgr_desc_size(mmgr_peek_desc(img->iav_obj, 1)), last = s;
  if (img->mode == 0) {
    last = mmgr_desc_size(mmgr_peek_desc(img->iav_obj, 2));
    s += last;
    if (rec_module.capture_word != 0) {
      last = mmgr_desc_size(mmgr_peek_desc(img->iav_obj, 3));
      s += last;
    }
  }
  const int free_kb = mw_get_free_space('A' + root);
  if (free_kb < 0 || static_cast<uint32_t>(free_kb) < s / 1024 + 1024) {
    printk("encoded jpeg size > freespace!");
    if (!ctx->quiet) mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
    mmgr_flush_image(ctx);
    return 0;
  }
  if (img->mode == 0) {
    if (ctx->quiet) s = s - last + 0xc800;
    if (img->buf_end - img->buf_start < s) {
      printk(" MMGR: Bitstream buffer < Picture size!");
      mmgr_flush_image(ctx);
      mw_msgmgr_post(REC_EVT_MUX_IDLE, 0, 0);
      return 0;
    }
    return mmgr_write_pictures(count, ctx);
  }
  const bool quiet = ctx->quiet != 0;
  const mmgr_ctx_t keep = *ctx;
  const int r = mmgr_write_pictures(count, ctx);
  if (img->pictures == 0 && rec_module.shot_index == 0 && !quiet) tell(&keep, REC_STM_STILL_DONE);
  return r;
}

int mmgr_mjpeg_data_ready(mmgr_ctx_t* ctx, uint32_t count) {
  mmgr_image_ctx_t* img = image_of(ctx);
  if (ctx->state == 0) return 0;
  if (ctx->state == 1) ctx->state = 2;
  const bits_info_t* d = mmgr_peek_desc(img->iav_obj, 1);
  const uint32_t size = mmgr_desc_size(d);
  if (size == 0) return -2;
  if (size == MMGR_DESC_END) {
    drain_to_end(img);
    delete_object(ctx);
    tell(ctx, REC_STM_PIC_END);
    release(ctx);
    mw_msgmgr_post(REC_EVT_MUX_IDLE, 0, 0);
    return 0;
  }
  mw_msgmgr_post(REC_EVT_STILL_DONE, 0, 0);
  exif_image_t& pic = img->pic;
  if (take_format(ctx) != 0) {
    mmgr_image_fail(ctx);
    return MMGR_R_OPEN;
  }
  const int root = mw_get_root();
  if (root < 0) {
    // No file name, no stream: the picture is dropped with its context.
    printk("MMGR: No storage present");
    mmgr_image_fail(ctx);
    return MMGR_R_STORAGE;
  }
  DMF_ID_PARAM h{static_cast<uint32_t>(root), 0};
  if (mmgr_image_name_file(img, MMGR_FILE_NEW, &h) != 0) {
    mmgr_image_fail(ctx);
    return MMGR_R_DCF;
  }
  const int free_kb = mw_get_free_space('A' + root);
  if (free_kb < 0 || static_cast<uint32_t>(free_kb) < size / 1024 + 1024) {
    printk("encoded jpeg size > freespace!");
    mmgr_image_fail(ctx);
    return MMGR_R_FULL;
  }
  if (open_stream(img, u"w") != 0) {
    give_name_back(img, &h);
    mmgr_image_fail(ctx);
    return MMGR_R_MUXER;
  }
  int wr = ctx->fmt->open(ctx->inst);
  if (wr == 0) {
    wr = ctx->fmt->process(ctx->inst, 2, count, 0);
    if (wr == -6) wr = 0;
  }
  const int cl = ctx->fmt->close(ctx->inst);
  const int sc = pic.p_sink->close(img->sink_ctx);
  if (wr < 0 || cl != 0 || sc != 0) {
    mmgr_image_fail(ctx);
    return wr < 0 || cl != 0 ? MMGR_R_OPEN : MMGR_R_MUXER;
  }
  mmgr_image_close_stream(img);
  mmgr_image_release_format(ctx);
  return sc;
}

namespace {

// The file name of a picture in video: a new DCF object, or the movie's
// "THM" companion. 0 or -1.
int piv_name(mmgr_image_ctx_t* img, const rec_av_ctx_t* c, bool companion, const DMF_ID_PARAM* h) {
  if (!companion) {
    const mw_arg req[5] = {0, mw_arg_of(img->name_par), mw_arg_of(img->file_name), EXIF_NAME_UNITS, 0x40u << 16};
    return mw_dmf_cmd(DMF_DCF_CREATE_FILE, mw_arg_of(h), mw_arg_of(req)) < 0 || img->file_name[0] == 0 ? -1 : 0;
  }
  const char16_t* movie = rec_av_movie_file(c);
  if (movie == nullptr) {
    printk(" mmgr_piv_data_ready2: no movie for the thumbnail");
    return -1;
  }
  for (uint32_t i = 0; i + 1 < EXIF_NAME_UNITS && movie[i] != 0; ++i) img->file_name[i] = movie[i];
  if (mmgr_image_name_file(img, MMGR_FILE_THM, h) != 0) return -1;
  std::memcpy(img->file_name, img->pic.file_name, sizeof img->file_name);
  return 0;
}

}  // namespace

int mmgr_piv_data_ready2(mmgr_ctx_t* ctx) {
  auto* img = static_cast<mmgr_image_ctx_t*>(ctx->priv);
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (ctx->state == 0) return 0;
  const uint32_t n = iavobj_get_avail_desc_count(img->iav_obj);
  const MW_FRAME_OPS* frames = iavobj_frame_ops();
  const bits_info_t* pic = nullptr;
  for (uint32_t k = 1; k <= n && pic == nullptr; ++k) {
    const bits_info_t* d = mw_frame_peek(frames, img->iav_obj, k);
    if (d == nullptr || d->empty()) return 0;
    if (!d->taken() && fmt_frame_class(d) == 2) pic = d;
  }
  if (pic == nullptr) return 0;
  if (pic->eos()) {
    mw_frame_take(frames, img->iav_obj, pic);
    piv_done(ctx, c);
    return 0;
  }
  ctx->state = 2;
  int result = 0;
  exif_image_t& im = img->pic;
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), 0};
  // A "THM" picture is the thumbnail companion of the movie being
  // written: named after it, the thumbnail alone; any other picture is a
  // new DCF object with its thumbnail.
  const bool companion = mmgr_image_file_kind(img->name_par) == MMGR_FILE_THM;
  std::memset(img->file_name, 0, sizeof img->file_name);
  const STREAM_DESC* sd = nullptr;
  if (QMV_format_cmd(MW_FMT_GET, img->format_id, mw_arg_of(&ctx->fmt)) != 0 || ctx->fmt == nullptr ||
      QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&ctx->inst), 0) != 0 || ctx->inst == nullptr) {
    printk(" mmgr_piv_data_ready2: format open fail");
    result = 0x83;
  } else if (root < 0 || piv_name(img, c, companion, &h) != 0) {
    printk(" mmgr_piv_data_ready2: DMF create fail");
    result = 0x82;
  } else {
    ctx->inst->kind = MMGR_CTX_IMAGE;
    ctx->inst->media = &im;
    ctx->inst->inst = nullptr;
    std::memcpy(im.file_name, img->file_name, sizeof im.file_name);
    img->sink_ctx = stream_context_get();
    if (img->sink_ctx == nullptr || mw_stream_cmd(MW_STREAM_GET, img->stream_id, mw_arg_of(&sd)) != 0 ||
        sd == nullptr || sd->open(img->sink_ctx, img->file_name, u"w") != 0) {
      printk(" mmgr_piv_data_ready2: stream open fail");
      // A companion is no object of its own: handing its name back to the
      // database would delete the movie's object with it.
      if (!companion) {
        const mw_arg del[2] = {0, mw_arg_of(img->file_name)};
        mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(&h), mw_arg_of(del));
      }
      result = 0x81;
    } else {
      im.p_sink = sd;
      im.sink = img->sink_ctx;
      im.info_present = QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, img->algo_index, mw_arg_of(&im.info)) >= 0 ? 1 : 0;
      if (ctx->fmt->open(ctx->inst) != 0) {
        printk(" mmgr_piv_data_ready2: format open fail");
        result = 0x83;
      } else {
        const int p = ctx->fmt->process(ctx->inst, companion ? EXIFMUX_MODE_THM_FILE : EXIFMUX_MODE_THM_FULL, n, 0);
        if (p < 0) {
          printk(" mmgr_piv_data_ready2: format process fail");
          result = 0x83;
        }
        if (ctx->fmt->close(ctx->inst) != 0 && result == 0) {
          printk(" mmgr_piv_data_ready2: format close fail");
          result = 0x83;
        }
      }
      if (sd->close(img->sink_ctx) != 0 && result == 0) {
        printk(" mmgr_piv_data_ready2: stream close fail");
        result = 0x81;
      }
    }
  }
  // A picture that could not be stored is not left for the frame release
  // to trip over.
  if (result != 0) mw_frame_take(frames, img->iav_obj, pic);
  piv_done(ctx, c);
  return result;
}
