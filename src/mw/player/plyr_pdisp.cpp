// The photo player's display side: reading the outputs, the decode set-up,
// the open proper, the display geometry of each output and the rescale
// command, the decodes, zoom and pan, the fly zoom, rotation, the cross
// fade, output changes, post-processing, the cells of a multi-picture
// layout and the picture-in-picture navigator (see plyr_photo.h).
#include <algorithm>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_resmgr.h"

namespace {

void clock_mode(plyr_photo_t* p, uint32_t mode) {
  p->clock[0] = mode;
  p->clock[1] = 3;
  p->clock[2] = 0;
  mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(p->clock), 0);
}

bool any_vout(const plyr_photo_t* p) { return p->vout_en[0] || p->vout_en[1]; }

void no_vout(const char* fn, const plyr_photo_t* p) {
  printk("%s(): Vout_enable[0] %x, Vout_enable[1] %x, no Vout, no decode.", fn, unsigned(p->vout_en[0]),
         unsigned(p->vout_en[1]));
}

// The JPEG decoder is idle: no decode queued (its own state 5, or 0 after
// a stop). Polls 1 ms apart, at most limit times.
bool wait_idle(uint32_t limit) {
  for (uint32_t i = 0; i < limit; ++i) {
    const uint32_t s = iav_get_dec_state_locked();
    const uint32_t q = iav_get_jpeg_queue_counters() & 0xffffu;
    if ((s == 0 || s == 5) && (q == 0 || q == 0xffffu)) return true;
    dly_tsk(1);
  }
  return false;
}

void wait_idle_open(const plyr_photo_t* p) {
  if (!wait_idle(p->cross_wait + 5000)) printk("PLYR_PHOTO: Cannot wait alpha zero...");
}

bool quarter(uint8_t rot) { return rot == 1 || rot == 2; }

// A point of the picture in the frame of the picture turned by rot (and
// back with inverse).
void to_turned(uint8_t rot, int32_t w, int32_t h, int32_t x, int32_t y, int32_t& rx, int32_t& ry) {
  switch (rot) {
    case 1: rx = h - y, ry = x; break;
    case 2: rx = y, ry = w - x; break;
    case 3: rx = w - x, ry = h - y; break;
    case 4: rx = w - x, ry = y; break;
    default: rx = x, ry = y; break;
  }
}
void from_turned(uint8_t rot, int32_t w, int32_t h, int32_t rx, int32_t ry, int32_t& x, int32_t& y) {
  switch (rot) {
    case 1: x = ry, y = h - rx; break;
    case 2: x = w - ry, y = rx; break;
    case 3: x = w - rx, y = h - ry; break;
    case 4: x = w - rx, y = ry; break;
    default: x = rx, y = ry; break;
  }
}

// The geometry of one output for a centre and zoom: the rescale record and
// the centre kept inside the picture (picture pixels).
struct Geo {
  plyr_photo_rs_t rs;
  int32_t cx, cy;    // picture pixels
  int32_t rcx, rcy;  // the turned picture's pixels (what the DSP takes)
};

bool geometry_of(uint32_t ch, int32_t cx, int32_t cy, int32_t zoom, const plyr_photo_t* p, Geo& g) {
  const uint8_t rot = p->rot[ch];
  uint32_t ow = p->out_w[ch], oh = p->out_h[ch];
  if (p->align_on) {
    ow &= ~15u;
    oh &= ~7u;
  }
  if (ow == 0 || oh == 0 || p->pic_w <= 0 || p->pic_h <= 0) return false;
  const int32_t pw = quarter(rot) ? p->pic_h : p->pic_w, ph = quarter(rot) ? p->pic_w : p->pic_h;
  // The window: the picture fitted into the output keeping its shape on
  // the output's own aspect (the LCD's 960 x 240 pixels make a 16:9 picture,
  // not a 4:1 one); a ROM picture fills it.
  const bool rom =
      p->rom_drive && (p->name[0] == char16_t(p->rom_drive) || p->name[0] == char16_t(p->rom_drive | 0x20));
  PLYR_ASPECT_FIT fit{};
  fit.src_aspect = rom ? 0 : 0xff;
  fit.disp_aspect = p->out_aspect[ch] ? p->out_aspect[ch] : 0xff;
  fit.src_w = uint16_t(pw);
  fit.src_h = uint16_t(ph);
  fit.disp_w = uint16_t(ow);
  fit.disp_h = uint16_t(oh);
  plyr_aspect_fit(&fit, 0);
  const double W = fit.out_w ? fit.out_w : ow, H = fit.out_h ? fit.out_h : oh;
  const double z = (zoom > 0 ? zoom : 100) / 100.0;
  double sx = z * W * (p->aspect ? p->aspect : 0x100) / 256.0 / pw, sy = z * H / ph;
  // Keeping the shape means equal scales on the glass: an output pixel
  // `par` times as wide as it is high takes 1 / par as many columns.
  const double par = p->out_pixel[ch] > 0.0f ? p->out_pixel[ch] : 1.0;
  if (p->keep_aspect && !rom) {
    const double s = sx * par < sy ? sx * par : sy;
    sx = s / par;
    sy = s;
  }
  // The visible part, centred on the pan centre and kept inside the picture.
  const int32_t hx = int32_t(W / sx / 2 + 0.999999), hy = int32_t(H / sy / 2 + 0.999999);
  int32_t rcx = 0, rcy = 0;
  to_turned(rot, p->pic_w, p->pic_h, cx, cy, rcx, rcy);
  rcx = 2 * hx >= pw ? pw / 2 : (rcx < hx ? hx : rcx > pw - hx ? pw - hx : rcx);
  rcy = 2 * hy >= ph ? ph / 2 : (rcy < hy ? hy : rcy > ph - hy ? ph - hy : rcy);
  if (p->even_centre) {
    rcx = ((rcx - hx) & ~1) + hx;
    rcy = ((rcy - hy) & ~1) + hy;
  }
  g.rcx = rcx;
  g.rcy = rcy;
  from_turned(rot, p->pic_w, p->pic_h, rcx, rcy, g.cx, g.cy);
  // The output rectangle: what the picture covers of the window.
  uint32_t rw = uint32_t(pw * sx < W ? pw * sx : W), rh = uint32_t(ph * sy < H ? ph * sy : H);
  rw = (rw + 1) & ~1u;
  rh = (rh + 1) & ~1u;
  if (rw > ow) rw = ow & ~1u;
  if (rh > oh) rh = oh & ~1u;
  g.rs.width = uint16_t(rw);
  g.rs.height = uint16_t(rh);
  g.rs.x_off = uint16_t(p->align[0] * (ow - rw) / 2 & ~1u);
  g.rs.y_off = uint16_t(p->align[1] * (oh - rh) / 2);
  g.rs.sx = uint32_t(sx * 65536.0);
  g.rs.sy = uint32_t(sy * 65536.0);
  return true;
}

