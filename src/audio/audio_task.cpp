// Audio tasks, kernel objects, flows and the audio module's start-up.
#include "src/audio/audio_task.h"

#include <string.h>

#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/beep.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/iav_audio.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_msg.h"
#include "src/audio/chip/codec_chip.h"
#include "src/audio/chip/dai.h"
#include "src/audio/chip/dai_dma.h"
#include "src/audio/chip/extaud.h"
#include "src/base/printk.h"
#include "src/audio/chip/board_codec.h"
#include "src/base/task_name.h"
#include "src/iav/iav_task.h"
#include "src/base/mem_as.h"

namespace {

// Brings the audio module up and owns what its tasks share: the table of kernel object ids, the
// per-task ids, two heaps and the flow record. audio_tasks_init runs the sequence: board values
// become a configuration, the configuration sizes the heaps, and the tasks start once their
// queues, pools and contexts exist. Frame descriptors travel as pool blocks whose addresses pass
// through a data queue, and the receiver releases each block. Most failures leave an id of -1, a
// null pointer or an error bit while start-up goes on, so users must check what they fetch.
constexpr uint32_t kQueueLen = 64, kFrameQueueLen = 16;
constexpr uint32_t kMsgPoolBytes = 2816, kFramePoolBytes = 960;
// Ids of the two system pools that the audio heaps are carved from; they must exist before
// audio_heaps_create runs.
constexpr ID kCachePool = 1, kNcPool = 2;

audio_board_values_t g_values{2, 2, 16};
audio_board_cfg_t g_board;
uint32_t g_starts;
uint32_t* g_beep_report;
uint8_t* g_area[AUDIO_DMA_AREAS];
// The sizes add up to 4480 bytes. Each area gives 8 of its bytes to alignment, so 1024 leaves 1016
// usable and 704 leaves 696.
constexpr uint32_t kAreaBytes[AUDIO_DMA_AREAS] = {1024, 704, 1024, 704, 1024};
// The five areas, and the room this kernel's pools keep per block.
constexpr uint32_t kNcHeapBytes = 4512u + AUDIO_DMA_AREAS * 16u;

audio_task_ids_t g_ids[AUDIO_TASKS];
audio_effect_chan_t g_fx_chan[2];
audio_flow_t g_af;  // the flow record

// Static buffers of the queues and pools.
VP_INT g_dtq_buf[10][kQueueLen];
// Pools take these buffers in creation order, so another pool in audio_kernel_init needs a free
// entry here.
uint8_t g_mpl_buf[11][kMsgPoolBytes];
uint8_t g_stack[AUDIO_TASKS][AUDIO_TASK_STACK];

ER_ID make_dtq(uint32_t len, VP_INT* buf) {
  const T_CDTQ c{TA_NULL, len, buf};
  return acre_dtq(&c);
}

ER_ID make_mpl(uint32_t bytes, void* buf) {
  const T_CMPL c{TA_NULL, bytes, buf};
  return acre_mpl(&c);
}

ER_ID make_mtx() {
  // A priority ceiling of 2: the holder runs at priority 2, and a task with a higher base priority
  // (a lower number) can't lock it.
  const T_CMTX c{TA_CEILING, 2};
  return acre_mtx(&c);
}

// Creation calls return a positive id or an error code. Errors become -1, so a single "greater
// than 0" test is enough for users.
int16_t id16(ER_ID id) { return static_cast<int16_t>(id > 0 ? id : -1); }

void* heap_get(uint32_t bytes, uint32_t bit) {
  void* blk = audio_heap_get(bytes);
  // The bit stays set after a later success, until audio_kernel_init clears the flow record.
  if (!blk) g_af.enc.mem_word |= bit;
  return blk;
}

// Takes the pointer by reference and clears it, so a second release of the same field does
// nothing.
void heap_put(uint8_t*& p) {
  audio_heap_put(p);
  p = nullptr;
}

}  // namespace

