// The Image Algo Task's entry points and the still 3A of a photograph (see
// img_task.h).
#include "src/img/manager/img_task.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/awb_cmd.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"

namespace {

constexpr uint32_t kCaptureIsoBit = 1u << 16;  // of the still capture word
constexpr uint8_t kStatusDone = 2;

bool capture_coming() {
  const uint8_t next = img_get_next_mode();
  return img_get_curr_mode() == IMG_MODE_STILL_PREVIEW &&
         (next == IMG_MODE_CAPTURE || next == IMG_MODE_CAPTURE_PREVIEW2);
}

// The still ISO mode of the capture (before the override).
uint32_t still_iso_mode(const img_still_block* still) {
  if ((img_algo_ctx.capture_word & kCaptureIsoBit) == 0) return 1;
  const uint32_t threshold = load_le32(img_store.still_high_iso + 4);
  return still->ae[0].iso >= threshold ? 3u : 2u;
}

}  // namespace

extern "C" {

int img_ia2_cmd(void* env, int argc, char** argv) {
  (void)env;
  if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "-awb") == 0) return awb_test_cmd(argc - 1, argv + 1);
  test_printf("\tt ia2 -awb [argument]:\tshow or change the white balance\n");
  return -1;
}

int img_task_init(void) {
  // The exposure-module and 3A diagnostics of the debug shell.
  test_cmd_register("ia2", img_ia2_cmd);
  img_algo_ctx.vin_state = 1;
  return 0;
}

int img_task_post(uint32_t msg, uint32_t a, uint32_t b) {
  switch (msg) {
    case IMG_TASK_MSG_MODE6:
      img_mode_request6(a, b);
      // The still 3A of the photograph: its one step (see img_task.h).
      if (a == IMG_MODE_CAPTURE_PREVIEW2) img_still_preview_step();
      break;
    case IMG_TASK_MSG_PREFLASH: img_mode_preflash_decision(a); break;
    default: break;
  }
  return 0;
}

int img_still_aaa(img_video_block* video, img_still_block* still) {
  const uint8_t curr = img_get_curr_mode();
  if (curr == IMG_MODE_CAPTURE || curr == IMG_MODE_CAPTURE_PREVIEW2) return 0;
  uint8_t* request = img_store.gain.still_aaa_request;
  uint8_t* status = img_store.gain.still_aaa_status;
  const bool coming = capture_coming();
  if (coming) {
    still->wb_changed = 0;
    still->ae_changed = 0;
  }
  // AE, AWB and AF: no algorithm runs a still step here, so each one's
  // request and status bytes are 0 whether it is enabled or not, and no
  // algorithm is ever still processing: one call finalises the still
  // parameters (there is nothing to wait for).
  std::memset(request, 0, 3);
  std::memset(status, 0, 3);
  video->ready = 0;
  if (coming) {
    const uint32_t iso_mode = img_take_still_mode(still_iso_mode(still));
    for (ae_info& ae : still->ae) ae.kind = static_cast<uint16_t>(iso_mode);
    still->ready = 1;
    video->ready = 1;
    std::memset(status, kStatusDone, 3);
    printk("---- G_pipe_still_ctrl : OK----\n");
  } else if (curr != img_get_next_mode()) {
    video->ready = 1;
  }
  return 0;
}

int img_still_preview_step(void) {
  img_algo_ctx_t& c = img_algo_ctx;
  if (img_get_curr_mode() != IMG_MODE_STILL_PREVIEW) return 0;
  ++img_mode.mode_frame_count;
  if (c.cb[IMG_CB_STILL_AAA] != nullptr)
    c.cb[IMG_CB_STILL_AAA](mw_arg_of(&img_store.video), mw_arg_of(&img_store.still), 0);
  if (img_store.video.ready != 1) return 0;
  c.still_done = 1;
  img_ia_flag_set(IMG_MODE_FLAG_STILL_AAA_DONE);
  img_set_curr_mode(img_get_next_mode());
  if (c.still_done_cb != nullptr) c.still_done_cb(0, 0, 0);
  return 1;
}

}  // extern "C"
