#include "src/mw/formats/fmt_demux.h"

#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/cavlc/cavlc_dec.h"
#include "src/iav/iavobj.h"
#include "src/img/manager/dec_fifo.h"
#include "src/mw/formats/fmt_stream.h"

namespace {

// An object's bits ring as host pointers over DRAM, and its next byte.
struct Ring {
  uint32_t base;  // bus address of the first byte
  uint32_t next;  // bus address of the next byte to write
  uintptr_t start, end, ptr;
};

bool ring_of(uint32_t obj, Ring* r) {
  const uint32_t len = get_bitsbuffer_length(obj);
  if (len == 0 || len == uint32_t(-1)) return false;
  const uint32_t base = get_bitbuffer_base(obj), limit = get_bitbuffer_limit(obj), wp = get_bitsbuffer_wp(obj);
  auto* p = static_cast<uint8_t*>(dram_ptr(base));
  if (p == nullptr || dram_ptr(limit) == nullptr || wp < base || wp > limit) return false;
  r->base = base;
  r->next = wp == limit ? base : wp + 1;
  r->start = reinterpret_cast<uintptr_t>(p);
  r->end = r->start + len;
  r->ptr = r->start + (r->next - base);
  return true;
}

// Free descriptors of an audio or decode object (-1: it cannot tell).
int free_descs(uint32_t obj) {
  const int32_t used = iavobj_get_avail_desc_count(obj);
  const uint32_t len = get_descbuffer_length(obj);
  if (used < 0 || len == uint32_t(-1)) return -1;
  const int32_t total = static_cast<int32_t>(len / 32u);
  return total > used ? total - used : 0;
}

// One chunk of a sound-only file at the object's write pointer: 1 fed, 0
// nothing (end, no descriptor or no room), -1 a failed read.
int feed_chunk(FMT_AUDDEMUX_CTX* c, const STREAM_DESC* s, STREAM_CONTEXT* h, bool final_only) {
  if (free_descs(c->obj) <= 0) return 0;
  const uint64_t pos = s->position(h);
  if (pos >= c->file_end) return 0;
  const uint64_t left = c->file_end - pos;
  const uint32_t n =
      final_only || left < c->chunk ? static_cast<uint32_t>(left > 0xffffffu ? 0xffffffu : left) : c->chunk;
  Ring r;
  if (n == 0 || !ring_of(c->obj, &r) || iavobj_query_bits_space(c->obj) < n) return 0;
  if (fmt_read_stream(s, h, n, r.ptr, r.start, r.end) == 0) {
    c->error = 1;
    return -1;
  }
  uint32_t d[FMT_DESC_WORDS] = {};
  d[0] = c->counter;
  d[1] = 0;
  d[2] = r.next;
  d[3] = n << 8;
  if (n < c->chunk || pos + n >= c->file_end || final_only) {
    d[3] |= FMT_FRAME_FINAL;
    c->end_time = ~0ull;
    printk("Pure sound end");
  }
  if (iavobj_update_bits_wp(c->obj, n) != 0 || iavobj_put_desc(c->obj, d) != 0) {
    c->error = 1;
    return -1;
  }
  ++c->counter;
  return 1;
}

}  // namespace

int fmt_stream_align(uint32_t obj, uint32_t align) {
  if (align == 0 || (align & (align - 1)) != 0) return -1;
  Ring r;
  if (!ring_of(obj, &r)) return -1;
  const uint32_t pad = (align - (r.next & (align - 1))) & (align - 1);
  if (pad == 0) return 0;
  static const uint8_t zeros[64] = {};
  uintptr_t p = r.ptr;
  for (uint32_t left = pad; left > 0;) {
    const uint32_t n = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
    p = fmt_ring_write(zeros, n, p, r.start, r.end);
    left -= n;
  }
  return iavobj_update_bits_wp(obj, pad) == 0 ? 0 : -1;
}

int fmt_demux_put_eos_nal(FMT_DEMUX_CTX* ctx) {
  Ring r;
  if (ctx == nullptr || !ring_of(ctx->obj, &r)) return -1;
  fmt_put_eos_nal(r.ptr, r.start, r.end);
  if (iavobj_update_bits_wp(ctx->obj, FMT_EOS_NAL_SIZE) != 0) return -1;
  if (ctx->no_fifo_end == 0) {
    // The newest picture's entry also covers the end of sequence: in the
    // decode bitstream FIFO the demuxers fill (the CAVLC decode service's)
    // and in the image pipeline's.
    const uint32_t last = get_bitsbuffer_wp(ctx->obj);
    dec_bits_fifo_set_last_end(last);
    dec_fifo_set_end(last);
  }
  return 0;
}

int fmt_demux_put_ctrl_nal(FMT_DEMUX_CTX* ctx, uint32_t flag_a, uint32_t flag_b, uint32_t nibble, uint32_t byte,
                           uint64_t pts) {
  Ring r;
  if (ctx == nullptr || !ring_of(ctx->obj, &r)) return -1;
  fmt_put_ctrl_nal(r.ptr, r.start, r.end, flag_a, flag_b, nibble, byte, pts, ctx->ticks_per_frame, ctx->time_scale);
  return 0;
}

int fmt_demux_feed_misc(FMT_DEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint32_t* desc,
                        uint32_t ti) {
  if (ctx == nullptr || desc == nullptr || ti >= FMT_MAX_TRACKS) return -1;
  std::memset(desc, 0, FMT_DESC_WORDS * sizeof *desc);
  FMT_DEMUX_TRACK& t = ctx->tracks[ti];
  Ring r;
  if (get_bitsbuffer_wp(t.obj) == 0 || !ring_of(t.obj, &r)) {
    printk("DEMUX feed_misc(): Detected run time err when feeding misc[%u]. buf %x", static_cast<unsigned>(ti),
           static_cast<unsigned>(get_bitbuffer_base(t.obj)));
    ctx->error = 1;
    return -1;
  }
  if (size > 0xffffffu || (size != 0 && fmt_read_stream(s, h, size, r.ptr, r.start, r.end) == 0)) {
    printk("DEMUX feed_misc(): Detected run time err when feeding misc[%u]. ptr %x", static_cast<unsigned>(ti),
           static_cast<unsigned>(r.next));
    ctx->error = 1;
    return -1;
  }
  desc[0] = t.counter + 1;
  desc[1] = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t.time) + t.offset) & 0x7fffffffu);
  desc[2] = r.next;
  desc[3] = size << 8;
  if ((size != 0 && iavobj_update_bits_wp(t.obj, size) != 0) || iavobj_put_desc(t.obj, desc) != 0) {
    ctx->error = 1;
    return -1;
  }
  return 0;
}

int fmt_auddemux_forward(FMT_AUDDEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t count) {
  if (ctx == nullptr || s == nullptr || h == nullptr || ctx->chunk == 0) return 0;
  if (ctx->positioned == 0) {
    if (s->seek(h, static_cast<int64_t>(ctx->data_start), 0) != 0) {
      printk("fmt_auddemux_forward(): p_source->seek() fail.");
      ctx->error = 1;
      return 0;
    }
    ctx->positioned = 1;
  }
  int fed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int r = feed_chunk(ctx, s, h, false);
    if (r <= 0) break;
    ++fed;
    if (ctx->end_time == ~0ull) break;
  }
  return fed;
}

int fmt_auddemux_eos(FMT_AUDDEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  if (ctx == nullptr || s == nullptr || h == nullptr) return -1;
  return feed_chunk(ctx, s, h, true) == 1 ? 0 : -1;
}
