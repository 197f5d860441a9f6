// The AV recorder's pictures in video (PIV): the PIV command, which
// prepares the image context of the picture and asks the DSP for it, and
// the DSP command's preparation (rec_issue_piv). The picture itself comes
// through the movie's video object to the AV mux handler's PIV path.
//
// The command runs on the caller's task.
#include <cstring>

#include "src/base/printk.h"
#include "src/iav/iav_enc_api.h"
#include "src/img/sensor_mode_info.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/recorder/rec_mmgr.h"
#include "src/mw/recorder/rec_movie.h"
#include "src/mw/recorder/rec_vin.h"

namespace {

constexpr uint32_t kVbMin = 2;  // units of 100 ns

uint16_t round_up(uint32_t v, uint32_t m) { return static_cast<uint16_t>((v + m - 1) / m * m); }

}  // namespace

int rec_issue_piv(rec_av_ctx_t* c, uint32_t width, uint32_t height, uint32_t issue) {
  dsp_still_capture_in_recording_rec r{};
  r.main_jpg_w = r.encode_w = static_cast<uint16_t>(width);
  r.main_jpg_h = r.encode_h = static_cast<uint16_t>(height);
  if (rec_module.vin_source == 1) return -1;
  if (c->piv_rec != nullptr) std::memset(c->piv_rec + 20, 0, 2);
  if (width == 0 && height == 0) {
    r.main_jpg_w = r.encode_w = c->preview->vin_w;
    r.main_jpg_h = r.encode_h = c->preview->vin_h;
  }
  const uint32_t w = r.main_jpg_w, h = r.main_jpg_h;
  const uint32_t hstep = c->jpeg_main->first == 0 ? 8 : 16;
  if ((*c->enc_option & 4) == 0) {
    r.main_jpg_w = round_up(w, 16);
    r.main_jpg_h = round_up(h, hstep);
  } else {
    r.encode_w = static_cast<uint16_t>(h);
    r.encode_h = static_cast<uint16_t>(w);
    r.main_jpg_h = round_up(h, 16);
    r.main_jpg_w = round_up(w, hstep);
  }
  // Blank-period mode 0 (the only one the camcorder's sensors take): the
  // DSP uses the whole blanking.
  r.blank_period_duration = 0xff;
  r.is_use_compaction = 1;
  if (c->piv_rec != nullptr) std::memcpy(c->piv_rec, &r.main_jpg_w, 4);
  if (issue == 0) return 0;
  r.thumbnail_active_h = static_cast<uint16_t>(rec_module.still_aspect == 0x302 ? 106
                                               : rec_module.still_aspect == 0x1009 ? 90
                                                                                    : 120);
  printk("thumbnail_active_h  %d", static_cast<int>(r.thumbnail_active_h));
  return iav_still_capture_in_recording(&r);
}

int rec_av_do_piv(rec_av_ctx_t* c) {
  if (c->blk.state != REC_MRECORD) {
    printk("PIV only work in Mrecord");
    return -1;
  }
  if (c->enc_stopped != 0) {
    printk("Recorder has stop encode in PIV_cmd");
    return 0;
  }
  const int main_slot = c->movie[0].slot;
  if (main_slot < 0 || recorder_ref_flags(MMGR_FLG_OPENED, main_slot) != 0) {
    printk("muxer has not be ready in PIV_cmd, main_stream  mmgr->id %d ", main_slot);
    return 0;
  }
  rec_clock_timing_t t{};
  rec_sensor_timing(&t);
  if (t.vb_ns != 0 && t.vb_ns / 100 < kVbMin) {
    printk("VB time < 2 *100  ns, it cannot do PIV for a very small VB time  ");
    return 0;
  }
  if (c->piv_enable != 1 || c->blk.recording != 1 || c->enc_stopped != 0 || c->piv_busy != 0) {
    printk("PIV function busy or not ready or off ");
    return -1;
  }
  mmgr_image_req_t req{};
  req.iav_obj = c->movie[0].video_obj;
  req.width = c->piv_w;
  req.height = c->piv_h;
  req.thumb_w = 160;
  req.thumb_h = 120;
  req.av_handle = c->hdr.index;
  req.format_id = static_cast<uint16_t>(c->track[0].format);
  req.stream_id = static_cast<uint8_t>(c->track[0].stream);
  req.mode = 0;
  req.pictures = 1;
  std::memcpy(req.name_par, c->track[0].name, sizeof req.name_par);
  mmgr_init_piv(c->mux, c->hdr.pipe_id, &req, c->movie[0].video_obj, 0);
  mw_mmgr_post(RMSG_START_PIV, 0, 0);
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(0xc50010c1, 1, 0);
  const int r = rec_issue_piv(c, c->piv_src_w != 0 ? c->piv_src_w : c->piv_w,
                              c->piv_src_h != 0 ? c->piv_src_h : c->piv_h, 1);
  if (r < 0) {
    printk("~PIV dsp_cmd return fail");
    mw_mmgr_post(RMSG_STOP_PIV, 0, 0);
    return -1;
  }
  c->piv_busy = 1;
  return r;
}
