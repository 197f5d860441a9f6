// The CAVLC encode task and the message side's hand-over of the DSP's
// CAVLC frames.
#include "src/iav/cavlc/cavlc_task.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"

namespace {

constexpr uint32_t kStack = 8192;
constexpr uint32_t kPoolSize = 2816;
// The pool holds 44 bytes per queue entry (2816 / 64) against the 12 of a message, which leaves
// room for the kernel's own block overhead.
constexpr uint32_t kQueue = 64;
// Stands in g_report_len while no frame's length is waiting to be reported.
constexpr uint32_t kNoReport = 0xdeadbeefu;
// A descriptor with this frame_num is an end-of-stream marker and carries no frame to code.
constexpr uint32_t kEosWord = 0xffffffffu;

// The message: command, frames to code, input object (not used by the task).
struct CAVLC_MSG {
  uint16_t command;
  uint32_t count;
  uint32_t obj_id;
};
static_assert(sizeof(CAVLC_MSG) == 12, "CAVLC_MSG is 12 bytes");

struct TaskRec {
  int16_t tsk, dtq, mtx, pool;
  uint32_t flag;  // changed and read under the CPU lock
  // Ring bounds are the first and last byte, both inside the ring; cavlc_reset copies them into
  // the encoder context.
  uint32_t out_id, out_base, out_limit;
  uint32_t in_id, in_base, in_limit;
};

struct EncState {
  uint32_t enabled;
  CAVLC_ENC_CTX* ctx;
  // 0 until the first VIDEO_READY notice of a run; up to then notices() does not wait for the
  // threshold.
  uint32_t first_notice;
  uint32_t frames;     // frames coded since the last notice
  uint32_t end_marks;  // end-of-stream markers of other frame types
  CAVLC_MSG last;
  uint32_t coded, reports;
};

TaskRec g_task;
EncState g_enc;
// The pjpeg length of the first frame coded since the last report: cavlc_encode_one fills it,
// report() sends and empties it.
uint32_t g_report_len = kNoReport;
VP_INT g_queue[kQueue];
uint8_t g_pool_area[kPoolSize];
uint8_t g_stack[kStack];
void* g_header_raw;  // general-pool block of the header FIFO, when taken

uint8_t* ptr(uint32_t arm) { return static_cast<uint8_t*>(dram_ptr(arm)); }
uint32_t rd32(uint32_t a) { return load_le32(ptr(a)); }
// Sets the top two address bits; dsp_of clears the top three. So 0x01000000 becomes 0xc1000000
// here and 0x01000000 again there.
uint32_t arm_of(uint32_t dsp) { return dsp | 0xc0000000u; }
// The descriptor in the ring slot at a (ARM address).
bits_info_t desc_at(uint32_t a) {
  bits_info_t b{};
  // Fills the descriptor through one pointer, which relies on frame_num being the first of eight
  // consecutive 32-bit words.
  uint32_t* w = &b.frame_num;
  for (unsigned i = 0; i < 8; ++i) w[i] = rd32(a + 4 * i);
  return b;
}
uint32_t dsp_of(uint32_t arm) { return arm & 0x1fffffffu; }

// Invalidates the data cache over len bytes from start of the ring
// [base, limit], in two pieces across its end.
void invalidate_ring(uint32_t start, uint32_t len, uint32_t base, uint32_t limit) {
  // The length is rounded up to 32-byte units. In a ring 0x1000..0x1fff, start 0x1fe0 with 50
  // bytes gives 64, which passes the limit: 32 bytes are handled at 0x1fe0 and the other 32 at
  // 0x1000.
  len = (len + 31u) & ~31u;
  if (start + len - 1 > limit) {
    flush_d_cache(start, limit - start + 1);
    flush_d_cache(base, len - (limit - start + 1));
  } else {
    flush_d_cache(start, len);
  }
}

// The next byte to write in an object's bits ring.
uint32_t next_write(uint32_t id) {
  // The write pointer names the last byte written, so the next one follows it, or is the ring's
  // first byte when the pointer stands on the limit.
  const uint32_t wp = get_bitsbuffer_wp(id);
  return wp >= get_bitbuffer_limit(id) ? get_bitbuffer_base(id) : wp + 1;
}

void notify(uint32_t code, uint32_t value) {
  int16_t q = 0;
  uint32_t thresh = 0;
  iavobj_get_frame_thresh(13, &q, &thresh);
  (void)thresh;
  if (q > 0) psnd_mqueue(ID(q), code, value, 0);
}

// The notices after a command-0 message.
void notices(void) {
  // The first batch with a frame is announced at once, later ones when the count reaches the
  // threshold. With a threshold of 5, a first batch of 2 gives a notice of 2; 3 more frames give
  // none, and another 2 give a notice of 5.
  int16_t q = 0;
  uint32_t thresh = 0;
  iavobj_get_frame_thresh(13, &q, &thresh);
  if (q > 0 && thresh != 0) {
    if (g_enc.frames != 0 && !g_enc.first_notice) {
      psnd_mqueue(ID(q), IAV_MSG_VIDEO_READY, g_enc.frames, 0);
      g_enc.first_notice = 1;
      g_enc.frames = 0;
    } else if (g_enc.frames >= thresh) {
      // The count is cleared after a successful post; otherwise it carries over, and the next
      // command-0 message tries again with the larger number.
      if (psnd_mqueue(ID(q), IAV_MSG_VIDEO_READY, g_enc.frames, 0) == E_OK) g_enc.frames = 0;
    }
  }
  // A single marker is held back until a second one has arrived, and the count survives a post
  // that fails.
  if (q > 0 && g_enc.end_marks >= 2 && psnd_mqueue(ID(q), IAV_MSG_IMAGE_READY, g_enc.end_marks, 0) == E_OK)
    g_enc.end_marks = 0;
}

void report(void) {
  CAVLC_ENC_CTX* c = g_enc.ctx;
  // cavlc_encode_one has raised the slot from 0 to 1 for a coded frame; taking it back here leaves
  // it at the record just filled while the DSP is told of it.
  if (c->result_slot == 0) return;
  --c->result_slot;
  if (g_report_len == kNoReport) return;
  if (dsp_cavlc_results_report(g_report_len) == 0) ++g_enc.reports;
  // Emptied whether or not the report was accepted, so that the next coded frame enters its own
  // length.
  g_report_len = kNoReport;
}

void code_frames(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    g_enc.ctx->result_slot = 0;
    const int r = cavlc_encode_one();
    // 0 also comes back while coding is disabled. A frame that is present is then removed uncoded,
    // which keeps the input object in step with the message counts; an empty input ends the batch
    // early.
    if (r == 0 && iavobj_get_avail_desc_count(g_task.in_id) <= 0) break;
    iavobj_remove_next_frame(g_task.in_id);
    if (r == 1) report();
  }
}

