// CAVLC decoder glue: decode service, decode bitstream FIFO, batch feed and
// thumbnails around the picture decoder.
#include "src/iav/cavlc/cavlc_dec.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iavobj.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"

namespace {

// Converts coded pictures from an input ring into a linear buffer and copies each result into an
// output ring. Playback pictures queue in a FIFO: the service task takes one per step and
// announces it to the DSP, while cavlc_dec_feed converts a batch in its caller's task and returns
// the output position instead. Thumbnails use the same buffers but write back over their input.
// The calls share g and g_ctx, so the order is cavlc_dec_init, allocation, stream or thumbnail
// start, decoding, and last the release of the buffers.
constexpr int32_t kPool = 1;
constexpr uint32_t kStack = 2048;
constexpr uint32_t kTick = 16;  // ms
constexpr PRI kPriority = 80;

struct Glue {
  bool out_created;
  uint32_t out_size;
  uint32_t div_on, tick, period;
  uint32_t out_obj;
  CAVLC_DEC_CTX* ctx;
  CAVLC_DEC_SERVICE* svc;
  DEC_BITS_FIFO_ENTRY* dec_bits_fifo;  // the decode bitstream FIFO's entries
  uint32_t dropped;
};

CAVLC_DEC_CTX g_ctx;
Glue g;

// pget_mpl polls, so an exhausted pool gives null at once instead of blocking. The block is not
// cleared; callers that need zeros do that themselves.
void* pool_take(uint32_t size) {
  VP blk = nullptr;
  if (pget_mpl(kPool, size, &blk) != E_OK) return nullptr;
  return blk;
}

// Returns a pool block; the field is cleared only when the return succeeds.
template <typename T>
void pool_give(T*& p) {
  if (p && rel_mpl(kPool, reinterpret_cast<VP>(p)) == E_OK) p = nullptr;
}

void service_task(VP_INT) {
  // One semaphore count is one decode step. The loop never returns; the task ends through ter_tsk
  // in the stop or delete call.
  for (;;) {
    if (wai_sem(g.svc->sem) != E_OK) continue;
    cavlc_decode_work();
  }
}

// Sets the picture bounds: in place when the picture does not wrap and ends
// at least 4 bytes before the ring's last byte, else copied into the linear
// buffer (0 when the copy does not fit it).
bool set_picture(CAVLC_DEC_CTX* c, uint32_t start, uint32_t end, bool copy) {
  const uint32_t first = dram_bus(c->in_first), last = dram_bus(c->in_last);
  if (start < first || start > last || end < first || end > last) return false;
  // Without copy, as cavlc_dec_feed asks for, a picture that wraps is refused, because its bytes
  // are not contiguous.
  if (!copy || (end >= start && end + 4 <= last)) {
    if (end < start) return false;
    c->pic_start = c->in_first + (start - first);
    c->pic_end = c->in_first + (end - first);
    return true;
  }
  // a counts the bytes up to the ring's end and b those from its start: in a ring from 0 to 999, a
  // picture from 990 to 4 has a = 10, b = 5 and n = 15. The size is tested before the first
  // memcpy, so the linear buffer cannot be overrun.
  const uint32_t a = last - start + 1;
  const uint32_t b = end >= start ? 0 : end - first + 1;
  const uint32_t n = end >= start ? end - start + 1 : a + b;
  if (!c->linear_buf || n > CAVLC_DEC_LINEAR_BYTES) return false;
  const uint32_t piece = end >= start ? n : a;
  memcpy(c->linear_buf, c->in_first + (start - first), piece);
  clean_flush_d_cache(start, piece);
  if (end < start) {
    memcpy(c->linear_buf + a, c->in_first, b);
    clean_flush_d_cache(first, b);
  }
  c->pic_start = c->linear_buf;
  c->pic_end = c->linear_buf + n - 1;
  return true;
}

// Bytes from start to end inclusive in the ring [first, last].
uint32_t span(uint32_t start, uint32_t end, uint32_t first, uint32_t last) {
  return end >= start ? end - start + 1 : (last - start + 1) + (end - first + 1);
}

// Converts the picture of the bounds set; false when the decoder reported
// an error (nothing of it is to be announced).
bool convert(CAVLC_DEC_CTX* c) {
  // Rewinds the output to the start of out_buf. cavlc_dec_copy_out takes the length from how far
  // out_wp has moved, so it must run before the next conversion.
  c->error = 0;
  c->out_wp = c->out_buf;
  cavld_decode_picture(c);
  if (c->error == 0 && c->out_len > 0) return true;
  g.dropped++;
  printk("[cavlc_decode] picture not converted, error 0x%x", unsigned(c->error));
  return false;
}

uint8_t* next_out(void) {
  // The write pointer names the last byte written and the limit is the ring's last byte, so the
  // next free byte is one further on, or the base once the limit is reached.
  const uint32_t wp = get_bitsbuffer_wp(g.out_obj);
  const uint32_t base = get_bitbuffer_base(g.out_obj), limit = get_bitbuffer_limit(g.out_obj);
  return static_cast<uint8_t*>(dram_ptr(wp >= limit ? base : wp + 1));
}

// Buffers that exist already are kept, so a call after a partial failure goes on with the missing
// one. Those taken before a failure stay allocated until a free call.
int alloc_buffers(uint32_t out_bytes) {
  CAVLC_DEC_CTX* c = g.ctx;
  if (!c->out_buf) {
    c->out_buf = static_cast<uint32_t*>(pool_take(out_bytes));
    if (!c->out_buf) return 1;
    c->out_buf_size = out_bytes;
  }
  if (!c->linear_buf) {
    c->linear_buf = static_cast<uint8_t*>(pool_take(CAVLC_DEC_LINEAR_BYTES));
    if (!c->linear_buf) return 2;
  }
  if (!c->work_buf) {
    c->work_buf = static_cast<uint8_t*>(pool_take(CAVLC_DEC_WORK_BYTES));
    if (!c->work_buf) return 3;
  }
  return 0;
}

void prepare_decoder(CAVLC_DEC_CTX* c) {
  memset(c->work_buf, 0, CAVLC_DEC_WORK_BYTES);
  cavld_setup_work_area(c, c->work_buf, CAVLC_DEC_WORK_BYTES);
  cavld_init(c);
}

}  // namespace

