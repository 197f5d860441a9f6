// The PES header reader.
#include "src/mw/formats/h264/h264_pes.h"

#include "src/base/printk.h"

namespace {

// Big-endian reads through the clip stream (0 for bytes not read).
uint32_t get_n(const h264_pes_ctx_t* c, uint32_t n) {
  uint8_t b[4] = {};
  c->clip->read(c->clip_h, n, b);
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}
uint32_t get_byte(const h264_pes_ctx_t* c) { return get_n(c, 1); }
uint32_t get_be16(const h264_pes_ctx_t* c) { return get_n(c, 2); }
uint32_t get_be32(const h264_pes_ctx_t* c) { return get_n(c, 4); }

// A 33-bit time stamp of five bytes (its marker nibble in the first).
uint64_t stamp(const h264_pes_ctx_t* c, uint32_t* nibble) {
  const uint32_t b0 = get_byte(c);
  const uint32_t w1 = get_be16(c);
  const uint32_t w2 = get_be16(c);
  *nibble = b0 >> 4;
  // All 33 bits: the top one would be lost in a 32-bit sum.
  return (static_cast<uint64_t>((b0 >> 1) & 7) << 30) | (static_cast<uint64_t>(w1 >> 1) << 15) | (w2 >> 1);
}

}  // namespace

uint32_t get_pts_dts_frompes(h264_pes_ctx_t* c, uint32_t kind, h264_pes_frame_t* frame) {
  const uint32_t prefix = get_be32(c);
  const uint32_t length = get_be16(c);
  if (kind == 0 && frame != nullptr)
    frame->payload = static_cast<int32_t>(length) - (c->audio_tag == 0x00ff ? 18 : c->audio_tag == 0x0001 ? 12 : 11);
  if ((prefix >> 8) != 1 || (prefix & 0xff) < 0xbc) return 6;
  get_byte(c);
  const uint32_t flags = get_byte(c) >> 6;
  get_byte(c);
  uint32_t used = 0, nibble = 0;
  if (flags == 2) {
    c->pts = stamp(c, &nibble);
    if (nibble != 2) nibble = 0xff;
    used = 14;
  } else if (flags == 3) {
    c->pts = stamp(c, &nibble);
    uint32_t dn = 0;
    stamp(c, &dn);
    if (nibble != 3 || dn != 1) nibble = 0xff;
    used = 19;
  } else {
    return 9;
  }
  if (nibble == 0xff) {
    c->error = 1;
    printk("get_pts_dts_frompes fail");
    return 0;
  }
  if (kind == 0) {
    c->audio_time = static_cast<uint64_t>(static_cast<double>(c->abase) + c->adelta * c->aframes + c->vdelta / 2);
    const uint32_t skip = c->audio_tag == 0x0001 ? 4 : 3;
    for (uint32_t i = 0; i < skip; ++i) get_byte(c);
    return used + skip;
  }
  // The next segment once its first packet is reached.
  if (c->seg_count > 1 && c->seg_index + 1u < c->seg_count && c->counter < c->counter_limit &&
      c->seg_index + 1u < H264_PES_SEGMENTS && c->seg_first_packet[c->seg_index + 1] <= c->packet) {
    ++c->seg_index;
    if (frame != nullptr) frame->seg_changed = 1;
  }
  c->video_end = static_cast<uint64_t>(static_cast<double>(c->vbase) + c->vdelta * (c->vframes + 1));
  const uint32_t start = c->seg_index < H264_PES_SEGMENTS ? c->seg_start_pts[c->seg_index] : 0;
  const uint32_t rel = static_cast<uint32_t>(c->pts) - start;  // 32-bit difference, as the clip's times are
  c->video_pts = static_cast<uint64_t>(static_cast<double>(c->vbase) + rel + c->vdelta);
  return used;
}
