// Helpers shared by every muxer and demuxer: ring-buffer pointer arithmetic
// and copies between a bitstream ring and a stream, byte-order reads and
// writes through a stream, H.264 parameter-set extraction and SEI sizing,
// AAC configuration words and the UTF-16 file-name extension.
//
// A ring is (pointer, ring start, ring end): the end is exclusive and a
// pointer that reaches it wraps to the start. Ring pointers are addresses
// (uintptr_t) of memory the caller owns. Task context; no locks (the stream
// instance belongs to the calling task).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

// Ring pointers.
// Where a frame's bytes begin in its ring (whose bus address is base and
// whose memory starts at start), from its descriptor: the encoders write
// the frame's start as a DSP address, which the processor reaches with the
// DRAM window's two top bits set. A descriptor the recorder has turned to
// the processor's form already reads the same.
inline uintptr_t fmt_frame_ptr(const bits_info_t* d, uint32_t base, uintptr_t start) {
  return start + static_cast<uint32_t>(d->arm_start() - base);
}
uintptr_t fmt_ring_ptr_add(uint32_t n, uintptr_t ptr, uintptr_t start, uintptr_t end);
uintptr_t fmt_ring_ptr_sub(uint32_t n, uintptr_t ptr, uintptr_t start, uintptr_t end);
// Copies n bytes into the ring at ptr (two pieces across the end); the new
// pointer.
uintptr_t fmt_ring_write(const void* src, uint32_t n, uintptr_t ptr, uintptr_t start, uintptr_t end);
// Reads n bytes of the stream into the ring at ptr; the new pointer, or 0
// after a short read ("fmt_read_stream(): Detect reading error, size %x, r %x").
uintptr_t fmt_read_stream(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t n, uintptr_t ptr, uintptr_t start,
                          uintptr_t end);
// Writes n bytes of the ring at ptr to the stream; 0, or -1 after a short
// write.
int fmt_write_stream(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t n, uintptr_t ptr, uintptr_t start,
                     uintptr_t end);

// Byte-order I/O through a stream. Readers give 0 for bytes not read.
uint32_t get_byte(const STREAM_DESC* s, STREAM_CONTEXT* h);
uint32_t get_le16(const STREAM_DESC* s, STREAM_CONTEXT* h);
uint32_t get_le32(const STREAM_DESC* s, STREAM_CONTEXT* h);
uint32_t get_le64(const STREAM_DESC* s, STREAM_CONTEXT* h);  // low 32 bits
uint32_t get_be16(const STREAM_DESC* s, STREAM_CONTEXT* h);
uint32_t get_be32(const STREAM_DESC* s, STREAM_CONTEXT* h);
uint32_t get_be64(const STREAM_DESC* s, STREAM_CONTEXT* h);  // low 32 bits
int put_byte(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
int put_le16(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
int put_le32(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
int put_le64(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);  // high word 0
int put_be16(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
int put_be32(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
int put_be64(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);   // high word 0
int put_zeros(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t n);  // n; 512-byte chunks
uint32_t bswap32(uint32_t v);

// H.264: the size of the SEI NAL (type 6) whose start code is at p, from its
// header byte to the byte before the next start code (wrapping); 0 when the
// NAL is not an SEI.
uint32_t fmt_sei_nal_size(uintptr_t p, uintptr_t start, uintptr_t end);
// Copies the SPS and PPS that open the access unit au (au_size bytes) into
// the buffers (FMT_PARAM_SET_MAX bytes each; a longer set gives -1, nothing
// copied), each zero-padded to a multiple of 4 (*sps_size, *pps_size the
// padded lengths, *sps_pad, *pps_pad the padding); when *sps_size is already
// non-zero nothing is copied. The unpadded total plus two start codes, or 0
// when the first NAL is not an SPS.
int fmt_extract_sps_pps(int* sps_size, int* pps_size, uint8_t* sps, uint8_t* pps, const uint8_t* au, uint32_t au_size,
                        int16_t* sps_pad, int16_t* pps_pad);
// The 22-byte private control NAL written at ptr (wrapping); the caller
// advances its write pointer by 22. pts in 90 kHz ticks.
enum : uint32_t { FMT_CTRL_NAL_SIZE = 22, FMT_EOS_NAL_SIZE = 5, FMT_PARAM_SET_MAX = 256 };
uintptr_t fmt_put_ctrl_nal(uintptr_t ptr, uintptr_t start, uintptr_t end, uint32_t flag_a, uint32_t flag_b,
                           uint32_t nibble, uint32_t byte, uint64_t pts, uint32_t ticks_per_frame, uint32_t time_scale);
// The end-of-sequence NAL 00 00 00 01 0a at ptr (wrapping); the new pointer.
uintptr_t fmt_put_eos_nal(uintptr_t ptr, uintptr_t start, uintptr_t end);

// AAC: the MPEG-4 sampling-frequency index (0xff outside the table), the
// AAC-LC AudioSpecificConfig and ADTS header bytes 1-2.
uint32_t fmt_aac_freq_index(uint32_t rate);
uint32_t fmt_aac_audio_specific_config(uint32_t rate, uint32_t channels);
uint32_t fmt_adts_header_word(uint32_t rate);

// Pointer just after the last '.' of url; NULL ("fmt_get_extension(): url
// length is zero" / "fmt_get_extension(): Cannot found entension").
const char16_t* fmt_get_extension(const char16_t* url);

// Writes or reads n bytes at offset (from the file's start, all 64 bits:
// files of 4 GiB and more on exFAT); 0.
struct ff_file;
int fmt_file_write_at(ff_file* file, uint64_t offset, uint32_t n, const void* buf);
int fmt_file_read_at(ff_file* file, uint64_t offset, uint32_t n, void* buf);