// Geometry of every enabled output into the record and the rescale
// command.
int layout_outputs(plyr_photo_t* p) {
  std::memset(&p->rescale, 0, sizeof p->rescale);
  std::memset(p->rs, 0, sizeof p->rs);
  int32_t rcx = 0, rcy = 0;
  bool first = true;
  for (uint32_t ch : {0u, 1u}) {
    if (!p->vout_en[ch]) continue;
    Geo g{};
    if (!geometry_of(ch, p->cx, p->cy, p->zoom, p, g)) continue;
    p->rs[ch] = g.rs;
    if (first) {
      p->cx = g.cx;
      p->cy = g.cy;
      rcx = g.rcx;
      rcy = g.rcy;
      first = false;
    }
  }
  p->rescale.input_center_x = uint16_t(rcx);
  p->rescale.input_center_y = uint16_t(rcy);
  plyr_photo_send_rescale(p);
  return 0;
}

// The post-processing hooks with the decoded picture and the pictures
// rescaled for the video outputs: 0, or the last negative result of a
// hook (the others still run).
int plyr_photo_postproc_run(plyr_photo_t* p) {
  bool any = false;
  for (uint32_t i = 0; i < PLYR_PHOTO_POSTPROCS; ++i) any = any || (p->postproc_on[i] && p->postproc[i]);
  if (!any) return 0;
  plyr_photo_pic_t d{};
  d.format = 0x21;
  for (uint32_t ch = 0; ch < 2; ++ch) {
    IAV_DEC_PIC_INFO o{};
    if (iav_get_dec_pic_info(ch, &o) == 0 && o.pitch != 0xffffffffu)
      d.out[ch] = {o.y_addr, o.uv_addr, o.pitch, o.width, o.height};
  }
  IAV_DEC_PIC_INFO s{};
  if (iav_get_dec_src_pic_info(&s) == 0) d.src = {s.y_addr, s.uv_addr, s.pitch, s.width, s.height};
  int result = 0;
  for (uint32_t i = 0; i < PLYR_PHOTO_POSTPROCS; ++i) {
    if (!p->postproc_on[i] || p->postproc[i] == nullptr || p->postproc[i]->run == nullptr) continue;
    const int r = p->postproc[i]->run(&d);
    if (r < 0) {
      printk("Detect the %dth postproc process fail", int(i));
      result = r;
    }
  }
  return result;
}

bool effects(const plyr_photo_t* p) {
  bool post = false;
  for (uint32_t i = 0; i < PLYR_PHOTO_POSTPROCS; ++i) post = post || (p->postproc_on[i] && p->postproc[i]);
  return ((p->pip_enable || post) && p->frames == 0) || p->layout_count > 1;
}

// One decode from the loaded data and the wait for its picture.
int decode_once(plyr_photo_t* p) {
  const uint32_t n0 = iav_get_dec_word30();
  dsp_jpeg_decode_rec r{};
  r.bits_fifo_start = p->data_start;
  r.bits_fifo_end = p->data_end;
  r.main_rotation = p->rot[0];
  r.sec_rotation = p->rot[1];
  r.already_decoded = p->decoded;
  if (iav_jpeg_decode(&r) < 0) {
    printk("PLYR_PHOTO: Cannot wait photo decode...");
    return -1;
  }
  for (uint32_t i = 0; i < 4900; ++i) {
    if (iav_get_dec_word30() == n0 + 1) {
      p->decoded = 1;
      return 0;
    }
    dly_tsk(1);
  }
  printk("PLYR_PHOTO: Cannot wait photo decode...");
  return -1;
}

}  // namespace

