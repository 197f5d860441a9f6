// The record application's bitstream buffer plan (see app_bsbuf.h).
//
// Unsigned 32-bit arithmetic with truncating division, as the recorder's
// figures are. Two guards the plain arithmetic lacks: a difference that
// would fall below zero (a buffer smaller than what is held back) is 0,
// not a wrapped size of gigabytes, and a recorder answer that a plan
// divides by (a frame interval, the audio unit count, a descriptor or
// total rate) that is 0 or negative plans nothing rather than dividing by
// it.
#include "src/app/record/app_bsbuf.h"

#include "src/app/record/app_mux_format.h"
#include "src/audio/enc/aenc_task.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"

namespace {

constexpr uint32_t kKiB16 = 16u * 1024u;

// A failed command, which answers with a negative value, reads as 0 here, so callers need only
// test for 0 before dividing.
uint32_t q(mw_arg h, uint32_t code, mw_arg arg = 0) {
  const int r = QMV_recorder_cmd(code, h, arg);
  return r < 0 ? 0u : static_cast<uint32_t>(r);
}

uint32_t sub0(uint32_t a, uint32_t b) { return a > b ? a - b : 0u; }
uint32_t down16k(uint32_t v) { return (v / kKiB16) * kKiB16; }
// Steps to the next 16 KiB boundary even from an exact multiple: 0 gives 16384 and 16384 gives
// 32768.
uint32_t up16k(uint32_t v) { return (v / kKiB16 + 1u) * kKiB16; }
// Rounds to 1 KiB in the same way, so the size is never 0: 32 * 30 bytes for 60 seconds is 57600
// and gives 58368, while a count of 0 gives 1024.
uint32_t desc_size(uint32_t per, uint32_t count) { return ((per * count + 1024u) / 1024u) * 1024u; }

void send(mw_arg h, uint32_t kind, uint32_t size, uint32_t thr, uint32_t dsize, uint32_t dthr, uint32_t cls,
          uint32_t index = 0) {
  // The recorder takes these seven words by position, so their order must stay as it is.
  const uint32_t rec[7] = {kind, size, thr, dsize, dthr, cls, index};
  QMV_recorder_cmd(MW_REC_SET_BUFFER_SIZE, h, mw_arg_of(rec));
}

// Bytes per audio frame of the recorder's audio codec.
uint32_t audio_frame_bytes(mw_arg h) {
  uint32_t rec[8] = {};
  QMV_recorder_cmd(MW_REC_GET_AUDIO_INFO, h, mw_arg_of(rec));
  return audio_get_enc_frame_size(static_cast<uint8_t>(rec[0] & 0xffu));
}

// Audio: the time limited to what the audio descriptors can hold.
void plan_audio(mw_arg h, uint32_t t, uint32_t p, uint32_t a, uint32_t desc_left, uint32_t units) {
  // Descriptor bytes for one second, at 32 bytes each; the quotient below is therefore whole
  // seconds, and the factor 10 turns it back into the tenths that t counts.
  const uint32_t per_tenth = 32u * units * a;
  if (per_tenth != 0) {
    const uint32_t limit = 10u * (desc_left / per_tenth);
    if (t > limit) t = limit;
  }
  // Only whole seconds count: t = 83 sizes the buffer for 8 seconds, and a t below 10 gives size
  // 0.
  const uint32_t xa = p * (t / 10u);
  const uint32_t thr = t > 100 ? sub0(xa, 2u * (p / 8u)) : sub0(xa, p / 8u);
  const uint32_t fb = audio_frame_bytes(h);
  const uint32_t ia = fb != 0 ? xa / fb : 0u;
  send(h, 2, xa, thr, 32u * ia, sub0(32u * ia, 32u * a), 1);
}

}  // namespace

