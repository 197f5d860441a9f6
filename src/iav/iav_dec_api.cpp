// The decode side of the IAV API (see iav_dec_api.h).
#include "src/iav/iav_dec_api.h"

#include <string.h>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"

namespace {

constexpr uint32_t kDecBitsMax = 0x3ffe000u;
constexpr uint32_t kHooks = 4;

struct dec_ctx {
  uint8_t trick;  // 1 playing, 2 paused
  uint32_t dec_obj, dec_obj2, jpeg_obj;
  dsp_capture_video_picture_rec video_still;
  uint8_t have_video_still;
  dsp_capture_still_picture_rec still_dec;
  uint8_t have_still_dec;
  const IAV_CAPTURE_HOOK* hooks[kHooks];
  uint32_t piv[3];
};

dec_ctx g_dec_api;

// DSP mode 1 (DECODE_MODE) or the decode-side modes 6, 7 and 9.
bool dec_modes() {
  const uint8_t m = iav_get_dsp_mode();
  return m == DECODE_MODE || m == 6 || m == 7 || m == 9;
}

bool bits_len_ok(uint32_t id) {
  const uint32_t len = get_bitsbuffer_length(id);
  return len != uint32_t(-1) && len != 0 && len % 0x2000u == 0 && len <= kDecBitsMax;
}

}  // namespace

void iav_dec_api_reset(void) { memset(&g_dec_api, 0, sizeof g_dec_api); }

uint32_t iav_get_dec_obj(void) { return g_dec_api.dec_obj; }
uint32_t iav_get_dec_obj2(void) { return g_dec_api.dec_obj2; }
uint32_t iav_get_jpeg_dec_obj(void) { return g_dec_api.jpeg_obj; }
uint8_t iav_get_trick_play_state(void) { return g_dec_api.trick; }

int iav_h264_decode_setup(const dsp_h264_decode_setup_rec* rec) {
  if (!rec || !bits_len_ok(rec->obj_id1) || !dec_modes()) return -1;
  if (rec->selector == 0) {
    // The FIFO is the second object's.
    if (iavobj_set_purpose(10, rec->obj_id2) != 0) return -1;
    g_dec_api.dec_obj2 = rec->obj_id2;
  }
  if (iavobj_set_purpose(4, rec->obj_id1) != 0) return -1;
  g_dec_api.dec_obj = rec->obj_id1;
  return dsp_h264_decode_setup(rec);
}

int iav_h264_decode(const dsp_h264_decode_rec* rec) {
  if (!rec || !dec_modes()) return -1;
  g_dec_api.trick = IAV_TRICK_PLAYING;
  return dsp_h264_decode(rec);
}

int iav_h264_decode_stop(uint32_t mode) {
  if (!dec_modes()) return -1;
  const uint8_t st = iav_get_dec_state_locked();
  if (st == 0 || (mode != 0 && st == 2)) return -1;
  const uint8_t stop = mode == 0 ? 0 : 1;
  return dsp_h264_decode_stop(&stop);
}

int iav_h264_decode_stop_mode(uint8_t stop_byte) {
  if (!dec_modes()) return -1;
  return dsp_h264_decode_stop(&stop_byte);
}

int iav_set_playback_speed(const dsp_h264_playback_speed_rec* rec) {
  if (!rec || !dec_modes() || iav_get_dec_state_locked() > 2) return -1;
  return dsp_h264_playback_speed(rec);
}

