// Developer command channel of the AC-3 encoder (see ac3enc_host.h).
#include "src/audio/ac3enc/ac3enc_host.h"

#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_state.h"

namespace ac3enc {
void encode_one(const ac3_enc_param_t* p);
uint32_t run_frame_stage(int stage, const ac3_enc_param_t* p);
}  // namespace ac3enc

using namespace ac3enc;

namespace {

// One table entry for a numbered encoder variable. Dimensions a variable does not use are 1, so
// scalars and arrays share one index formula; a null base marks a number with no variable.
struct Var {
  void* base;
  uint8_t size;      // bytes per element: 1, 2 or 4
  uint8_t writable;  // decisions a developer may set before the later stages
  uint16_t dim[3];
};

// Built afresh on each call because some bases are only known at run time: bap_cur() is evaluated
// here, and g.coef is a pointer that ac3_enc_derive_frame sets. While g.coef is still null,
// ac3_enc_var_address refuses it like an unknown number.
Var var_of(int number) {
  switch (number) {
    case AC3V_ACMOD: return {&g.acmod, 2, 0, {1, 1, 1}};
    case AC3V_LFEON: return {&g.lfeon, 2, 0, {1, 1, 1}};
    case AC3V_NFCHANS: return {&g.nfchans, 2, 0, {1, 1, 1}};
    case AC3V_FSCOD: return {&g.fscod, 2, 0, {1, 1, 1}};
    case AC3V_FRMSIZECOD: return {&g.frmsizecod, 2, 0, {1, 1, 1}};
    case AC3V_CHBWCOD: return {&g.chbwcod, 2, 0, {1, 1, 1}};
    case AC3V_CPLBEGF: return {&g.cplbegf, 2, 0, {1, 1, 1}};
    case AC3V_CPLENDF: return {&g.cplendf, 2, 0, {1, 1, 1}};
    case AC3V_SEL_BLOCK: return {&g.sel_block, 2, 1, {1, 1, 1}};
    case AC3V_SEL_CHANNEL: return {&g.sel_channel, 2, 1, {1, 1, 1}};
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

// The channel's words are checksummed as they lie in memory, while ac3enc_crc16 swaps bytes
// whenever ac3_enc_swap is set for the stream output. The flag is therefore cleared for this call
// and put back afterwards.
uint16_t crc_words(const uint16_t* w, int n) {
  const uint32_t swap = ac3_enc_swap;
  ac3_enc_swap = 0;
  const uint16_t c = ac3enc_crc16(w, n);
  ac3_enc_swap = swap;
  return c;
}

// A reply without data. In every reply word 0 counts all words including the CRC, and word 3 is
// that count less 5, here 0.
void short_response(uint16_t* r, uint16_t cmd, uint16_t result) {
  r[0] = 5;
  r[1] = cmd;
  r[2] = result;
  r[3] = 0;
  r[4] = crc_words(r, 4);
}

// Values come back zero-extended: a 16-bit -2 is returned as 0xfffe. The index counts elements
// from a, not bytes.
uint32_t load(const void* a, uint8_t size, uint32_t i) {
  switch (size) {
    case 1: return static_cast<const uint8_t*>(a)[i];
    case 2: return static_cast<const uint16_t*>(a)[i];
    default: return static_cast<const uint32_t*>(a)[i];
  }
}

// Keeps only the low bits that fit the element: 0x1ff stored in a one-byte variable becomes 0xff.
void store(void* a, uint8_t size, uint32_t i, uint32_t val) {
  switch (size) {
    case 1: static_cast<uint8_t*>(a)[i] = static_cast<uint8_t>(val); break;
    case 2: static_cast<uint16_t*>(a)[i] = static_cast<uint16_t>(val); break;
    default: static_cast<uint32_t*>(a)[i] = val; break;
  }
}

// The frame status is reloaded from the command on each call, so this copy is what carries a
// failed stage over to later commands. A reset command does not touch it, which is why the stage
// checks also test g.initialised.
uint32_t g_stage_status = 1;  // of the last stage run; 1 until a set-up

}  // namespace

void* ac3_enc_var_address(int number, uint16_t i0, uint16_t i1, uint16_t i2, uint16_t count, uint8_t* size,
                          uint8_t* writable) {
  const Var v = var_of(number);
  // Each index is tested against its own dimension, since an oversized inner index could otherwise
  // land inside the variable but in another row.
  if (!v.base || i0 >= v.dim[0] || i1 >= v.dim[1] || i2 >= v.dim[2]) return nullptr;
  const uint32_t total = static_cast<uint32_t>(v.dim[0]) * v.dim[1] * v.dim[2];
  const uint32_t idx = (static_cast<uint32_t>(i0) * v.dim[1] + i1) * v.dim[2] + i2;
  // The run may cross row ends but not the end of the variable. For AC3V_LEVELS (6 elements) index
  // 4 allows a count of 2 and refuses 3; a count of 0 is refused too.
  if (count == 0 || idx + count > total) return nullptr;
  *size = v.size;
  *writable = v.writable;
  return static_cast<uint8_t*>(v.base) + idx * v.size;
}

// Maps developer numbers to the steps of run_frame_stage. Numbers that leave step at -1 are single
// kernels, handled by the second switch.
int ac3_enc_run_stage(int stage, const ac3_enc_param_t* p) {
  int step = -1;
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
    // Stage 14, for example, becomes step 10, which run_frame_stage passes on as decide_step(3).
    case 17: step = 7 + (stage - 11); break;
    case 18:
    case 19:
    case 9:
      // These three return before the common check below, so they repeat it here.
      if (g_stage_status != 0 || !g.initialised) return 2;
      if (stage == 18)
        cpl_powers();
      else if (stage == 19)
        cpl_sharing();
      else
        cpl_coordinates();
      return 0;
    case 20: step = 4; break;
    case 21: step = 5; break;
    case 30: step = 6; break;
    // Needs no earlier set-up, as the frame begins with its own. Its outcome goes to the frame
    // status only, so it neither opens nor blocks the single stages.
    case 33: encode_one(p); return frame_status() == 0 ? 0 : 2;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 34:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 31:
    case 32: break;
    default: return 2;
  }
  // After a reset nothing but the set-up runs until the set-up has.
  if (step > 0 && (g_stage_status != 0 || !g.initialised)) return 2;
  // Step 0 passes the check above whatever happened before, so running the set-up again is the way
  // out of a failed stage.
  if (step >= 0) {
    g_stage_status = run_frame_stage(step, p);
    return g_stage_status == 0 ? 0 : 2;
  }
  // The steps of the analysis, the bit allocation and the packing one at a
  // time, on the selected block (and channel) where they work per block.
  const int b = g.sel_block, ch = g.sel_channel;
  // The selections are variables the host can write freely, so they are range-checked here at use.
  // The block must be valid even for stages that ignore it.
  if (g_stage_status != 0 || !g.initialised || b < 0 || b >= kBlocks) return 2;
  if (stage >= 1 && stage <= 6 && stage != 2 && (ch < 0 || ch >= g.nfchans)) return 2;
  // ac3_enc_derive_frame assigns the LFE input only when the LFE is on.
  if (stage == 34 && !g.lfeon) return 2;
  switch (stage) {
    case 1: analysis_input(b, ch); break;
    case 2: analysis_level(b); break;
    case 3: analysis_filter(b, ch); break;
    case 4: analysis_transient(b, ch); break;
    case 5: analysis_dither(b, ch); break;
    case 6: analysis_transform(b, ch); break;
    case 34: analysis_lfe(b); break;
    case 22: ac3_enc_normalise_block(b); break;
    case 23: ac3_enc_masks(); break;
    case 24: ac3_enc_write_header(); break;
    case 25: ac3_enc_write_syncinfo(); break;
    case 26:
      // This count can refuse the frame. The result is kept for the following stages and also set
      // as the frame status, which the reply reports.
      g_stage_status = static_cast<uint32_t>(ac3_enc_count_side_info());
      set_frame_status(g_stage_status);
      break;
    case 27: ac3_enc_group_exponents(b); break;
    case 28: ac3_enc_pack_block(b); break;
    case 29: ac3_enc_quantise_mantissas(b); break;
    case 31: ac3_enc_write_mantissas(b); break;
    // Only stage 32 gets here, the first switch having refused unknown numbers. The trailer goes
    // first because the CRC words cover it.
    default:
      ac3_enc_write_aux();
      ac3_enc_write_crc();
      break;
  }
  return g_stage_status == 0 ? 0 : 2;
}

void ac3_enc_host_command(const ac3_enc_param_t* p) {
  const uint16_t* q = p->request;
  uint16_t* r = p->response;
  if (!r) return;
  const uint16_t n = q[0];
  const uint16_t cmd = n >= 2 ? q[1] : 0;
  // Must precede the CRC test, which reads q[n - 1]: a length of 0 would index before the request.
  if (n >= AC3_HOST_MAX_WORDS || n < 3) return short_response(r, cmd, 3);
  if (crc_words(q, n - 1) != q[n - 1]) return short_response(r, cmd, 1);
  const int cls = cmd >> 14;
  const int number = cmd & 0x7f;
  // Command 0x0A80, for instance, is class 0 with stage 21.
  if (cls == 0) return short_response(r, cmd, static_cast<uint16_t>(ac3_enc_run_stage((cmd >> 7) & 0x7f, p)));
  // Number 0x7f is let through for the two special commands below. Unassigned numbers under
  // AC3V_COUNT also pass and are refused by the address lookup.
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
    return short_response(r, cmd, static_cast<uint16_t>(ac3_enc_run_stage(0, p)));
  }
  // Eight leading words and the CRC make 9, so words 2 to 7 can be read from here on.
  if (n < 9) return short_response(r, cmd, 2);
  const uint16_t count = q[5], width = q[6], form = q[7];
  uint8_t size = 0, writable = 0;
  void* const a = ac3_enc_var_address(number, q[2], q[3], q[4], count, &size, &writable);
  if (!a || width < 1 || width > 16 || form > 2) return short_response(r, cmd, 2);
  if (cls == 2) {
    const int per = form == 2 ? 2 : 1;
    // The length must match exactly, which keeps the loop inside the request: 3 values in 32-bit
    // form need 15 words, values in 8 to 13 and the CRC in 14.
    if (!writable || n != 9 + count * per) return short_response(r, cmd, 2);
    for (uint16_t i = 0; i < count; ++i) {
      const uint32_t val = form == 2 ? (static_cast<uint32_t>(q[8 + 2 * i]) << 16) | q[9 + 2 * i] : q[8 + i];
      store(a, size, i, val);
    }
    return short_response(r, cmd, 0);
  }
  // Read: pack count values of width bits (the low bits of each; 32-bit
  // form: the value's upper half first).
  const uint32_t bits = static_cast<uint32_t>(count) * width * (form == 2 ? 2 : 1);
  // 13 leading words, the data rounded up to whole words, and the CRC. Ten values of 5 bits are 50
  // bits, so 4 data words and a length of 18.
  const uint32_t len = 14 + (bits + 15) / 16;
  // A request of 13 words or more is needed because words 4 to 11 are echoed into the reply.
  if (len > AC3_HOST_MAX_WORDS || n < 13) return short_response(r, cmd, 2);
  r[0] = static_cast<uint16_t>(len);
  r[1] = cmd;
  r[2] = 0;
  r[3] = static_cast<uint16_t>(len - 5);
  for (int i = 0; i < 8; ++i) r[4 + i] = q[4 + i];
  r[12] = width;
  // put_bits only sets bits, so the data words have to start at zero; this also zeroes the padding
  // of the last one.
  for (uint32_t i = 13; i < len - 1; ++i) r[i] = 0;
  uint32_t pos = 0;
  // Fills words from the top bit down: position 17 is bit 0x4000 of r[14].
  auto put_bits = [&](uint32_t val, int w) {
    for (int b = w - 1; b >= 0; --b, ++pos)
      if ((val >> b) & 1) r[13 + pos / 16] = static_cast<uint16_t>(r[13 + pos / 16] | (0x8000u >> (pos % 16)));
  };
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t val = load(a, size, i);
    if (form == 2) {
      put_bits(val >> 16, width);
      put_bits(val & 0xffff, width);
    } else {
      put_bits(val & ((1u << width) - 1), width);
    }
  }
  // Comes last, since it covers all the words before it.
  r[len - 1] = crc_words(r, static_cast<int>(len - 1));
}
