// The IAV buffer pool and the IAV objects (bits ring + descriptor ring).
#include "src/iav/iavobj.h"

#include <cstdint>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_standin.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_mpl.h"
#include "src/base/mem_map.h"

namespace {

// The module record: the buffer pool and the objects recorded by purpose.
struct IAVOBJ_STATE {
  // Pool id from acre_mpl, 0 until iav_buf_pool_init has succeeded. iav_buf_alloc, iav_buf_free
  // and iav_buf_get_free_size test it for 0 before they touch the kernel.
  ID buf_pool;
  uint32_t video_id;        // the object of purpose 1
  uint32_t cavlc_out_id;    // the object of purpose 13
  uint32_t cavlc_in_id;     // the object of purpose 12
  int32_t ext_count;        // objects of purpose 14 (at most 3)
  // Index 0 is the length iavobj_remove_next_frame releases for each purpose 2 frame, whatever
  // size its descriptor gives. While it is 0 the removal leaves bits_rp where it is.
  uint32_t audio_frame[2];  // fixed audio frame sizes: encode, decode side
  uint32_t jpeg_id;         // the object of purpose 3 (stills)
  uint32_t dec_id;          // the object of purpose 4 (H.264 decode input)
  uint32_t dec2_id;         // the object of purpose 10 (second decode input)
} g_state;
// Called from iavobj_set_frame_thresh for purpose 2 objects. iavobj_reset leaves it in place.
iavobj_audio_thresh_fn audio_thresh_hook = nullptr;

}  // namespace

// Takes one area of size bytes from pool 1 and builds a second variable-size pool inside it. If
// that pool cannot be created the area goes back to pool 1, so a failed call holds no memory.
int iav_buf_pool_init(uint32_t size) {
  VP area = nullptr;
  if (pget_mpl(1, size, &area) != E_OK) {
    printk("ERR: create iav buffer pool");
    return -1;
  }
  const T_CMPL cmpl = {TA_TPRI, size, area};
  ER_ID id = acre_mpl(&cmpl);
  if (id <= 0) {
    rel_mpl(1, area);
    printk("ERR: create iav buffer pool");
    return -1;
  }
  g_state.buf_pool = id;
  // The middleware reaches the pool as its pool MW_POOL_IAV.
  static const mw_pool_ops pool_ops = {iav_buf_get_free_size, iav_buf_alloc, iav_buf_free};
  // Handed over last, once buf_pool holds the id, because the three functions fail while it is 0.
  mw_mpl_set_iav_pool(&pool_ops);
  return 0;
}

// With raw given, *block is rounded up to a 32-byte boundary and *raw keeps the pool's own
// address, which is the one to free later. A block at 0x1004 gives *block 0x1020; the 32 extra
// bytes cover the at most 31 that are skipped. With raw null, *block is the pool address itself,
// with no alignment added. The call polls the pool and fails instead of waiting when there is no
// room.
int iav_buf_alloc(void** block, void** raw, uint32_t size) {
  VP blk = nullptr;
  uint32_t want = raw != nullptr ? size + 32u : size;
  // want < size catches the wrap of size + 32: a size of 0xfffffff0 would otherwise ask the pool
  // for just 0x10 bytes.
  if (block == nullptr || g_state.buf_pool == 0 || want < size || pget_mpl(g_state.buf_pool, want, &blk) != E_OK) {
    printk("ERR: get mpl from iav buffer");
    return -1;
  }
  if (raw != nullptr) {
    *raw = blk;
    auto a = reinterpret_cast<uintptr_t>(blk);
    *block = reinterpret_cast<void*>((a + 31u) & ~static_cast<uintptr_t>(31u));
  } else {
    *block = blk;
  }
  return 0;
}

// Takes the address the pool gave: the raw pointer of iav_buf_alloc if one was asked for, not the
// aligned block.
int iav_buf_free(void* block) {
  ER er = g_state.buf_pool != 0 ? rel_mpl(g_state.buf_pool, block) : E_NOEXS;
  if (er != E_OK) {
    printk("ERR: free align mpl from iav buffer %d", static_cast<int>(er));
    return -1;
  }
  return 0;
}

uint32_t iav_buf_get_free_size() {
  T_RMPL r;
  if (g_state.buf_pool == 0 || ref_mpl(g_state.buf_pool, &r) != E_OK) return 0;
  // The largest contiguous free block, so the sum of all free memory can be higher than this.
  return r.fblksz;
}

// ---- IAV objects ----------------------------------------------------------

namespace {

constexpr unsigned kObjs = 9;
// The value in a descriptor's size field that marks the end of the stream. It is no byte count, so
// it has to be tested before any pointer arithmetic with the size.
constexpr uint32_t kEos = BITS_INFO_EOS;

struct IAV_OBJ {
  uint32_t id;
  // bits_limit is the ring's last byte, not one past it. bits_wp and bits_rp hold the last byte
  // written and the last byte released, so the next byte is one further on, and equal pointers
  // mean an empty ring.
  uint32_t bits_len, bits_base, bits_limit, bits_wp, bits_rp;
  void *bits_block, *bits_raw;
  // Same convention in slots of 32 bytes: desc_wp and desc_rp point to the last byte of a slot, so
  // that slot starts 31 bytes lower.
  uint32_t desc_len, desc_base, desc_limit, desc_wp, desc_rp;
  void *desc_block, *desc_raw;
  uint32_t total_desc_count;
  // Descriptors committed and not yet removed. iavobj_commit_desc can raise it above
  // total_desc_count, which it reports; iavobj_put_desc refuses at that count.
  int32_t avail_desc_count;
  // 0 until a purpose is set. It decides which functions accept the object and which notification
  // record it uses.
  uint8_t purpose;
};

// The object with id n sits at index n - 1, and an id field of 0 marks a free slot.
IAV_OBJ objs[kObjs];
bool objs_cleared = false;
uint32_t bad_descs = 0;
IAVOBJ_SYNC sync_recs[6];  // purposes 1, 2, 4, 5, 6 and the shared one of 3, 11, 13

// The notification record of a purpose, or -1.
int sync_slot(uint8_t purpose) {
  switch (purpose) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    case 3:
    case 11:
    case 13: return 5;
    default: return -1;
  }
}

// The bit-rate monitor of the video encode object (under the CPU lock).
struct brate_monitor {
  uint8_t window_frames;
  // frames and total_bytes run from the last reset and give the average; window_frames and
  // window_bytes start again after each printed window.
  uint32_t frames;
  uint32_t window_bytes;
  uint64_t total_bytes;
} brate;

// An address outside DRAM reads as 0, and wr32 drops a write to one, so a bad descriptor address
// is not dereferenced.
uint32_t rd32(uint32_t bus) {
  const void* p = dram_ptr(bus);
  return p ? load_le32(p) : 0;
}
void wr32(uint32_t bus, uint32_t v) {
  if (void* p = dram_ptr(bus)) store_le32(p, v);
}
// The descriptor in the slot at bus (an empty one outside DRAM).
bits_info_t desc_at(uint32_t bus) {
  bits_info_t b{};
  // The descriptor is copied as eight consecutive 32-bit words, with frame_num as the first of
  // them.
  uint32_t* w = &b.frame_num;
  for (unsigned k = 0; k < 8; ++k) w[k] = rd32(bus + 4 * k);
  return b;
}