CAVLC_DEC_SERVICE* cavlc_dec_svc;

void cavlc_dec_cyc_handler(VP_INT rec) {
  // Interrupt context: one more decode step for the task (up to 1000 wait).
  isig_sem(reinterpret_cast<CAVLC_DEC_SERVICE*>(rec)->sem);
}

void cavlc_dec_signal(void) {
  if (cavlc_dec_svc) sig_sem(cavlc_dec_svc->sem);
}

void dec_bits_fifo_set_last_end(uint32_t end) {
  CAVLC_DEC_SERVICE* s = cavlc_dec_svc;
  if (!s || !g.dec_bits_fifo) return;
  g.dec_bits_fifo[s->wr == 0 ? CAVLC_DEC_FIFO_ENTRIES - 1 : s->wr - 1].end = end;
}

// ---- decode bitstream FIFO ----------------------------------------------

void dec_bits_fifo_reset(void) {
  CAVLC_DEC_SERVICE* s = g.svc;
  if (!s) return;
  loc_mtx(s->mtx);
  s->rd = s->wr = s->count = 0;
  unl_mtx(s->mtx);
}

uint32_t dec_bits_fifo_count(void) {
  CAVLC_DEC_SERVICE* s = g.svc;
  if (!s) return 0;
  loc_mtx(s->mtx);
  const uint32_t n = s->count;
  unl_mtx(s->mtx);
  return n >= 1 && n <= CAVLC_DEC_FIFO_ENTRIES ? n : 0;
}

uint32_t dec_bits_fifo_space(void) {
  CAVLC_DEC_SERVICE* s = g.svc;
  if (!s) return 0;
  loc_mtx(s->mtx);
  const uint32_t n = s->count;
  unl_mtx(s->mtx);
  return n <= CAVLC_DEC_FIFO_ENTRIES ? CAVLC_DEC_FIFO_ENTRIES - n : 0;
}