void plyr_photo_read_vouts(plyr_photo_t* p) {
  for (uint32_t ch : {1u, 0u}) {
    p->vout_en[ch] = uint16_t(QMV_display_cmd(D1_CMD_CHECK_VOUT, ch, 1) > 0);
    if (!p->vout_en[ch]) continue;
    D1_CHANNEL c{};
    if (QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&c)) != 0) continue;
    p->out_w[ch] = c.act_width;
    p->out_h[ch] = c.act_height;
    p->out_rate[ch] = c.frame_rate;
    p->out_aspect[ch] = uint16_t(c.key.aspect);
    p->out_pixel[ch] = c.pixel_aspect > 0.0f ? c.pixel_aspect : 1.0f;
  }
}

void plyr_photo_rotations(plyr_photo_t* p) {
  const uint32_t r1 = (p->rotation >> 12) & 0xf;
  p->rot[1] = uint8_t(r1 <= 4 ? r1 : 0);
  // Output 0 composes the picture's turn with its own orientation; a mirror
  // image stays a mirror image there.
  p->rot[0] = r1 == 4 ? 4 : uint8_t(plyr_compose_orientation(r1 << 12, p->orient0 << 12));
  if (p->vout_en[0] && !p->vout_en[1]) p->rot[1] = p->rot[0];
}

int plyr_photo_geometry(uint32_t ch, plyr_photo_t* p) {
  Geo g{};
  if (ch > 1 || !geometry_of(ch, p->cx, p->cy, p->zoom, p, g)) return -1;
  p->rs[ch] = g.rs;
  p->cx = g.cx;
  p->cy = g.cy;
  return 0;
}

void plyr_photo_send_rescale(plyr_photo_t* p) {
  dsp_rescale_postproc_rec& r = p->rescale;
  r.display_win_offset_x = p->rs[0].x_off;
  r.display_win_offset_y = p->rs[0].y_off;
  r.display_win_width = p->rs[0].width;
  r.display_win_height = p->rs[0].height;
  r.zoom_factor_x = p->rs[0].sx;
  r.zoom_factor_y = p->rs[0].sy;
  r.sec_display_win_offset_x = p->rs[1].x_off;
  r.sec_display_win_offset_y = p->rs[1].y_off;
  r.sec_display_win_width = p->rs[1].width;
  r.sec_display_win_height = p->rs[1].height;
  r.sec_zoom_factor_x = p->rs[1].sx;
  r.sec_zoom_factor_y = p->rs[1].sy;
  // The outputs' own windows: each whole output.
  if (p->vout_en[0]) {
    r.vout0_win_width = uint16_t(p->out_w[0]);
    r.vout0_win_height = uint16_t(p->out_h[0]);
  }
  if (p->vout_en[1]) {
    r.vout1_win_width = uint16_t(p->out_w[1]);
    r.vout1_win_height = uint16_t(p->out_h[1]);
  }
  // The window record of 0xc000120f: output 0's rectangle and scale.
  p->window[0] = p->rs[0].x_off;
  p->window[1] = p->rs[0].y_off;
  p->window[2] = p->rs[0].width;
  p->window[3] = p->rs[0].height;
  p->window[4] = p->rs[0].sx;
  p->window[5] = p->rs[0].sy;
  p->window[6] = uint32_t(p->cx);
  p->window[7] = uint32_t(p->cy);
  iav_rescale_postproc(&r);
}

uint32_t plyr_photo_cross_frames(uint32_t duration, uint32_t rate_code) {
  uint32_t period = 6006;
  if (rate_code == 1) {
    period = 3003;
  } else if (rate_code > 1) {
    // Other codes are frames per second: two fields of 90 kHz.
    period = 180000u / rate_code;
  }
  return uint32_t(180000ull * duration / period / 1000);
}

int plyr_photo_setup_scenes(const plyr_photo_t* p) {
  const uint32_t* first = p->scene_win[0];
  const uint32_t* second = p->scene_win[1];
  if (first[0] == 0 && second[0] == 0) return 0;
  dsp_multi_scene_setup_rec ms{};
  if (first[0] != 0) {
    ms.if_save_thumbnail = 1;
    if (first[0] < 256) {
      ms.total_thumbnail = uint8_t(first[0]);
    } else {
      ms.extra_total_thumbnail = uint16_t(std::min<uint32_t>(first[0], 0xffff));
    }
    ms.saving_thumbnail_width = uint16_t(first[1]);
    ms.saving_thumbnail_height = uint16_t(first[2]);
  }
  if (second[0] != 0) {
    ms.if_save_large_thumbnail = 1;
    ms.total_large_thumbnail = uint8_t(std::min<uint32_t>(second[0], 255));
    ms.saving_large_thumbnail_width = uint16_t(second[1]);
    ms.saving_large_thumbnail_height = uint16_t(second[2]);
  }
  iav_multi_scene_setup(&ms);
  return 1;
}

