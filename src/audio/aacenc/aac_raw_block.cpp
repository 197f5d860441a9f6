/*
 * Raw data block assembly of the AAC core, its own ADTS and ADIF headers
 * and the CRC-16 of its ADTS output.
 */
#include "aac_raw_block.h"

#include "aac_core.h"

namespace {

/* Standard sampling rates, highest first: the index is the header's. */
const int32_t kAdtsRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

/* Register step of one byte of the CRC-16 generator 0x8005. */
struct CrcTable {
  // Entry i is the register after i, placed in the high byte of a zero register, has been shifted
  // out over eight bit steps.
  uint16_t v[256];
};
// Runs the bitwise division for all 256 byte values, most significant bit first. With 0x8005,
// entry 1 starts as 0x0100, reaches 0x8000 after seven plain shifts, and the eighth shifts the bit
// out and leaves 0x8005. Being constexpr, the table is built by the compiler and needs no
// initialisation at run time.
constexpr CrcTable make_crc_table(uint16_t generator) {
  CrcTable t{};
  for (int i = 0; i < 256; i++) {
    uint16_t r = (uint16_t)(i << 8);
    for (int b = 0; b < 8; b++) r = (uint16_t)(r & 0x8000 ? (r << 1) ^ generator : r << 1);
    t.v[i] = r;
  }
  return t;
}
constexpr CrcTable kCrc8005 = make_crc_table(0x8005);

/* Protected bytes of a region by kind (0 for kinds that protect nothing). */
const int32_t kProtectedBytes[8] = {24, 24, 24, 24, 16, 7, 0, 0};

// A rate between two entries gets the next lower one: 44000 yields index 5 (32000), not 4 (44100).
// Rates above 96000 yield 0, and a rate below 8000 yields -1, which both callers turn into their
// own error return.
int sampling_frequency_index(int32_t sample_rate) {
  for (int i = 0; i < 12; i++)
    if (kAdtsRates[i] <= sample_rate) return i;
  return -1;
}

/* The writer's position as a bit offset in its buffer (the core's writer
 * does not wrap). */
int32_t bit_position(const acodec_bitbuf* bb) { return (int32_t)(bb->wr - bb->start) * 8 + 7 - bb->wr_bit; }

void crc_bit(aac_crc_state* crc, uint32_t bit) {
  // Only the lowest bit of the argument counts, so callers may pass a byte shifted right without
  // masking it.
  uint32_t top = ((crc->reg & crc->mask) != 0) ^ (bit & 1);
  crc->reg = (uint16_t)(crc->reg << 1);
  if (top) crc->reg ^= crc->generator;
}

void crc_byte(aac_crc_state* crc, uint32_t byte) {
  if (!crc->table) {
    for (int b = 7; b >= 0; b--) crc_bit(crc, byte >> b);
    return;
  }
  // Equivalent to eight crc_bit steps: the high register byte combined with the input selects the
  // entry, while the low byte moves up. It relies on the table belonging to the state's generator,
  // which aac_crc_init ensures.
  crc->reg = (uint16_t)((crc->reg << 8) ^ crc->table[((crc->reg >> 8) ^ byte) & 0xff]);
}

/* ics_info: reserved bit, window sequence and shape, highest band, and
 * the grouping (eight short windows) or no predictor (long windows). */
void write_ics_info(acodec_bitbuf* bb, const aacenc_psy_out_channel* p) {
  acodec_bitbuf_put(bb, 0, 1);
  acodec_bitbuf_put(bb, (uint32_t)p->window_sequence, 2);
  acodec_bitbuf_put(bb, (uint32_t)p->window_shape, 1);
  // The sequence also decides how section lengths and TNS fields are sized later, so a decoder
  // must see the same value here that aac_write_ics and write_tns use.
  if (p->window_sequence == AACENC_SHORT) {
    acodec_bitbuf_put(bb, (uint32_t)p->max_sfb_per_group, 4);
    // One bit for each window after the first, since the first of the eight cannot join a
    // preceding group.
    acodec_bitbuf_put(bb, (uint32_t)p->grouping_mask, 7);
  } else {
    acodec_bitbuf_put(bb, (uint32_t)p->max_sfb_per_group, 6);
    acodec_bitbuf_put(bb, 0, 1);
  }
}

/* Writes tns_data_present and, when a window has a filter, the TNS data
 * of every window (one upward filter at most, coefficients in 3 bits of
 * 4-bit resolution or 2 of 3-bit when they all fit). */
void write_tns(acodec_bitbuf* bb, const aacenc_psy_out_channel* p) {
  int is_short = p->window_sequence == AACENC_SHORT;
  int windows = is_short ? 8 : 1, any = 0;
  for (int w = 0; w < windows; w++) any |= p->tns_info[w].tns_active;
  acodec_bitbuf_put(bb, (uint32_t)any, 1);
  if (!any) return;
  for (int w = 0; w < windows; w++) {
    const aacenc_tns_info* t = &p->tns_info[w];
    // Number of filters: one bit for a short window, two for a long one. A window without a filter
    // carries nothing beyond this field.
    acodec_bitbuf_put(bb, t->tns_active ? 1 : 0, is_short ? 1 : 2);
    if (!t->tns_active) continue;
    acodec_bitbuf_put(bb, t->coef_res == 4 ? 1 : 0, 1);
    acodec_bitbuf_put(bb, (uint32_t)t->length, is_short ? 4 : 6);
    acodec_bitbuf_put(bb, (uint32_t)t->order, is_short ? 3 : 5);
    // An order of zero ends the filter's data here; direction, compression flag and coefficients
    // follow only for a real filter.
    if (t->order == 0) continue;
    // The range that survives dropping the top bit: -4..3 for 4-bit coefficients, -2..1 for 3-bit
    // ones. A single coefficient outside it turns compression off for the whole filter, because
    // the flag is shared.
    int lo = -(1 << (t->coef_res - 2)), hi = (1 << (t->coef_res - 2)) - 1, compress = 1;
    for (int i = 0; i < t->order; i++)
      if (t->coef[i] < lo || t->coef[i] > hi) compress = 0;
    int bits = t->coef_res - compress;
    acodec_bitbuf_put(bb, 0, 1); /* direction: upward */
    acodec_bitbuf_put(bb, (uint32_t)compress, 1);
    // The mask keeps the two's complement low bits; without it a negative value would carry its
    // sign bits above the field. In 3 bits, -3 becomes 5.
    for (int i = 0; i < t->order; i++) acodec_bitbuf_put(bb, (uint32_t)t->coef[i] & ((1u << bits) - 1), bits);
  }
}

/* Writes the data stream element of payload bits (a multiple of 8) and
 * takes its bytes from the caller's. Returns 0, or -1 (nothing written)
 * for more than 510 bytes. */
int write_dse(acodec_bitbuf* bb, aac_anc_state* anc, int32_t tag) {
  int32_t n = anc->payload_bits / 8;
  // The count field holds at most 255 and its extension another 255, hence 510. The test comes
  // before the first write, so a refusal leaves the caller's data pointer and count untouched.
  if (n > 510) return -1;
  acodec_bitbuf_put(bb, AAC_ID_DSE, 3);
  acodec_bitbuf_put(bb, (uint32_t)tag, 4);
  acodec_bitbuf_put(bb, 0, 1); /* data_byte_align_flag */
  // Exactly 255 bytes also needs the extension, written as 255 then 0; 300 bytes become 255 then
  // 45. The element thus costs 16 bits besides its payload, or 24 from 255 bytes on, and
  // overhead_bits has to agree for the plan to match.
  if (n >= 255) {
    acodec_bitbuf_put(bb, 255, 8);
    acodec_bitbuf_put(bb, (uint32_t)(n - 255), 8);
  } else {
    acodec_bitbuf_put(bb, (uint32_t)n, 8);
  }
  for (int32_t i = 0; i < n; i++) acodec_bitbuf_put(bb, anc->data[i], 8);
  // Consumes the bytes, so the next frame's element continues where this one stopped.
  anc->data += n;
  *anc->count -= n;
  return 0;
}

}  // namespace