// Drain: every frame up to the end of the stream, without reports. Each
// frame fills result slot 0 (the six slots would not hold a long drain).
void drain(void) {
  int r = 0;
  for (;;) {
    g_enc.ctx->result_slot = 0;
    r = cavlc_encode_one();
    if (r != 1) break;
    iavobj_remove_next_frame(g_task.in_id);
  }
  g_enc.ctx->result_slot = 0;
  // The first drained frame left its length here; kept, it would go out with the first report of
  // the next run.
  g_report_len = kNoReport;
  printk("===!!!!CAVLC_ENCODE_IDLE OUT===");
  // cavlc_encode_one has copied the marker to the output object but leaves removal from the input
  // to its caller.
  if (r == -1) iavobj_remove_next_frame(g_task.in_id);
  notify(IAV_MSG_VIDEO_READY, 0xffff);
  iav_set_flag(IAV_FLAG_ENC_STOPPED);
  g_enc.frames = 0;
  g_enc.first_notice = 0;
}

void cavlc_task_body(VP_INT) {
  for (;;) {
    VP_INT v = 0;
    if (rcv_dtq(g_task.dtq, &v) != E_OK || v == 0) continue;
    CAVLC_MSG* m = reinterpret_cast<CAVLC_MSG*>(v);
    // The message is copied and its block given back before the work starts: coding a batch takes
    // long, and a sender finding the pool empty fails instead of waiting.
    g_enc.last = *m;
    rel_mpl(g_task.pool, m);
    switch (g_enc.last.command) {
      case CAVLC_CMD_CODE:
        code_frames(g_enc.last.count);
        notices();
        break;
      case CAVLC_CMD_DRAIN: drain(); break;
      default: break;
    }
  }
}

}  // namespace

