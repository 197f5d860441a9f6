/*
 * Moves bytes between a wrapping memory ring and a stream, turns integers into byte sequences and
 * back, and measures, copies or builds the H.264 and AAC pieces that muxers and demuxers need.
 * Callers hold the ring pointer themselves: the ring functions take it with the ring's bounds and
 * return the advanced one, so nothing is remembered between calls. Longer copies are split in two
 * at the ring's end, while the SEI scan goes byte by byte through the same pointer arithmetic. The
 * control and end-of-sequence NALs are laid out in plain memory first and then copied into the
 * ring.
 */
#include "src/mw/formats/fmt_stream.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"

namespace {

// Only logs and then returns, so the caller carries on with the same pointer. Code that must
// refuse a bad pointer has to test it again, as fmt_write_stream does. The end address itself
// counts as outside.
void check_ring(uintptr_t ptr, uintptr_t start, uintptr_t end) {
  if (ptr < start || ptr >= end)
    printk("FMT: ptr %x out of (%x, %x)", static_cast<unsigned>(ptr), static_cast<unsigned>(start),
           static_cast<unsigned>(end));
}

uint8_t* at(uintptr_t p) { return reinterpret_cast<uint8_t*>(p); }

// Reads n (at most 8) bytes; bytes not read stay 0.
void read_n(const STREAM_DESC* s, STREAM_CONTEXT* h, uint8_t* b, uint32_t n) {
  std::memset(b, 0, n);
  // The read count is dropped here, so users of the get_ functions cannot tell a stored zero from
  // the end of the stream.
  s->read(h, n, b);
}

// Works from the last byte down: 34 12 gives 0x1234. After a short read the missing high bytes are
// 0, so the value is just smaller.
uint32_t le(const uint8_t* b, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = n; i-- > 0;) v = v << 8 | b[i];
  return v;
}

// The first byte ends up highest, so after a short read the bytes that did arrive keep their high
// places: one byte 12 of a 4-byte read gives 0x12000000.
uint32_t be(const uint8_t* b, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}

// n may be at most 4, the size of the local buffer. The result is whatever the stream's write
// returns, so callers compare it with n themselves.
int put_le(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v, uint32_t n) {
  uint8_t b[4];
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return s->write(h, n, b);
}

int put_be(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v, uint32_t n) {
  uint8_t b[4];
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  return s->write(h, n, b);
}

// Byte i positions after p in the ring.
uint8_t ring_byte(uintptr_t p, uint32_t i, uintptr_t start, uintptr_t end) {
  return *at(fmt_ring_ptr_add(i, p, start, end));
}

// Bit writer of the control NAL's bit string (most significant bit first).
struct BitPut {
  // Bits are only ever set, never cleared, so the target bytes must be zero beforehand. The
  // position counts from the top bit of the first byte: bit 9 is mask 0x40 of out[1].
  uint8_t* out;
  uint32_t bit;
  void put(uint32_t v, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if ((v >> i) & 1u) out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (0x80u >> (bit % 8)));
      ++bit;
    }
  }
};

// Length of the NAL that starts at p (after its start code), up to the next
// start code (00 00 01, with or without a leading zero byte: a NAL cannot
// hold that pattern) or the end of the buffer.
uint32_t nal_len(const uint8_t* p, uint32_t avail) {
  // A zero just before 00 00 01 is counted as part of a four-byte start code. For 67 42 00 00 00
  // 01 the match is at i = 3, and the zero at 2 makes the length 2.
  for (uint32_t i = 0; i + 3 <= avail; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i > 0 && p[i - 1] == 0 ? i - 1 : i;
  return avail;
}

// Writes up to 3 bytes beyond n, so dst needs room for the rounded length: n = 10 stores 12 bytes
// and a pad of 2.
int take_padded(const uint8_t* src, uint32_t n, uint8_t* dst, int* size, int16_t* pad) {
  const uint32_t padded = (n + 3u) & ~3u;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, padded - n);
  *size = static_cast<int>(padded);
  *pad = static_cast<int16_t>(padded - n);
  return 0;
}

}  // namespace

// Wraps once only, so n must not exceed the ring's length. In a ring 0x100 to 0x200, 0x1f0 plus
// 0x20 gives 0x110, and landing exactly on the end gives the start.
uintptr_t fmt_ring_ptr_add(uint32_t n, uintptr_t ptr, uintptr_t start, uintptr_t end) {
  check_ring(ptr, start, end);
  const uintptr_t p = ptr + n;
  return p >= end ? p - end + start : p;
}

uintptr_t fmt_ring_ptr_sub(uint32_t n, uintptr_t ptr, uintptr_t start, uintptr_t end) {
  check_ring(ptr, start, end);
  // Here n reaches back past the start, and the remainder is taken off the end: in a ring 0x100 to
  // 0x200, 0x110 minus 0x20 gives 0x1f0.
  if (ptr - start < n) return end - (n - (ptr - start));
  return ptr - n;
}

