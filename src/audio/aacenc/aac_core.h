/*
 * AAC-LC core encoder: configuration and checks, channel-element layout,
 * bandwidth, bit budget with a bit reservoir and the quantisation loop; the
 * raw_data_block is written by aac_raw_block.h. One call codes 1024 PCM
 * samples per channel into one raw_data_block.
 */
#pragma once

#include <stdint.h>

#include "acodec_bitbuf.h"
#include "aacenc_adj_thr.h"
#include "aacenc_psy.h"
#include "aacenc_quant.h"
#include "aac_raw_block.h"
#include "aac_stereo_prepro.h"

/* Element types (the syntax's element identifiers). */
#define AAC_ID_SCE 0
#define AAC_ID_CPE 1
#define AAC_ID_LFE 3
#define AAC_ID_DSE 4
#define AAC_ID_FIL 6
#define AAC_ID_END 7

/* Allocation cursors into the caller's three blocks. */
typedef struct aac_mem_cursor {
  uint8_t* instance;
  uint8_t* scratch_a;
  uint8_t* scratch_b;
} aac_mem_cursor;

typedef struct aac_core_config {
  int32_t sample_rate;
  int32_t bit_rate;
  int32_t in_channels;
  int32_t core_channels;
  int32_t bandwidth; /* 0: by table */
  int32_t dual_mono;
  int32_t tns;
  int32_t core_adts;
  int32_t core_adts_crc;
  int32_t unused[2];
  int32_t adif[2];
  int32_t no_stereo_prepro;
  int32_t extra_mode;
  int32_t anc_flag;
  int32_t anc_option;
  int32_t anc_rate;
} aac_core_config;

typedef struct aac_element {
  int8_t type;
  int32_t instance_tag;
  int32_t n_channels;
  int32_t channel[2];
} aac_element;

typedef struct aac_element_info {
  int8_t channel_mode; /* 1 one channel, 2 two independent, 3 a pair */
  int32_t n_channels;
  int32_t n_elements;
  aac_element element[3];
} aac_element_info;

/* Bits of one element (the reservoir is kept per element). */
typedef struct aac_element_bits {
  int32_t ch_bitrate;
  int32_t average_bits;
  int32_t max_bits;
  int32_t bitres_level;
  int32_t max_bitres_bits;
  int16_t relative_bits; /* Q15 share of the frame */
} aac_element_bits;
typedef aac_element_bits aac_element_bits_t;

/* Coding result of one element in one frame. */
typedef struct aac_element_result {
  int32_t static_bits;
  int32_t dyn_bits;
  int32_t pe;
  int32_t anc_bits;
  int32_t fill_bits;
  int32_t sbr_fill_bits;
  int32_t frame_avg_bits;
} aac_element_result;

/* The rate-control record. */
typedef struct aac_qc_state {
  int32_t frame_bits;
  int32_t max_bits;
  int32_t global_static_bits;
  int32_t n_channels;
  int32_t n_elements;
  int32_t bitres_total;
  int32_t extra_mode;
  int32_t max_bit_fac;
  int32_t padding_rest;
  int32_t frame_align_bits;
  int32_t frame_fill_bits;
  int32_t adif_written; /* set at open: the core writes no ADIF header */
  aac_element_bits_t element_bits[3];
  aacenc_thr_adapt_state adj_thr[3];
} aac_qc_state;
typedef aac_qc_state aac_qc_state_t;

/* What the core's open hands the rate control. */
typedef struct aac_qc_init_rec {
  const aac_element_info* element_info;
  int32_t average_bits; /* bit rate * 1024 / sample rate */
  int32_t max_bits;     /* of a frame: 6144 per channel */
  int32_t max_bit_fac;
  int32_t mean_pe;
  int32_t extra_mode;
  int32_t bit_rate;
  int32_t sample_rate;
} aac_qc_init_rec;

