#include "ac3_dec.h"

#include "ac3dec_block.h"
#include "ac3dec_mix.h"
#include "ac3dec_parse.h"

namespace ac3dec {

namespace {

struct lib_state_t {
  ac3dec_state_t s;
  uint8_t frame[3840];  // the sync frame in A/52 byte order
  int32_t delay[6][256];
  int32_t pcm[6][256];
  int16_t dither;
  uint8_t sync0, sync1;
  uint8_t map[6];
  ac3dec_settings_t set;
  int32_t mat[36];  // downmix matrix of the current frame
  int roles[6];     // output roles in output order
  int nroles;
};
lib_state_t g_lib;

void copy_text(char* dst, int n, const char* src) {
  int i = 0;
  for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

void copy_frame(const ac3_dec_obj_t* obj, const uint8_t* src, int n, uint8_t* dst) {
  for (int i = 0; i + 1 < n; i += 2) {
    if (obj->byte_order == 1) {
      dst[i] = src[i], dst[i + 1] = src[i + 1];
    } else {
      dst[i] = src[i + 1], dst[i + 1] = src[i];
    }
  }
}

int16_t to16(int32_t v) {
  int64_t r = (static_cast<int64_t>(v) + 0x8000) >> 16;
  return static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
}

int32_t sat(int64_t x) {
  return x > 0x7fffffff ? 0x7fffffff : (x < -0x7fffffffll - 1 ? -0x7fffffff - 1 : static_cast<int32_t>(x));
}

// Writes one block: the decoded channels (stream order, LFE last) through
// the frame's downmix matrix into the output roles, interleaved in the
// channel-order map's positions.
void output_block(ac3_dec_obj_t* obj, int blk) {
  const ac3dec_state_t& s = g_lib.s;
  const int32_t* in[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int ch = 0; ch < s.nfchans; ++ch) in[ac3dec_channel_role(s.acmod, ch)] = g_lib.pcm[ch];
  if (s.lfeon) in[5] = g_lib.pcm[5];
  int nout = obj->output_channels;
  int16_t* out = obj->output + blk * 256 * nout;
  for (int k = 0; k < nout; ++k) {
    int pos = g_lib.map[k] < g_lib.nroles ? g_lib.map[k] : k;
    int16_t* o = out + k;
    if (pos >= g_lib.nroles) {
      for (int i = 0; i < 256; ++i) o[i * nout] = 0;
      continue;
    }
    const int32_t* row = g_lib.mat + 6 * g_lib.roles[pos];
    const int32_t* src[6];
    int32_t w[6];
    int n = 0;
    for (int r = 0; r < 6; ++r)
      if (row[r] && in[r]) src[n] = in[r], w[n++] = row[r];
    if (n == 1 && w[0] == 0x7fffffff) {
      for (int i = 0; i < 256; ++i) o[i * nout] = to16(src[0][i]);
      continue;
    }
    for (int i = 0; i < 256; ++i) {
      int64_t acc = 0;
      for (int j = 0; j < n; ++j) acc += (static_cast<int64_t>(src[j][i]) * w[j]) >> 31;
      o[i * nout] = to16(sat(acc));
    }
  }
}

}  // namespace

namespace {

// CRC-16 (x^16 + x^15 + x^2 + 1) of every byte value, MSB first.
struct crc_table_t {
  uint16_t v[256];
  constexpr crc_table_t() : v() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
      v[i] = c;
    }
  }
};
constexpr crc_table_t kCrc;

}  // namespace

uint16_t ac3_crc16(const uint8_t* p, int n, uint16_t crc) {
  for (int i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrc.v[(crc >> 8) ^ p[i]]);
  return crc;
}

void ac3_dec_reset(ac3_dec_obj_t* obj) {
  (void)obj;
  uint8_t* p = reinterpret_cast<uint8_t*>(&g_lib.s);
  for (uint32_t i = 0; i < sizeof g_lib.s; ++i) p[i] = 0;
  for (auto& d : g_lib.delay)
    for (auto& v : d) v = 0;
  g_lib.dither = 1;
}

void ac3_dec_open(ac3_dec_obj_t* obj) {
  copy_text(obj->revision, 8, "1539");
  copy_text(obj->location, 128, "ac3dec");
  obj->fatal_error = 0;
  obj->warning = 0;
  if (obj->reproduction_preset > 4) obj->reproduction_preset = 3;
  if (obj->compression_mode > 3) obj->compression_mode = 0;
  if (obj->stereo_downmix_mode > 2) obj->stereo_downmix_mode = 0;
  if (obj->dual_mono_mode > 3) obj->dual_mono_mode = 0;
  if (obj->output_configuration > 7) obj->output_configuration = 7;
  if (obj->lfe_output > 1) obj->lfe_output = 1;
  if (obj->channel_order > 2) obj->channel_order = 0;
  if (obj->word_length > 24) obj->word_length = 24;
  if (obj->output_channels < 1 || obj->output_channels > 6) obj->output_channels = 2;
  if (obj->dynamic_range_scale_a < 0) obj->dynamic_range_scale_a = 0;
  if (obj->dynamic_range_scale_b < 0) obj->dynamic_range_scale_b = 0;
  if (obj->pcm_scale < 0) obj->pcm_scale = 0x7fffffff;
  if (obj->byte_order >= 2) obj->byte_order = 0;
  ac3dec_settings_t& set = g_lib.set;
  // compression mode 0: custom (cut and boost scaled, no dialogue
  // normalisation), 1: custom with dialogue normalisation, 2: line (dynrng
  // in full), 3: RF (compr in full where present).
  set.comp_mode = obj->compression_mode;
  set.cut = obj->dynamic_range_scale_a;
  set.boost = obj->dynamic_range_scale_b;
  // A PCM scale of 0 is an unset field (unity), not a muted decoder.
  set.user_gain = obj->pcm_scale == 0 ? 0x7fffffff : obj->pcm_scale;
  set.out_mode = obj->output_configuration;
  set.stereo_mode = obj->stereo_downmix_mode;
  set.dual_mono = obj->dual_mono_mode;
  set.lfe_out = obj->lfe_output;
  g_lib.sync0 = obj->byte_order == 1 ? 0x0b : 0x77;
  g_lib.sync1 = obj->byte_order == 1 ? 0x77 : 0x0b;
  static const uint8_t kMap6[3][6] = {{0, 1, 2, 3, 4, 5}, {1, 2, 4, 0, 3, 5}, {2, 0, 5, 1, 4, 3}};
  for (int i = 0; i < 6; ++i)
    g_lib.map[i] = obj->output_channels == 6 ? kMap6[obj->channel_order][i] : static_cast<uint8_t>(i);
  ac3_dec_reset(obj);
}