extern "C" {

// Entries 0 to 4 and 23 are mutexes, 7 to 14 and 25 data queues, 15 to 22 and 24 memory pools. An
// entry without an object holds -1 once audio_kernel_init has run.
int16_t audio_kobj_table[AUDIO_KOBJS];

// Indexed by direction, then by the type index from audio_type_index. The sample counts of
// supported types also size the cache heap through audio_board_cfg_fill, so a larger entry there
// costs memory.
const audio_frame_size_t audio_frame_size_table[2][8] = {
    {{1024, 4096}, {1536, 3072}, {1024, 1536}, {1152, 2048}, {2048, 2048}, {1536, 3840}, {2041, 2048}, {240, 960}},
    {{1024, 4096}, {1536, 3072}, {2048, 2048}, {1152, 2048}, {2048, 1024}, {1536, 2560}, {2041, 2048}, {240, 960}},
};

audio_board_values_t* audio_board_values(void) { return &g_values; }
audio_board_cfg_t* audio_board_cfg(void) { return &g_board; }

// Derives the configuration from g_values. It has to run before audio_heaps_create, which takes
// channel counts, sample width and frame maxima from it.
void audio_board_cfg_fill(void) {
  audio_board_cfg_t& b = g_board;
  uint32_t cin = 0, cout = 0, lay = 0, lfe = 0;
  audio_chmode_to_count(g_values.in_chmode, &cin, &lay, &lfe, 0);
  b.in_layout = static_cast<uint8_t>(lay);
  b.in_lfe = static_cast<uint8_t>(lfe);
  audio_chmode_to_count(g_values.out_chmode, &cout, &lay, &lfe, 0);
  b.out_layout = static_cast<uint8_t>(lay);
  b.out_lfe = static_cast<uint8_t>(lfe);
  b.max_channels = static_cast<uint8_t>(cin > cout ? cin : cout);
  // The heap formula and the flow allocation carry the same 16 as a literal, so a new buffer count
  // has to change there too.
  b.rx_buffers = b.tx_buffers = 16;
  b.upsmp_level = 7;
  b.value8 = 8;
  b.sample_bits = g_values.sample_bits;
  b.max_enc_frame = b.max_dec_frame = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t enc = audio_frame_size_table[AUDIO_FRAME_REC][i].samples;
    const uint32_t dec = audio_frame_size_table[AUDIO_FRAME_PLAY][i].samples;
    // Only types in the mask count, so a long frame of an unsupported type doesn't enlarge the
    // heaps.
    if ((AUDIO_ENC_TYPES >> i & 1u) && enc > b.max_enc_frame) b.max_enc_frame = static_cast<uint16_t>(enc);
    if ((AUDIO_DEC_TYPES >> i & 1u) && dec > b.max_dec_frame) b.max_dec_frame = static_cast<uint16_t>(dec);
  }
}

// Adds up the worst case of the buffers plus fixed shares. For two channels each way, 16-bit
// samples and 1024-sample frames, enc is 199808, dec is 132736 and the last line adds 275728,
// giving 475536 bytes for one direction at a time and 608272 for both.
uint32_t audio_cache_heap_bytes(const audio_board_cfg_t* cfg, int record_and_play) {
  uint32_t cin = 0, cout = 0;
  // Packs layout and LFE back into a mode byte. Rounding to an even count makes a mono board
  // reserve room for two channels.
  audio_chmode_to_count(static_cast<uint8_t>(cfg->in_layout | cfg->in_lfe << 4), &cin, nullptr, nullptr, 1);
  audio_chmode_to_count(static_cast<uint8_t>(cfg->out_layout | cfg->out_lfe << 4), &cout, nullptr, nullptr, 1);
  const uint32_t b = cfg->sample_bits == 32 ? 4u : 2u;
  const uint32_t le = cfg->max_enc_frame, ld = cfg->max_dec_frame;
  const uint32_t enc = 16u * (40u + 4u * cin * (le + 16u)) + 16u * cin * le * b + 512u;
  const uint32_t dec = 16u * (40u + cout * b * (ld + 8u)) + 16u * cout * ld * b + 512u;
  // If recording and playback exclude each other, they can share the room of the larger one.
  const uint32_t m = record_and_play ? enc + dec : (enc > dec ? enc : dec);
  return m + 37776u + 32768u * b * cout + 8256u * cin + 41088u * cout + 4u * cin * le;
}