int plyr_photo_setup_decode(plyr_photo_t* p) {
  if (p->obj <= 0) return -1;
  plyr_photo_setup_scenes(p);
  plyr_photo_read_vouts(p);
  for (uint32_t ch : {1u, 0u})
    if (p->vout_en[ch]) QMV_display_cmd(D1_CMD_OSD_AREA_WINDOW, ch, 0);
  uint32_t out[6] = {};
  if (iavobj_get_bits_buf_info(uint32_t(p->obj), out) != 0) return -1;
  dsp_jpeg_decode_setup_rec s{};
  s.obj_id = uint32_t(p->obj);
  s.bits_fifo_base = out[0];
  s.bits_fifo_limit = out[1];
  s.cross_fade_alpha_start = p->alpha;
  s.cross_fade_alpha_step = p->alpha_step;
  s.cross_fade_total_frames = p->frames;
  s.background_y = p->fill[0];
  s.background_cb = p->fill[1];
  s.background_cr = p->fill[2];
  for (uint32_t ch = 0; ch < 2; ++ch) {
    if (!p->vout_en[ch]) continue;
    if (p->out_w[ch] > s.max_vout_width) s.max_vout_width = uint16_t(p->out_w[ch]);
    if (p->out_h[ch] > s.max_vout_height) s.max_vout_height = uint16_t(p->out_h[ch]);
  }
  if (p->vout_en[0]) {
    s.vout0_win_width = uint16_t(p->out_w[0]);
    s.vout0_win_height = uint16_t(p->out_h[0]);
  }
  if (p->vout_en[1]) {
    s.vout1_win_width = uint16_t(p->out_w[1]);
    s.vout1_win_height = uint16_t(p->out_h[1]);
  }
  const int r = iav_jpeg_decode_setup(&s);
  p->dec_mode = 0;
  iav_wait_event_c(1, 50);
  return r < 0 ? -1 : 0;
}

int plyr_photo_decode(plyr_photo_t* p) {
  if (p->data_end == p->data_start) return -1;
  if (p->dec_mode == 2) {
    iav_jpeg_decode_cmd(0);
    p->dec_mode = 0;
  }
  if (!effects(p)) return decode_once(p);
  iav_jpeg_decode_cmd(1);
  p->dec_mode = 1;
  if (decode_once(p) != 0) return -1;
  plyr_photo_postproc_run(p);
  if (p->pip_enable && p->layout_count <= 1 && plyr_photo_draw_pip(p) == 0) plyr_post(PLYR_MSG_PHOTO_PIP);
  // Every cell of a layout, so that a zoom, turn or output change redraws
  // the whole layout (the first cell clears the output).
  if (p->layout_count > 1) {
    for (p->layout_index = 0; p->layout_index < p->layout_count; ++p->layout_index) plyr_photo_layout_cell(p);
    p->layout_index = 0;
  }
  iav_jpeg_decode_cmd(2);
  p->dec_mode = 2;
  return 0;
}