extern "C" {

// Turns the free buffer memory into a time t in tenths of a second at the summed byte rate, then
// gives each stream its rate times t. Returns 0 also when nothing could be planned, in which case
// no size has been sent.
int app_plan_iav_buffer(int mode, uint32_t r0, uint32_t r1) {
  const mw_arg h = app_rec_ids.movie;
  bool on[2];
  uint32_t fps[2];
  for (uint32_t n = 0; n < 2; ++n) {
    on[n] = (q(h, MW_REC_GET_EXT_STATE, n) & 0xffu) != 0;
    const uint32_t p = q(h, MW_REC_GET_EXT_DATA_PERIOD, n);
    // The interval is in milliseconds: 33 gives 30 frames a second.
    fps[n] = p != 0 ? 1000u / p : 0u;
    if (on[n] && p == 0) on[n] = false;  // an extra stream without an interval is not planned
  }
  const uint32_t v = q(h, MW_REC_GET_FRAME_RATE);
  uint32_t b;
  // b is the video byte rate per second. Modes 2 and 4 include a second stream here that they
  // later split off into its own buffer, so these terms must match the shares computed below.
  switch (mode) {
    case 1: b = r0 / 8u; break;
    case 2: b = (r0 + 1024u * v) / 8u; break;
    case 3: b = (r0 + r1) / 8u; break;
    case 4: b = (r0 + 30720u + 3u * r1) / 8u; break;
    default:
      printk("REC: Fatal error: No such record mode %d!", mode);
      b = (r0 + r1) / 8u;
      break;
  }
  const uint32_t a = q(h, MW_REC_GET_AUDIO_RATE_CODE), s = q(h, MW_REC_GET_AUDIO_FRAME_SIZE),
                 buf = q(h, MW_REC_GET_IAV_FREE);
  const uint32_t p = 3u * a * s;
  uint32_t u = b + p;
  for (uint32_t n = 0; n < 2; ++n)
    if (on[n]) u += 512u * fps[n];
  // v and a are checked as well as the sum because the descriptor count below divides by a figure
  // built from them.
  if (u == 0 || v == 0 || a == 0) {
    app_dbg_printf(APP_DBG_ERR, "app_plan_iav_buffer: no rate to plan (U %u, V %u, a %u)", static_cast<unsigned>(u),
                   static_cast<unsigned>(v), static_cast<unsigned>(a));
    return 0;
  }
  // Example: 8388608 free bytes at 1000000 bytes a second give t = 83, or 8.3 seconds. The 64-bit
  // product keeps large buffers from wrapping.
  uint32_t t = static_cast<uint32_t>(10ull * buf / u);
  const uint32_t desc = q(h, MW_REC_GET_NONCACHED_FREE);
  // Descriptor bytes per second. Modes 2 and 4 count three per video frame, matching the three
  // shares they take off desc afterwards.
  uint32_t f = 32u * 3u * a + (mode == 2 || mode == 4 ? 96u : 32u) * v;
  for (uint32_t n = 0; n < 2; ++n)
    if (on[n]) f += 32u * fps[n];
  uint32_t cnt = desc / f;
  // Reads t by reference, so a mode that changes t must do so before calling this. t / 2 in
  // seconds is five times the planned time.
  auto limit_count = [&] {
    if (cnt > 60) {
      cnt = 60;
    } else if (cnt > t / 2u) {
      cnt = t / 2u;
    }
  };
  uint32_t desc_left;
  if (mode == 2) {
    // Mode 2 holds back 3 MiB and plans its time again from the rest.
    t = static_cast<uint32_t>(10ull * sub0(buf, 0x300000u) / u);
    limit_count();
    const uint32_t isz = desc_size(32u * v, cnt), dthr = 32u * v * sub0(cnt, 1);
    // The small stream takes 128 bytes a frame, the 1024 bits of the rate above. With t = 83 and v
    // = 30 that is 31872 bytes, rounded up to 32768.
    const uint32_t e = up16k(static_cast<uint32_t>(static_cast<uint64_t>(t) * v * 128u / 10u));
    // The main stream gets what is left, rounded down, so the rounding up of e comes out of its
    // share.
    const uint32_t d = down16k(sub0(static_cast<uint32_t>(static_cast<uint64_t>(t) * b / 10u), e));
    // The thresholds sit two seconds of data below the buffer size when t exceeds 10 seconds,
    // otherwise one second.
    const uint32_t ethr = t > 100 ? sub0(e, 256u * v) : sub0(e, 128u * v);
    const uint32_t dt = t > 100 ? sub0(d, 2u * (r0 / 8u)) : sub0(d, r0 / 8u);
    send(h, 0, e, ethr, isz, dthr, 3);
    send(h, 1, d, dt, isz, dthr, 3);
    desc_left = sub0(desc, 3u * isz);
  } else if (mode == 4) {
    // Here kind 0 carries the larger share and kind 1 the r1 stream, the other way round from mode
    // 2.
    limit_count();
    const uint32_t isz = desc_size(32u * v, cnt), dthr = 32u * v * sub0(cnt, 1);
    const uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(t) * b / 10u);
    const uint32_t e = up16k(static_cast<uint32_t>(static_cast<uint64_t>(t) * (r1 / 8u) / 10u));
    const uint32_t d = down16k(sub0(x, e));
    // One second of the main stream; 3840 is the 30720 bits from the rate above.
    const uint32_t l = r0 / 8u + 3840u;
    const uint32_t dt = t > 100 ? sub0(d, 2u * l) : sub0(d, l);
    const uint32_t et = t > 100 ? sub0(e, 2u * (r1 / 8u)) : sub0(e, r1 / 8u);
    send(h, 0, d, dt, isz, dthr, 3);
    send(h, 1, e, et, isz, dthr, 3);
    desc_left = sub0(desc, 3u * isz);
  } else {
    limit_count();
    const uint32_t isz = desc_size(32u * v, cnt), dthr = 32u * v * sub0(cnt, 1);
    const uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(t) * b / 10u);
    uint32_t thr = 0;
    // The threshold leaves 10 seconds free in a long buffer and one second in a shorter one: at t
    // = 150 it stands at 14 seconds of data. At 2 seconds or less it stays 0 and the plan is still
    // sent.
    if (t > 200) {
      thr = static_cast<uint32_t>(static_cast<uint64_t>(t - 100u) * b / 10u);
    } else if (t > 20) {
      thr = static_cast<uint32_t>(static_cast<uint64_t>(t - 10u) * b / 10u);
    } else {
      printk("IAV buffer is not enough!!!!!!!!!!");
    }
    send(h, 0, down16k(x), thr, isz, dthr, 3);
    desc_left = sub0(desc, isz);
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (!on[n]) continue;
    const uint32_t qn = fps[n];
    send(h, 5, up16k(static_cast<uint32_t>(static_cast<uint64_t>(qn) * 512u * t / 10u)), 0, desc_size(32u * qn, cnt), 0,
         0, n);
  }
  // Comes last because it needs the descriptor memory the video left over; the 3 matches the
  // factor in p.
  plan_audio(h, t, p, a, desc_left, 3);
  return 0;
}

