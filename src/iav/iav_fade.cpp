// The video fade (see iav_fade.h).
#include "src/iav/iav_fade.h"

#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/iav_task.h"
#include "src/iav/img_rgb2yuv.h"

namespace {

// Shared by the API calls and iav_fade_step, which runs in the VDSP task; hence the CPU lock
// around changes made while a fade can run. pending says a fade is recorded, active that the task
// shall step it, and state which direction is running.
struct Fade {
  uint8_t pending, active;
  uint16_t counter, total;
  uint32_t state;
  uint16_t in_frames, out_frames;
  uint8_t to_white;
  int32_t in_step, in_level, out_step, out_level;  // Q24
  IMG_RGB2YUV saved, working;
};

Fade g_fade;

// The whole way (one) over n - 1 steps; a fade of one frame (or none)
// takes it in one step.
int32_t step_over(int32_t whole, uint32_t n) { return n > 1 ? static_cast<int32_t>(whole / int32_t(n - 1)) : whole; }

// State 0 is what iav_fade_before_stop waits for. The steps are left alone; the out level rests at
// 1.0, the picture's own matrix.
void clear_levels() {
  g_fade.state = 0;
  g_fade.counter = g_fade.total = 0;
  g_fade.in_level = 0;
  g_fade.out_level = IAV_FADE_ONE;
}

// start + (v - start) * f, truncated toward zero.
int16_t toward(int32_t start, int32_t v, int32_t f) {
  // 64 bits are needed: 0x400 times 1.0 in Q24 is already 1 << 34. With start 0x400, v 0x200 and f
  // one half the result is 0x300.
  const int64_t x = int64_t(start) * IAV_FADE_ONE + int64_t(v - start) * f;
  return static_cast<int16_t>(x / IAV_FADE_ONE);
}

}  // namespace

// The start colour of the fade and the saved matrix mixed by f (f = 1:
// the saved matrix, f = 0: the start colour).
static void iav_fade_matrix(const IMG_RGB2YUV& saved, int32_t f, uint8_t to_white, IMG_RGB2YUV& out) {
  out = saved;
  for (unsigned i = 0; i < 9; ++i) {
    // For white the first three entries start at 0x400 and the other six at 0; for black all nine
    // start at 0.
    const int32_t start = to_white && i < 3 ? 0x400 : 0;
    out.matrix_values[i] = toward(start, saved.matrix_values[i], f);
  }
  out.y_offset = toward(to_white ? 0x100 : 0, saved.y_offset, f);
  // Both chroma offsets start at 0x80 for either colour.
  out.u_offset = toward(0x80, saved.u_offset, f);
  out.v_offset = toward(0x80, saved.v_offset, f);
}

int iav_set_video_fade(const IAV_VIDEO_FADE* rec) {
  if (!rec) return -1;
  if (g_fade.active) return 0;
  // Cleared first, so a length of 0 in the new record does not keep the step of an earlier fade.
  g_fade.in_step = g_fade.out_step = 0;
  clear_levels();
  g_fade.in_frames = rec->fade_in_frames;
  g_fade.out_frames = rec->fade_out_frames;
  g_fade.to_white = rec->to_white;
  // Five frames give a step of a quarter, so the five steps send 0, 0.25, 0.5, 0.75 and 1.0.
  if (g_fade.in_frames) g_fade.in_step = step_over(IAV_FADE_ONE, g_fade.in_frames);
  if (g_fade.out_frames) g_fade.out_step = step_over(IAV_FADE_ONE, g_fade.out_frames);
  if (g_fade.in_frames || g_fade.out_frames) g_fade.pending = 1;
  return 0;
}