int plyr_photo_open(int32_t cx, int32_t cy, int32_t zoom, plyr_photo_t* p) {
  clock_mode(p, 6);
  scardmgr_slot_info si{};
  // Slot 25's letter is 'A' + 25 when the card manager does not say.
  p->rom_drive = scardmgr_get_slot_info(25, &si) == 0 && si.drive ? si.drive : char('A' + 25);
  if (zoom <= 0) zoom = p->zoom > 0 ? p->zoom : 100;
  plyr_photo_set_state(p, PLYR_PH_DECODING);
  p->present = 0;
  // The image context of the name: a new file starts an empty one.
  exif_image_t& im = p->image;
  if (wstr_ncmp(im.file_name, p->name, EXIF_NAME_UNITS) != 0 || im.kind != FMT_KIND_IMAGE) {
    std::memset(&im, 0, sizeof im);
    im.kind = FMT_KIND_IMAGE;
    wstr_ncpy(im.file_name, p->name, EXIF_NAME_UNITS - 1);
  }
  im.terminate = 0;
  im.error = 1;
  p->decoded = 0;
  p->data_start = p->data_end = 0;
  if (p->obj > 0) {
    iavobj_flush(uint32_t(p->obj));
    p->data_start = get_bitbuffer_base(uint32_t(p->obj));
    im.obj = uint32_t(p->obj);
    im.feed = iavobj_feed_ops();
    im.ring_start = p->data_start;
    im.ring_end = get_bitbuffer_limit(uint32_t(p->obj)) + 1;
    // The DeMux Manager reads the picture: a new generation, the request,
    // then the generation adopted.
    plyr_photo_demux_new_generation(p);
    void* b = nullptr;
    if (mw_plyr_mpl_hdlr(16, &b) == 0) {
      auto* w = static_cast<uint32_t*>(b);
      w[0] = dram_bus(p->name);
      w[1] = p->part;
      w[2] = p->format;
      w[3] = 0;
      plyr_dmgr_send(PLYR_PHOTO_DMX_READ, p->instance, dram_bus(b));
      mw_flag_clear_wait(PLYR_FLG_DMGR_DONE);
    }
    plyr_photo_demux_sync(p);
  }
  if (p->abort) {
    p->abort = 0;
    im.terminate = 0;
    plyr_photo_set_state(p, PLYR_PH_ABORTED);
    plyr_post(PLYR_MSG_PHOTO_ABORTED);
    clock_mode(p, 0);
    return -1;
  }
  if (im.error || p->obj <= 0) {
    plyr_photo_set_state(p, PLYR_PH_DMX_FAIL);
    plyr_post(PLYR_MSG_PHOTO_DMX_FAIL);
    clock_mode(p, 0);
    return -1;
  }
  p->data_end = get_bitsbuffer_wp(uint32_t(p->obj)) + 1;
  const exif_picture_t& pic = p->part == PLYR_PH_PART_THUMB                         ? im.thumb
                              : p->part == PLYR_PH_PART_SCREEN && im.screen_present ? im.screen
                                                                                    : im.primary;
  p->pic_w = int32_t(pic.width);
  p->pic_h = int32_t(pic.height);
  p->pic_mode = im.orientation;
  p->cx = cx ? cx : p->pic_w / 2;
  p->cy = cy ? cy : p->pic_h / 2;
  p->zoom = zoom;
  // The outputs: one that came on gets its OSD window.
  const uint16_t was[2] = {p->vout_en[0], p->vout_en[1]};
  plyr_photo_read_vouts(p);
  for (uint32_t ch : {1u, 0u})
    if (p->vout_en[ch] && !was[ch]) QMV_display_cmd(D1_CMD_OSD_AREA_WINDOW, ch, 0);
  plyr_photo_rotations(p);
  if (!any_vout(p)) {
    no_vout("plyr_photo_open", p);
    plyr_photo_set_state(p, PLYR_PH_SHOWN);
    clock_mode(p, 0);
    return 0;
  }
  wait_idle_open(p);
  layout_outputs(p);
  const int r = plyr_photo_decode(p);
  if (r != 0) {
    // A picture the decoder did not show: the application hears of it as
    // of one the demultiplexer refused.
    plyr_photo_set_state(p, PLYR_PH_DMX_FAIL);
    plyr_post(PLYR_MSG_PHOTO_DMX_FAIL);
    clock_mode(p, 0);
    return -1;
  }
  p->present = 1;
  if (p->frames) iav_wait_event_c(2, 100);
  plyr_photo_set_state(p, PLYR_PH_SHOWN);
  if (p->frames == 0) clock_mode(p, 0);
  return 0;
}

int plyr_photo_redisplay(int32_t x, int32_t y, plyr_photo_t* p) {
  int r = 0;
  for (uint32_t ch = 0; ch < 2; ++ch) {
    if (!p->vout_en[ch]) continue;
    Geo g{};
    if (!geometry_of(ch, p->cx + x, p->cy + y, p->zoom, p, g)) r |= -1;
  }
  return r;
}

namespace {

// Common tail of zoom, fly zoom and rotation: geometry, decode, state 4.
int redecode(const char* fn, plyr_photo_t* p) {
  plyr_photo_set_state(p, PLYR_PH_ZOOMING);
  wait_idle_open(p);
  plyr_photo_read_vouts(p);
  plyr_photo_rotations(p);
  int r = 0;
  if (!any_vout(p)) {
    no_vout(fn, p);
  } else {
    layout_outputs(p);
    r = plyr_photo_decode(p);
  }
  plyr_photo_set_state(p, PLYR_PH_SHOWN);
  return r;
}

bool ready_for_effect(plyr_photo_t* p) {
  if (plyr_photo_state(p) != PLYR_PH_SHOWN) return false;
  if (p->change_count > 0) plyr_photo_setup_decode(p);
  return true;
}

}  // namespace

int plyr_photo_zoom(int32_t x, int32_t y, int32_t zoom, plyr_photo_t* p) {
  if (!ready_for_effect(p)) return -1;
  clock_mode(p, 6);
  if (!p->present) {
    clock_mode(p, 0);
    return -1;
  }
  switch ((p->rotation >> 12) & 0xf) {
    case 1: p->cx += y, p->cy -= x; break;
    case 2: p->cx -= y, p->cy += x; break;
    case 3: p->cx -= x, p->cy -= y; break;
    case 4: p->cx -= x, p->cy += y; break;
    default: p->cx += x, p->cy += y; break;
  }
  if (zoom > 0) p->zoom = zoom;
  const int r = redecode("plyr_photo_zoom", p);
  plyr_post(PLYR_MSG_PHOTO_ZOOMED);
  clock_mode(p, 0);
  return r;
}

int plyr_photo_zoom_fly(int32_t x, int32_t y, int32_t zoom10, plyr_photo_t* p) {
  clock_mode(p, 6);
  int r = 0;
  if (p->present) {
    p->cx = x;
    p->cy = y;
    p->zoom = zoom10 / 10 > 0 ? zoom10 / 10 : 100;
    r = redecode("plyr_photo_zoom_fly", p);
  } else {
    r = plyr_photo_open(x, y, zoom10 / 10, p);
  }
  clock_mode(p, 0);
  plyr_post(PLYR_MSG_PHOTO_FLOWN);
  return r;
}

