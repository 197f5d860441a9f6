// The gyro stabiliser's per-frame arithmetic (see eis_gyro.h).
#include "src/devices/eis_gyro.h"

#include <stddef.h>
#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/gyro.h"

// The frame timing words the delay arithmetic reads, at the offsets the
// timing record has them: the row time (rate R), the frame's line count
// and the capture window's first line (line field L).
static_assert(offsetof(sensor_frame_timing, row_time_ns) == 16, "rate R at byte 16");
static_assert(offsetof(sensor_frame_timing, frame_length) == 24, "line count at byte 24");
static_assert(offsetof(sensor_frame_timing, info) + offsetof(sensor_mode_info, cap_y) == 42, "line field L at 42");

eis_context eis_ctx;
eis_gyro_param_record eis_gyro_params;
eis_limit_record eis_limits;
eis_image_param_record eis_image_params;

namespace {

// One second in ms x 256: a frame-rate word of 30 gives 256000 / 30 = 8533, a frame of 33.3 ms in
// 1/256 ms.
constexpr uint32_t kFrameScaleBase = 256000;
constexpr const char* kNoMemory = "ERROR: TSRA_EIS can't create memory (_eis_algo_init)!!!";

// The shutter information's u16 values the delay buffer size comes from:
// value n is the u16 at byte n.
uint32_t shutter_value(unsigned byte) { return eis_ctx.shutter.w[byte / 2]; }

// Without a timing entry the word is 0, which turns into a frame scale of 0, and then pixels()
// gives no shift at all.
uint16_t timing_word(unsigned byte) {
  const uint8_t* t = eis_ctx.params ? eis_ctx.params->timing : nullptr;
  return t ? load_le16(t + byte) : 0;
}

uint32_t adc_interval() { return eis_ctrl.adc_sampling_rate; }

// Frame scale and the maximum sample count from a frame-rate word.
void set_frame_rate(uint16_t fps) {
  eis_ctx.frame_scale = fps ? kFrameScaleBase / fps : 0;
  // The interval can be 0, which gives a maximum of 0 samples instead of a division by zero. With
  // scale 8533 and an interval of 4 ms: 8533 / 4 = 2133, >> 8 = 8 samples.
  const uint32_t interval = adc_interval();
  eis_ctx.max_samples = static_cast<uint8_t>(interval ? (eis_ctx.frame_scale / interval) >> 8 : 0);
}

uint8_t window_log2(uint32_t step) {
  switch (step) {
    case 32: return 5;
    case 64: return 6;
    case 128: return 7;
    case 256: return 8;
    // 255 marks a step that has no usable shift; follow_status tests for a log2 above 15 and then
    // takes the delay from the sensor's table.
    default: return 255;
  }
}

// The negation is done unsigned, so that INT32_MIN gives 0x80000000 instead of overflowing.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

int32_t with_sign(uint32_t mag, int32_t sign_of) {
  return sign_of < 0 ? static_cast<int32_t>(0u - mag) : static_cast<int32_t>(mag);
}

// The parameter pointer is NULL until take_memory sets it; this and the accessors below then give
// NULL or 0, so conversions end in 0 instead of a fault.
const eis_gain_block* gains() { return eis_ctx.params ? eis_ctx.params->gains : nullptr; }
const eis_offset_block* offsets() { return eis_ctx.params ? eis_ctx.params->offsets : nullptr; }
uint32_t gain2() { return eis_ctx.params && eis_ctx.params->gain2 ? *eis_ctx.params->gain2 : 0; }

int32_t dead_zone(uint32_t axis) {
  const eis_offset_block* o = offsets();
  return o ? (axis ? o->dead_zone_y : o->dead_zone_x) : 0;
}
int32_t zero_offset(uint32_t axis) {
  const eis_offset_block* o = offsets();
  return o ? (axis ? o->offset_y : o->offset_x) : 0;
}
uint64_t divisor(uint32_t axis) {
  const eis_gain_block* g = gains();
  return g ? (axis ? g->divisor_y : g->divisor_x) : 0;
}

bool in_dead_zone(int32_t v, uint32_t axis) {
  // Compared in 64 bits with a strict less-than: a rate equal to the dead zone counts as motion,
  // and a dead zone of 0 suppresses nothing.
  return static_cast<int64_t>(magnitude(v)) < static_cast<int64_t>(dead_zone(axis));
}

// (|v| x gain 1) >> 8: the scaled rate both conversions start from.
uint64_t scaled_rate(int32_t v) {
  const eis_gain_block* g = gains();
  return g ? (static_cast<uint64_t>(magnitude(v)) * g->gain1) >> 8 : 0;
}

// The pixel shift of a scaled rate, low 32 bits (0 for a zero divisor).
uint32_t pixels(uint64_t m, uint32_t axis) {
  const uint64_t d = divisor(axis);
  if (!d) return 0;
  // Rate x frame time x gain 2 / divisor. For m = 256, scale 8533, gain 2 of 10 and divisor 1000:
  // 256 x 8533 >> 8 = 8533, x 10 / 1000 = 85, about a third of a pixel in 1/256 units.
  return static_cast<uint32_t>((((m * eis_ctx.frame_scale) >> 8) * gain2()) / d);
}

// A shift of either rate: 0 in the dead zone and below one pixel.
int32_t shift_of(int32_t v, uint32_t axis) {
  if (in_dead_zone(v, axis)) return 0;
  const int32_t s = with_sign(pixels(scaled_rate(v), axis), v);
  // Shifts are in 1/256 pixel, so 256 is one whole pixel. This floor keeps residual drift out of
  // the integration; eis_rate_to_pixels does without it.
  return magnitude(s) < 256 ? 0 : s;
}

int32_t* next_entry(int32_t* base, int32_t* cursor) {
  return cursor + 1 < base + eis_ctx.history_len ? cursor + 1 : base;
}

int32_t clamp(int32_t v, int32_t limit) {
  // A limit of 0, as in a freshly reset limit record, forces the value to 0.
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return v;
}

void release_all(void* const* raw, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (raw[i]) rel_align_buf(raw[i], ALIGN_BUF_POOL_GENERAL);
}

// The first-time set-up: rings, delay buffer, window; false when pool 1
// had no room (what was taken is given back).
bool take_memory() {
  // A history count of 0 still gives rings of two entries, so that a
  // cursor always has an entry to move to.
  uint32_t n = 2 * eis_image_params.history_count;
  if (n == 0) n = 2;
  // Fixed here for the life of the rings: the cursor wrap and the clearing both rely on it, so a
  // later change of the history count has no effect while the context stays initialised.
  eis_ctx.history_len = n;
  eis_ctx.params = &eis_gyro_params;
  gyro_get_handler(&eis_ctx.gyro);
  void* raw[5] = {};
  void* ring[4] = {};
  for (unsigned i = 0; i < 4; ++i) {
    if (get_align_buf(&ring[i], &raw[i], n * 4, 8, ALIGN_BUF_POOL_GENERAL) != 0) {
      // Entry i is the one that failed, so the entries before it are given back.
      release_all(raw, i);
      return false;
    }
    memset(ring[i], 0, n * 4);
  }
  // Buffers 0 and 1 become the x and y translation rings, 2 and 3 the rolling-shutter rings. All
  // cursors start on a zeroed entry, so the first integration starts from zero.
  for (unsigned a = 0; a < 2; ++a) {
    int32_t* t = static_cast<int32_t*>(ring[a]);
    int32_t* r = static_cast<int32_t*>(ring[2 + a]);
    eis_ctx.trans[a] = eis_history{t, t, t};
    eis_ctx.rsc[a] = eis_history{r, r, r};
  }
  sensor_get_shutter_info(&eis_ctx.shutter);
  const uint32_t step = shutter_value(2);
  // A step of 0 would divide by zero below.
  const uint32_t per = step ? step : 1;
  // Number of steps between two shutter values, both ends counted: values 1024 and 0 with a step
  // of 128 give 1024 / 128 + 1 = 9. The larger of the two counts sizes the buffer.
  const uint8_t a = static_cast<uint8_t>(
      (static_cast<int32_t>(shutter_value(0)) - static_cast<int32_t>(shutter_value(14))) / static_cast<int32_t>(per) +
      1);
  const uint8_t b = static_cast<uint8_t>(
      (static_cast<int32_t>(shutter_value(0)) - static_cast<int32_t>(shutter_value(16))) / static_cast<int32_t>(per) +
      1);
  eis_ctx.delay_size = a > b ? a : b;
  void* delay = nullptr;
  // At least one byte is taken even for size 0, because byte 0 holds the frame delay that
  // eis_set_frame_delay writes and follow_status reads.
  if (get_align_buf(&delay, &raw[4], eis_ctx.delay_size ? eis_ctx.delay_size : 1u, 8, ALIGN_BUF_POOL_GENERAL) != 0) {
    release_all(raw, 4);
    return false;
  }
  eis_ctx.delay_buf = static_cast<uint8_t*>(delay);
  memset(eis_ctx.delay_buf, 0, eis_ctx.delay_size ? eis_ctx.delay_size : 1u);
  eis_ctx.window_log2 = window_log2(step);
  return true;
}

// Step 1c: the line delay after a change of the sensor status word.
void follow_status(uint16_t* out_line_delay) {
  uint16_t status = 0;
  sensor_get_info6(&status);
  // An unchanged status leaves the caller's line delay unwritten, so the caller must keep its
  // earlier value.
  if (status == eis_ctx.prev_status) return;
  const uint16_t d =
      static_cast<uint16_t>(eis_ctx.prev_status > status ? eis_ctx.prev_status - status : status - eis_ctx.prev_status);
  const uint8_t log2 = eis_ctx.window_log2;
  // Shifting needs a previous delay to scale and a change of a whole number of steps; in other
  // cases the delay is read afresh from the shutter entry.
  if (eis_ctx.line_delay == 0 || log2 > 15 || (d & ((1u << log2) - 1)) != 0) {
    sensor_shutter_entry e{};
    sensor_get_info5(status, &e);
    eis_ctx.line_delay = static_cast<uint16_t>((e.time >> 9) / 1000);
  } else {
    // One step doubles or halves the delay. With log2 = 7, a status falling from 1280 to 1024
    // gives d = 256 and k = 2, so a delay of 5 becomes 20; the same rise takes 20 back to 5.
    const uint32_t k = d >> log2;
    // A shift by 32 or more would be undefined, and 16 already empties the 16-bit value. The
    // resulting 0 makes the next status change use the table.
    if (k >= 16)
      eis_ctx.line_delay = 0;
    else if (status <= eis_ctx.prev_status)
      eis_ctx.line_delay = static_cast<uint16_t>(eis_ctx.line_delay << k);
    else
      eis_ctx.line_delay = static_cast<uint16_t>(eis_ctx.line_delay >> k);
  }
  // Frame delay less half the line delay, in ms, then turned into samples by the ADC interval: 20
  // - 10 / 2 = 15 ms, which at 4 ms per sample is 3 entries. eis_process_frame adds this to the
  // window's start.
  int32_t offset = static_cast<int8_t>(eis_ctx.delay_buf[0] - eis_ctx.line_delay / 2);
  const uint32_t interval = adc_interval();
  if (interval > 1) offset /= static_cast<int32_t>(interval);
  eis_ctx.start_offset = static_cast<int8_t>(offset);
  if (out_line_delay) *out_line_delay = eis_ctx.line_delay;
  eis_ctx.prev_status = status;
}

}  // namespace