void aac_crc_regions_clear(aac_crc_region* regions) {
  for (int i = 0; i < AAC_CRC_SLOTS; i++) regions[i] = aac_crc_region{AAC_CRC_FREE, 0, 0};
}

int aac_crc_region_begin(aac_crc_region* regions, const acodec_bitbuf* bb, int kind) {
  for (int i = 0; i < AAC_CRC_SLOTS; i++) {
    if (regions[i].kind != AAC_CRC_FREE) continue;
    int32_t at = bit_position(bb);
    // Start and end are equal until the region is closed, so one left open has no length and
    // enters the CRC as zero padding only.
    regions[i] = aac_crc_region{(uint8_t)kind, at, at};
    return i;
  }
  return -1;
}

void aac_crc_region_end(aac_crc_region* regions, const acodec_bitbuf* bb, int slot) {
  // Accepts the -1 of a failed begin, and the -1 the block writer uses when the CRC is off, so
  // callers need no test of their own.
  if (slot < 0 || slot >= AAC_CRC_SLOTS) return;
  regions[slot].end_bit = bit_position(bb);
}

void aac_crc_init(aac_crc_state* crc, uint16_t generator, uint16_t start) {
  crc->generator = generator;
  crc->mask = 0x8000;
  crc->start = start;
  crc->reg = start;
  crc->table = generator == 0x8005 ? kCrc8005.v : nullptr;
}

