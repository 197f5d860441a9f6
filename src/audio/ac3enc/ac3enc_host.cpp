// Developer command channel of the AC-3 encoder (see ac3enc_host.h).
#include "src/audio/ac3enc/ac3enc_host.h"

#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"

namespace ac3enc {
void encode_one(const ac3_enc_param_t* p);
uint32_t frame_status();
uint32_t run_frame_stage(int stage, const ac3_enc_param_t* p);
}  // namespace ac3enc

using namespace ac3enc;

namespace {

struct Var {
  void* base;
  uint8_t size;      // bytes per element: 1, 2 or 4
  uint8_t writable;  // decisions a developer may set before the later stages
  uint16_t dim[3];
};

Var var_of(int n) {
  switch (n) {
    case AC3V_ACMOD: return {&g.acmod, 2, 0, {1, 1, 1}};
    case AC3V_LFEON: return {&g.lfeon, 2, 0, {1, 1, 1}};
    case AC3V_NFCHANS: return {&g.nfchans, 2, 0, {1, 1, 1}};
    case AC3V_FSCOD: return {&g.fscod, 2, 0, {1, 1, 1}};
    case AC3V_FRMSIZECOD: return {&g.frmsizecod, 2, 0, {1, 1, 1}};
    case AC3V_CHBWCOD: return {&g.chbwcod, 2, 0, {1, 1, 1}};
    case AC3V_CPLBEGF: return {&g.cplbegf, 2, 0, {1, 1, 1}};
    case AC3V_CPLENDF: return {&g.cplendf, 2, 0, {1, 1, 1}};
    case AC3V_BLKSW: return {g.blksw, 1, 1, {kBlocks, kFbw, 1}};
    case AC3V_DITHFLAG: return {g.dithflag, 1, 1, {kBlocks, kFbw, 1}};
    case AC3V_PRETRANS: return {g.pretrans, 1, 0, {kBlocks, kFbw, 1}};
    case AC3V_CPLINU: return {g.cplinu, 1, 0, {kBlocks, 1, 1}};
    case AC3V_CHINCPL: return {g.chincpl, 1, 0, {kBlocks, kFbw, 1}};
    case AC3V_REMATFLG: return {g.rematflg, 1, 0, {kBlocks, 4, 1}};
    case AC3V_EXPSTR: return {g.expstr, 1, 0, {kBlocks, kChans, 1}};
    case AC3V_NEWEXP: return {g.newexp, 1, 0, {kBlocks, kChans, 1}};
    case AC3V_EXPS: return {g.exps, 2, 0, {kBlocks, kChans, 256}};
    case AC3V_PSD: return {g.psd, 2, 0, {kBlocks, kChans, 256}};
    case AC3V_MASK: return {g.mask, 2, 0, {kBlocks, kChans, 50}};
    case AC3V_BAP: return {bap_cur(), 2, 0, {kBlocks, kChans, 256}};
    case AC3V_CSNROFFST: return {g.csnroffst, 2, 0, {kBlocks, 1, 1}};
    case AC3V_FSNROFFST: return {g.fsnroffst, 2, 0, {kBlocks, kChans, 1}};
    case AC3V_USED: return {g.used, 4, 0, {kBlocks, 1, 1}};
    case AC3V_SIDE: return {g.side, 4, 0, {kBlocks, 1, 1}};
    case AC3V_SKIPL: return {g.skipl, 2, 0, {kBlocks, 1, 1}};
    case AC3V_PROBES: return {g.probes, 2, 0, {kMaxProbes, 1, 1}};
    case AC3V_NPROBES: return {&g.nprobes, 2, 0, {1, 1, 1}};
    case AC3V_COEF: return {g.coef, 4, 0, {kBlocks, 6, 256}};
    case AC3V_LEVELS: return {g.levels, 2, 0, {6, 1, 1}};
    case AC3V_ENERGY: return {g.energy, 4, 0, {kBlocks, 6, 1}};
    case AC3V_BLOCK_LEVEL: return {g.block_level, 4, 0, {kBlocks, 6, 1}};
    case AC3V_GAINRNG: return {g.gainrng, 2, 0, {kBlocks, kFbw, 1}};
    default: return {nullptr, 0, 0, {0, 0, 0}};
  }
}

uint16_t crc_words(const uint16_t* w, int n) {
  const uint32_t swap = ac3_enc_swap;
  ac3_enc_swap = 0;
  const uint16_t c = ac3enc_crc16(w, n);
  ac3_enc_swap = swap;
  return c;
}

void short_response(uint16_t* r, uint16_t cmd, uint16_t result) {
  r[0] = 5;
  r[1] = cmd;
  r[2] = result;
  r[3] = 0;
  r[4] = crc_words(r, 4);
}

uint32_t load(const Var& v, uint32_t idx) {
  switch (v.size) {
    case 1: return static_cast<uint8_t*>(v.base)[idx];
    case 2: return static_cast<uint16_t*>(v.base)[idx];
    default: return static_cast<uint32_t*>(v.base)[idx];
  }
}

void store(const Var& v, uint32_t idx, uint32_t val) {
  switch (v.size) {
    case 1: static_cast<uint8_t*>(v.base)[idx] = static_cast<uint8_t>(val); break;
    case 2: static_cast<uint16_t*>(v.base)[idx] = static_cast<uint16_t>(val); break;
    default: static_cast<uint32_t*>(v.base)[idx] = val; break;
  }
}

// Flat index of the request's indices and count, or -1 when any is out of
// the variable's dimensions.
int32_t element(const Var& v, const uint16_t* q, uint16_t count) {
  if (!v.base || q[0] >= v.dim[0] || q[1] >= v.dim[1] || q[2] >= v.dim[2]) return -1;
  const uint32_t total = static_cast<uint32_t>(v.dim[0]) * v.dim[1] * v.dim[2];
  const uint32_t idx = (static_cast<uint32_t>(q[0]) * v.dim[1] + q[1]) * v.dim[2] + q[2];
  if (count == 0 || idx + count > total) return -1;
  return static_cast<int32_t>(idx);
}

// Developer stage numbers: 0 frame set-up (parameters and derived
// values), 7 the whole analysis, 8 dynamic-range control, 10 the coding
// decisions (coupling, bandwidths, rematrixing, exponents) or one at a time
// 11 coupling strategy, 12 bandwidths, 13 rematrixing, 14 coupling
// coordinates and channel, 15 exponents, 16 exponent strategies, 17
// exponent sets; 20 masks and the side-information count, 21 the SNR offset
// search, 30 the packing of the whole frame, 33 the whole frame. A frame stage after a failed check, or a
// number this encoder does not run on its own (below 35), is refused.
uint32_t g_stage_status = 1;  // of the last stage run; 1 until a set-up

int run_stage(int stage, const ac3_enc_param_t* p) {
  int step;
  switch (stage) {
    case 0: step = 0; break;
    case 7: step = 1; break;
    case 8: step = 2; break;
    case 10: step = 3; break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: step = 7 + (stage - 11); break;
    case 20: step = 4; break;
    case 21: step = 5; break;
    case 30: step = 6; break;
    case 33: encode_one(p); return frame_status() == 0 ? 0 : 2;
    default: return 2;
  }
  if (step > 0 && g_stage_status != 0) return 2;
  g_stage_status = run_frame_stage(step, p);
  return g_stage_status == 0 ? 0 : 2;
}

}  // namespace

