// Drive space queries by drive letter (cluster size, capacity, free space)
// and the estimate of the DSP working memory a video configuration needs.
// Task context; the card manager and the file API lock for themselves.
#pragma once

#include <cstdint>

// Bytes per cluster of the drive, or -1 (refused letter, failed query).
int mw_get_cluster_size(int letter);
// Free space in KiB; -1 for a refused letter or an unreadable card, or the
// negative result of ff_getdev.
int mw_get_free_space(int letter);
// The drive's capacity in KiB (bytes per sector x total sectors / 1024), or
// -1.
int64_t mw_get_drive_size(int letter);

// The video configuration record of the estimate: 32 values.
enum : uint32_t { DSP_CFG_WORDS = 32 };

// Working-memory formulas of the encoder (record E, 12 values), the
// decoders (D1 8, D2 2, D3 8 values) and the other pipelines (F1 10, F2 6
// values). Bytes.
uint32_t dsp_enc_size_a(const uint16_t* f);
uint32_t dsp_enc_size_b(const uint16_t* f);
uint32_t dsp_enc_size_c(const uint16_t* f);
uint32_t dsp_dec_size_a(const uint16_t* f);
uint32_t dsp_dec_size_b(const uint16_t* f);
uint32_t dsp_dec_size_c(const uint16_t* f);
uint32_t dsp_extra_size_a(const uint16_t* f);
uint32_t dsp_extra_size_b(const uint16_t* f);

// The largest need of a configuration of 32 values.
uint32_t dsp_mem_estimate(const uint16_t* cfg);
// The configuration the middleware keeps (its start value until changed).
const uint16_t* dsp_mem_config();
// System command 0xb0001140: copies the kept configuration to out (32
// values) when out is given, and returns its estimate. 0xb0001141: the
// estimate of cfg.
int dsp_mem_current(uint16_t* out);
int dsp_mem_for(const uint16_t* cfg);

// Large copies through the graphics DMA. The processor copies the bytes up
// to the destination's word boundary and the last 0-3 bytes; the rest goes
// in blocks of block_w x block_h bytes, then whole 8 KiB rows, then the
// remaining words. 0 or the graphics copy's result.
int mw_dma_copy(const void* src, void* dst, uint32_t len, uint32_t block, uint32_t block_w, uint32_t block_h);

// Requests of the copy services (system commands 0xb0001094-0xb0001098).
struct MW_COPY_REQ {
  const void* src;
  void* dst;
  uint32_t len;
  uint32_t threshold;  // 0xb0001095, 0xb0001097: below it the processor copies
  uint32_t width;      // 0xb0001096, 0xb0001097: block width and height,
  uint32_t height;     //   rounded down to multiples of 4
};
struct MW_COPY_2D_REQ {
  const void* src;
  uint32_t src_pitch;
  void* dst;
  uint32_t dst_pitch;
  uint32_t row_len;
  uint32_t rows;
};
// code 0xb0001094-0xb0001097 with an MW_COPY_REQ, 0xb0001098 with an
// MW_COPY_2D_REQ; -1 for a NULL request.
int mw_copy_service(uint32_t code, const void* req);
