/*
 * Works out the hierarchy level of a frame within its GOP, extends 30-bit stamps to 64-bit track
 * time and resets a run context. Level lookups need an earlier call with k = 0 on the same
 * context, because that call fills the table they read. Stamp extension is stateful too: a call
 * can move the reference above which the next call places its stamp.
 */
#include "src/mw/formats/fmt_track.h"

#include <cstring>

int fmt_gop_level(FMT_GOP_CTX* ctx, uint32_t k) {
  if (ctx == nullptr) return -1;
  const uint32_t n = ctx->gop_len;
  if (n == 0 || n > FMT_GOP_MAX) return -1;
  uint8_t* t = ctx->level;
  if (k == 0) {
    if (ctx->hierarchy == 0) {
      t[0] = 1;
      t[1] = 0;
      for (uint32_t i = 2; i <= n; ++i) t[i] = 1;
      return static_cast<int>(n + 1);
    }
    t[0] = n / 2 == 1 ? 1 : n / 4 == 1 ? 2 : n / 8 == 1 ? 3 : n / 16 == 1 ? 4 : 5;
    t[1] = 0;
    auto at_least1 = [](uint32_t v) { return v < 1 ? 1u : v; };
    const uint32_t s1 = at_least1(n / 2), s2 = at_least1(n / 4), s3 = at_least1(n / 8), s4 = at_least1(n / 16),
                   s5 = at_least1(n / 32);
    uint32_t at = 2;
    auto put = [&](uint8_t v) {
      if (at < FMT_GOP_MAX + 2) t[at++] = v;
    };
    // Each loop skips its last step, since that position belongs to an outer level. For n = 8 the
    // steps are 4, 2, 1, 1, 1 and the loops put 1 2 3 3 2 3 3, so the table reads 3 0 1 2 3 3 2 3
    // 3 and the length is 9.
    for (uint32_t c = s1; c <= n; c += s1) {
      if (c != n) put(1);
      for (uint32_t e = s2; e <= s1; e += s2) {
        if (e != s1) put(2);
        for (uint32_t g = s3; g <= s2; g += s3) {
          if (g != s2) put(3);
          for (uint32_t l = s4; l <= s3; l += s4) {
            if (l != s3) put(4);
            for (uint32_t m = s5; m <= s4; m += s5) {
              if (m != s4) put(5);
              for (uint32_t j = 1; j <= s5; ++j)
                if (j != s5) put(6);
            }
          }
        }
      }
    }
    return static_cast<int>(at);
  }
  uint32_t p = ctx->first_frame == 1 ? k % n : (k + 1) % n;
  // A remainder of 0 means the last entry, n, so lookups never read entry 0.
  if (p == 0) p = n;
  return t[p];
}

namespace {

// sign(d) x round(|d| x scale), a fraction above one half going up.
int64_t scaled(int64_t d, uint32_t scale) {
  const bool neg = d < 0;
  const uint64_t a = static_cast<uint64_t>(neg ? -d : d);
  // a x scale / 2^16 in two parts to stay within 64 bits.
  const uint64_t hi = (a >> 16) * scale;
  const uint64_t lo = (a & 0xffffu) * scale;
  uint64_t whole = hi + (lo >> 16);
  const uint32_t frac = static_cast<uint32_t>(lo & 0xffffu);
  // An exact half stays down: 3 at scale 0x8000 gives 1, and -3 gives -1.
  if (frac > 0x8000u) ++whole;
  return neg ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
}

}  // namespace

int64_t fmt_mux_extend_ts(FMT_TS_TRACK* tr, uint32_t t) {
  if (tr == nullptr) return 0;
  t &= 0x3fffffffu;
  const uint64_t low = tr->ref & 0x3fffffffull;
  uint64_t e = (tr->ref & ~0x3fffffffull) + t;
  // A stamp below the reference's low 30 bits has wrapped. With ref 0x3ffffff0 and t 0x10, e
  // becomes 0x40000010, which is 0x20 past the reference.
  if (t < low) e += 1ull << 30;
  const bool field = (tr->video_mode & 0x8000u) != 0;
  int64_t d = static_cast<int64_t>(e - tr->first);
  if (field) d /= 2;
  if (tr->scale != FMT_SCALE_ONE) d = scaled(d, tr->scale);
  tr->last = e;
  if (tr->offset_disable == 0 && tr->b_frames >= 2) {
    if (tr->mode == 2) {
      int64_t dur = tr->frame_duration;
      if (field) dur *= 2;
      int64_t off = scaled(static_cast<int64_t>(tr->ref - tr->first), tr->scale) + (tr->gop_len <= 1 ? dur : 2 * dur);
      if (field) off /= 2;
      tr->offset = off;
    } else {
      tr->offset = tr->first_frame == 0 ? -static_cast<int64_t>(tr->gop_len - 1) * tr->frame_duration : 0;
    }
  }
  // The reference moves only now, because the extension and the offset above must still use the
  // old one.
  if (tr->first_frame == 0 && tr->gop_len != 0) {
    const uint32_t m = tr->frame_count % tr->gop_len;
    if (m == tr->gop_len - 1u || (tr->frame_count == 0 && tr->b_frames == 1))
      tr->ref = e - static_cast<uint64_t>(tr->gop_len + 1u) * tr->scale2;
    else if (m == 0)
      tr->ref = e;
  }
  return d;
}

int fmt_stream_reset_tracks(FMT_RUN_CTX* ctx) {
  if (ctx == nullptr) return 0;
  ctx->duration &= 0x7fffffffu;
  std::memset(ctx->counters, 0, sizeof ctx->counters);
  if (ctx->b_frames == 1) {
    ctx->time_a = 0;
    ctx->time_b = 0;
  }
  if (ctx->src_a == 0) ctx->stamp_a = ~0ull;
  if (ctx->src_b == 0) ctx->stamp_b = ~0ull;
  // The clamp keeps the loop inside the fixed tracks array when track_count is larger.
  const uint32_t n = ctx->track_count < FMT_MAX_TRACK_RECS ? ctx->track_count : FMT_MAX_TRACK_RECS;
  for (uint32_t i = 0; i < n; ++i) ctx->tracks[i] = FMT_TRACK_REC{};
  return 0;
}
