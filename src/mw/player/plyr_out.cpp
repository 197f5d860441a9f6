// The players' output helpers (see plyr_out.h).
#include "src/mw/player/plyr_out.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/video/vout_dev.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/system/display.h"

namespace {

// Works out how a picture fits an output and which output is active, and passes display changes on
// to the players. The record g_out ties these together: plyr_select_output fills in channel and
// size, plyr_freeze_picture reads the channel, and the enabled field gates both freezing and the
// event callbacks. Once plyr_out_register has handed over the listener, its callbacks turn display
// events into player commands.
PLYR_OUTPUT g_out = {1, 0, 0, 0, 0, 0, 0xff};
uint32_t g_before_open;  // "before" callbacks not yet closed by an "after"

// Gives height over width in 16.16 fixed point: 0x403 is 3/4, so 0xc000. Codes outside the table
// use the pixel sizes; a zero width gives 0, which makes the fit fill the display.
uint32_t ratio_of(uint16_t code, uint16_t w, uint16_t h, bool display) {
  switch (code) {
    case 0x101: return 0x10000;
    case 0x403: return 0xc000;
    case 0x304: return 0x15555;
    case 0x1009: return 0x9000;
    case 0x910: return 0x1c71c;
    default: break;
  }
  if (display && code == 0x302) return 0xaaaa;
  if (display && code == 0x203) return 0x18000;
  return w ? uint32_t((uint64_t(h) << 16) / w) : 0;
}

// Width over height, since a quarter turn swaps the sides: 0x403 becomes 4/3, or 0x15555.
uint32_t turned(uint16_t code, uint16_t w, uint16_t h) {
  switch (code) {
    case 0x101: return 0x10000;
    case 0x403: return 0x15555;
    case 0x304: return 0xc000;
    case 0x1009: return 0x1c71c;
    case 0x910: return 0x9000;
    default: return h ? uint32_t((uint64_t(w) << 16) / h) : 0;
  }
}

// Sends a player command to every registered, non-idle instance.
void to_players(uint32_t code, uint32_t arg) {
  for (uint32_t i = 0; i < PLYR_MAX_PIPES; ++i) {
    if (plyr_ops_of(i, nullptr) == nullptr) continue;
    if (plyr_pipe_state_of(i) <= 0) continue;
    mw_player_cmd(code, i, arg);
  }
}

int on_event(uint32_t code, const D1_EVENT* ev, bool before, bool after) {
  if (!g_out.enabled || ev == nullptr) return 0;
  // Reason 5 is dropped for the before and after callbacks only; the other two still pass it on.
  if ((before || after) && ev->reason == 5) return 0;
  const uint32_t arg = ev->channel | ev->reason << 16;
  to_players(code, arg);
  (void)g_before_open;
  return 0;
}

int cb_before(const D1_EVENT* ev) { return on_event(0xc000121e, ev, true, false); }
int cb_after(const D1_EVENT* ev) { return on_event(0xc000140e, ev, false, true); }
int cb_before2(const D1_EVENT* ev) { return on_event(0xc000121d, ev, false, false); }
int cb_cancel(const D1_EVENT* ev) { return on_event(0xc0001410, ev, false, false); }

D1_LISTENER g_listener = {cb_before, 1, 1, cb_before2, 0, 0, cb_after, 1, 1, cb_cancel, 1, 1, 0};

}  // namespace

PLYR_OUTPUT* plyr_output() { return &g_out; }

int plyr_aspect_fit(PLYR_ASPECT_FIT* r, uint32_t rotation) {
  const bool quarter = rotation == 0x1000 || rotation == 0x2000;
  uint32_t s = quarter ? turned(r->src_aspect, r->src_w, r->src_h) : ratio_of(r->src_aspect, r->src_w, r->src_h, false);
  uint32_t d = ratio_of(r->disp_aspect, r->disp_w, r->disp_h, true);
  // An aspect code of 0 takes the other side's ratio, so the picture fills the display.
  if (r->disp_aspect == 0) d = s;
  if (r->src_aspect == 0) s = d;
  if (s == d || s == 0 || d == 0) {
    r->out_w = r->disp_w;
    r->out_h = r->disp_h;
    r->off_x = r->off_y = 0;
  } else if (s < d) {
    r->out_w = r->disp_w;
    r->out_h = uint16_t(double(r->disp_h) * s / d);
    r->off_y = uint16_t((r->disp_h - r->out_h) / 2);
    r->off_x = 0;
  } else {
    // The source is narrower, so the bars go left and right: 0x403 on a 0x1009 output of 1920 x
    // 1080 gives 1920 * 0x9000 / 0xc000 = 1440 columns and off_x 240.
    r->out_h = r->disp_h;
    r->out_w = uint16_t(double(r->disp_w) * d / s);
    r->off_x = uint16_t((r->disp_w - r->out_w) / 2);
    r->off_y = 0;
  }
  r->out_w = uint16_t((r->out_w + 1) & ~1);
  r->out_h = uint16_t((r->out_h + 1) & ~1);
  return 0;
}

