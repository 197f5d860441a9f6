// The demonstration 3A algorithm (see demo_aaa.h).
#include "src/img/aaa/demo_aaa.h"

#include <initializer_list>

#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_cmd.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/manager/img_mode.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Drives the 3A from two callbacks that talk to the image-algorithm manager through its commands.
// The start callback initialises the enabled algorithms; the run callback reads the image modes,
// adjusts the picture for the video exposure, steps AE, AWB and AF between reading and writing
// back their request and status bytes, and completes a still capture once AE and AWB are no longer
// busy. g_capture and g_frames carry the capture from one call to the next.
constexpr uint8_t kBusy = 1, kDone = 2;
constexpr uint32_t kCaptureIsoBit = 1u << 16;  // of the still capture word
enum : uint32_t { kAll = 0, kAe = 1, kAwb = 2, kAf = 3, kAdj = 4 };
enum : uint8_t { kStillFast = 1, kStillLowIso = 2, kStillHighIso = 3 };

// Whether a capture's still 3A runs, and for how many frames.
bool g_capture = false;
uint32_t g_frames = 0;

int cmd(uint32_t code, mw_arg a = 0, mw_arg b = 0) { return QMV_img_algo_cmd(code, a, b); }

bool enabled(const img_aaa_ctrl& c, uint32_t which) {
  switch (which) {
    case kAe: return c.ae != 0;
    case kAwb: return c.awb != 0;
    case kAf: return c.af != 0;
    case kAdj: return c.adj != 0;
    default: return false;
  }
}

// The image adjust of the video exposure: its targets (which give the
// binning state whose table serves), the table, the per-frame control.
void run_adjust() {
  ae_info ae{};
  adj_algo_rec rec{};
  cmd(MW_IA_GET_AE_INFO, 0, mw_arg_of(&ae));
  cmd(MW_IA_GET_WB_INFO, 0, mw_arg_of(rec.wb));
  hrz_range_t zoom{};
  // If the zoom query fails, the step stays 0 from the initialisation.
  if (cmd(IMG_ALGO_DZ_GET_HRZOOM_RANGE, mw_arg_of(&zoom)) == 0) rec.dzoom_step = zoom.step;
  rec.kind = 1;  // from the video path
  rec.shutter_index = static_cast<uint16_t>(ae.shutter_index);
  rec.ev_index = ae.ev_index;
  rec.nf_index = ae.nf_index;
  cmd(MW_IA_ADJ_TARGETS, mw_arg_of(&rec));
  void* table = nullptr;
  // rec.binning is filled in by the targets command above, so this query cannot move before it.
  cmd(MW_IA_GET_ADJ_PARAMS, rec.binning, mw_arg_of(&table));
  rec.table = static_cast<adj_param_t*>(table);
  cmd(MW_IA_ADJ_CONTROL, mw_arg_of(&rec));
}

// The kind of the still adjust: fast unless the capture asks for the ISO
// choice, then high ISO from the threshold on.
uint8_t still_kind(const ae_info& ae) {
  const uint32_t word = static_cast<uint32_t>(cmd(MW_IA_GET_CAPTURE_WORD));
  if ((word & kCaptureIsoBit) == 0) return kStillFast;
  uint32_t threshold = 0;
  cmd(MW_IA_GET_HISO_THRESHOLD, mw_arg_of(&threshold));
  // The threshold itself counts as high: at 800, ISO 800 takes the high-ISO kind and 799 the low
  // one.
  return ae.iso >= threshold ? kStillHighIso : kStillLowIso;
}

// The capture's still parameters, once its AE and AWB are done.
void finish_still(img_video_block* video, img_still_block* still, uint8_t* status) {
  ae_info ae{};
  adj_algo_rec rec{};
  // The 1 selects the still exposure and white balance; run_adjust passes 0 for those of the
  // video.
  cmd(MW_IA_GET_AE_INFO, 1, mw_arg_of(&ae));
  cmd(MW_IA_GET_WB_INFO, 1, mw_arg_of(rec.wb));
  const uint8_t kind = still_kind(ae);
  rec.kind = kind;
  rec.shutter_index = static_cast<uint16_t>(ae.shutter_index);
  rec.ev_index = ae.ev_index;
  rec.nf_index = ae.nf_index;
  rec.flash = ae.flash;
  img_aaa_ctrl ctrl{};
  cmd(MW_IA_GET_AAA_CTRL, mw_arg_of(&ctrl));
  if (ctrl.adj != 0) cmd(MW_IA_ADJ_STILL, mw_arg_of(&rec));
  printk(" ---- still_ae_awb_run : %3d----", static_cast<int>(g_frames));
  if (still != nullptr) {
    for (ae_info& a : still->ae) a.kind = kind;
    still->ready = 1;
  }
  if (video != nullptr) video->ready = 1;
  // AF is marked done too, although the capture did not wait for it.
  status[0] = status[1] = status[2] = kDone;
  printk(" ---- G_pipe_still_ctrl : OK----");
}