// Plans one video and one audio buffer, with the video rate estimated from picture size and
// quality instead of asked from the recorder.
int app_plan_pccam_buffer(int quality, uint32_t width, uint32_t height) {
  static constexpr int kQuality[][2] = {{400, 50},  {468, 60},  {589, 70},  {661, 75},  {776, 80},  {988, 85},
                                        {1305, 90}, {1590, 92}, {2064, 95}, {3000, 97}, {4027, 99}, {-1, 0}};
  const mw_arg h = app_rec_ids.pccam;
  QMV_recorder_cmd(MW_REC_SET_PIV_QUALITY, 0, static_cast<mw_arg>(quality));
  const uint32_t v = q(h, MW_REC_GET_FRAME_RATE);
  int best = 0;
  for (int i = 1; kQuality[i][0] != -1; ++i) {
    const int d = kQuality[i][1] - quality, bd = kQuality[best][1] - quality;
    // The strict comparison keeps the lower entry on a tie: quality 55 lies between 50 and 60 and
    // takes 50.
    if ((d < 0 ? -d : d) < (bd < 0 ? -bd : bd)) best = i;
  }
  // Table factors are relative to 400. For 1280x720 at quality 78 the nearest entry is 80, so
  // 28800 * 776 / 400 gives 55872 bytes a frame.
  const uint32_t fb = (width * height / 32u) * static_cast<uint32_t>(kQuality[best][0]) / 400u;
  QMV_recorder_cmd(MW_REC_SET_SETUP_WORD, 0, fb);
  const uint32_t a = q(h, MW_REC_GET_AUDIO_RATE_CODE), s = q(h, MW_REC_GET_AUDIO_FRAME_SIZE),
                 buf = q(h, MW_REC_GET_IAV_FREE);
  const uint32_t n = 2u * a, bv = fb * v, total = s * n + bv;
  if (total == 0 || v + n == 0) {
    app_dbg_printf(APP_DBG_ERR, "app_plan_pccam_buffer: no rate to plan");
    return 0;
  }
  const uint32_t t = static_cast<uint32_t>(10ull * buf / total);
  const uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(t) * bv / 10u);
  uint32_t thr = 0;
  if (t > 200) {
    thr = static_cast<uint32_t>(static_cast<uint64_t>(t - 100u) * bv / 10u);
  } else if (t > 20) {
    thr = static_cast<uint32_t>(static_cast<uint64_t>(t - 10u) * bv / 10u);
  } else {
    printk("IAV buffer is not enough!!!!!!!!!!");
  }
  uint32_t cnt = q(h, MW_REC_GET_NONCACHED_FREE) / (32u * v + 32u * n);
  if (cnt > 60) cnt = 60;
  // Both caps apply in turn: a count of 100 with t = 80 becomes 60, then 40.
  if (cnt > t / 2u) cnt = t / 2u;
  send(h, 3, down16k(x), thr, desc_size(32u * v, cnt), 32u * v * sub0(cnt, 1), 1);
  const uint32_t p = s * n, xa = p * (t / 10u);
  const uint32_t athr = t > 100 ? sub0(xa, 2u * (p / 8u)) : sub0(xa, p / 8u);
  const uint32_t fbytes = audio_frame_bytes(h);
  const uint32_t ia = fbytes != 0 ? xa / fbytes : 0u;
  // Only reported; the size sent below is not rounded.
  if ((32u * ia) % 1024u != 0)
    printk("app_plan_pccam_buffer: audio descriptors %u not a multiple of 1 KiB (%u)", static_cast<unsigned>(32u * ia),
           static_cast<unsigned>((32u * ia) & ~1023u));
  send(h, 2, xa, athr, 32u * ia, 32u * n * sub0(cnt, 1), 1);
  return 0;
}

}  // extern "C"
