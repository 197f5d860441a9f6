// The AV recorder's pictures in video (PIV): the PIV command, which
// prepares the image context of the picture and asks the DSP for it, and
// the DSP command's preparation (rec_issue_piv). The picture itself comes
// through the movie's video object to the AV mux handler's PIV path.
//
// The command runs on the caller's task.
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_capture_seq.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_still.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

constexpr uint32_t kVbMin = 2;  // units of 100 ns

uint16_t round_up(uint32_t v, uint32_t m) { return static_cast<uint16_t>((v + m - 1) / m * m); }

// The blank period the DSP may use for the picture, by the vertical
// blanking time (ns): rows from 800 ns on, columns mode 1 / mode 2, each
// {not a multiple of 25 frames/s, a multiple}; with the encoder's flag
// bit every value from 800 ns on is 0.
struct BlankRow {
  uint32_t from_ns;
  uint16_t mode1[2], mode2[2];
};
constexpr BlankRow kBlank[] = {
    {20000, {0x202, 0x202}, {0x202, 0x202}},
    {10000, {0x302, 0x303}, {0x202, 0x303}},
    {5000, {0x303, 0x404}, {0x303, 0x404}},
    {2000, {0x404, 0x505}, {0x404, 0x505}},
    {1500, {0x505, 0x606}, {0x505, 0x606}},
    {1000, {0x606, 0x707}, {0x606, 0x707}},
    {800, {0, 0}, {0, 0}},
};

uint16_t blank_period(uint32_t mode, uint32_t vb_ns, bool flag, bool multiple) {
  if (vb_ns < 800) return mode == 2 && !flag ? 0 : 0xff;
  if (flag) return 0;
  for (const BlankRow& r : kBlank)
    if (vb_ns >= r.from_ns) return (mode == 1 ? r.mode1 : r.mode2)[multiple ? 1 : 0];
  return 0;
}

uint32_t vb_time_ns() {
  uint32_t vb = 0;
  if (QMV_img_algo_cmd(0xc50010d7, 0, mw_arg_of(&vb)) < 0) vb = 0;
  printk("VB time %d   ns", static_cast<int>(vb));
  return vb;
}

void zoom_aspect() {
  uint32_t z[3] = {1, 0, 0};
  QMV_sensor_img_cmd(0xb60010e7, mw_arg_of(z), 0);
  printk("MW_IMG_GET_ZF ar_x %d  ar_y %d", static_cast<int>(z[1]), static_cast<int>(z[2]));
}

// The command body at the start of the PIV record, field by field.
void store_body(uint8_t* rec, const dsp_still_capture_in_recording_rec& r) {
  if (rec == nullptr) return;
  store_le16(rec + 0, r.main_jpg_w);
  store_le16(rec + 2, r.main_jpg_h);
  store_le16(rec + 4, r.encode_w);
  store_le16(rec + 6, r.encode_h);
  store_le16(rec + 8, r.encode_x);
  store_le16(rec + 10, r.encode_y);
  store_le16(rec + 12, r.blank_period_duration);
  rec[14] = r.is_use_compaction;
  rec[15] = r.is_thumbnail_ena;
  store_le16(rec + 16, r.thumbnail_active_h);
}

}  // namespace

