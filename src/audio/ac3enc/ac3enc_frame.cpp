// AC-3 encoder interface and frame driver: the command entry, parameter
// checks and status codes, the order of the stages within a frame, the
// result record, and the developer command channel.
#include "src/audio/ac3enc/ac3enc.h"

#include "src/audio/ac3enc/ac3enc_host.h"
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"
#include "src/audio/ac3enc/ac3enc_tables.h"

void* ac3_enc_work[4];
uint32_t* ac3_enc_error_word;
uint8_t ac3_enc_host_enabled;
uint32_t ac3_enc_swap;

namespace ac3enc {

State g;

namespace {

ac3_enc_result_t g_result;
uint32_t g_status;
uint32_t g_coef_fallback[kBlocks * 6 * 256];
int32_t g_scratch_fallback[768];

// Configuration entries per bit-rate index for 1, 2 and 5 full-band
// channels at 48 kHz (-1: not allowed). x = (v & 15) + 3 is the bandwidth
// index (end mantissa 12 x + 37); bit 8 turns coupling on from sub-band
// (v >> 4) & 15. Every rate from 96 kbit/s per channel pair up codes the
// band to 20.3 kHz (x 15), where a sweep or a cymbal still has its top
// octave; 64 kbit/s mono stops at 11.3 kHz (x 7) and 128 kbit/s for two
// channels at 12.5 kHz (x 8), where the bits buy more below than above.
// 3/2 couples from 10.2 kHz at 384 kbit/s and from 11.3 kHz at 448, 2/0
// from 11.3 kHz at 192 and 256 (dual mono may not couple: A/52 has no
// coupling between two programmes).
int16_t config_entry(int rate_index, int nfchans, int acmod) {
  switch (nfchans) {
    case 1: return rate_index == 4 ? 0x004 : rate_index == 6 || rate_index == 8 ? 0x00c : -1;
    case 2:
      if (rate_index == 10 || rate_index == 12) return acmod == 0 ? 0x00c : 0x17c;
      return rate_index == 8 ? 0x005 : rate_index == 14 ? 0x00c : -1;
    case 5: return rate_index == 14 ? 0x16c : rate_index == 15 ? 0x17c : rate_index == 18 ? 0x00c : -1;
    default: return -1;
  }
}

bool rate_allowed(int acmod, int rate_index) {
  switch (acmod) {
    case 1: return rate_index == 4 || rate_index == 6 || rate_index == 8;
    case 0:
    case 2: return rate_index == 8 || rate_index == 10 || rate_index == 12 || rate_index == 14;
    case 7: return rate_index == 14 || rate_index == 15 || rate_index == 18;
    default: return false;
  }
}

constexpr int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int8_t kSlots[8][5] = {
    {0, 2, -1, -1, -1}, {1, -1, -1, -1, -1}, {0, 2, -1, -1, -1}, {0, 1, 2, -1, -1},
    {0, 2, 3, -1, -1},  {0, 1, 2, 3, -1},    {0, 2, 3, 4, -1},   {0, 1, 2, 3, 4},
};

void fail(uint32_t status, uint32_t bit) {
  g_status = status;
  ac3enc_error(bit);
}

void clear_slot(int s) {
  for (int i = 0; i < 8; ++i) g.hp_state[s][i] = 0;
  for (int i = 0; i < 3; ++i) g.seg_peaks[s][i] = 0;
  g.prev_energy[s] = g.prev_peak[s] = g.strongest[s] = 0;
  g.strongest_blk[s] = -1;
  g.prev_blksw[s] = 0;
  g.bits_share[s] = 256;
  for (int i = 0; i < 256; ++i) g.history[s][i] = 0;
  if (s == 5)
    for (int i = 0; i < 16; ++i) g.lfe_filter_state[i] = 0;
}

void reply(ac3_enc_reply_t* out, uint16_t tag, uint16_t status, ac3_enc_result_t* res) {
  out->tag = tag;
  out->status = status;
  out->result = res;
}

}  // namespace

}  // namespace ac3enc

using namespace ac3enc;

