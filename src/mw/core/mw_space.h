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