// Takes one large block from each system pool and makes a new pool inside it. A failed step is
// counted and the others still run, so -1 can mean that only part of the memory is there.
int audio_heaps_create(void) {
  const uint32_t size = audio_cache_heap_bytes(&g_board, *audio_board_rec_play_flag());
  printk("Max audio allocate size(cache) = %d", static_cast<int>(size));
  printk("AIN_MAX_UPSMP_CNT=%d , AIN_MAX_UPSMP_LEVEL=%d", 16, 7);
  printk("AIN_NUM_RX_BUFFER=%d, AOUT_NUM_TX_BUFFER=%d", 16, 16);
  int failed = 0;
  VP blk = nullptr;
  if (pget_mpl(kCachePool, size, &blk) != E_OK || !blk) {
    printk("Global audio cachable heap creation fiailed ......");
    ++failed;
  } else {
    printk("Global audio cachable heap is created successfully......");
    const T_CMPL c{TA_NULL, size, blk};
    const ER_ID id = acre_mpl(&c);
    if (id > 0) {
      g_af.heap = id;
      printk("Global audio cachable heap is created successfully(%d)......", static_cast<int>(id));
    } else {
      // Without a pool built on it nothing would ever use or return this block, so it goes back to
      // the system pool.
      rel_mpl(kCachePool, blk);
      ++failed;
    }
  }
  blk = nullptr;
  if (pget_mpl(kNcPool, kNcHeapBytes, &blk) != E_OK || !blk) {
    printk("Global audio non-cache heap allocation fiailed ......");
    ++failed;
  } else {
    printk("Global audio non-cache heap is allocated successfully......");
    const T_CMPL c{TA_NULL, kNcHeapBytes, blk};
    const ER_ID id = acre_mpl(&c);
    if (id > 0) {
      g_af.nc_heap = id;
      printk("Global audio non-cache heap is created successfully (%d)......", static_cast<int>(id));
    } else {
      printk("Global audio non-cache heap creation fiailed ......");
      rel_mpl(kNcPool, blk);
      ++failed;
    }
  }
  for (uint32_t i = 0; i < AUDIO_DMA_AREAS; ++i) {
    VP a = nullptr;
    // A failed area stays null, as audio_kernel_init left it, and the remaining areas are still
    // tried.
    if (g_af.nc_heap <= 0 || pget_mpl(g_af.nc_heap, kAreaBytes[i], &a) != E_OK || !a) {
      g_af.enc.mem_word |= AUDIO_MEM_START;
      ++failed;
      continue;
    }
    memset(a, 0, kAreaBytes[i]);
    const uintptr_t p = reinterpret_cast<uintptr_t>(a);
    // Moves up by 1 to 8 bytes, even from an aligned address: 0x1000 and 0x1004 both give 0x1008.
    // The block's own address isn't kept, so an area can't be released from g_area.
    g_area[i] = reinterpret_cast<uint8_t*>(p - p % 8u + 8u);
  }
  return failed ? -1 : 0;
}

// Falls back to the system pool while there is no audio heap. The id is looked up again on
// release, so a block must be returned while the same heap is in force as when it was taken.
ID audio_heap_id(void) { return g_af.heap > 0 ? g_af.heap : kCachePool; }
ID audio_nc_heap_id(void) { return g_af.nc_heap; }

// Doesn't wait for memory: a request for 0 bytes or a full pool gives null at once. Blocks come
// back zeroed.
void* audio_heap_get(uint32_t bytes) {
  VP blk = nullptr;
  if (!bytes || pget_mpl(audio_heap_id(), bytes, &blk) != E_OK || !blk) return nullptr;
  memset(blk, 0, bytes);
  return blk;
}

void audio_heap_put(void* p) {
  if (p) rel_mpl(audio_heap_id(), p);
}

uint32_t audio_start_count(void) { return g_starts; }
uint32_t* audio_beep_report(void) { return g_beep_report; }

uint8_t* audio_dma_area(uint32_t i) { return i < AUDIO_DMA_AREAS ? g_area[i] : nullptr; }
uint32_t audio_dma_area_bytes(uint32_t i) { return i < AUDIO_DMA_AREAS ? kAreaBytes[i] - 8u : 0u; }

// An out-of-range task number gets the record of task 0, so the result is never null, but a wrong
// number goes unnoticed.
audio_task_ids_t* audio_task_ids(int task) { return &g_ids[task >= 0 && task < AUDIO_TASKS ? task : 0]; }
audio_effect_chan_t* audio_effect_chan(uint32_t which) { return &g_fx_chan[which ? 1 : 0]; }
int16_t audio_kobj(uint32_t index) { return index < AUDIO_KOBJS ? audio_kobj_table[index] : -1; }
uint32_t* audio_task_err(int task) { return &g_af.err[task >= 0 && task < AUDIO_TASKS ? task : 0]; }
audio_flow_t* audio_flow(void) { return &g_af; }
aenc_flow_t* aenc_flow(void) { return &g_af.enc; }

