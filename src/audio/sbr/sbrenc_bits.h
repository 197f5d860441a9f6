/*
 * SBR and parametric-stereo bitstream writing: an MSB-first bit writer over
 * a caller's byte area, the sbr_header, the single-channel and
 * channel-pair sbr_data elements (grid, delta directions, inverse
 * filtering, envelopes, noise floors, sinusoids, extended data) and the PS
 * payload coder.
 */
#pragma once

#include <stdint.h>

#include "sbr_tables.h"
#include "sbrenc_frame.h"

typedef struct sbr_bitwriter {
  uint8_t* buf; /* nullptr: counts only */
  int32_t size; /* bytes */
  int32_t bits; /* written */
} sbr_bitwriter;

/* Largest sbr_extension payload of a frame, in bytes. */
#define SBR_PAYLOAD_MAX 256

/* Element types of sbrenc_write_data. */
#define SBRENC_ELEMENT_SINGLE 1
#define SBRENC_ELEMENT_PAIR 2

/* Bits of an element's parts, as its writer puts them. */
typedef struct sbrenc_bit_counts {
  int32_t header_bits; /* header flag and sbr_header */
  int32_t data_bits;   /* sbr_data */
} sbrenc_bit_counts;

typedef struct sbrenc_header_data {
  uint8_t amp_res;
  uint8_t start_freq;
  uint8_t stop_freq;
  uint8_t xover_band;
  uint8_t freq_scale;
  uint8_t alter_scale;
  uint8_t noise_bands;
  uint8_t limiter_bands;
  uint8_t limiter_gains;
  uint8_t interpol_freq;
  uint8_t smoothing_mode;
  uint8_t send_header;
} sbrenc_header_data;

/* Coded data of one channel and frame. */
typedef struct sbrenc_env_data {
  sbr_grid_t grid;
  sbr_frame_info_t info;
  uint8_t amp_res; /* of this frame: 0 1.5 dB, 1 3 dB */
  uint8_t balance; /* second channel of a coupled pair */
  uint8_t n_noise_bands;
  uint8_t n_bands[SBR_MAX_ENV];
  uint8_t df_env[SBR_MAX_ENV];
  uint8_t df_noise[2];
  uint8_t invf[SBR_MAX_NOISE];
  int8_t env[SBR_MAX_ENV][SBR_MAX_HIGH]; /* first value, then differences */
  int8_t noise[2][SBR_MAX_NOISE];        /* likewise */
  uint8_t add_harmonic_flag;
  uint8_t add_harmonic[SBR_MAX_HIGH];
  uint8_t n_high;
} sbrenc_env_data;

/* The sbr_extension payload of a frame: the writer over the encoder's
 * area, the CRC flag, the first bit after the extension type and CRC, the
 * element's bit counts, the fill bits of the byte alignment and the size
 * in bytes (0 when the payload is dropped). */
typedef struct sbr_payload_t {
  sbr_bitwriter w;
  int32_t crc;
  int32_t start;
  sbrenc_bit_counts counts;
  int32_t fill_bits;
  int32_t bytes;
} sbr_payload_t;

/* PS parameters of a frame and the coder's state. */
#define PS_MAX_BANDS 20
typedef struct ps_bitstream_t {
  uint8_t bands20; /* resolution: 1 for 20 stereo bands (iid_mode and icc_mode 1,
                    * coarse IID steps), 0 for 10 bands (mode 0) */
  uint8_t n_bands;
  uint8_t prev_iid_off;
  uint8_t prev_icc_off;
  uint8_t header_sent; /* a PS header went out since set-up */
  sbr_bitwriter out;
  uint8_t area[270];
  const int32_t* iid; /* Q23 power ratios */
  const int32_t* icc; /* Q31 correlations */
  int8_t prev_iid[PS_MAX_BANDS];
  int8_t prev_icc[PS_MAX_BANDS];
  int32_t read_out; /* bits of out already copied */
} ps_bitstream_t;