// Id check: the object of a valid id in use, else nullptr after the line.
IAV_OBJ* id_check(uint32_t id) {
  // Looks at the low byte alone and does not compare the slot's own id. slot_check is the stricter
  // one, and several callers run id_check after it has failed just for the printed line.
  const uint32_t low = id & 0xffu;
  if (low == 0 || low > kObjs) {
    printk("\nIAV INTERNAL ERROR: iavobj ID is invalid: %d", int(low));
    return nullptr;
  }
  return &objs[low - 1];
}
IAV_OBJ* slot_check(uint32_t id) {
  // The whole id must match the one stored in the slot. Deleting an object zeroes that field, so
  // its old id is refused until iavobj_create gives the slot out again.
  if (id == 0 || id > kObjs || objs[id - 1].id != id) return nullptr;
  return &objs[id - 1];
}

// p advanced by n bytes in [base, limit] (p = the last byte written).
uint32_t advance(uint32_t p, uint32_t n, uint32_t base, uint32_t limit) {
  // Example with the ring 0x1000 to 0x10ff: p = 0x10fe and n = 4 pass the limit, one byte still
  // fits before it, and the result is 0x1000 + 3 - 1 = 0x1002. The code wraps once, so n must not
  // exceed the ring length.
  if (p + n <= limit) return p + n;
  return base + (n - (limit - p)) - 1;
}
// Takes a pointer to the last byte of a slot and gives the first byte of the following one.
// Callers add 31 to turn the result back into a pointer of the desc_wp and desc_rp kind.
uint32_t next_desc(const IAV_OBJ& o, uint32_t p) { return p + 1 > o.desc_limit ? o.desc_base : p + 1; }

// A descriptor whose bytes are not wholly inside the bits ring.
bool outside(const IAV_OBJ& o, uint32_t start, uint32_t size) {
  // Start and size are tested, not the end: a frame may run past bits_limit and continue at
  // bits_base. A size of 0 counts as outside too.
  return o.bits_len == 0 || start < o.bits_base || start > o.bits_limit || size == 0 || size > o.bits_len;
}

}  // namespace

// An extended-use object belongs to neither side, so functions that also accept purpose 14 test
// for it separately.
bool iavobj_is_enc_side(uint8_t p) {
  return p == IAVOBJ_VIDEO_ENC || p == IAVOBJ_AUDIO_ENC || p == IAVOBJ_STILL || p == IAVOBJ_RAW ||
         p == IAVOBJ_CAVLC_IN || p == IAVOBJ_CAVLC_OUT;
}
bool iavobj_is_dec_side(uint8_t p) {
  return p == IAVOBJ_VIDEO_DEC || p == IAVOBJ_AUDIO_DEC || p == IAVOBJ_JPEG_DEC || p == IAVOBJ_VIDEO_DEC2;
}

// Takes the lowest free slot and gives it a bits ring from the IAV pool and a descriptor ring from
// get_align_buf. A ring that was not asked for or could not be allocated keeps length 0, and the
// id is returned all the same; the other functions use that 0 to recognise a missing ring. The
// result is 0 when desc_len is no multiple of 32 or no slot is free.
uint32_t iavobj_create(uint32_t bits_len, uint32_t desc_len) {
  if (desc_len % 32u) {
    printk("iavobj_create: desc_buf_len is not multiple of bits_info_t");
    return 0;
  }
  // Done once, before the first object. iavobj_reset clears the same tables and sets the flag, so
  // the clearing is not repeated after it.
  if (!objs_cleared) {
    memset(objs, 0, sizeof objs);
    memset(sync_recs, 0, sizeof sync_recs);
    objs_cleared = true;
  }
  IAV_OBJ* o = nullptr;
  for (unsigned i = 0; i < kObjs && !o; ++i)
    if (objs[i].id == 0) o = &objs[i];
  if (!o) return 0;
  memset(o, 0, sizeof *o);
  o->id = uint32_t(o - objs) + 1;
  if (bits_len == 0) {
    printk("bits buffer is zero or negative");
  } else if (iav_buf_alloc(&o->bits_block, &o->bits_raw, bits_len) == 0) {
    o->bits_len = bits_len;
    o->bits_base = dram_bus(o->bits_block);
    o->bits_limit = o->bits_base + bits_len - 1;
    // Both pointers on the last byte mean empty, with the next byte going to bits_base. With base
    // 0xC0100000 and length 0x1000, a first frame of 0x200 bytes moves bits_wp from 0xC0100FFF to
    // 0xC01001FF.
    o->bits_wp = o->bits_rp = o->bits_limit;
    printk("bits buffer addr = 0x%X", unsigned(o->bits_base));
  } else {
    printk("ERR: iavobj_create allocate bits buffer fail");
    o->bits_block = o->bits_raw = nullptr;
  }
  if (desc_len == 0) {
    printk("desc buffer is zero or negative");
  } else if (get_align_buf(&o->desc_block, &o->desc_raw, desc_len, 32, 2) == 0) {
    o->total_desc_count = desc_len / 32u;
    o->desc_len = desc_len;
    o->desc_base = dram_bus(o->desc_block);
    o->desc_limit = o->desc_base + desc_len - 1;
    o->desc_wp = o->desc_rp = o->desc_limit;
    // iavobj_peek_next_frame answers with the slot at desc_rp when too little is waiting. In a new
    // ring that is the last slot, which therefore has to read as size 0.
    memset(o->desc_block, 0, desc_len);
    printk("desc buffer addr = 0x%X", unsigned(o->desc_base));
  } else {
    printk("ERR: iavobj_create allocate desc buffer fail");
    o->desc_block = o->desc_raw = nullptr;
  }
  o->purpose = 0;
  return o->id;
}

// The still session of the DSP's JPEG object still running (its muxer
// gave up waiting for the end marker while the capture was held): the DSP
// would write the session's end into the rings about to be freed, so the
// session ends first, and the rings go once the encoder is idle.
static void end_jpeg_session(uint32_t id) {
  // Acts just for the recorded stills object, and just while the encoder is in RJPEG_MODE and not
  // idle. Any other object is deleted without a wait.
  if (g_state.jpeg_id != id || iav_get_enc_op_mode() != RJPEG_MODE || iav_get_enc_state() == ENC_IDLE_STATE) return;
  printk("iavobj_delete: the still session still runs, stopped first");
  iav_jpeg_stop();
  // Polls once a millisecond and gives up after 1500 rounds, so the delete cannot hang on an
  // encoder that stays busy.
  for (int ms = 0; iav_get_enc_state() != ENC_IDLE_STATE && ms < 1500; ++ms) dly_tsk(1);
}

// Order matters: a running still session ends first, then the rings are freed, then the module's
// references to the object are dropped, and the slot is zeroed last because the steps before it
// still need its purpose and id.
int iavobj_delete(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o) {
    printk("ERR: Invalid IAV object");
    printk("ERR: iavobj delete API");
    return -1;
  }
  end_jpeg_session(id);
  if (o->bits_raw && iav_buf_free(o->bits_raw) != 0) {
    printk("Free bits buffer error");
    return -1;
  }
  // Cleared at once, so that a second delete after a failed release of the descriptor ring does
  // not free the bits ring twice.
  o->bits_raw = nullptr;
  if (o->desc_raw && rel_align_buf(o->desc_raw, 2) != 0) {
    printk("Free desc buffer error");
    return -1;
  }
  if (o->purpose == 1 && g_state.video_id == o->id) {
    g_state.video_id = 0;
    iav_set_enc_frames_consumer(nullptr);
  }
  if ((g_state.dec_id == o->id || g_state.dec2_id == o->id)) {
    if (g_state.dec_id == o->id) g_state.dec_id = 0;
    if (g_state.dec2_id == o->id) g_state.dec2_id = 0;
    // The two decode inputs share one consumer, so it is withdrawn when the second of them has
    // gone.
    if (!g_state.dec_id && !g_state.dec2_id) iav_set_dec_bits_consumer(nullptr, 0, 0);
  }
  if (o->purpose == IAVOBJ_EXT && g_state.ext_count > 0) --g_state.ext_count;
  if (g_state.jpeg_id == o->id) {
    g_state.jpeg_id = 0;
    iav_set_jpeg_frames_consumer(nullptr);
  }
  // Zeroing the id both frees the slot for iavobj_create and makes slot_check refuse the old id.
  memset(o, 0, sizeof *o);
  return 0;
}