// Regions are taken in slot order, which after a clear is the order they were opened in: header,
// then elements. aac_write_raw_data_block leaves the crc_check field zero, so this must run once
// the block is in the buffer and before its regions are cleared for the next one.
void aac_adts_crc_compute(uint8_t* out, const aac_crc_region* regions, aac_crc_state* crc) {
  crc->reg = crc->start;
  int32_t frame = 0;
  for (int i = 0; i < AAC_CRC_SLOTS; i++) {
    const aac_crc_region* r = &regions[i];
    if (r->kind == AAC_CRC_FREE) continue;
    if (r->kind == AAC_CRC_HEADER) frame = r->start_bit / 8;
    int32_t want = 8 * kProtectedBytes[r->kind & 7];
    int32_t len = r->end_bit - r->start_bit;
    // Clamped to 0..want. A single channel element of 150 bits gives take 150 of 192; the other 42
    // are fed as zeros below, 2 singly and then 5 bytes.
    int32_t take = len < want ? (len > 0 ? len : 0) : want;
    int32_t pos = r->start_bit, end = pos + take;
    /* A partial first byte bit by bit, whole bytes by the table, then the
     * partial last byte. */
    for (; pos < end && pos % 8; pos++) crc_bit(crc, (uint32_t)out[pos / 8] >> (7 - pos % 8));
    // Element regions begin after the 3-bit element id and so rarely on a byte boundary. With the
    // frame at byte 0, the first starts at bit 75 (72 header bits plus 3): 5 single bits reach bit
    // 80, 23 whole bytes follow, then 3 single bits make up 192.
    for (; pos + 8 <= end; pos += 8) crc_byte(crc, out[pos / 8]);
    for (; pos < end; pos++) crc_bit(crc, (uint32_t)out[pos / 8] >> (7 - pos % 8));
    /* A shorter region counts as padded with zero bits. */
    int32_t pad = want - take;
    for (; pad % 8; pad--) crc_bit(crc, 0);
    for (; pad > 0; pad -= 8) crc_byte(crc, 0);
  }
  out[frame + 7] = (uint8_t)(crc->reg >> 8);
  out[frame + 8] = (uint8_t)crc->reg;
}