// Frame set-up: the persistent state on the first call after a reset,
// the frame variables on every call.
void ac3_enc_setup() {
  if (!g.initialised) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&g);
    for (unsigned i = 0; i < sizeof(g); ++i) p[i] = 0;
    g.prev_acmod = -1;
    for (int s = 0; s < 6; ++s) g.strongest_blk[s] = -1, g.bits_share[s] = 256;
    if (ac3_enc_work[0]) {
      int32_t* w = static_cast<int32_t*>(ac3_enc_work[0]);
      for (int i = 0; i < 768; ++i) w[i] = 0;
    }
    drc_reset();
    g.initialised = 1;
  }
  for (int s = 0; s < 6; ++s) g.levels[s] = 0;
  for (int b = 0; b < kBlocks; ++b) g.dynrng[b] = g.dynrng2[b] = 0;
  g.frame_dynrng[0] = g.frame_dynrng[1] = 0;
  g.compr = g.compr2 = static_cast<int16_t>(0xff00);
  g.level_word = g.level_word2 = 0x7fff;
  g.dialnorm = g.dialnorm2 = 31;
}

// The parameter record's fields and their checks, stopping at the first
// failure (its status and error bit).
void ac3_enc_read_params(const ac3_enc_param_t* p) {
  const int acmod = p->config & 7;
  const int lfeon = (p->config >> 3) & 1;
  const int fscod = (p->config >> 12) & 3;
  const int frmsizecod = (p->rate >> 8) & 0x3f;
  int dn = p->options & 31, dn2 = (p->options >> 5) & 31;
  if (dn == 0) dn = 31;
  if (dn2 == 0) dn2 = 31;
  const int drc = (p->config >> 11) & 1, drc2 = (p->config >> 10) & 1;
  if (acmod != g.prev_acmod) g.mode_changed = 1;
  g.acmod = static_cast<int16_t>(acmod);
  g.lfeon = static_cast<int16_t>(lfeon);
  g.fscod = static_cast<int16_t>(fscod);
  g.frmsizecod = static_cast<int16_t>(frmsizecod);
  g.dialnorm = static_cast<int16_t>(dn);
  g.dialnorm2 = static_cast<int16_t>(dn2);
  g.drc = static_cast<int16_t>(drc);
  g.drc2 = static_cast<int16_t>(drc2);
  g.lfe_lowpass = static_cast<int16_t>((p->options >> 10) & 1);
  g.output = p->output;
  if (fscod != 0) return fail(AC3_ENC_ERR_FSCOD, AC3E_FSCOD);
  if (acmod != 0 && acmod != 1 && acmod != 2 && acmod != 7) return fail(AC3_ENC_ERR_ACMOD, AC3E_ACMOD);
  if ((frmsizecod & 1) || !rate_allowed(acmod, frmsizecod >> 1)) return fail(AC3_ENC_ERR_RATE, AC3E_RATE);
  if (drc2 && acmod != 0) return fail(AC3_ENC_ERR_DRC2, AC3E_DRC2);
  if ((drc || drc2) && (dn != 31 || dn2 != 31)) return fail(AC3_ENC_ERR_DIALNORM, AC3E_DIALNORM);
  if (lfeon && acmod != 7) return fail(AC3_ENC_ERR_LFE, AC3E_LFE);
  if (!p->inputs || !p->strides || !p->output) return fail(AC3_ENC_ERR_CONFIG, AC3E_RATE);
}

