// The DSP's per-frame 3A statistics (see stats_unit.h).
#include "sim/dsp/stats_unit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/board/scene_model.h"
#include "sim/dsp/dsp.h"
#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_table.h"

namespace dsp {

namespace {

// For a VIN frame taken in encode mode, on_vin_frame hands over to measure, which samples a
// modelled scene tile by tile and writes one RGB and one CFA block into DSP memory. Each sample
// row gets its light from row_light, and raw_at turns that light into noisy sensor values. The
// same pass sets the gain and cast that the preview picture is drawn with. The addresses of the
// written blocks stay in last_rgb_ and last_cfa_, from which on_message fills the result entry;
// both are set and cleared together, and 0 means there is nothing to report.
constexpr uint32_t kMaxRaw = 16383;
constexpr unsigned kSlots = 4;
// Samples per tile side: each sample stands for an equal share of the
// tile's pixels.
constexpr unsigned kAwbSide = 4, kAeSide = 8, kAfSide = 4;
// Header offsets.
constexpr unsigned kHdrCounts = 0x2e;
// CFA body offsets at full grids are the firmware's copy offsets; the
// model packs them for the clamped counts.
constexpr unsigned kHeader = 128, kHistBytes = 1024;

bool takes_frames(uint32_t op) { return op == kVideoMode || op == kRjpegMode || op == kMjpegMode || op == kFst3aMode; }

// The smallest shift that keeps n pixels of 16383 within 16 bits.
uint16_t shift_for(uint64_t n) {
  // The product is 64-bit, so large tiles do not overflow it. n = 4 gives 65532 and shift 0, n = 5
  // gives 81915 and shift 1; n = 0 gives 0.
  uint16_t s = 0;
  while ((n * kMaxRaw >> s) > 0xffffu) ++s;
  return s;
}

// Saturates at 65535 instead of wrapping, so a pixel count of a very large tile reads as full, not
// as small.
void put16(uint8_t* p, uint32_t v) { put_le16(p, uint16_t(std::min<uint32_t>(v, 0xffffu))); }

// A ring slot of `block` bytes in [base, limit): slot k, wrapping.
uint32_t slot_addr(uint32_t base, uint32_t limit, uint64_t frame, uint32_t block) {
  const uint32_t size = limit > base ? limit - base : 0;
  const uint32_t n = size / block;
  // No room for a whole block: 0 tells measure that there is no ring, and the division by n below
  // is avoided.
  if (n == 0) return 0;
  return base + uint32_t(frame % kSlots % n) * block;
}

struct Hist {
  uint32_t bins[4][64] = {};
  void add(double y, const double rgb[3], double weight) {
    // Negative values go to bin 0 before the unsigned conversion; 16383 >> 8 is 63, the last bin.
    auto bin = [](double v) { return std::min(63u, unsigned(std::max(0.0, v)) >> 8); };
    // The weight is the number of pixels a sample stands for, cut to a whole number: a 10 x 10
    // tile with 16 samples gives 6.25, counted as 6.
    const uint32_t w = uint32_t(weight);
    bins[0][bin(y)] += w;
    for (unsigned c = 0; c < 3; ++c) bins[c + 1][bin(rgb[c])] += w;
  }
  void write(uint8_t* p) const {
    for (unsigned h = 0; h < 4; ++h)
      for (unsigned i = 0; i < 64; ++i) put_le32(p + 256 * h + 4 * i, bins[h][i]);
  }
};

}  // namespace

StatsUnit::StatsUnit(Dsp& d) { (void)d; }

// The attached scene, exposure and focus sources survive a reset; only measured results go back to
// neutral.
void StatsUnit::reset(Dsp&) {
  picture_gain_q10_ = 1024;
  cast_q10_[0] = cast_q10_[1] = 1024;
  blocks_ = 0;
  last_rgb_ = last_cfa_ = 0;
}

// Stops on_message from naming blocks of the earlier mode until a new frame has been measured.
// Gain and cast are kept.
void StatsUnit::on_mode_change(Dsp&, Mode, Mode) { last_rgb_ = last_cfa_ = 0; }

StatsUnit::RowLight StatsUnit::row_light(double v, const FrameExposure& e, double t) const {
  // The row's exposure window ends when the row is read out.
  const double start = e.start_s >= 0 ? e.start_s : t - e.readout_s;
  // Rows are read one after another, so each has its own window. With a readout of 1/30 s, the row
  // at v = 0.5 is read 1/60 s after the frame's start, and its window reaches back from there by
  // the exposure time. This is what puts flicker bands and a partly lit strobe into the picture.
  const double t2 = start + v * e.readout_s, t1 = t2 - e.seconds;
  const double f = scene_ ? scene_->flicker_factor(t1, t2) : 1.0;
  RowLight r;
  r.v = v;
  // 1 at the reference exposure of 1/60 s with gain, iris and flicker all 1. The strobe's term
  // below has no exposure factor: exposure time enters it only through the window t1 to t2.
  r.k = e.seconds / kRefSeconds * e.gain * e.iris * f;
  // The camera's strobe, lit within the row's window: white light.
  r.flash = scene_ ? scene_->flash_light(t1, t2) / kRefSeconds * e.gain * e.iris : 0.0;
  return r;
}

StatsUnit::Sample StatsUnit::raw_at(double u, const RowLight& row, uint64_t frame, uint64_t index, double t,
                                    double noise_scale) const {
  // Without a scene every sample is a noiseless grey 0.18, which gives green 2730 above the
  // pedestal when row.k is 1.
  double rad[3] = {0.18, 0.18, 0.18};
  if (scene_) scene_->radiance3(u, row.v, t, rad);
  double refl[3] = {0, 0, 0};
  // row_light gives a flash above 0 only when a scene is attached, so scene_ needs no test of its
  // own here.
  if (row.flash > 0) scene_->reflectance3(u, row.v, t, refl);
  double n[3] = {0, 0, 0};
  // Noise is asked for by frame and sample index, so callers must pass a new index for each sample
  // or samples would share their noise.
  if (scene_) scene_->noise3(frame, index, n);
  static constexpr double kResp[3] = {kRed, kGreen, kBlue};
  double out[3];
  for (unsigned c = 0; c < 3; ++c) {
    const double signal = kResp[c] * (rad[c] * row.k + refl[c] * row.flash);
    // Shot-like noise: a few values of read noise plus half a percent.
    const double sigma = (2.0 + 0.005 * signal) * noise_scale;
    // The pedestal is added after the noise width is worked out, so it does not widen the noise: a
    // signal of 2730 has a deviation of 2 + 13.65 = 15.65. The clamp comes last, so noise cannot
    // leave the 14-bit range.
    out[c] = std::clamp(pedestal_[c] + signal + n[c] * sigma, 0.0, double(kMaxRaw));
  }
  return {out[0], out[1], out[2]};
}

void StatsUnit::on_vin_frame(Dsp& d, uint64_t frame, sim::Time t) {
  if (d.state().mode != Mode::Encode || !takes_frames(d.state().op_mode)) return;
  if (d.fault_active(Fault::StatsMissing)) {
    // Clearing the addresses makes on_message leave its words alone while the fault lasts; gain
    // and cast keep the values of the last measured frame.
    last_rgb_ = last_cfa_ = 0;
    return;
  }
  measure(d, frame, t);
}

void StatsUnit::measure(Dsp& d, uint64_t frame, sim::Time t) {
  const uint8_t* blk = d.last_block(DSP_CMD_AAA_STATISTICS_SETUP);
  if (!blk) {
    picture_gain_q10_ = 1024;
    cast_q10_[0] = cast_q10_[1] = 1024;
    return;
  }
  const auto s = DSP_BLOCK_FIELDS(blk, aaa_statistics_setup);
  if ((s.on & 1u) == 0) {
    // Without statistics nothing measures the light: the picture is drawn
    // as it is.
    picture_gain_q10_ = 1024;
    cast_q10_[0] = cast_q10_[1] = 1024;
    return;
  }
  if (const uint8_t* nb = d.last_block(DSP_CMD_BLACK_LEVEL_GLOBAL_OFFSET)) {
    const auto b = DSP_BLOCK_FIELDS(nb, black_level_global_offset);
    // The offset is read as signed 16-bit and negated: 0xfe00 is -512 and gives a pedestal of 512.
    pedestal_[0] = -int16_t(b.black_level_offset_red);
    pedestal_[1] = -int16_t(b.black_level_offset_green);
    pedestal_[2] = -int16_t(b.black_level_offset_blue);
  } else {
    pedestal_[0] = pedestal_[1] = pedestal_[2] = 0;
  }
  DspMem& mem = d.mem();
  const uint32_t rgb = slot_addr(mem.dsp_addr(s.data_fifo_base), mem.dsp_addr(s.data_fifo_limit), frame, kRgbBlock);
  const uint32_t cfa = slot_addr(mem.dsp_addr(s.data_fifo2_base), mem.dsp_addr(s.data_fifo2_limit), frame, kCfaBlock);
  // Both rings must hold at least one block. This return comes before the gain and cast are worked
  // out, so they keep their previous values.
  if (rgb == 0 || cfa == 0) return;

  // The clamps keep the packed bodies within the blocks. At full grids CFA takes 128 + 10240 + 576
  // + 240 + 1024 = 12208 of 12416 bytes and RGB 128 + 240 + 192 + 1024 = 1584 of 2048. A larger
  // limit needs these sums checked again.
  const uint32_t awb_c = std::min<uint32_t>(s.awb_tile_num_col, 32), awb_r = std::min<uint32_t>(s.awb_tile_num_row, 32);
  const uint32_t ae_c = std::min<uint32_t>(s.ae_tile_num_col, 12), ae_r = std::min<uint32_t>(s.ae_tile_num_row, 8);
  const uint32_t af_c = std::min<uint32_t>(s.af_tile_num_col, 8), af_r = std::min<uint32_t>(s.af_tile_num_row, 5);

  FrameExposure e;
  // Fields the source does not fill keep the defaults of FrameExposure; its return value is not
  // used.
  if (exposure_) exposure_(e);
  const double now_s = double(t) / double(sim::kSec);
  // The picture is made after the white balance, whose green gain carries
  // the pipeline's digital gain (65536: x1).
  double digital = 1.0;
  // The white balance's red and blue against its green; until the
  // firmware sends one, the balance of the reference light.
  double wb_r = kGreen / kRed, wb_b = kGreen / kBlue;
  if (const uint8_t* wb = d.last_block(DSP_CMD_RGB_GAIN_ADJUST)) {
    const auto g = DSP_BLOCK_FIELDS(wb, rgb_gain_adjust);
    // A green gain of 0 keeps the defaults and avoids dividing by it. A gain of 131072 gives
    // digital 2, while the red and blue ratios do not depend on that common factor.
    if (g.g_even_gain != 0) {
      digital = double(g.g_even_gain) / 65536.0;
      wb_r = double(g.r_gain) / double(g.g_even_gain);
      wb_b = double(g.b_gain) / double(g.g_even_gain);
    }
  }
  // The picture's colour: the light's colour times the sensor's response
  // times the white balance, against green's.
  double ill[3] = {1, 1, 1};
  if (scene_) scene_->illuminant(ill);
  // With neutral light and the default balance this is 1024 x 1/1.8 x 1.8 = 1024. Clamped to 8
  // times before rounding.
  cast_q10_[0] = uint32_t(std::lround(std::clamp(1024.0 * ill[0] * kRed / kGreen * wb_r, 0.0, 1024.0 * 8)));
  cast_q10_[1] = uint32_t(std::lround(std::clamp(1024.0 * ill[2] * kBlue / kGreen * wb_b, 0.0, 1024.0 * 8)));
  // At EV 1 and 1/120 s, with the other factors 1, the doubling and the halving cancel and give
  // 1024. Flicker and strobe are not part of it; the ceiling is 64 times.
  picture_gain_q10_ = uint32_t(std::lround(
      std::clamp(1024.0 * std::exp2(scene_ ? scene_->ev() : 0.0) * e.seconds / kRefSeconds * e.gain * e.iris * digital,
                 0.0, 1024.0 * 64)));

  // The picture the grid lies on: the encode size, else the grid's extent.
  uint32_t pw = 0, ph = 0;
  d.preproc_encode_size(pw, ph);
  if (pw == 0 || ph == 0) {
    // Assumes the same margin on the far side as at the start of the grid. At least 1, since
    // sample positions are divided by pw and ph.
    pw = std::max<uint32_t>(1, s.awb_tile_col_start * 2u + awb_c * s.awb_tile_width);
    ph = std::max<uint32_t>(1, s.awb_tile_row_start * 2u + awb_r * s.awb_tile_height);
  }

  // Zero-filled, so header words not set below and the tail after the packed body are written as
  // 0.
  std::vector<uint8_t> c(kCfaBlock, 0), r(kRgbBlock, 0);
  // AWB sums count Bayer quads, a quarter of the pixels, while AE and AF sums count pixels. A 128
  // x 128 tile has shift 10 for AWB but 12 for AE.
  const uint16_t awb_shift = shift_for(uint64_t(s.awb_tile_width) * s.awb_tile_height / 4);
  const uint16_t ae_shift = shift_for(uint64_t(s.ae_tile_width) * s.ae_tile_height);
  const uint16_t af_shift = shift_for(uint64_t(s.af_tile_width) * s.af_tile_height);
  for (uint8_t* h : {c.data(), r.data()}) {
    put_le32(h + 0x00, uint32_t(frame));
    put_le16(h + 0x04, s.awb_tile_width);
    put_le16(h + 0x06, s.awb_tile_height);
    put_le16(h + 0x08, s.awb_tile_width);
    put_le16(h + 0x0a, s.awb_tile_height);
    put_le16(h + 0x0c, awb_shift);
    put_le16(h + 0x16, s.ae_tile_width);
    put_le16(h + 0x18, s.ae_tile_height);
    put_le16(h + 0x1a, ae_shift);
    put_le16(h + 0x1c, ae_shift);
    put_le16(h + 0x1e, s.af_tile_col_start);
    put_le16(h + 0x20, s.af_tile_row_start);
    put_le16(h + 0x22, s.af_tile_active_width);
    put_le16(h + 0x24, s.af_tile_active_height);
    put_le16(h + 0x26, s.af_tile_width);
    put_le16(h + 0x28, s.af_tile_height);
    put_le16(h + 0x2c, af_shift);
    // The clamped counts, not the requested ones: a reader needs them to find the sections of the
    // packed body.
    const uint8_t counts[6] = {uint8_t(awb_c), uint8_t(awb_r), uint8_t(ae_c),
                               uint8_t(ae_r),  uint8_t(af_c),  uint8_t(af_r)};
    std::memcpy(h + kHdrCounts, counts, 6);
  }

  // Runs on through the tile loops and the focus noise, so reordering the loops or adding a draw
  // changes the noise of everything after it.
  uint64_t index = 0;
  Hist hist;
  // White balance: sums of the quads inside the pixel limits.
  unsigned off = kHeader;
  for (uint32_t tr = 0; tr < awb_r; ++tr)
    for (uint32_t tc = 0; tc < awb_c; ++tc, off += 10) {
      const double quads = double(s.awb_tile_width) * s.awb_tile_height / 4.0;
      const double each = quads / (kAwbSide * kAwbSide);
      double sum[3] = {0, 0, 0}, over = 0, under = 0;
      for (unsigned j = 0; j < kAwbSide; ++j) {
        // Samples lie at the centres of equal strips: 1/8, 3/8, 5/8 and 7/8 of the tile's height.
        const double y = s.awb_tile_row_start + (tr + (j + 0.5) / kAwbSide) * s.awb_tile_height;
        const RowLight row = row_light(y / ph, e, now_s);
        for (unsigned i = 0; i < kAwbSide; ++i) {
          const double x = s.awb_tile_col_start + (tc + (i + 0.5) / kAwbSide) * s.awb_tile_width;
          const Sample p = raw_at(x / pw, row, frame, index++, now_s);
          const double v[3] = {p.r, p.g, p.b};
          // The histograms are filled from the AWB samples alone, before the limits are applied,
          // so dark and clipped samples count too.
          hist.add(p.g, v, each * 4);
          const double hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
          // The brightest channel is tested first, so a sample beyond both limits counts as over
          // only. The limits apply to raw values with the pedestal still in them.
          if (hi > s.awb_pix_max_value) {
            over += each * 4;
          } else if (lo < s.awb_pix_min_value) {
            under += each * 4;
          } else {
            for (unsigned k = 0; k < 3; ++k) sum[k] += v[k] * each;
          }
        }
      }
      // A 128 x 128 tile with green 2730 throughout sums to 4096 x 2730 = 11182080, stored as
      // 10920 after the shift of 10.
      for (unsigned k = 0; k < 3; ++k) put16(&c[off + 2 * k], uint32_t(std::lround(sum[k])) >> awb_shift);
      put16(&c[off + 6], uint32_t(std::lround(over)));
      put16(&c[off + 8], uint32_t(std::lround(under)));
    }
  // Exposure: the luma sums of the pixels inside the AE limits (no upper
  // limit set: every pixel below the clip).
  const uint32_t ae_min = s.ae_pix_min_value, ae_max = s.ae_pix_max_value ? s.ae_pix_max_value : kMaxRaw - 1;
  // The RGB block holds the focus tiles before the AE sums, so this skips 6 bytes for each focus
  // tile: with 8 x 5 of them the AE sums start at 368.
  unsigned rgb_off = kHeader + 6 * af_c * af_r;
  for (uint32_t tr = 0; tr < ae_r; ++tr)
    for (uint32_t tc = 0; tc < ae_c; ++tc, off += 6, rgb_off += 2) {
      const double each = double(s.ae_tile_width) * s.ae_tile_height / (kAeSide * kAeSide);
      double sum = 0, all = 0, over = 0, under = 0;
      for (unsigned j = 0; j < kAeSide; ++j) {
        const double y = s.ae_tile_row_start + (tr + (j + 0.5) / kAeSide) * s.ae_tile_height;
        const RowLight row = row_light(y / ph, e, now_s);
        for (unsigned i = 0; i < kAeSide; ++i) {
          const double x = s.ae_tile_col_start + (tc + (i + 0.5) / kAeSide) * s.ae_tile_width;
          const double g = raw_at(x / pw, row, frame, index++, now_s).g;
          // The RGB block's luma takes every sample, whereas the CFA sum below leaves out those
          // beyond the limits.
          all += g * each;
          if (g > ae_max)
            over += each;
          else if (g < ae_min)
            under += each;
          else
            sum += g * each;
        }
      }
      put16(&c[off], uint32_t(std::lround(sum)) >> ae_shift);
      put16(&c[off + 2], uint32_t(std::lround(over)));
      put16(&c[off + 4], uint32_t(std::lround(under)));
      put16(&r[rgb_off], uint32_t(std::lround(all)) >> ae_shift);
    }
  // Focus tiles: the luma sum and the two focus values.
  rgb_off = kHeader;
  // Read once, so all focus tiles of a frame see the same lens position.
  const double b = focus_ ? focus_() : -1.0;
  for (uint32_t tr = 0; tr < af_r; ++tr)
    for (uint32_t tc = 0; tc < af_c; ++tc, off += 6, rgb_off += 6) {
      const double each = double(s.af_tile_width) * s.af_tile_height / (kAfSide * kAfSide);
      // A sample stands for the average of `each` pixels, so its noise shrinks by the square root:
      // 1024 pixels give 1/32. The floor of 1 keeps tiny tiles from raising the noise.
      const double quiet = 1.0 / std::sqrt(std::max(each, 1.0));
      double sum = 0;
      for (unsigned j = 0; j < kAfSide; ++j) {
        const double y = s.af_tile_row_start + (tr + (j + 0.5) / kAfSide) * s.af_tile_height;
        const RowLight row = row_light(y / ph, e, now_s);
        for (unsigned i = 0; i < kAfSide; ++i) {
          const double x = s.af_tile_col_start + (tc + (i + 0.5) / kAfSide) * s.af_tile_width;
          sum += raw_at(x / pw, row, frame, index++, now_s, quiet).g * each;
        }
      }
      const uint32_t y = uint32_t(std::lround(sum)) >> af_shift;
      uint32_t fv[2] = {0, 0};
      if (b >= 0 && scene_) {
        const double cu = (s.af_tile_col_start + (tc + 0.5) * s.af_tile_width) / pw;
        const double cv = (s.af_tile_row_start + (tr + 0.5) * s.af_tile_height) / ph;
        // Tile centres beyond the picture's edge take the nearest edge cell.
        const unsigned col = std::min(board::Scene::kCols - 1, unsigned(std::max(0.0, cu) * board::Scene::kCols));
        const unsigned row = std::min(board::Scene::kRows - 1, unsigned(std::max(0.0, cv) * board::Scene::kRows));
        const double texture = 0.25 + scene_->cell(col, row).texture;
        // Dividing by the tile's pixel count gives the mean; the floor of 1 covers a tile of size
        // 0. Noise can pull a dark tile below the pedestal, hence the floor at 0.
        const double signal = std::max(0.0, sum / std::max(1.0, each * kAfSide * kAfSide) - pedestal_[1]);
        const double amp[2] = {kFv1, kFv2}, width[2] = {kB1, kB2};
        for (unsigned k = 0; k < 2; ++k) {
          const double q = b / width[k];
          const double n = std::clamp(kFvNoise * scene_->noise(frame, index++), -0.01, 0.01);
          // With texture 0.5, signal 2730 and no noise, b = 0 gives 2000 and 1600, while b = 1
          // gives 1600 and 800: the second value falls faster as focus is lost.
          fv[k] = uint32_t(std::lround(texture * signal / 1024.0 * amp[k] / (1.0 + q * q) * (1.0 + n)));
        }
      }
      put16(&c[off], y);
      put16(&c[off + 2], fv[0]);
      put16(&c[off + 4], fv[1]);
      put16(&r[rgb_off], y);
      put16(&r[rgb_off + 2], fv[0]);
      put16(&r[rgb_off + 4], fv[1]);
    }
  // The AF loop has left off just past its last tile; in the RGB block the histograms follow the
  // AE sums instead.
  hist.write(&c[off]);
  hist.write(&r[kHeader + 6 * af_c * af_r + 2 * ae_c * ae_r]);

  mem.write(rgb, r.data(), kRgbBlock);
  mem.write(cfa, c.data(), kCfaBlock);
  // Set only after both blocks are written, so on_message does not name a slot before this frame's
  // data is in it.
  last_rgb_ = rgb;
  last_cfa_ = cfa;
  ++blocks_;
}

void StatsUnit::on_message(Dsp& d, const Period&, uint8_t* entry) {
  // Testing one address is enough, as the two change together. With nothing to report the entry's
  // words are left as they came.
  if (d.state().mode != Mode::Encode || last_rgb_ == 0) return;
  put_le32(entry + 0x10, last_cfa_);
  put_le32(entry + 0x14, kCfaBlock);
  put_le32(entry + 0x94, last_rgb_);
  put_le32(entry + 0x98, kRgbBlock);
}

}  // namespace dsp