int plyr_photo_rotate(uint32_t code, plyr_photo_t* p) {
  if (!ready_for_effect(p)) return -1;
  p->rotation = code & 0xf000;
  clock_mode(p, 6);
  const int r = redecode("plyr_photo_rotate", p);
  clock_mode(p, 0);
  return r;
}

int plyr_photo_cross(uint32_t alpha, uint32_t duration, plyr_photo_t* p) {
  if ((alpha == 0 && duration == 0) || (alpha == 0xffffffffu && duration == 0xffffffffu)) {
    iav_wait_event_b_dec(1, 500);
    wait_idle_open(p);
    p->alpha = p->alpha_step = p->frames = p->cross_wait = 0;
  } else {
    D1_CHANNEL c{};
    const uint32_t code = QMV_display_cmd(D1_CMD_GET_CHANNEL, 0, mw_arg_of(&c)) == 0 ? c.frame_rate : 0;
    p->frames = plyr_photo_cross_frames(duration, code);
    p->alpha = alpha;
    p->alpha_step = p->frames ? alpha / p->frames : 0;
    if (p->alpha_step == 0) p->alpha_step = 1;
    p->cross_wait = duration;
  }
  // The decoder takes the fade with its set-up.
  const int32_t s = plyr_photo_state(p);
  if (p->obj > 0 && s != PLYR_PH_IDLE && s != PLYR_PH_PLAY) {
    wait_idle_open(p);
    plyr_photo_setup_decode(p);
  }
  return 0;
}

int plyr_photo_vout_changed(plyr_photo_t* p) {
  clock_mode(p, 6);
  printk("PBMGR photo vout changed");
  if (!wait_idle(300)) printk("PLYR_PHOTO: Cannot wait plyr_photo_vout_changed...");
  plyr_photo_setup_decode(p);
  plyr_photo_rotations(p);
  if (!any_vout(p)) {
    no_vout("plyr_photo_vout_changed", p);
  } else {
    layout_outputs(p);
    p->decoded = 1;
    plyr_photo_decode(p);
  }
  clock_mode(p, 0);
  return 0;
}

// ---- multi-picture layout ---------------------------------------------------------

namespace {

// Cell k of the layout in an output picture of ow x oh: cells of the
// layout's size in rows (as many columns as the width holds, at least
// one), in reading order, the grid of the cells used centred in the
// picture. false for a cell past the count or one that leaves the picture.
bool layout_cell_rect(uint32_t k, uint32_t ow, uint32_t oh, const plyr_photo_t* p, uint32_t c[4]) {
  const uint32_t cw = p->layout_w & ~1u, ch = p->layout_h, n = p->layout_count;
  if (cw == 0 || ch == 0 || cw > ow || ch > oh || k >= n) return false;
  const uint32_t cols = ow / cw, used = n < cols ? n : cols, rows = (n + cols - 1) / cols;
  const uint32_t gx = (ow - used * cw) / 2 & ~1u, gy = rows * ch < oh ? (oh - rows * ch) / 2 : 0;
  c[0] = gx + k % cols * cw;
  c[1] = gy + k / cols * ch;
  c[2] = cw;
  c[3] = ch;
  return c[1] + ch <= oh;
}

// The cell of the layout index on output ch: the decoded picture, turned
// as that output shows it, fitted into the cell keeping its shape and
// centred, by the DSP's DRAM-to-DRAM rescale. The first cell clears the
// output picture to the fill colour first.
bool compose_cell(uint32_t ch, plyr_photo_t* p) {
  IAV_DEC_PIC_INFO o{}, s{};
  if (iav_get_dec_pic_info(ch, &o) != 0 || o.pitch == 0xffffffffu || iav_get_dec_src_pic_info(&s) != 0 ||
      s.pitch == 0xffffffffu || s.width == 0 || s.height == 0)
    return false;
  uint32_t c[4];
  if (!layout_cell_rect(p->layout_index, o.width, o.height, p, c)) return false;
  if (p->layout_index == 0) {
    auto* y = static_cast<uint8_t*>(dram_ptr(o.y_addr));
    auto* uv = static_cast<uint8_t*>(dram_ptr(o.uv_addr));
    if (y == nullptr || uv == nullptr) return false;
    for (uint32_t r = 0; r < o.height; ++r) {
      std::memset(y + size_t(r) * o.pitch, p->fill[0], o.width);
      for (uint32_t x = 0; x + 1 < o.width; x += 2) {
        uv[size_t(r) * o.pitch + x] = p->fill[1];
        uv[size_t(r) * o.pitch + x + 1] = p->fill[2];
      }
    }
  }
  const uint8_t rot = p->rot[ch];
  const uint32_t pw = quarter(rot) ? s.height : s.width, ph = quarter(rot) ? s.width : s.height;
  uint32_t w = c[2], h = uint32_t(uint64_t(c[2]) * ph / pw);
  if (h > c[3]) {
    h = c[3];
    w = uint32_t(uint64_t(c[3]) * pw / ph) & ~1u;
  }
  if (w < 2 || h == 0) return false;
  dsp_rescale_dram_to_dram_rec r{};
  r.input_y_daddr = dsp_addr(s.y_addr);
  r.input_uv_daddr = dsp_addr(s.uv_addr);
  r.input_pic_width = uint16_t(s.width);
  r.input_pic_height = uint16_t(s.height);
  r.input_pic_dpitch = uint16_t(s.pitch);
  r.input_ch_fmt = 1;  // 4:2:2
  r.input_rotate_direction = rot;
  r.output_y_daddr = dsp_addr(o.y_addr);
  r.output_uv_daddr = dsp_addr(o.uv_addr);
  r.output_offset_x = uint16_t((c[0] + (c[2] - w) / 2) & ~1u);
  r.output_offset_y = uint16_t(c[1] + (c[3] - h) / 2);
  r.output_pic_width = uint16_t(w);
  r.output_pic_height = uint16_t(h);
  r.output_pic_dpitch = uint16_t(o.pitch);
  r.output_ch_fmt = 1;
  return iav_rescale_dram_to_dram(&r) == 0;
}

}  // namespace

