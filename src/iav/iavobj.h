// IAV objects: the rings shared with the DSP, and the IAV buffer pool their
// coded bytes come from.
//
// Objects: creation and deletion, bounds, purpose, and the encode-side
// frame path (the DSP's descriptors committed, peeked, removed).
#pragma once

#include <cstdint>

// The frame descriptor (bits_info_t) and the frame-source record.
#include "src/mwcore/mw_frame.h"

// What an object is for: decides which operations accept it and where the
// DSP message side finds it.
enum IAVOBJ_PURPOSE : std::uint8_t {
  IAVOBJ_NONE = 0,         // set at creation; most operations refuse it
  IAVOBJ_VIDEO_ENC = 1,    // H.264 output of the DSP
  IAVOBJ_AUDIO_ENC = 2,    // audio encode output, fixed-size frame slots
  IAVOBJ_STILL = 3,        // JPEG encode output
  IAVOBJ_VIDEO_DEC = 4,    // H.264 decode input, written by the ARM
  IAVOBJ_AUDIO_DEC = 5,    // audio decode input, fixed-size frame slots
  IAVOBJ_JPEG_DEC = 6,     // JPEG decode input
  IAVOBJ_AAA_STAT = 7,     // first 3A statistics buffer
  IAVOBJ_AAA_STAT2 = 8,    // second 3A statistics buffer
  IAVOBJ_RESERVED9 = 9,    // registration slot only
  IAVOBJ_VIDEO_DEC2 = 10,  // second H.264 decode object
  IAVOBJ_RAW = 11,         // raw capture output: no cache work, no bits release
  IAVOBJ_CAVLC_IN = 12,    // input object of the ARM-side CAVLC coder
  IAVOBJ_CAVLC_OUT = 13,   // its output, the recorder's video object then
  IAVOBJ_EXT = 14,         // extended use, at most three objects
};
// Encode side: purposes 1, 2, 3, 11, 12, 13. Decode side: 4, 5, 6, 10.
bool iavobj_is_enc_side(std::uint8_t purpose);
bool iavobj_is_dec_side(std::uint8_t purpose);

// Takes `size` bytes from general pool 1 (without waiting) and creates the
// IAV buffer pool on them. 0, or -1 ("ERR: create iav buffer pool").
int iav_buf_pool_init(uint32_t size);
// Without raw: `size` bytes from the pool into *block. With raw: size + 32
// bytes, the pool block in *raw and the first 32-byte aligned address in it
// in *block. Never waits. 0, or -1 with "ERR: get mpl from iav buffer".
int iav_buf_alloc(void** block, void** raw, uint32_t size);
// Returns a block (the raw one for an aligned allocation). 0, or -1 with
// "ERR: free align mpl from iav buffer %d" and the kernel's error.
int iav_buf_free(void* block);
// The largest block the pool can give now (0 without a pool).
uint32_t iav_buf_get_free_size();

// Back to power-on: no pool, no objects, no notification records (a fresh
// simulated boot keeps static storage; the kernel objects behind the old
// pool are gone with the old kernel).
void iavobj_reset();

// A new object (id 1-9) with a bits ring of bits_len bytes from the IAV
// buffer pool and a descriptor ring of desc_len bytes (a multiple of 32)
// from pool 2; 0 when none is free or desc_len is bad.
std::uint32_t iavobj_create(std::uint32_t bits_len, std::uint32_t desc_len);
int iavobj_delete(std::uint32_t id);
// Purpose 1-14 (1: the DSP's H.264 output). 0 or -1.
int iavobj_set_purpose(std::uint8_t purpose, std::uint32_t id);

// Ring bounds of an IAV object as ARM addresses; 0 (-1 for the lengths)
// after the line "ERR: Invalid iav obj in <getter>, id = %d" for an
// invalid id.
std::uint32_t get_bitbuffer_base(std::uint32_t id);
std::uint32_t get_bitbuffer_limit(std::uint32_t id);
std::uint32_t get_bitsbuffer_length(std::uint32_t id);
std::uint32_t get_descbuffer_base(std::uint32_t id);
std::uint32_t get_descbuffer_limit(std::uint32_t id);
std::uint32_t get_descbuffer_length(std::uint32_t id);