int rec_issue_piv(rec_av_ctx_t* c, uint32_t width, uint32_t height, uint32_t issue) {
  dsp_still_capture_in_recording_rec r{};
  r.main_jpg_w = r.encode_w = static_cast<uint16_t>(width);
  r.main_jpg_h = r.encode_h = static_cast<uint16_t>(height);
  if (rec_module.vin_source == 1) return -1;
  if (c->piv_rec != nullptr) {
    std::memset(c->piv_rec + 20, 0, 2);
    r.encode_x = load_le16(c->piv_rec + 8);
    r.encode_y = load_le16(c->piv_rec + 10);
    r.blank_period_duration = load_le16(c->piv_rec + 12);
  }
  img_sensor_mode_info_t info{};
  QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0);
  if (width == 0 && height == 0) {
    if (info.mode == 15) {
      r.main_jpg_w = r.encode_w = 1920;
      r.main_jpg_h = 1088;
      r.encode_h = 1080;
    } else {
      r.main_jpg_w = r.encode_w = c->preview->vin_w;
      r.main_jpg_h = r.encode_h = c->preview->vin_h;
    }
  }
  const uint32_t w = r.main_jpg_w, h = r.main_jpg_h;
  const uint32_t hstep = c->jpeg_main->chroma_format == 0 ? 8 : 16;
  if ((*c->enc_option & 4) == 0) {
    r.main_jpg_w = round_up(w, 16);
    r.main_jpg_h = round_up(h, hstep);
  } else {
    r.encode_w = static_cast<uint16_t>(h);
    r.encode_h = static_cast<uint16_t>(w);
    r.main_jpg_h = round_up(h, 16);
    r.main_jpg_w = round_up(w, hstep);
  }
  // The blank period of the picture by the blank-period (PIV) mode.
  const uint32_t mode = rec_module.piv_mode & 0xff;
  const bool flag = (c->preview->enc_bits & 2) != 0;
  const uint32_t rate = c->stream[0] != nullptr && c->stream[0]->in_rate_code != 0 ? c->stream[0]->in_rate_code : 1;
  const bool multiple = rate % 25 == 0;
  if (mode == 0) {
    r.blank_period_duration = 0xff;
  } else if (mode == 1) {
    zoom_aspect();
    const uint32_t vb = vb_time_ns();
    r.encode_x = r.encode_y = 0;
    r.blank_period_duration = blank_period(1, vb, flag, multiple);
    printk("blank_period_duration =%x", static_cast<unsigned>(r.blank_period_duration));
  } else if (mode == 2) {
    const uint32_t vb = vb_time_ns();
    r.encode_x = r.encode_y = 0;
    if (vb < 8) {
      printk("blank_period_duration =%x", static_cast<unsigned>(r.blank_period_duration));
      store_body(c->piv_rec, r);
      return -1;
    }
    zoom_aspect();
    r.blank_period_duration = blank_period(2, vb, flag, multiple);
    printk("blank_period_duration =%x", static_cast<unsigned>(r.blank_period_duration));
  }
  QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0);
  r.is_use_compaction = 1;
  store_body(c->piv_rec, r);
  if (issue == 0) return 0;
  // The 160 x 120 thumbnail shows the picture at its own shape: the rows
  // it fills are 160 x height / width (90 at 16:9, 106 at 3:2, all 120 at
  // 4:3), the rest stays black.
  const uint32_t pw = width != 0 ? width : r.encode_w, ph = width != 0 ? height : r.encode_h;
  uint32_t active = pw != 0 ? (160u * ph) / pw : 120u;
  if (active > 120 || active == 0) active = 120;
  r.thumbnail_active_h = static_cast<uint16_t>(active);
  printk("thumbnail_active_h  %d", static_cast<int>(r.thumbnail_active_h));
  store_body(c->piv_rec, r);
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
  // The picture is encoded at the source size when one is set (below):
  // the image record, and so the EXIF record, says that size.
  const uint32_t pic_w = c->piv_src_w != 0 ? c->piv_src_w : c->piv_w;
  const uint32_t pic_h = c->piv_src_w != 0 ? c->piv_src_h : c->piv_h;
  mmgr_image_req_t req{};
  req.iav_obj = c->movie[0].video_obj;
  req.width = pic_w;
  req.height = pic_h;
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
  const int r = rec_issue_piv(c, pic_w, pic_h, 1);
  if (r < 0) {
    printk("~PIV dsp_cmd return fail");
    mw_mmgr_post(RMSG_STOP_PIV, 0, 0);
    return -1;
  }
  c->piv_busy = 1;
  return r;
}

// ---- post-processing and the still parameters ----

namespace {

constexpr uint32_t kMaxFrames = 255;  // the frames of a capture are counted in a byte
constexpr uint32_t kMaxPicture = 8192;

uint32_t word_of(mw_arg p, int i) {
  uint32_t v = 0;
  std::memcpy(&v, mw_ptr<const uint8_t>(p) + 4 * i, 4);
  return v;
}

bool quality_ok(uint32_t q) {
  if (q >= 1 && q <= 100) return true;
  printk("MW_REC_SET_STILL_PARAM: JPEG quality %d is outside 1..100", static_cast<int>(q));
  return false;
}

}  // namespace