int plyr_photo_layout_cell(plyr_photo_t* p) {
  int r = -1;
  for (uint32_t ch = 0; ch < 2; ++ch)
    if (p->vout_en[ch] && compose_cell(ch, p)) r = 0;
  return r;
}

// ---- picture-in-picture navigator ---------------------------------------------------

namespace {

struct PipPlace {
  uint32_t x, y;
};

PipPlace pip_place(uint32_t ch, const IAV_DEC_PIC_INFO& o, const plyr_photo_t* p) {
  const uint32_t w = p->pip_w[ch], h = p->pip_h[ch];
  if (p->pip_position == 1) return {0, 0};
  if (p->pip_position == 2) return {o.width > w ? (o.width - w) & ~1u : 0, o.height > h ? o.height - h : 0};
  return {o.width > w ? (o.width - w) / 2 & ~1u : 0, o.height > h ? (o.height - h) / 2 : 0};
}

// The full picture of output ch scaled into its PIP buffer (keeping the
// aspect of the output picture, letterboxed in black).
bool pip_capture(uint32_t ch, plyr_photo_t* p) {
  IAV_DEC_PIC_INFO o{};
  bool got = false;
  for (uint32_t i = 0; i < 5000; ++i) {
    if (iav_get_dec_pic_info(ch, &o) == 0 && o.pitch != 0xffffffffu) {
      got = true;
      break;
    }
    dly_tsk(1);
  }
  if (!got) {
    printk("PLYR_PHOTO: Cannot get decoded rescale info vout %d...", int(ch));
    return false;
  }
  const auto* sy = static_cast<const uint8_t*>(dram_ptr(o.y_addr));
  const auto* suv = static_cast<const uint8_t*>(dram_ptr(o.uv_addr));
  auto* dy = static_cast<uint8_t*>(dram_ptr(p->pip_y[ch]));
  auto* duv = static_cast<uint8_t*>(dram_ptr(p->pip_uv[ch]));
  if (!sy || !suv || !dy || !duv || o.width == 0 || o.height == 0) {
    printk("Cannot get yuv address !");
    return false;
  }
  const uint32_t W = p->pip_w[ch], H = p->pip_h[ch];
  std::memset(dy, 0x10, size_t(W) * H);
  std::memset(duv, 0x80, size_t(W) * H);
  // Nearest samples, 16.16 steps, the shape kept.
  uint32_t tw = W, th = uint32_t(uint64_t(W) * o.height / o.width);
  if (th > H) {
    th = H;
    tw = uint32_t(uint64_t(H) * o.width / o.height) & ~1u;
  }
  const uint32_t ox = (W - tw) / 2 & ~1u, oy = (H - th) / 2;
  const uint32_t stx = uint32_t((uint64_t(o.width) << 16) / (tw ? tw : 1));
  const uint32_t sty = uint32_t((uint64_t(o.height) << 16) / (th ? th : 1));
  for (uint32_t j = 0; j < th; ++j) {
    const uint32_t r = uint32_t((uint64_t(j) * sty) >> 16);
    for (uint32_t i = 0; i < tw; ++i) {
      const uint32_t c = uint32_t((uint64_t(i) * stx) >> 16);
      dy[size_t(oy + j) * W + ox + i] = sy[size_t(r) * o.pitch + c];
      if (!(i & 1u)) {
        duv[size_t(oy + j) * W + ox + i] = suv[size_t(r) * o.pitch + (c & ~1u)];
        duv[size_t(oy + j) * W + ox + i + 1] = suv[size_t(r) * o.pitch + (c & ~1u) + 1];
      }
    }
  }
  return true;
}

// The navigator's palette colour {Y, Cb, Cr} of an index.
void palette(uint8_t index, uint8_t out[3]) {
  static const uint8_t kDefault[3] = {0xeb, 0x80, 0x80};
  std::memcpy(out, kDefault, 3);
  D1_OSD_BUF b{};
  if (QMV_display_cmd(D1_CMD_GET_OSD_BUF, 0, mw_arg_of(&b)) == 0 && b.ctab) std::memcpy(out, b.ctab + 3u * index, 3);
}

void put(uint8_t* y, uint8_t* uv, uint32_t pitch, uint32_t x, uint32_t row, const uint8_t c[3]) {
  y[size_t(row) * pitch + x] = c[0];
  const size_t at = size_t(row) * pitch + (x & ~1u);
  uv[at] = c[1];
  uv[at + 1] = c[2];
}

// The PIP window into the output picture, with the frame round the part
// the main view shows when zoomed.
void pip_compose(uint32_t ch, plyr_photo_t* p) {
  IAV_DEC_PIC_INFO o{};
  if (iav_get_dec_pic_info(ch, &o) != 0 || o.pitch == 0xffffffffu) return;
  auto* y = static_cast<uint8_t*>(dram_ptr(o.y_addr));
  auto* uv = static_cast<uint8_t*>(dram_ptr(o.uv_addr));
  const auto* py = static_cast<const uint8_t*>(dram_ptr(p->pip_y[ch]));
  const auto* puv = static_cast<const uint8_t*>(dram_ptr(p->pip_uv[ch]));
  if (!y || !uv || !py || !puv) return;
  const uint32_t W = p->pip_w[ch] < o.width ? p->pip_w[ch] : o.width;
  const uint32_t H = p->pip_h[ch] < o.height ? p->pip_h[ch] : o.height;
  const PipPlace at = pip_place(ch, o, p);
  for (uint32_t j = 0; j < H; ++j) {
    std::memcpy(y + size_t(at.y + j) * o.pitch + at.x, py + size_t(j) * p->pip_w[ch], W);
    std::memcpy(uv + size_t(at.y + j) * o.pitch + at.x, puv + size_t(j) * p->pip_w[ch], W);
  }
  if (p->zoom == 100 || !p->frame[0] || p->pic_w <= 0 || p->pic_h <= 0) return;
  // The shown part of the picture, in PIP pixels (the PIP shows the whole
  // picture fitted into its window).
  const uint32_t t = p->frame[3] ? p->frame[3] : 4;
  const double vis_w = p->rs[ch].sx ? double(p->rs[ch].width) * 65536.0 / p->rs[ch].sx : p->pic_w;
  const double vis_h = p->rs[ch].sy ? double(p->rs[ch].height) * 65536.0 / p->rs[ch].sy : p->pic_h;
  const double k = std::min(double(W) / p->pic_w, double(H) / p->pic_h);
  const double bx = (W - p->pic_w * k) / 2, by = (H - p->pic_h * k) / 2;
  int32_t x0 = int32_t(bx + (p->cx - vis_w / 2) * k), y0 = int32_t(by + (p->cy - vis_h / 2) * k);
  int32_t x1 = int32_t(bx + (p->cx + vis_w / 2) * k), y1 = int32_t(by + (p->cy + vis_h / 2) * k);
  x0 = std::max<int32_t>(x0, 0);
  y0 = std::max<int32_t>(y0, 0);
  x1 = std::min<int32_t>(x1, int32_t(W) - 1);
  y1 = std::min<int32_t>(y1, int32_t(H) - 1);
  uint8_t c1[3], c2[3];
  palette(p->frame[1], c1);
  palette(p->frame[2], c2);
  for (int32_t yy = y0; yy <= y1; ++yy)
    for (int32_t xx = x0; xx <= x1; ++xx) {
      const bool edge = xx < x0 + int32_t(t) || xx > x1 - int32_t(t) || yy < y0 + int32_t(t) || yy > y1 - int32_t(t);
      if (!edge) continue;
      // The outer half of the frame in the first colour, the inner in the second.
      const int32_t d = std::min<int32_t>(std::min<int32_t>(xx - x0, x1 - xx), std::min<int32_t>(yy - y0, y1 - yy));
      put(y, uv, o.pitch, at.x + uint32_t(xx), at.y + uint32_t(yy), d < int32_t(t + 1) / 2 ? c1 : c2);
    }
}

}  // namespace

int plyr_photo_draw_pip(plyr_photo_t* p) {
  bool any = false;
  for (uint32_t ch = 0; ch < 2; ++ch) any = any || (p->vout_en[ch] && p->pip_y[ch]);
  if (!any) return -1;
  const int32_t zoom = p->zoom, cx = p->cx, cy = p->cy;
  if (zoom != 100) {
    // The whole picture once, for the PIP buffers.
    p->zoom = 100;
    layout_outputs(p);
    decode_once(p);
  }
  for (uint32_t ch = 0; ch < 2; ++ch)
    if (p->vout_en[ch] && p->pip_y[ch]) pip_capture(ch, p);
  if (zoom != 100) {
    p->zoom = zoom;
    p->cx = cx;
    p->cy = cy;
    layout_outputs(p);
    decode_once(p);
  }
  for (uint32_t ch = 0; ch < 2; ++ch)
    if (p->vout_en[ch] && p->pip_y[ch]) pip_compose(ch, p);
  return 0;
}