void dec_bits_fifo_put(uint32_t start, uint32_t end, uint32_t pts) {
  CAVLC_DEC_SERVICE* s = g.svc;
  if (!s || !g.dec_bits_fifo) return;
  // Does not test for a full FIFO, so the caller must have seen free space first. The entry is
  // stored before count rises, because the reader takes an entry once count is above 0. The mutex
  // covers count alone; this relies on a single task moving wr and a single one moving rd.
  DEC_BITS_FIFO_ENTRY* e = &g.dec_bits_fifo[s->wr];
  e->start = start;
  e->end = end;
  e->pts = pts;
  s->wr = s->wr + 1 >= CAVLC_DEC_FIFO_ENTRIES ? 0 : s->wr + 1;
  loc_mtx(s->mtx);
  s->count++;
  unl_mtx(s->mtx);
}

DEC_BITS_FIFO_ENTRY* dec_bits_fifo_peek(void) {
  // Points into the FIFO without testing the count. The slot can be refilled after the pop, so
  // callers copy the fields first.
  return g.svc && g.dec_bits_fifo ? &g.dec_bits_fifo[g.svc->rd] : nullptr;
}

void dec_bits_fifo_rewrite_head(uint32_t start, uint32_t end, uint32_t pts) {
  CAVLC_DEC_SERVICE* s = g.svc;
  if (!s || !g.dec_bits_fifo) return;
  DEC_BITS_FIFO_ENTRY* e = &g.dec_bits_fifo[s->rd];
  e->start = start;
  e->end = end;
  e->pts = pts;
}

void dec_bits_fifo_pop(void) {
  CAVLC_DEC_SERVICE* s = g.svc;
  if (!s) return;
  // Call this only with an entry present: rd moves on even when count is 0.
  s->rd = s->rd + 1 >= CAVLC_DEC_FIFO_ENTRIES ? 0 : s->rd + 1;
  loc_mtx(s->mtx);
  if (s->count) s->count--;
  unl_mtx(s->mtx);
}

// ---- set-up and service -------------------------------------------------

void cavlc_dec_init(void) {
  g.ctx = &g_ctx;
  printk("========== cavlc decode init ===========");
  // This also clears the buffer pointers in the context, so the buffers must be freed before
  // another init.
  memset(g.ctx, 0, sizeof *g.ctx);
  if (!g.svc) {
    g.svc = static_cast<CAVLC_DEC_SERVICE*>(pool_take(sizeof(CAVLC_DEC_SERVICE)));
    if (!g.svc) return;
    memset(g.svc, 0, sizeof *g.svc);
    // g.svc is already set here because the service task reaches its semaphore through it;
    // cavlc_dec_svc follows once the kernel objects have been set up.
    cavlc_decode_service_create(g.svc, kPool);
    cavlc_dec_svc = g.svc;
  }
}

int cavlc_decode_service_create(CAVLC_DEC_SERVICE* s, int32_t pool) {
  VP stk = nullptr;
  pget_mpl(pool, kStack, &stk);
  s->stack = stk;
  s->stack_size = kStack;
  s->pool = pool;
  const T_CMTX cx = {TA_CEILING, 2};
  s->mtx = acre_mtx(&cx);
  s->mq = acre_mqueue(128);
  // Without TA_STA the handler is created stopped, as the task below is without TA_ACT;
  // cavlc_decode_start sets both going.
  const T_CCYC cc = {TA_HLNG, reinterpret_cast<VP_INT>(s), reinterpret_cast<FP>(&cavlc_dec_cyc_handler), kTick, 0};
  s->cyc = acre_cyc(&cc);
  const T_CSEM cs = {TA_TFIFO, 0, 1000};
  s->sem = acre_sem(&cs);
  const T_CFLG cf = {TA_CLR, 0};
  s->flg = acre_flg(&cf);
  const T_CTSK ct = {TA_HLNG, 0, reinterpret_cast<FP>(&service_task), kPriority, kStack, stk};
  s->tsk = acre_tsk(&ct);
  if (s->tsk > 0) task_set_name(s->tsk, "cavld_task");
  s->running = 0;
  s->start = cavlc_decode_start;
  s->stop = cavlc_decode_stop;
  return 0;
}