int cavlc_task_init(void) {
  memset(&g_task, 0, sizeof g_task);
  memset(&g_enc, 0, sizeof g_enc);
  g_enc.ctx = cavlc_enc_ctx();
  // Queue and pool must exist before the task: TA_ACT makes it ready as soon as it is created, and
  // its body goes straight to the queue. An id of 0 in the record stands for a failed creation.
  const T_CDTQ cd = {TA_TFIFO, kQueue, g_queue};
  ER_ID id = acre_dtq(&cd);
  g_task.dtq = int16_t(id > 0 ? id : 0);
  const T_CMPL cm = {TA_TFIFO, kPoolSize, g_pool_area};
  id = acre_mpl(&cm);
  g_task.pool = int16_t(id > 0 ? id : 0);
  const T_CMTX cx = {TA_CEILING, 2};
  id = acre_mtx(&cx);
  g_task.mtx = int16_t(id > 0 ? id : 0);
  memset(g_stack, 0, sizeof g_stack);
  printk("Initialize cavlc task");
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&cavlc_task_body), 47, kStack, g_stack};
  id = acre_tsk(&ct);
  if (id <= 0 || g_task.dtq == 0 || g_task.pool == 0) return -1;
  g_task.tsk = int16_t(id);
  task_set_name(id, "cavlc_task");
  return 0;
}

int16_t cavlc_task_dtq(void) { return g_task.dtq; }
int16_t cavlc_task_pool(void) { return g_task.pool; }

int cavlc_send_msg(int16_t dtq, int16_t pool, uint16_t command, uint32_t count, uint32_t obj_id) {
  VP blk = nullptr;
  if (pool <= 0 || pget_mpl(pool, sizeof(CAVLC_MSG), &blk) != E_OK || !blk) {
    printk("Send CAVLC message Error");
    return -1;
  }
  CAVLC_MSG* m = static_cast<CAVLC_MSG*>(blk);
  m->command = command;
  m->count = count;
  m->obj_id = obj_id;
  // Once queued, the block belongs to the task, which releases it; if queueing fails it is still
  // the sender's and is given back here.
  if (snd_dtq(dtq, reinterpret_cast<VP_INT>(m)) != E_OK) {
    rel_mpl(pool, blk);
    printk("Send CAVLC message Error");
    return -1;
  }
  return 0;
}

void cavlc_set_objs(CAVLC_ENC_CTX** where, uint32_t out_id, uint32_t in_id) {
  g_task.out_id = out_id;
  g_task.out_base = get_bitbuffer_base(out_id);
  g_task.out_limit = get_bitbuffer_limit(out_id);
  g_task.in_id = in_id;
  g_task.in_base = get_bitbuffer_base(in_id);
  g_task.in_limit = get_bitbuffer_limit(in_id);
  g_enc.ctx = cavlc_enc_ctx();
  if (where) *where = g_enc.ctx;
  // This wipes the FIFO bounds too, so cavlc_set_pjpeg_fifo has to come after this call, and
  // cavlc_reset has to enter the output and header bounds again.
  memset(g_enc.ctx, 0, sizeof *g_enc.ctx);
  printk("cavlc_obj_id=%d, cavlc_bits_base=%x, cavlc_bits_limit=%x, cavlc_in_obj_id=%d", int(out_id),
         unsigned(g_task.out_base), unsigned(g_task.out_limit), int(in_id));
  loc_cpu();
  g_task.flag = 0;
  unl_cpu();
}

void cavlc_set_pjpeg_fifo(uint32_t first, uint32_t last) {
  CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  c->pjpeg_bits_fifo_base = first | 0xc0000000u;
  c->pjpeg_bits_fifo_limit = last | 0xc0000000u;
  printk("pjpeg_bits_fifo_base = 0x%x", unsigned(c->pjpeg_bits_fifo_base));
  printk("pjpeg_bits_fifo_limit = 0x%x", unsigned(c->pjpeg_bits_fifo_limit));
}

void cavlc_enable(uint32_t flag) { g_enc.enabled = flag == 1 ? 1 : 0; }
uint32_t cavlc_is_enabled(void) { return g_enc.enabled; }

void cavlc_reset(void) {
  CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  g_enc.ctx = c;
  c->cavlc_bits_base = g_task.out_base;
  c->cavlc_bits_limit = g_task.out_limit;
  // With a header FIFO from the general pool, the bounds entered by cavlc_set_header_fifo stay;
  // otherwise the headers lie in the input object's ring.
  if (!g_header_raw) {
    c->header_fifo_base = g_task.in_base;
    c->header_fifo_limit = g_task.in_limit;
  }
  c->output_start = c->cavlc_bits_base;
  g_enc.first_notice = 0;
  g_enc.frames = 0;
  g_enc.end_marks = 0;
  g_enc.coded = 0;
  g_enc.reports = 0;
  g_report_len = kNoReport;
  // Comes last because it sets the readers and the writer over the ring bounds entered above.
  cavlc_lib_init();
}