int rec_av_postproc_register(rec_av_ctx_t* c, mw_arg impl) { return rec_pp_register(c->pp_reg, mw_ptr<void>(impl)); }

int rec_av_enable_postproc(rec_av_ctx_t* c, mw_arg req) {
  if (req == 0) return -1;
  return rec_pp_enable(c->pp_type, c->pp_slots, &c->pp_sum, word_of(req, 0), word_of(req, 1), word_of(req, 2));
}

int rec_av_set_still_param(rec_av_ctx_t* c, mw_arg p) {
  if (p == 0) return -1;
  const uint32_t flags = word_of(p, 0), count = word_of(p, 1);
  const uint32_t thumb = word_of(p, 2), thumb_active = word_of(p, 3) >> 16;
  const uint32_t sn = word_of(p, 4), sna = word_of(p, 5), main = word_of(p, 6), q = word_of(p, 7);
  const uint32_t main_w = main & 0xffff, main_h = main >> 16;
  // A record with a value out of range changes nothing.
  if ((flags & 0x8) == 0 && (count < 1 || count > kMaxFrames)) {
    printk("MW_REC_SET_STILL_PARAM: capture count %d is outside 1..%d", static_cast<int>(count),
           static_cast<int>(kMaxFrames));
    return -1;
  }
  if (!quality_ok(q & 0xff) || !quality_ok((q >> 8) & 0xff) || !quality_ok((q >> 16) & 0xff)) return -1;
  if (main_w < 16 || main_h < 16 || main_w > kMaxPicture || main_h > kMaxPicture || (main_w & 1) != 0 ||
      (main_h & 1) != 0) {
    printk("MW_REC_SET_STILL_PARAM: %d x %d is not a picture size", static_cast<int>(main_w), static_cast<int>(main_h));
    return -1;
  }
  dsp_still_capture_rec* s = c->capture;
  stillproc_src_cfg* m = c->still_src;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_main;
  rec_module.piv_mode |= 0x10000;
  rec_module.capture_word = sn != 0 ? 1 : 0;
  s->output_select = (flags & 0xa0) == 0xa0 ? 0x82 : 5;
  c->capture_flags = flags;
  if ((flags & 0x8) == 0) {
    rec_module.capture_option = 1;
    s->number_frames_to_capture = count;
  } else {
    rec_module.capture_option = count;
    s->number_frames_to_capture = 1;
  }
  // Thumbnail, screennail and main tables from their qualities.
  jpeg_make_qtables(j->quant[1], static_cast<int>(q & 0xff));
  jpeg_make_qtables(j->quant[2], static_cast<int>((q >> 8) & 0xff));
  jpeg_make_qtables(j->quant[0], static_cast<int>((q >> 16) & 0xff));
  c->mux_option = static_cast<uint8_t>(q >> 24);
  s->encode_w = m->main_w = static_cast<uint16_t>(main_w);
  s->encode_h = m->main_h = static_cast<uint16_t>(main_h);
  s->thumbnail_w = m->thumb_w = static_cast<uint16_t>(thumb);
  s->thumbnail_h = m->thumb_h = static_cast<uint16_t>(thumb >> 16);
  s->thumbnail_active_h = m->thumb_active_h = static_cast<uint16_t>(thumb_active);
  j->screen_thumbnail_w = static_cast<uint16_t>(sn);
  j->screen_thumbnail_h = static_cast<uint16_t>(sn >> 16);
  j->screen_thumbnail_active_w = static_cast<uint16_t>(sna);
  j->screen_thumbnail_active_h = static_cast<uint16_t>(sna >> 16);
  return 0;
}

// ---- the still capture ----