// The low four bits pick the layout and the high four bits are added as LFE channels: 0x17 gives 5
// + 1 = 6. An unknown layout counts as 2. Each output pointer may be null.
void audio_chmode_to_count(uint8_t mode, uint32_t* count, uint32_t* layout, uint32_t* lfe, int round_even) {
  static constexpr uint8_t kBase[8] = {2, 1, 2, 4, 4, 4, 4, 5};
  const uint32_t lay = mode & 0xfu, l = mode >> 4;
  uint32_t n = (lay < 8 ? kBase[lay] : 2) + l;
  // Rounding comes before the limit, so 0x07 gives 5, or 6 when rounded, and nothing above 6 is
  // returned as the count. Layout and LFE are passed on unlimited.
  if ((n & 1u) && round_even) ++n;
  if (n > 6) {
    printk("[ADEC] setup info: chout_num exceeds 6!!");
    n = 6;
  }
  if (count) *count = n;
  if (layout) *layout = lay;
  if (lfe) *lfe = l;
}

uint32_t audio_type_index(uint8_t code) {
  // The type sits in the upper four bits: 0x50 gives 5. Codes from 0x80 up fall back to type 0,
  // which keeps table lookups in range.
  const uint32_t i = code >> 4;
  return i < 8 ? i : 0;
}
uint32_t audio_rec_frame_samples(uint32_t index) {
  return audio_frame_size_table[AUDIO_FRAME_REC][index < 8 ? index : 0].samples;
}
uint32_t audio_rec_frame_bytes(uint32_t index) {
  return audio_frame_size_table[AUDIO_FRAME_REC][index < 8 ? index : 0].bytes;
}

// Copies the record into a pool block and queues its address. After a successful send the block
// belongs to the receiver, so the input and encode tasks must share one frame queue and one frame
// pool.
int ain_send_frame_info(const audio_frame_info_t* info) {
  const audio_task_ids_t& a = g_ids[AUDIO_TASK_AIN];
  VP blk = nullptr;
  if (a.frame_pool <= 0 || pget_mpl(a.frame_pool, sizeof(audio_frame_info_t), &blk) != E_OK || !blk) {
    g_af.err[AUDIO_TASK_AIN] |= AUDIO_ERR_FRAME_SEND;
    return -1;
  }
  memcpy(blk, info, sizeof(*info));
  // This send waits while the queue is full, which holds the caller until the encoder takes a
  // frame.
  if (snd_dtq(a.frame_queue, reinterpret_cast<VP_INT>(blk)) != E_OK) {
    rel_mpl(a.frame_pool, blk);
    return -1;
  }
  return 0;
}

// Same hand-over as ain_send_frame_info, but into the decode task's queue, and failures are
// recorded against that task.
int ain_send_loopback_info(const audio_frame_info_t* info) {
  const audio_task_ids_t& d = g_ids[AUDIO_TASK_DEC];
  VP blk = nullptr;
  if (d.frame_pool <= 0 || pget_mpl(d.frame_pool, sizeof(audio_frame_info_t), &blk) != E_OK || !blk) {
    g_af.err[AUDIO_TASK_DEC] |= AUDIO_ERR_FRAME_SEND;
    printk("audio bypass send descriptor Error");
    return -1;
  }
  memcpy(blk, info, sizeof(*info));
  // Not waiting on a full channel: the input task must not stop capturing
  // because the output does not take its frames.
  if (psnd_dtq(d.frame_queue, reinterpret_cast<VP_INT>(blk)) != E_OK) {
    // The queue refused the address, so the block is still owned here and would be lost if not
    // released.
    rel_mpl(d.frame_pool, blk);
    g_af.err[AUDIO_TASK_DEC] |= AUDIO_ERR_FRAME_SEND;
    printk("audio bypass send descriptor Error");
    return -1;
  }
  return 0;
}

