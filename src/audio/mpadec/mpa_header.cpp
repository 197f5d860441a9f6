/*
 * Validates and unpacks 32-bit frame headers, derives the frame length from them, reads bit fields
 * and carries layer III main data from frame to frame. A header is checked first and then parsed;
 * the first successful parse locks layer, sampling index and channel count for later ones. For
 * each layer III frame, the prepend must run before the save, because it takes the newest bytes in
 * the reservoir and these must still belong to earlier frames.
 */
#include "mpa_header.h"

#include <string.h>

namespace mpadec {

namespace {

const uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const uint32_t kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

}  // namespace

uint32_t mpa_sample_rate(int sampling_index) {
  return sampling_index >= 0 && sampling_index < 9 ? kRates[sampling_index] : 0;
}

int mpa_header_check(uint32_t header, int layer) {
  // Eleven sync bits are tested, not twelve, since MPEG-2.5 headers have the twelfth clear.
  if ((header >> 21) != 0x7ff) return 0;
  int lbits = (header >> 17) & 3;
  if (lbits == 0) return 0;
  if (layer > 0 && 4 - lbits != layer) return 0;
  if (((header >> 12) & 15) == 15) return 0;
  if (((header >> 10) & 3) == 3) return 0;
  if ((header & 3) == 2) return 0;
  if (((header >> 19) & 3) == 1) return 0;  // reserved version
  return 1;
}

int32_t mpa_frame_bytes(int layer, int lsf, int bitrate_index, int sampling_index, int padding) {
  if (bitrate_index <= 0 || bitrate_index >= 15) return 0;
  uint32_t br = kBitrates[lsf][layer - 1][bitrate_index] * 1000u;
  uint32_t f = kRates[sampling_index];
  if (layer == 1) return static_cast<int32_t>((12 * br / f + padding) * 4 - 4);
  // Layer III at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417, so 413 bytes follow an
  // unpadded header.
  uint32_t n = 144 * br / f;
  if (layer == 3 && lsf) n >>= 1;
  return static_cast<int32_t>(n + padding - 4);
}

int mpa_header_parse(mpa_header_fields_t* st, uint32_t header) {
  int version = (header >> 19) & 3;
  int lsf = version == 3 ? 0 : 1;
  int mpeg25 = version == 0 ? 1 : 0;
  int layer = 4 - static_cast<int>((header >> 17) & 3);
  int sbits = (header >> 10) & 3;
  if (sbits == 3 || layer == 4) return 0;
  // Version 2 with rate bits 1 gives 3 + 1 = 4, which is 24000 Hz.
  int sampling_index = mpeg25 ? 6 + sbits : lsf * 3 + sbits;
  int mode = (header >> 6) & 3;
  int channels = mode == 3 ? 1 : 2;
  // Refused before any field is written, so a contradicting header leaves the locked values
  // intact. Bit rate and mode may still vary between frames.
  if (st->locked && (layer != st->layer || sampling_index != st->sampling_index || channels != st->channels)) return 0;
  st->lsf = lsf;
  st->mpeg25 = mpeg25;
  st->layer = layer;
  st->crc_present = ((header >> 16) & 1) ? 0 : 1;
  st->bitrate_index = (header >> 12) & 15;
  st->sampling_index = sampling_index;
  st->padding = (header >> 9) & 1;
  st->private_bit = (header >> 8) & 1;
  st->mode = mode;
  st->mode_extension = (header >> 4) & 3;
  st->copyright = (header >> 3) & 1;
  st->original = (header >> 2) & 1;
  st->emphasis = header & 3;
  st->channels = channels;
  st->frame_bytes = mpa_frame_bytes(layer, lsf, st->bitrate_index, sampling_index, st->padding);
  st->locked = 1;
  return 1;
}

// Advances the position despite its name. The limit of 24 bits keeps phase plus n within the
// 32-bit window: at most 7 + 24 = 31. From phase 6, reading 5 bits moves the pointer one byte and
// leaves phase 3.
uint32_t acodec_peek_bits(mpa_header_state_t* st, int n) {
  if (n <= 0 || n > 24 || !st->data_pointer) return 0;
  const uint8_t* p = st->data_pointer;
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w = (w << 8) | (p + i < st->data_end ? p[i] : 0u);
  uint32_t v = (w << st->bit_phase) >> (32 - n);
  int adv = st->bit_phase + n;
  st->data_pointer += adv >> 3;
  st->bit_phase = adv & 7;
  return v;
}

uint32_t acodec_peek_bits16(mpa_header_state_t* st, int n) { return acodec_peek_bits(st, n); }

int mpa_main_data_prepend(mpa_header_state_t* st, uint8_t* dst, int32_t n) {
  if (n <= 0) {
    st->taken = 0;
    st->bit_phase = 0;
    return 0;
  }
  // The reservoir must really hold the n bytes: never read before it.
  if (st->saved_length < n) {
    st->taken = 0;
    return -1;
  }
  // Counts back from the end of the saved bytes, so the copy ends right where the current frame's
  // data start.
  const uint8_t* src = st->reservoir[st->half] + st->saved_length - n;
  memcpy(dst - n, src, static_cast<size_t>(n));
  st->taken = n;
  st->bit_phase = 0;
  return 0;
}

void mpa_main_data_save(mpa_header_state_t* st, const uint8_t* data, int32_t n) {
  if (n <= 0) return;
  int32_t keep = st->saved_length < 0 ? 0 : st->saved_length;
  // Up to 1024 bytes of earlier data are kept behind the new bytes.
  if (n >= kMpaReservoirBytes) {
    data += n - kMpaReservoirBytes;
    n = kMpaReservoirBytes;
    keep = 0;
  }
  // With 3000 bytes saved and 600 new, keep drops to 2792 and the buffer is exactly full at 3392.
  if (keep + n > kMpaReservoirBytes) keep = kMpaReservoirBytes - n;
  if (keep > 1024 && keep + n > kMpaReservoirBytes) keep = 1024;
  // Building the result in the other half keeps source and destination apart, as memcpy requires.
  int other = st->half ^ 1;
  const uint8_t* old = st->reservoir[st->half] + (st->saved_length > 0 ? st->saved_length : 0) - keep;
  uint8_t* d = st->reservoir[other];
  if (keep > 0) memcpy(d, old, static_cast<size_t>(keep));
  memcpy(d + keep, data, static_cast<size_t>(n));
  st->half = other;
  st->saved_length = keep + n;
}

}  // namespace mpadec
