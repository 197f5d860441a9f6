#include "ac3_dec.h"

#include <bit>

#include "ac3dec_block.h"
#include "ac3dec_decode.h"
#include "ac3dec_mix.h"
#include "ac3dec_parse.h"

namespace ac3dec {

// The block library reads the frame's 16-bit words through their bytes.
static_assert(std::endian::native == std::endian::little, "frame words are read as little-endian bytes");

namespace {

int32_t sat(int64_t x) {
  return x > 0x7fffffff ? 0x7fffffff : (x < -0x7fffffffll - 1 ? -0x7fffffff - 1 : static_cast<int32_t>(x));
}

// CRC-16 (x^16 + x^15 + x^2 + 1) of every byte value, MSB first.
struct crc_table_t {
  uint16_t v[256], w[256];
  constexpr crc_table_t() : v(), w() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
      v[i] = c;
    }
    // w[b]: byte b followed by a zero byte, so that a 16-bit word x (the
    // register XOR the data) advances the register to w[x >> 8] ^ v[x & 0xff]
    // (the CRC is linear).
    for (int i = 0; i < 256; ++i) w[i] = static_cast<uint16_t>((v[i] << 8) ^ v[v[i] >> 8]);
  }
};
constexpr crc_table_t kCrc;

// ---- block library -------------------------------------------------------

struct lib_state_t {
  ac3dec_state_t s;      // the frame of the block decodes
  ac3dec_state_t probe;  // the sync-information parse
  ac3dec_bits_t b;
  ac3dec_out_t out;  // delays, downmix and the output areas
  int16_t dither;
  ac3dec_settings_t set;
  int words, words58;  // frame size and its first five eighths, 16-bit words
  int frame_bad;       // a block of this frame did not unpack
  uint16_t record[8];  // packed sync information
  uint32_t fatal, warning;
};
lib_state_t g_lib;

void lib_reset() {
  uint8_t* p = reinterpret_cast<uint8_t*>(&g_lib.s);
  for (uint32_t i = 0; i < sizeof g_lib.s; ++i) p[i] = 0;
  for (auto& d : g_lib.out.delay)
    for (auto& v : d) v = 0;
  g_lib.dither = 1;
  g_lib.words = 0;
  g_lib.frame_bad = 1;
  g_lib.fatal = g_lib.warning = 0;
}

uint16_t lib_sync_info(const uint16_t* data) {
  ac3dec_state_t& p = g_lib.probe;
  ac3dec_bits_t b{reinterpret_cast<const uint8_t*>(data), 0, 20 * 8, 1, 0};
  int st = ac3dec_parse_bsi(&p, &b);
  uint16_t* r = g_lib.record;
  for (int i = 0; i < 8; ++i) r[i] = 0;
  r[0] = 0x0b77;
  if (st) return static_cast<uint16_t>(st);
  int words = ac3dec_frame_words(p.fscod, p.frmsizecod);
  r[1] = static_cast<uint16_t>(p.fscod << 14 | p.frmsizecod << 8 | p.acmod << 4 | p.lfeon << 3);
  r[2] = static_cast<uint16_t>(words);
  r[3] = static_cast<uint16_t>(words / 8 + words / 2 - 1);
  r[4] = static_cast<uint16_t>(p.bsid << 11 | p.bsmod << 8 | p.cmixlev << 6 | p.surmixlev << 4 | p.dsurmod << 2 |
                               p.copyrightb << 1 | p.origbs);
  r[5] = static_cast<uint16_t>(p.dialnorm & 31);
  r[6] = static_cast<uint16_t>((p.compr >> 8) & 0xff);
  r[7] = static_cast<uint16_t>(p.audprodie << 7 | (p.roomtyp & 3) << 5 | (p.mixlevel & 31));
  return 0;
}

uint16_t lib_crc(const uint16_t* data, int n, uint16_t crc) {
  for (int i = 0; i < n; ++i) {
    const uint16_t x = static_cast<uint16_t>(crc ^ data[i]);
    crc = static_cast<uint16_t>(kCrc.w[x >> 8] ^ kCrc.v[x & 0xff]);
  }
  return crc;
}