// The message side's new frames of a period in an object: each is one
// descriptor. Gives the end-of-stream descriptors among them.
static uint32_t commit_frames(uint32_t id, uint32_t frames) {
  IAV_OBJ* o = slot_check(id);
  if (!o || o->desc_len == 0) return 0;
  uint32_t eos = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // Read ahead of the commit, while desc_wp still points to the slot before the new one;
    // iavobj_commit_desc then moves it on.
    const uint32_t d = next_desc(*o, o->desc_wp);
    if (desc_at(d).eos()) ++eos;
    iavobj_commit_desc(id);
  }
  return eos;
}
// The id is looked up at each call, so the frames go to the object that has the purpose now. With
// none recorded the id is 0, slot_check refuses it and the count is 0.
static uint32_t commit_video_frames(uint32_t frames) { return commit_frames(g_state.video_id, frames); }
static uint32_t commit_jpeg_frames(uint32_t frames) { return commit_frames(g_state.jpeg_id, frames); }

// The DSP has consumed the decode input up to pos (ARM address of the last
// byte it took): the bytes from the read pointer up to pos are released in
// the object whose ring holds pos, never more than were written.
static void release_dec_bits(uint32_t pos) {
  for (uint32_t id : {g_state.dec_id, g_state.dec2_id}) {
    IAV_OBJ* o = slot_check(id);
    if (!o || o->bits_len == 0 || pos < o->bits_base || pos > o->bits_limit) continue;
    // Both pointers are copied under one lock so that they belong to the same moment.
    loc_cpu();
    const uint32_t rp = o->bits_rp, wp = o->bits_wp;
    unl_cpu();
    // Distance in ring order. With base 0x1000, length 0x100, rp 0x10f0 and pos 0x100f it is
    // 0x100f + 0x100 - 0x10f0 = 31 bytes: 15 up to the limit and 16 from the base.
    const uint32_t n = pos >= rp ? pos - rp : pos + o->bits_len - rp;
    const uint32_t written = wp >= rp ? wp - rp : wp + o->bits_len - rp;
    // n is 0 when the same position is reported again. A position beyond the written bytes is
    // ignored altogether, not cut down to what was written.
    if (n && n <= written) iavobj_update_bits_rp(id, n);
    return;
  }
}

int iavobj_set_purpose(uint8_t purpose, uint32_t id) {
  IAV_OBJ* o = id_check(id);
  if (!o) return -1;
  o->purpose = purpose;
  if (purpose == 0 || purpose > 14) {
    printk("ERR: error mode");
    return -1;
  }
  // The object set last takes over the role: its id replaces the recorded one, and the consumer
  // follows the recorded id.
  if (purpose == 1) {
    g_state.video_id = o->id;
    iav_set_enc_frames_consumer(commit_video_frames);
  }
  if (purpose == 3) {
    g_state.jpeg_id = o->id;
    iav_set_jpeg_frames_consumer(commit_jpeg_frames);
  }
  if (purpose == 4 || purpose == 10) {
    (purpose == 4 ? g_state.dec_id : g_state.dec2_id) = o->id;
    // One consumer serves both decode inputs, and release_dec_bits finds the right object by
    // address. The bounds passed here are those of the object set last.
    iav_set_dec_bits_consumer(release_dec_bits, o->bits_base, o->bits_len);
  }
  return 0;
}

// Defines a getter that returns one field of an object. If iav_standin_calls has an entry of the
// same name, that entry answers and the id is not checked here. For an invalid id the address
// getters give 0 and the length getters 0xffffffff.
#define IAVOBJ_GETTER(name, field, bad)                              \
  std::uint32_t name(std::uint32_t id) {                             \
    if (iav_standin_calls.name) return iav_standin_calls.name(id);   \
    const IAV_OBJ* o = slot_check(id);                               \
    if (!o) {                                                        \
      printk("ERR: Invalid iav obj in " #name ", id = %d", int(id)); \
      return bad;                                                    \
    }                                                                \
    return o->field;                                                 \
  }
IAVOBJ_GETTER(get_bitbuffer_base, bits_base, 0)
IAVOBJ_GETTER(get_bitbuffer_limit, bits_limit, 0)
IAVOBJ_GETTER(get_bitsbuffer_length, bits_len, uint32_t(-1))
IAVOBJ_GETTER(get_descbuffer_base, desc_base, 0)
IAVOBJ_GETTER(get_descbuffer_limit, desc_limit, 0)
IAVOBJ_GETTER(get_descbuffer_length, desc_len, uint32_t(-1))
#undef IAVOBJ_GETTER

// The DSP reported one more descriptor. Its bytes must lie in the bits
// ring: a descriptor whose start or size points outside is dropped (made a
// descriptor without bytes, w2 0xffffffff and size 0, which moves no
// pointer, is never copied and is passed over by the peek) and counted in
// iavobj_bad_desc_count.
void iavobj_commit_desc(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o || o->desc_len == 0) return;
  // The slot, the pointers, the count and the monitor's sums change as one step under the CPU
  // lock.
  loc_cpu();
  const uint32_t d = next_desc(*o, o->desc_wp);
  const bits_info_t b = desc_at(d);
  const uint32_t start = b.arm_start(), w3 = b.info, size = b.size();
  // An end-of-stream descriptor is let through, since its size field holds the marker and not a
  // length.
  if (!b.eos() && outside(*o, start, size)) {
    wr32(d + 8, 0xffffffffu);
    wr32(d + 12, w3 & 0xffu);
    // A dropped descriptor still takes its slot and is still counted, which keeps desc_wp in step
    // with the slots being filled. bits_wp stays as it was.
    o->desc_wp = d + 31;
    ++o->avail_desc_count;
    ++bad_descs;
    unl_cpu();
    printk("ERR: iav obj_id %d descriptor outside its ring dropped (start 0x%x, size %u)", int(id), unsigned(start),
           unsigned(size));
    return;
  }
  o->desc_wp = d + 31;
  // The count is the one before this descriptor, so the pointers meet here when the last free slot
  // is taken: with 4 slots, at the fourth unread descriptor. It is reported, and the descriptor is
  // still committed.
  if (o->desc_wp == o->desc_rp && o->avail_desc_count > 0) {
    if (o->purpose == 1)
      printk("ERR: video encode desc buffer overlap at 0x%x", unsigned(o->desc_rp));
    else
      printk("ERR: iav obj_id %d desc buffer overlap at 0x%x", int(id), unsigned(o->desc_rp));
  }
  // Carries a finished window's bit count out of the locked part, so that its line is printed
  // after unl_cpu.
  uint32_t window_bits = 0;
  if (size != kEos && o->purpose == 1) {
    const uint8_t flags = iav_dbg_brate_flags();
    // Flag bit 0 feeds the long-term average with every frame that is not an end of stream. Bit 1
    // feeds the window, which takes only frames whose type, the low three bits of the info word,
    // is 1 to 4.
    if (flags & 1u) {
      ++brate.frames;
      brate.total_bytes += size;
    }
    const uint32_t type = w3 & 7u;
    if (flags & 2u && type >= 1 && type <= 4) {
      ++brate.window_frames;
      brate.window_bytes += size;
      if (brate.window_frames == iav_dbg_brate_frames()) {
        // The sum of the window in bits, not divided by time: frames of 125000 bytes together
        // print 1000000. It is a rate per second if the window holds one second of frames.
        window_bits = brate.window_bytes * 8u;
        brate.window_frames = 0;
        brate.window_bytes = 0;
      }
    }
  }
  if (size != kEos) {
    const uint32_t old_wp = o->bits_wp;
    // Placed from the frame's own start and not from the old pointer, so unused bytes between two
    // frames cause no drift. For a start at bits_base the byte before it is bits_limit: in the
    // ring 0x1000 to 0x10ff, start 0x1000 and size 0x20 give 0x101f.
    o->bits_wp = advance(start - 1 < o->bits_base ? o->bits_limit : start - 1, size, o->bits_base, o->bits_limit);
    const bool wrap = o->bits_wp < start;
    const uint32_t rp = o->bits_rp;
    // The read pointer must not lie among the bytes just written. In the ring 0x1000 to 0x10ff a
    // frame at 0x10f0 of size 0x20 ends at 0x100f, so rp has to be from 0x100f to 0x10ef. With no
    // descriptor waiting its place does not matter. A failed test is printed and the frame stays
    // committed.
    const bool ok = o->bits_wp == old_wp || o->avail_desc_count == 0 ||
                    (!wrap ? (rp < start || rp >= o->bits_wp) : (rp >= o->bits_wp && rp < start));
    if (!ok) {
      if (o->purpose == 1)
        printk("ERR: video encode bits buffer overlap");
      else
        printk("ERR: iav obj_id %d bits buffer overlap", int(id));
    }
  }
  ++o->avail_desc_count;
  const bool over = uint32_t(o->avail_desc_count) > o->total_desc_count;
  unl_cpu();
  if (window_bits) printk("bit rate %d", int(window_bits));
  if (over) printk("ERR: video encode desc buffer overlap, avail_desc_count %d", int(o->avail_desc_count));
}

