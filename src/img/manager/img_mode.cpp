// Image modes: the mode byte pair, the mode event flag and the camera-mode
// requests of the application.
#include "src/img/manager/img_mode.h"

#include "kernel.h"
#include "src/base/printk.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/manager/img_task.h"

img_mode_rec img_mode;

namespace {

ID g_mode_flag = 0;

// The flag bit announced when `mode` is entered (0 for none).
FLGPTN entry_bit(uint32_t mode) {
  switch (mode) {
    case IMG_MODE_VIDEO: return IMG_MODE_FLAG_VIDEO;
    case IMG_MODE_CAPTURE: return IMG_MODE_FLAG_CAPTURE;
    case IMG_MODE_STILL_PREVIEW: return IMG_MODE_FLAG_STILL_PREVIEW;
    case IMG_MODE_AAA_EVERY_FRAME: return IMG_MODE_FLAG_AAA;
    case IMG_MODE_CAPTURE_PREVIEW2: return IMG_MODE_FLAG_PREVIEW2;
    default: return 0;
  }
}

bool known_mode(uint32_t mode) { return mode == IMG_MODE_PREFLASH || entry_bit(mode) != 0; }

}  // namespace

extern "C" {

int img_mode_init(void) {
  img_mode = img_mode_rec{};
  if (g_mode_flag == 0) {
    const T_CFLG cflg{TA_WMUL, 0};
    const ER_ID flg = acre_flg(&cflg);
    if (flg <= 0) return static_cast<int>(flg);
    g_mode_flag = static_cast<ID>(flg);
  } else {
    clr_flg(g_mode_flag, 0);
  }
  return 0;
}

void img_mode_reset(void) {
  img_mode = img_mode_rec{};
  g_mode_flag = 0;
}

int img_mode_flag_id(void) { return g_mode_flag; }

int img_set_curr_mode(uint32_t mode) {
  if (!known_mode(mode)) {
    // An unknown mode would leave the Image Algo Task with no per-frame
    // work to do: it is refused and the current mode stays.
    printk("img_set_curr_mode(): Unknown mode %x", static_cast<unsigned>(mode));
    return -1;
  }
  if (mode == IMG_MODE_STILL_PREVIEW &&
      (img_mode.curr_mode == IMG_MODE_VIDEO || img_mode.curr_mode == IMG_MODE_CAPTURE)) {
    img_mode.mode_frame_count = 0;
  }
  if (mode == IMG_MODE_PREFLASH) {
    img_mode.mode_frame_count = 0;
    printk("enter preflash mode");
  }
  img_mode.curr_mode = static_cast<uint8_t>(mode);
  const FLGPTN bit = entry_bit(mode);
  if (bit != 0 && g_mode_flag != 0) set_flg(g_mode_flag, bit);
  return 0;
}

uint8_t img_get_curr_mode(void) { return img_mode.curr_mode; }
uint8_t img_get_next_mode(void) { return img_mode.next_mode; }
void img_set_next_mode(uint8_t mode) { img_mode.next_mode = mode; }

int img_algo_set_camera_mode(uint32_t mode, uint32_t p2) {
  switch (mode) {
    case IMG_MODE_VIDEO:
    case IMG_MODE_AAA_EVERY_FRAME: img_set_curr_mode(mode); break;
    case IMG_MODE_STILL_PREVIEW:
      img_set_curr_mode(mode);
      img_mode.next_mode = IMG_MODE_STILL_PREVIEW;
      break;
    case IMG_MODE_CAPTURE: img_task_post(IMG_TASK_MSG_PREFLASH, mode, p2); break;
    case IMG_MODE_CAPTURE_PREVIEW2: img_task_post(IMG_TASK_MSG_MODE6, mode, p2); break;
    default: printk("img_algo_set_camera_mode(): Unknown mode %x", static_cast<unsigned>(mode)); break;
  }
  return 0;
}

void img_mode_preflash_decision(uint32_t value) {
  const uint8_t curr = img_mode.curr_mode;
  if (curr == IMG_MODE_STILL_PREVIEW || curr == IMG_MODE_CAPTURE_PREVIEW2) {
    if (img_store_still_ae(0)->flash != 0) {
      img_set_curr_mode(IMG_MODE_PREFLASH);
      img_mode.next_mode = IMG_MODE_PREFLASH;
    } else {
      img_mode.next_mode = static_cast<uint8_t>(value);
      img_set_curr_mode(value);
    }
  } else if (curr == IMG_MODE_PREFLASH) {
    img_set_curr_mode(value);
  }
}

void img_mode_request6(uint32_t value, uint32_t p2) { img_algo_prepare_mode(value, p2); }

int img_algo_prepare_mode(uint32_t mode, uint32_t param) {
  if (mode != IMG_MODE_CAPTURE_PREVIEW2) return 0;
  img_mode.mode6_param = static_cast<uint16_t>(param);
  img_mode.mode6_byte = static_cast<uint8_t>(param);
  img_mode.next_mode = IMG_MODE_CAPTURE_PREVIEW2;
  return 0;
}
int img_request_mode6(uint32_t value, uint32_t p2) { return img_algo_prepare_mode(value, p2); }

int img_set_still_mode_override(int32_t value) {
  img_algo_ctx.iso_override = value;
  return 0;
}
int32_t img_get_still_mode_override(void) { return img_algo_ctx.iso_override; }
int img_set_iso_override(int32_t value) { return img_set_still_mode_override(value); }
int32_t img_get_iso_override(void) { return img_get_still_mode_override(); }

uint32_t img_take_still_mode(uint32_t chosen) {
  const int32_t o = img_get_still_mode_override();
  if (o == -1) return chosen;
  img_set_still_mode_override(-1);
  return static_cast<uint32_t>(o) & 0xffffu;
}

int img_ia_set_flag(uint32_t bits) { return g_mode_flag == 0 ? E_ID : set_flg(g_mode_flag, bits); }

uint32_t img_mode_bit0(uint32_t bits) { return bits & 1u; }
uint32_t img_mode_bits1to3(uint32_t bits) { return (bits & 0x0eu) != 0 ? 1u : 0u; }

int img_ia_clr_flag(uint32_t bits) {
  if (g_mode_flag == 0) return -1;
  clr_flg(g_mode_flag, static_cast<FLGPTN>(~bits));
  return 0;
}

int img_ia_wait_flag(uint32_t bits, int32_t timeout_ms) {
  FLGPTN got = 0;
  const ER er = g_mode_flag == 0 ? E_ID : twai_flg(g_mode_flag, bits, TWF_ANDW, &got, timeout_ms);
  if (er != E_OK) {
    printk("img_ia wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(bits));
    return -1;
  }
  clr_flg(g_mode_flag, static_cast<FLGPTN>(~bits));
  return 0;
}

}  // extern "C"
