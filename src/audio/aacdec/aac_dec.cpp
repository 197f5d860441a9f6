/*
 * Turns one raw data block per call into 16-bit PCM words, finding it through an ADTS, LOAS or
 * ADIF wrapper or taking it bare. The transport step sets rate and channel count, then
 * decode_raw_block parses and dequantises the channels and stores SBR bytes; synthesis,
 * concealment and SBR follow once the block has been read. All of this works on one state struct
 * in the caller's work memory, which carries overlap, noise seed and stream configuration between
 * calls. Setup must clear that struct before the first frame, and the input must be prepared
 * before every decode because the bit reader lives there too.
 */
#include "aac_dec.h"

#include "aac_filterbank.h"
#include "aac_spectral.h"
#include "aac_tools.h"
#include "sbr_dec.h"
#include "acodec_fixpt.h"
#include "src/base/mem_as.h"

namespace aacdec {

using namespace acodec;

namespace {

// The 3-bit code that opens each element of a raw data block; decode_raw_block switches on it
// until ID_END.
enum { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

// SBR bytes of one fill element, held back because the SBR stage runs only after the core channels
// are synthesised. element is the zero-based index of the audio element it follows, and bytes
// still begins with the 4-bit extension type.
struct sbr_payload_t {
  uint8_t element;
  uint8_t type;
  uint16_t count;
  uint8_t bytes[268];
};

// Decoder instance, laid out in the work memory (time signal first).
struct aac_dec_state_t {
  // Channel 1 starts at word 1024, one frame length in, not at the middle of the array.
  int32_t time[2 * 2048];  // Q31, channel 0 then channel 1
  aac_channel_data_t ch[2];
  aac_filterbank_state fb[2];
  int32_t scratch[2048];
  uint32_t band_seed[128];
  aac_ms_mask_t ms;
  aac_crc_t crc;
  aac_pce_t pce;
  aac_asc_t asc;
  acodec_bits_t bs;
  sbr_payload_t sbr[2];
  // Entries of sbr in use for the current call; aac_dec_decode_frame zeroes it each time.
  int sbr_count;
  sbr_decoder sbrd;
  uint32_t sbr_core_rate;  // rate the SBR decoder was set up for (0 none)
  // Sticky: set by the first stored SBR payload and cleared only by aac_dec_setup, so the output
  // rate does not flip when a later frame lacks SBR data.
  int sbr_seen;
  // Index into aac_sample_rates. Each transport accepts only values below 12 before a block is
  // decoded with it.
  int sf_index;
  int adts_id;
  int protection;
  // Set once a LOAS stream configuration has been parsed, so later frames can reuse it; a failed
  // configuration clears it.
  int asc_valid;
  int adif_done;
  int stream_channels;
  // State of the noise generator, passed to every dequantisation and carried from frame to frame.
  uint32_t seed;
};
static_assert(sizeof(aac_dec_state_t) <= AAC_DEC_WORK_BYTES, "AAC decoder state exceeds its work memory");

aac_dec_state_t* state_of(aac_dec_obj_t* obj) { return mem_as<aac_dec_state_t>(obj->work); }

// Copies at most n - 1 characters and zero-fills the rest, so the result is terminated for any n
// of at least 1.
void copy_text(char* dst, int n, const char* src) {
  int i = 0;
  for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

// ---- channel elements ----

int32_t read_ics(acodec_bits_t* bs, aac_dec_state_t* st, aac_channel_data_t* ch, int common) {
  // The gain comes before the window information in the stream. With a common window, decode_cpe
  // has already read that information and copied it into both channels, so it must not be read
  // again here.
  ch->global_gain = static_cast<int32_t>(bs_read_bits(bs, 8));
  if (!common) {
    int32_t err = aac_ics_info_read(bs, &ch->ics);
    if (err) return err;
  }
  (void)st;
  return aac_ics_is_short(&ch->ics) ? aac_ics_short(bs, ch, ch->global_gain) : aac_ics_long(bs, ch, ch->global_gain);
}

// Clears what the previous frame left in the channel. Pulse and TNS data are optional in the
// stream, so a stale present flag would apply old data to the new spectrum.
void prepare_channel(aac_dec_state_t* st, aac_channel_data_t* ch) {
  aac_ics_init(&ch->ics, st->sf_index, 1);
  aac_sf_clear(ch);
  aac_pns_clear(ch);
  ch->pulse.pulse_data_present = 0;
  ch->tns.tns_data_present = 0;
}

// A decoded channel to its time signal, or with pcm set to the frame's 16-bit
// samples directly (half as aac_pcm_put).
void synthesize(aac_dec_state_t* st, int c, uint32_t* pcm, int half) {
  aac_channel_data_t* ch = &st->ch[c];
  // The tools work on the spectrum and must finish before the filterbank turns it into time
  // samples.
  aac_channel_tools(ch);
  if (aac_ics_is_short(&ch->ics))
    aac_filterbank_short(&st->fb[c], ch, st->time + c * 1024, 1, st->scratch, pcm, half);
  else
    aac_filterbank_long(&st->fb[c], ch, st->time + c * 1024, 1, st->scratch, pcm, half);
}

// A channel whose data were lost: its overlap fades out with an empty block.
void conceal(aac_dec_state_t* st, int c) {
  aac_channel_data_t* ch = &st->ch[c];
  // With a zero spectrum, only the overlap stored from the previous block reaches the output.
  for (auto& v : ch->spec) v = 0;
  for (auto& e : ch->window_exp) e = 0;
  // The rising half of this window must match the falling half of the last one. After short or
  // start blocks that slope is short, which calls for a stop window; otherwise a plain long window
  // fits.
  ch->ics.window_sequence = st->fb[c].prev_sequence == AAC_EIGHT_SHORT || st->fb[c].prev_sequence == AAC_LONG_START
                                ? AAC_LONG_STOP
                                : AAC_ONLY_LONG;
  ch->ics.window_shape = st->fb[c].prev_shape;
  ch->tns.tns_data_present = 0;
  // No PCM pointer is passed, so the result lands in time only. That suffices because the direct
  // PCM path is taken only when no channel is missing.
  aac_filterbank_long(&st->fb[c], ch, st->time + c * 1024, 1, st->scratch);
}

// Reads a single channel, also used for LFE elements, into slot c. It stops at the dequantised
// spectrum; synthesis comes later in aac_dec_decode_frame.
int32_t decode_sce(acodec_bits_t* bs, aac_dec_state_t* st, int c) {
  aac_channel_data_t* ch = &st->ch[c];
  bs_skip_bits(bs, 4);  // element_instance_tag
  prepare_channel(st, ch);
  int32_t err = read_ics(bs, st, ch, 0);
  if (err) return err;
  aac_dequant(ch, &st->seed, nullptr, nullptr);
  return 0;
}

int32_t decode_cpe(acodec_bits_t* bs, aac_dec_state_t* st, int c, int crc_on) {
  aac_channel_data_t* l = &st->ch[c];
  aac_channel_data_t* r = &st->ch[c + 1];
  bs_skip_bits(bs, 4);
  prepare_channel(st, l);
  prepare_channel(st, r);
  int common = static_cast<int>(bs_read_bit(bs));
  // aac_is_apply gets this mask even without a common window, when none is parsed, so the last
  // frame's flag must not survive.
  st->ms.ms_mask_present = 0;
  if (common) {
    int32_t err = aac_ics_info_read(bs, &l->ics);
    if (err) return err;
    // Copied before either channel's data is read, since read_ics relies on it when common is set.
    r->ics = l->ics;
    aac_ms_parse(bs, &st->ms, l->ics.num_window_groups, l->ics.max_sfb);
  }
  int32_t err = read_ics(bs, st, l, common);
  if (err) return err;
  // The second channel gets a checksum region of its own, limited to 128 bits. It is closed before
  // the error test below so that a failed read does not leave it open.
  int region = crc_on ? aac_crc_region_begin(&st->crc, bs, 128) : -1;
  err = read_ics(bs, st, r, common);
  if (region >= 0) aac_crc_region_end(&st->crc, bs, region);
  if (err) return err;
  // Noise bands marked M/S in both channels share one noise vector.
  uint8_t shared[128] = {0};
  if (common && st->ms.ms_mask_present) {
    // The mask keeps one bit per group in used[b], while codebooks are stored 16 per group: group
    // 2, band 5 tests bit 2 of used[5] and entry 37 of cb.
    for (int g = 0; g < l->ics.num_window_groups; ++g)
      for (int b = 0; b < l->ics.max_sfb; ++b)
        if (((st->ms.used[b] >> g) & 1) && l->cb[g * 16 + b] == AAC_NOISE_HCB && r->cb[g * 16 + b] == AAC_NOISE_HCB)
          shared[g * 16 + b] = 1;
  }
  // The left channel goes first. Both calls share band_seed, and only the right one is told which
  // bands reuse the left channel's noise.
  aac_dequant(l, &st->seed, st->band_seed, nullptr);
  aac_dequant(r, &st->seed, st->band_seed, common ? shared : nullptr);
  if (common) {
    aac_ms_apply(l, r, &st->ms);
  }
  // Runs after both spectra are dequantised and after M/S, and also for pairs without a common
  // window.
  aac_is_apply(l, r, &st->ms);
  return 0;
}

void read_fill(acodec_bits_t* bs, aac_dec_state_t* st, int element) {
  int count = static_cast<int>(bs_read_bits(bs, 4));
  // A count of 15 is an escape: an extra byte of 10 gives 15 + 10 - 1 = 24 bytes.
  if (count == 15) count += static_cast<int>(bs_read_bits(bs, 8)) - 1;
  if (count <= 0) return;
  // Peeked, not read, so that the type nibble stays part of the first payload byte and the stored
  // bytes remain aligned with the element.
  int type = static_cast<int>(bs_peek_bits(bs, 4));
  // Types 13 and 14 carry SBR data, the latter with a checksum. The limit of 268 is the size of
  // bytes; a longer payload, or one beyond the two slots, is skipped like any other fill.
  if ((type == 13 || type == 14) && element < 2 && count <= 268 && st->sbr_count < 2) {
    sbr_payload_t* p = &st->sbr[st->sbr_count++];
    p->element = static_cast<uint8_t>(element);
    p->type = static_cast<uint8_t>(type);
    p->count = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) p->bytes[i] = static_cast<uint8_t>(bs_read_bits(bs, 8));
    return;
  }
  bs_skip_bits(bs, 8 * count);
}

// raw_data_block: returns 0 or an error; *chans gets the channels decoded
// (not yet synthesised).
int32_t decode_raw_block(acodec_bits_t* bs, aac_dec_state_t* st, int crc_on, int* chans) {
  // Byte alignment inside the block is counted from here, not from the buffer start, because a
  // LOAS payload can begin at any bit.
  uint32_t start = bs->pos;
  int elements = 0;
  *chans = 0;
  // Bounds the work on damaged data: a block that has not ended after 64 elements is reported as a
  // frame error.
  for (int guard = 0; guard < 64; ++guard) {
    if (bs->overrun) return AAC_DEC_DECODE_FRAME_ERROR;
    int id = static_cast<int>(bs_read_bits(bs, 3));
    int32_t err = 0;
    int region = -1;
    switch (id) {
      case ID_SCE:
      case ID_LFE:
        // At most two channels fit: two single elements or one pair. A pair is therefore accepted
        // only while *chans is still 0.
        if (*chans + 1 > 2) return AAC_DEC_UNSUPPORTED_FORMAT;
        // The checksum covers only the first 192 bits of an audio element; the data and program
        // elements below pass 0, which sets no such limit.
        if (crc_on) region = aac_crc_region_begin(&st->crc, bs, 192);
        err = decode_sce(bs, st, *chans);
        // The region is closed before the error return, and *chans grows only after success, so a
        // caller that conceals sees just the complete channels.
        if (region >= 0) aac_crc_region_end(&st->crc, bs, region);
        if (err) return err;
        *chans += 1;
        ++elements;
        break;
      case ID_CPE:
        if (*chans + 2 > 2) return AAC_DEC_UNSUPPORTED_FORMAT;
        if (crc_on) region = aac_crc_region_begin(&st->crc, bs, 192);
        err = decode_cpe(bs, st, *chans, crc_on);
        // The pair's first region ends where the second channel begins
        // (closed inside); an error leaves it at the point reached.
        if (region >= 0 && st->crc.region[region].read == 0) aac_crc_region_end(&st->crc, bs, region);
        if (err) return err;
        *chans += 2;
        ++elements;
        break;
      case ID_CCE: return AAC_DEC_UNIMPLEMENTED_CCE;
      case ID_DSE: {
        if (crc_on) region = aac_crc_region_begin(&st->crc, bs, 0);
        bs_skip_bits(bs, 4);
        int align = static_cast<int>(bs_read_bit(bs));
        int count = static_cast<int>(bs_read_bits(bs, 8));
        // 255 is an escape here too, but without the minus one of fill elements: 255 followed by
        // 10 means 265 bytes.
        if (count == 255) count += static_cast<int>(bs_read_bits(bs, 8));
        if (align) bs_byte_align(bs, start);
        bs_skip_bits(bs, 8 * count);
        if (region >= 0) aac_crc_region_end(&st->crc, bs, region);
        break;
      }
      case ID_PCE:
        if (crc_on) region = aac_crc_region_begin(&st->crc, bs, 0);
        if (aac_pce_read(bs, &st->pce, start) < 0) return AAC_DEC_UNSUPPORTED_FORMAT;
        if (region >= 0) aac_crc_region_end(&st->crc, bs, region);
        break;
      // Passes the index of the latest audio element, which the fill data belongs to. Data and
      // program elements do not raise the count.
      case ID_FIL: read_fill(bs, st, elements - 1); break;
      default:  // ID_END
        // Three bits leave only the end code for this branch. The checksum is compared last, when
        // all regions have been closed.
        bs_byte_align(bs, start);
        if (bs->overrun) return AAC_DEC_DECODE_FRAME_ERROR;
        return crc_on ? aac_crc_check(&st->crc, bs) : 0;
    }
  }
  return AAC_DEC_DECODE_FRAME_ERROR;
}

// ---- transports ----

uint32_t get_bits_at(const acodec_bits_t* bs, uint32_t pos, int n) {
  // Works on a copy, so looking ahead never moves the caller's position.
  acodec_bits_t t = *bs;
  t.pos = pos;
  return bs_peek_bits(&t, n);
}

// Whether the bytes from pos could still begin an ADTS header.
int adts_prefix(const acodec_bits_t* bs, uint32_t pos) {
  uint32_t left = bs->size_bits - pos;
  if (left >= 8 && get_bits_at(bs, pos, 8) != 0xff) return 0;
  // The mask ignores the ID bit and the protection bit, and requires the sync word and layer 0:
  // 0xfff1 and 0xfff9 both pass.
  if (left >= 16 && (get_bits_at(bs, pos, 16) & 0xfff6) != 0xfff0) return 0;
  return 1;
}

// Takes the 56 header bits as two 28-bit words. The frame length starts at bit 30, the third bit
// of h1, hence the shift by 13. Only AAC-LC, a listed sample rate, channel configurations 0 to 2
// and a single raw block per frame are accepted.
int adts_candidate(const acodec_bits_t* bs, uint32_t pos, uint32_t* frame_bytes) {
  uint32_t h0 = get_bits_at(bs, pos, 28);
  uint32_t h1 = get_bits_at(bs, pos + 28, 28);
  if ((h0 >> 16) != 0xfff) return 0;
  int layer = (h0 >> 13) & 3, protection_absent = (h0 >> 12) & 1, profile = (h0 >> 10) & 3;
  int sfi = (h0 >> 6) & 15, cfg = (h0 >> 2) & 7;
  uint32_t len = (h1 >> 13) & 0x1fff;
  int blocks = h1 & 3;
  if (layer != 0 || profile != 1 || sfi >= 12 || cfg >= 3 || blocks != 0) return 0;
  // A frame cannot be shorter than its header: 7 bytes, or 9 with the checksum word.
  if (len < (protection_absent ? 7u : 9u)) return 0;
  *frame_bytes = len;
  return 1;
}

// Byte-wise search for an acceptable ADTS header from the reader's position;
// leaves the reader at the candidate.
int32_t adts_search(acodec_bits_t* bs) {
  bs->pos = (bs->pos + 7) & ~7u;
  uint32_t first = bs->pos;
  for (;;) {
    uint32_t left = bs->pos >= bs->size_bits ? 0 : bs->size_bits - bs->pos;
    // Below 56 bits no full header can be tested. A tail that may still begin one is left in place
    // for the next call; other bytes are stepped over until nothing remains.
    if (left < 56) {
      if (left == 0) return AAC_DEC_ADTS_SYNC_ERROR;
      if (adts_prefix(bs, bs->pos)) return AAC_DEC_NEED_MORE_DATA;
      bs->pos += 8;
      continue;
    }
    uint32_t len = 0;
    if (adts_candidate(bs, bs->pos, &len)) {
      // The reader stays on the header, so the consumed count keeps the partial frame in the
      // caller's buffer.
      if (len * 8 > left) return AAC_DEC_NEED_MORE_DATA;
      // After skipped bytes (a resync) a following header, when present,
      // must carry the sync word too, so that garbage is not taken for a frame.
      if (bs->pos == first || left < len * 8 + 12 || get_bits_at(bs, bs->pos + len * 8, 12) == 0xfff) return 0;
    }
    bs->pos += 8;
  }
}

int32_t adts_frame(aac_dec_obj_t* obj, aac_dec_state_t* st, int* chans) {
  acodec_bits_t* bs = &st->bs;
  if (bs_bits_left(bs) <= 16) return AAC_DEC_ADTS_SYNCWORD_ERROR;
  int32_t err = adts_search(bs);
  if (err) return err;
  obj->need_more_data = 0;
  uint32_t frame_start = bs->pos;
  uint32_t len = get_bits_at(bs, frame_start + 30, 13);
  acodec_bits_t fb;
  // The frame gets a reader of its own that ends with it, so damaged content runs into an overrun
  // instead of reading the next frame's bytes.
  bs_init(&fb, bs->buf + (frame_start >> 3), len);
  aac_crc_reset(&st->crc);
  if (bs_read_bits(&fb, 12) != 0xfff) return AAC_DEC_ADTS_SYNCWORD_ERROR;
  st->adts_id = static_cast<int>(bs_read_bit(&fb));
  bs_skip_bits(&fb, 2);
  st->protection = !bs_read_bit(&fb);
  obj->profile = bs_read_bits(&fb, 2);
  st->sf_index = static_cast<int>(bs_read_bits(&fb, 4));
  bs_skip_bits(&fb, 1);
  int cfg = static_cast<int>(bs_read_bits(&fb, 3));
  bs_skip_bits(&fb, 4 + 13 + 11);
  obj->raw_blocks = bs_read_bits(&fb, 2) + 1;
  obj->channels = cfg == 1 ? 1 : 2;
  obj->sample_rate = aac_sample_rates[st->sf_index];
  // From here on an error counts as damaged content, not lost sync: aac_dec_decode_frame then
  // outputs the frame with missing channels concealed.
  obj->header_state = 4;
  if (st->protection) {
    int r = aac_crc_region_begin(&st->crc, &fb, 56);
    fb.pos = 0;
    r = 0;
    // The header was read before any region was open, so region 0 is filled in by hand as bits 0
    // to 55. The reader then stands on the 16-bit checksum that follows the header.
    st->crc.region[0].start = 0;
    st->crc.region[0].read = 56;
    fb.pos = 56;
    aac_crc_set_expected(&st->crc, static_cast<uint16_t>(bs_read_bits(&fb, 16)));
    (void)r;
  }
  bs->pos = frame_start + len * 8;  // the whole frame is taken whatever its content
  obj->raw_blocks = 0;
  return decode_raw_block(&fb, st, st->protection, chans);
}

// A 2-bit field gives the byte count less one: 01 means two bytes, so 16 bits are read.
uint32_t latm_value(acodec_bits_t* bs) {
  int n = static_cast<int>(bs_read_bits(bs, 2)) + 1;
  return bs_read_bits(bs, 8 * n);
}

int32_t stream_mux_config(aac_dec_obj_t* obj, aac_dec_state_t* st, acodec_bits_t* bs) {
  int version = static_cast<int>(bs_read_bit(bs));
  int version_a = version ? static_cast<int>(bs_read_bit(bs)) : 0;
  if (version_a) return AAC_DEC_UNSUPPORTED_FORMAT;
  if (version) latm_value(bs);  // taraBufferFullness
  bs_skip_bits(bs, 1);          // allStreamsSameTimeFraming
  int subframes = static_cast<int>(bs_read_bits(bs, 6));
  int programs = static_cast<int>(bs_read_bits(bs, 4));
  int layers = static_cast<int>(bs_read_bits(bs, 3));
  // These fields hold counts less one, so zero in all three means one subframe, one program and
  // one layer, the only layout loas_frame can read.
  if (subframes || programs || layers) return AAC_DEC_UNSUPPORTED_FORMAT;
  uint32_t asc_len = version ? latm_value(bs) : 0;
  uint32_t asc_start = bs->pos;
  aac_pce_clear(&st->pce);
  int32_t err = aac_asc_parse(&st->asc, bs, &st->pce);
  if (err) return err;
  // Object type 2 is AAC-LC. The rate index is checked here because it later indexes
  // aac_sample_rates directly.
  if (st->asc.audio_object_type != 2 || st->asc.sampling_frequency_index >= 12 || st->asc.channel_configuration > 2)
    return AAC_DEC_UNSUPPORTED_FORMAT;
  if (version) {
    uint32_t used = bs->pos - asc_start;
    if (asc_len * 8 > used) bs_skip_bits(bs, static_cast<int32_t>(asc_len * 8 - used));
  }
  int type = static_cast<int>(bs_read_bits(bs, 3));
  if (type != 0) return AAC_DEC_UNSUPPORTED_FORMAT;
  bs_skip_bits(bs, 8);  // latmBufferFullness
  if (bs_read_bit(bs)) {
    if (version) {
      latm_value(bs);
    } else {
      int esc;
      // Each pass takes one continuation bit and 8 bits of length. The overrun test ends the loop
      // when the data run out.
      do {
        esc = static_cast<int>(bs_read_bit(bs));
        bs_skip_bits(bs, 8);
      } while (esc && !bs->overrun);
    }
  }
  if (bs_read_bit(bs)) bs_skip_bits(bs, 8);  // crcCheckSum
  st->sf_index = st->asc.sampling_frequency_index;
  // Brings the object type to the numbering of the ADTS profile field, where AAC-LC is 1.
  obj->profile = static_cast<uint32_t>(st->asc.audio_object_type - 1);
  st->stream_channels = st->asc.channel_configuration == 1 ? 1 : 2;
  st->asc_valid = 1;
  // asc_valid is already set at this point; loas_frame clears it again when this returns an error.
  return bs->overrun ? AAC_DEC_UNSUPPORTED_FORMAT : 0;
}

int32_t loas_frame(aac_dec_obj_t* obj, aac_dec_state_t* st, int* chans) {
  acodec_bits_t* bs = &st->bs;
  if (bs_bits_left(bs) <= 16) return AAC_DEC_ADTS_SYNCWORD_ERROR;
  bs->pos = (bs->pos + 7) & ~7u;
  uint32_t len = 0;
  for (;;) {
    uint32_t left = bs->pos >= bs->size_bits ? 0 : bs->size_bits - bs->pos;
    if (left < 24) {
      if (left == 0) return AAC_DEC_LOAS_SYNC_ERROR;
      // Compares as much of the 11-bit sync word as is present: with 8 bits left, 0x2b7 >> 3 =
      // 0x56 must match for the tail to be kept.
      uint32_t v = get_bits_at(bs, bs->pos, left >= 11 ? 11 : static_cast<int>(left));
      uint32_t want = 0x2b7u >> (left >= 11 ? 0 : 11 - left);
      if (v == want) return AAC_DEC_NEED_MORE_DATA;
      bs->pos += 8;
      continue;
    }
    uint32_t h = get_bits_at(bs, bs->pos, 24);
    if ((h >> 13) == 0x2b7) {
      // The 13-bit length leaves out the 3 header bytes: a field of 100 makes a frame of 103
      // bytes.
      len = (h & 0x1fff) + 3;
      if (len * 8 > left) return AAC_DEC_NEED_MORE_DATA;
      // When the following header is in the buffer it must carry the sync word as well, even for a
      // frame found at the first position.
      if (left < len * 8 + 11 || get_bits_at(bs, bs->pos + len * 8, 11) == 0x2b7) break;
    }
    bs->pos += 8;
  }
  obj->need_more_data = 0;
  acodec_bits_t fb;
  bs_init(&fb, bs->buf + (bs->pos >> 3), len);
  // The stream reader passes the frame before its content is parsed, so a damaged frame is not
  // found again on the next call.
  bs->pos += len * 8;
  bs_skip_bits(&fb, 24);
  if (!bs_read_bit(&fb)) {  // useSameStreamMux clear: a new StreamMuxConfig
    int32_t err = stream_mux_config(obj, st, &fb);
    if (err) {
      // A failed parse may have changed part of the configuration, so frames that want to reuse it
      // are refused until a new one arrives.
      st->asc_valid = 0;
      return err;
    }
  }
  if (!st->asc_valid) return AAC_DEC_LOAS_SYNCWORD_ERROR;
  uint32_t payload = 0;
  uint32_t b;
  // The length is a sum of bytes that goes on while they are 255: 255, 255, 10 gives 520 bytes.
  do {
    b = bs_read_bits(&fb, 8);
    payload += b;
  } while (b == 255 && !fb.overrun);
  if (fb.overrun || payload * 8 > static_cast<uint32_t>(bs_bits_left(&fb))) return AAC_DEC_DECODE_FRAME_ERROR;
  obj->channels = static_cast<uint32_t>(st->stream_channels);
  obj->sample_rate = aac_sample_rates[st->sf_index];
  obj->header_state = 4;
  // The payload is byte aligned only by chance: decode it through a reader
  // that ends with it.
  acodec_bits_t pb = fb;
  pb.size_bits = fb.pos + payload * 8;
  return decode_raw_block(&pb, st, 0, chans);
}

int32_t adif_header(aac_dec_obj_t* obj, aac_dec_state_t* st) {
  acodec_bits_t* bs = &st->bs;
  // The constant is the four ASCII letters ADIF.
  if (bs_read_bits(bs, 32) != 0x41444946u) return AAC_DEC_ADIF_SYNCWORD_ERROR;
  if (bs_read_bit(bs)) bs_skip_bits(bs, 72);
  bs_skip_bits(bs, 2);
  int bitstream_type = static_cast<int>(bs_read_bit(bs));
  bs_skip_bits(bs, 23);
  int n = static_cast<int>(bs_read_bits(bs, 4)) + 1;
  // Every program entry is parsed into the same pce, so the last one decides the rate and channel
  // count. The 20 bits skipped before each entry exist only for bitstream type 0.
  for (int i = 0; i < n; ++i) {
    if (bitstream_type == 0) bs_skip_bits(bs, 20);
    aac_pce_clear(&st->pce);
    if (aac_pce_read(bs, &st->pce, 0) < 0) return AAC_DEC_UNSUPPORTED_FORMAT;
  }
  bs_byte_align(bs, 0);
  if (bs->overrun) return AAC_DEC_NEED_MORE_DATA;
  st->sf_index = st->pce.sampling_frequency_index;
  if (st->sf_index >= 12) return AAC_DEC_UNSUPPORTED_FORMAT;
  obj->channels = st->pce.channels == 1 ? 1 : 2;
  obj->sample_rate = aac_sample_rates[st->sf_index];
  st->adif_done = 1;
  return 0;
}

// The frame's PCM from the time signals, unless the channels wrote it
// directly (written).
void output(aac_dec_obj_t* obj, aac_dec_state_t* st, int chans, int written) {
  const int32_t* c0 = st->time;
  // With one channel both halves of each word come from channel 0.
  const int32_t* c1 = chans >= 2 ? st->time + 1024 : st->time;
  if (!written)
    for (int i = 0; i < 1024; ++i) obj->output[i] = aac_pcm16(c0[i]) | (aac_pcm16(c1[i]) << 16);
  obj->frame_length = 1024;
  obj->output_produced = 1;
  obj->frames_decoded++;
}

// Whether the frame goes through the SBR decoder: explicitly signalled, or
// implicitly from the first SBR payload on (the output rate then stays
// doubled, frames without SBR data are upsampled by the QMF banks).
int sbr_wanted(aac_dec_obj_t* obj, aac_dec_state_t* st) {
  if (static_cast<int>(obj->stream_format) == AAC_FORMAT_LOAS && st->asc.sbr_present)
    return aac_sample_rates[st->sf_index] <= 24000;
  // SBR output rates 16000..48000: core rates 8000..24000.
  uint32_t core = aac_sample_rates[st->sf_index];
  // A 22050 Hz core qualifies and gives 44100 Hz; a 44100 Hz core stays on the plain path even
  // after SBR data was seen.
  return st->sbr_seen && core >= 8000 && core <= 24000;
}

void output_sbr(aac_dec_obj_t* obj, aac_dec_state_t* st, int chans) {
  sbr_decoder* d = &st->sbrd;
  // Complex QMF for one channel (parametric stereo needs it) and, unless
  // the caller asks for the real low-power mode, for two.
  int complex_mode = chans == 1 || obj->sbr_complex_stereo;
  // The SBR decoder keeps state across frames, so it is set up again only when the core rate or
  // one of its modes changes. A core rate of 0 after setup forces the first initialisation.
  if (st->sbr_core_rate != obj->core_sample_rate || d->downsampled != (obj->sbr_downsampled != 0) ||
      d->complex_mode != complex_mode) {
    sbr_decoder_init(d, obj->core_sample_rate, obj->sbr_downsampled, complex_mode);
    st->sbr_core_rate = obj->core_sample_rate;
  }
  // These flags describe one frame only. Without clearing, a frame that brings no payload would
  // pass for one with fresh SBR data.
  d->data_valid = 0;
  d->reset = 0;
  d->ps.valid = 0;
  d->ps_allowed = chans == 1;
  for (int i = 0; i < st->sbr_count; ++i) {
    sbr_payload_t* p = &st->sbr[i];
    // Only the first payload that follows audio element 0 is used.
    if (p->element != 0) continue;
    sbr_payload_read(d, p->bytes, p->count, chans == 2);
    break;
  }
  sbr_envelope_decode(d, &d->fd[0], &d->ch[0], chans == 2 ? &d->fd[1] : nullptr, chans == 2 ? &d->ch[1] : nullptr);
  // The last argument is the bit position in the output word: channel 0 fills the low half,
  // channel 1 the high half.
  for (int c = 0; c < chans; ++c) sbr_channel_frame(d, c, st->time + c * 1024, obj->output, c ? 16 : 0);
  if (chans == 1 && d->ps_frame) obj->channels = 2;  // parametric stereo made the mono frame stereo
  int n = d->downsampled ? 1024 : 2048;
  // Mono without parametric stereo has only the low halves written, so they are copied up here.
  if (chans == 1 && !d->ps_frame)
    for (int i = 0; i < n; ++i) obj->output[i] = (obj->output[i] & 0xffffu) | (obj->output[i] << 16);
  obj->frame_length = static_cast<uint32_t>(n);
  obj->output_produced = 1;
  obj->frames_decoded++;
}

}  // namespace

int32_t aac_dec_open(aac_dec_obj_t* obj) {
  // The work memory is later accessed as a struct of 32-bit words, hence the 4-byte alignment.
  if (!obj->work || (reinterpret_cast<uintptr_t>(obj->work) & 3)) return -1;
  obj->mono_flag = 1;
  obj->sbr_downsampled = 0;
  // Two channels in complex mode too: the real low-power banks cannot
  // give what the reference decoders give.
  obj->sbr_complex_stereo = 1;
  obj->error = 0;
  // The frame and error counters are cleared here and not in aac_dec_setup, so they run on across
  // a new setup.
  obj->frames_decoded = 0;
  obj->errors = 0;
  obj->mono_output = 0;
  obj->consumed = 0;
  copy_text(obj->revision, 8, "1537");
  copy_text(obj->location, 128, "aacdec");
  return 0;
}

int32_t aac_dec_setup(aac_dec_obj_t* obj) {
  if (!obj->work) return -1;
  uint8_t* w = obj->work;
  // Together the two loops zero the whole state without a gap. Other code counts on this: zero
  // means no ADIF header read, no LOAS configuration, no SBR seen and no SBR rate set.
  for (uint32_t i = 0; i < 65536 && i < sizeof(aac_dec_state_t); ++i) w[i] = 0;
  for (uint32_t i = 65536; i < sizeof(aac_dec_state_t); ++i) w[i] = 0;
  aac_dec_state_t* st = state_of(obj);
  aac_filterbank_init(&st->fb[0]);
  aac_filterbank_init(&st->fb[1]);
  aac_crc_init(&st->crc);
  aac_pce_clear(&st->pce);
  st->seed = 0x1f2e3d4cu;
  st->sf_index = 3;
  // Bare blocks carry no rate, so the configured one is looked up. A rate that is not in the table
  // leaves index 3, which is 48000 Hz.
  if (obj->stream_format == AAC_FORMAT_RAW) {
    for (int i = 0; i < 12; ++i)
      if (aac_sample_rates[i] == obj->configured_sample_rate) st->sf_index = i;
    obj->sample_rate = aac_sample_rates[st->sf_index];
  }
  obj->error = 0;
  obj->raw_blocks = 0;
  obj->header_state = 0;
  obj->channels = 2;
  return 0;
}

void aac_dec_prepare_input(aac_dec_obj_t* obj) {
  aac_dec_state_t* st = state_of(obj);
  // The reader starts at bit 0 on every call, so the caller must first have dropped the bytes
  // reported as consumed. The input is read in place and must stay valid through the decode.
  bs_init(&st->bs, obj->input, obj->input_bytes);
  obj->input_bits = obj->input_bytes * 8;
}

int32_t aac_dec_decode_frame(aac_dec_obj_t* obj) {
  aac_dec_state_t* st = state_of(obj);
  int fmt = static_cast<int>(obj->stream_format);
  // Raw and ADIF input have no per-frame sync to find and count as locked from the start; the
  // other two reach 4 only after a good header.
  obj->header_state = (fmt == AAC_FORMAT_RAW || fmt == AAC_FORMAT_ADIF) ? 4 : 0;
  obj->output_produced = 0;
  obj->error = 0;
  st->sbr_count = 0;
  int chans = 0;
  int32_t err = 0;
  if (fmt > AAC_FORMAT_LOAS) {
    obj->error = AAC_DEC_UNSUPPORTED_FORMAT;
    obj->consumed = 0;
    return obj->error;
  }
  int32_t block_err = 0;
  if (fmt == AAC_FORMAT_ADTS || fmt == AAC_FORMAT_LOAS) {
    err = fmt == AAC_FORMAT_ADTS ? adts_frame(obj, st, &chans) : loas_frame(obj, st, &chans);
    block_err = err;
    if (err == AAC_DEC_NEED_MORE_DATA) {
      obj->need_more_data = 1;
    } else if (err && obj->header_state != 4) {
      obj->errors++;  // sync lost
    } else if (err) {
      obj->errors++;
      err = 0;  // damaged block: output what was decoded, lost channels faded out
    }
  } else {
    if (fmt == AAC_FORMAT_ADIF && !st->adif_done) err = adif_header(obj, st);
    if (!err) {
      err = decode_raw_block(&st->bs, st, 0, &chans);
      if (err) obj->errors++;
    }
    block_err = err;
    // A bare block has no header to state its channels, so the count comes from the elements
    // decoded.
    if (fmt == AAC_FORMAT_RAW) obj->channels = static_cast<uint32_t>(chans == 1 ? 1 : 2);
  }
  // The channels read are synthesised now. A whole block without SBR whose
  // channels are all there writes its PCM directly.
  int direct = 0;
  if (!block_err && obj->header_state == 4 && chans == static_cast<int>(obj->channels)) {
    // Has to precede sbr_wanted: otherwise the first frame with SBR data would be written directly
    // as plain PCM.
    if (st->sbr_count) st->sbr_seen = 1;
    direct = !sbr_wanted(obj, st);
  }
  // Runs even when the block failed, so that the channels that were read keep their overlap in
  // step.
  for (int c = 0; c < chans; ++c)
    synthesize(st, c, direct ? obj->output : nullptr, chans == 1 ? AAC_PCM_BOTH : c ? AAC_PCM_HIGH : AAC_PCM_LOW);
  if (!err && obj->header_state == 4) {
    int want = static_cast<int>(obj->channels);
    for (int c = chans; c < want && c < 2; ++c) conceal(st, c);
    // Repeated for damaged blocks, which skip the test above but may still have delivered an SBR
    // payload.
    if (st->sbr_count) st->sbr_seen = 1;
    obj->core_sample_rate = aac_sample_rates[st->sf_index];
    if (sbr_wanted(obj, st)) {
      output_sbr(obj, st, want > chans ? want : chans);
      obj->sbr_flag = 1;
      obj->sample_rate = obj->sbr_downsampled ? obj->core_sample_rate : 2 * obj->core_sample_rate;
    } else {
      output(obj, st, want > chans ? want : chans, direct);
      obj->sbr_flag = 0;
    }
  }
  // For a damaged ADTS or LOAS block this is 0, since a frame was output; only the errors counter
  // shows the damage.
  obj->error = err;
  if (obj->frames_decoded > 0) {
    obj->stream_property[0] = fmt == AAC_FORMAT_RAW    ? 0
                              : fmt == AAC_FORMAT_ADIF ? 1
                              : fmt == AAC_FORMAT_ADTS ? static_cast<uint32_t>(st->adts_id)
                                                       : 0;
    obj->stream_property[1] = fmt == AAC_FORMAT_LOAS ? static_cast<uint32_t>(st->asc.audio_object_type) : 0;
  }
  // Rounds up to whole bytes: bit position 2401 gives 301. The limit below is needed because a
  // reader that overran can stand past the end of the input.
  obj->consumed = (st->bs.pos + 7) / 8;
  if (obj->consumed > obj->input_bytes) obj->consumed = obj->input_bytes;
  return obj->error;
}

}  // namespace aacdec