void iav_brate_monitor_reset() {
  if (iav_dbg_brate_flags() == 0) return;
  loc_cpu();
  brate = brate_monitor{};
  unl_cpu();
  printk("bit rate monitor reset");
}

void iav_brate_monitor_report() {
  // Copied under the lock, so that a commit cannot change the 64-bit total or the frame count
  // between the two reads.
  loc_cpu();
  const uint32_t frames = brate.frames;
  const uint64_t total = brate.total_bytes;
  unl_cpu();
  if (frames == 0) {
    printk("brate monitor not enabled");
    return;
  }
  // Frame rate from the encode's rate code, as a fraction.
  uint64_t num, den;
  // Codes 0 to 5 stand for fixed rates kept as fractions: 0 and 3 are 59.94, 1 is 29.97, 2 is
  // 19.98, 4 is 7.5 and 5 is 12.5 frames a second. Any other code is itself the whole number of
  // frames a second.
  switch (const uint32_t c = iav_get_frame_rate_code()) {
    case 0:
    case 3: num = 60000, den = 1001; break;
    case 1: num = 30000, den = 1001; break;
    case 2: num = 20000, den = 1001; break;
    case 4: num = 15, den = 2; break;
    case 5: num = 25, den = 2; break;
    default: num = c, den = 1; break;
  }
  // Multiplies before dividing to keep precision in integers. With 1000000 bytes in 60 frames at
  // code 1: 8000000 * 30000 / 60 / 1001 = 3996003 bits a second.
  printk("average bit rate: %lld", (long long)(total * 8u * num / frames / den));
}

int iavobj_dump(uint8_t purpose) {
  for (const IAV_OBJ& o : objs) {
    if (o.id == 0 || o.purpose != purpose) continue;
    printk("IAV object: ");
    printk("ID \t\t = 0x%X", unsigned(o.id));
    printk("Purpose          = 0x%X", unsigned(o.purpose));
    printk("Bit buf len   \t = 0x%X", unsigned(o.bits_len));
    printk("Bit buf base  \t = 0x%X", unsigned(o.bits_base));
    printk("Bit buf lim   \t = 0x%X", unsigned(o.bits_limit));
    printk("Bit buf wp    \t = 0x%X", unsigned(o.bits_wp));
    printk("Bit buf rp    \t = 0x%X", unsigned(o.bits_rp));
    printk("Desc buf len  \t = 0x%X", unsigned(o.desc_len));
    printk("Desc buf base \t = 0x%X", unsigned(o.desc_base));
    printk("Desc buf lim \t = 0x%X", unsigned(o.desc_limit));
    printk("Desc buf wp   \t = 0x%X", unsigned(o.desc_wp));
    printk("Desc buf rp   \t = 0x%X", unsigned(o.desc_rp));
    printk("total_desc_count = 0x%X", unsigned(o.total_desc_count));
    printk("avail_desc_count = 0x%X", unsigned(o.avail_desc_count));
    // The notification record: purpose 13 shares the video record.
    const uint8_t rp = o.purpose == 13 ? 1 : o.purpose;
    // iavobj_sync_of also refreshes the threshold fields printed below. Its other callers get the
    // same shared record.
    const IAVOBJ_SYNC* r = rp >= 1 && rp <= 6 ? iavobj_sync_of(rp) : nullptr;
    if (r && (r->memout_type == IAVOBJ_TYPE_BITS_BUF_SIZE || r->memout_type == IAVOBJ_TYPE_DESC_BUF_NUM)) {
      printk("Sync parameters: ");
      printk("frame_thres's mail box ID  = 0x%X", unsigned(r->thresh_queue));
      printk("frame_thres's frames       = %d", int(r->thresh));
      printk("mem_runout's  mail box ID  = 0x%X", unsigned(r->memout_queue));
      printk("mem_runout's  type         = %s",
             r->memout_type == IAVOBJ_TYPE_BITS_BUF_SIZE ? "TYPE_BITS_BUF_SIZE" : "TYPE_DESC_BUF_NUM");
      printk("mem_runout's  param        = 0x%x", unsigned(r->memout_param));
    }
  }
  return 0;
}

uint32_t iavobj_bad_desc_count() { return bad_descs; }

// Gives the address of the n-th unread descriptor without consuming anything. If fewer than n are
// waiting, the result is the slot consumed last, whose size field is 0, so a caller must test the
// size and not just the return value. IAVOBJ_PEEK_REFUSED means a bad object or n = 0.
uint32_t iavobj_peek_next_frame(uint32_t id, uint32_t n) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !(iavobj_is_enc_side(o->purpose) || o->purpose == 14) || o->desc_len == 0 || n == 0) {
    if (o == nullptr) id_check(id);
    printk("ERR: iavobj peek next frame API");
    return IAVOBJ_PEEK_REFUSED;
  }
  loc_cpu();
  const int32_t avail = o->avail_desc_count;
  const uint32_t rp = o->desc_rp;
  unl_cpu();
  // Keeps the walk within one round of the ring. frame_peek tests n itself afterwards, because
  // this limit hides an n that is too large.
  if (n > o->total_desc_count) n = o->total_desc_count;
  if (avail < int32_t(n)) return rp - 31;  // the last consumed slot (size 0)
  // Dropped descriptors at the head are removed here.
  const uint32_t head = next_desc(*o, rp);
  const bits_info_t h = desc_at(head);
  if (h.start == BITS_INFO_NO_BYTES && h.empty()) {
    iavobj_remove_next_frame(id);
    // Each round has taken one descriptor away, so the recursion ends at a usable head or when
    // fewer than n are left. Just the head is tested; a dropped descriptor further on still counts
    // as one of the n.
    return iavobj_peek_next_frame(id, n);
  }
  uint32_t slot = rp;
  // With desc_rp at desc_limit and n = 2, slot goes to desc_base + 31 and then desc_base + 63, and
  // the result is desc_base + 32, the second slot.
  for (uint32_t i = 0; i < n; ++i) slot = next_desc(*o, slot) + 31;
  return slot - 31;
}

