// The frame contract between a producer of coded frames (the DSP's encode
// side, through an IAV object) and the formats that store them.
//
// bits_info_t is the 32-byte frame descriptor of an IAV object's
// descriptor ring, as the DSP (and the ARM-side coders) write it and every
// muxer and demuxer reads it: little-endian words, shared with the DSP and
// its microcode, so its layout never changes. The IAV object's public
// header (src/iav/iavobj.h) gives it to the DSP side; the formats read it
// here, without the IAV driver.
//
// MW_FRAME_OPS is the frame-source record a recorder hands a format when it
// opens it: the waiting frames of one producer object, peeked (never past
// the object's ring), taken (the muxer's mark) and released (the oldest
// frame removed). The mux handler removes the frames a movie muxer marked;
// the picture and sound muxers release their own. Task context; the
// producer side does its own locking.
//
// MW_FEED_OPS is the decode side: the record a player hands a demuxer (and
// the editor's thumbnail its frame source) with the movie, sound or picture
// record, so that the demuxer writes the bytes and descriptors of a decode
// object's rings without the IAV driver.
#pragma once

#include <cstdint>

enum : uint32_t {
  BITS_INFO_SIZE = 32,
  BITS_INFO_TAKEN = 0xc0000001u,     // word 1 once a muxer took the frame
  BITS_INFO_EOS = 0xffffffu,         // size of the end-of-stream descriptor
  BITS_INFO_NO_BYTES = 0xffffffffu,  // word 2 of a descriptor without bytes (the DSP's end of stream)
  BITS_INFO_ARM_EOS = 0xdeadbeefu,   // word 2 of the end of stream the ARM writes itself
  BITS_INFO_DRAM = 0xc0000000u,      // a DSP address with these bits set is the ARM's
};

// Picture types of the info word (bits 0-2).
enum : uint32_t {
  BITS_TYPE_IDR = 1,
  BITS_TYPE_I = 2,
  BITS_TYPE_P = 3,
  BITS_TYPE_B = 4,
  BITS_TYPE_PRIMARY = 5,     // still capture: primary JPEG
  BITS_TYPE_THUMBNAIL = 6,   // still capture: thumbnail JPEG
  BITS_TYPE_SCREENNAIL = 7,  // still capture: screennail JPEG
};

struct bits_info_t {
  uint32_t frame_num;   // 0: frame word; 0xffffffff on the DSP's end of stream
  uint32_t pts;         // 4: 90 kHz time stamp (30 bits), BITS_INFO_TAKEN once taken
  uint32_t start;       // 8: first byte in the bits ring, DSP address
  uint32_t info;        // 12: type bits 0-2, flags 3-7 (7: first field), size 8-31
  uint32_t stream;      // 16: stream flags bits 0-7, the stream index in bits 6-7
  uint32_t pjpeg_addr;  // 20: pjpeg data of the CAVLC path (DSP address)
  uint32_t pjpeg_len;   // 24
  uint32_t check;       // 28: not read by the firmware

  uint32_t type() const { return info & 7u; }
  uint32_t flags() const { return info & 0xf8u; }
  bool first_field() const { return (info & 0x80u) != 0; }
  uint32_t size() const { return info >> 8; }
  // No frame in the slot yet (or consumed): size 0.
  bool empty() const { return size() == 0; }
  bool eos() const { return size() == BITS_INFO_EOS; }
  // A frame with bytes: neither empty nor the end of stream.
  bool has_frame() const { return size() != 0 && size() != BITS_INFO_EOS; }
  bool taken() const { return pts == BITS_INFO_TAKEN; }
  bool still() const { return type() == BITS_TYPE_PRIMARY || type() == BITS_TYPE_THUMBNAIL; }
  uint32_t stream_flags() const { return stream & 0xffu; }
  uint32_t stream_index() const { return stream >> 6 & 3u; }
  // The ARM address of the frame's first byte.
  uint32_t arm_start() const { return start | BITS_INFO_DRAM; }

  // The eight words in ring order (for the producers' slot writers).
  const uint32_t* words() const { return reinterpret_cast<const uint32_t*>(this); }

  static constexpr uint32_t make_info(uint32_t type, uint32_t size) { return type | size << 8; }
  void set_size(uint32_t n) { info = (info & 0xffu) | n << 8; }
  // A reader's descriptor of n bytes at the DSP address at, frame word and
  // time stamp given, type (or flag) bits in the info word; words 4-7 zero.
  static bits_info_t make(uint32_t frame_num, uint32_t pts, uint32_t at, uint32_t type, uint32_t n) {
    bits_info_t d{};
    d.frame_num = frame_num;
    d.pts = pts;
    d.start = at;
    d.info = make_info(type, n);
    return d;
  }
};
static_assert(sizeof(bits_info_t) == BITS_INFO_SIZE, "the descriptor is 32 bytes");

