// The AV mux handler's still-picture paths: the picture taken while a
// movie records (PIV) is found among the movie's video frames, written as
// a new DCF object through the image format (the EXIF muxer), marked taken
// for the frame release and its image context given back.
//
// Runs on the Recorder Mux Manager's task.
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mw/core/mw_dmf.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/rec_movie.h"
#include "src/mw/streams/mw_stream.h"

namespace {

constexpr uint32_t kEnd = 0xffffffu;

uint32_t* desc_at(uint32_t obj, uint32_t n) {
  const uint32_t a = iavobj_peek_next_frame(obj, n);
  if (a == 0 || a == IAVOBJ_PEEK_REFUSED) return nullptr;
  return static_cast<uint32_t*>(dram_ptr(a));
}

void close_stream(mmgr_image_ctx_t* img) {
  exif_image_t& pic = img->pic;
  if (pic.p_sink != nullptr) {
    if (pic.p_sink->func != nullptr) pic.p_sink->func(MW_STREAM_WAIT_FREE, 0, 0);
    mw_stream_cmd(0xb2001003, mw_arg_of(&pic.p_sink), 0);
  }
  if (img->sink_ctx != nullptr) stream_context_release(img->sink_ctx);
  img->sink_ctx = nullptr;
  pic.sink = nullptr;
}

// The end of the PIV's context, whatever the outcome.
void piv_done(mmgr_ctx_t* ctx, rec_av_ctx_t* c) {
  auto* img = static_cast<mmgr_image_ctx_t*>(ctx->priv);
  close_stream(img);
  if (ctx->inst != nullptr) QMV_format_cmd(0xb3001112, mw_arg_of(ctx->inst), 0);
  ctx->inst = nullptr;
  const int slot = ctx->slot;
  ctx->state = 0;
  if (c != nullptr) rel_image_context(c->mux, ctx);
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
  if (c != nullptr) c->piv_busy = 0;
}

}  // namespace

int mmgr_piv_data_ready2(mmgr_ctx_t* ctx) {
  auto* img = static_cast<mmgr_image_ctx_t*>(ctx->priv);
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (ctx->state == 0) return 0;
  const uint32_t n = iavobj_get_avail_desc_count(img->iav_obj);
  uint32_t* pic = nullptr;
  for (uint32_t k = 1; k <= n && pic == nullptr; ++k) {
    uint32_t* d = desc_at(img->iav_obj, k);
    if (d == nullptr || (d[3] >> 8) == 0) return 0;
    if (d[1] != REC_FRAME_TAKEN && fmt_frame_class(d) == 2) pic = d;
  }
  if (pic == nullptr) return 0;
  if ((pic[3] >> 8) == kEnd) {
    pic[1] = REC_FRAME_TAKEN;
    piv_done(ctx, c);
    return 0;
  }
  ctx->state = 2;
  int result = 0;
  exif_image_t& im = img->pic;
  const int root = mw_get_root();
  DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), 0};
  std::memset(img->file_name, 0, sizeof img->file_name);
  const mw_arg req[5] = {0, mw_arg_of(img->name_par), mw_arg_of(img->file_name), EXIF_NAME_UNITS, 0x40u << 16};
  const STREAM_DESC* sd = nullptr;
  if (QMV_format_cmd(0xb3001002, img->format_id, mw_arg_of(&ctx->fmt)) != 0 || ctx->fmt == nullptr ||
      QMV_format_cmd(0xb3001111, mw_arg_of(&ctx->inst), 0) != 0 || ctx->inst == nullptr) {
    printk(" mmgr_piv_data_ready2: format open fail");
    result = 0x83;
  } else if (root < 0 || mw_dmf_cmd(0xbc001021, mw_arg_of(&h), mw_arg_of(req)) < 0 || img->file_name[0] == 0) {
    printk(" mmgr_piv_data_ready2: DMF create fail");
    result = 0x82;
  } else {
    ctx->inst->kind = MMGR_CTX_IMAGE;
    ctx->inst->media = &im;
    ctx->inst->inst = nullptr;
    std::memcpy(im.file_name, img->file_name, sizeof im.file_name);
    img->sink_ctx = stream_context_get();
    if (img->sink_ctx == nullptr || mw_stream_cmd(0xb2001002, img->stream_id, mw_arg_of(&sd)) != 0 || sd == nullptr ||
        sd->open(img->sink_ctx, img->file_name, u"w") != 0) {
      printk(" mmgr_piv_data_ready2: stream open fail");
      const mw_arg del[2] = {0, mw_arg_of(img->file_name)};
      mw_dmf_cmd(0xbc00101c, mw_arg_of(&h), mw_arg_of(del));
      result = 0x81;
    } else {
      im.p_sink = sd;
      im.sink = img->sink_ctx;
      im.info_present = QMV_img_algo_cmd(0xc50010c2, img->algo_index, mw_arg_of(&im.info)) >= 0 ? 1 : 0;
      if (ctx->fmt->open(ctx->inst) != 0) {
        printk(" mmgr_piv_data_ready2: format open fail");
        result = 0x83;
      } else {
        const int p = ctx->fmt->process(ctx->inst, 9, n, 0);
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
  if (result != 0) pic[1] = REC_FRAME_TAKEN;
  piv_done(ctx, c);
  return result;
}
