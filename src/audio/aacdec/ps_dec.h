// Parametric-stereo decoder of the SBR decoder (HE-AAC v2): reads the PS
// payload of the SBR extended data, decodes its level-difference (IID) and
// correlation (ICC) indices into 20 stereo bands, and turns each QMF slot of
// the mono channel into a left and a right slot: the lowest three QMF bands
// are split by the hybrid filterbank into 10 subbands, every band gets a
// decorrelated copy (fractional delay and three all-pass links, or plain
// delays in the upper bands, ducked at transients) and left and right are
// mixed from the two with matrices interpolated over each envelope.
//
// Fixed point: QMF samples 32-bit, products 64-bit, matrices Q30, phase
// factors and all-pass coefficients Q31. The decorrelator's states (hybrid
// and QMF delay lines, fractional delays, all-pass links, plain delays)
// share one block exponent (value = stored * 2^exp; the transient powers
// at twice it): per frame ps_rescale moves it to the headroom of the
// states and of the frame's QMF slots, each slot enters at that exponent
// and the mixed slots leave at exponent 0 (the synthesis scale).
//
// Calling order: ps_init once per stream; per frame ps_data_read (from the
// extended data), ps_params_decode, ps_rescale over the frame's slots, then
// for each of the 32 slots ps_envelope_start at envelope borders and
// ps_slot.
#pragma once
#include <cstdint>

#include "acodec_bits.h"
#include "ps_hybrid.h"

namespace aacdec {

using acodec::acodec_bits_t;

constexpr int PS_MAX_ENV = 5;      // 4 read, one appended by the border fix-up
constexpr int PS_MAX_PAR = 34;     // parameters of the finest mode
constexpr int PS_BANDS = 20;       // stereo bands the mixing works in
constexpr int PS_ALLPASS = 30;     // 10 hybrid subbands + QMF bands 3..22
constexpr int PS_SLOT_BANDS = 71;  // 10 hybrid subbands + QMF bands 3..63

// Exponents of one QMF slot as the SBR decoder keeps it (value = stored *
// 2^exp): bands below split at exp_low, bands split..bands-1 at exp_high;
// bands from `bands` up are unused and taken as zero.
struct ps_slot_exp {
  uint8_t split, bands;
  int8_t exp_low, exp_high;
};

struct ps_data {
  // Header (kept from the last payload that carried one).
  uint8_t header_seen;
  uint8_t enable_iid, iid_mode, iid_fine, enable_icc, icc_mode, enable_ext;
  // The frame as read.
  uint8_t valid;  // this frame's payload is usable
  uint8_t frame_class;
  uint8_t num_env;  // as read (0..4)
  uint8_t border[PS_MAX_ENV + 1];
  uint8_t iid_dt[PS_MAX_ENV], icc_dt[PS_MAX_ENV];
  int8_t iid_code[PS_MAX_ENV][PS_MAX_PAR], icc_code[PS_MAX_ENV][PS_MAX_PAR];
  // Decoded: envelopes (after the fix-up), their 20-band indices.
  uint8_t n_env;
  uint8_t env_border[PS_MAX_ENV + 1];
  int8_t iid20[PS_MAX_ENV][PS_BANDS], icc20[PS_MAX_ENV][PS_BANDS];
  uint8_t fine;                 // level tables of the frame
  int8_t prev_iid[PS_MAX_PAR];  // last envelope, mode resolution
  int8_t prev_icc[PS_MAX_PAR];
  int8_t last_iid20[PS_BANDS], last_icc20[PS_BANDS];

  // Decorrelator and mixing state.
  alignas(4) uint8_t hybrid_work[PS_HYBRID_WORK_BYTES];
  ps_hybrid_t hybrid;
  int32_t frac_delay[PS_ALLPASS][2][2];  // two slots before the all-pass links
  int32_t link[PS_ALLPASS][3][5][2];     // link delay lines (3, 4, 5 slots)
  int32_t long_delay[12][14][2];         // QMF 23..34: 14 slots
  int32_t short_delay[29][2];            // QMF 35..63: 1 slot
  int64_t peak[PS_BANDS], power[PS_BANDS], peak_diff[PS_BANDS];
  int32_t h[PS_BANDS][4];    // current matrix (Q30)
  int32_t inc[PS_BANDS][4];  // per-slot increments
  int8_t exp;                // block exponent of the decorrelator states
  uint32_t slot_count;       // slots since ps_init (ring positions)
  uint8_t long_pos;          // 0..13
  uint8_t top;               // QMF bands in use (ps_slot leaves the rest silent)
};

// Lays out and clears the state.
void ps_init(ps_data* ps);
// One PS payload of at most budget_bits bits: the bits consumed. Sets
// ps->valid when the frame's parameters are usable.
int ps_data_read(ps_data* ps, acodec_bits_t* bs, int budget_bits);
// Delta decoding, mapping to 20 bands and the envelope borders of the
// frame; for a frame without usable data one envelope repeating the last
// values.
void ps_params_decode(ps_data* ps);
// Mixing targets and increments of envelope e (from its start slot to its
// end border), for the slots' QMF bands below `bands` (the SBR range's
// top): when that count changes, the decorrelator states of the bands
// from the smaller count up are cleared, so newly used bands start from
// silence.
void ps_envelope_start(ps_data* ps, int e, int bands);
// Common headroom of the decorrelator states and of the frame's QMF data
// (slots x[0..slots-1] at exponents[0..slots-1]): moves the states to the
// block exponent at which both keep PS_HEADROOM bits free (the powers
// their own margin) and returns it. All-zero states and data keep the
// exponent.
constexpr int PS_HEADROOM = 3;
int ps_rescale(ps_data* ps, const int32_t (*x)[64][2], const ps_slot_exp* exponents, int slots);
// One QMF slot: the mono slot in (64 complex bands at the exponents e)
// into left and right at exponent 0. QMF bands 0..2 enter the hybrid
// analysis from `ahead`, the slot six later (at e's low exponent): the
// hybrid filters' delay of six slots is taken up by the SBR matrix's look
// ahead, so the hybrid sub-bands line up with the QMF bands above them,
// which come straight from `in`, and PS adds no delay to the SBR output.
// Bands from the count of the last ps_envelope_start up come out zero.
void ps_slot(ps_data* ps, const int32_t (*in)[2], const int32_t (*ahead)[2], const ps_slot_exp* e, int32_t (*left)[2],
             int32_t (*right)[2]);

}  // namespace aacdec
