// Segment curves of the image-adjust layer (see adj_zoom.h).
#include "src/img/aaa/adj_zoom.h"

#include "src/base/byteorder.h"
#include "src/img/aaa/adj_tables.h"

extern "C" {

// Walks the segments from start, keeping in pos where the current one begins. A segment holds up
// to a and ramps up to b. With start 0, hold 10, ramp 4 and values 100 then 200, x = 12 lies
// between a = 10 and b = 14 and gives 150.
int32_t adj_zoom_curve(int16_t x16, int16_t start, int16_t end, const adj_curve* c) {
  int32_t x = x16;
  int32_t pos = start;
  if (start <= end) {
    if (x <= start) return c->value[0];
    if (x > end) x = end;
    for (unsigned i = 0; i + 1 < ADJ_CURVE_SEGMENTS; ++i) {
      const int32_t a = static_cast<int16_t>(pos + c->hold[i]);
      const int32_t b = static_cast<int16_t>(a + c->ramp[i]);
      if (x < a) return c->value[i];
      // A ramp of 0 makes a equal b, so neither test matches and the walk steps straight to the
      // next value without interpolating.
      if (x < b) return adj_interp(x, a, b, c->value[i], c->value[i + 1]);
      pos = b;
    }
  } else {
    if (x >= start) return c->value[0];
    if (x < end) x = end;
    for (unsigned i = 0; i + 1 < ADJ_CURVE_SEGMENTS; ++i) {
      const int32_t a = static_cast<int16_t>(pos - c->hold[i]);
      const int32_t b = static_cast<int16_t>(a - c->ramp[i]);
      if (x > a) return c->value[i];
      if (x > b) return adj_interp(x, a, b, c->value[i], c->value[i + 1]);
      pos = b;
    }
  }
  // Reached when x lies at or past the end of the last ramp.
  return c->value[ADJ_CURVE_SEGMENTS - 1];
}

void adj_curve_load(adj_curve* out, const uint8_t* p, unsigned segments) {
  *out = adj_curve{};
  // Keeps the loop inside the arrays; slots beyond the loaded segments stay zero from the clearing
  // above.
  if (segments > ADJ_CURVE_SEGMENTS) segments = ADJ_CURVE_SEGMENTS;
  for (unsigned i = 0; i < segments; ++i) {
    out->value[i] = static_cast<int16_t>(load_le16(p + 6 * i));
    out->hold[i] = load_le16(p + 6 * i + 2);
    out->ramp[i] = load_le16(p + 6 * i + 4);
  }
  if (segments + 1 == ADJ_CURVE_SEGMENTS) out->value[segments] = static_cast<int16_t>(load_le16(p + 6 * segments));
}

}  // extern "C"