// Where a frame-source peek lands.
enum : int {
  MW_FRAME_OK = 0,        // a descriptor (which may still be empty)
  MW_FRAME_NONE = 1,      // n is past the object's descriptor ring
  MW_FRAME_REFUSED = -1,  // no object, or an object that carries no frames to read
};

// The frame-source record: the producer's operations on one of its
// objects (an IAV object id for the DSP's encode side).
struct MW_FRAME_OPS {
  // The n-th waiting frame (from 1), not removed, in *out. A peek never
  // reaches past the object's descriptor ring: n beyond it answers
  // MW_FRAME_NONE.
  int (*peek)(uint32_t obj, uint32_t n, const bits_info_t** out);
  // Marks the frame taken (word 1 := BITS_INFO_TAKEN).
  void (*take)(uint32_t obj, const bits_info_t* d);
  // Removes the oldest frame: its descriptor and its bytes. 0 or -1.
  int (*release)(uint32_t obj);
  // Waiting descriptors; -1 for a bad object.
  int32_t (*waiting)(uint32_t obj);
  // The DSP's picture answers of the still path: the raw sensor picture's
  // address, the encoder's status words (five) and the raw status (four);
  // 0 / -1 outside the encode mode.
  uint32_t (*raw_pic_addr)();
  int (*enc_info)(uint32_t out[5]);
  int (*raw_info)(uint32_t out[4]);
  // The object's bits ring as DSP (bus) addresses, the limit its last byte
  // (0 for a bad object, after the driver's message): where a taken
  // frame's bytes wrap.
  uint32_t (*bits_base)(uint32_t obj);
  uint32_t (*bits_limit)(uint32_t obj);
};

// The decode-side record: the operations a demuxer needs on the decode
// objects it fills (H.264, audio and JPEG decode input, the misc tracks'
// objects) and on the decode bitstream FIFO of the ARM's CAVLC decode
// service. Each answers what the IAV object's own operation answers
// (src/iav/iavobj.h), messages included.
struct MW_FEED_OPS {
  // The bits ring: first and last byte (bus addresses), its length (0 or
  // -1 for a bad object) and the last byte written.
  uint32_t (*bits_base)(uint32_t obj);
  uint32_t (*bits_limit)(uint32_t obj);
  uint32_t (*bits_length)(uint32_t obj);
  uint32_t (*bits_wp)(uint32_t obj);
  // Free bytes of the bits ring less a 32-byte guard.
  uint32_t (*bits_space)(uint32_t obj);
  // size bytes written after the write pointer are the object's: 0 or -1.
  int (*commit_bits)(uint32_t obj, uint32_t size);
  // The descriptor ring's length in bytes (-1 for a bad object) and the
  // descriptors waiting in it (-1 for a bad object).
  uint32_t (*desc_length)(uint32_t obj);
  int32_t (*desc_waiting)(uint32_t obj);
  // The slot after the descriptor write pointer; 0xffffffff when the ring
  // is full (or the object refused).
  uint32_t (*next_desc)(uint32_t obj);
  // A descriptor (the bytes already committed) into the next slot: 0, or
  // -1 for a full ring or a bad object.
  int (*put_desc)(uint32_t obj, const bits_info_t* d);
  // The decode bitstream FIFO: one coded picture from start to end (bus
  // addresses, end inclusive), and the newest picture's end moved to end.
  void (*fifo_put)(uint32_t start, uint32_t end, uint32_t pts);
  void (*fifo_set_last_end)(uint32_t end);
};

// A decode side without objects: every ring answers as a bad object does
// (no bytes, no room, nothing committed, a full descriptor ring); what a
// demuxer handed no record feeds through.
extern const MW_FEED_OPS mw_feed_none;
inline const MW_FEED_OPS* mw_feed_of(const MW_FEED_OPS* feed) { return feed != nullptr ? feed : &mw_feed_none; }

// Free descriptor slots of a decode object through feed: -1 when it cannot
// tell (no record, a bad object).
int32_t mw_feed_free_descs(const MW_FEED_OPS* feed, uint32_t obj);

// An empty descriptor: what a walk past the waiting frames reads.
extern const bits_info_t mw_frame_none;

// The n-th waiting frame of obj through ops: its descriptor; mw_frame_none
// (empty) past the ring; nullptr when the peek is refused (no record or
// no object).
const bits_info_t* mw_frame_peek(const MW_FRAME_OPS* ops, uint32_t obj, uint32_t n);
// Marks a peeked frame taken (nothing for mw_frame_none or nullptr).
void mw_frame_take(const MW_FRAME_OPS* ops, uint32_t obj, const bits_info_t* d);
// Removes the oldest frame; -1 without a record.
int mw_frame_release(const MW_FRAME_OPS* ops, uint32_t obj);
// Waiting descriptors; 0 without a record.
int32_t mw_frame_waiting(const MW_FRAME_OPS* ops, uint32_t obj);