int rec_av_still_capture(rec_av_ctx_t* c, mw_arg p) {
  if (c->blk.state == 0) return 0;
  dsp_still_capture_rec* s = c->capture;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_main;
  const uint32_t frames = s->number_frames_to_capture;
  // Refusals first: nothing reaches the DSP for a capture that cannot run.
  if (rec_still_iso_burst_refused(s)) return -1;
  if ((c->custom_q & 1) == 0) std::memcpy(j->quant[1], j->quant[0], 128);
  if ((c->custom_q & 2) == 0) std::memcpy(j->quant[2], j->quant[0], 128);
  const uint32_t obj = j->obj_id;
  const rec_still_brc_t brc{c->brc_enable, c->brc_target,
                            reinterpret_cast<photo_brc_fn>(reinterpret_cast<uintptr_t>(c->rc_func)), c->capture_flags,
                            c->max_recode_lp};
  if (s->output_select == 0x82 || s->output_select == 2) {
    if (c->brc_enable != 0) jpeg_make_qtables(j->quant[0], -1);
    rec_still_brc_fields(j, s, brc);
    iav_jpeg_encode_setup(j, c->setup_opt);
    iav_raw_capture_setup(obj);
    iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, 1);
  } else {
    bool raw_pp = false;
    for (uint8_t t : c->pp_type) raw_pp = raw_pp || t == 2;
    rec_still_modes(s, raw_pp);
    if ((c->capture_flags & PHOTO_CF_BUFFER_COUNTS) != 0) rec_still_buffer_counts(s);
    if ((rec_module.piv_mode & 0x10000) == 0) {
      rec_still_screennail_active(j);
      // The DSP codes a screennail whenever its size is set: the mux side
      // then takes three pictures at a time.
      rec_module.capture_word = rec_still_screennail_on(j) ? 1 : 0;
    }
    rec_still_brc_fields(j, s, brc);
    iav_jpeg_encode_setup(j, c->setup_opt);
    iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, rec_module.capture_word != 0 ? 3 : 2);
  }
  iavobj_set_mem_out_type(rec_stm_queue, obj, 1, c->bs[2].w[1] != 0 ? c->bs[2].w[1] : get_bitsbuffer_length(obj));
  const uint8_t* req = mw_ptr<const uint8_t>(p);
  s->vsync_skip = req != nullptr ? req[0] : 1;
  rec_still_capture_prep(s, (*c->enc_option & 4) != 0);
  s->obj_id = obj;
  rec_still_proc_modes(s, c->pp_sum);
  if (rec_still_monitored(s)) {
    iav_raw_cap_monitor(1, rec_stm_queue);
  } else {
    rec_stm_post(IAV_MSG_RAW_START, 0, c->hdr.pipe_id);
  }
  // With blending on, the areas of the capture.
  if (c->blend_enable != 0) rec_still_blend_setup(c);
  // The capture runs through the still capture sequence, which sends the
  // still pipe's warp, FPN and vignette commands with it (the still
  // window's, not the preview's).
  iav_still_obj run{};
  run.warp_w = s->encode_w;
  run.warp_h = s->encode_h;
  run.cap = *s;
  const int r = iav_still_capture_run(&run, (c->capture_flags & PHOTO_CF_RECODE) != 0 ? 2 : 0, 0, 0, nullptr);
  *s = run.cap;
  c->capture_count += 1;
  c->blk.recording = 1;
  c->pics_left = static_cast<uint8_t>(frames != 0 ? frames : 1);
  c->capture_reported = 0;
  c->pp_pending = 0;
  c->late = 0;
  c->setup_opt = 1;
  return r;
}

// ---- graphic blending ----

namespace {

uint16_t half16(const uint8_t* d, int i) { return load_le16(d + 2 * i); }
uint32_t word32(const uint8_t* d, int i) { return load_le32(d + 4 * i); }

// A layer from the caller's descriptor: the enable byte, then u16 width,
// pitch, height, x and y from byte 2, the three addresses from byte 12;
// sizes rounded down to even.
void fill_layer(rec_blend_sub_t* l, const uint8_t* d, uint8_t mode, uint8_t kind) {
  *l = rec_blend_sub_t{};
  if (d == nullptr) return;
  l->enabled = d[0];
  l->mode = mode;
  l->kind = kind;
  l->pitch = static_cast<uint16_t>(half16(d, 2) & ~1u);
  l->height = static_cast<uint16_t>(half16(d, 3) & ~1u);
  l->offset_x = half16(d, 4);
  l->offset_y = half16(d, 5);
  for (int a = 0; a < 3; ++a) l->addr[a] = word32(d, 3 + a);
}

}  // namespace