#ifdef __cplusplus
extern "C" {
#endif

void sbr_bw_init(sbr_bitwriter* w, uint8_t* buf, int32_t size);
/* Writes the low n bits of v (dropped past the end); returns n. */
int sbr_bw_put(sbr_bitwriter* w, uint32_t v, int n);
/* A counting writer (no area). */
void sbr_bw_count_only(sbr_bitwriter* w);

int sbrenc_write_header(const sbrenc_header_data* h, sbr_bitwriter* w);
int sbrenc_write_grid(const sbrenc_env_data* e, sbr_bitwriter* w);
int sbrenc_write_dtdf(const sbrenc_env_data* e, sbr_bitwriter* w);
int sbrenc_write_envelope(const sbrenc_env_data* e, int coupled, sbr_bitwriter* w);
int sbrenc_write_noise(const sbrenc_env_data* e, int coupled, sbr_bitwriter* w);
int sbrenc_write_sinusoids(const sbrenc_env_data* e, sbr_bitwriter* w);
int sbrenc_write_extended_data(ps_bitstream_t* ps, int force_header, sbr_bitwriter* w);
/* sbr_data of a single channel (SBRENC_ELEMENT_SINGLE: l, with the PS
 * payload of ps when it is not null, which is coded with a header when h
 * sends one) or of a pair (SBRENC_ELEMENT_PAIR: l and r, coupled or not);
 * returns the bits, 0 for another type. */
int sbrenc_write_data(int type, const sbrenc_header_data* h, const sbrenc_env_data* l, const sbrenc_env_data* r,
                      int coupled, ps_bitstream_t* ps, sbr_bitwriter* w);
/* Whole elements (header flag, header, data): return the bits written and
 * set counts (when not null). */
int sbrenc_write_sce(const sbrenc_header_data* h, const sbrenc_env_data* e, sbr_bitwriter* w, ps_bitstream_t* ps,
                     sbrenc_bit_counts* counts);
int sbrenc_write_cpe(const sbrenc_header_data* h, const sbrenc_env_data* l, const sbrenc_env_data* r, int coupled,
                     sbr_bitwriter* w, sbrenc_bit_counts* counts);
/* The bits and counts sbrenc_write_cpe would give at w's position, on a
 * copy of the writer that only counts: w and its bytes stay unchanged. */
int sbrenc_count_cpe(const sbrenc_header_data* h, const sbrenc_env_data* l, const sbrenc_env_data* r, int coupled,
                     const sbr_bitwriter* w, sbrenc_bit_counts* counts);

/* Payload framing. init: the payload's writer over area (size bytes).
 * begin: starts a frame's payload, reserving the 4-bit extension type and,
 * with crc, the 10-bit CRC. end: pads to a byte boundary, writes extension
 * type 13, or 14 and the CRC-10 over the bits after it, and returns the
 * size in bytes, 0 when it exceeds SBR_PAYLOAD_MAX (no SBR data). */
void sbr_payload_init(sbr_payload_t* p, uint8_t* area, int32_t size);
void sbr_payload_begin(sbr_payload_t* p, int crc);
int32_t sbr_payload_end(sbr_payload_t* p);

/* The element writers on a frame's payload (its writer and counts). */
static inline int sbr_write_sce(const sbrenc_env_data* e, const sbrenc_header_data* h, ps_bitstream_t* ps,
                                sbr_payload_t* p) {
  return sbrenc_write_sce(h, e, &p->w, ps, &p->counts);
}
static inline int sbr_write_cpe(const sbrenc_env_data* l, const sbrenc_env_data* r, const sbrenc_header_data* h,
                                int coupled, sbr_payload_t* p) {
  return sbrenc_write_cpe(h, l, r, coupled, &p->w, &p->counts);
}
/* A dry run of sbr_write_cpe: the bits of the pair, the payload's writer
 * left as it was. */
static inline int sbr_count_cpe(const sbrenc_env_data* l, const sbrenc_env_data* r, const sbrenc_header_data* h,
                                int coupled, sbr_payload_t* p) {
  return sbrenc_count_cpe(h, l, r, coupled, &p->w, &p->counts);
}

/* PS payload coder. */
void ps_bitstream_init(ps_bitstream_t* ps, int bands20);
/* Quantises and codes the frame's parameters into ps->out; returns the
 * bits, or -1 when the previous payload was not read out. */
int psenc_encode_bitstream(ps_bitstream_t* ps, int force_header);
int ps_quant_iid(int32_t v);
int ps_quant_icc(int32_t v);

#ifdef __cplusplus
}
#endif