int aac_core_adts_init(aac_core_adts* adts, int32_t sample_rate, int channel_mode, int crc) {
  *adts = aac_core_adts{};
  int sfi = sampling_frequency_index(sample_rate);
  // The record was zeroed above, so after a failure present is 0 and no header is written or
  // counted.
  if (sfi < 0) return 1;
  adts->present = 1;
  adts->syncword = 0xfff;
  adts->id = 1;
  adts->layer = 0;
  adts->protection_absent = crc ? 0 : 1;
  adts->profile = 1;
  adts->sampling_frequency_index = (uint8_t)sfi;
  adts->private_bit = 0;
  adts->channel_configuration = channel_mode == 1 ? 1 : channel_mode == 3 ? 2 : 0;
  adts->raw_blocks = 0;
  return 0;
}

int32_t aac_core_adts_bits(const aac_core_adts* adts) {
  if (!adts || !adts->present) return 0;
  // The extra 16 bits are the crc_check field, which aac_write_raw_data_block writes itself, not
  // the header writer.
  return adts->protection_absent ? 56 : 72;
}

void aac_write_adts_header_core(acodec_bitbuf* bb, const aac_core_adts* a) {
  acodec_bitbuf_put(bb, a->syncword, 12);
  acodec_bitbuf_put(bb, a->id, 1);
  acodec_bitbuf_put(bb, a->layer, 2);
  acodec_bitbuf_put(bb, a->protection_absent, 1);
  acodec_bitbuf_put(bb, a->profile, 2);
  acodec_bitbuf_put(bb, a->sampling_frequency_index, 4);
  acodec_bitbuf_put(bb, a->private_bit, 1);
  acodec_bitbuf_put(bb, a->channel_configuration, 3);
  acodec_bitbuf_put(bb, a->original_copy, 1);
  acodec_bitbuf_put(bb, a->home, 1);
  acodec_bitbuf_put(bb, a->copyright_id_bit, 1);
  acodec_bitbuf_put(bb, a->copyright_id_start, 1);
  // Thirteen bits limit a frame to 8191 bytes, header included.
  acodec_bitbuf_put(bb, a->frame_length, 13);
  acodec_bitbuf_put(bb, a->buffer_fullness, 11);
  acodec_bitbuf_put(bb, a->raw_blocks, 2);
}

int aac_write_adif_header_core(acodec_bitbuf* bb, const aac_core_adif* adif, int channel_mode, int32_t fullness) {
  int sfi = sampling_frequency_index(adif->sample_rate);
  // Checked before the first write, so a refused header leaves the bitstream unchanged.
  if (sfi < 0 || channel_mode < 1 || channel_mode > 3) return 1;
  // Alignment is measured from the header's own start. The fields take 122 bits with one front
  // element and 127 with two; both are padded to 128, and the comment field brings the header to
  // 18 bytes.
  int32_t start = bb->fill;
  const char* id = "ADIF";
  for (int i = 0; i < 4; i++) acodec_bitbuf_put(bb, (uint8_t)id[i], 8);
  acodec_bitbuf_put(bb, 0, 1); /* copyright_id_present */
  acodec_bitbuf_put(bb, 0, 1); /* original_copy */
  acodec_bitbuf_put(bb, 0, 1); /* home */
  acodec_bitbuf_put(bb, 0, 1); /* bitstream_type: constant rate */
  acodec_bitbuf_put(bb, (uint32_t)adif->bit_rate & 0x7fffff, 23);
  acodec_bitbuf_put(bb, 0, 4); /* num_program_config_elements: one */
  acodec_bitbuf_put(bb, (uint32_t)(fullness < 0 ? 0 : fullness) & 0xfffff, 20);
  /* program_config_element */
  acodec_bitbuf_put(bb, 0, 4); /* element_instance_tag */
  acodec_bitbuf_put(bb, 1, 2); /* object_type: LC */
  acodec_bitbuf_put(bb, (uint32_t)sfi, 4);
  int fronts = channel_mode == 2 ? 2 : 1;
  acodec_bitbuf_put(bb, (uint32_t)fronts, 4);
  acodec_bitbuf_put(bb, 0, 4); /* side */
  acodec_bitbuf_put(bb, 0, 4); /* back */
  acodec_bitbuf_put(bb, 0, 2); /* lfe */
  acodec_bitbuf_put(bb, 0, 3); /* assoc data */
  acodec_bitbuf_put(bb, 0, 4); /* valid cc */
  acodec_bitbuf_put(bb, 0, 1); /* mono_mixdown_present */
  acodec_bitbuf_put(bb, 0, 1); /* stereo_mixdown_present */
  acodec_bitbuf_put(bb, 0, 1); /* matrix_mixdown_idx_present */
  for (int i = 0; i < fronts; i++) {
    acodec_bitbuf_put(bb, channel_mode == 3 ? 1 : 0, 1); /* front_element_is_cpe */
    acodec_bitbuf_put(bb, (uint32_t)i, 4);               /* front_element_tag_select */
  }
  while ((bb->fill - start) % 8) acodec_bitbuf_put(bb, 0, 1);
  acodec_bitbuf_put(bb, 1, 8); /* comment_field_bytes */
  acodec_bitbuf_put(bb, 0, 8);
  return 0;
}

