// SBR decoder of the AAC decoder (HE-AAC): reads the SBR payloads of the
// fill elements (header, grids, envelopes, noise floors, sinusoids),
// decodes the envelopes, and rebuilds the high band of a 1024-sample core
// frame in the QMF domain (32-band complex analysis, HF generation by
// patching with second-order prediction, envelope adjustment with noise,
// sines and limiter, 64-band synthesis), giving 2048 samples per frame;
// downsampled, a 32-band synthesis gives 1024 at the core rate.
//
// Two modes, fixed at set-up by the operations installed: complex QMF
// (needed by parametric stereo), or the real (low-power) mode: cosine-
// modulated QMF banks, real prediction in the patches, and gain grouping
// over bands whose aliasing the real banks would no longer cancel.
//
// Fixed point throughout: QMF samples are 32-bit words whose regions (low
// band, generated high band, history) carry block exponents, raised to
// use their headroom, so that quiet signals keep their precision; sums are
// 64-bit; energies, noise floors, gains and levels are pseudo-floats
// (sbr_dec_float.h).
//
// Calling order (decode task only): sbr_decoder_init once per stream
// configuration; per frame, sbr_payload_read for the frame's payload (when
// there is one), sbr_envelope_decode for the element's channels and
// sbr_channel_frame for each channel.
#pragma once
#include <cstdint>

#include "acodec_bits.h"
#include "ps_dec.h"
#include "sbr_dec_float.h"
#include "sbr_tables.h"