int cavlc_decode_service_delete(CAVLC_DEC_SERVICE* s, int32_t pool) {
  del_mtx(s->mtx);
  del_mqueue(s->mq);
  // del_tsk accepts only a dormant task, hence ter_tsk first. The stack goes back to the pool
  // after the task is deleted.
  if (s->tsk > 0) {
    ter_tsk(s->tsk);
  }
  del_cyc(s->cyc);
  del_sem(s->sem);
  del_tsk(s->tsk);
  del_flg(s->flg);
  if (s->stack && rel_mpl(pool, s->stack) == E_OK) s->stack = nullptr;
  return 0;
}

void cavlc_dec_deinit(void) {
  if (!g.svc) return;
  cavlc_decode_service_delete(g.svc, kPool);
  pool_give(g.svc);
  if (!g.svc) cavlc_dec_svc = nullptr;
}

int cavlc_dec_start(void) { return g.svc && g.svc->start ? g.svc->start(g.svc) : -1; }
int cavlc_dec_stop(void) { return g.svc && g.svc->stop ? g.svc->stop(g.svc) : -1; }

int cavlc_decode_start(CAVLC_DEC_SERVICE* s) {
  if (s->running) return 1;
  act_tsk(s->tsk);
  sta_cyc(s->cyc);
  s->running = 1;
  return 0;
}

int cavlc_decode_stop(CAVLC_DEC_SERVICE* s) {
  if (!s->running) return 1;
  // With the timer stopped, the task can use up the remaining semaphore counts. It is terminated
  // only once it waits on the semaphore again, so not in the middle of a picture with the FIFO and
  // rings half updated. Call this from a task other than the service task, which could never see
  // itself waiting.
  stp_cyc(s->cyc);
  T_RSEM rs{};
  ref_sem(s->sem, &rs);
  printk("[cavlc_decode_stop] remain %d sem resource after stop timer", int(rs.semcnt));
  while (ref_sem(s->sem, &rs) == E_OK && rs.semcnt != 0) dly_tsk(100);
  T_RTSK rt{};
  for (;;) {
    if (ref_tsk(s->tsk, &rt) != E_OK) break;
    if (rt.tskstat == TTS_WAI && rt.tskwait == TTW_SEM) break;
    dly_tsk(100);
  }
  printk("[cavlc_decode_stop] cavld task is waiting for [%d]", int(rt.tskwait));
  ter_tsk(s->tsk);
  s->running = 0;
  return 0;
}

void cavlc_dec_set_speed(uint32_t code) {
  switch (code) {
    case 2: g.period = 8; break;
    case 4: g.period = 4; break;
    case 8: g.period = 2; break;
    default: g.period = 1; break;
  }
  g.div_on = g.period > 1;
  // Code 2 gives period 8 and tick 7: the next step counts to 8 and works, then 7 are skipped.
  g.tick = g.period - 1;  // the next tick works
}

void cavlc_decode_work(void) {
  CAVLC_DEC_CTX* c = g.ctx;
  if (g.div_on) {
    if (++g.tick < g.period) return;
    g.tick = 0;
  }
  if (!c || dec_bits_fifo_count() == 0) return;
  // Tested before the entry is taken, so a picture without enough output space stays in the FIFO
  // for a later step.
  if (iavobj_query_bits_space(g.out_obj) < CAVLC_DEC_OUT_RESERVE) return;
  DEC_BITS_FIFO_ENTRY* e = dec_bits_fifo_peek();
  const uint32_t start = e->start, end = e->end, pts = e->pts;
  bool ok = set_picture(c, start, end, true);
  if (ok)
    ok = convert(c);
  else
    g.dropped++;
  if (ok) {
    // The copy comes first because it sets out_len, out_start and out_end, which the write-pointer
    // update and the DSP record need.
    cavlc_dec_copy_out(next_out());
    iavobj_update_bits_wp(g.out_obj, c->out_len);
    dsp_h264_decode_bits_fifo_update_rec r = {dram_bus(c->out_start), dram_bus(c->out_end), pts};
    dsp_h264_decode_bits_fifo_update(&r);
  }
  const uint32_t first = dram_bus(c->in_first), last = dram_bus(c->in_last);
  // Input is released for failed pictures too, or the ring would fill up with them. Bounds outside
  // the ring are left out, as span would give a meaningless length.
  if (start >= first && start <= last && end >= first && end <= last)
    iavobj_update_bits_rp(g.svc->in_obj, span(start, end, first, last));
  dec_bits_fifo_pop();
}