int aac_write_ics(acodec_bitbuf* bb, const aacenc_psy_out_channel* p, const aacenc_qc_out_channel* q, int common) {
  const aacenc_section_data* sd = &q->section_data;
  int result = 0;
  int32_t first = sd->no_of_sections ? sd->first_scf : 0;
  // In AAC the scale factor differences count from the global gain, so the first coded band's
  // scale factor is folded in here. With global_gain 100, a first scale factor of 60 and
  // mdct_scale 1 the field is 100 - 60 + 44 + 4 = 88.
  int32_t gg = q->global_gain - (sd->no_of_sections ? q->scf[first] : 0) + 44 + 4 * p->mdct_scale;
  if (gg < 0) gg = 0;
  if (gg > 255) gg = 255;
  acodec_bitbuf_put(bb, (uint32_t)gg, 8);
  if (!common) write_ics_info(bb, p);
  /* section_data */
  int32_t at = bb->fill;
  int is_short = p->window_sequence == AACENC_SHORT;
  int esc = is_short ? 7 : 31, len_bits = is_short ? 3 : 5;
  for (int s = 0; s < sd->no_of_sections; s++) {
    const aacenc_section_info* si = &sd->section_info[s];
    acodec_bitbuf_put(bb, (uint32_t)si->code_book, 4);
    int n = si->sfb_cnt;
    // A length equal to the escape value must still be followed by a remainder, even 0, because
    // the reader goes on while it sees the escape. In a long window 35 bands are written as 31, 4
    // and 31 bands as 31, 0.
    while (n >= esc) {
      acodec_bitbuf_put(bb, (uint32_t)esc, len_bits);
      n -= esc;
    }
    acodec_bitbuf_put(bb, (uint32_t)n, len_bits);
  }
  // A mismatch is only recorded; writing goes on, and the caller turns a nonzero mask into -1.
  if (bb->fill - at != sd->side_info_bits) result |= 1;
  /* scale_factor_data */
  at = bb->fill;
  int16_t delta[AACENC_MAX_GROUPED_SFB];
  aacenc_scf_deltas(sd, q->scf, q->max_value_in_sfb, delta);
  for (int s = 0; s < sd->no_of_sections && !(result & 8); s++) {
    const aacenc_section_info* si = &sd->section_info[s];
    // Codebook 0 marks bands that are entirely zero; they carry neither scale factors nor spectral
    // data.
    if (si->code_book == 0) continue;
    for (int i = si->sfb_start; i < si->sfb_start + si->sfb_cnt; i++) {
      if (aac_code_scalefactor_delta(delta[i], bb)) {
        result |= 8;
        break;
      }
    }
  }
  if (bb->fill - at != sd->scalefac_bits) result |= 2;
  acodec_bitbuf_put(bb, 0, 1); /* pulse_data_present */
  write_tns(bb, p);
  acodec_bitbuf_put(bb, 0, 1); /* gain_control_data_present */
  /* spectral_data */
  at = bb->fill;
  for (int s = 0; s < sd->no_of_sections; s++) {
    const aacenc_section_info* si = &sd->section_info[s];
    if (si->code_book == 0) continue;
    for (int i = si->sfb_start; i < si->sfb_start + si->sfb_cnt; i++) {
      int o = p->sfb_offsets[i];
      // The band's width comes from the next offset, so sfb_offsets needs one entry past the last
      // coded band.
      aac_code_values(q->quant_spec + o, p->sfb_offsets[i + 1] - o, si->code_book, bb);
    }
  }
  if (bb->fill - at != sd->huffman_bits) result |= 4;
  return result;
}