// The DSP wrote the descriptor after the write pointer: account it (the
// bits write pointer moves to its last byte; overlaps are logged). A
// descriptor whose bytes are not inside the bits ring is dropped and
// counted instead.
void iavobj_commit_desc(std::uint32_t id);
std::uint32_t iavobj_bad_desc_count();
// Address (ARM) of the n-th unconsumed descriptor, or of the last consumed
// one (size 0) when there are fewer; IAVOBJ_PEEK_REFUSED with "ERR: iavobj
// peek next frame API" for an object of another kind.
#define IAVOBJ_PEEK_REFUSED 0xffffffffu
std::uint32_t iavobj_peek_next_frame(std::uint32_t id, std::uint32_t n);
// The frame-source record of the encode-side objects that a recorder hands
// its muxers: peek (never past the object's descriptor ring), take (the
// taken mark in word 1), release (iavobj_remove_next_frame), the waiting
// count, and the DSP's raw and encoder picture answers.
const MW_FRAME_OPS* iavobj_frame_ops();
// The decode-side record a player hands its demuxers: the decode objects'
// rings (bounds, write pointer, room, bytes and descriptors committed)
// and the CAVLC decode service's bitstream FIFO.
const MW_FEED_OPS* iavobj_feed_ops();
// Removes the oldest frame (size cleared, its bytes released). 0 or -1.
int iavobj_remove_next_frame(std::uint32_t id);
// Drops the unconsumed frames from the oldest one up to the descriptor at
// last_desc (ARM address of its slot) that carry no stream flags (word 4
// bits 0-7) and are no still picture (type 5 or 6); end-of-stream
// descriptors stay. The kept descriptors move up to last_desc in their
// order, and (but for a CAVLC output object) their bytes up to end just
// below the next kept frame's, with the descriptor's start following them;
// the read pointers move below the lowest kept frame and the available
// count drops by the frames dropped. The producer may go on writing above
// the write pointers meanwhile. 0, or -1 with "ERR: iavobj remove next
// frame API" for another kind of object or a last_desc outside the
// unconsumed descriptors.
int iavobj_drop_frames(std::uint32_t id, std::uint32_t last_desc);
std::uint32_t iavobj_check_unsaved_size(std::uint32_t id);
// A writer's descriptor (eight words, the bytes already written) into the
// next slot: one more frame to take. 0, or -1 when the descriptor ring is
// full ("ERR: iav obj_id %d desc buffer full") or the id is invalid.
int iavobj_put_desc(std::uint32_t id, const std::uint32_t desc[8]);
// Frame-threshold notification records: purposes 1, 2, 4, 5 and 6 each
// have one, 3, 11 and 13 share one. The id's purpose picks the record.
// 0, or -1 (no record for the purpose).
int iavobj_set_frame_thresh(std::int16_t queue, std::uint32_t id, std::uint32_t frames);
// The audio encoder's hook for the threshold of the audio encode object
// (purpose 2): called with its queue and frame count whenever they are set.
// The audio encoder hands it over when it sets up its context.
using iavobj_audio_thresh_fn = void (*)(std::uint32_t queue, std::uint32_t frames);
void iavobj_set_audio_thresh_hook(iavobj_audio_thresh_fn fn);
int iavobj_clr_frame_thresh(std::uint32_t id);
// The record of a purpose: queue id (0 none) and frame threshold.
int iavobj_get_frame_thresh(std::uint8_t purpose, std::int16_t* queue, std::uint32_t* frames);

// Both rings back to empty (pointers on the limits, descriptors zeroed),
// the purpose kept. 0, or -1 ("ERR: iavobj flush buffer API").
int iavobj_flush(std::uint32_t id);
std::int32_t iavobj_get_avail_desc_count(std::uint32_t id);

// The bit-rate monitor of the video encode object (switched by iavinfo
// brate): reset (when on, "bit rate monitor reset") and the average since
// the reset ("average bit rate: %lld", from the encode's frame rate).
void iav_brate_monitor_reset();
void iav_brate_monitor_report();
// Logs the rings of every object of a purpose ("IAV object: " ...). 0.
int iavobj_dump(std::uint8_t purpose);

// The ring words of an object in use, for the producer operations of the
// audio objects (iav_audio_obj.cpp), which change them under the CPU lock.
// false for a slot not in use.
struct iavobj_rings {
  std::uint8_t purpose;
  std::uint32_t bits_len, bits_base, bits_limit;
  std::uint32_t desc_len, desc_base, desc_limit, total_desc_count;
  std::uint32_t *bits_wp, *bits_rp, *desc_wp, *desc_rp;
  std::int32_t* avail_desc_count;
};
bool iavobj_rings_of(std::uint32_t id, iavobj_rings* out);