// Polls without waiting. An empty queue returns -1, sets an error bit and fills the record with
// 0xff, so stale values can't pass for a frame. With a null out the frame is dropped, but its
// block is still released.
int aenc_recv_frame_info(audio_frame_info_t* out) {
  const audio_task_ids_t& e = g_ids[AUDIO_TASK_ENC];
  VP_INT w = 0;
  if (e.frame_queue <= 0 || prcv_dtq(e.frame_queue, &w) != E_OK) {
    if (out) {
      memset(out->w, 0xff, sizeof(out->w));
      out->eos = 0xff;
    }
    g_af.err[AUDIO_TASK_ENC] |= AUDIO_ERR_FRAME_EMPTY;
    return -1;
  }
  if (out) memcpy(out, reinterpret_cast<void*>(w), sizeof(*out));
  // Must follow the copy, since the block can be handed out again as soon as it is back in the
  // pool.
  rel_mpl(e.frame_pool, reinterpret_cast<VP>(w));
  return 0;
}

// Releases the four recording buffers and can be called again without harm. The encoders' work
// buffer isn't among them and stays.
int aenc_flow_mem_free(void) {
  if (!g_af.enc.allocated) {
    printk("audio encode flow mem had been released");
    return 0;
  }
  heap_put(g_af.enc.pcm_ring);
  heap_put(g_af.enc.rx_area);
  heap_put(g_af.enc.effect_buf);
  heap_put(g_af.enc.enc_out);
  // The input effect channel only borrows effect_buf, so its pointer has to go when the buffer
  // does.
  g_fx_chan[AUDIO_FX_CHAN_IN].work = nullptr;
  g_af.enc.allocated = 0;
  g_af.enc.frame_bytes = 0;
  return 0;
}

// If buffers for the same type exist, they are kept and 0 is returned, whatever the other
// arguments say. To change frame length, channels or sample width, call aenc_flow_mem_free first.
// Another type releases the old set and allocates anew.
int aenc_flow_mem_alloc(uint8_t type, uint32_t frame_samples, uint32_t channels, uint32_t sample_bytes) {
  if (g_af.enc.allocated && g_af.enc.type != type) {
    aenc_flow_mem_free();
  } else if (g_af.enc.allocated) {
    printk("audio encode flow mem had been allocated");
    return 0;
  }
  g_af.enc.type = type;
  const uint32_t idx = audio_type_index(type);
  const uint32_t li = frame_samples, ci = channels ? channels : 2;
  const uint32_t n = li * ci * sample_bytes;
  g_af.enc.frame_bytes = n;
  // The PCM ring holds 16 whole frames, so a frame never straddles its end.
  g_af.enc.pcm_ring_bytes = 16u * n;
  // For 1024 samples, two channels and two bytes, n is 4096 and the ring wraps at 65536. The block
  // has 66048 bytes, so 512 lie beyond the wrap point.
  g_af.enc.pcm_ring = static_cast<uint8_t*>(heap_get(16u * (n + 32u), AUDIO_MEM_ENC_RING));
  // Sixteen buffers (with room for the largest transfer the sample-count
  // control asks for), then the sixteen descriptors and report words.
  const uint32_t link = dai_cfg()->channels > ci ? dai_cfg()->channels : ci;  // the DAI's channels
  // With 1024 samples and two link channels a buffer has room for 1024 + 8 + 1 = 1033 samples per
  // channel, 8264 bytes. With 40 more bytes each, sixteen of them and the final 16 make 132880.
  g_af.enc.rx_area_bytes = 16u * (40u + 4u * (li + li / 128u + 1u) * link) + 16u;
  g_af.enc.rx_area = static_cast<uint8_t*>(heap_get(g_af.enc.rx_area_bytes, AUDIO_MEM_ENC_RING));
  // The chain works on planar 32-bit samples of every link channel (six
  // for 3/2 with LFE), with the same room for longer transfers.
  g_af.enc.effect_bytes = 8u + 4u * (li + li / 128u + 1u) * link;
  g_af.enc.effect_buf = static_cast<uint8_t*>(heap_get(g_af.enc.effect_bytes, AUDIO_MEM_ENC_BUF));
  // Sized from the type's table entry and not from frame_samples: 1024 samples give 8208 bytes.
  g_af.enc.enc_out = static_cast<uint8_t*>(heap_get(4u * audio_rec_frame_samples(idx) * 2u + 16u, AUDIO_MEM_ENC_BUF));
  if (!g_af.enc.pcm_ring || !g_af.enc.rx_area || !g_af.enc.effect_buf || !g_af.enc.enc_out) {
    // A flow with a missing buffer would hand a null address to the DMA:
    // nothing of it is kept.
    printk("audio encode flow mem allocation failed (0x%x)", static_cast<unsigned>(g_af.enc.mem_word));
    // aenc_flow_mem_free returns early unless this is set, so it is set briefly to get the buffers
    // that did arrive released.
    g_af.enc.allocated = 1;
    aenc_flow_mem_free();
    return -1;
  }
  g_af.enc.allocated = 1;
  g_fx_chan[AUDIO_FX_CHAN_IN].work = g_af.enc.effect_buf;
  return 0;
}