void aac_write_fill(acodec_bitbuf* bb, const uint8_t* data, int32_t bits) {
  while (bits >= 7) {
    int32_t b = bits - 7;
    // An element costs 7 bits before its bytes. Up to 14 bytes fit the 4-bit count; 15 announces
    // an extension byte.
    int32_t count = b >= 120 ? 15 : b / 8;
    acodec_bitbuf_put(bb, AAC_ID_FIL, 3);
    acodec_bitbuf_put(bb, (uint32_t)count, 4);
    int32_t bytes = count;
    bits -= 7;
    if (count == 15) {
      int32_t e = b / 8 - 15;
      if (e > 255) e = 255;
      acodec_bitbuf_put(bb, (uint32_t)e, 8);
      bits -= 8;
      // The format defines the length as 15 + e - 1, and the extension byte uses up the payload
      // byte that is missing. For 167 bits, b is 160 and e is 5, giving 19 bytes: 7 + 8 + 152 =
      // 167. One element holds at most 269 bytes, and the loop opens another for the rest.
      bytes = e + 14;
    }
    for (int32_t i = 0; i < bytes; i++) acodec_bitbuf_put(bb, data ? *data++ : 0, 8);
    bits -= 8 * bytes;
  }
}

int aac_write_raw_data_block(acodec_bitbuf* bb, const aac_element_info* info, const aac_element_result* results,
                             const aacenc_psy_out_channel* psy_out, const aacenc_qc_out_channel* qc_out,
                             const aacenc_psy_out_element* psy_out_element, aac_qc_state* qc, aac_crc_region* regions,
                             const aac_core_adif* adif, aac_core_adts* adts, aac_anc_state* anc,
                             const uint8_t* sbr_payload) {
  /* The plan: static bits (the frame's own and the elements'), dynamic,
   * SBR fill, padding fill, alignment, the data stream element, the
   * core's header. */
  int32_t st = qc->global_static_bits, dy = 0, sbr_fill = 0;
  for (int e = 0; e < info->n_elements; e++) {
    // A data stream element is counted through anc_bits instead, since its size depends on the
    // payload waiting, not on coding results.
    if (info->element[e].type == AAC_ID_DSE) continue;
    st += results[e].static_bits;
    dy += results[e].dyn_bits;
    sbr_fill += results[e].sbr_fill_bits;
  }
  int32_t anc_bits = anc && anc->payload_bits ? anc->payload_bits + anc->overhead_bits : 0;
  int crc = adts && adts->present && !adts->protection_absent;
  int32_t planned =
      st + dy + sbr_fill + qc->frame_fill_bits + qc->frame_align_bits + anc_bits + aac_core_adts_bits(adts);
  if (!qc->adif_written) {
    int32_t fullness = qc->frame_bits + qc->bitres_total - planned;
    if (adif) aac_write_adif_header_core(bb, adif, info->channel_mode, fullness);
    qc->adif_written = 1;
  }
  // Taken after the ADIF header, which is outside the plan and must not count in the final
  // comparison.
  int32_t written0 = bb->fill;
  int result = 0;
  if (adts && adts->present) {
    int32_t fullness = (qc->frame_bits + qc->bitres_total - planned) / (qc->n_channels > 0 ? qc->n_channels : 1) / 32;
    // The header goes out before the elements exist, so its length comes from the plan. The
    // comparison at the end is what reveals a block that does not have that length.
    adts->frame_length = (uint16_t)(planned / 8);
    adts->buffer_fullness = (uint16_t)(fullness < 0 ? 0 : fullness > 0x7ff ? 0x7ff : fullness);
    if (crc) aac_crc_regions_clear(regions);
    int slot = crc ? aac_crc_region_begin(regions, bb, AAC_CRC_HEADER) : -1;
    aac_write_adts_header_core(bb, adts);
    // Closed before the crc_check field is written, so the checksum does not cover its own place.
    aac_crc_region_end(regions, bb, slot);
    if (crc) acodec_bitbuf_put(bb, 0, 16); /* crc_check, filled in later */
  }
  for (int e = 0; e < info->n_elements; e++) {
    const aac_element* el = &info->element[e];
    const aacenc_psy_out_channel* p = &psy_out[el->channel[0]];
    // A pair reads its second channel as p[1] and q[1], so its two channels must be neighbours in
    // psy_out and qc_out.
    const aacenc_qc_out_channel* q = &qc_out[el->channel[0]];
    const aacenc_psy_out_element* pe = &psy_out_element[e];
    if (el->type == AAC_ID_SCE) {
      acodec_bitbuf_put(bb, AAC_ID_SCE, 3);
      int slot = crc ? aac_crc_region_begin(regions, bb, AAC_CRC_SCE) : -1;
      acodec_bitbuf_put(bb, (uint32_t)el->instance_tag, 4);
      if (aac_write_ics(bb, p, q, 0)) result = -1;
      aac_crc_region_end(regions, bb, slot);
    } else if (el->type == AAC_ID_CPE) {
      acodec_bitbuf_put(bb, AAC_ID_CPE, 3);
      int slot = crc ? aac_crc_region_begin(regions, bb, AAC_CRC_CPE) : -1;
      acodec_bitbuf_put(bb, (uint32_t)el->instance_tag, 4);
      acodec_bitbuf_put(bb, 1, 1); /* common_window */
      // Written once from the first channel and valid for both, so the two must agree in window
      // sequence, shape, grouping and highest band.
      write_ics_info(bb, p);
      acodec_bitbuf_put(bb, (uint32_t)pe->ms_digest, 2);
      // Per-band flags exist only for digest 1; other values describe the whole element. The mask
      // is stored with a stride of sfb_per_group: with 15 bands per group and 10 in use, entries
      // 0..9, 15..24 and so on are sent.
      if (pe->ms_digest == 1)
        for (int g = 0; g < p->sfb_count; g += p->sfb_per_group)
          for (int b = 0; b < p->max_sfb_per_group; b++) acodec_bitbuf_put(bb, (uint32_t)pe->ms_mask[g + b], 1);
      if (aac_write_ics(bb, &p[0], &q[0], 1)) result = -1;
      // Lies inside the pair's own region, so bits of the second channel within the pair's first
      // 192 enter the CRC twice. It takes a later slot and is therefore processed after the pair.
      int second = crc ? aac_crc_region_begin(regions, bb, AAC_CRC_SECOND) : -1;
      if (aac_write_ics(bb, &p[1], &q[1], 1)) result = -1;
      aac_crc_region_end(regions, bb, second);
      aac_crc_region_end(regions, bb, slot);
    } else if (el->type == AAC_ID_DSE) {
      if (anc && anc->payload_bits && write_dse(bb, anc, el->instance_tag)) result = -1;
    } else {
      return 1;
    }
  }
  // The SBR bytes go first, in fill elements of their own, so that padding never mixes with the
  // payload.
  if (sbr_fill) aac_write_fill(bb, sbr_payload, sbr_fill);
  aac_write_fill(bb, nullptr, qc->frame_fill_bits);
  acodec_bitbuf_put(bb, AAC_ID_END, 3);
  while (bb->fill % 8) acodec_bitbuf_put(bb, 0, 1);
  while (bb->wr_bit != 7) acodec_bitbuf_put(bb, 0, 1);
  if (bb->fill - written0 != planned) result = -1;
  return result;
}