int plyr_select_output() {
  for (uint32_t ch : {1u, 0u}) {
    D1_CHANNEL c{};
    if (QMV_display_cmd(D1_CMD_GET_CHANNEL, ch, mw_arg_of(&c)) != 0) continue;
    if (!c.enabled || c.key.device == D1_DEVICE_NONE) continue;
    g_out.channel = uint8_t(ch);
    // Rounded up to a multiple of 32: 720 becomes 736.
    g_out.width = (c.act_width + 31u) & ~31u;
    g_out.height = c.act_height;
    return 1;
  }
  g_out.channel = 0xff;
  return 0;
}

int plyr_freeze_picture(int wait, int) {
  if (!g_out.enabled) return -1;
  if (plyr_select_output() == 0) return -1;
  if (wait) iav_wait_vout(g_out.channel, 4, 100);
  // The DSP keeps the last picture itself when decoding stops with the
  // picture kept; the copy through the graphics DMA is not there yet.
  return 0;
}

int plyr_restore_output() { return 0; }

int plyr_check_jpeg_queue(uint32_t level) {
  iav_wait_event_b_dec(2, 50);
  for (uint32_t i = 0;; ++i) {
    const uint32_t q = iav_get_jpeg_queue_counters();
    const uint32_t a = q & 0xffff, b = q >> 16;
    // A half of 0xffff is ignored. With level 2, 0x00030001 is busy because its upper half holds
    // 3.
    const bool busy = (a != 0xffff && a > level) || (b != 0xffff && b > level);
    if (!busy || q == 0xffffffffu) return 0;
    // Bounds the wait; giving up also returns 0, so the result does not tell whether the queues
    // drained.
    if (i >= 50) {
      printk("plyr_check_jpeg_queue: waiting too long... something wrong");
      return 0;
    }
    iav_wait_event_b_dec(1, 50);
  }
}

// The result is a bare index from 0 to 3, not shifted back to bit 12. Codes 0x1000 and 0x1000 give
// 3, 0x1000 and 0x2000 cancel to 0. Only the low two bits of each code count, so
// plyr_photo_rotations handles its value 4 without this call.
uint32_t plyr_compose_orientation(uint32_t a, uint32_t b) {
  static const uint8_t kTab[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
  return kTab[((a >> 12) & 0xff) & 3][((b >> 12) & 0xff) & 3];
}

void plyr_pack_color_matrix(const int32_t c[12], uint32_t w[5]) {
  std::memset(w, 0, 5 * sizeof(uint32_t));
  uint32_t bit = 0;
  auto put = [&](int32_t v, uint32_t n) {
    // Masking keeps negative coefficients in two's complement: -1 in 13 bits is 0x1fff.
    const uint32_t f = uint32_t(v) & ((1u << n) - 1);
    for (uint32_t i = 0; i < n; ++i, ++bit)
      if (f >> i & 1) w[bit / 32] |= 1u << (bit % 32);
  };
  // Fields run from the lowest bit up and may cross words: c[2] takes bits 26 to 38. The first ten
  // fill 128 bits exactly, so c[10] starts word 4.
  for (int i = 0; i < 9; ++i) put(c[i], 13);
  put(c[9], 11);
  put(c[10], 9);
  put(c[11], 9);
}

int plyr_clock_follow(int apply, uint32_t rate) {
  if (!apply) {
    g_out.in_rate = rate;
    return 0;
  }
  if (g_out.out_rate > g_out.in_rate || apply) iav_wait_event_b_dec(1, 2000);
  return 0;
}

int plyr_chan_notify(uint32_t channel, uint32_t notice, uint32_t rate) {
  return vout_dev_set_audio(channel, notice, rate);
}

uint32_t plyr_routing_notice(uint32_t routing) { return routing == 7 ? 11u : 0u; }

bool plyr_hdmi_channel() {
  D1_CHANNEL c{};
  return QMV_display_cmd(D1_CMD_GET_CHANNEL, 1, mw_arg_of(&c)) == 0 && c.key.device == 2;
}

void plyr_out_register() { QMV_display_cmd(D1_CMD_LISTEN, mw_arg_of(&g_listener), 0); }