namespace aacdec {

using acodec::acodec_bits_t;

constexpr int SBR_SLOTS = 40;  // 8 history slots + 32 of the frame
constexpr int SBR_MAX_ENV = 5;
constexpr int SBR_MAX_ENV_VALUES = 240;

// Patches of the HF generator: patch p copies bands[p] bands from source
// band src[p] up to target band target[p]; lowest is the lowest source
// band, end the band after the last one a patch reaches (a dropped short
// last patch leaves the top of the SBR range empty).
struct sbr_patch_set {
  uint8_t num;
  uint8_t bands[6];
  uint8_t src[6];
  uint8_t target[6];
  uint8_t lowest;
  uint8_t end;
};

// Header fields and the tables derived from them.
struct sbr_header {
  uint8_t channel_mode;  // 1 mono, 2 stereo, 4 mono with parametric stereo
  uint8_t amp_res;
  uint8_t start_freq, stop_freq, xover_band, freq_scale, alter_scale, noise_bands;
  uint8_t limiter_bands, limiter_gains, interpol_freq, smoothing_mode;
  uint8_t state;       // 0 no header yet, 1 header read, 2 active
  uint8_t error;       // set by a bad payload, cleared by a frequency-coded first envelope
  uint32_t rate;       // output sample rate
  uint8_t time_slots;  // SBR slots per frame (16)
  uint8_t rate_slots;  // QMF slots per SBR slot (2)
  sbr_freq_tables t;
  sbr_patch_set patch;
  // Limiter band borders (QMF bands).
  uint8_t n_lim;
  uint8_t f_lim[13];
};

struct sbr_grid {
  uint8_t frame_class;
  uint8_t num_env;
  uint8_t t_e[SBR_MAX_ENV + 1];
  uint8_t freq_res[SBR_MAX_ENV];
  int8_t transient;  // envelope index of the transient, -1 none
  uint8_t num_noise;
  uint8_t t_q[3];
};

// One channel's data of a frame as read.
struct sbr_frame_data {
  sbr_grid grid;
  uint8_t df_env[SBR_MAX_ENV];
  uint8_t df_noise[2];
  uint8_t invf[SBR_MAX_NOISE];
  uint8_t coupling;  // 0 none, 1 first channel of a pair, 2 second
  uint8_t amp_res;
  uint8_t add_harmonic_flag;
  int16_t env[SBR_MAX_ENV][SBR_MAX_HIGH];  // decoded values
  int16_t noise[2][SBR_MAX_NOISE];
  uint8_t add_harmonic[SBR_MAX_HIGH];
};

// Reference energies (bias SBR_ENV_BIAS) and noise floors (bias
// SBR_NOISE_BIAS) of a frame per QMF band.
struct sbr_levels {
  sbr_float e[SBR_MAX_ENV][64];
  sbr_float q[2][64];
};

// Per-channel state that lasts across frames.
struct sbr_channel {
  int32_t ana[640];    // analysis delay line (ring of 320, kept twice over), newest first
  int32_t v[10][128];  // last 10 modulated synthesis slots (ring)
  uint16_t ana_pos;    // analysis ring start
  int16_t out_last;    // real mode: the output sample held back
  uint8_t v_slot;      // newest synthesis slot
  // Low band (analysis) and high band (generated), slot by slot; every
  // region's values share a block exponent (value = x * 2^exp, exponent 0
  // the scale of a full-scale core at the analysis' fixed shift):
  // exp_low for the low band of all slots and, after the frame's
  // alignment, the history slots; exp_high for the high band of slots
  // high_from..high_to-1 generated in the frame; exp_hist for the history
  // slots as the last frame left them.
  int32_t x[SBR_SLOTS][64][2];
  int8_t exp_low, exp_high, exp_hist;
  uint8_t high_from, high_to;
  uint8_t ana_shift;                    // core samples enter the analysis delay line >> ana_shift (0..7)
  int64_t gain_hist[4][SBR_MAX_HIGH];   // gains of the last slots (Q24)
  int64_t noise_hist[4][SBR_MAX_HIGH];  // noise levels of the last slots (Q24)
  uint8_t hist_valid;
  uint8_t prev_invf[SBR_MAX_NOISE];
  int32_t prev_bw[SBR_MAX_NOISE];  // Q16
  int16_t prev_env[64];            // last envelope, per QMF band
  int16_t prev_noise[SBR_MAX_NOISE];
  uint8_t prev_sine[64];  // sines present in the last envelope, per QMF band
  uint8_t prev_coupling;
  uint8_t prev_amp_res;
  uint8_t frame_valid;  // envelopes decoded for this frame
  int8_t prev_start;    // where the last frame's grid ended, minus 16
  uint16_t noise_index;
  uint8_t sine_index;
  uint8_t prev_transient_end;  // the last envelope was the transient one
  sbr_levels lv;               // the frame's decoded envelopes and noise floors
};

struct sbr_decoder;

// The operations that differ between the complex and the real mode.
struct sbr_ops {
  // QMF modulation of one slot (see sbr_dec_qmf.h).
  void (*analysis_mod)(const int32_t* u, int32_t (*x)[2], int bands);
  void (*synthesis_mod)(const int32_t (*x)[2], int n, int bands, int32_t* v);
  // Prediction coefficients of low band k (Q28) and its reflection
  // coefficient (Q16, used by the real mode).
  void (*autocorrelation)(const sbr_channel* ch, int k, int32_t a0[2], int32_t a1[2], int32_t* rc);
  // Band k of slots from..to-1 predicted from source band src with the
  // chirp-weighted coefficients c0, c1 (Q28).
  // The magnitudes written are ORed into slot_or per slot (for the
  // headroom of the generated band).
  void (*hf_patch)(sbr_channel* ch, int src, int k, int from, int to, const int32_t c0[2], const int32_t c1[2],
                   uint32_t* slot_or);
  // Energy of band k over slots from..to-1 (values scaled by 2^-4).
  uint64_t (*band_energy)(const sbr_channel* ch, int k, int from, int to);
  // Gains (energy domain) of bands kx..k2-1 regrouped over aliasing bands,
  // from the estimated energies (real mode; none in complex mode).
  void (*alias_reduce)(const sbr_decoder* d, int kx, int k2, const sbr_fl* est, sbr_fl* g);
  // Headroom search: a value within a factor 2 of the largest magnitude
  // of bands lo..hi-1 over slots from..to-1.
  int32_t (*headroom)(const sbr_channel* ch, int from, int to, int lo, int hi);
  // Rescaling of those values by 2^sh (saturating when raised).
  void (*rescale)(sbr_channel* ch, int from, int to, int lo, int hi, int sh);
  // Gains (Q30 multipliers), noise and sine amplitudes (in the units of
  // the result) applied to slot j.
  // Returns the OR of the magnitudes written to the high band.
  uint32_t (*apply)(sbr_decoder* d, sbr_channel* ch, int j, int kx, int k2, const int64_t* g, const int32_t* qamp,
                    const int32_t* samp);
};

// The HF adjustment's work arrays of one envelope (bands 0..63; those of
// the high band are used): energy domain reference, estimate, gain, noise
// and sine levels, their amplitudes (Q24) and the amplitudes a slot gets.
// Kept with the decoder, not on the decoding task's stack.
struct sbr_adjust_work {
  sbr_fl eo[64], ec[64], g[64], qm[64], sm[64];
  int64_t gcur[64], qcur[64], sabs[64];
  int64_t gfix[64], gs[64];
  int32_t qfix[64], samp[64], qs[64];
};

// Decoder-wide SBR state.
struct sbr_decoder {
  sbr_header h;
  sbr_frame_data fd[2];
  sbr_channel ch[2];
  uint8_t data_valid;    // the frame's payload decoded into fd
  uint8_t reset;         // tables rebuilt with this frame's header
  ps_data ps;            // parametric stereo of a mono stream
  uint8_t ps_allowed;    // the frame may turn out in stereo (mono core)
  uint8_t ps_frame;      // the last frame was mixed into stereo by PS
  uint8_t downsampled;   // 32-band synthesis: output at the core rate
  uint8_t complex_mode;  // 1 complex QMF, 0 real (low-power)
  sbr_ops ops;
  uint32_t slot_or[SBR_SLOTS];  // OR of the generated band's magnitudes per slot
  int8_t leak_shift;            // real mode: the envelope's exponent less the low band's
  int32_t alias_deg[64];        // real mode: degree of aliasing of each band of the frame (Q16)
  sbr_adjust_work adj;          // the HF adjustment's work arrays
};

// Decoder set-up for a core rate: output at twice that, or (downsampled)
// at the core rate through a 32-band synthesis; complex_mode 1 complex
// QMF (parametric stereo needs it), 0 the real low-power mode. Header
// defaults, both channels and the parametric-stereo state; 0, or -1 when
// a channel cannot be set up (SBR then stays off).
int sbr_decoder_init(sbr_decoder* d, uint32_t core_rate, int downsampled = 0, int complex_mode = 1);

// Header values in force until the first header: amplitude resolution 1,
// start band 5, stop 0, crossover 0, frequency scale 2, alter scale 1,
// noise bands 2, limiter bands 2 and gains 2, interpolation and smoothing
// on; output rate twice the core rate, frame_length / 64 SBR slots of two
// QMF slots each, state 0 (no header yet).
void sbr_header_defaults(sbr_header* h, uint32_t core_rate, int frame_length);

// A channel cleared for a new stream: QMF delay lines, slots and their
// block exponents, envelope state (sbr_channel_env_init), then the HF
// generator's (sbr_hf_channel_init). 0, or -1 when the HF set-up refuses.
int sbr_channel_init(sbr_channel* ch, sbr_header* h, int index);

// Envelope state of a channel cleared: the last envelope and noise values
// time-coded data continues, coupling, inverse-filtering modes and chirp
// factors, sines, gain smoothing history, noise and sine positions.
void sbr_channel_env_init(sbr_channel* ch);

// HF generator set-up of a channel: its prediction history (the two slots
// before the history slots) cleared and, for channel 0, the patches built
// from the tables t (none while no header has given tables). 0 ok, 1 for
// a frame other than 16 SBR slots or tables no patches can cover.
int sbr_hf_channel_init(sbr_channel* ch, sbr_patch_set* p, const sbr_freq_tables* t, uint32_t rate, int time_slots,
                        int channel);

// The patches of the HF generator for tables t at an output rate: 0, or
// -1 when the SBR range needs more than five patches or cannot be covered.
int sbr_patches(sbr_patch_set* p, const sbr_freq_tables* t, uint32_t rate);

// Per-channel part of a header reset (after sbr_tables_reset): the HF
// set-up again and, with channel 0, the limiter bands rebuilt for the new
// patches. 0, or -1 when the new tables leave no valid patches or limiter
// bands.
int sbr_header_reset_channel(sbr_channel* ch, sbr_header* h, int index);

// Installs the complex or the real operations and records the mode.
void sbr_select_ops(sbr_decoder* d, int complex_mode);
void sbr_ops_install_complex(sbr_ops* ops);
void sbr_ops_install_real(sbr_ops* ops);

// Reads one SBR payload (bytes after the fill element's count: the 4-bit
// extension type first) of a single (pair = 0) or pair element: CRC,
// header (with the tables and both channels reset when it asks for one),
// then the element's data. 1 when the frame carries usable SBR data, 0
// otherwise (sets the error flag while SBR is active).
int sbr_payload_read(sbr_decoder* d, const uint8_t* bytes, int count, int pair);

// Decodes the frame's envelopes and noise floors of one element (f1 and
// c1 null for a single channel): delta decoding against the last values
// (converted when a pair changed its coupling), range checks, concealment
// of a frame without usable data or with values out of range,
// dequantisation and de-coupling into each channel's levels, and the last
// values kept for the next frame. Call after sbr_payload_read.
void sbr_envelope_decode(sbr_decoder* d, sbr_frame_data* f0, sbr_channel* c0, sbr_frame_data* f1, sbr_channel* c1);

// Frame of one channel: 1024 core samples (16-bit sample units times
// 2^15) into 2048 16-bit samples (1024 when downsampled), one per word of
// out at bit offset `shift` (0 or 16).
void sbr_channel_frame(sbr_decoder* d, int c, const int32_t* core, uint32_t* out, int shift);

// One value of an SBR or PS difference code (table from sbr_tables.h); 0
// and *ok = 0 for a code the table lacks.
int sbr_huff_read(acodec_bits_t* bs, int which, int* ok);

// Steps of the payload reader. Each returns 1 when its data was read, 0
// at the first inconsistency or when the payload ran out.

// The 10-bit CRC over the next `bits` bits (at most what is left): 1 when
// it matches.
int sbr_crc_check(acodec_bits_t* bs, int bits);
// Header fields into h: 1 when they change the frequency tables (or no
// tables are active yet), i.e. a reset is due.
int sbr_header_read(sbr_header* h, acodec_bits_t* bs, int pair);
// The frequency tables of the header (no patches, no limiter bands): 0,
// or -1 when its bands are out of range (state back to 0).
int sbr_tables_reset(sbr_header* h);
// Data of a single channel element (its parametric-stereo payload into
// ps, or skipped when ps is null); of a channel pair element, refused
// (state back to 1) when the header is not for a pair.
int sbr_single_channel_element(sbr_header* h, sbr_frame_data* f, acodec_bits_t* bs, ps_data* ps);
int sbr_channel_pair_element(sbr_header* h, sbr_frame_data* l, sbr_frame_data* r, acodec_bits_t* bs);
int sbr_grid_read(acodec_bits_t* bs, sbr_grid* g);
int sbr_grid_check(const sbr_grid* g, int time_slots);
// Time or frequency direction of every envelope and noise floor.
int sbr_dtdf_read(acodec_bits_t* bs, sbr_frame_data* f);
// Envelope values as coded (start value and differences; a coupled
// balance channel's doubled): FIXFIX with one envelope in 1.5 dB steps,
// else the header's resolution; more than 240 values are refused.
int sbr_envelope_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f);
// Noise floor values as coded (a coupled balance channel's doubled).
int sbr_noise_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f);
// Add-harmonic flags, one per high-resolution band (all 0 without).
int sbr_sinusoidal_read(acodec_bits_t* bs, const sbr_header* h, sbr_frame_data* f);
// Extended data: the first parametric-stereo element is read into ps
// (skipped when ps is null) and turns the channel mode to 4; a second
// one in the frame, one in a pair element's data, or elements longer than
// the data refuse the frame; other elements are skipped.
int sbr_extended_data_read(acodec_bits_t* bs, sbr_header* h, ps_data* ps);

}  // namespace aacdec