// n must not exceed the ring's length, since the second piece is copied whole from the ring's
// start.
uintptr_t fmt_ring_write(const void* src, uint32_t n, uintptr_t ptr, uintptr_t start, uintptr_t end) {
  check_ring(ptr, start, end);
  const auto* s = static_cast<const uint8_t*>(src);
  if (ptr + n <= end) {
    std::memcpy(at(ptr), s, n);
  } else {
    const uint32_t first = static_cast<uint32_t>(end - ptr);
    std::memcpy(at(ptr), s, first);
    std::memcpy(at(start), s + first, n - first);
  }
  return fmt_ring_ptr_add(n, ptr, start, end);
}

uintptr_t fmt_read_stream(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t n, uintptr_t ptr, uintptr_t start,
                          uintptr_t end) {
  check_ring(ptr, start, end);
  // Nothing to read leaves the pointer as it is; 0 is kept for failure.
  if (n == 0) return ptr;
  if (ptr + n <= end) {
    const int r = s->read(h, n, at(ptr));
    if (r != static_cast<int>(n)) {
      printk("fmt_read_stream(): Detect reading error, size %x, r %x", static_cast<unsigned>(n),
             static_cast<unsigned>(r));
      return 0;
    }
  } else {
    const uint32_t first = static_cast<uint32_t>(end - ptr);
    int r = s->read(h, first, at(ptr));
    // The second piece is read only if the first came in full; otherwise r keeps the short count
    // or error and the test below fails. Bytes already read stay in the ring.
    if (r == static_cast<int>(first)) r += s->read(h, n - first, at(start));
    if (r != static_cast<int>(n)) {
      printk("fmt_read_stream(): Detect reading error, size %x, r %x", static_cast<unsigned>(n),
             static_cast<unsigned>(r));
      return 0;
    }
  }
  return fmt_ring_ptr_add(n, ptr, start, end);
}

int fmt_write_stream(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t n, uintptr_t ptr, uintptr_t start,
                     uintptr_t end) {
  // Tested before the bounds, so an empty piece succeeds whatever its pointer is.
  if (n == 0) return 0;
  check_ring(ptr, start, end);
  // A piece that starts outside its ring or is longer than the ring is a
  // damaged descriptor: written, it would read memory that is not the
  // ring's (past the end of DRAM). It fails as a write error does.
  if (ptr < start || ptr >= end || n > end - start) {
    printk("fmt_write_stream(): piece of %x bytes at %x does not lie in its ring (%x, %x)", static_cast<unsigned>(n),
           static_cast<unsigned>(ptr), static_cast<unsigned>(start), static_cast<unsigned>(end));
    return -1;
  }
  if (ptr + n <= end) {
    const int r = s->write(h, n, at(ptr));
    if (r != static_cast<int>(n)) {
      printk("fmt_write_stream(): detect writing error, size %x, r %x", static_cast<unsigned>(n),
             static_cast<unsigned>(r));
      return -1;
    }
    return 0;
  }
  const uint32_t first = static_cast<uint32_t>(end - ptr);
  // Each row is a length and a source: 0 for the pointer, 1 for the ring's start. With a ring
  // 0x100 to 0x200, 0x30 bytes at 0x1f0 go out as 0x10 and then 0x20. If the first write fails the
  // second is not tried.
  const uint32_t pieces[2][2] = {{first, 0}, {n - first, 1}};
  for (const auto& pc : pieces) {
    const uint8_t* src = pc[1] == 0 ? at(ptr) : at(start);
    const int r = s->write(h, pc[0], src);
    if (r != static_cast<int>(pc[0])) {
      printk("fmt_write_stream(): Detect writing error, size %x, r %x", static_cast<unsigned>(pc[0]),
             static_cast<unsigned>(r));
      return -1;
    }
  }
  return 0;
}

uint32_t get_byte(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[1];
  read_n(s, h, b, 1);
  return b[0];
}
uint32_t get_le16(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[2];
  read_n(s, h, b, 2);
  return le(b, 2);
}
uint32_t get_le32(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[4];
  read_n(s, h, b, 4);
  return le(b, 4);
}
uint32_t get_le64(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[8];
  // All eight bytes are read so that the stream moves past the whole field, though only the low
  // word is returned.
  read_n(s, h, b, 8);
  return le(b, 4);
}
uint32_t get_be16(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[2];
  read_n(s, h, b, 2);
  return be(b, 2);
}
uint32_t get_be32(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[4];
  read_n(s, h, b, 4);
  return be(b, 4);
}
uint32_t get_be64(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  uint8_t b[8];
  read_n(s, h, b, 8);
  // In big-endian order the low word is the last four bytes.
  return be(b + 4, 4);
}

