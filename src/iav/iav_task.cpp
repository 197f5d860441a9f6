#include "src/iav/iav_task.h"

namespace {

uint32_t g_vdsp_count;
uint8_t g_short_period;
uint8_t g_commit_now;

}  // namespace

// Start-up calls this step; until the IAV driver exists it has nothing to do.
int iav_tasks_init(uint32_t dsp_base, uint32_t layout, uint32_t obj_size) {
  (void)dsp_base;
  (void)layout;
  (void)obj_size;
  return 0;
}

uint32_t iav_get_vdsp_count(void) { return g_vdsp_count; }
void iav_count_vdsp(void) { ++g_vdsp_count; }

// No mode change is requested before the message side exists.
int iav_mode_change_in_progress(void) { return 0; }

void iav_expect_short_period(void) { g_short_period = 1; }
int iav_short_period_expected(int clear) {
  const int r = g_short_period;
  if (clear) g_short_period = 0;
  return r;
}

void iav_request_commit_now(void) { g_commit_now = 1; }
int iav_commit_now_requested(int clear) {
  const int r = g_commit_now;
  if (clear) g_commit_now = 0;
  return r;
}

void sys_get_chip_version(uint8_t out[2]) {
  out[0] = 3;
  out[1] = 1;
}

// The IAV API keeps the current encode stream; until it exists, stream 0 of
// channel 0.
void iav_get_enc_channel_stream(uint8_t* channel, uint8_t* stream) {
  if (channel) *channel = 0;
  if (stream) *stream = 0;
}
