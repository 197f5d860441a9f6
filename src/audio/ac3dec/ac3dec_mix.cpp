#include "ac3dec_mix.h"

namespace ac3dec {

namespace {

constexpr int kL = 0, kC = 1, kR = 2, kLs = 3, kRs = 4, kLfe = 5;
constexpr int32_t kOne = 0x7fffffff, kHalf = 0x40000000, kM3dB = 0x5a82799a;

const int8_t kRoles[8][5] = {{0, 2, -1, -1, -1}, {1, -1, -1, -1, -1}, {0, 2, -1, -1, -1}, {0, 1, 2, -1, -1},
                             {0, 2, 3, -1, -1},  {0, 1, 2, 3, -1},    {0, 2, 3, 4, -1},   {0, 1, 2, 3, 4}};
// Roles of each output mode (and of each acmod: the same numbering).
const uint8_t kLayout[8] = {0x05, 0x02, 0x05, 0x07, 0x0d, 0x0f, 0x1d, 0x1f};

int one_surround(int mode) { return mode == 4 || mode == 5; }

int stream_mask(const ac3dec_state_t* s) { return kLayout[s->acmod & 7] | (s->lfeon ? 1 << kLfe : 0); }

// Output mode's roles; the stream's own when it fits in them.
int out_mask(const ac3dec_state_t* s, const ac3dec_settings_t* set) {
  int mode = set->out_mode & 7;
  int o = kLayout[mode];
  int in = kLayout[s->acmod & 7];
  int surround_fits = !(in & (1 << kLs)) || one_surround(mode) == one_surround(s->acmod);
  if (s->acmod != 0 && (in & o) == in && surround_fits) o = in;
  if (s->acmod == 0 && mode != 1) o = kLayout[2];
  if (s->lfeon && set->lfe_out) o |= 1 << kLfe;
  return o;
}

int32_t sat(int64_t x) {
  return x > 0x7fffffff ? 0x7fffffff : (x < -0x7fffffffll - 1 ? -0x7fffffff - 1 : static_cast<int32_t>(x));
}

int32_t mul(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31); }

// Centre and surround levels by cmixlev / surmixlev, and the Annex D
// levels (codes above unity give unity).
const int32_t kCmix[4] = {kM3dB, 0x4c1bf829, kHalf, 0x4c1bf829};
const int32_t kSmix[4] = {kM3dB, kHalf, 0, kHalf};
const int32_t kXmix[8] = {kOne, kOne, kOne, 0x6ba27e65, kM3dB, 0x4c1bf829, kHalf, 0};

}  // namespace

int ac3dec_channel_role(int acmod, int ch) { return ch >= 0 && ch < 5 ? kRoles[acmod & 7][ch] : -1; }

int ac3dec_output_roles(const ac3dec_state_t* s, const ac3dec_settings_t* set, int* roles) {
  int o = out_mask(s, set), n = 0;
  for (int r = 0; r < 6; ++r)
    if (o & (1 << r)) roles[n++] = r;
  return n;
}

int ac3dec_channel_folded(const ac3dec_state_t* s, const ac3dec_settings_t* set, int ch) {
  int r = ac3dec_channel_role(s->acmod, ch);
  return r < 0 ? 0
               : !(out_mask(s, set) & (1 << r)) ||
                     (r == kLs && one_surround(set->out_mode & 7) != one_surround(s->acmod));
}

