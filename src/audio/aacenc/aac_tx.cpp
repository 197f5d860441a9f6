/*
 * Transport writers of the AAC encoder and their bit writer.
 */
#include "aac_tx.h"

namespace {

const uint32_t kCapacity = 1636;

/* Stores every complete byte of the accumulator. */
void store_bytes(aac_bitwriter_t* bw) {
  // Leaves 0 to 7 bits in acc, still aligned to the top.
  while (bw->pending >= 8) {
    bw->buf[bw->next++] = (uint8_t)(bw->acc >> 24);
    bw->acc <<= 8;
    bw->pending -= 8;
  }
}

void set_common(aac_tx_t* tx, int kind) {
  tx->frames = 0;
  tx->kind = (int8_t)kind;
  tx->capacity = kCapacity;
  tx->data = nullptr;
  tx->header_size = 0;
  // Zero makes the first LATM frame carry the full configuration.
  tx->countdown = 0;
  tx->header_shift = 0;
}

void write_elements(aac_bitwriter_t* bw, const uint8_t (*el)[2], int n) {
  for (int i = 0; i < n; i++) {
    aac_bw_put(bw, 1, el[i][0]);
    aac_bw_put(bw, 4, el[i][1]);
  }
}

// 7 bytes, or 9 with the 16-bit checksum.
uint32_t adts_header_bits(const aac_tx_t* tx) { return tx->cfg.adts.protection_absent ? 56 : 72; }

}  // namespace

void aac_bw_init(aac_bitwriter_t* bw, uint8_t* buf, uint32_t size, uint32_t start_bit) {
  (void)size;
  bw->buf = buf;
  bw->next = start_bit / 8;
  bw->pending = start_bit % 8;
  // When starting inside a byte, the bits before start_bit are loaded so that storing the byte
  // later puts them back unchanged.
  bw->acc = bw->pending ? ((uint32_t)buf[bw->next] << 24) & ~(0xffffffffu >> bw->pending) : 0;
}

void aac_bw_put(aac_bitwriter_t* bw, uint32_t nbits, uint32_t value) {
  // Storing first leaves at most 7 bits pending, so a field of up to 25 bits fits. The new field's
  // own bytes may stay in acc until the next call. Value must not exceed nbits, or its upper bits
  // would be ORed into earlier fields.
  store_bytes(bw);
  // A zero-length put serves to store complete bytes; it also avoids a shift by 32 when nothing is
  // pending.
  if (nbits == 0) return;
  bw->acc |= value << (32 - bw->pending - nbits);
  bw->pending += nbits;
}

uint32_t aac_bw_byte_align(aac_bitwriter_t* bw) {
  // Counted from the start of buf, not from start_bit; 11 pending bits get 5 zero bits.
  uint32_t n = (8 - bw->pending % 8) % 8;
  bw->pending += n;
  store_bytes(bw);
  return n;
}

void aac_bw_flush_keep(aac_bitwriter_t* bw) {
  uint32_t r = bw->pending % 8;
  if (r) {
    // Completes the last byte with the bits already in the buffer, so a header written after the
    // payload does not wipe payload bits sharing that byte. With 11 bits pending, the low 5 bits
    // of the second byte are kept.
    uint32_t keep = bw->buf[bw->next + bw->pending / 8] & (0xffu >> r);
    bw->acc |= keep << (24 - 8 * (bw->pending / 8));
    bw->pending += 8 - r;
  }
  store_bytes(bw);
}

uint32_t aac_bw_position(const aac_bitwriter_t* bw) { return 8 * bw->next + bw->pending; }

int aac_tx_init_raw(aac_tx_t* tx) {
  set_common(tx, AAC_TX_RAW);
  return 0;
}

int aac_tx_init_adif(aac_tx_t* tx, const aac_adif_t* adif) {
  set_common(tx, AAC_TX_ADIF);
  tx->cfg.adif = *adif;
  return 0;
}

int aac_tx_init_adts(aac_tx_t* tx, const aac_adts_t* adts) {
  set_common(tx, AAC_TX_ADTS);
  tx->cfg.adts = *adts;
  return adts->protection_absent ? 0 : 1;
}

