#include "ac3_dec.h"

#include "ac3dec_block.h"
#include "ac3dec_parse.h"

namespace ac3dec {

namespace {

struct lib_state_t {
  ac3dec_state_t s;
  uint8_t frame[3840];  // the sync frame in A/52 byte order
  int32_t delay[6][256];
  int32_t pcm[6][256];
  uint16_t dither;
  uint8_t sync0, sync1;
  uint8_t map[6];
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
int32_t mulq(int32_t a, int32_t b) { return sat((static_cast<int64_t>(a) * b) >> 31); }

// Writes one block of the decoded channels (A/52 order L C R Ls Rs, then LFE)
// to the output, downmixed to two channels when asked.
void output_block(ac3_dec_obj_t* obj, int blk) {
  const ac3dec_state_t& s = g_lib.s;
  // Channel roles of the stream's full-bandwidth channels by acmod.
  static const int8_t kRoles[8][5] = {{0, 2, -1, -1, -1}, {1, -1, -1, -1, -1}, {0, 2, -1, -1, -1}, {0, 1, 2, -1, -1},
                                      {0, 2, 3, -1, -1},  {0, 1, 2, 3, -1},    {0, 2, 3, 4, -1},   {0, 1, 2, 3, 4}};
  int32_t role[6][256];
  int have[6] = {0, 0, 0, 0, 0, 0};
  for (int ch = 0; ch < s.nfchans; ++ch) {
    int r = kRoles[s.acmod][ch];
    if (s.acmod == 3 || s.acmod == 5 || s.acmod == 7) r = kRoles[s.acmod][ch];
    for (int i = 0; i < 256; ++i) role[r][i] = g_lib.pcm[ch][i];
    have[r] = 1;
  }
  if (s.lfeon) {
    for (int i = 0; i < 256; ++i) role[5][i] = g_lib.pcm[5][i];
    have[5] = 1;
  }
  int nout = obj->output_channels;
  int16_t* out = obj->output + blk * 256 * nout;
  if (nout == 2 && (s.nfchans > 2 || s.acmod == 1)) {
    // Lo/Ro: L + c C + s Ls, R + c C + s Rs, scaled to avoid overload.
    static const int32_t kCmix[4] = {0x5a82799a, 0x4c1bf829, 0x40000000, 0x4c1bf829};
    static const int32_t kSmix[4] = {0x5a82799a, 0x40000000, 0, 0x40000000};
    int32_t c = have[1] ? kCmix[s.cmixlev] : 0, sl = kSmix[s.surmixlev];
    if (s.acmod == 1) c = 0x5a82799a;
    for (int i = 0; i < 256; ++i) {
      int64_t l = (have[0] ? role[0][i] : 0) + (have[1] ? static_cast<int64_t>(mulq(role[1][i], c)) : 0);
      int64_t r = (have[2] ? role[2][i] : 0) + (have[1] ? static_cast<int64_t>(mulq(role[1][i], c)) : 0);
      if (s.acmod == 4 || s.acmod == 5) {  // one surround channel
        l += mulq(mulq(role[3][i], sl), 0x5a82799a);
        r += mulq(mulq(role[3][i], sl), 0x5a82799a);
      } else if (s.acmod >= 6) {
        l += mulq(role[3][i], sl);
        r += mulq(role[4][i], sl);
      }
      out[2 * i] = to16(sat(l));
      out[2 * i + 1] = to16(sat(r));
    }
    return;
  }
  // The stream's own channels, in the channel-order map's positions.
  int order[6];
  int n = 0;
  for (int r = 0; r < 6; ++r)
    if (have[r]) order[n++] = r;
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < nout; ++k)
      out[i * nout + k] = k < n ? to16(role[order[g_lib.map[k] < n ? g_lib.map[k] : k]][i]) : 0;
}

}  // namespace

uint16_t ac3_crc16(const uint8_t* p, int n, uint16_t crc) {
  for (int i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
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
  for (int blk = 0; blk < 6; ++blk) {
    int bad = crc_bad || ac3dec_parse_audblk(&s, &b, blk, &g_lib.dither) < 0;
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