int put_byte(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_le(s, h, v, 1); }
int put_le16(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_le(s, h, v, 2); }
int put_le32(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_le(s, h, v, 4); }
int put_le64(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_le(s, h, v, 4) + put_le(s, h, 0, 4); }
int put_be16(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_be(s, h, v, 2); }
int put_be32(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_be(s, h, v, 4); }
int put_be64(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v) { return put_be(s, h, 0, 4) + put_be(s, h, v, 4); }

int put_zeros(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t n) {
  static const uint8_t zeros[512] = {};
  for (uint32_t left = n; left > 0;) {
    const uint32_t k = left < sizeof zeros ? left : static_cast<uint32_t>(sizeof zeros);
    // A short or failed write is the caller's failure (a full card).
    const int w = s->write(h, k, zeros);
    // A negative result is passed on unchanged, while a short count becomes -1.
    if (w < 0) return w;
    if (static_cast<uint32_t>(w) != k) return -1;
    left -= k;
  }
  return static_cast<int>(n);
}

uint32_t bswap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xff00u) | (v << 8 & 0xff0000u) | v << 24; }

// p must be at a four-byte start code, which puts the NAL header at offset 4; its low five bits
// are the type. Every byte goes through ring_byte, so a start code split by the wrap is still
// found.
uint32_t fmt_sei_nal_size(uintptr_t p, uintptr_t start, uintptr_t end) {
  if ((ring_byte(p, 4, start, end) & 0x1f) != 6) return 0;
  const uint32_t ring = static_cast<uint32_t>(end - start);
  // The bound keeps the search from running round into the NAL's own start code. With zeros at
  // offsets 8 to 10 and 01 at 11, the match is at i = 9 and the size is 4, offsets 4 to 7.
  for (uint32_t i = 5; i + 2 < ring; ++i) {
    if (ring_byte(p, i, start, end) == 0 && ring_byte(p, i + 1, start, end) == 0 &&
        ring_byte(p, i + 2, start, end) == 1)
      return ring_byte(p, i - 1, start, end) == 0 ? i - 5 : i - 4;
  }
  // No further start code: the size is the rest of the ring after this one.
  return ring - 4;
}

int fmt_extract_sps_pps(int* sps_size, int* pps_size, uint8_t* sps, uint8_t* pps, const uint8_t* au, uint32_t au_size,
                        int16_t* sps_pad, int16_t* pps_pad) {
  if (au_size < 5 || (au[4] & 0x1f) != 7) return 0;
  // A non-zero size means the sets were taken earlier. The caller must zero it before the first
  // access unit and keep sizes and pads between calls, as the result is worked out from them.
  if (*sps_size == 0) {
    // The caller's buffers hold FMT_PARAM_SET_MAX bytes: longer sets are
    // refused rather than copied past them.
    const uint32_t sps_len = nal_len(au + 4, au_size - 4);
    // Steps over the zeros and the 01 after the SPS. With a 10-byte SPS the start code lies at 14
    // to 17 and the PPS begins at 18. The PPS must directly follow the SPS, because the second
    // NAL's type is not looked at.
    uint32_t pps_at = 4 + sps_len;
    while (pps_at < au_size && au[pps_at] == 0) ++pps_at;
    if (pps_at < au_size) ++pps_at;  // the 01 of the start code
    const uint32_t pps_len = pps_at < au_size ? nal_len(au + pps_at, au_size - pps_at) : 0;
    // Padding can add 3 bytes, so 253 is the longest set that still fits. Both lengths are tested
    // before either copy, so a refusal leaves the outputs untouched.
    if (sps_len > FMT_PARAM_SET_MAX - 3 || pps_len > FMT_PARAM_SET_MAX - 3) {
      printk("fmt_extract_sps_pps(): parameter set too long, sps %u pps %u", static_cast<unsigned>(sps_len),
             static_cast<unsigned>(pps_len));
      return -1;
    }
    take_padded(au + 4, sps_len, sps, sps_size, sps_pad);
    take_padded(au + pps_at, pps_len, pps, pps_size, pps_pad);
  }
  // For example, an SPS of 10 bytes and a PPS of 4 give 12 + 4 - 2 - 0 + 8 = 22.
  return *sps_size + *pps_size - *sps_pad - *pps_pad + 8;
}

