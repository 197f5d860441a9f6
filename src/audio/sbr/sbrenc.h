/*
 * SBR encoder: configuration from the tuning table, set-up in the caller's
 * memory, and per frame the QMF analysis, time grid, envelope and noise
 * floor estimation and coding into an sbr_extension payload of at most 256
 * bytes that the AAC core carries in a fill element.
 *
 * Calls on one encoder are not reentrant; the configuration record is the
 * caller's and is only read by sbr_open / sbr_reopen.
 */
#pragma once

#include <stdint.h>

#include "ps_enc.h"
#include "sbr_tables.h"
#include "sbrenc_bits.h"
#include "sbrenc_frame.h"
#include "sbrenc_qmf.h"
#include "sbrenc_tonality.h"

/* A row of the tuning table: the bit-rate range (from inclusive, to
 * exclusive), core rate and channel count it serves and the settings it
 * picks; the alternative start and stop indices replace the others when
 * the tuning flag is set. */
typedef struct sbr_tuning_row_t {
  int32_t bit_rate_from;
  int32_t bit_rate_to;
  int32_t core_rate;
  int32_t channels;
  int32_t start_freq, start_freq_alt;
  int32_t stop_freq, stop_freq_alt;
  int32_t noise_bands;
  int32_t noise_floor_offset;
  int32_t noise_max_level;
  int32_t stereo_mode;
  int32_t freq_scale;
} sbr_tuning_row_t;

#define SBR_TUNING_ROWS 89

typedef struct sbr_config_t {
  int32_t bit_rate;
  int32_t channels;
  int32_t core_rate;
  int32_t std_bit_rate;
  int32_t header_rep_ms;
  int32_t crc;
  int32_t dyn_bw[2];
  int32_t mh_compensation;
  int32_t trans_threshold;
  int32_t noise_floor_offset;
  int32_t tuning_flag;
  int32_t frame_len;
  int32_t data_extra;
  int32_t amp_res;
  int32_t noise_max_level;
  int32_t trans_freq_limit;
  int32_t trans_switch;
  int32_t spread;
  int32_t static_framing;
  int32_t static_env_log2;
  int32_t stereo_mode;
  int32_t dt_across;
  int32_t invf_mode;
  int32_t transposer_mode;
  int32_t xover_control;
  int32_t start_freq;
  int32_t stop_freq;
  int32_t mono_ps;
  int32_t ps;
  int32_t ps_mode;
  int32_t freq_scale;
  int32_t alter_scale;
  int32_t noise_bands;
  int32_t limiter_bands;
  int32_t limiter_gains;
  int32_t interpol_freq;
  int32_t smoothing_mode;
  int32_t w1, w2;
  int32_t trans_factor;
  int32_t max_channels;
} sbr_config_t;

/* Envelope (or noise floor) coding state of one channel. */
typedef struct sbr_code_env_t {
  int32_t n_low, n_high, offset;
  int32_t prev[SBR_MAX_HIGH]; /* previous values at high resolution */
  int32_t prev_valid;
  int32_t dt_across;
  int32_t w1, w2;
  int32_t count_n;
  int32_t amp_res_prev;
  int32_t coupled_prev; /* the previous values are a coupled pair's */
} sbr_code_env_t;

typedef struct sbrenc_channel_t {
  sbrenc_qmf qmf;
  sbr_transient_t tran;
  sbr_frame_gen_t fg;
  sbr_code_env_t env_code;
  sbr_code_env_t noise_code;
  uint32_t energy[SBR_ENERGY_ROWS][64];
  int8_t energy_exp[SBR_ENERGY_ROWS];
  int16_t qmf_re[SBR_QMF_SLOTS + 2][64]; /* two slots of history first */
  int16_t qmf_im[SBR_QMF_SLOTS + 2][64];
  int8_t qmf_exp;
  sbr_ton_corr_t ton;
  sbrenc_env_data data;
} sbrenc_channel_t;

typedef struct sbr_encoder_t {
  int32_t channels;
  int32_t sbr_rate;
  int32_t frame_len;
  int32_t slots; /* SBR time slots per frame */
  sbr_band_setup setup;
  sbr_freq_tables tables;
  int32_t crossover_hz;
  int32_t header_period;
  int32_t header_count;
  int32_t stereo_mode;
  int32_t ps;
  int32_t crc;
  int32_t dyn_bw;
  int32_t bw_history[5];
  int32_t dt_across;
  int32_t mh_compensation;
  sbrenc_header_data header;
  uint8_t payload[SBR_PAYLOAD_MAX + 8]; /* the payload writer's area */
  sbr_payload_t pay;
  ps_encoder_t* ps_enc;
  sbrenc_channel_t* ch[2];
  int32_t (*work_re)[64]; /* scratch: one channel's QMF frame */
  int32_t (*work_im)[64];
} sbr_encoder_t;