// Block decode: block 0 starts the frame (its BSI), every block unpacks,
// transforms and mixes into the six channel areas. Returns 1 (output ready)
// or 0 when the request is unusable.
uint16_t lib_block(const ac3_lib_request_t* req, int crc_failed) {
  g_lib.fatal = g_lib.warning = 0;
  if (!req->data || !req->channel_output || req->block > 5) {
    g_lib.fatal = 0x1;
    return 0;
  }
  ac3dec_settings_t& set = g_lib.set;
  set.comp_mode = (req->settings >> 12) & 3;
  set.stereo_mode = (req->settings >> 10) & 3;
  if (set.stereo_mode > 2) set.stereo_mode = 0;
  set.dual_mono = (req->settings >> 8) & 3;
  set.lfe_out = (req->settings >> 3) & 1;
  set.out_mode = req->settings & 7;
  set.cut = req->dynamic_range_scale_a < 0 ? 0 : req->dynamic_range_scale_a;
  set.boost = req->dynamic_range_scale_b < 0 ? 0 : req->dynamic_range_scale_b;
  // A PCM scale of 0 is an unset field (unity), not a muted decoder.
  set.user_gain = req->pcm_scale <= 0 ? 0x7fffffff : req->pcm_scale;
  ac3dec_state_t& s = g_lib.s;
  int blk = req->block;
  ac3dec_out_t& o = g_lib.out;
  o.out = req->channel_output;
  if (blk == 0) {
    const uint16_t* w = req->data;
    g_lib.words = ac3dec_frame_words(w[2] >> 14, (w[2] >> 8) & 63);
    g_lib.frame_bad = 1;
    if (g_lib.words) {
      g_lib.words58 = (g_lib.words >> 1) + (g_lib.words >> 3);
      g_lib.frame_bad = ac3dec_frame_start(&s, &g_lib.b, reinterpret_cast<const uint8_t*>(w), g_lib.words * 16, 1) != 0;
    }
    if (g_lib.frame_bad) {
      g_lib.words = 0;
      g_lib.fatal = 0x2;  // no frame to decode: silence
      o.nroles = 0;
    } else {
      ac3dec_mix_start(&s, &set, &o);
    }
  }
  if (!g_lib.words) {
    for (int j = 0; j < 6; ++j)
      if (req->channel_output[j])
        for (int i = 0; i < 256; ++i) req->channel_output[j][i] = 0;
    return 1;
  }
  // The error word holds this block's parse and decode bits; a block the
  // parse refuses (a strategy block 0 leaves unset among them) is muted
  // with the rest of its frame, never decoded from earlier values.
  s.error = 0;
  int bad = g_lib.frame_bad || crc_failed;
  if (!bad && ac3dec_parse_audblk(&s, &g_lib.b, blk) < 0) bad = 1;
  if (bad) {
    g_lib.warning |= crc_failed ? 0x4 : 0x8;
    g_lib.frame_bad = 1;  // the rest of the frame is muted too
    // Silence through the transforms: the channels' delays run out.
    static const int32_t kZero[256] = {};
    for (uint8_t& r : o.received) r = 0;
    for (int ch = 0; ch < s.nfchans; ++ch) {
      ac3dec_imdct_block(kZero, 0, 0, o.delay[ch], o.pcm);
      ac3dec_mix_into(&o, ac3dec_channel_role(s.acmod, ch));
    }
    if (s.lfeon) {
      ac3dec_imdct_block(kZero, 0, 0, o.delay[5], o.pcm);
      ac3dec_mix_into(&o, 5);
    }
    ac3dec_zero_idle(&o);
    return 1;
  }
  ac3dec_block_t d{};
  d.s = &s, d.set = &set, d.b = &g_lib.b, d.dither = &g_lib.dither, d.out = &o;
  if (ac3dec_decode_block(&d) < 0) {
    g_lib.warning |= 0x8;
    g_lib.frame_bad = 1;
    return 1;
  }
  int32_t read = (g_lib.b.pos + 15) >> 4;
  if (blk == 1 && g_lib.b.pos > g_lib.words58 * 16) g_lib.warning |= 0x2;
  if (blk == 5 && read < g_lib.words58) g_lib.warning |= 0x1;
  return 1;
}

// ---- frame layer ---------------------------------------------------------

struct frame_state_t {
  uint16_t frame[1920];  // the sync frame as little-endian 16-bit words
  int32_t area[6][256];  // block output, by output position
  int32_t* out[6];       // channel-output pointers of the block decode
  uint8_t sync0, sync1;
  uint8_t map[6];  // output position of each output channel
};
frame_state_t g_frame;

const uint16_t kSixes[6] = {6, 6, 6, 6, 6, 6};
const uint16_t kZeros[6] = {0, 0, 0, 0, 0, 0};
const int32_t kPresets[4][6] = {{0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 1, 0}, {1, 1, 1, -1, 1, 0}};

