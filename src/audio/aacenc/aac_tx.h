/*
 * Transport writers of the AAC encoder: raw, ADIF (one header at the start
 * of the stream), ADTS (a header in front of every frame) and LATM inside
 * the LOAS synchronisation layer, with the MSB-first bit writer they share.
 *
 * A transport object brackets every encode call: aac_tx_begin_frame
 * reserves the header's room and sets where the raw data block starts,
 * aac_tx_end_frame writes the header once the payload size is known.
 * Writers return 0, 1 when a value does not fit its field, 2 for a
 * configuration the writer does not produce.
 */
#pragma once

#include <stdint.h>

#include "aac_enc.h"

typedef struct aac_bitwriter_t {
  uint8_t* buf;
  uint32_t next;    /* index of the next byte to store */
  uint32_t pending; /* bits held in acc */
  uint32_t acc;     /* pending bits, MSB aligned */
} aac_bitwriter_t;

typedef struct aac_adts_t {
  uint8_t id;
  uint8_t protection_absent;
  uint8_t profile;
  uint8_t sampling_frequency_index;
  uint8_t private_bit;
  uint8_t channel_configuration;
  uint8_t original_copy;
  uint8_t home;
} aac_adts_t;

typedef struct aac_pce_t {
  uint8_t element_instance_tag;
  uint8_t object_type;
  uint8_t sampling_frequency_index;
  uint8_t num_front_channel_elements;
  uint8_t num_side_channel_elements;
  uint8_t num_back_channel_elements;
  uint8_t num_lfe_channel_elements;
  uint8_t num_assoc_data_elements;
  uint8_t num_valid_cc_elements;
  uint8_t mono_mixdown_present;
  uint8_t stereo_mixdown_present;
  uint8_t matrix_mixdown_idx_present;
  uint8_t comment_field_bytes;
  uint8_t front[16][2]; /* is_cpe, tag */
  uint8_t side[16][2];
  uint8_t back[16][2];
  uint8_t unused;
  uint8_t lfe[4][2];
} aac_pce_t;

typedef struct aac_adif_t {
  uint8_t copyright_id_present;
  uint8_t copyright_id[9];
  uint8_t original_copy;
  uint8_t home;
  uint8_t bitstream_type;
  uint32_t bitrate;
  uint8_t num_program_config_elements;
  uint32_t adif_buffer_fullness;
  aac_pce_t pce;
} aac_adif_t;

typedef struct aac_asc_t {
  uint32_t audio_object_type;
  uint8_t unused;
  uint8_t channel_configuration;
  uint32_t sampling_frequency;
  uint32_t sampling_frequency_copy;
  uint32_t frame_length; /* 1024, or 960 */
  uint32_t unused_word;
  uint8_t depends_on_core_coder;
  uint8_t extension_flag;
  uint8_t pce_present;
  aac_pce_t pce;
  /* HE-AAC (object type 5, or 29 with parametric stereo): the SBR output
   * rate; the fields above describe the AAC-LC core. */
  uint32_t extension_sampling_frequency;
} aac_asc_t;

typedef struct aac_latm_t {
  uint8_t mux_config_present;
  uint32_t repetition; /* ms when given, frames after set-up */
  uint8_t crc_check_present;
  aac_asc_t asc;
} aac_latm_t;

/* Transport kinds. */
#define AAC_TX_RAW 0
#define AAC_TX_ADIF 1
#define AAC_TX_ADTS 2
#define AAC_TX_LATM 3
#define AAC_TX_LOAS 4

typedef struct aac_tx_t {
  union {
    aac_adts_t adts;
    aac_adif_t adif;
    aac_latm_t latm;
  } cfg;
  uint32_t frames;
  int8_t kind;
  uint32_t capacity;
  uint8_t* data;
  uint16_t header_size; /* LATM/LOAS, bits */
  uint32_t countdown;
  uint8_t header_shift;
} aac_tx_t;

#ifdef __cplusplus
extern "C" {
#endif

void aac_bw_init(aac_bitwriter_t* bw, uint8_t* buf, uint32_t size, uint32_t start_bit);
void aac_bw_put(aac_bitwriter_t* bw, uint32_t nbits, uint32_t value);
uint32_t aac_bw_byte_align(aac_bitwriter_t* bw);
void aac_bw_flush_keep(aac_bitwriter_t* bw);
/* Bits written so far (position of the next bit). */
uint32_t aac_bw_position(const aac_bitwriter_t* bw);

int aac_tx_init_raw(aac_tx_t* tx);
int aac_tx_init_adif(aac_tx_t* tx, const aac_adif_t* adif);
int aac_tx_init_adts(aac_tx_t* tx, const aac_adts_t* adts);
int aac_tx_init_loas(aac_tx_t* tx, const aac_latm_t* latm);
void aac_tx_init_asc(aac_asc_t* asc, uint32_t sample_rate, uint32_t channel_configuration);
/* The configuration of an HE-AAC stream signalled explicitly: object type
 * 5 (29 with ps), the core rate and channels, the output rate twice the
 * core rate, then the AAC-LC core's object type. */
void aac_tx_init_asc_sbr(aac_asc_t* asc, uint32_t core_rate, uint32_t core_channels, int ps);

int aac_tx_begin_frame(aac_tx_t* tx, aac_enc_out_t* out);
uint32_t aac_tx_header_bits(const aac_tx_t* tx);
uint32_t aac_tx_max_frame_bits(const aac_tx_t* tx);
int aac_tx_end_frame(aac_tx_t* tx, uint32_t payload_bits, uint32_t fullness, aac_enc_out_t* out);

int aac_tx_write_adif_header(aac_bitwriter_t* bw, const aac_adif_t* adif);
int aac_tx_write_adts_header(aac_bitwriter_t* bw, const aac_adts_t* adts, uint32_t frame_bytes, uint32_t fullness);
int aac_tx_write_pce(aac_bitwriter_t* bw, const aac_pce_t* pce);
int aac_tx_write_asc(aac_bitwriter_t* bw, const aac_asc_t* asc);
int aac_tx_write_latm_header(aac_bitwriter_t* bw, aac_tx_t* tx, uint32_t payload_bits, uint32_t fullness);

#ifdef __cplusplus
}
#endif