int _eis_algo_init(void) {
  if (!eis_ctx.initialised) {
    // On failure the initialised flag stays 0, so frame steps do nothing and the next start tries
    // again from the beginning.
    if (!take_memory()) {
      printk_color(1, "%s", kNoMemory);
      return -1;
    }
    eis_ctx.initialised = 1;
  }
  eis_ctx.pan_thd_x = eis_image_params.pan_thd_x;
  eis_ctx.pan_thd_y = eis_image_params.pan_thd_y;
  eis_ctx.tune_a = eis_image_params.tune_a;
  eis_ctx.tune_b = eis_image_params.tune_b;
  // Strengths given earlier through the setters are replaced by the image parameters at every
  // start.
  eis_ctx.mc_strength_x = eis_image_params.mc_strength_x;
  eis_ctx.mc_strength_y = eis_image_params.mc_strength_y;
  eis_ctx.rsc_strength_x = eis_image_params.rsc_strength_x;
  eis_ctx.rsc_strength_y = eis_image_params.rsc_strength_y;
  sensor_get_frame_timing(&eis_ctx.timing);
  // The previous frame-rate word is left alone here; eis_process_frame compares its own word, at
  // byte 6, with it and recomputes the scale when they differ.
  set_frame_rate(timing_word(4));
  return 0;
}