void copy_text(char* dst, int n, const char* src) {
  int i = 0;
  for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

// n bytes from src into 16-bit words (A/52 byte order: first byte high).
void copy_frame(const ac3_dec_obj_t* obj, const uint8_t* src, int n, uint16_t* dst) {
  const int words = n / 2;
  // Little-endian words are the frame's words as they are; A/52 order
  // swaps the bytes of each word (in the copy, so that the loop runs on
  // words that alias nothing).
  __builtin_memcpy(dst, src, 2 * static_cast<uint32_t>(words));
  if (obj->byte_order == 1)
    for (int k = 0; k < words; ++k) dst[k] = __builtin_bswap16(dst[k]);
}

// One block of the output areas into the caller's format.
void convert_block(ac3_dec_obj_t* obj, int blk) {
  int nout = obj->output_channels;
  int wl = obj->word_length;
  if (wl == 0) {
    int16_t* out = static_cast<int16_t*>(obj->output) + blk * 256 * nout;
    // Rounded to 16 bits: the top half plus the bit below it (no 64-bit
    // sum needed), clipped above.
    auto round16 = [](int32_t v) {
      const int32_t r = (v >> 16) + ((v >> 15) & 1);
      return static_cast<int16_t>(r > 32767 ? 32767 : r);
    };
    if (nout == 2) {
      const int32_t *a = g_frame.area[0], *b = g_frame.area[1];
      for (int i = 0; i < 256; ++i) {
        out[2 * i] = round16(a[i]);
        out[2 * i + 1] = round16(b[i]);
      }
      return;
    }
    for (int k = 0; k < nout; ++k) {
      const int32_t* a = g_frame.area[k];
      int16_t* o = out + k;
      for (int i = 0; i < 256; ++i) o[i * nout] = round16(a[i]);
    }
    return;
  }
  int32_t* out = static_cast<int32_t*>(obj->output) + blk * 256 * nout;
  int64_t half = int64_t{1} << (31 - wl);
  for (int k = 0; k < nout; ++k) {
    const int32_t* a = g_frame.area[k];
    int32_t* o = out + k;
    for (int i = 0; i < 256; ++i) o[i * nout] = static_cast<int32_t>((sat(a[i] + half) >> (32 - wl)) << (24 - wl));
  }
}

}  // namespace

uint16_t ac3_crc16(const uint8_t* p, int n, uint16_t crc) {
  for (int i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrc.v[(crc >> 8) ^ p[i]]);
  return crc;
}

void ac3_lib_command(const ac3_lib_request_t* req, uint32_t command, ac3_lib_result_t* result) {
  uint16_t cmd = static_cast<uint16_t>(command & 0xffff), arg = static_cast<uint16_t>(command >> 16);
  result->tag = 0x0701;
  result->status = 0;
  result->record = nullptr;
  switch (cmd) {
    case kAc3LibReset: lib_reset(); return;
    case kAc3LibSyncInfo:
      if (req && req->data) {
        result->status = lib_sync_info(req->data);
        result->record = g_lib.record;
        return;
      }
      break;
    case kAc3LibCrc:
      if (req && req->data) {
        result->status = lib_crc(req->data, req->crc_words, arg);
        return;
      }
      break;
    case kAc3LibBlock:
      if (req) {
        result->status = lib_block(req, arg != 0);
        return;
      }
      break;
    default: break;
  }
  result->tag = 0xffff;
  result->status = 0xffff;
}

void ac3_lib_errors(uint32_t* fatal_error, uint32_t* warning) {
  *fatal_error = g_lib.fatal;
  *warning = g_lib.warning;
}