void ac3_enc_host_command(const ac3_enc_param_t* p) {
  const uint16_t* q = p->request;
  uint16_t* r = p->response;
  if (!r) return;
  const uint16_t n = q[0];
  const uint16_t cmd = n >= 2 ? q[1] : 0;
  if (n >= AC3_HOST_MAX_WORDS || n < 3) return short_response(r, cmd, 3);
  if (crc_words(q, n - 1) != q[n - 1]) return short_response(r, cmd, 1);
  const int cls = cmd >> 14;
  const int number = cmd & 0x7f;
  if (cls == 0) return short_response(r, cmd, static_cast<uint16_t>(run_stage((cmd >> 7) & 0x7f, p)));
  if (cls == 1 || (number >= AC3V_COUNT && number != 0x7f)) return short_response(r, cmd, 2);
  if (cmd == 0xC07F) {
    // Identification block.
    r[0] = 8;
    r[1] = cmd;
    r[2] = 0;
    r[3] = 3;
    r[4] = AC3_ENC_TAG;
    r[5] = 0x4143;  // "AC"
    r[6] = 0x3345;  // "3E"
    r[7] = crc_words(r, 7);
    return;
  }
  if (cmd == 0x807F) {
    // Re-initialise the settings from the parameter record: set-up, the
    // parameters and the derived frame values again.
    return short_response(r, cmd, static_cast<uint16_t>(run_stage(0, p)));
  }
  if (n < 9) return short_response(r, cmd, 2);
  const uint16_t count = q[5], width = q[6], form = q[7];
  const Var v = var_of(number);
  const int32_t idx = element(v, q + 2, count);
  if (idx < 0 || width < 1 || width > 16 || form > 2) return short_response(r, cmd, 2);
  if (cls == 2) {
    const int per = form == 2 ? 2 : 1;
    if (!v.writable || n != 9 + count * per) return short_response(r, cmd, 2);
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t val = form == 2 ? (static_cast<uint32_t>(q[8 + 2 * i]) << 16) | q[9 + 2 * i] : q[8 + i];
      store(v, static_cast<uint32_t>(idx) + i, val);
    }
    return short_response(r, cmd, 0);
  }
  // Read: pack count values of width bits (the low bits of each; 32-bit
  // form: the value's upper half first).
  const uint32_t bits = static_cast<uint32_t>(count) * width * (form == 2 ? 2 : 1);
  const uint32_t len = 14 + (bits + 15) / 16;
  if (len > AC3_HOST_MAX_WORDS || n < 13) return short_response(r, cmd, 2);
  r[0] = static_cast<uint16_t>(len);
  r[1] = cmd;
  r[2] = 0;
  r[3] = static_cast<uint16_t>(len - 5);
  for (int i = 0; i < 8; ++i) r[4 + i] = q[4 + i];
  r[12] = width;
  for (uint32_t i = 13; i < len - 1; ++i) r[i] = 0;
  uint32_t pos = 0;
  auto put_bits = [&](uint32_t val, int w) {
    for (int b = w - 1; b >= 0; --b, ++pos)
      if ((val >> b) & 1) r[13 + pos / 16] = static_cast<uint16_t>(r[13 + pos / 16] | (0x8000u >> (pos % 16)));
  };
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t val = load(v, static_cast<uint32_t>(idx) + i);
    if (form == 2) {
      put_bits(val >> 16, width);
      put_bits(val & 0xffff, width);
    } else {
      put_bits(val & ((1u << width) - 1), width);
    }
  }
  r[len - 1] = crc_words(r, static_cast<int>(len - 1));
}