int aac_tx_init_loas(aac_tx_t* tx, const aac_latm_t* latm) {
  set_common(tx, AAC_TX_LOAS);
  tx->cfg.latm = *latm;
  aac_latm_t* l = &tx->cfg.latm;
  if (l->repetition) {
    // Milliseconds to whole frames: 1000 ms at 48000 Hz with 1024 samples give 46. Anything
    // shorter than a frame becomes 1, because 0 means that the configuration is not repeated.
    uint64_t frames = (uint64_t)l->repetition * l->asc.sampling_frequency / ((uint64_t)l->asc.frame_length * 1000);
    l->repetition = frames ? (uint32_t)frames : 1;
  }
  return l->crc_check_present ? 2 : 0;
}

void aac_tx_init_asc(aac_asc_t* asc, uint32_t sample_rate, uint32_t channel_configuration) {
  *asc = aac_asc_t{};
  asc->audio_object_type = 2;
  asc->channel_configuration = (uint8_t)channel_configuration;
  asc->sampling_frequency = sample_rate;
  asc->sampling_frequency_copy = sample_rate;
  asc->frame_length = 1024;
}

int aac_tx_write_pce(aac_bitwriter_t* bw, const aac_pce_t* p) {
  // All refusals come before the first put, so a failed call leaves the writer untouched.
  if (p->mono_mixdown_present || p->stereo_mixdown_present || p->matrix_mixdown_idx_present) return 2;
  if (p->num_assoc_data_elements || p->num_valid_cc_elements || p->comment_field_bytes) return 2;
  if (p->num_front_channel_elements > 15 || p->num_side_channel_elements > 15 || p->num_back_channel_elements > 15 ||
      p->num_lfe_channel_elements > 3)
    return 1;
  aac_bw_put(bw, 4, p->element_instance_tag);
  aac_bw_put(bw, 2, p->object_type);
  aac_bw_put(bw, 4, p->sampling_frequency_index);
  aac_bw_put(bw, 4, p->num_front_channel_elements);
  aac_bw_put(bw, 4, p->num_side_channel_elements);
  aac_bw_put(bw, 4, p->num_back_channel_elements);
  aac_bw_put(bw, 2, p->num_lfe_channel_elements);
  // Zero counts and flags for the parts refused at the top; the fields still have to be present.
  aac_bw_put(bw, 3, 0);
  aac_bw_put(bw, 4, 0);
  aac_bw_put(bw, 1, 0);
  aac_bw_put(bw, 1, 0);
  aac_bw_put(bw, 1, 0);
  write_elements(bw, p->front, p->num_front_channel_elements);
  write_elements(bw, p->side, p->num_side_channel_elements);
  write_elements(bw, p->back, p->num_back_channel_elements);
  // LFE entries have a tag only, without the is_cpe bit.
  for (int i = 0; i < p->num_lfe_channel_elements; i++) aac_bw_put(bw, 4, p->lfe[i][1]);
  aac_bw_byte_align(bw);
  aac_bw_put(bw, 8, 0);
  return 0;
}

int aac_tx_write_adif_header(aac_bitwriter_t* bw, const aac_adif_t* a) {
  aac_bw_put(bw, 8, 0x41);
  aac_bw_put(bw, 8, 0x44);
  aac_bw_put(bw, 8, 0x49);
  aac_bw_put(bw, 8, 0x46);
  aac_bw_put(bw, 1, a->copyright_id_present);
  if (a->copyright_id_present)
    for (int i = 0; i < 9; i++) aac_bw_put(bw, 8, a->copyright_id[i]);
  aac_bw_put(bw, 1, a->original_copy);
  aac_bw_put(bw, 1, a->home);
  aac_bw_put(bw, 1, a->bitstream_type);
  // Masked so that a larger rate cannot spill into the flags before it.
  aac_bw_put(bw, 23, a->bitrate & 0x7fffff);
  // Returns with part of the header already in the writer.
  if (a->num_program_config_elements != 1) return 2;
  // The field holds the number of program configs minus one.
  aac_bw_put(bw, 4, 0);
  if (a->bitstream_type == 0) aac_bw_put(bw, 20, a->adif_buffer_fullness & 0xfffff);
  aac_tx_write_pce(bw, &a->pce);
  aac_bw_byte_align(bw);
  return 0;
}