int rec_av_set_blend(rec_av_ctx_t* c, mw_arg p) {
  if (c->blend_enable == 0) {
    printk("WARNING: Do G-blending failed! G-blending is not turned on.");
    return -1;
  }
  const auto* req = mw_ptr<const rec_blend_req_t>(p);
  if (req == nullptr || c->blend == nullptr) return -1;
  if (req->count == 0) {
    c->blend[0] = rec_blend_area_t{};
    dsp_osd_blend_rec off{};
    return iav_osd_blend(&off) < 0 ? -1 : 0;
  }
  const uint32_t mode = req->mode;
  const int area = mode >= 1 && mode <= 3   ? static_cast<int>(mode) - 1
                   : mode >= 4 && mode <= 6 ? static_cast<int>(mode) - 4
                                            : 0;
  rec_blend_area_t& a = c->blend[area];
  a = rec_blend_area_t{};
  uint8_t kind = 0;
  uint16_t w = 0, h = 0;
  switch (mode) {
    case 1:  // the full video frame
      a.kind = 0;
      w = c->preview->enc_w;
      h = c->preview->enc_h;
      break;
    case 2:  // the second picture
      a.kind = 1;
      w = load_le16(c->rec16);
      h = load_le16(c->rec16 + 2);
      break;
    case 3:  // the capture window of the video input
      kind = 1;
      w = rec_module.sensor_word == 15 ? 1920 : c->preview->vin_w;
      h = rec_module.sensor_word == 15 ? 1080 : c->preview->vin_h;
      break;
    case 4: kind = 1; break;
    case 5: kind = 2; break;
    case 6: kind = 3; break;
    default: printk("ERR: blending mode %d in av_pipeline is not allowed!", static_cast<int>(mode)); return -1;
  }
  // The layers keep their own sizes; the picture they sit in is kept as
  // the area's (the blend checks work out the same picture by mode).
  a.frame_w = w;
  a.frame_h = h;
  const uint32_t n = req->count > 3 ? 3 : req->count;
  for (uint32_t i = 0; i < n; ++i)
    fill_layer(&a.sub[i], static_cast<const uint8_t*>(req->layer[i]), static_cast<uint8_t>(mode), kind);
  a.enabled = 1;
  if (c->blend_now == 1 && mode <= 3) {
    // While a movie records its areas go to the DSP at once.
    c->blend_mode[area] = static_cast<uint8_t>(mode);
    const int r = rec_blend_setup(c);
    c->blend_mode[area] = 0;
    return r;
  }
  c->blend_mode[area] = static_cast<uint8_t>(mode);
  return 0;
}

int rec_still_blend_setup(rec_av_ctx_t* c) { return rec_still_blend_setup(c, c->capture, c->jpeg_main); }

int rec_still_blend_setup(rec_av_ctx_t* c, const dsp_still_capture_rec* s, const dsp_jpeg_encode_setup_rec* j) {
  int result = 0;
  for (int slot = 0; slot < 3; ++slot) {
    const uint8_t mode = c->blend_mode[slot];
    if (mode < 4 || mode > 6) continue;
    // Mode 4 goes into the primary picture, 5 into the thumbnail, 6 into
    // the screennail (the area's layer kind 1, 2, 3).
    const uint32_t w = mode == 4 ? s->encode_w : mode == 5 ? s->thumbnail_w : j->screen_thumbnail_w;
    const uint32_t h = mode == 4 ? s->encode_h : mode == 5 ? s->thumbnail_h : j->screen_thumbnail_h;
    if (rec_blend_area_send(c, slot, 0, static_cast<uint8_t>(mode - 3), w, h, true) != 0) result = -1;
    c->blend_mode[slot] = 0;
  }
  // The rest (the movie's modes, and any other mode with its message) are
  // the movie side's.
  bool other = false;
  for (uint8_t m : c->blend_mode) other = other || m != 0;
  if (other && rec_blend_setup(c) != 0) result = -1;
  return result;
}

int rec_av_set_still_src(rec_av_ctx_t* c, mw_arg p) {
  const auto* q = mw_ptr<const rec_still_src_req_t>(p);
  if (q == nullptr) return -1;
  stillproc_src_cfg* m = c->still_src;
  for (int i = 0; i < 3; ++i) m->format[i] = q->format[i];
  c->still_src_cb = reinterpret_cast<void*>(q->load);
  c->still_src_size = q->size;
  m->pitch = q->pitch;
  m->chroma_pitch = q->chroma_pitch;
  m->src_w = q->width;
  m->src_h = q->height;
  m->main_w = q->out_w != 0 ? q->out_w : q->width;
  m->main_h = q->out_h != 0 ? q->out_h : q->height;
  m->center_x = static_cast<uint16_t>(q->width / 2u);
  m->center_y = static_cast<uint16_t>(q->height / 2u);
  m->cap_cntl = q->cap_cntl;
  m->still_process_mode = q->mode;
  return 0;
}

