// The application playback layer's picture effects (see app_pback_fx.h).
#include "src/app/app_pback_fx.h"

#include <cstring>

#include "kernel.h"
#include "src/app/app_pipe.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"

namespace {

uint32_t g_cap_w = 320, g_cap_h = 240;
uint32_t g_photo_w = 960, g_photo_h = 720;
uint32_t g_pip_given;

// A negative handle ends the test before the player is asked. Only a state above 0 counts as busy,
// so an error answer reads as not busy.
bool busy(int32_t pipe) { return pipe >= 0 && QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(pipe), 0) > 0; }

int32_t photo_pipe(const char* fn) {
  const int32_t p = app_create_plyr_photo_pipe();
  if (p < 0) app_dbg_printf(APP_DBG_ERR, "%s: app_create_plyr_photo_pipe fail", fn);
  return p;
}

int32_t video_pipe(const char* fn) {
  const int32_t p = app_create_plyr_video_pipe();
  if (p < 0) app_dbg_printf(APP_DBG_ERR, "%s: app_create_plyr_video_pipe fail", fn);
  return p;
}

// A queued command with a block of words from the player's message pool.
int send_block(int32_t pipe, uint32_t code, const uint32_t* words, uint32_t n) {
  void* b = nullptr;
  // Sizes are in bytes: two words ask for 8. Without a block nothing is queued and the result is
  // -1.
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, n * 4, mw_arg_of(&b)) != 0 || b == nullptr) return -1;
  std::memcpy(b, words, n * 4);
  // The block travels with the queued command and is not released here; the caller's words may go
  // out of scope as soon as this returns.
  QMV_player_cmd(code, mw_arg(pipe), mw_arg_of(b));
  return 0;
}

}  // namespace