// The fields add up to 56 bits. frame_bytes counts header and payload together and must fit 13
// bits, fullness 11.
int aac_tx_write_adts_header(aac_bitwriter_t* bw, const aac_adts_t* h, uint32_t frame_bytes, uint32_t fullness) {
  aac_bw_put(bw, 12, 0xfff);
  aac_bw_put(bw, 1, h->id);
  aac_bw_put(bw, 2, 0);
  aac_bw_put(bw, 1, h->protection_absent);
  aac_bw_put(bw, 2, h->profile);
  aac_bw_put(bw, 4, h->sampling_frequency_index);
  aac_bw_put(bw, 1, h->private_bit);
  aac_bw_put(bw, 3, h->channel_configuration);
  aac_bw_put(bw, 1, h->original_copy);
  aac_bw_put(bw, 1, h->home);
  aac_bw_put(bw, 1, 0);
  aac_bw_put(bw, 1, 0);
  aac_bw_put(bw, 13, frame_bytes);
  aac_bw_put(bw, 11, fullness);
  aac_bw_put(bw, 2, 0);
  aac_bw_put(bw, 0, 0); /* store the complete bytes */
  return 0;
}

void aac_tx_init_asc_sbr(aac_asc_t* asc, uint32_t core_rate, uint32_t core_channels, int ps) {
  aac_tx_init_asc(asc, core_rate, core_channels);
  asc->audio_object_type = ps ? 29 : 5;
  asc->extension_sampling_frequency = 2 * core_rate;
}

/* A sampling frequency index, or the escape and the 24-bit rate. */
static int put_rate(aac_bitwriter_t* bw, uint32_t rate) {
  int sfi = aac_enc_sfi_from_rate(rate);
  // The index is used only if it maps back to exactly this rate: 44100 takes 4 bits, a rate
  // outside the table 4 + 24.
  int escape = sfi == 15 || aac_enc_rate_from_sfi((uint32_t)sfi) != (int32_t)rate;
  if (escape && rate >= (1u << 24)) return 1;
  if (escape) {
    aac_bw_put(bw, 4, 15);
    aac_bw_put(bw, 24, rate);
  } else {
    aac_bw_put(bw, 4, (uint32_t)sfi);
  }
  return 0;
}

int aac_tx_write_asc(aac_bitwriter_t* bw, const aac_asc_t* a) {
  // Explicit SBR signalling: the outer type, core rate and channels come first, then the output
  // rate and the core's own type 2. Channel configuration 0 is refused because this branch writes
  // no program config.
  if (a->audio_object_type == 5 || a->audio_object_type == 29) {
    if (a->channel_configuration == 0 || a->channel_configuration > 7) return 1;
    if (a->depends_on_core_coder || a->extension_flag) return 2;
    aac_bw_put(bw, 5, a->audio_object_type);
    if (put_rate(bw, a->sampling_frequency)) return 1;
    aac_bw_put(bw, 4, a->channel_configuration);
    if (put_rate(bw, a->extension_sampling_frequency)) return 1;
    aac_bw_put(bw, 5, 2);
    aac_bw_put(bw, 1, a->frame_length == 960);
    aac_bw_put(bw, 1, 0);
    aac_bw_put(bw, 1, 0);
    return 0;
  }
  if (a->audio_object_type >= 32 || a->channel_configuration > 15) return 1;
  // Configuration 0 says that the channel layout follows as a program config, so one must be
  // given.
  if (a->channel_configuration == 0 && !a->pce_present) return 1;
  int sfi = aac_enc_sfi_from_rate(a->sampling_frequency);
  int escape = sfi == 15 || aac_enc_rate_from_sfi((uint32_t)sfi) != (int32_t)a->sampling_frequency;
  if (escape && a->sampling_frequency >= (1u << 24)) return 1;
  aac_bw_put(bw, 5, a->audio_object_type);
  if (escape) {
    aac_bw_put(bw, 4, 15);
    aac_bw_put(bw, 24, a->sampling_frequency);
  } else {
    aac_bw_put(bw, 4, (uint32_t)sfi);
  }
  aac_bw_put(bw, 4, a->channel_configuration);
  switch (a->audio_object_type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7: break;
    // Type, rate and channels are already written when this returns. For the accepted types three
    // flag bits follow; AAC-LC at 44100 Hz in stereo takes 16 bits in all.
    default: return 2;
  }
  if (a->depends_on_core_coder || a->extension_flag) return 2;
  aac_bw_put(bw, 1, a->frame_length == 960);
  aac_bw_put(bw, 1, 0);
  aac_bw_put(bw, 1, 0);
  if (a->channel_configuration == 0) return aac_tx_write_pce(bw, &a->pce);
  return 0;
}

