/*
 * Puts padding, NAL units, misc samples and sound chunks into the rings of IAV decode objects. A
 * writer takes the ring's state from ring_of, copies its bytes from the next free position with
 * wrapping, and publishes them with commit_bits; samples and chunks then queue a descriptor with
 * put_desc. Feeding failures of samples and chunks are also kept in the context's error field.
 * fmt_stream_align alone works through the shared g_feed record.
 */
#include "src/mw/formats/fmt_demux.h"

#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/img/manager/dec_fifo.h"
#include "src/mw/formats/fmt_stream.h"

namespace {

// An object's bits ring as host pointers over DRAM, and its next byte.
struct Ring {
  uint32_t base;  // bus address of the first byte
  uint32_t next;  // bus address of the next byte to write
  uintptr_t start, end, ptr;
};

// False for a missing record or ring, or a write pointer outside base to limit. The limit is the
// ring's last byte, not one past it: with base 0x1000 and limit 0x10ff, a write pointer of 0x10ff
// gives next 0x1000, and 0x1004 gives 0x1005. The result is stale once bytes are committed.
bool ring_of(const MW_FEED_OPS* f, uint32_t obj, Ring* r) {
  if (f == nullptr) return false;
  const uint32_t len = f->bits_length(obj);
  if (len == 0 || len == uint32_t(-1)) return false;
  const uint32_t base = f->bits_base(obj), limit = f->bits_limit(obj), wp = f->bits_wp(obj);
  auto* p = static_cast<uint8_t*>(dram_ptr(base));
  if (p == nullptr || dram_ptr(limit) == nullptr || wp < base || wp > limit) return false;
  r->base = base;
  r->next = wp == limit ? base : wp + 1;
  r->start = reinterpret_cast<uintptr_t>(p);
  r->end = r->start + len;
  r->ptr = r->start + (r->next - base);
  return true;
}

const MW_FEED_OPS* g_feed;  // fmt_stream_align's record

// One chunk of a sound-only file at the object's write pointer: 1 fed, 0
// nothing (end, no descriptor or no room), -1 a failed read.
int feed_chunk(FMT_AUDDEMUX_CTX* c, const STREAM_DESC* s, STREAM_CONTEXT* h, bool final_only) {
  const MW_FEED_OPS* f = c->feed;
  if (mw_feed_free_descs(f, c->obj) <= 0) return 0;
  const uint64_t pos = s->position(h);
  if (pos >= c->file_end) return 0;
  const uint64_t left = c->file_end - pos;
  // With a chunk of 4096 and 10000 bytes left, successive calls feed 4096, 4096 and 1808 bytes.
  // What is left is cut to 0xffffff because the descriptor has 24 bits for the size.
  const uint32_t n =
      final_only || left < c->chunk ? static_cast<uint32_t>(left > 0xffffffu ? 0xffffffu : left) : c->chunk;
  Ring r;
  // Lack of room is not an error: nothing has been read yet, so a later call can try the same
  // bytes again.
  if (n == 0 || !ring_of(f, c->obj, &r) || f->bits_space(c->obj) < n) return 0;
  if (fmt_read_stream(s, h, n, r.ptr, r.start, r.end) == 0) {
    c->error = 1;
    return -1;
  }
  const bool last = n < c->chunk || pos + n >= c->file_end || final_only;
  const bits_info_t d = bits_info_t::make(c->counter, 0, r.next, last ? uint32_t{FMT_FRAME_FINAL} : 0u, n);
  if (last) {
    c->end_time = ~0ull;
    printk("Pure sound end");
  }
  if (f->commit_bits(c->obj, n) != 0 || f->put_desc(c->obj, &d) != 0) {
    c->error = 1;
    return -1;
  }
  ++c->counter;
  return 1;
}

}  // namespace

void mw_format_set_feed(const MW_FEED_OPS* feed) { g_feed = feed; }
const MW_FEED_OPS* mw_format_feed() { return g_feed; }

int fmt_stream_align(uint32_t obj, uint32_t align) { return fmt_feed_align(g_feed, obj, align); }

int fmt_feed_align(const MW_FEED_OPS* feed, uint32_t obj, uint32_t align) {
  if (align == 0 || (align & (align - 1)) != 0) return -1;
  Ring r;
  if (!ring_of(feed, obj, &r)) return -1;
  // The outer mask turns a full step into 0. With align 32, next at 0x1005 needs 32 - 5 = 27
  // bytes, while 0x1020 gives 32 masked to 0.
  const uint32_t pad = (align - (r.next & (align - 1))) & (align - 1);
  if (pad == 0) return 0;
  static const uint8_t zeros[64] = {};
  uintptr_t p = r.ptr;
  for (uint32_t left = pad; left > 0;) {
    const uint32_t n = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
    p = fmt_ring_write(zeros, n, p, r.start, r.end);
    left -= n;
  }
  return feed->commit_bits(obj, pad) == 0 ? 0 : -1;
}