void ac3_dec_decode_frame(ac3_dec_obj_t* obj) {
  obj->fatal_error = 0;
  obj->warning = 0;
  obj->consumed = 0;
  obj->frame_produced = 0;
  if (obj->input_bytes < 20) {
    obj->need_more = 1;
    obj->status = 0;
    return;
  }
  uint32_t n = obj->input_bytes;
  uint32_t at = 0;
  while (at + 1 < n && !(obj->input[at] == g_lib.sync0 && obj->input[at + 1] == g_lib.sync1)) ++at;
  obj->consumed = at + 1 < n ? at : n;
  if (n - obj->consumed < 20) {
    obj->status = 0;
    return;
  }
  uint8_t* f = g_lib.frame;
  copy_frame(obj, obj->input + at, 20, f);
  ac3dec_state_t& s = g_lib.s;
  ac3dec_bits_t b{f, 0, 20 * 8};
  ac3dec_state_t probe = s;
  int st = ac3dec_parse_bsi(&probe, &b);
  obj->status = static_cast<uint8_t>(st);
  if (st) {
    obj->consumed += 2;
    return;
  }
  int words = ac3dec_frame_words(probe.fscod, probe.frmsizecod);
  if (n - obj->consumed < static_cast<uint32_t>(2 * words)) return;
  obj->need_more = 0;
  copy_frame(obj, obj->input + at, 2 * words, f);
  // CRC: the first five eighths (after the sync word), then the whole frame.
  int words58 = (words >> 1) + (words >> 3);
  int crc_bad = ac3_crc16(f + 2, 2 * words58 - 2, 0) != 0 || ac3_crc16(f + 2, 2 * words - 2, 0) != 0;
  b = ac3dec_bits_t{f, 0, 2 * words * 8};
  ac3dec_parse_bsi(&s, &b);
  obj->stream_information[0] = static_cast<uint32_t>(s.bsid);
  obj->stream_information[1] = static_cast<uint32_t>(s.bsmod);
  obj->stream_information[2] = static_cast<uint32_t>(s.cmixlev);
  obj->stream_information[3] = static_cast<uint32_t>(s.surmixlev);
  obj->stream_information[4] = static_cast<uint32_t>(s.dsurmod);
  obj->stream_information[5] = static_cast<uint32_t>(s.dialnorm);
  obj->stream_information[6] = static_cast<uint32_t>(s.compr);
  obj->stream_information[7] = static_cast<uint32_t>(s.lfeon);
  obj->stream_information[8] = static_cast<uint32_t>(s.audprodie);
  obj->stream_information[9] = static_cast<uint32_t>(s.mixlevel);
  obj->stream_information[10] = static_cast<uint32_t>(s.roomtyp);
  obj->stream_information[11] = static_cast<uint32_t>(s.copyrightb);
  obj->stream_information[12] = static_cast<uint32_t>(s.origbs);
  ac3dec_setup_matrix(&s, &g_lib.set, g_lib.mat);
  g_lib.nroles = ac3dec_output_roles(&s, &g_lib.set, g_lib.roles);
  for (int blk = 0; blk < 6; ++blk) {
    int bad = crc_bad || ac3dec_parse_audblk(&s, &b, blk, &g_lib.set, &g_lib.dither) < 0;
    if (bad) {
      obj->warning |= crc_bad ? 0x4 : 0x8;
      crc_bad = 1;  // the rest of the frame is muted too
    }
    for (int ch = 0; ch < s.nfchans; ++ch) {
      static int32_t zero[256];
      ac3dec_imdct_block(bad ? zero : s.coef[ch], bad ? 0 : s.blksw[ch], g_lib.delay[ch], g_lib.pcm[ch]);
    }
    if (s.lfeon) {
      static int32_t zero[256];
      ac3dec_imdct_block(bad ? zero : s.coef[6], 0, g_lib.delay[5], g_lib.pcm[5]);
    }
    output_block(obj, blk);
  }
  obj->consumed += static_cast<uint32_t>(2 * words);
  static const uint32_t kRates[3] = {48000, 44100, 32000};
  obj->sample_rate = kRates[s.fscod];
  obj->frame_produced = 1;
  obj->frames_decoded++;
}

}  // namespace ac3dec