// Puts a descriptor built by the ARM into the next slot, and refuses when the ring is full. It
// leaves bits_wp alone; the bytes are accounted for through iavobj_update_bits_wp.
int iavobj_put_desc(uint32_t id, const uint32_t desc[8]) {
  IAV_OBJ* o = slot_check(id);
  if (!o || o->desc_len == 0 || !desc) {
    printk("ERR: iavobj put desc API");
    return -1;
  }
  loc_cpu();
  if (o->avail_desc_count >= int32_t(o->total_desc_count)) {
    unl_cpu();
    printk("ERR: iav obj_id %d desc buffer full", int(id));
    return -1;
  }
  const uint32_t d = next_desc(*o, o->desc_wp);
  for (unsigned i = 0; i < 8; ++i)
    if (i != 3) wr32(d + 4 * i, desc[i]);
  // A reader takes a slot with size 0 as empty, so the other seven words have to be in place
  // before this one.
  wr32(d + 12, desc[3]);  // the size last
  o->desc_wp = d + 31;
  ++o->avail_desc_count;
  unl_cpu();
  return 0;
}

namespace {

struct FrameThresh {
  int16_t queue;
  uint32_t frames;
};
FrameThresh thresh[6];  // purposes 1, 2, 4, 5, 6, and 3/11/13

// Has to give the same slots as sync_slot, because iavobj_sync_of joins the two records of one
// purpose. Purposes 3, 11 and 13 share a slot, so setting a threshold for one replaces that of the
// others.
int thresh_slot(uint8_t purpose) {
  switch (purpose) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    case 3:
    case 11:
    case 13: return 5;
    default: return -1;
  }
}

}  // namespace

// Clears the bookkeeping and frees nothing: blocks still held are not returned to their pools.
// buf_pool becomes 0 as well, so iav_buf_pool_init has to run again before a bits ring can be
// allocated.
void iavobj_reset() {
  g_state = IAVOBJ_STATE{};
  memset(objs, 0, sizeof objs);
  memset(sync_recs, 0, sizeof sync_recs);
  objs_cleared = true;
  bad_descs = 0;
  brate = brate_monitor{};
  memset(thresh, 0, sizeof thresh);
}

void iavobj_set_audio_thresh_hook(iavobj_audio_thresh_fn fn) { audio_thresh_hook = fn; }

// The purpose selects the record, so it has to be set before the threshold. An object without one
// is refused with its own message.
int iavobj_set_frame_thresh(int16_t queue, uint32_t id, uint32_t frames) {
  const IAV_OBJ* o = slot_check(id);
  if (o && o->purpose == 0) {
    printk("IAV API ERROR: please set_iav_mode first.");
    return -1;
  }
  const int k = o ? thresh_slot(o->purpose) : -1;
  if (k < 0) {
    printk("IAV API ERROR: in 'iavobj_set_frame_thresh'");
    return -1;
  }
  loc_cpu();
  // Queue and frame count change together under the lock, so iavobj_get_frame_thresh cannot return
  // a mixed pair.
  thresh[k] = {queue, frames};
  unl_cpu();
  // The audio encoder reports its coded frames to the same queue.
  if (o->purpose == 2 && audio_thresh_hook != nullptr) audio_thresh_hook(static_cast<uint32_t>(queue), frames);
  return 0;
}

int iavobj_clr_frame_thresh(uint32_t id) {
  const IAV_OBJ* o = slot_check(id);
  if (o && o->purpose == 0) return 0;  // nothing was set
  const int k = o ? thresh_slot(o->purpose) : -1;
  if (k < 0) {
    printk("IAV API ERROR: in 'iavobj_clr_frame_thresh'");
    return -1;
  }
  loc_cpu();
  thresh[k] = {0, 0};
  unl_cpu();
  return 0;
}

// Either output may be null. A purpose that has a slot but no threshold set gives 0 for both.
int iavobj_get_frame_thresh(uint8_t purpose, int16_t* queue, uint32_t* frames) {
  const int k = thresh_slot(purpose);
  if (k < 0) return -1;
  loc_cpu();
  if (queue) *queue = thresh[k].queue;
  if (frames) *frames = thresh[k].frames;
  unl_cpu();
  return 0;
}

// Empties both rings by putting the pointers back to their starting position. The descriptors are
// zeroed so that no old size can be read from a slot; the bytes of the bits ring stay.
int iavobj_flush(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o) {
    id_check(id);
    printk("ERR: iavobj flush buffer API");
    return -1;
  }
  loc_cpu();
  o->bits_wp = o->bits_rp = o->bits_limit;
  o->desc_wp = o->desc_rp = o->desc_limit;
  o->avail_desc_count = 0;
  if (o->desc_len) memset(dram_ptr(o->desc_base), 0, o->desc_len);
  unl_cpu();
  // For purposes 4 and 10 this registers release_dec_bits with the ring's bounds again. For 6 it
  // just stores the same purpose.
  if (o->purpose == 4 || o->purpose == 6 || o->purpose == 10) iavobj_set_purpose(o->purpose, id);
  return 0;
}

// Consumes the oldest descriptor and releases its bytes. b is a copy made before the slot's size
// is cleared, so the size and start used below are still the frame's own.
int iavobj_remove_next_frame(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !(iavobj_is_enc_side(o->purpose) || o->purpose == 14)) {
    if (o == nullptr) id_check(id);
    printk("ERR: iavobj remove next frame API");
    return -1;
  }
  loc_cpu();
  if (o->avail_desc_count <= 0) {
    unl_cpu();
    printk("iavobj[%d]: No frame to be removed", int(id) - 1);
    return -1;
  }
  --o->avail_desc_count;
  const uint32_t d = next_desc(*o, o->desc_rp);
  o->desc_rp = d + 31;
  const bits_info_t b = desc_at(d);
  // An audio encode frame takes a whole slot of the fixed frame size.
  const uint32_t size = o->purpose == 2 && !b.eos() ? g_state.audio_frame[0] : b.size();
  // Clears the size and keeps the low eight bits. This slot is now the one iavobj_peek_next_frame
  // returns when nothing is waiting, so it must read as empty.
  wr32(d + 12, b.info & 0xffu);
  if (o->purpose != 11 && size != kEos && size != 0) {
    const uint32_t start = b.arm_start();
    // Moves to the last byte of this frame, counted from its start, which also releases any unused
    // bytes in front of it.
    o->bits_rp = advance(start - 1 < o->bits_base ? o->bits_limit : start - 1, size, o->bits_base, o->bits_limit);
  }
  // A CAVLC output frame of the coded stream, with one stream running: the
  // video object's bytes it was coded from are released with it.
  const uint8_t filter = iav_cavlc_get_filter();
  if (o->purpose == IAVOBJ_CAVLC_OUT && filter != 0xff && b.stream_index() == filter &&
      iav_get_started_streams() == 1) {
    // Taken from iav_cavlc_take_pending under the same lock as the removal, and applied to the
    // purpose 1 object if it still exists and has a bits ring.
    const uint32_t pending = iav_cavlc_take_pending();
    IAV_OBJ* v = slot_check(g_state.video_id);
    if (pending && v && v->bits_len) v->bits_rp = advance(v->bits_rp, pending, v->bits_base, v->bits_limit);
  }
  unl_cpu();
  return 0;
}