void ac3dec_setup_matrix(const ac3dec_state_t* s, const ac3dec_settings_t* set, int32_t* mat) {
  for (int i = 0; i < 36; ++i) mat[i] = 0;
  auto m = [mat](int o, int i) -> int32_t& { return mat[o * 6 + i]; };
  const int o = out_mask(s, set), in = stream_mask(s);
  const int mode = set->out_mode & 7;
  if (in & o & (1 << kLfe)) m(kLfe, kLfe) = kOne;
  if (s->acmod == 0) {  // dual mono: channel 1 in the L column, channel 2 in the R column
    int choice = set->dual_mono & 3;
    if (mode == 1) {
      if (choice == 1)
        m(kC, kL) = kOne;
      else if (choice == 2)
        m(kC, kR) = kOne;
      else
        m(kC, kL) = m(kC, kR) = kHalf;
    } else if (choice == 0) {
      m(kL, kL) = m(kR, kR) = kOne;
    } else {
      if (choice != 2) m(kL, kL) = m(kR, kL) = kHalf;
      if (choice != 1) m(kL, kR) = m(kR, kR) = kHalf;
    }
    return;
  }
  // Lt/Rt (matrix surround) only for a two-channel output. A karaoke
  // stream (bsmod 7 with two or more channels: L and R the music, C the
  // guide melody, the surrounds the vocals) is always mixed in phase, with
  // the Lo/Ro levels: the matrix surround would put the vocals out of phase
  // between left and right.
  const int karaoke = s->bsmod == 7 && s->acmod >= 2;
  int ltrt = 0;
  if (!karaoke && (o == (1 << kL | 1 << kR) || o == (1 << kL | 1 << kR | 1 << kLfe))) {
    if (set->stereo_mode == 1) ltrt = 1;
    if (set->stereo_mode == 0 && s->xbsi1e && s->dmixmod == 1) ltrt = 1;
  }
  int32_t clev = kCmix[s->cmixlev & 3], slev = kSmix[s->surmixlev & 3];
  if (ltrt) clev = slev = kM3dB;
  if (s->xbsi1e) {
    clev = kXmix[(ltrt ? s->ltrtcmixlev : s->lorocmixlev) & 7];
    slev = kXmix[(ltrt ? s->ltrtsurmixlev : s->lorosurmixlev) & 7];
  }
  for (int r = kL; r <= kR; ++r)
    if (in & (1 << r)) {
      if (o & (1 << r)) {
        m(r, r) = kOne;
      } else if (r == kC) {  // centre into left and right
        m(kL, kC) = m(kR, kC) = s->acmod == 1 ? kM3dB : clev;
      } else {  // left or right into a mono output
        m(kC, r) = kM3dB;
      }
    }
  if (!(in & (1 << kLs))) return;
  const int in_one = one_surround(s->acmod), out_one = one_surround(mode);
  if (o & (1 << kLs)) {
    if (in_one == out_one) {
      m(kLs, kLs) = kOne;
      if (!in_one) m(kRs, kRs) = kOne;
    } else if (in_one) {  // S into Ls and Rs
      m(kLs, kLs) = m(kRs, kLs) = kM3dB;
    } else {  // Ls and Rs into S
      m(kLs, kLs) = m(kLs, kRs) = kM3dB;
    }
    return;
  }
  if (!(o & (1 << kL))) {  // mono output
    m(kC, kLs) = mul(slev, kM3dB);
    if (!in_one) m(kC, kRs) = mul(slev, kM3dB);
    return;
  }
  if (ltrt) {  // surrounds out of phase: negative on the left, positive on the right
    m(kL, kLs) = -slev, m(kR, kLs) = slev;
    if (!in_one) m(kL, kRs) = -slev, m(kR, kRs) = slev;
  } else if (in_one) {
    m(kL, kLs) = m(kR, kLs) = mul(slev, kM3dB);
  } else {
    m(kL, kLs) = slev, m(kR, kRs) = slev;
  }
}

void ac3dec_mix_start(const ac3dec_state_t* s, const ac3dec_settings_t* set, ac3dec_out_t* o) {
  ac3dec_setup_matrix(s, set, o->mat);
  o->nroles = ac3dec_output_roles(s, set, o->roles);
  const int in = stream_mask(s);
  for (int j = 0; j < 6; ++j) {
    // Each output has the area of its role, whatever channels the stream
    // has (a 2/2 stream into 3/2 leaves the C area silent); the only
    // channel of a mono output takes the first area.
    o->slot[j] = j < o->nroles ? ((set->out_mode & 7) == 1 && o->roles[j] == kC ? 0 : o->roles[j]) : -1;
    o->ninputs[j] = 0;
    if (j >= o->nroles) continue;
    const int32_t* row = o->mat + 6 * o->roles[j];
    for (int r = 0; r < 6; ++r) o->ninputs[j] += row[r] != 0 && (in & (1 << r));
  }
}

void ac3dec_mix_into(ac3dec_out_t* o, int role) {
  const int32_t* src = o->pcm;
  for (int j = 0; j < o->nroles; ++j) {
    const int32_t w = o->mat[6 * o->roles[j] + role];
    int32_t* dst = o->out[o->slot[j]];
    if (!w || !dst) continue;
    const int n = o->ninputs[j], got = o->received[j]++;
    if (n == 1) {
      if (w == kOne) {
        __builtin_memcpy(dst, src, 256 * sizeof *dst);
      } else {
        for (int i = 0; i < 256; ++i) dst[i] = sat((static_cast<int64_t>(src[i]) * w) >> 31);
      }
      continue;
    }
    int64_t* acc = o->acc[j];
    if (got == 0) {
      for (int i = 0; i < 256; ++i) acc[i] = (static_cast<int64_t>(src[i]) * w) >> 31;
    } else if (got + 1 < n) {
      for (int i = 0; i < 256; ++i) acc[i] += (static_cast<int64_t>(src[i]) * w) >> 31;
    } else {
      for (int i = 0; i < 256; ++i) dst[i] = sat(acc[i] + ((static_cast<int64_t>(src[i]) * w) >> 31));
    }
  }
}

void ac3dec_zero_idle(ac3dec_out_t* o) {
  int fed = 0;
  for (int j = 0; j < o->nroles; ++j)
    if (o->received[j]) fed |= 1 << o->slot[j];
  for (int a = 0; a < 6; ++a)
    if (o->out[a] && !(fed & (1 << a))) __builtin_memset(o->out[a], 0, 256 * sizeof(int32_t));
}

}  // namespace ac3dec