void eis_reset_history(void) {
  if (!eis_ctx.initialised) return;
  for (unsigned a = 0; a < 2; ++a) {
    memset(eis_ctx.trans[a].base, 0, eis_ctx.history_len * 4);
    memset(eis_ctx.rsc[a].base, 0, eis_ctx.history_len * 4);
  }
}

void eis_algo_reset(void) {
  eis_reset_history();
  // Outputs and inputs are cleared too, so that no stale shift is read before the next frame step;
  // the limits themselves stay.
  eis_limits.trans_x = eis_limits.trans_y = 0;
  eis_limits.rsc_x = eis_limits.rsc_y = 0;
  eis_ctx.trans_in[0] = eis_ctx.trans_in[1] = 0;
  eis_ctx.rate_in[0] = eis_ctx.rate_in[1] = 0;
  eis_ctx.ang_vel[0] = eis_ctx.ang_vel[1] = 0;
}

void eis_algo_reset_delay(uint32_t delay, uint32_t slack) { eis_set_frame_delay(delay, slack); }

void eis_set_frame_delay(uint32_t base, uint32_t delay) {
  if (!eis_ctx.delay_buf) return;
  memset(eis_ctx.delay_buf, 0, eis_ctx.delay_size ? eis_ctx.delay_size : 1u);
  const uint32_t lines = eis_ctx.timing.info.cap_y + (delay >> 8);
  eis_ctx.delay_buf[0] = static_cast<uint8_t>(base + (lines * eis_ctx.timing.row_time_ns) / 1000000u);
  // Makes the next non-zero sensor status count as a change, so that follow_status derives the
  // start offset from the new byte 0.
  eis_ctx.prev_status = 0;
}