namespace {

// p moved back by n bytes in [base, limit].
uint32_t retreat(uint32_t p, uint32_t n, uint32_t base, uint32_t limit) {
  // The reverse of advance: in the ring 0x1000 to 0x10ff, p = 0x1002 and n = 4 give 0x10fe. Adding
  // len before the subtraction keeps the unsigned value from going below 0.
  const uint32_t len = limit - base + 1;
  return base + (p - base + len - n % len) % len;
}

// Copies size bytes of the bits ring from src to dst (dst at or above src
// in ring order), last byte first, in runs that cross neither ring's end.
void move_ring_bytes(const IAV_OBJ& o, uint32_t src, uint32_t dst, uint32_t size) {
  // In the ring 0x1000 to 0x10ff, moving 32 bytes from 0x10f0 to 0x10f8 takes three runs. 16 bytes
  // go from 0x1000 to 0x1008, then 8 from 0x10f8 to 0x1000, then 8 from 0x10f0 to 0x10f8. Working
  // from the end keeps source bytes from being overwritten before they are copied.
  uint32_t left = size;
  while (left) {
    const uint32_t s_end = advance(retreat(src, 1, o.bits_base, o.bits_limit), left, o.bits_base, o.bits_limit);
    const uint32_t d_end = advance(retreat(dst, 1, o.bits_base, o.bits_limit), left, o.bits_base, o.bits_limit);
    uint32_t run = left;
    if (run > s_end - o.bits_base + 1) run = s_end - o.bits_base + 1;
    if (run > d_end - o.bits_base + 1) run = d_end - o.bits_base + 1;
    // memmove and not memcpy, since source and target of a run overlap when the distance moved is
    // shorter than the run.
    memmove(dram_ptr(d_end - run + 1), dram_ptr(s_end - run + 1), run);
    // To memory: the consumer's peek invalidates the cache over the frame.
    clean_d_cache(d_end - run + 1, run);
    left -= run;
  }
}

// A frame the drop keeps: stream flags set, a still picture in the
// stream, or the end of the stream.
bool keep_frame(uint32_t d) {
  const bits_info_t b = desc_at(d);
  return b.stream_flags() != 0 || b.still() || b.eos();
}

}  // namespace

// Drops the unread frames from the oldest up to the slot holding last_desc, except those
// keep_frame wants. Kept frames are packed upwards against the newest end, descriptors and bytes
// alike, so that the read pointers can simply move up below them. With slots 0 to 4 walked and 1
// and 3 kept, 3 moves to slot 4 and 1 to slot 3, desc_rp ends on slot 2, and the count falls by 3.
int iavobj_drop_frames(uint32_t id, uint32_t last_desc) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_enc_side(o->purpose) || o->desc_len == 0) {
    if (o == nullptr) id_check(id);
    printk("ERR: iavobj remove next frame API");
    return -1;
  }
  loc_cpu();
  const int32_t avail = o->avail_desc_count;
  const uint32_t first = next_desc(*o, o->desc_rp);
  unl_cpu();
  if (last_desc < o->desc_base || last_desc > o->desc_limit) {
    printk("ERR: iavobj remove next frame API");
    return -1;
  }
  // last_desc may be any address inside a slot; it is rounded down to the slot's start, so
  // desc_base + 0x47 becomes desc_base + 0x40.
  const uint32_t last = o->desc_base + (last_desc - o->desc_base) / 32 * 32;
  // Number of slots from first to last, both included. With 8 slots, first in slot 6 and last in
  // slot 1 it is 8 - 5 + 1 = 4: slots 6, 7, 0 and 1.
  const uint32_t n = last >= first ? (last - first) / 32 + 1 : o->total_desc_count - (first - last) / 32 + 1;
  if (avail <= 0 || n > uint32_t(avail)) {
    printk("ERR: iavobj remove next frame API");
    return -1;
  }
  auto prev_slot = [o](uint32_t d) { return d == o->desc_base ? o->desc_limit - 31 : d - 32; };
  const bool move_bytes = o->purpose != IAVOBJ_CAVLC_OUT && o->bits_len != 0;
  // The last byte of the newest walked frame with bytes: released when no
  // kept frame has bytes.
  bool have_release = false;
  uint32_t release_end = 0;
  // Runs from the newest slot to the oldest and stops at the first frame that has bytes, because
  // its end covers the older frames too.
  for (uint32_t i = 0, d = last; i < n && move_bytes && !have_release; ++i, d = prev_slot(d)) {
    const bits_info_t b = desc_at(d);
    const uint32_t w2 = b.start, size = b.size();
    if (!b.has_frame() || w2 == BITS_INFO_NO_BYTES) continue;
    release_end = advance(retreat(w2 | 0xc0000000u, 1, o->bits_base, o->bits_limit), size, o->bits_base, o->bits_limit);
    have_release = true;
  }
  // src visits each slot from newest to oldest, while dst steps back only after a kept frame. dst
  // is therefore never older than src, and no slot is overwritten before it has been read.
  uint32_t src = last, dst = last;
  uint32_t kept = 0, lowest_start = 0;
  bool have_top = false;
  for (uint32_t i = 0; i < n; ++i, src = prev_slot(src)) {
    if (!keep_frame(src)) continue;
    bits_info_t w = desc_at(src);
    const uint32_t size = w.size();
    const bool bytes = move_bytes && size != kEos && size != 0 && w.start != BITS_INFO_NO_BYTES;
    if (bytes) {
      const uint32_t start = w.arm_start();
      if (!have_top) {
        // The newest kept frame stays where it is and sets the top.
        lowest_start = start;
        have_top = true;
      } else {
        // Places the frame so that it ends just below the one kept before it. With lowest_start
        // 0x1080 and a size of 0x30 it goes to 0x1050 and fills up to 0x107f.
        const uint32_t to = retreat(lowest_start, size, o->bits_base, o->bits_limit);
        if (to != start) move_ring_bytes(*o, start, to, size);
        w.start = to & 0x3fffffffu;  // the DSP form, as the DSP wrote it
        lowest_start = to;
      }
    }
    if (dst != src)
      for (unsigned k = 0; k < 8; ++k) wr32(dst + 4 * k, w.words()[k]);
    else if (bytes)
      wr32(dst + 8, w.start);
    dst = prev_slot(dst);
    ++kept;
  }
  // The slots freed at the bottom hold no frame any more.
  for (uint32_t i = kept, d = dst; i < n; ++i, d = prev_slot(d)) wr32(d + 12, rd32(d + 12) & 0xffu);
  const uint32_t dropped = n - kept;
  loc_cpu();
  // dst is the slot below the oldest kept frame, and it now counts as consumed last. With nothing
  // kept it is still last, so the whole run is gone; with everything kept desc_rp does not change.
  o->desc_rp = dst + 31;
  // The next byte to read becomes the first one of the oldest kept frame. If neither a kept nor a
  // dropped frame had bytes, bits_rp stays.
  if (have_top)
    o->bits_rp = retreat(lowest_start, 1, o->bits_base, o->bits_limit);
  else if (have_release)
    o->bits_rp = release_end;
  // Subtracted, not set from avail: the walk ran without the lock, and descriptors committed
  // meanwhile must stay counted.
  o->avail_desc_count -= int32_t(dropped);
  unl_cpu();
  return 0;
}

uint32_t iavobj_check_unsaved_size(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_enc_side(o->purpose)) {
    printk("ERR: check unsaved encoded data size API");
    return uint32_t(-1);
  }
  loc_cpu();
  // The unsigned difference, corrected by the ring length after a wrap: wp 0x100f, rp 0x10ef and
  // length 0x100 give 0x20. Equal pointers give 0.
  uint32_t n = o->bits_wp - o->bits_rp;
  if (o->bits_wp < o->bits_rp) n += o->bits_len;
  unl_cpu();
  return n;
}

int32_t iavobj_get_avail_desc_count(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !(iavobj_is_enc_side(o->purpose) || o->purpose == 4 || o->purpose == 5)) {
    printk("ERR: check avail desc info API");
    return -1;
  }
  loc_cpu();
  const int32_t n = o->avail_desc_count;
  unl_cpu();
  return n;
}

// ---- decode side: the ARM feeds, the DSP consumes ------------------------------