// ---- video playback -----------------------------------------------------

uint32_t cavlc_dec_create_out_obj(uint32_t size) {
  if (g.out_created) return g.out_obj;
  // Rounds down to a multiple of 32, so 1000 becomes 992. Once the object exists, later calls
  // return it and ignore size.
  g.out_size = size & ~31u;
  g.out_obj = iavobj_create(g.out_size, 0);
  if (g.out_obj == 0) return 0;
  g.out_created = true;
  g.ctx->out_first = static_cast<uint8_t*>(dram_ptr(get_bitbuffer_base(g.out_obj)));
  g.ctx->out_last = static_cast<uint8_t*>(dram_ptr(get_bitbuffer_limit(g.out_obj)));
  return g.out_obj;
}

int cavlc_dec_alloc(void) {
  const int r = alloc_buffers(CAVLC_DEC_OUT_BYTES);
  if (r) return r;
  if (!g.dec_bits_fifo) {
    g.dec_bits_fifo =
        static_cast<DEC_BITS_FIFO_ENTRY*>(pool_take(CAVLC_DEC_FIFO_ENTRIES * sizeof(DEC_BITS_FIFO_ENTRY)));
    if (!g.dec_bits_fifo) return 4;
  }
  return 0;
}

void cavlc_dec_start_stream(uint32_t in_obj) {
  CAVLC_DEC_CTX* c = g.ctx;
  if (!g.svc) return;
  g.svc->in_obj = uint16_t(in_obj);
  // work_buf is used without a test, so cavlc_dec_alloc must have succeeded before.
  memset(c->work_buf, 0, CAVLC_DEC_WORK_BYTES);
  if (g.dec_bits_fifo) memset(g.dec_bits_fifo, 0, CAVLC_DEC_FIFO_ENTRIES * sizeof(DEC_BITS_FIFO_ENTRY));
  dec_bits_fifo_reset();
  c->pics_decoded = 0;
  g.dropped = 0;
  c->in_first = static_cast<uint8_t*>(dram_ptr(get_bitbuffer_base(in_obj)));
  c->in_last = static_cast<uint8_t*>(dram_ptr(get_bitbuffer_limit(in_obj)));
  prepare_decoder(c);
}

void cavlc_dec_copy_out(uint8_t* pos) {
  CAVLC_DEC_CTX* c = g.ctx;
  c->out_len = uint32_t(reinterpret_cast<uint8_t*>(c->out_wp) - reinterpret_cast<uint8_t*>(c->out_buf));
  c->out_start = pos;
  uint8_t* p = pos;
  for (uint32_t i = 0; i < c->out_len / 4; i++) {
    // The word 0x11223344 goes out as 11 22 33 44. The ring's end can fall inside a word, so the
    // wrap is tested after each byte; out_end stays on the last byte written.
    const uint32_t w = c->out_buf[i];
    for (int k = 3; k >= 0; k--) {
      *p = uint8_t(w >> (8 * k));
      c->out_end = p;
      p = p >= c->out_last ? c->out_first : p + 1;
    }
  }
}