typedef struct aac_core {
  aac_core_config config;
  aac_element_info element_info;
  aac_qc_state_t qc;
  aacenc_psy_config psy_config;
  aac_psy_data_t psy_data[2];
  aacenc_psy_out_channel psy_out[2];
  aac_psy_out_element_t psy_out_element[3];
  aacenc_qc_out_channel qc_out[2];
  aac_element_result element_result[3];
  aac_stereo_prepro_t stereo_prepro[3];
  int32_t bandwidth;
  int32_t mean_pe;
  int32_t tns_active; /* TNS on (fixed at open) */
  int32_t stereo_to_mono;
  int32_t input_stride;
  int32_t write_mismatches; /* frames whose written bits missed the plan */
  aac_anc_state anc;        /* a data stream element in every frame that has some */
  aac_core_adts adts;       /* the core's own ADTS header (off unless configured) */
  aac_crc_state crc;
  aac_crc_region crc_regions[AAC_CRC_SLOTS];
  aac_core_adif adif;
  int32_t* spectrum[2]; /* in scratch B */
  int32_t* work;        /* in scratch A */
  acodec_bitbuf bb;
} aac_core;

#ifdef __cplusplus
extern "C" {
#endif

/* Size in bytes of the core's record in the instance block. */
uint32_t aac_core_instance_bytes(void);

/* Opens a core in the memory at the cursors (advanced past what it takes).
 * Returns 0, 1 for a bad configuration. */
int aac_core_open(aac_core** handle, const aac_core_config* config, aac_mem_cursor* cursor);

/* Re-applies bit rate, bandwidth and rate control to an open core without
 * clearing its signal state. */
int aac_core_reopen(aac_core* core, const aac_core_config* config);

/* Codes one frame: pcm is the PCM buffer of interleaved pairs (one 32-bit
 * word, two samples, per sample period); stereo pre-processing narrows a
 * pair's samples in it. Writes the raw_data_block from
 * out_start_bit and returns its size in bytes through bytes_out. */
int aac_core_encode_frame(aac_core* core, int16_t* pcm, const uint8_t* sbr_payload, int32_t sbr_bytes, uint8_t* out,
                          int32_t out_start_bit, int32_t* bytes_out, int32_t header_bits);

void aac_core_close(aac_core* core);

/* Ancillary data for the next frames (a core opened with ancillary data):
 * every frame takes up to its share of the count bytes at data into a data
 * stream element, lowering *count and moving on past them. */
void aac_core_set_ancillary(aac_core* core, const uint8_t* data, int32_t* count);

/* The bandwidth an AAC-LC stream of bit_rate over channels codes (Hz): a
 * request for aac_core_set_bandwidth that grows with the bits per channel
 * (15.3 kHz at 32 kb/s per channel, 17 kHz at 64 kb/s, 22 kHz - the whole
 * audible band - at 128 kb/s), at most half the sample rate. */
int32_t aac_core_natural_bandwidth(int32_t bit_rate, int32_t sample_rate, int32_t channels);

/* Bandwidth of the core (Hz) for a request (0: by table). Returns 0 or 1. */
int aac_core_set_bandwidth(int32_t* bandwidth, int32_t requested, int32_t bit_rate, int32_t sample_rate,
                           const aac_element_info* info, int channel_mode);

/* Element layout of a channel mode; returns 0, or 1 for another mode. */
int aac_core_element_info(int channel_mode, int anc, aac_element_info* info);

/* Psychoacoustic set-up of the core. aac_psy_init_buffers clears the
 * channels' analysis states and gives each channel a cleared spectrum of
 * 4096 bytes in scratch B and the element analysis a cleared 4096-byte work
 * area in scratch A (cursors advanced). */
void aac_psy_init_buffers(aac_psy_data_t* data, int n_channels, int32_t* spectrum[2], int32_t** work,
                          aac_mem_cursor* cur);
/* The same pointing of the spectra and the work area without any clearing
 * (cursors advanced). */
void aac_psy_set_buffers(int32_t* spectrum[2], int32_t** work, aac_mem_cursor* cur);

/* Long and short block configurations and their TNS configurations for
 * bit_rate / n_channels per channel (TNS on when tns is not 0). Returns 0,
 * or 1 when a configuration cannot be built. */
int aac_psy_init(aacenc_psy_config* config, int32_t sample_rate, int32_t bit_rate, int32_t n_channels, int32_t tns,
                 int32_t bandwidth);

/* The four configurations again for a re-open (new bit rate, bandwidth);
 * whether TNS runs stays as opened. */
void aac_psy_reinit(aacenc_psy_config* config, int32_t sample_rate, int32_t bit_rate, int32_t n_channels,
                    int32_t bandwidth);

/* Clears the channels' and elements' analysis outputs and the channels'
 * quantiser outputs (spectrum, scale factors, band maxima). Returns 0. */
int aac_psy_init_output(aacenc_psy_out_channel* out, aac_psy_out_element_t* out_element, aacenc_qc_out_channel* qc_out,
                        int n_channels, int n_elements);

/* Analyses one element: the psychoacoustic model's own element analysis. */
static inline void aac_psy_main(int n_channels, int stride, const int16_t* const pcm[2], aac_psy_data_t* data,
                                const aacenc_psy_config* config, aac_psy_out_element_t* out_element,
                                aacenc_psy_out_channel* out, int32_t* const spectra[2], int32_t* work) {
  aacenc_psy_main(n_channels, stride, pcm, data, config, out_element, out, spectra, work);
}

/* Rate control of an open core: the record from the init record, the
 * elements' bit records (reservoirs full) and their threshold adaptation.
 * aac_qc_reinit does the same for a re-open, keeping the reservoir levels
 * (cut to the new limits) and the threshold adaptation. Return 0, or 1 for
 * an unknown channel mode. */
int aac_qc_init(aac_qc_state_t* qc, const aac_qc_init_rec* init);
int aac_qc_reinit(aac_qc_state_t* qc, const aac_qc_init_rec* init);

/* Codes element e of n channels (its psychoacoustic output p[n], pe_out)
 * into q[n] within avg bits of this frame plus its reservoir; f is its
 * share of the SBR payload in bytes. Fills res (static, dynamic and fill
 * bits, perceptual entropy). Returns 0, or -1 when the element's reservoir
 * level is outside 0 .. its maximum. */
int aac_qc_code_element(aac_qc_state_t* qc, int e, int n, int32_t avg, aacenc_psy_out_channel* p,
                        aac_psy_out_element_t* pe_out, aacenc_qc_out_channel* q, int32_t f, aac_element_result* res);

/* Totals of the coded elements, the frame's fill (in fill-element sizes)
 * and alignment bits (kept in qc; the bits beyond the elements' own fill
 * are charged to the first element). Returns 0, or -1 when the frame's
 * bits (with anc_bits of ancillary data) exceed its maximum. */
int aac_qc_finalize(const aac_element_info* info, aac_qc_state_t* qc, aac_element_result* results, int32_t anc_bits);

/* Moves each coded element's reservoir by its average bits less what it
 * used (kept within 0 .. its maximum) and sums the levels. */
void aac_qc_update_reservoir(const aac_element_info* info, aac_qc_state_t* qc, const aac_element_result* results);

/* Rate control pieces (exposed for their tests). */
int aac_qc_init_element_bits(aac_element_bits_t* records, const aac_element_info* info, int32_t bit_rate,
                             int32_t average_bits, int32_t static_bits);
void aac_qc_frame_budget(aac_qc_state_t* qc, const aac_element_info* info, int32_t bit_rate, int32_t sample_rate,
                         int32_t anc_bits, int32_t header_bits, int32_t* element_avg_bits);
int32_t aac_qc_fill_bits_of(int32_t sbr_bytes);

#ifdef __cplusplus
}
#endif