uintptr_t fmt_put_ctrl_nal(uintptr_t ptr, uintptr_t start, uintptr_t end, uint32_t flag_a, uint32_t flag_b,
                           uint32_t nibble, uint32_t byte, uint64_t pts, uint32_t ticks_per_frame,
                           uint32_t time_scale) {
  // The presentation time rounded to whole frames: frame duration in 90 kHz
  // ticks fd = tpf x 90000 / scale; X = trunc(pts / fd + 0.49) x fd.
  uint64_t x = 0;
  // A zero in either value would make a division by zero below; the time is then written as 0.
  if (ticks_per_frame != 0 && time_scale != 0) {
    const uint64_t fd_num = static_cast<uint64_t>(ticks_per_frame) * 90000u;  // fd = fd_num / time_scale
    // Scaled by 100 and by time_scale to stay in integers, even where a frame is not a whole
    // number of ticks. With 1001 ticks at scale 30000 a frame lasts 3003, so pts 3000 gives k = 1
    // and x = 3003.
    const uint64_t k = (pts * time_scale * 100u + 49u * fd_num) / (fd_num * 100u);
    x = k * fd_num / time_scale;
  }
  // The bit string has 16 + 15 = 31 bits for the time.
  x &= 0x7fffffffu;
  uint8_t nal[FMT_CTRL_NAL_SIZE] = {0, 0, 0, 1, 0x7a, 0x01, 0x01};
  BitPut bp{nal + 7, 0};
  bp.put(flag_a & 1u, 1);
  bp.put(flag_b & 1u, 1);
  bp.put(ticks_per_frame >> 16, 16);
  // The 1 bits between the values break up runs of zeros: at most 18 come in a row in this string,
  // too few to look like a start code inside the NAL.
  bp.put(1, 1);
  bp.put(ticks_per_frame & 0xffffu, 16);
  bp.put(1, 1);
  bp.put(time_scale >> 16, 16);
  bp.put(1, 1);
  bp.put(time_scale & 0xffffu, 16);
  bp.put(1, 1);
  bp.put(static_cast<uint32_t>(x >> 15) & 0xffffu, 16);
  bp.put(1, 1);
  bp.put(static_cast<uint32_t>(x) & 0x7fffu, 15);
  bp.put(1, 1);
  // The string above takes 103 bits, ending in nal[19], so these two bytes follow it directly.
  nal[20] = static_cast<uint8_t>(byte);
  nal[21] = static_cast<uint8_t>((nibble & 0xfu) << 4);
  return fmt_ring_write(nal, sizeof nal, ptr, start, end);
}

uintptr_t fmt_put_eos_nal(uintptr_t ptr, uintptr_t start, uintptr_t end) {
  static const uint8_t eos[FMT_EOS_NAL_SIZE] = {0, 0, 0, 1, 0x0a};
  return fmt_ring_write(eos, sizeof eos, ptr, start, end);
}

uint32_t fmt_aac_freq_index(uint32_t rate) {
  static const uint32_t rates[][2] = {{48000, 3}, {44100, 4}, {32000, 5},  {24000, 6}, {22050, 7},
                                      {16000, 8}, {12000, 9}, {11025, 10}, {8000, 11}};
  for (const auto& r : rates)
    if (r[0] == rate) return r[1];
  return 0xff;
}

uint32_t fmt_aac_audio_specific_config(uint32_t rate, uint32_t channels) {
  // 0x1000 is object type 2 (AAC-LC) in the top five bits, followed by four bits of frequency
  // index and four of channels: 48000 Hz stereo gives 0x1190. The rate must be in the table, as
  // 0xff does not fit the index field.
  return 0x1000u | fmt_aac_freq_index(rate) << 7 | channels << 3;
}

// The index sits in bits 2 to 5, so 44100 Hz gives 0xF950.
uint32_t fmt_adts_header_word(uint32_t rate) { return 0xF940u | fmt_aac_freq_index(rate) << 2; }

// The result points into url and lives only as long as it does. A name ending in a dot gives an
// empty string, not NULL.
const char16_t* fmt_get_extension(const char16_t* url) {
  if (url == nullptr || url[0] == 0) {
    printk("fmt_get_extension(): url length is zero");
    return nullptr;
  }
  const char16_t* dot = nullptr;
  for (const char16_t* p = url; *p != 0; ++p)
    if (*p == u'.') dot = p;
  if (dot == nullptr) {
    printk("fmt_get_extension(): Cannot found entension");
    return nullptr;
  }
  return dot + 1;
}

// Moves the file's own position and does not put it back, so sequential use of the same handle
// needs a new seek afterwards; fmt_file_read_at does the same.
int fmt_file_write_at(ff_file* file, uint64_t offset, uint32_t n, const void* buf) {
  ff_fseek(file, static_cast<int64_t>(offset), 0);
  ff_fwrite(buf, 1, n, file);
  return 0;
}

int fmt_file_read_at(ff_file* file, uint64_t offset, uint32_t n, void* buf) {
  ff_fseek(file, static_cast<int64_t>(offset), 0);
  ff_fread(buf, 1, n, file);
  return 0;
}