int fmt_demux_put_eos_nal(FMT_DEMUX_CTX* ctx) {
  Ring r;
  if (ctx == nullptr || !ring_of(ctx->feed, ctx->obj, &r)) return -1;
  fmt_put_eos_nal(r.ptr, r.start, r.end);
  if (ctx->feed->commit_bits(ctx->obj, FMT_EOS_NAL_SIZE) != 0) return -1;
  if (ctx->no_fifo_end == 0) {
    // The newest picture's entry also covers the end of sequence: in the
    // decode bitstream FIFO the demuxers fill (the CAVLC decode service's)
    // and in the image pipeline's.
    const uint32_t last = ctx->feed->bits_wp(ctx->obj);
    // The write pointer was read after the commit, so it is the NAL's last byte; before it, the
    // value would exclude the NAL.
    ctx->feed->fifo_set_last_end(last);
    dec_fifo_set_end(last);
  }
  return 0;
}

int fmt_demux_put_ctrl_nal(FMT_DEMUX_CTX* ctx, uint32_t flag_a, uint32_t flag_b, uint32_t nibble, uint32_t byte,
                           uint64_t pts) {
  // The write pointer does not move here, so a second NAL put before the caller's commit would
  // land on the same bytes.
  Ring r;
  if (ctx == nullptr || !ring_of(ctx->feed, ctx->obj, &r)) return -1;
  fmt_put_ctrl_nal(r.ptr, r.start, r.end, flag_a, flag_b, nibble, byte, pts, ctx->ticks_per_frame, ctx->time_scale);
  return 0;
}

int fmt_demux_feed_misc(FMT_DEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint32_t* desc,
                        uint32_t ti) {
  if (ctx == nullptr || desc == nullptr || ti >= FMT_MAX_TRACKS) return -1;
  std::memset(desc, 0, FMT_DESC_WORDS * sizeof *desc);
  FMT_DEMUX_TRACK& t = ctx->tracks[ti];
  const MW_FEED_OPS* f = ctx->feed;
  Ring r;
  if (f == nullptr || f->bits_wp(t.obj) == 0 || !ring_of(f, t.obj, &r)) {
    printk("DEMUX feed_misc(): Detected run time err when feeding misc[%u]. buf %x", static_cast<unsigned>(ti),
           static_cast<unsigned>(f != nullptr ? f->bits_base(t.obj) : 0));
    ctx->error = 1;
    return -1;
  }
  // A size of 0 reads and commits nothing but still queues a descriptor.
  if (size > 0xffffffu || (size != 0 && fmt_read_stream(s, h, size, r.ptr, r.start, r.end) == 0)) {
    printk("DEMUX feed_misc(): Detected run time err when feeding misc[%u]. ptr %x", static_cast<unsigned>(ti),
           static_cast<unsigned>(r.next));
    ctx->error = 1;
    return -1;
  }
  // A time of 90000 with offset -3000 gives 87000. Neither the counter nor the time is advanced
  // here.
  const bits_info_t d = bits_info_t::make(
      t.counter + 1,
      static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t.time) + t.offset) & 0x7fffffffu), r.next, 0,
      size);
  std::memcpy(desc, &d, sizeof d);
  if ((size != 0 && f->commit_bits(t.obj, size) != 0) || f->put_desc(t.obj, &d) != 0) {
    ctx->error = 1;
    return -1;
  }
  return 0;
}

int fmt_auddemux_forward(FMT_AUDDEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t count) {
  if (ctx == nullptr || s == nullptr || h == nullptr || ctx->chunk == 0 || ctx->feed == nullptr) return 0;
  // The seek is done once for a context. Later calls go on from the stream's own position, so the
  // handle must not be moved in between.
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

// Does not seek, but goes on from the stream's current position. At the file's end feed_chunk
// returns 0, which is -1 here.
int fmt_auddemux_eos(FMT_AUDDEMUX_CTX* ctx, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  if (ctx == nullptr || s == nullptr || h == nullptr || ctx->feed == nullptr) return -1;
  return feed_chunk(ctx, s, h, true) == 1 ? 0 : -1;
}