// Values derived from the parameters: channel counts, the configuration
// entry, frame sizes, bandwidth and coupling range, the coded channels'
// inputs; after a channel-mode change the state of the slots the new mode
// leaves unused is cleared.
void ac3_enc_derive_frame(const ac3_enc_param_t* p) {
  g.nfchans = static_cast<int16_t>(kNfchans[g.acmod]);
  const int rate_index = g.frmsizecod >> 1;
  const int16_t v = config_entry(rate_index, g.nfchans, g.acmod);
  if (v < 0) return fail(AC3_ENC_ERR_CONFIG, AC3E_RATE);
  g.words = static_cast<int16_t>(2 * kBitrateKbps[rate_index]);
  g.w58 = static_cast<int16_t>(g.words / 2 + g.words / 8);
  g.T = 16 * g.words;
  g.T58 = 16 * g.w58;
  g.T38 = g.T - g.T58;
  g.bw_index = static_cast<int16_t>((v & 15) + 3);
  g.chbwcod = static_cast<int16_t>(4 * g.bw_index - 12);
  if (g.chbwcod > 60) return fail(AC3_ENC_ERR_CONFIG, AC3E_CHBWCOD);
  g.cpl_table = static_cast<int16_t>((v >> 8) & 1);
  if (g.cpl_table) {
    g.cplbegf = static_cast<int16_t>((v >> 4) & 15);
    g.cplendf = static_cast<int16_t>(g.bw_index - 3);
    g.cplstrtmant = static_cast<int16_t>(37 + 12 * g.cplbegf);
    g.cplendmant = static_cast<int16_t>(37 + 12 * (g.cplendf + 3));
    g.ncplsubnd = static_cast<int16_t>(g.cplendf + 3 - g.cplbegf);
    int nb = 0;
    for (int s = g.cplbegf; s < g.cplendf + 3; ++s) {
      if (s == g.cplbegf || !kCplBndStrc[s])
        g.cplbnd_sub[nb++] = 1;
      else
        ++g.cplbnd_sub[nb - 1];
    }
    g.ncplbnd = static_cast<int16_t>(nb);
  } else {
    g.cplbegf = g.cplendf = g.ncplbnd = g.ncplsubnd = 0;
    g.cplstrtmant = g.cplendmant = 0;
  }
  bool used[6] = {};
  for (int ch = 0; ch < g.nfchans; ++ch) {
    const int s = kSlots[g.acmod][ch];
    g.slot_of[ch] = static_cast<int16_t>(s);
    g.in[ch] = p->inputs[s];
    g.stride[ch] = p->strides[s] ? p->strides[s] : 1;
    used[s] = true;
  }
  g.slot_of[5] = 5;
  if (g.lfeon) {
    g.in[5] = p->inputs[5];
    g.stride[5] = p->strides[5] ? p->strides[5] : 1;
    used[5] = true;
  }
  for (int ch = 0; ch < g.nfchans; ++ch)
    if (!g.in[ch]) return fail(AC3_ENC_ERR_CONFIG, AC3E_RATE);
  if (g.lfeon && !g.in[5]) return fail(AC3_ENC_ERR_CONFIG, AC3E_RATE);
  if (g.mode_changed) {
    for (int s = 0; s < 6; ++s)
      if (!used[s]) clear_slot(s);
    for (int i = 0; i < 4; ++i) g.prev_rematflg[i] = 0;
    g.mode_changed = 0;
  }
  g.prev_acmod = g.acmod;
  g.coef = reinterpret_cast<int32_t(*)[6][256]>(ac3_enc_work[1] ? ac3_enc_work[1] : g_coef_fallback);
}

// The result record of the call (wrote: a frame was to be written).
void ac3_enc_fill_result(const ac3_enc_param_t* p, bool wrote) {
  ac3_enc_result_t& r = g_result;
  r.count = 8;
  const bool ok = g_status == 0 && wrote;
  r.frame_words = ok ? static_cast<uint16_t>(g.words) : 0;
  r.end = p ? (ok ? p->output + g.words : p->output) : nullptr;
  r.band_code = static_cast<uint16_t>((g.bw_index - 3) & 15);
  r.levels = g.levels;
  r.level_byte = static_cast<uint16_t>((g.level_word >> 7) & 0xff);
  if (g.acmod == 0) r.level_byte = static_cast<uint16_t>(r.level_byte | (((g.level_word2 >> 7) & 0xff) << 8));
  r.dynrng_byte = static_cast<uint16_t>(((g.frame_dynrng[0] >> 8) + 128) & 0xff);
  r.compr_byte = static_cast<uint16_t>(((g.compr >> 8) + 128) & 0xff);
  if (g.acmod == 0) {
    r.dynrng_byte = static_cast<uint16_t>(r.dynrng_byte | ((((g.frame_dynrng[1] >> 8) + 128) & 0xff) << 8));
    r.compr_byte = static_cast<uint16_t>(r.compr_byte | ((((g.compr2 >> 8) + 128) & 0xff) << 8));
  }
}