int iavobj_set_audio_frame_size(uint32_t dsp_mode, uint32_t size) {
  // DSP modes 0 and 5 set the encode side's size, 1 and 6 the decode side's. Other modes are
  // refused and change nothing.
  if (dsp_mode == 0 || dsp_mode == 5) {
    g_state.audio_frame[0] = size;
  } else if (dsp_mode == 1 || dsp_mode == 6) {
    g_state.audio_frame[1] = size;
  } else {
    printk("ERR: UNKNOWN DSP MODE");
    return -1;
  }
  return 0;
}

uint32_t iavobj_get_audio_frame_size(uint32_t side) { return g_state.audio_frame[side ? 1 : 0]; }

// The two write pointers, the two read pointers and the count are handed out as addresses inside
// the object, not as copies. They show its live state and must not be used after iavobj_delete,
// when the slot may belong to another object.
bool iavobj_rings_of(uint32_t id, iavobj_rings* out) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !out) return false;
  *out = iavobj_rings{o->purpose,   o->bits_len,   o->bits_base,        o->bits_limit, o->desc_len,
                      o->desc_base, o->desc_limit, o->total_desc_count, &o->bits_wp,   &o->bits_rp,
                      &o->desc_wp,  &o->desc_rp,   &o->avail_desc_count};
  return true;
}

uint32_t get_bitsbuffer_wp(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o) {
    printk("ERR: Invalid iav obj in get_bitsbuffer_wp, id = %d", int(id));
    return 0;
  }
  // The last byte written, not the next free one; get_bitsbuffer_rp, in contrast, gives the next
  // byte to read.
  return o->bits_wp;
}

// Called after the caller has placed size bytes behind the write pointer: it makes them part of
// the ring. The bytes themselves are not touched here.
int iavobj_update_bits_wp(uint32_t id, uint32_t size) {
  IAV_OBJ* o = slot_check(id);
  if (!o ||
      !(iavobj_is_dec_side(o->purpose) || o->purpose == 1 || o->purpose == 12 || o->purpose == 13 ||
        o->purpose == 14) ||
      o->bits_len == 0) {
    if (!o) id_check(id);
    printk("ERR: update bits buffer wp API");
    return -1;
  }
  if (size == 0) {
    printk("copy bits size is zero");
    return -1;
  }
  // The first of the new bytes, which is where the cache cleaning has to begin.
  const uint32_t from = o->bits_wp == o->bits_limit ? o->bits_base : o->bits_wp + 1;
  if (o->purpose == 4 || o->purpose == 6 || o->purpose == 10 || o->purpose == 14) {
    // The DSP reads the bytes from memory.
    const uint32_t first = size <= o->bits_limit - from + 1 ? size : o->bits_limit - from + 1;
    // Done before bits_wp moves, so the new pointer does not cover bytes still held in the cache.
    // A wrapped block takes two calls: with bits_limit 0x10ff, from 0x10f0 and size 0x30, 0x10
    // bytes are cleaned here and 0x20 from bits_base.
    clean_d_cache(from, first);
    if (first < size) clean_d_cache(o->bits_base, size - first);
  }
  loc_cpu();
  o->bits_wp = advance(o->bits_wp, size, o->bits_base, o->bits_limit);
  unl_cpu();
  return 0;
}

// Releases n bytes of a decode-side or extended-use ring. n is not compared with the bytes
// written; release_dec_bits makes that comparison before it calls.
int iavobj_update_bits_rp(uint32_t id, uint32_t n) {
  IAV_OBJ* o = slot_check(id);
  if (!o) {
    id_check(id);
    return -1;
  }
  if (!(iavobj_is_dec_side(o->purpose) || o->purpose == 14)) return -1;
  if (n == 0) {
    printk("dsp update bits size is zero");
    return -1;
  }
  loc_cpu();
  o->bits_rp = advance(o->bits_rp, n, o->bits_base, o->bits_limit);
  unl_cpu();
  return 0;
}

uint32_t iavobj_query_bits_space(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_dec_side(o->purpose)) {
    if (!o) id_check(id);
    printk("ERR: iavobj query bits space API");
    return 0;
  }
  loc_cpu();
  const uint32_t rp = o->bits_rp;
  unl_cpu();
  const uint32_t wp = o->bits_wp;
  const uint32_t free = wp > rp ? o->bits_len + rp - wp : rp - wp;
  // Holds back 32 bytes, so that a writer who fills the reported space cannot bring wp onto rp,
  // which would read as empty. With a length of 0x1000 and 0x100 unread bytes, free is 0xf00 and
  // the answer 0xee0.
  if (free > 32) return free - 32;
  if (free > 0) return 0;
  return o->bits_len - 4;  // equal pointers: the ring is empty
}

uint32_t iavobj_check_undecoded_size(uint32_t id) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_dec_side(o->purpose)) {
    printk("ERR: check undecode data size API");
    return uint32_t(-1);
  }
  loc_cpu();
  uint32_t n = o->bits_wp - o->bits_rp;
  if (o->bits_wp < o->bits_rp) n += o->bits_len;
  unl_cpu();
  return n;
}

// Copies no bytes: it sends the DSP a bits FIFO update with the current bits_wp as the last valid
// byte. The data must already be in the ring and counted by iavobj_update_bits_wp.
int iavobj_copy_bits(uint32_t id, uint32_t arg, uint32_t pic_num) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_dec_side(o->purpose)) {
    if (!o) id_check(id);
    printk("ERR: iavobj copy bits into buffer API");
    return -1;
  }
  if (pic_num == 0) {
    printk("pic_num is zero");
    return -1;
  }
  const dsp_h264_decode_bits_fifo_update_rec r = {arg, o->bits_wp, pic_num};
  return dsp_h264_decode_bits_fifo_update(&r);
}

// ---- DSP memory layout ------------------------------------------------------------

void iav_get_frame_buf(uint32_t* out_ptr, uint32_t* out_size) {
  // The DSP working buffer of the layout, as the init data carries it
  // (DSP_buf_ptr physical, DSP_buf_size).
  const DSP_LAYOUT* l = dsp_get_layout();
  if (out_ptr) *out_ptr = l->dsp_buf & 0x1fffffffu;
  if (out_size) *out_size = l->dsp_buf_size;
}

void iav_get_vdsp_info_addr(uint32_t* out) {
  // vdsp_info_ptr of the init data, as a cached address (0 before boot).
  const uint32_t a = rd32(DSP_INIT_DATA_ADDR + DSP_INIT_DATA::vdsp_info_ptr);
  // The two top bits turn the stored address into the cached one; 0 is passed on as 0 and not as
  // 0xc0000000.
  if (out) *out = a ? (a | 0xc0000000u) : 0;
}

// ---- notification records ------------------------------------------------------------

static int mem_out(uint32_t id, int32_t queue, uint32_t type, uint32_t param, bool set) {
  if (set && type != IAVOBJ_TYPE_BITS_BUF_SIZE && type != IAVOBJ_TYPE_DESC_BUF_NUM) {
    printk("ERR: Invalid memory out type");
    return -1;
  }
  IAV_OBJ* o = id_check(id);
  if (!o) return -1;
  const uint8_t p = o->purpose;
  // Purpose 12 has no record: the call succeeds and stores nothing.
  if (p == 12) return 0;
  if (p == 0) {
    printk("purpose unknown");
    return -1;
  }
  if ((p >= 7 && p <= 11) || p > 13) {
    printk("unhandle cases");
    return -1;
  }
  // The checks above leave purposes 1 to 6 and 13, and sync_slot has a slot for each of these, so
  // the index cannot be -1.
  IAVOBJ_SYNC& r = sync_recs[sync_slot(p)];
  r.memout_queue = set ? int16_t(queue) : int16_t(0);
  // Purpose 13 shares its record with purpose 3, so its type and parameter go into a second pair
  // of fields. The queue field is common to both, and the last call decides it.
  if (p == 13) {
    r.memout_type2 = set ? type : 0;
    r.memout_param2 = set ? param : 0;
  } else {
    r.memout_type = set ? type : 0;
    r.memout_param = set ? param : 0;
  }
  return 0;
}