extaud_flow_t* extaud_flow(void) { return &g_af.ext; }

int extaud_flow_mem_free(void) {
  if (!g_af.ext.allocated) {
    printk("external audio codec required mem had been released");
    return 0;
  }
  // The checks are needed because a failed allocation comes through here with some of the pointers
  // null.
  if (g_af.ext.area) rel_mpl(kNcPool, g_af.ext.area);
  if (g_af.ext.table64) rel_mpl(kNcPool, g_af.ext.table64);
  if (g_af.ext.table44) rel_mpl(kNcPool, g_af.ext.table44);
  g_af.ext = extaud_flow_t{};
  return 0;
}

// Unlike the recording flow, an existing set is always released first, so old slot addresses are
// invalid after this call, even when it fails.
int extaud_flow_mem_alloc(uint32_t n, uint32_t slot_units) {
  if (g_af.ext.allocated) extaud_flow_mem_free();
  auto get = [](uint64_t bytes) -> uint8_t* {
    VP blk = nullptr;
    // Sizes are computed in 64 bits, so an oversized product is refused instead of wrapping to a
    // small block. 0x20000000 slot units make 2^32 bytes per slot, which 32 bits would turn into
    // 0.
    if (bytes == 0 || bytes > 0xffffffffull || pget_mpl(kNcPool, static_cast<uint32_t>(bytes), &blk) != E_OK)
      return nullptr;
    return static_cast<uint8_t*>(blk);
  };
  // The limit on n bounds the index into slots below; zero counts are refused as well.
  const bool ok_args = n && n <= EXTAUD_FLOW_MAX_SLOTS && slot_units;
  g_af.ext.area = ok_args ? get(static_cast<uint64_t>(n) * (40u + 8ull * slot_units)) : nullptr;
  g_af.ext.table64 = ok_args ? get(n * 64u) : nullptr;
  g_af.ext.table44 = ok_args ? get(n * 44u) : nullptr;
  if (!g_af.ext.area || !g_af.ext.table64 || !g_af.ext.table44) {
    // A ring with a missing buffer would send the DMA to address 0.
    g_af.err[AUDIO_TASK_EXT] |= 0x200u;
    g_af.ext.allocated = 1;
    extaud_flow_mem_free();
    return -1;
  }
  g_af.ext.allocated = 1;
  g_af.ext.n = static_cast<uint8_t>(n);
  g_af.ext.slot_units = slot_units;
  const uintptr_t a = reinterpret_cast<uintptr_t>(g_af.ext.area);
  // Rounds up by at most 7 bytes, taken from the 40 spare bytes per slot. With 4 slots of 100
  // units the area has 3360 bytes and the slots, 800 bytes apart, use 3200.
  uint8_t* first = reinterpret_cast<uint8_t*>((a + 7u) & ~static_cast<uintptr_t>(7u));
  for (uint32_t i = 0; i < n; ++i) g_af.ext.slots[i] = mem_as<uint32_t>(first + i * 8u * slot_units);
  return 0;
}