#ifdef __cplusplus
extern "C" {
#endif

/* Tuning rows by core rate and channel count, bit-rate ranges ascending. */
extern const sbr_tuning_row_t sbr_tuning_table[SBR_TUNING_ROWS];

int sbr_is_available(int32_t bit_rate, int32_t quality, int32_t channels, int32_t input_rate, int32_t* core_rate);
int sbr_tuning_index(int32_t bit_rate, int32_t channels, int32_t core_rate);
void sbr_config_defaults(sbr_config_t* c, int32_t max_channels, int32_t core_frame_len);
int sbr_config_adjust(sbr_config_t* c, int32_t bit_rate, int32_t channels, int32_t core_rate, int32_t trans_factor,
                      int32_t std_bit_rate, int32_t quality, int32_t tuning, int32_t ps, int32_t mono_ps,
                      int32_t header_rep_ms);
int sbr_config_readjust(sbr_config_t* c, int32_t bit_rate, int32_t channels, int32_t core_rate, int32_t trans_factor,
                        int32_t std_bit_rate, int32_t quality, int32_t tuning);

/* Bytes the encoder takes from the instance and scratch cursors. */
uint32_t sbr_instance_bytes(int32_t channels, int32_t ps);
uint32_t sbr_scratch_bytes(void);

/* Opens an encoder at *instance (advanced) with work space at *scratch_b;
 * sets *core_bandwidth to the crossover frequency. Returns 0; 1 for a bad
 * channel count or band set-up; 2 when memory does not suffice. */
int sbr_open(sbr_encoder_t** handle, const sbr_config_t* c, int32_t* core_bandwidth, uint8_t** instance,
             uint8_t* instance_end, uint8_t* scratch_b, uint32_t scratch_bytes);
int sbr_reopen(sbr_encoder_t* e, const sbr_config_t* c);
void sbr_close(sbr_encoder_t* e);

/* Codes one frame of frame_len samples per channel (channel c at
 * pcm[c + i * stride]). Returns 0, or 1 when a band change failed. */
int sbr_encode_frame(sbr_encoder_t* e, const int16_t* pcm, int stride, int32_t* payload_bytes, uint8_t* payload,
                     int force_header);

/* The frame's analysis and coding after the header decision: QMF
 * analysis (and PS), energies, tonality, transients, time grid, tonality
 * correction, envelope and noise-floor estimation and coding by the stereo
 * mode, and the SBR element written into the begun payload p. */
void sbr_extract_envelope(const int16_t* pcm, int stride, sbr_encoder_t* e, int header, sbr_payload_t* p);

/* Codes one channel's envelopes (noise 0: val[env][band] at each
 * envelope's resolution) or noise-floor envelopes (noise 1) with its
 * coding record c: per envelope in frequency or in time direction,
 * whichever is cheaper (the first envelope of a frame weighted by w1, w2
 * and the record's run of time-coded first envelopes; time coding only
 * with earlier values of the same kind, never in a frame with a header);
 * a direction whose code range clamps loses to one that does not. Sets
 * d's codes and directions, val to the values a decoder rebuilds, and the
 * record's previous values; returns the bits of the chosen codes. */
int sbr_code_envelope(const sbr_freq_tables* ft, sbr_code_env_t* c, sbrenc_env_data* d, int32_t (*val)[SBR_MAX_HIGH],
                      int noise, int header, int coupled);

/* The envelope values of one channel's frame from its energy rows and the
 * frame info of d (exposed for tests): per envelope and band of its
 * resolution the band's mean energy over the envelope's time slots (the
 * last envelope's last slot left out, and the lowest QMF band of a first
 * band at least 2 QMF bands wide at high resolution, 3 at low), as the
 * value sent at d's amplitude resolution. */
void sbr_estimate_envelopes(const sbr_encoder_t* e, const sbrenc_channel_t* ch, const sbrenc_env_data* d,
                            int32_t (*val)[SBR_MAX_HIGH]);

/* Header decision of one frame (exposed for tests): 1 when a header goes
 * out. */
int sbr_header_due(sbr_encoder_t* e, int force);

/* First-envelope choice: 1 for time coding. */
int sbr_first_env_dt(int32_t time_bits, int32_t freq_bits, int32_t w1, int32_t w2, int32_t n);

#ifdef __cplusplus
}
#endif