int cavlc_encode_one(void) {
  if (!g_enc.enabled) return 0;
  if (iavobj_get_avail_desc_count(g_task.in_id) <= 0) return 0;
  // Looks at the frame without removing it: the caller removes it after the return, since its
  // header bytes must stay in the input ring until they are coded.
  const uint32_t d = iavobj_peek_next_frame(g_task.in_id, 1);
  if (d == IAVOBJ_PEEK_REFUSED) return 0;
  bits_info_t desc = desc_at(d);
  if (desc.frame_num == kEosWord) {
    // Markers of types below BITS_TYPE_PRIMARY are counted with the frames and so reach the
    // recorder through VIDEO_READY; the others are gathered for IMAGE_READY.
    if (desc.type() < BITS_TYPE_PRIMARY)
      ++g_enc.frames;
    else
      ++g_enc.end_marks;
    iavobj_put_desc(g_task.out_id, desc.words());
    return -1;
  }
  CAVLC_ENC_CTX* c = g_enc.ctx;
  ++g_enc.frames;
  c->header_start = arm_of(desc.start);
  c->header_len = desc.size();
  c->output_start = next_write(g_task.out_id);
  c->pjpeg_pos = arm_of(desc.pjpeg_addr);
  if (c->result_slot < CAVLC_RESULT_SLOTS) memset(c->results[c->result_slot], 0, sizeof c->results[0]);
  // A length still waiting is not overwritten, so a report names the first frame since the
  // previous one.
  if (g_report_len == kNoReport) g_report_len = desc.pjpeg_len;
  // Skipped while the pjpeg bounds are unset, when both are 0 and give no ring to wrap in.
  if (c->pjpeg_bits_fifo_limit > c->pjpeg_bits_fifo_base)
    invalidate_ring(c->pjpeg_pos, desc.pjpeg_len, c->pjpeg_bits_fifo_base, c->pjpeg_bits_fifo_limit);
  cavlc_encode_frame();
  // The output descriptor: the DSP's with the CAVLC frame's start and
  // length. The input descriptor stays as it is, so that its removal
  // releases the header bytes of the input ring.
  desc.start = dsp_of(c->output_start);
  desc.set_size(c->output_len);
  if (c->result_slot < CAVLC_RESULT_SLOTS) c->total_bits[c->result_slot] = c->output_len * 8;
  ++c->result_slot;
  ++g_enc.coded;
  // The write pointer moves in 32-byte steps: a frame of 100 bytes takes 128, while its descriptor
  // still says 100. The descriptor follows after this, when the bytes are already in the ring.
  if (c->output_len) iavobj_update_bits_wp(g_task.out_id, (c->output_len + 31u) & ~31u);
  iavobj_put_desc(g_task.out_id, desc.words());
  return 1;
}

// ---- the alternative set-up ----------------------------------------------------

uint32_t cavlc_flag_get(void) {
  loc_cpu();
  const uint32_t f = g_task.flag;
  unl_cpu();
  return f;
}

void cavlc_flag_set(void) {
  loc_cpu();
  g_task.flag = 1;
  unl_cpu();
}

int cavlc_create_objs(uint32_t* out_id, uint32_t* in_id, uint32_t desc_len, uint32_t bits_len) {
  const uint32_t out = iavobj_create(bits_len, desc_len);
  // The input object gets descriptors but no bits ring; its header bytes need a separate FIFO, set
  // by cavlc_set_header_fifo.
  const uint32_t in = out ? iavobj_create(0, desc_len) : 0;
  if (!out || !in) {
    if (out) iavobj_delete(out);
    return -1;
  }
  g_task.out_id = out;
  g_task.in_id = in;
  g_task.out_base = get_bitbuffer_base(out);
  g_task.out_limit = get_bitbuffer_limit(out);
  if (out_id) *out_id = out;
  if (in_id) *in_id = in;
  return 0;
}

void cavlc_set_header_fifo(uint32_t first, uint32_t last) {
  CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  c->header_fifo_base = first;
  c->header_fifo_limit = last;
  printk("header_fifo_base = 0x%x", unsigned(first));
  printk("header_fifo_limit = 0x%x", unsigned(last));
}

int cavlc_alloc_header_fifo(uint32_t size) {
  if (g_header_raw) return 0;
  // Rounded down to 32-byte units: 1000 gives 992, and 1024 are requested so that aligning the
  // start, which costs at most 31 bytes, still leaves 992. Sizes below 32 give 0 and fail.
  const uint32_t rounded = size & ~31u;
  VP blk = nullptr;
  if (rounded == 0 || pget_mpl(1, rounded + 32, &blk) != E_OK || !blk) {
    // A failure also gives up the pjpeg block, if there is one, and leaves coding disabled.
    cavlc_free_fifos();
    return 2;
  }
  g_header_raw = blk;
  const uint32_t start = (dram_bus(blk) + 31u) & ~31u;
  cavlc_enc_ctx()->header_pool_block = dram_bus(blk);
  cavlc_set_header_fifo(start, start + rounded - 1);
  return 0;
}