int iav_video_fade_ctrl(uint32_t phase) {
  const uint32_t factor = img_get_frame_factor();
  const bool slow = factor == 2 || factor == 4;
  if (g_fade.state == 0) {
    IMG_RGB2YUV* cur = nullptr;
    img_get_rgb2yuv(&cur);
    // Taken only in state 0: during a fade the pipeline holds a mixed matrix, which must not
    // become the saved one.
    if (cur) g_fade.saved = g_fade.working = *cur;
    if (phase == 4) {
      loc_cpu();
      g_fade.total = g_fade.in_frames;
      g_fade.counter = 0;
      iav_fade_matrix(g_fade.saved, 0, g_fade.to_white, g_fade.working);
      unl_cpu();
      img_dsp_set_rgb2yuv(&g_fade.working);
      loc_cpu();
      // Set only after the start colour is sent; until then iav_fade_step sees state 0 and leaves
      // the levels alone.
      g_fade.state = 1;
      if (slow) {
        // With a factor of 2 or 4 there are fewer, larger steps for the same length: 30 frames at
        // factor 2 become 15 steps of double size.
        g_fade.total = static_cast<uint16_t>(g_fade.total / factor);
        g_fade.in_step *= int32_t(factor);
      }
      unl_cpu();
      // Lets two VDSP periods pass, each wait bounded by 40 ms times the factor. A timeout is not
      // reported.
      iav_wait_event_c(2, static_cast<int32_t>(factor * 40));
      return 0;
    }
    if (phase == 2) {
      loc_cpu();
      g_fade.total = g_fade.out_frames;
      g_fade.counter = 0;
      g_fade.active = 1;
      g_fade.state = 2;
      if (slow) {
        g_fade.total = static_cast<uint16_t>(g_fade.total / factor);
        g_fade.out_step *= int32_t(factor);
      }
      unl_cpu();
    }
    return 0;
  }
  if (g_fade.state == 1 && phase == 2) {
    loc_cpu();
    uint32_t counter = g_fade.counter;
    // Steps done are turned back into frames, the unit of in_frames and out_frames. Ten of 30
    // frames done with a fade out of 60 give 10 * 60 / 30 = 20 frames.
    if (slow) counter *= factor;
    // The fade out takes as long as the part of the fade in done so far.
    const uint32_t total = g_fade.in_frames ? counter * g_fade.out_frames / g_fade.in_frames : 0;
    g_fade.total = static_cast<uint16_t>(total);
    g_fade.counter = 0;
    // iav_fade_step has already moved in_level on to the next step, so one step back is the level
    // last sent. Before the first step this falls below 0 and is clamped.
    g_fade.out_level = g_fade.in_level - g_fade.in_step;
    if (g_fade.out_level < 0) g_fade.out_level = 0;
    g_fade.out_step = step_over(g_fade.out_level, g_fade.total);
    g_fade.state = 2;
    if (slow) {
      g_fade.total = static_cast<uint16_t>(g_fade.total / factor);
      g_fade.out_step *= int32_t(factor);
    }
    unl_cpu();
  }
  return 0;
}

void iav_fade_step(void) {
  loc_cpu();
  if (g_fade.state == 0) {
    unl_cpu();
    return;
  }
  g_fade.counter = static_cast<uint16_t>(g_fade.counter + 1);
  const bool last = g_fade.counter >= g_fade.total;
  bool bad = false;
  if (g_fade.state == 1) {
    // The division in step_over truncates, so the last step is set to exactly 1.0 instead of
    // trusting the sum.
    if (last) g_fade.in_level = IAV_FADE_ONE;
    if (g_fade.in_level > IAV_FADE_ONE) g_fade.in_level = IAV_FADE_ONE;
    iav_fade_matrix(g_fade.saved, g_fade.in_level, g_fade.to_white, g_fade.working);
    g_fade.in_level += g_fade.in_step;
  } else if (g_fade.state == 2) {
    if (last) g_fade.out_level = 0;
    if (g_fade.out_level < 0) g_fade.out_level = 0;
    iav_fade_matrix(g_fade.saved, g_fade.out_level, g_fade.to_white, g_fade.working);
    g_fade.out_level -= g_fade.out_step;
  } else {
    bad = true;
  }
  // A copy made under the lock, so the send after it works on one consistent matrix.
  IMG_RGB2YUV m = g_fade.working;
  if (last) clear_levels();
  unl_cpu();
  if (bad) {
    printk("ERR: video fade in/out process error");
    return;
  }
  img_dsp_set_rgb2yuv(&m);
}

void iav_fade_on_encode_start(void) {
  if (g_fade.pending) g_fade.active = 1;
}

int iav_fade_before_stop(void) {
  if (!g_fade.pending) return 0;
  int rc = 0;
  if (g_fade.state == 1) {
    loc_cpu();
    g_fade.active = 0;
    g_fade.state = 0;
    unl_cpu();
  } else if (g_fade.state == 2) {
    // Periods are at most 4 x 1001/30 ms (slow shutter).
    const uint32_t limit = uint32_t(g_fade.total) * 134u + 1000u;
    uint32_t i = 0;
    // iav_fade_step ends the state from the VDSP task, so this must sleep between looks. A total
    // of 30 allows 30 * 134 + 1000 = 5020 of them.
    while (g_fade.state != 0 && i < limit) {
      dly_tsk(1);
      ++i;
    }
    if (g_fade.state != 0) {
      printk("ERR: wait video fade out time out");
      rc = -1;
    }
  }
  loc_cpu();
  g_fade.active = 0;
  clear_levels();
  unl_cpu();
  return rc;
}

int iav_fade_after_stop(void) {
  if (!g_fade.pending || !g_fade.out_frames) return 0;
  g_fade.pending = 0;
  return img_dsp_set_rgb2yuv(&g_fade.saved);
}

uint8_t iav_fade_active(void) { return g_fade.active; }
uint32_t iav_fade_state(void) { return g_fade.state; }
// Without a running fade this gives out_level, which rests at 1.0.
int32_t iav_fade_level(void) { return g_fade.state == 1 ? g_fade.in_level : g_fade.out_level; }

void iav_fade_reset(void) {
  memset(&g_fade, 0, sizeof g_fade);
  // The memset leaves 0 here, which would read as the full start colour.
  g_fade.out_level = IAV_FADE_ONE;
}