int set_video_trick_play(uint32_t cmd) {
  if (!dec_modes()) {
    printk("ERR: set_video_trick_play API");
    return -1;
  }
  if (iav_get_dec_state_locked() > 2) {
    printk("ERR: set_video_decode_trick_play API at wrong decode state");
    return -1;
  }
  uint8_t mode = 0, next = 0;
  switch (cmd) {
    case PLAYBACK_PAUSE:
      if (g_dec_api.trick != IAV_TRICK_PLAYING) {
        printk("ERR : PLAYBACK_PAUSE command unsuitable");
        return -1;
      }
      mode = 0, next = IAV_TRICK_PAUSED;
      break;
    case PLAYBACK_RESUME:
      if (g_dec_api.trick != IAV_TRICK_PAUSED) {
        printk("ERR : PLAYBACK_RESUME command unsuitable");
        return -1;
      }
      mode = 1, next = IAV_TRICK_PLAYING;
      break;
    case PLAYBACK_STEP:
      if (g_dec_api.trick != IAV_TRICK_PAUSED) {
        printk("ERR : PLAYBACK_STEP command unsuitable");
        return -1;
      }
      mode = 2, next = IAV_TRICK_PAUSED;
      break;
    default: printk("ERR : set_video_trick_play by wrong mode parameter"); return -1;
  }
  const int r = dsp_h264_trickplay(&mode);
  if (r == 0 || r == 1) {
    g_dec_api.trick = next;
    dly_tsk(50);
  }
  return r;
}

int iav_rescale_postproc(const dsp_rescale_postproc_rec* rec) {
  if (!rec || !dec_modes()) return -1;
  if (rec->vout0_win_width && rec->vout0_win_height)
    iav_vout_keep_video_window(0, rec->vout0_flip, rec->vout0_rotate, rec->vout0_win_offset_x, rec->vout0_win_offset_y,
                               rec->vout0_win_width, rec->vout0_win_height);
  if (rec->vout1_win_width && rec->vout1_win_height)
    iav_vout_keep_video_window(1, rec->vout1_flip, rec->vout1_rotate, rec->vout1_win_offset_x, rec->vout1_win_offset_y,
                               rec->vout1_win_width, rec->vout1_win_height);
  return dsp_rescale_postproc(rec);
}

int iav_video_still_setup(const dsp_capture_video_picture_rec* rec) {
  if (!rec || !dec_modes()) return -1;
  if (iavobj_set_purpose(3, rec->obj_id) != 0) return -1;
  iavobj_flush(rec->obj_id);
  g_dec_api.video_still = *rec;
  g_dec_api.have_video_still = 1;
  return 0;
}

int iav_capture_video_picture(void) {
  if (!dec_modes() || !g_dec_api.have_video_still || iav_get_dec_state_locked() != 1 ||
      g_dec_api.trick != IAV_TRICK_PAUSED)
    return -1;
  const int r = dsp_capture_video_picture(&g_dec_api.video_still);
  dly_tsk(60);
  return r;
}

int iav_still_decode_setup(const dsp_capture_still_picture_rec* rec) {
  if (!rec || iav_get_dsp_mode() != DECODE_MODE) return -1;
  if (iavobj_set_purpose(3, rec->obj_id) != 0) return -1;
  iavobj_flush(rec->obj_id);
  g_dec_api.still_dec = *rec;
  g_dec_api.have_still_dec = 1;
  return 0;
}

int iav_capture_still_picture(void) {
  const uint8_t st = iav_get_dec_state_locked();
  if (iav_get_dsp_mode() != DECODE_MODE || !g_dec_api.have_still_dec || (st != 5 && st != 9)) return -1;
  return dsp_capture_still_picture(&g_dec_api.still_dec);
}

namespace {

template <typename Rec>
void pbcapture_fill(Rec* c, const IAV_PBCAPTURE_REC* r) {
  c->thumbnail_width = r->thumb_w;
  c->thumbnail_height = r->thumb_h;
  c->thumbnail_letterbox_strip_width = r->thumb_strip_w;
  c->thumbnail_letterbox_strip_height = r->thumb_strip_h;
  c->screennail_width = r->screen_w;
  c->screennail_height = r->screen_h;
  c->screennail_letterbox_strip_width = r->screen_strip_w;
  c->screennail_letterbox_strip_height = r->screen_strip_h;
  c->thumbnail_letterbox_strip_y = c->screennail_letterbox_strip_y = 0x10;
  c->thumbnail_letterbox_strip_cb = c->thumbnail_letterbox_strip_cr = 0x80;
  c->screennail_letterbox_strip_cb = c->screennail_letterbox_strip_cr = 0x80;
  c->target_pic_width = r->enc_w;
  c->target_pic_height = r->enc_h;
  memcpy(c->quant, r->quant, sizeof c->quant);
  c->obj_id = r->obj_id;
}

}  // namespace

