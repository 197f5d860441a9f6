// The ARM-side CAVLC encoder: turns what the DSP leaves for a frame of a
// CAVLC stream -- the frame's header NAL units as finished bytes and the
// pjpeg macroblock symbol stream -- into one CAVLC-coded H.264 access unit
// in the output bits ring, and counts the bits produced by the four bit
// categories the DSP's rate control is fed with.
//
// pjpeg stream (DSP memory, words most significant byte first): per
// macroblock word 0 (kind, coded block pattern, mb_qp_delta, chroma
// prediction, bit category, references), its prediction / reference /
// motion words, the residual blocks as JPEG AC run-level codes (luminance
// and chrominance AC tables, the zero-run code redefined as an escape with
// a 4-bit run and a 16-bit level), padded to a word; frames 32-byte
// aligned. Header bytes: the frame's NAL units behind start codes, the last
// one the slice NAL unit ending inside its slice header.
//
// Only cavlc_task calls the coding functions (one frame per call). The
// nC line buffer holds CAVLC_MAX_MB_COLS macroblock columns (1920 luma
// samples): a stream whose SPS is wider, or whose frame has more than
// CAVLC_MAX_MBS macroblocks, is not coded (CAVLC_ERR_GEOMETRY; the header
// bytes alone are put out) instead of running past the buffer.
#pragma once

#include <stdint.h>

#define CAVLC_RESULT_SLOTS 6u
#define CAVLC_MAX_MB_COLS 120u
#define CAVLC_MAX_MBS 8160u

// Error bits of the context (0: the frame was coded).
#define CAVLC_ERR_GEOMETRY 0x01u  // no SPS yet, or a picture beyond the line buffer
#define CAVLC_ERR_SYNTAX 0x02u    // parameter sets or slice header outside the coded syntax

struct CAVLC_VERSION {
  char revision[8];  // "1398"
  const char* source;
};

// One static instance; the ring and FIFO bounds are ARM addresses (first
// and last byte), the positions ARM addresses inside them.
struct CAVLC_ENC_CTX {
  uint32_t cavlc_bits_base, cavlc_bits_limit;
  uint32_t header_fifo_base, header_fifo_limit;
  uint32_t pjpeg_bits_fifo_base, pjpeg_bits_fifo_limit;
  uint32_t output_start;
  uint32_t header_start;
  uint32_t pjpeg_pos;
  uint32_t output_len;
  uint32_t header_len;
  uint32_t pjpeg_len;
  uint32_t pjpeg_pool_block, header_pool_block;
  uint32_t no_slice;
  uint32_t slice_type;
  uint32_t result_slot;
  uint32_t results[CAVLC_RESULT_SLOTS][4];  // bits of categories A..D
  uint32_t total_bits[CAVLC_RESULT_SLOTS];
  uint32_t error;
  CAVLC_VERSION version;
};

CAVLC_ENC_CTX* cavlc_enc_ctx(void);

// The header reader: over the header bytes of a frame in a ring, the
// emulation-prevention bytes (00 00 03) of the NAL units skipped while
// reading (they still count as consumed bits: the bytes are copied
// unchanged). Reading past the limit sets overrun and gives zeros.
struct CAVLC_BITREADER {
  const uint8_t* ring;
  uint32_t size;
  uint32_t start;  // offset of the header start in the ring
  uint32_t pos;    // bits consumed since the start
  uint32_t limit;  // bits available
  uint32_t zeros;  // zero bytes in a row inside the current NAL unit
  uint32_t cur;
  bool overrun;
};
uint32_t cavlc_read_bit(CAVLC_BITREADER* r);
uint32_t cavlc_read_bits(CAVLC_BITREADER* r, uint32_t n);  // n up to 32
uint32_t cavlc_peek_bits(CAVLC_BITREADER* r, uint32_t n);  // the same bits, nothing consumed
uint32_t cavlc_read_ue(CAVLC_BITREADER* r);
int32_t cavlc_read_se(CAVLC_BITREADER* r);
// Moves to the byte after the next start code from the current position
// (rounded up to a byte): 4 or 3 (the start code's length), 0 none before
// the limit (the reader then stands on the limit).
uint32_t cavlc_find_start_code(CAVLC_BITREADER* r);

// Version record, readers and writer set over the context's rings (writer
// at the output base), SPS and PPS to be parsed again.
void cavlc_lib_init(void);
// Codes one frame from header_start / header_len, pjpeg_pos and
// output_start; fills output_len, header_len (bytes used), pjpeg_len,
// no_slice, slice_type, error and the record of result_slot (slots past
// the last are not written). pjpeg_pos moves to the next frame's data.
void cavlc_encode_frame(void);

// Bit writer over the output ring (emulation prevention bytes inserted).
void cavlc_put_bits(uint32_t n, uint32_t value);
void cavlc_put_bit(uint32_t b);
void cavlc_put_ue(uint32_t v);
void cavlc_put_se(int32_t v);
void cavlc_put_trailing_bits(void);
// The writer's position as an ARM address (next byte).
uint32_t cavlc_writer_pos(void);
// Points the writer at an ARM address of the output ring (tests, reset).
void cavlc_writer_set(uint32_t at);