extern "C" {

int pback_get_max_zoom(uint32_t w, uint32_t h) {
  const int32_t v = video_pipe("pback_get_max_zoom");
  if (v < 0) return -1;
  const uint32_t size[2] = {w, h};
  return QMV_player_cmd(PLYR_FUNC_MAX_ZOOM, mw_arg(v), mw_arg_of(size));
}

int pback_get_common_max_zoom(void) {
  static const uint32_t kSizes[9][2] = {{1920, 1080}, {1280, 720}, {720, 480}, {360, 240}, {720, 576},
                                        {360, 288},   {320, 240},  {960, 240}, {320, 288}};
  // Starts at the largest int, so the first answer replaces it. The smallest limit is one that all
  // the listed sizes can take, and a -1 from a failed query wins the comparison and is returned.
  int best = 0x7fffffff;
  for (const auto& s : kSizes) {
    const int z = pback_get_max_zoom(s[0], s[1]);
    if (z < best) best = z;
  }
  return best;
}

// Pans and zooms whichever pipes are busy, asking each one first whether the position is
// acceptable. It uses the plain getters, so no pipe is created, and with none busy the result is
// 0. If both are busy, the photo pipe's answer is the one returned.
int pback_zoom(int32_t x, int32_t y, uint32_t zoom) {
  const int32_t v = app_plyr_video_pipe(), ph = app_plyr_photo_pipe();
  const uint32_t pos[2] = {uint32_t(x), uint32_t(y)};
  // Each coordinate is rounded up to a multiple of 4, then x goes into the high half and y into
  // the low half: x 5, y 10 become 8 and 12, packed as 0x0008000c. The mask keeps the sign bits of
  // a negative y out of x.
  const uint32_t blk[2] = {uint32_t(((x + 3) & ~3) << 16) | (uint32_t((y + 3) & ~3) & 0xffff), zoom};
  int result = 0;
  if (busy(v)) {
    result = QMV_player_cmd(PLYR_FUNC_ZOOM_CHECK, mw_arg(v), mw_arg_of(pos));
    if (result == 0) {
      // The state is asked again just before waiting, so a pipe that stopped since the check is
      // not waited for.
      if (busy(v)) QMV_player_cmd(PLYR_FUNC_WAIT_VOUT, mw_arg(v), 0);
      send_block(v, PLYR_CMD_PAN_ZOOM, blk, 2);
    }
  }
  if (busy(ph)) {
    result = QMV_player_cmd(PLYR_PHOTO_PAN_CHECK, mw_arg(ph), mw_arg_of(pos));
    if (result == 0) {
      if (busy(ph)) QMV_player_cmd(PLYR_PHOTO_WAIT_VOUT, mw_arg(ph), 0);
      send_block(ph, uint32_t(PLYR_PHOTO_PAN_ZOOM) | uint32_t(PLYR_CODE_WAIT), blk, 2);
    }
  }
  return result;
}

int pback_rotate(uint32_t rotation) {
  const int32_t ph = photo_pipe("pback_rotate");
  if (ph < 0) return -1;
  if (busy(ph)) QMV_player_cmd(PLYR_PHOTO_WAIT_VOUT, mw_arg(ph), 0);
  QMV_player_cmd(uint32_t(PLYR_PHOTO_ROTATE) | uint32_t(PLYR_CODE_WAIT), mw_arg(ph), rotation);
  return 0;
}

int pback_cross_effect(uint32_t alpha, uint32_t duration) {
  const int32_t ph = photo_pipe("pback_cross_effect");
  if (ph < 0) return -1;
  // Both arguments must be all ones to switch the effect off; a single one is sent on as an
  // ordinary value.
  if (alpha == 0xffffffffu && duration == 0xffffffffu) {
    QMV_player_cmd(uint32_t(PLYR_PHOTO_CROSS_OFF) | uint32_t(PLYR_CODE_WAIT), mw_arg(ph), 0);
    return 0;
  }
  const uint32_t blk[2] = {alpha, duration};
  send_block(ph, uint32_t(PLYR_PHOTO_CROSS) | uint32_t(PLYR_CODE_WAIT), blk, 2);
  return 0;
}

int pback_config_photo_ar(uint32_t ratio) {
  const int32_t ph = photo_pipe("pback_config_photo_ar");
  if (ph < 0) return -1;
  return QMV_player_cmd(PLYR_PHOTO_ASPECT, mw_arg(ph), ratio) < 0 ? -1 : 0;
}

int pback_set_photo_size(uint32_t w, uint32_t h) {
  // Width and height are limited separately, so the proportions can change: 1920 x 1080 is stored
  // as 960 x 720.
  g_photo_w = w > 960 ? 960 : w;
  g_photo_h = h > 720 ? 720 : h;
  return 0;
}

void pback_get_photo_size(uint32_t* w, uint32_t* h) {
  if (w) *w = g_photo_w;
  if (h) *h = g_photo_h;
}

// A missing video pipe is logged but does not stop the photo pipe from being set up and switched;
// the result is then -1 all the same. A missing photo pipe ends the call at once.
int pback_enable_pip(uint32_t enable) {
  const int32_t v = app_create_plyr_video_pipe();
  if (v < 0) app_dbg_printf(APP_DBG_ERR, "pback_enable_pip: app_create_plyr_video_pipe fail");
  const int32_t ph = photo_pipe("pback_enable_pip");
  if (ph < 0) return -1;
  if (!g_pip_given) {
    // The height is in the low 12 bits, the width in the next 12 and the output number from bit
    // 28: 0x10e is 270 and 0x1e0 is 480.
    QMV_player_cmd(PLYR_PHOTO_PIP_SIZE, mw_arg(ph), 0x101e010e);  // output 1: 480 x 270
    QMV_player_cmd(PLYR_PHOTO_PIP_SIZE, mw_arg(ph), 0x000f003c);  // output 0: 240 x 60
    void *b1 = nullptr, *b0 = nullptr;
    // The sizes match two bytes per pixel: 480 x 270 x 2 is 0x3f480 and 240 x 60 x 2 is 0x7080.
    const bool ok1 = get_mpl(1, 0x3f480, &b1) == E_OK && b1;
    const bool ok0 = get_mpl(1, 0x7080, &b0) == E_OK && b0;
    // The buffers are handed over as a pair or not at all; when one is refused, the other goes
    // back to the pool. The player receives bus addresses, not the pool's pointers.
    if (ok1 && ok0) {
      const uint32_t r1[2] = {1, dram_bus(b1)}, r0[2] = {0, dram_bus(b0)};
      QMV_player_cmd(PLYR_PHOTO_PIP_BUF, mw_arg(ph), mw_arg_of(r1));
      QMV_player_cmd(PLYR_PHOTO_PIP_BUF, mw_arg(ph), mw_arg_of(r0));
    } else {
      if (ok1) rel_mpl(1, b1);
      if (ok0) rel_mpl(1, b0);
    }
    // Set in either case, so the sizes and buffers are not requested again until
    // app_pback_fx_reset.
    g_pip_given = 1;
  }
  const int a = QMV_player_cmd(PLYR_PHOTO_PIP_ENABLE, mw_arg(ph), enable);
  const int b = v >= 0 ? QMV_player_cmd(PLYR_FUNC_PIP_ENABLE, mw_arg(v), enable) : -1;
  return a < 0 || b < 0 ? -1 : 0;
}

int pback_set_pip_window(uint32_t mode) {
  const int32_t ph = photo_pipe("pback_set_pip_window");
  if (ph < 0) return -1;
  QMV_player_cmd(PLYR_PHOTO_PIP_POSITION, mw_arg(ph), mode);
  const int32_t v = app_plyr_video_pipe();
  if (v >= 0) QMV_player_cmd(PLYR_FUNC_PIP_LAYOUT, mw_arg(v), mode);
  return 0;
}

// The photo pipe has precedence when both are busy. With neither busy the result is 0 and rec is
// left as it was, so the caller should fill it beforehand.
static int gui_info(void* rec, uint32_t photo_code, uint32_t video_code) {
  if (rec == nullptr) return -1;
  const int32_t ph = app_plyr_photo_pipe(), v = app_plyr_video_pipe();
  if (busy(ph)) return QMV_player_cmd(photo_code, mw_arg(ph), mw_arg_of(rec)) < 0 ? -1 : 0;
  if (busy(v)) return QMV_player_cmd(video_code, mw_arg(v), mw_arg_of(rec)) < 0 ? -1 : 0;
  return 0;
}

int pback_get_pip_gui_info(void* rec) { return gui_info(rec, PLYR_PHOTO_WINDOW, PLYR_FUNC_WIN_CH1); }
int pback_get_pip_gui_info_vout1(void* rec) { return gui_info(rec, PLYR_FUNC_WIN_CH0, PLYR_FUNC_WIN_CH0); }

int pback_set_pip_rect_parm(uint8_t on, uint8_t c1, uint8_t c2, uint8_t thickness) {
  const int32_t ph = photo_pipe("pback_set_pip_rect_parm");
  if (ph < 0) return -1;
  // One byte per argument, from the top down: 1, 2, 3, 4 give 0x01020304.
  QMV_player_cmd(PLYR_PHOTO_PIP_FRAME, mw_arg(ph),
                 uint32_t(on) << 24 | uint32_t(c1) << 16 | uint32_t(c2) << 8 | thickness);
  return 0;
}

int pback_set_vout_align(uint32_t flags) {
  // Both pipes are created before either is tested, so each failure gets its log line, and no
  // flags are sent unless both exist.
  const int32_t v = video_pipe("pback_set_vout_align"), ph = photo_pipe("pback_set_vout_align");
  if (v < 0 || ph < 0) return -1;
  QMV_player_cmd(PLYR_FUNC_ALIGN, mw_arg(v), flags);
  QMV_player_cmd(PLYR_PHOTO_ALIGN, mw_arg(ph), flags);
  return 0;
}

// Sends the same command as pback_set_vout_align, but to the photo pipe alone, and returns the
// player's answer unchanged.
int pback_set_vout_layout(uint32_t flags) {
  const int32_t ph = photo_pipe("pback_set_vout_layout");
  if (ph < 0) return -1;
  return QMV_player_cmd(PLYR_PHOTO_ALIGN, mw_arg(ph), flags);
}

int pback_set_photo_layout(uint32_t count, uint32_t w, uint32_t h, uint32_t value) {
  const int32_t ph = photo_pipe("pback_set_photo_layout");
  if (ph < 0) return -1;
  // Width goes in the high half and height in the low half: 320 x 240 gives 0x014000f0.
  const uint32_t rec[3] = {count, w << 16 | (h & 0xffff), value};
  QMV_player_cmd(PLYR_PHOTO_LAYOUT, mw_arg(ph), mw_arg_of(rec));
  return 0;
}

int pback_set_capture_size(uint32_t w, uint32_t h) {
  g_cap_w = w > 960 ? 960 : w;
  g_cap_h = h > 720 ? 720 : h;
  return 0;
}

void pback_get_capture_size(uint32_t* w, uint32_t* h) {
  if (w) *w = g_cap_w;
  if (h) *h = g_cap_h;
}

void app_pback_fx_reset(void) {
  g_cap_w = 320;
  g_cap_h = 240;
  g_photo_w = 960;
  g_photo_h = 720;
  // Makes the next pback_enable_pip send the sizes and request the buffers again.
  g_pip_given = 0;
}

}  // extern "C"