int start_cb(mw_arg kind, mw_arg, mw_arg) { return demo_aaa_start(static_cast<uint32_t>(kind)); }
int run_cb(mw_arg video, mw_arg still, mw_arg) {
  return demo_aaa_run(mw_ptr<img_video_block>(video), mw_ptr<img_still_block>(still));
}

}  // namespace

extern "C" {

// The position in the array decides the callback's role, so the two entries must keep this order;
// the others are null.
const img_algo_cb demo_aaa_algorithms[IMG_CB_COUNT] = {start_cb, run_cb};

void demo_aaa_reset(void) {
  g_capture = false;
  g_frames = 0;
}

int demo_aaa_start(uint32_t kind) {
  img_aaa_ctrl ctrl{};
  cmd(MW_IA_GET_AAA_CTRL, mw_arg_of(&ctrl));
  // A kind outside 0 to 4 matches nothing and still returns 0.
  for (uint32_t w : {kAe, kAwb, kAf, kAdj})
    if ((kind == kAll || kind == w) && enabled(ctrl, w)) cmd(MW_IA_INIT_AAA, w);
  return 0;
}

int demo_aaa_run(img_video_block* video, img_still_block* still) {
  uint8_t curr = 0, next = 0;
  cmd(MW_IA_GET_IMG_MODES, mw_arg_of(&curr), mw_arg_of(&next));
  // Leaves before g_capture or the status bytes are touched, so a capture stays noted until the
  // first call after the still mode.
  if (curr == IMG_MODE_CAPTURE || curr == IMG_MODE_CAPTURE_PREVIEW2) return 0;
  const bool capture =
      curr == IMG_MODE_STILL_PREVIEW && (next == IMG_MODE_CAPTURE || next == IMG_MODE_CAPTURE_PREVIEW2);
  // True on the first frame of a capture only, because g_capture still holds the previous frame's
  // answer; clearing the flags on later frames would undo the progress of the still 3A.
  if (capture && !g_capture) {
    cmd(MW_IA_CLEAR_STILL_FLAGS);
    g_frames = 0;
  }
  g_capture = capture;
  img_aaa_ctrl ctrl{};
  cmd(MW_IA_GET_AAA_CTRL, mw_arg_of(&ctrl));
  if (ctrl.adj != 0) run_adjust();
  uint8_t request[3] = {0, 0, 0}, status[3] = {0, 0, 0};
  cmd(MW_IA_GET_STILL_AAA_STATE, mw_arg_of(request), mw_arg_of(status));
  static constexpr uint32_t kSteps[3] = {MW_IA_STILL_AE_STEP, MW_IA_STILL_AWB_STEP, MW_IA_STILL_AF_STEP};
  for (uint32_t i = 0; i < 3; ++i) {
    // Index i stands for AE, AWB and AF in kSteps, request, status and the enum alike, so the four
    // orders must stay the same.
    if (enabled(ctrl, kAe + i)) {
      cmd(kSteps[i], mw_arg_of(&request[i]), mw_arg_of(&status[i]));
    } else {
      // The done status of a disabled algorithm keeps it from holding up the capture test below.
      request[i] = 0;
      status[i] = kDone;
    }
  }
  if (video != nullptr) video->ready = 0;
  if (capture) {
    ++g_frames;
    if (status[0] != kBusy && status[1] != kBusy) finish_still(video, still, status);
  } else if (curr != next && video != nullptr) {
    video->ready = 1;
  }
  // Comes last so that the done marks set by finish_still are written back as well.
  cmd(MW_IA_SET_STILL_AAA_STATE, mw_arg_of(request), mw_arg_of(status));
  return 0;
}

}  // extern "C"