int iav_pbcapture_encode_setup(const IAV_PBCAPTURE_REC* rec) {
  if (!rec) return -1;
  if (rec->source == 1) {
    dsp_capture_video_picture_rec c{};
    pbcapture_fill(&c, rec);
    return iav_video_still_setup(&c);
  }
  if (rec->source == 2) {
    dsp_capture_still_picture_rec c{};
    pbcapture_fill(&c, rec);
    return iav_still_decode_setup(&c);
  }
  return -1;
}

int iav_pbcapture_encode(const IAV_PBCAPTURE_REC* rec) {
  if (!rec) return -1;
  if (rec->source == 1) return iav_capture_video_picture() < 0 ? -1 : 0;
  if (rec->source == 2) return iav_capture_still_picture() < 0 ? -1 : 0;
  return -1;
}

int iav_jpeg_decode_setup(const dsp_jpeg_decode_setup_rec* rec) {
  if (!rec || !bits_len_ok(rec->obj_id) || !dec_modes()) return -1;
  g_dec_api.jpeg_obj = rec->obj_id;
  if (iavobj_set_purpose(6, rec->obj_id) != 0) return -1;
  const int r = dsp_jpeg_decode_setup(rec);
  dly_tsk(60);
  return r;
}

namespace {

uint32_t st32(const uint8_t* st, unsigned off) { return load_le32(st + off); }
uint32_t st16(const uint8_t* st, unsigned off) { return load_le16(st + off); }
uint32_t cached(uint32_t dsp) { return dsp ? (dsp & 0x1fffffffu) | 0xc0000000u : 0; }

}  // namespace

int iav_get_dec_pic_info(uint32_t output, IAV_DEC_PIC_INFO* rec) {
  if (!rec || output > 1) return -1;
  loc_cpu();
  const uint8_t* st = iav_dec_status();
  const bool dec = iav_get_dsp_mode() == DECODE_MODE;
  const unsigned o = output ? 0x4cu : 0x3cu;  // pitch, u16 width, u16 height, Y, UV
  const uint32_t pitch = st32(st, o);
  if (dec) {
    rec->pitch = pitch;
    rec->width = st16(st, o + 4);
    rec->height = st16(st, o + 6);
    rec->y_addr = pitch == 0xffffffffu ? 0xffffffffu : cached(st32(st, o + 8));
    rec->uv_addr = pitch == 0xffffffffu ? 0xffffffffu : cached(st32(st, o + 12));
  }
  unl_cpu();
  return dec ? 0 : -1;
}

int iav_get_dec_src_pic_info(IAV_DEC_PIC_INFO* rec) {
  if (!rec) return -1;
  loc_cpu();
  const uint8_t* st = iav_dec_status();
  const bool dec = iav_get_dsp_mode() == DECODE_MODE;
  if (dec) {
    rec->y_addr = cached(st32(st, 0x5c));
    rec->uv_addr = cached(st32(st, 0x60));
    rec->pitch = rec->y_addr ? st32(st, 0x64) : 0xffffffffu;
    rec->width = st32(st, 0x68);
    rec->height = st32(st, 0x6c);
  }
  unl_cpu();
  return dec ? 0 : -1;
}

uint32_t iav_get_dec_word30(void) {
  const int32_t n = iav_get_decoded_pic_number();
  return n < 0 ? 0u : uint32_t(n);
}

uint32_t iav_get_jpeg_queue_counters(void) {
  loc_cpu();
  const uint8_t* st = iav_dec_status();
  const uint32_t v = iav_get_dsp_mode() == DECODE_MODE ? st16(st, 0x88) | st16(st, 0x8a) << 16 : 0xffffffffu;
  unl_cpu();
  return v;
}

int iav_set_end_window(uint32_t pos, uint32_t tolerance, uint32_t arm) {
  const uint32_t start = pos > tolerance ? pos - tolerance : 0;
  iav_set_bits_window(start, pos - start + tolerance, arm);
  return 0;
}

int iav_set_plist_end_window(uint32_t pos, uint32_t length, uint32_t arm) {
  iav_set_plist_bits_window(pos, length, arm);
  return 0;
}