void cavlc_dec_feed(uint32_t rec[3]) {
  CAVLC_DEC_CTX* c = g.ctx;
  const uint32_t start = rec[0], count = rec[2];
  uint32_t done = 0, tried = 0, i_pics = 0, last_end = 0;
  bool any = false;
  c->pics_decoded = 0;
  while (tried < 8 && tried < count && dec_bits_fifo_count() > 0) {
    DEC_BITS_FIFO_ENTRY* e = dec_bits_fifo_peek();
    const uint32_t s = e->start, en = e->end;
    tried++;
    bool ok = set_picture(c, s, en, false);
    if (ok)
      ok = convert(c);
    else
      g.dropped++;
    if (ok) {
      cavlc_dec_copy_out(next_out());
      iavobj_update_bits_wp(g.out_obj, c->out_len);
      done++;
    }
    dec_bits_fifo_pop();
    last_end = en;
    any = true;
    if (ok && c->slice_type == CAVLD_SLICE_I && ++i_pics == 4) break;
  }
  const uint32_t first = dram_bus(c->in_first), last = dram_bus(c->in_last);
  if (any && start >= first && start <= last) {
    // One release covers the batch from its first byte to the end of the last entry taken, dropped
    // pictures included. The signed test skips a length that came out negative.
    const uint32_t n = span(start, last_end, first, last);
    if (int32_t(n) > 0) iavobj_update_bits_rp(g.svc->in_obj, n);
  }
  rec[0] = dram_bus(c->out_first);
  rec[1] = get_bitsbuffer_wp(g.out_obj);  // the last byte written
  rec[2] = done;
}

void cavlc_dec_lib_reset(void) { cavld_reset(g.ctx); }

void cavlc_dec_free(void) {
  // The service must be stopped before this, as its decode step works in these buffers. The
  // object's id is kept if the deletion fails.
  if (g.out_created && iavobj_delete(g.out_obj) == 0) {
    g.out_created = false;
    g.out_obj = 0;
  }
  CAVLC_DEC_CTX* c = g.ctx;
  pool_give(c->out_buf);
  pool_give(c->linear_buf);
  pool_give(c->work_buf);
  pool_give(g.dec_bits_fifo);
}

// ---- thumbnails ---------------------------------------------------------

int cavlc_thumb_alloc(void) { return alloc_buffers(CAVLC_THUMB_OUT_BYTES); }

void cavlc_thumb_start(uint32_t obj) {
  CAVLC_DEC_CTX* c = g.ctx;
  // Input and output are the same ring here, so cavlc_dec_copy_out wraps at the bounds of the
  // coded data.
  c->in_first = c->out_first = static_cast<uint8_t*>(dram_ptr(get_bitbuffer_base(obj)));
  c->in_last = c->out_last = static_cast<uint8_t*>(dram_ptr(get_bitbuffer_limit(obj)));
  prepare_decoder(c);
}

uint32_t cavlc_thumb_decode(uint32_t start, uint32_t length) {
  CAVLC_DEC_CTX* c = g.ctx;
  if (length == 0) return 0;
  const uint32_t first = dram_bus(c->in_first), last = dram_bus(c->in_last);
  uint32_t end = start + length - 1;
  // Wraps the inclusive end: in a ring from 1000 to 1999, start 1990 with length 20 gives 2009,
  // which becomes 1000 + 10 - 1 = 1009.
  if (end > last) end = first + (end - last) - 1;
  if (!set_picture(c, start, end, true) || !convert(c)) return 0;
  const uint32_t n = uint32_t(reinterpret_cast<uint8_t*>(c->out_wp) - reinterpret_cast<uint8_t*>(c->out_buf));
  if (n > last - first + 1) {
    printk("[cavlc_decode] thumbnail conversion larger than its ring (%u bytes)", unsigned(n));
    return 0;
  }
  // Overwriting the source works because the whole conversion already lies in out_buf.
  cavlc_dec_copy_out(static_cast<uint8_t*>(dram_ptr(start)));
  return c->out_len;
}

void cavlc_thumb_reset(void) { cavld_reset(g.ctx); }

void cavlc_thumb_free(void) {
  CAVLC_DEC_CTX* c = g.ctx;
  pool_give(c->out_buf);
  pool_give(c->linear_buf);
  pool_give(c->work_buf);
}

// ---- state ----------------------------------------------------------------

CAVLC_DEC_CTX* cavlc_dec_ctx(void) { return &g_ctx; }
CAVLC_DEC_SERVICE* cavlc_dec_service(void) { return g.svc; }
uint32_t cavlc_dec_out_obj(void) { return g.out_obj; }
// convert raises this count for thumbnails too, so a failed thumbnail conversion also shows up
// here until the next stream start.
uint32_t cavlc_dec_dropped(void) { return g.dropped; }