void eis_gyro_to_shift(const int32_t* averaged, const int32_t* latest, uint32_t full) {
  const eis_gain_block* g = gains();
  for (uint32_t a = 0; a < 2; ++a) {
    eis_ctx.trans_in[a] = shift_of(averaged[a], a);
    eis_ctx.rate_in[a] = shift_of(latest[a], a);
    // Later sub-steps leave the angular velocities as the frame's first one set them.
    if (!full) continue;
    uint32_t vel = 0;
    const uint64_t d = divisor(a);
    // The velocity follows the translation: a rate dropped by the dead zone or the one-pixel floor
    // also reports a velocity of 0.
    if (eis_ctx.trans_in[a] != 0 && g && d)
      vel = static_cast<uint32_t>((scaled_rate(averaged[a]) * (a ? g->factor_y : g->factor_x)) / d);
    eis_ctx.ang_vel[a] = eis_ctx.trans_in[a] == 0 ? 0 : with_sign(vel, averaged[a]);
  }
}

void eis_integrate(void) {
  const int32_t trans_limit[2] = {eis_limits.trans_limit_x, eis_limits.trans_limit_y};
  const int32_t rate_limit[2] = {eis_limits.rate_limit_x, eis_limits.rate_limit_y};
  const uint8_t mc[2] = {eis_ctx.mc_strength_x, eis_ctx.mc_strength_y};
  const uint8_t rsc[2] = {eis_ctx.rsc_strength_x, eis_ctx.rsc_strength_y};
  for (unsigned a = 0; a < 2; ++a) {
    eis_history& th = eis_ctx.trans[a];
    eis_history& rh = eis_ctx.rsc[a];
    // Leaky integration: 99 % of the entry at the cursor plus the strength's share of the new
    // shift. From 1000, with a shift of 512 at 50 %: 990 + 256 = 1246.
    int32_t t = static_cast<int32_t>(99 * static_cast<int64_t>(*th.cursor) / 100 +
                                     mc[a] * static_cast<int64_t>(eis_ctx.trans_in[a]) / 100);
    // Past half the limit the pull toward zero is twice as strong, easing the window back before
    // it hits the clamp. With a limit of 2000, 1246 is above 1000 and loses 1246 >> 5 = 38,
    // leaving 1208.
    if (static_cast<int64_t>(magnitude(t)) > trans_limit[a] / 2)
      t -= t >> 5;
    else
      t -= t >> 6;
    // The old entry stays untouched, which lets a later sub-step integrate from it again. The
    // clamped value is what finally stays in the new entry, so the sum cannot wind up beyond the
    // limit.
    th.cursor = next_entry(th.base, th.cursor);
    *th.cursor = t;
    // No part of the previous entry is carried over: the rolling-shutter shift depends on the
    // latest rate alone.
    const int32_t r = static_cast<int32_t>(rsc[a] * static_cast<int64_t>(eis_ctx.rate_in[a]) / 100);
    rh.cursor = next_entry(rh.base, rh.cursor);
    *rh.cursor = r;
    *th.cursor = clamp(t, trans_limit[a]);
    *rh.cursor = clamp(r, rate_limit[a]);
  }
}