int iavobj_set_mem_out_type(int32_t queue, uint32_t id, uint32_t type, uint32_t param) {
  return mem_out(id, queue, type, param, true);
}
int iavobj_clr_mem_out_type(uint32_t id) { return mem_out(id, 0, 0, 0, false); }

// Returns the shared record itself, not a copy. Its threshold fields are refreshed at each call,
// so a pointer kept from earlier shows an old threshold until the next call. Purposes without a
// slot give null.
const IAVOBJ_SYNC* iavobj_sync_of(uint8_t purpose) {
  const int slot = sync_slot(purpose);
  if (slot < 0) return nullptr;
  // The frame threshold from its record, the watches from theirs.
  IAVOBJ_SYNC& r = sync_recs[slot];
  int16_t queue = 0;
  uint32_t frames = 0;
  iavobj_get_frame_thresh(purpose, &queue, &frames);
  r.thresh_queue = queue;
  r.thresh = frames;
  return &r;
}

// Knows the purposes whose object iavobj_set_purpose records. For any other, or when none is set,
// the result is 0, which no object has as its id.
uint32_t iavobj_id_of(uint8_t purpose) {
  switch (purpose) {
    case 1: return g_state.video_id;
    case 3: return g_state.jpeg_id;
    case 4: return g_state.dec_id;
    case 10: return g_state.dec2_id;
    default: return 0;
  }
}

// ---- bounds, checker addresses, extended use ----------------------------------------

int iavobj_get_bits_buf_info(uint32_t id, uint32_t out[6]) {
  const IAV_OBJ* o = slot_check(id);
  if (!o || !out) {
    printk("ERR: Invalid IAV object");
    printk("ERR: iavobj bits buf info API");
    return -1;
  }
  out[0] = o->bits_len;
  out[1] = o->bits_base;
  out[2] = o->bits_limit;
  out[3] = o->desc_len;
  out[4] = o->desc_base;
  out[5] = o->desc_limit;
  return 0;
}

uint32_t get_bitsbuffer_rp(uint32_t id) {
  const IAV_OBJ* o = slot_check(id);
  if (!o || o->bits_len == 0) {
    printk("ERR: iavobj get bitsbuffer rp API");
    return uint32_t(-1);
  }
  loc_cpu();
  const uint32_t rp = o->bits_rp;
  unl_cpu();
  // The first unread byte, one past the stored pointer and wrapped to bits_base after the limit.
  return rp + 1 > o->bits_limit ? o->bits_base : rp + 1;
}

uint32_t iavobj_get_checker_addr(uint32_t id, uint32_t offset) {
  const IAV_OBJ* o = slot_check(id);
  if (!o || o->bits_len == 0) {
    printk("ERR: iavobj get checker address API");
    return uint32_t(-1);
  }
  // Gives the address offset bytes after the next byte to be written. In the ring 0x1000 to 0x10ff
  // with wp 0x10fe, offset 0 gives 0x10ff, 1 gives 0x1000 and 5 gives 0x1004. It wraps once, so
  // offset must be below the ring length.
  const uint32_t a = o->bits_wp + offset;
  return a + 1 > o->bits_limit ? o->bits_base + (a - o->bits_limit) : a + 1;
}

uint32_t iavobj_get_next_checker_addr(uint32_t id, uint32_t addr) {
  const IAV_OBJ* o = slot_check(id);
  if (!o || o->bits_len == 0) {
    printk("ERR: iavobj get next checker address API");
    return uint32_t(-1);
  }
  return addr + 1 > o->bits_limit ? o->bits_base : addr + 1;
}

int iavobj_set_ext_use_mode(uint32_t id) {
  // At most three objects may be in extended use at a time; iavobj_delete gives the place back.
  if (g_state.ext_count >= 3) {
    printk("ERR: iavobj_set_ext_use_mode API");
    return -1;
  }
  IAV_OBJ* o = id_check(id);
  if (!o) return -1;
  o->purpose = IAVOBJ_EXT;
  ++g_state.ext_count;
  return 0;
}

// Moves desc_wp by a number of bytes after the caller has filled the slots. size should be a
// multiple of 32, or desc_wp no longer points to the end of a slot. avail_desc_count is not
// changed.
int iavobj_advance_desc_wp(uint32_t id, uint32_t size) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_dec_side(o->purpose) || o->desc_len == 0) {
    if (o == nullptr) id_check(id);
    printk("ERR: iavobj copy desc into buffer API");
    return -1;
  }
  if (size == 0) {
    printk("copy desc size is zero");
    return -1;
  }
  o->desc_wp = advance(o->desc_wp, size, o->desc_base, o->desc_limit);
  return 0;
}

// Fills the next slot from words 0, 2 and 3 of src and commits it. Words 1 and 4 to 7 keep what
// the slot already held.
void iavobj_put_desc_fields(uint32_t id, const uint32_t src[8]) {
  IAV_OBJ* o = slot_check(id);
  if (!o || !iavobj_is_enc_side(o->purpose) || o->desc_len == 0 || !src) return;
  loc_cpu();
  const uint32_t d = next_desc(*o, o->desc_wp);
  o->desc_wp = d + 31;
  wr32(d, src[0]);
  wr32(d + 8, src[2]);
  // Bits 3 to 7 come from the slot, the size and the low three bits from src. A slot word of 0xa9
  // and a source of 0x00123405 give 0x001234ad.
  wr32(d + 12, (rd32(d + 12) & 0xf8u) | (src[3] & ~0xf8u));
  ++o->avail_desc_count;
  unl_cpu();
}

// ---- the frame-source record of the encode-side objects -----------------------

namespace {

// On MW_FRAME_OK *out points into the ring itself, so it is good only until the slot is released
// and used again. When fewer than n frames wait the result is still MW_FRAME_OK, with a descriptor
// of size 0. On the other results *out is not written.
int frame_peek(uint32_t obj, uint32_t n, const bits_info_t** out) {
  const uint32_t a = iavobj_peek_next_frame(obj, n);
  if (a == IAVOBJ_PEEK_REFUSED) return MW_FRAME_REFUSED;
  // The walk ends at the ring: a peek past its slots reaches nothing.
  const IAV_OBJ* o = slot_check(obj);
  if (o != nullptr && n > o->total_desc_count) return MW_FRAME_NONE;
  const void* p = dram_ptr(a);
  if (p == nullptr) return MW_FRAME_REFUSED;
  *out = static_cast<const bits_info_t*>(p);
  return MW_FRAME_OK;
}

// The descriptor stays in the ring: the mark goes into its time-stamp word.
void frame_take(uint32_t, const bits_info_t* d) { const_cast<bits_info_t*>(d)->pts = BITS_INFO_TAKEN; }

int frame_release(uint32_t obj) { return iavobj_remove_next_frame(obj); }
int32_t frame_waiting(uint32_t obj) { return iavobj_get_avail_desc_count(obj); }

// Filled by position, so the order has to follow the members of MW_FRAME_OPS.
const MW_FRAME_OPS kFrameOps = {
    frame_peek,       frame_take,       frame_release,      frame_waiting,       iav_get_raw_pic_addr,
    iav_get_enc_info, iav_get_raw_info, get_bitbuffer_base, get_bitbuffer_limit,
};

}  // namespace

const MW_FRAME_OPS* iavobj_frame_ops() { return &kFrameOps; }