namespace ac3enc {

uint32_t frame_status() { return g_status; }
void set_frame_status(uint32_t status) { g_status = status; }

// Frame set-up: state, parameters and derived frame values (0 or a status).
uint32_t prepare_frame(const ac3_enc_param_t* p) {
  if (!ac3_enc_work[0]) ac3_enc_work[0] = g_scratch_fallback;
  ac3_enc_setup();
  ac3_enc_read_params(p);
  if (g_status == 0) ac3_enc_derive_frame(p);
  return g_status;
}

// Bit allocation: the coefficients normalised by their exponents, the
// masking curves, the sync and bit-stream information (written at the frame
// start), then the side information and its fit (which can refuse the
// frame).
uint32_t allocate_frame() {
  for (int b = 0; b < kBlocks; ++b) ac3_enc_normalise_block(b);
  ac3_enc_masks();
  ac3_enc_write_header();
  g_status = static_cast<uint32_t>(ac3_enc_count_side_info());
  return g_status;
}

// The audio blocks with their exponents, side information, skip fields
// and mantissas, then the trailer and the two CRC words.
void pack_frame() {
  for (int b = 0; b < kBlocks; ++b) {
    ac3_enc_group_exponents(b);
    ac3_enc_pack_block(b);
    ac3_enc_quantise_mantissas(b);
    ac3_enc_write_mantissas(b);
  }
  ac3_enc_write_aux();
  ac3_enc_write_crc();
}

// One stage of the frame, in frame order (the developer stage runner runs
// them one at a time): 0 prepare, 1 analysis, 2 dynamic range, 3 coding
// decisions, 4 bit allocation and side information, 5 SNR offset search, 6
// packing; 7.. the coding decisions one step at a time.
uint32_t run_frame_stage(int stage, const ac3_enc_param_t* p) {
  switch (stage) {
    case 0: return prepare_frame(p);
    case 1: analysis_frame(); break;
    case 2: drc_frame(); break;
    case 3: decide_frame(); break;
    case 4: return allocate_frame();
    case 5: ac3_enc_snr_search(); break;
    case 6: pack_frame(); break;
    default:
      if (stage >= 7 && stage < 7 + kDecideSteps) decide_step(stage - 7);
      break;
  }
  return g_status;
}

// One frame: the stages in order; the status says where it stopped.
void encode_one(const ac3_enc_param_t* p) {
  for (int stage = 0; stage <= 6; ++stage)
    if (run_frame_stage(stage, p) != 0) return;
}

}  // namespace ac3enc

using namespace ac3enc;

extern "C" void ac3_enc_frame(ac3_enc_reply_t* reply_area, ac3_enc_cmd_t cmd) {
  g_status = cmd.option;
  const ac3_enc_param_t* p = cmd.param;
  if (p && p->request) {
    if (ac3_enc_host_enabled) ac3_enc_host_command(p);
    ac3_enc_fill_result(p, false);  // a developer command writes no frame
    reply(reply_area, AC3_ENC_TAG, static_cast<uint16_t>(g_status), &g_result);
    return;
  }
  if (!p) g_status = AC3_ENC_ERR_CONFIG;
  if (g_status == 0) encode_one(p);
  ac3_enc_fill_result(p, true);
  reply(reply_area, AC3_ENC_TAG, static_cast<uint16_t>(g_status), &g_result);
}

extern "C" void ac3_enc_command(ac3_enc_reply_t* reply_area, ac3_enc_cmd_t cmd) {
  switch (cmd.command) {
    case AC3_ENC_CMD_RESET:
      g.initialised = 0;
      g.mode_changed = 0;
      reply(reply_area, AC3_ENC_TAG, 0, nullptr);
      break;
    case AC3_ENC_CMD_ENCODE: ac3_enc_frame(reply_area, cmd); break;
    default: reply(reply_area, 0xffff, 0xffff, nullptr); break;
  }
}