int iav_set_av_sync_start(uint32_t audio_start, uint32_t frame_duration) {
  iav_arm_play_audio_start(audio_start, frame_duration);
  return 0;
}

int iav_jpeg_decode(const dsp_jpeg_decode_rec* rec) { return rec && dec_modes() ? dsp_jpeg_decode(rec) : -1; }

int iav_jpeg_decode_freeze(uint8_t freeze_state) {
  uint8_t v[2] = {0, 0};
  sys_get_chip_version(v);
  if (v[0] != 1 && v[0] != 3) return -1;
  return dsp_jpeg_decode_freeze(freeze_state);
}

int iav_jpeg_decode_cmd(uint32_t mode) {
  if (!dec_modes() || mode > 2) return -1;
  return dsp_jpeg_decode_freeze(mode == 2 ? 1 : 0);
}

int iav_raw_pic_decode(const dsp_raw_pic_decode_rec* rec) { return rec && dec_modes() ? dsp_raw_pic_decode(rec) : -1; }
int iav_multi_scene_setup(const dsp_multi_scene_setup_rec* rec) {
  return rec && dec_modes() ? dsp_multi_scene_setup(rec) : -1;
}
int iav_multi_scene_decode(const dsp_multi_scene_decode_rec* rec) {
  return rec && dec_modes() ? dsp_multi_scene_decode(rec) : -1;
}
int iav_multi_scene_decode_adv(const dsp_multi_scene_decode_adv_rec* rec) {
  return rec && dec_modes() ? dsp_multi_scene_decode_adv(rec) : -1;
}
int iav_multi_scene_decode_adv2(const dsp_multi_scene_decode_adv2_rec* rec) {
  return rec && dec_modes() ? dsp_multi_scene_decode_adv2(rec) : -1;
}
int iav_rescale_dram_to_dram(const dsp_rescale_dram_to_dram_rec* rec) {
  return rec && dec_modes() ? dsp_rescale_dram_to_dram(rec) : -1;
}

// ---- recorder helpers ------------------------------------------------------------

uint32_t dsp_frame_rate_of(uint32_t code) {
  switch (code) {
    case 1: return 1;
    case 3:
    case 4:
    case 16:
    case 18: return 3;
    case 5:
    case 6:
    case 19:
    case 20: return 4;
    case 7:
    case 21:
    case 22: return 5;
    case 23: return 6;
    default: return 2;
  }
}

int iav_capture_hook_register(const IAV_CAPTURE_HOOK* rec) {
  for (uint32_t i = 0; i < kHooks; ++i)
    if (!g_dec_api.hooks[i]) {
      g_dec_api.hooks[i] = rec;
      return 0;
    }
  return -1;
}

int iav_capture_hook_unregister(const IAV_CAPTURE_HOOK* rec) {
  for (uint32_t i = 0; i < kHooks; ++i)
    if (rec && g_dec_api.hooks[i] == rec) {
      g_dec_api.hooks[i] = nullptr;
      return 0;
    }
  return -1;
}

int iav_capture_hook_run(uint32_t phase) {
  int r = 0;
  for (uint32_t i = 0; i < kHooks; ++i) {
    const IAV_CAPTURE_HOOK* h = g_dec_api.hooks[i];
    if (!h) continue;
    if (phase == 1) {
      if (h->start_enable && h->start) h->start();
    } else if (phase == 2) {
      if (h->stop_enable && h->stop) h->stop();
    } else {
      r = -1;
    }
  }
  return phase == 1 || phase == 2 ? r : -1;
}

int iav_piv_set_params(uint32_t a, uint32_t b, uint32_t c) {
  loc_cpu();
  g_dec_api.piv[0] = a;
  g_dec_api.piv[1] = b;
  g_dec_api.piv[2] = c;
  unl_cpu();
  return 0;
}

void iav_piv_get_params(uint32_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = g_dec_api.piv[i];
}

int iav_rec_drive_free_space(void) {
  const int root = mw_get_root();
  if (root == -1) return 0;
  return mw_get_free_space('A' + root);
}