// Creates the objects and resets the shared records. It returns 0 even if a creation failed; that
// shows only as -1 in the table. It has to run before the heaps, the work buffer and the tasks,
// because it clears the fields that hold them.
int audio_kernel_init(void) {
  for (int16_t& k : audio_kobj_table) k = -1;
  memset(g_af.err, 0, sizeof(g_af.err));
  const uint32_t order[] = {7, 8, 25, 9, 10, 11, 12};
  unsigned b = 0;
  for (uint32_t i : order) {
    if (i == 25) {
      // The external codec task's objects keep the ids it was built with.
      const T_CDTQ c{TA_NULL, kQueueLen, g_dtq_buf[b++]};
      // cre_dtq creates under a fixed id and returns only a status, so the constant itself is
      // stored.
      audio_kobj_table[i] = cre_dtq(EXTAUD_QUEUE, &c) == E_OK ? EXTAUD_QUEUE : -1;
      continue;
    }
    audio_kobj_table[i] = id16(make_dtq(kQueueLen, g_dtq_buf[b++]));
  }
  audio_kobj_table[13] = id16(make_dtq(kFrameQueueLen, g_dtq_buf[b++]));
  audio_kobj_table[14] = id16(make_dtq(kFrameQueueLen, g_dtq_buf[b++]));
  unsigned m = 0;
  static constexpr uint32_t kPools[6] = {15, 16, 17, 18, 19, 20};
  for (uint32_t i : kPools) audio_kobj_table[i] = id16(make_mpl(kMsgPoolBytes, g_mpl_buf[m++]));
  {
    const T_CMPL c{TA_NULL, kMsgPoolBytes, g_mpl_buf[m++]};
    audio_kobj_table[24] = cre_mpl(EXTAUD_POOL, &c) == E_OK ? EXTAUD_POOL : -1;
  }
  audio_kobj_table[21] = id16(make_mpl(kFramePoolBytes, g_mpl_buf[m++]));
  audio_kobj_table[22] = id16(make_mpl(kFramePoolBytes, g_mpl_buf[m++]));
  for (uint32_t i = 0; i < 4; ++i) audio_kobj_table[i] = id16(make_mtx());
  {
    const T_CMTX c{TA_CEILING, 2};
    audio_kobj_table[23] = cre_mtx(EXTAUD_MUTEX, &c) == E_OK ? EXTAUD_MUTEX : -1;
  }
  audio_kobj_table[4] = id16(make_mtx());
  g_af.mutex = audio_kobj_table[4];

  const int16_t q[AUDIO_TASKS] = {audio_kobj_table[9], audio_kobj_table[10], audio_kobj_table[11], audio_kobj_table[12],
                                  audio_kobj_table[25]};
  const int16_t p[AUDIO_TASKS] = {audio_kobj_table[17], audio_kobj_table[18], audio_kobj_table[19],
                                  audio_kobj_table[20], audio_kobj_table[24]};
  const int16_t mx[AUDIO_TASKS] = {audio_kobj_table[0], audio_kobj_table[1], audio_kobj_table[2], audio_kobj_table[3],
                                   audio_kobj_table[23]};
  // Tasks 0 and 3 share one frame queue and pool, tasks 1 and 2 the other. A block must go back to
  // the pool it came from, so the order here has to match the pool list below.
  const int16_t fq[AUDIO_TASKS] = {audio_kobj_table[13], audio_kobj_table[14], audio_kobj_table[14],
                                   audio_kobj_table[13], -1};
  const int16_t fp[AUDIO_TASKS] = {audio_kobj_table[21], audio_kobj_table[22], audio_kobj_table[22],
                                   audio_kobj_table[21], -1};
  // The task id stays -1 until start_task fills it in.
  for (int t = 0; t < AUDIO_TASKS; ++t) g_ids[t] = audio_task_ids_t{-1, q[t], mx[t], p[t], fq[t], fp[t]};
  g_fx_chan[AUDIO_FX_CHAN_IN] = audio_effect_chan_t{audio_kobj_table[7], audio_kobj_table[15], nullptr, nullptr};
  g_fx_chan[AUDIO_FX_CHAN_OUT] = audio_effect_chan_t{audio_kobj_table[8], audio_kobj_table[16], nullptr, nullptr};
  g_af.enc = aenc_flow_t{};
  g_af.enc.type = 0xff;
  // A new start-up: the heaps of a former one are gone with its pools.
  g_af.heap = g_af.nc_heap = 0;
  for (uint8_t*& a : g_area) a = nullptr;
  g_beep_report = nullptr;
  g_af.ext = extaud_flow_t{};
  ++g_starts;
  audio_msg_irq_reset();
  return 0;
}