void eis_process_frame(int32_t* vel, const eis_ring* ring, int32_t start, int32_t end, uint32_t sub_step,
                       uint16_t* line_delay) {
  if (!eis_ctx.initialised || !ring) return;
  const int32_t size = static_cast<int32_t>(ring[0].size);
  // The end index must already lie inside the ring; the start is wrapped further down.
  if (size <= 0 || end < 0 || end >= size) return;
  if (sub_step == 1) {
    // Keeps the cursor where the last frame left it. With the switch off the saved cursor does not
    // move, so integration goes on starting from the same entry.
    if (eis_cfg.gyro_allowed)
      for (unsigned a = 0; a < 2; ++a) eis_ctx.trans[a].saved = eis_ctx.trans[a].cursor;
    const uint16_t fps = timing_word(6);
    if (fps != eis_ctx.prev_fps) {
      eis_ctx.prev_fps = fps;
      set_frame_rate(fps);
      // The line count and row time belong to the frame rate, so they are refreshed together with
      // it.
      sensor_get_frame_timing(&eis_ctx.timing);
    }
    follow_status(line_delay);
  }
  const uint8_t chan[2] = {eis_ctx.gyro.x_chan, eis_ctx.gyro.y_chan};
  // The channel numbers index four ring records, hence the bound of 3.
  if (chan[0] > 3 || chan[1] > 3 || !ring[chan[0]].base || !ring[chan[1]].base) return;
  int32_t latest[2], averaged[2];
  // Raw samples are brought to the offset's x 256 scale first: a sample of 1000 with an offset of
  // 255000 leaves 1000, just under 4 raw units.
  for (unsigned a = 0; a < 2; ++a) latest[a] = ring[chan[a]].base[end] * 256 - zero_offset(a);
  start += eis_ctx.adj_start ? eis_ctx.adj_start : eis_ctx.start_offset;
  if (start < 0)
    start += size;
  else if (start >= size)
    start -= size;
  // An offset beyond a whole ring still lands inside it.
  start = ((start % size) + size) % size;
  // Both ends count. In a ring of 1024, start 1020 and end 3 give 1024 + 3 - 1020 + 1 = 8 samples.
  int32_t length = end >= start ? end - start + 1 : size + end - start + 1;
  if (eis_ctx.clip && length > eis_ctx.max_samples) {
    length = eis_ctx.max_samples;
    // Sliding keeps the newest samples; without it the cut drops them. The start can come out
    // equal to the ring size, which the modulo in the sum takes back to 0.
    if (eis_ctx.slide_start) start = (end >= length ? end - length : size + end - length) + 1;
  }
  // A maximum of 0 samples, as with an unknown frame rate, would otherwise divide by zero.
  if (length == 0) length = 1;
  for (unsigned a = 0; a < 2; ++a) {
    // 64 bits are needed: 200 full-scale samples x 256 already exceed a signed 32-bit sum.
    int64_t sum = 0;
    for (int32_t i = 0; i < length; ++i) sum += ring[chan[a]].base[(start + i) % size] * 256;
    averaged[a] = static_cast<int32_t>(sum / length) - zero_offset(a);
  }
  eis_gyro_to_shift(averaged, latest, sub_step == 1);
  // Must come before eis_integrate: the sub-steps of a frame all restart from the saved entry, so
  // each replaces the frame's translation instead of adding to it.
  for (unsigned a = 0; a < 2; ++a) eis_ctx.trans[a].cursor = eis_ctx.trans[a].saved;
  eis_integrate();
  const uint32_t lines = eis_ctx.timing.frame_length;
  int32_t trans[2], rsc[2];
  for (unsigned a = 0; a < 2; ++a) {
    // From 1/256 pixel to 16.16: 512, two pixels, becomes 131072.
    trans[a] = *eis_ctx.trans[a].cursor * 256;
    // The frame's shift spread over its lines, in 16.16 pixels per line: 2160 over 1080 lines
    // gives 2160 x 256 / 1080 = 512.
    rsc[a] = lines ? static_cast<int32_t>(static_cast<int64_t>(*eis_ctx.rsc[a].cursor) * 256 / lines) : 0;
  }
  const int8_t sign[2] = {eis_ctx.gyro.x_sign, eis_ctx.gyro.y_sign};
  for (unsigned a = 0; a < 2; ++a) {
    // The mounting sign is applied to the outputs alone; the history rings and the angular
    // velocities keep the sensor's own direction.
    if (sign[a] == -1) {
      trans[a] = -trans[a];
      rsc[a] = -rsc[a];
    }
  }
  eis_limits.trans_x = trans[0];
  eis_limits.trans_y = trans[1];
  eis_limits.rsc_x = rsc[0];
  eis_limits.rsc_y = rsc[1];
  if (vel) {
    vel[0] = eis_ctx.ang_vel[0];
    vel[1] = eis_ctx.ang_vel[1];
  }
}

int32_t eis_rate_to_pixels(uint32_t axis, int32_t rate) {
  if (axis > 1 || in_dead_zone(rate, axis)) return 0;
  return with_sign(pixels(scaled_rate(rate), axis), rate);
}

void eis_set_mc_strength(uint32_t x, uint32_t y) {
  eis_ctx.mc_strength_x = static_cast<uint8_t>(x >= 100 ? 99 : x);
  eis_ctx.mc_strength_y = static_cast<uint8_t>(y >= 100 ? 99 : y);
}

void eis_set_rsc_strength(uint32_t x, uint32_t y) {
  eis_ctx.rsc_strength_x = static_cast<uint8_t>(x >= 100 ? 99 : x);
  eis_ctx.rsc_strength_y = static_cast<uint8_t>(y >= 100 ? 99 : y);
}

void eis_gyro_reset(void) {
  eis_ctx = eis_context{};
  eis_gyro_params = eis_gyro_param_record{};
  eis_limits = eis_limit_record{};
  eis_image_params = eis_image_param_record{};
}