int aac_tx_write_latm_header(aac_bitwriter_t* bw, aac_tx_t* tx, uint32_t payload_bits, uint32_t fullness) {
  // The length field counts whole bytes, and aac_tx_begin_frame reserves room for 12288 bits at
  // most.
  if (payload_bits % 8 || payload_bits > 12288) return 2;
  const aac_latm_t* l = &tx->cfg.latm;
  // A copy of the writer at the frame's start, used to go back and fill in the LOAS length once it
  // is known.
  aac_bitwriter_t entry = *bw;
  uint32_t after_length = 0;
  if (tx->kind == AAC_TX_LOAS) {
    aac_bw_put(bw, 11, 0x2b7);
    aac_bw_put(bw, 13, 0);
    after_length = aac_bw_position(bw);
  }
  if (l->mux_config_present) {
    // 1 tells the decoder to reuse the previous configuration; 0 is followed by a new one. The
    // fields for subframes, programs and layers hold counts minus one, so zeros mean one of each.
    aac_bw_put(bw, 1, tx->countdown != 0);
    if (tx->countdown == 0) {
      aac_bw_put(bw, 1, 0);
      aac_bw_put(bw, 1, 1);
      aac_bw_put(bw, 6, 0);
      aac_bw_put(bw, 4, 0);
      aac_bw_put(bw, 3, 0);
      int r = aac_tx_write_asc(bw, &l->asc);
      if (r) return r;
      aac_bw_put(bw, 3, 0);
      aac_bw_put(bw, 8, fullness > 255 ? 255 : fullness);
      aac_bw_put(bw, 1, 0);
      aac_bw_put(bw, 1, l->crc_check_present);
      if (l->crc_check_present) aac_bw_put(bw, 8, 0);
    }
  }
  uint32_t bytes = payload_bits / 8;
  // A byte below 255 ends the length, so exact multiples need a closing 0: 510 is sent as 255,
  // 255, 0.
  while (bytes >= 255) {
    aac_bw_put(bw, 8, 255);
    bytes -= 255;
  }
  aac_bw_put(bw, 8, bytes);
  if (tx->kind == AAC_TX_LOAS) {
    // Counts the bytes after the 13-bit length field, including the padding of the last one. The
    // writer has stored the sync bytes by now, so the rewrite through entry is what remains in the
    // buffer.
    uint32_t len = (aac_bw_position(bw) - after_length + payload_bits + 7) / 8;
    aac_bw_put(&entry, 11, 0x2b7);
    aac_bw_put(&entry, 13, len);
    aac_bw_flush_keep(&entry);
  }
  return 0;
}