// Creates and starts one task; its id or -1.
static int16_t start_task(int t, const char* name, void (*body)(VP_INT)) {
  const T_CTSK c{TA_HLNG, 0, reinterpret_cast<FP>(body), AUDIO_TASK_PRI, AUDIO_TASK_STACK, g_stack[t]};
  const ER_ID id = acre_tsk(&c);
  // On failure the task's entry keeps -1; audio_tasks_init ignores the result and starts the other
  // tasks.
  if (id <= 0) {
    printk("audio task create error %s (%d)", name, static_cast<int>(id));
    return -1;
  }
  // The name is set before activation, since the task may run as soon as it is activated.
  task_set_name(id, name);
  act_tsk(id);
  g_ids[t].task = static_cast<int16_t>(id);
  return g_ids[t].task;
}

// The recording audio path's start: the movie's sound starts with its
// first picture (the DSP message side calls this in the period the DSP
// takes the encoder's start, which the recorder armed it for).
void audio_rec_start_hook(void) { iav_audio_enc_start(); }

// The playback audio path's start: the video has reached the start time
// the player gave the decoder, so the output may begin.
void audio_play_start_hook(void) {
  const int32_t pts = adec_ctx()->first_video_pts;
  // A negative time is passed on as 0, because the cast alone would turn it into a huge unsigned
  // value.
  aout_video_started(pts < 0 ? 0u : uint32_t(pts));
}

// Returns 0 even when a heap, buffer or task is missing; such failures appear only in the log, the
// error bits and the stored ids.
int audio_tasks_init(void) {
  aucodec_reset_table();
  audio_board_cfg_fill();
  bsp_link_codec();
  dai_cfg_defaults();
  dai_set_format_cfg(g_board.sample_bits == 32 ? 1 : 2);
  audio_kernel_init();
  audio_heaps_create();
  {
    // The encoders' work buffer, for the life of the system.
    VP blk = nullptr;
    // Taken straight from the system pool, so it uses no room of the audio heap, and unlike
    // audio_heap_get blocks it isn't cleared.
    if (pget_mpl(kCachePool, AUDIO_WORK_BYTES, &blk) == E_OK && blk) {
      g_af.enc.work = static_cast<uint8_t*>(blk);
    } else {
      g_af.enc.mem_word |= AUDIO_MEM_START;
      printk("audio work buffer allocation failed");
    }
    // The boot sound's DMA report words (two), cleared.
    blk = nullptr;
    if (pget_mpl(kNcPool, 8u, &blk) == E_OK && blk) {
      g_beep_report = static_cast<uint32_t*>(blk);
      g_beep_report[0] = g_beep_report[1] = 0;
    } else {
      printk("alloc beep report buffer for DMA transfer error");
    }
  }
  ain_ctx_defaults();
  aenc_ctx_defaults();
  static constexpr uint8_t kEncTypes[] = {0, 1, 2, 5, 6};
  for (uint8_t i : kEncTypes) aenc_register_type(i);
  ain_effects_install();
  aout_effects_install();
  adec_ctx_defaults();
  for (uint32_t i = 0; i < 8; ++i) adec_register_type(i);
  aout_ctx_defaults();
  beep_objs_create();
  // An activated task can run at once, so the contexts, effects and type registrations above have
  // to be complete by this point.
  start_task(AUDIO_TASK_DEC, "audio_decode_task", audio_decode_task);
  start_task(AUDIO_TASK_AOUT, "audio_output_process_task", audio_output_process_task);
  start_task(AUDIO_TASK_ENC, "audio_encode_task", audio_encode_task);
  start_task(AUDIO_TASK_AIN, "audio_input_process_task", audio_input_process_task);
  start_task(AUDIO_TASK_EXT, "external_audio_codec_task", external_audio_codec_task);
  ain_preproc_init(0);
  ain_preproc_init(1);
  audio_clk_objs_create();
  dai_dma_init();
  dai_init();
  audio_set_sample_rate_all(48000);
  audio_clk_setup(48000);
  dai_update_pll();
  dai_configure();
  aucodec_set_rate_all();
  aucodec_select_output(0x0f);
  aucodec_select_input(2);
  aucodec_unmute_all();
  beep_sounds_init();
  // The DSP message side starts a movie's recorded sound with the
  // encoder's first picture, and playback sound when the first picture of
  // the armed start time is shown.
  iav_set_audio_start_hooks(audio_rec_start_hook, audio_play_start_hook);
  printk("audio tasks init done");
  return 0;
}

}  // extern "C"
