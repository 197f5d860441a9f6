/*
 * Raw data block assembly of the AAC core: once the rate control has fixed
 * every channel's gains, sections, scale factors and quantised spectrum,
 * one raw_data_block is written: the core's own ADTS header when it is on
 * (with its CRC-16 over the protected regions), the channel elements, a
 * data stream element with ancillary data, fill elements for the SBR
 * payload and the padding, END and the byte alignment. The bits written
 * are checked against the counts the rate control planned.
 */
#pragma once

#include <stdint.h>

#include "acodec_bitbuf.h"
#include "aacenc_psy.h"
#include "aacenc_quant.h"

/* CRC regions: ten slots, kind 7 marks a free one. The kind sets how many
 * bytes of the region are protected: 0 to 3 (an element) 24, 4 (the second
 * channel of a pair) 16, 5 (the ADTS header) 7. */
#define AAC_CRC_SLOTS 10
#define AAC_CRC_SCE 0
#define AAC_CRC_CPE 1
#define AAC_CRC_SECOND 4
#define AAC_CRC_HEADER 5
#define AAC_CRC_FREE 7

typedef struct aac_crc_region {
  uint8_t kind;
  int32_t start_bit; /* bit positions in the writer's buffer */
  int32_t end_bit;
} aac_crc_region;

/* CRC-16 of the core's ADTS output. */
typedef struct aac_crc_state {
  uint16_t generator; /* 0x8005 */
  uint16_t mask;      /* top bit, 0x8000 */
  uint16_t start;     /* register at the start of a frame */
  uint16_t reg;
  const uint16_t* table; /* register step of one byte: the built-in table of
                          * 0x8005, null for another generator (bit steps) */
} aac_crc_state;

/* The core's own ADTS header. */
typedef struct aac_core_adts {
  uint8_t present; /* write a header in front of every block */
  uint16_t syncword;
  uint8_t id;
  uint8_t layer;
  uint8_t protection_absent;
  uint8_t profile;
  uint8_t sampling_frequency_index;
  uint8_t private_bit;
  uint8_t channel_configuration;
  uint8_t original_copy;
  uint8_t home;
  uint8_t copyright_id_bit;
  uint8_t copyright_id_start;
  uint16_t frame_length; /* bytes, set per frame */
  uint16_t buffer_fullness;
  uint8_t raw_blocks;
} aac_core_adts;

/* What the core's ADIF header carries. */
typedef struct aac_core_adif {
  int32_t channels;
  int32_t bit_rate;
  int32_t sample_rate;
  int32_t one[2];
  int32_t copied[2]; /* two words of the configuration, kept as given */
} aac_core_adif;

/* Ancillary data: bytes of the caller's carried in a data stream element
 * of the frames that have some. */
typedef struct aac_anc_state {
  int32_t rate;          /* bits/s, 0: none */
  int32_t frame_bits;    /* payload bits per frame, a multiple of 8 */
  int32_t* count;        /* the caller's count of bytes waiting */
  int32_t overhead_bits; /* the element's own bits this frame */
  int32_t payload_bits;  /* payload bits of this frame */
  const uint8_t* data;   /* the next of the bytes */
} aac_anc_state;

struct aac_element_info;
struct aac_element_result;
struct aac_qc_state;

#ifdef __cplusplus
extern "C" {
#endif

/* Marks all ten regions free. */
void aac_crc_regions_clear(aac_crc_region* regions);

/* Opens a region of kind at the writer's position in the first free slot;
 * returns the slot, or -1 when none is free. */
int aac_crc_region_begin(aac_crc_region* regions, const acodec_bitbuf* bb, int kind);

/* Closes the region of slot at the writer's position (-1: nothing). */
void aac_crc_region_end(aac_crc_region* regions, const acodec_bitbuf* bb, int slot);

/* Sets the generator, the start value and the byte table. */
void aac_crc_init(aac_crc_state* crc, uint16_t generator, uint16_t start);

/* CRC over the used regions of the frame in out (the buffer the writer was
 * set up on), each up to its kind's protected length and padded with zero
 * bits to it; stored high byte first in bytes 7 and 8 counted from the
 * byte where the header region starts (the crc_check field). */
void aac_adts_crc_compute(uint8_t* out, const aac_crc_region* regions, aac_crc_state* crc);

/* Sets up the core's ADTS record: MPEG-2 AAC LC, the sampling-frequency
 * index of the first standard rate (highest first) not above sample_rate,
 * the channel configuration of channel_mode (1: one channel, 2: two
 * independent channels, 3: a pair). Returns 0, or 1 when no standard rate
 * lies at or below sample_rate. */
int aac_core_adts_init(aac_core_adts* adts, int32_t sample_rate, int channel_mode, int crc);

/* Bits of the core's ADTS header (56, 72 with the crc_check field); 0 when
 * it is off. */
int32_t aac_core_adts_bits(const aac_core_adts* adts);

/* Writes the 56 header bits of the record (frame length and fullness as
 * set in it). */
void aac_write_adts_header_core(acodec_bitbuf* bb, const aac_core_adts* adts);

/* Writes the core's ADIF header: "ADIF", no copyright, constant rate,
 * bit rate, fullness (20 bits), one program_config_element for the
 * channel mode (one front SCE, two front SCEs, or one front CPE; AAC LC at
 * the record's rate), byte alignment and a one-byte comment. Returns 0, or
 * 1 for a channel mode or rate it cannot describe. */
int aac_write_adif_header_core(acodec_bitbuf* bb, const aac_core_adif* adif, int channel_mode, int32_t fullness);

/* Writes one individual_channel_stream (ics_info too unless common).
 * Returns 0 when its section data, scale factors and spectral data took
 * the bits the rate control planned; otherwise a mask of the parts that
 * did not (1 sections, 2 scale factors, 4 spectrum) and 8 when a
 * scale-factor difference lay outside -60..60 (the channel's remaining
 * scale factors are then left out). */
int aac_write_ics(acodec_bitbuf* bb, const aacenc_psy_out_channel* p, const aacenc_qc_out_channel* q, int common);

/* Writes fill elements while at least 7 of bits remain (the rate control
 * sizes them as 7 + 8k); the bytes come from data, or are 0 for null. */
void aac_write_fill(acodec_bitbuf* bb, const uint8_t* data, int32_t bits);

/* Writes one raw_data_block from the frame's coding results (results per
 * element, psy_out / qc_out per channel, psy_out_element per element) and
 * the plan in qc: the core's ADIF header while qc's ADIF-written mark is
 * clear (then set; the core opens with it set), the core's ADTS header
 * when adts is on (the CRC regions cleared first), the elements in order
 * (a data stream element with the ancillary payload planned in anc), the
 * SBR payload's fill elements, the padding fill, END and the byte
 * alignment. Returns 0 when the bits written after an ADIF header equal
 * the bits planned; -1 when not, or when a data stream element would carry
 * more than 510 bytes (it is then left out); 1 for an element type other
 * than SCE, CPE or DSE (the block ends there). */
int aac_write_raw_data_block(acodec_bitbuf* bb, const struct aac_element_info* info,
                             const struct aac_element_result* results, const aacenc_psy_out_channel* psy_out,
                             const aacenc_qc_out_channel* qc_out, const aacenc_psy_out_element* psy_out_element,
                             struct aac_qc_state* qc, aac_crc_region* regions, const aac_core_adif* adif,
                             aac_core_adts* adts, aac_anc_state* anc, const uint8_t* sbr_payload);

#ifdef __cplusplus
}
#endif