void ac3_dec_reset(ac3_dec_obj_t* obj) {
  (void)obj;
  ac3_lib_result_t r;
  ac3_lib_command(nullptr, kAc3LibReset, &r);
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
  g_frame.sync0 = obj->byte_order == 1 ? 0x0b : 0x77;
  g_frame.sync1 = obj->byte_order == 1 ? 0x77 : 0x0b;
  // Entry i: the output position of output channel i (L C R Ls Rs LFE).
  // Six outputs, order 0, are the three pairs L/R, Ls/Rs, C/LFE of three
  // stereo lines interleaved (L Ls C R Rs LFE); two outputs take one of
  // those pairs by the order. Other counts take the plain order (not the
  // map an earlier stream left, which could put their only channel past
  // the outputs).
  static const uint8_t kMap6[3][6] = {{0, 2, 3, 1, 4, 5}, {1, 2, 4, 0, 3, 5}, {2, 0, 5, 1, 4, 3}};
  static const uint8_t kMap2[3][6] = {{0, 4, 1, 2, 3, 5}, {2, 4, 3, 0, 1, 5}, {2, 0, 3, 4, 5, 1}};
  for (int ch = 0; ch < 6; ++ch)
    g_frame.map[ch] = obj->output_channels == 6   ? kMap6[obj->channel_order][ch]
                      : obj->output_channels == 2 ? kMap2[obj->channel_order][ch]
                                                  : static_cast<uint8_t>(ch);
  for (auto& a : g_frame.area)
    for (auto& v : a) v = 0;
  // Output channels whose position is past the caller's count are not
  // asked for.
  for (int ch = 0; ch < 6; ++ch)
    g_frame.out[ch] = g_frame.map[ch] < obj->output_channels ? g_frame.area[g_frame.map[ch]] : nullptr;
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
  while (at + 1 < n && !(obj->input[at] == g_frame.sync0 && obj->input[at + 1] == g_frame.sync1)) ++at;
  obj->consumed = at + 1 < n ? at : n;
  if (n - obj->consumed < 20) {
    obj->status = 0;
    return;
  }
  uint16_t* f = g_frame.frame;
  copy_frame(obj, obj->input + at, 20, f);
  ac3_lib_request_t req{};
  ac3_lib_result_t res;
  req.kind = 5;
  req.data = f;
  ac3_lib_command(&req, kAc3LibSyncInfo, &res);
  obj->status = static_cast<uint8_t>(res.status);
  if (res.status) {
    obj->consumed += 2;
    return;
  }
  const uint16_t* rec = res.record;
  uint32_t* si = obj->stream_information;
  si[0] = rec[4] >> 11;
  si[1] = (rec[4] >> 8) & 7;
  si[2] = (rec[4] >> 6) & 3;
  si[3] = (rec[4] >> 4) & 3;
  si[4] = (rec[4] >> 2) & 3;
  si[5] = rec[5] & 31;
  si[6] = rec[6] & 0xff;
  si[7] = (rec[1] >> 3) & 1;
  si[8] = (rec[7] >> 7) & 1;
  si[9] = rec[7] & 31;
  si[10] = (rec[7] >> 5) & 3;
  si[11] = (rec[4] >> 1) & 1;
  si[12] = rec[4] & 1;
  int fscod = rec[1] >> 14;
  int words = rec[2], first = rec[3];
  if (n - obj->consumed < static_cast<uint32_t>(2 * words)) return;
  obj->need_more = 0;
  copy_frame(obj, obj->input + at + 20, 2 * words - 20, f + 10);
  uint16_t settings =
      static_cast<uint16_t>(obj->compression_mode << 12 | obj->stereo_downmix_mode << 10 | obj->dual_mono_mode << 8 |
                            obj->lfe_output << 3 | obj->output_configuration);
  uint16_t crc = 0;
  uint32_t crc_failed = 0;
  for (int blk = 0; blk < 6; ++blk) {
    if (blk == 0 || blk == 2) {
      // The first five eighths after the sync word, then the rest of the
      // frame continuing from the first check's remainder.
      ac3_lib_request_t c{};
      c.kind = 6;
      c.data = blk == 0 ? f + 1 : f + first + 1;
      c.crc_words = static_cast<uint16_t>(blk == 0 ? first : words - first - 1);
      ac3_lib_command(&c, kAc3LibCrc | static_cast<uint32_t>(crc) << 16, &res);
      crc = res.status;
      if (crc) crc_failed = 1;
    }
    req = ac3_lib_request_t{};
    req.kind = 0x11;
    req.data = f;
    req.channel_output = g_frame.out;
    req.channel_strides = kSixes;
    req.channel_offsets = kZeros;
    req.settings = settings;
    req.block = static_cast<uint16_t>(blk);
    req.dynamic_range_scale_b = obj->dynamic_range_scale_b;
    req.dynamic_range_scale_a = obj->dynamic_range_scale_a;
    req.pcm_scale = obj->pcm_scale;
    req.preset = obj->reproduction_preset < 4 ? kPresets[obj->reproduction_preset] : nullptr;
    ac3_lib_command(&req, kAc3LibBlock | crc_failed << 16, &res);
    uint32_t fatal, warn;
    ac3_lib_errors(&fatal, &warn);
    obj->fatal_error |= fatal;
    obj->warning |= warn;
    if (res.status == 1) convert_block(obj, blk);
  }
  obj->consumed += static_cast<uint32_t>(2 * words);
  static const uint32_t kRates[3] = {48000, 44100, 32000};
  obj->sample_rate = kRates[fscod];
  obj->frame_produced = 1;
  obj->frames_decoded++;
}

}  // namespace ac3dec