int aac_tx_begin_frame(aac_tx_t* tx, aac_enc_out_t* out) {
  tx->data = out->data;
  out->capacity = tx->capacity;
  aac_bitwriter_t bw;
  switch (tx->kind) {
    case AAC_TX_RAW: out->start_bit = out->end_bit = 0; return 0;
    case AAC_TX_ADIF:
      // ADIF has one header per stream; aac_tx_end_frame advances frames, so later frames start at
      // bit 0.
      if (tx->frames == 0) {
        aac_bw_init(&bw, out->data, tx->capacity, 0);
        int r = aac_tx_write_adif_header(&bw, &tx->cfg.adif);
        out->start_bit = out->end_bit = aac_bw_position(&bw);
        return r;
      }
      out->start_bit = out->end_bit = 0;
      return 0;
    case AAC_TX_ADTS: out->start_bit = out->end_bit = adts_header_bits(tx); return 0;
    case AAC_TX_LATM:
    case AAC_TX_LOAS: {
      aac_bw_init(&bw, out->data, tx->capacity, 0);
      // Written for the largest payload only to learn how much room the header can take;
      // aac_tx_end_frame writes the real one over it.
      int r = aac_tx_write_latm_header(&bw, tx, 12288, 255);
      /* The payload follows the header's last bit (not the next byte). */
      tx->header_size = (uint16_t)aac_bw_position(&bw);
      aac_bw_flush_keep(&bw);
      out->start_bit = out->end_bit = tx->header_size;
      return r;
    }
    default: return 1;
  }
}

uint32_t aac_tx_header_bits(const aac_tx_t* tx) {
  switch (tx->kind) {
    case AAC_TX_RAW:
    case AAC_TX_ADIF: return 0;
    case AAC_TX_ADTS: return adts_header_bits(tx);
    case AAC_TX_LATM:
    // The part of the reserved room that the header really used, as of the last aac_tx_end_frame.
    case AAC_TX_LOAS: return (uint32_t)tx->header_size - tx->header_shift;
    default: return 0;
  }
}

uint32_t aac_tx_max_frame_bits(const aac_tx_t* tx) {
  switch (tx->kind) {
    case AAC_TX_RAW: return 65528;
    case AAC_TX_ADIF: return 2147483647u;
    // 65528 bits are 8191 bytes, the most a 13-bit length holds, and the ADTS length includes the
    // header.
    case AAC_TX_ADTS: return 65528 - adts_header_bits(tx);
    case AAC_TX_LATM:
    case AAC_TX_LOAS: return 12288;
    default: return 0;
  }
}

int aac_tx_end_frame(aac_tx_t* tx, uint32_t payload_bits, uint32_t fullness, aac_enc_out_t* out) {
  tx->frames++;
  aac_bitwriter_t bw;
  switch (tx->kind) {
    case AAC_TX_RAW: return 0;
    case AAC_TX_ADIF:
      // The end must be computed before start_bit is cleared, since in the first frame start_bit
      // is the ADIF header's size.
      out->end_bit = out->start_bit + payload_bits;
      out->start_bit = 0;
      return 0;
    case AAC_TX_ADTS: {
      uint32_t h = adts_header_bits(tx);
      aac_bw_init(&bw, out->data, tx->capacity, 0);
      aac_tx_write_adts_header(&bw, &tx->cfg.adts, (payload_bits + h) / 8, fullness);
      out->start_bit = 0;
      out->end_bit = h + payload_bits;
      return 0;
    }
    case AAC_TX_LATM:
    case AAC_TX_LOAS: {
      uint32_t bytes = payload_bits / 8;
      // Room was reserved for 7 length bytes (1536 = 6 * 255 + 6). A 400-byte payload needs 2, so
      // the header starts 5 bytes (40 bits) later and still ends where the payload begins. This
      // relies on countdown being the same as in aac_tx_begin_frame, so that both headers carry
      // the same fields.
      tx->header_shift = (uint8_t)(8 * (6 - bytes / 255));
      aac_bw_init(&bw, out->data, tx->capacity, tx->header_shift);
      int r = aac_tx_write_latm_header(&bw, tx, payload_bits, fullness);
      uint32_t header_end = aac_bw_position(&bw);
      aac_bw_flush_keep(&bw);
      out->start_bit = tx->header_shift;
      // Rounded up because a frame ends on a byte boundary.
      out->end_bit = (header_end + payload_bits + 7) / 8 * 8;
      uint32_t rep = tx->cfg.latm.repetition;
      // Changed only after the header is written, which reads it. Without repetition it stays at
      // 1, so only the first frame has the configuration. With 3 it goes 2, 1, 0, and every third
      // frame carries it.
      if (rep == 0) {
        tx->countdown = 1;
      } else {
        if (tx->countdown == 0) tx->countdown = rep;
        tx->countdown--;
      }
      return r;
    }
    default: return 1;
  }
}