void cavlc_free_fifos(void) {
  CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  if (c->pjpeg_pool_block) {
    rel_mpl(1, dram_ptr(c->pjpeg_pool_block));
    c->pjpeg_pool_block = 0;
    c->pjpeg_bits_fifo_base = c->pjpeg_bits_fifo_limit = 0;
  }
  cavlc_free_header_fifo();
  loc_cpu();
  g_task.flag = 0;
  unl_cpu();
}

void cavlc_free_header_fifo(void) {
  CAVLC_ENC_CTX* c = cavlc_enc_ctx();
  if (g_header_raw) {
    rel_mpl(1, g_header_raw);
    g_header_raw = nullptr;
    c->header_pool_block = 0;
    c->header_fifo_base = c->header_fifo_limit = 0;
  }
  // Done even when there was no block to release, so cavlc_free_fifos ends with coding disabled as
  // well.
  g_enc.enabled = 0;
}

// ---- the message side's hand-over ------------------------------------------------

// Each new descriptor of the CAVLC stream (bits 6-7 of word 4 equal to the
// stream filter) goes with its header bytes into the input object. With
// one stream every frame is the CAVLC stream's and leaves the video
// object here; with two, the video object keeps every frame in its order
// for its reader (the other stream's are its frames; the CAVLC stream's
// header-only ones it passes over), so nothing is removed here.
uint32_t cavlc_dsp_frames(uint32_t frames) {
  const uint32_t video = iav_get_video_obj(), in = g_task.in_id;
  if (!video || !in) return 0;
  const uint32_t vbase = get_bitbuffer_base(video), vlimit = get_bitbuffer_limit(video);
  const uint32_t filter = iav_cavlc_get_filter();
  const bool shared = iav_get_started_streams() > 1;
  uint32_t eos = 0, coded = 0, cavlc_eos = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    iavobj_commit_desc(video);
    const int32_t avail = iavobj_get_avail_desc_count(video);
    if (avail <= 0) break;
    // With two streams nothing is removed, so the newest frame is the last of those available;
    // with one, each turn removes its frame and the new one is the first.
    const uint32_t d = iavobj_peek_next_frame(video, shared ? uint32_t(avail) : 1u);
    if (d == IAVOBJ_PEEK_REFUSED) break;
    bits_info_t desc = desc_at(d);
    const uint32_t size = desc.size();
    const bool ours = !shared || desc.stream_index() == filter;
    if (desc.frame_num == kEosWord || desc.eos()) {
      ++eos;
      if (ours) {
        ++cavlc_eos;
        iavobj_put_desc(in, desc.words());
      }
    } else if (size != 0 && ours) {
      // The header bytes into the input object's ring.
      const uint32_t src = arm_of(desc.start);
      // The DSP wrote these bytes to memory, so stale cache lines over them have to go before the
      // copy reads them.
      invalidate_ring(src, size, vbase, vlimit);
      const uint32_t dst = next_write(in);
      const uint32_t ibase = get_bitbuffer_base(in), ilimit = get_bitbuffer_limit(in);
      // Source and destination wrap independently, each at its own limit, hence the copy byte by
      // byte.
      for (uint32_t k = 0, s = src, t = dst; k < size; ++k) {
        *ptr(t) = *ptr(s);
        s = s == vlimit ? vbase : s + 1;
        t = t == ilimit ? ibase : t + 1;
      }
      iavobj_update_bits_wp(in, size);
      // Changes the local copy alone; the video object's descriptor still points at its own ring.
      desc.start = dsp_of(dst);
      if (iavobj_put_desc(in, desc.words()) == 0) ++coded;
    }
    if (!shared) iavobj_remove_next_frame(video);
  }
  // The queue is first in, first out, so the batch is coded before the drain message is handled.
  // The drain ignores its count.
  if (coded) cavlc_send_msg(g_task.dtq, g_task.pool, CAVLC_CMD_CODE, coded, in);
  if (cavlc_eos) cavlc_send_msg(g_task.dtq, g_task.pool, CAVLC_CMD_DRAIN, 1, in);
  // Counts the markers of both streams, not just those passed to the task.
  return eos;
}

uint32_t cavlc_frames_coded(void) { return g_enc.coded; }
uint32_t cavlc_reports_sent(void) { return g_enc.reports; }