// ---- decode side ----------------------------------------------------------------
// Fixed audio frame size: DSP mode 0 or 5 the encode side, 1 or 6 the decode
// side; 0, or -1 ("ERR: UNKNOWN DSP MODE").
int iavobj_set_audio_frame_size(std::uint32_t dsp_mode, std::uint32_t size);
std::uint32_t iavobj_get_audio_frame_size(std::uint32_t side);
// The last byte written into the bits ring (ARM address; 0 for a bad id).
std::uint32_t get_bitsbuffer_wp(std::uint32_t id);
// A feeder wrote size bytes after the write pointer (decode side, 1, 12-14;
// the bytes are cleaned from the data cache for 4, 6, 10 and 14). 0, or -1
// ("copy bits size is zero", "ERR: update bits buffer wp API").
int iavobj_update_bits_wp(std::uint32_t id, std::uint32_t size);
// The consumer took n bytes after the read pointer (decode side, 14). 0, or
// -1 ("dsp update bits size is zero").
int iavobj_update_bits_rp(std::uint32_t id, std::uint32_t n);
// Free bytes less a 32-byte guard; bits_len - 4 for an empty ring.
std::uint32_t iavobj_query_bits_space(std::uint32_t id);
std::uint32_t iavobj_check_undecoded_size(std::uint32_t id);
// Announces the bytes from arg to the write pointer, holding pic_num
// pictures, to the DSP (0x5006). The builder's result, or -1 ("pic_num is
// zero", "ERR: iavobj copy bits into buffer API").
int iavobj_copy_bits(std::uint32_t id, std::uint32_t arg, std::uint32_t pic_num);

// ---- notification records (the DSP message side posts from them) ------------
// One record each for purposes 1, 2, 4, 5, 6, and one shared by 3, 11, 13;
// the frame threshold is the one iavobj_set_frame_thresh stores.
#define IAVOBJ_TYPE_BITS_BUF_SIZE 1u  // watch the unsaved bits size
#define IAVOBJ_TYPE_DESC_BUF_NUM 2u   // watch the available descriptor count
typedef struct iavobj_sync {
  std::int16_t thresh_queue;  // frame-threshold queue (0 none)
  std::uint32_t thresh;       // frames
  std::int16_t memout_queue;
  std::uint32_t memout_type, memout_param;
  std::uint32_t memout_type2, memout_param2;
} IAVOBJ_SYNC;
// A memory watch (type 1 or 2, else "ERR: Invalid memory out type"); purpose
// 13 sets the shared record's second watch, 12 nothing; 0 "purpose
// unknown" and 7-11 "unhandle cases" give -1.
int iavobj_set_mem_out_type(std::int32_t queue, std::uint32_t id, std::uint32_t type, std::uint32_t param);
int iavobj_clr_mem_out_type(std::uint32_t id);
// The record of a purpose (nullptr for one without).
const IAVOBJ_SYNC* iavobj_sync_of(std::uint8_t purpose);
// The object recorded for purpose 1, 3, 4 or 10 (0 none).
std::uint32_t iavobj_id_of(std::uint8_t purpose);

// Lays the DSP memory out from the start of the DSP working buffer (the
// picture buffer and the microcode above it). 0.
int iav_mem_layout_init(std::uint32_t dsp_buffer_start);
// The DSP working buffer of the layout: physical address and size.
void iav_get_frame_buf(std::uint32_t* out_ptr, std::uint32_t* out_size);
// The cached address of the vdsp info block the DSP fills every period (0
// before the DSP was booted).
void iav_get_vdsp_info_addr(std::uint32_t* out);

// Six words: bits_len, bits_base, bits_limit, desc_len, desc_base,
// desc_limit. 0, or -1 ("ERR: iavobj bits buf info API").
int iavobj_get_bits_buf_info(std::uint32_t id, std::uint32_t out[6]);
// The next byte to consume (after the read pointer); -1 ("ERR: iavobj get
// bitsbuffer rp API").
std::uint32_t get_bitsbuffer_rp(std::uint32_t id);
// The byte offset + 1 after the write pointer, and the byte after addr,
// both wrapped in the bits ring; -1 for a bad id.
std::uint32_t iavobj_get_checker_addr(std::uint32_t id, std::uint32_t offset);
std::uint32_t iavobj_get_next_checker_addr(std::uint32_t id, std::uint32_t addr);
// Purpose 14 for the object, at most three at a time. 0, or -1 ("ERR:
// iavobj_set_ext_use_mode API" when three are taken, or the id message).
int iavobj_set_ext_use_mode(std::uint32_t id);
// Decode side: the descriptor write pointer moves size bytes on (no count,
// no lock). 0, or -1 ("copy desc size is zero", "ERR: iavobj copy desc into
// buffer API").
int iavobj_advance_desc_wp(std::uint32_t id, std::uint32_t size);
// Encode side: the slot after the write pointer takes words 0 and 2 of src
// and word 3's type and size bits (its flag bits 3-7 kept); one more frame.
void iavobj_put_desc_fields(std::uint32_t id, const std::uint32_t src[8]);

// Writes the IAV driver's debug information files (the DSP dump, one
// ".bin" per window) into the directory at path (UTF-16 or bytes by the
// caller's code mode), creating it. 0 or -1.
int iav_save_debug_info(const void* path);