int rec_av_load_still_src(rec_av_ctx_t* c) {
  if (c->blk.state == 0) return 0;
  if (iav_get_enc_state() != TIMER_MODE) {
    printk("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: Not in timer mode");
    return 0;
  }
  rec_av_release_still_src(c);
  const auto load = reinterpret_cast<int (*)(uint32_t, uint32_t)>(reinterpret_cast<uintptr_t>(c->still_src_cb));
  c->still_src_addr = rec_still_load_source(c->still_src_size, load, &c->still_src_heap, true);
  return c->still_src_addr != 0 ? 0 : -1;
}

void rec_av_release_still_src(rec_av_ctx_t* c) {
  if (c->still_src_addr == 0) return;
  if (c->still_src_heap != nullptr)
    mw_mpl_rel(1, c->still_src_heap);
  else
    QMV_sensor_img_cmd(0xb6001032, REC_DSP_REGION_START, REC_DSP_REGION_SIZE);
  c->still_src_heap = nullptr;
  c->still_src_addr = 0;
}

int rec_av_still_from_mem(rec_av_ctx_t* c) {
  if (c->blk.state == 0) return -1;
  if (c->still_src_addr == 0) {
    printk("MW_REC_STILL_FROM_MEM: no source loaded");
    return -1;
  }
  const stillproc_src_cfg* src = c->still_src;
  const dsp_still_capture_rec* s = c->capture;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_main;
  const uint32_t obj = j->obj_id;
  // The DSP's record of the source: its formats, planes and sizes, the
  // main picture at the output size, the thumbnail of the capture.
  dsp_still_processing_from_memory_rec m{};
  m.output_select = 5;
  m.input_format = src->format[0];
  m.bayer_pattern = src->format[1];
  m.resolution = src->format[2];
  m.input_address = c->still_src_addr;
  m.input_chroma_address = c->still_src_addr + static_cast<uint32_t>(src->pitch) * src->src_h;
  m.input_pitch = src->pitch;
  m.input_chroma_pitch = src->chroma_pitch;
  m.input_w = src->src_w;
  m.input_h = src->src_h;
  m.main_w = m.encode_w = src->main_w;
  m.main_h = m.encode_h = src->main_h;
  m.thumbnail_w = s->thumbnail_w;
  m.thumbnail_h = s->thumbnail_h;
  m.thumbnail_active_h = s->thumbnail_active_h;
  m.input_center_x = src->center_x;
  m.input_center_y = src->center_y;
  m.zoom_factor_x = m.zoom_factor_y = 0x10000;
  m.cap_cntl = src->cap_cntl;
  m.still_process_mode = src->still_process_mode;
  m.obj_id = obj;
  if ((c->custom_q & 1) == 0) std::memcpy(j->quant[1], j->quant[0], 128);
  if ((c->custom_q & 2) == 0) std::memcpy(j->quant[2], j->quant[0], 128);
  if ((rec_module.piv_mode & 0x10000) == 0) {
    rec_still_screennail_active(j);
    rec_module.capture_word = rec_still_screennail_on(j) ? 1 : 0;
  }
  iav_jpeg_encode_setup(j, c->setup_opt);
  iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, rec_module.capture_word != 0 ? 3 : 2);
  iavobj_set_mem_out_type(rec_stm_queue, obj, 1, c->bs[2].w[1] != 0 ? c->bs[2].w[1] : get_bitsbuffer_length(obj));
  const int r = iav_still_processing_from_memory(&m);
  if (r < 0) return r;
  c->capture_count += 1;
  c->blk.recording = 1;
  c->pics_left = 1;
  c->capture_reported = 0;
  c->pp_pending = 0;
  c->late = 0;
  c->setup_opt = 1;
  rec_stm_post(IAV_MSG_RAW_START, 0, c->hdr.pipe_id);
  rec_stm_post(IAV_MSG_FRAME_DONE, 0, c->hdr.pipe_id);
  return 0;
}
