/*
 * Keeps the last block of each video-output command per channel and draws a channel's screen from
 * those blocks on request. Commands arrive through the handler that attach registers, and the
 * handler stores each block whole or folds some of its fields into another kept block. The drawing
 * starts from the mixer's background colour, lays the video plane and then the OSD plane over it,
 * and converts the result to RGB. Pixels and palettes are read from DSP memory at drawing time,
 * whereas the display and DVE register images are copied when their command is taken. A channel
 * without a mixer set-up gives an empty picture.
 */
#include "sim/dsp/vout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace dsp {

namespace {

// A kept block's fields as its command's table reads them.
#define KEPT_FIELDS(block, NAME) DSP_BLOCK_FIELDS((block).data(), NAME)

// The row of a record member in its command's table.
template <size_t N>
constexpr const dsp_field& row_of(const dsp_field (&table)[N], size_t rec_off) {
  // The bound keeps the index inside the table, so the member asked for must have a row of its
  // own.
  size_t i = 0;
  while (i + 1 < N && table[i].rec_off != rec_off) ++i;
  return table[i];
}
#define FIELD_ROW(NAME, member) row_of(dspf_##NAME, offsetof(dsp_##NAME##_rec, member))

// Stores a value into a kept block through its field's row.
void put_field(std::array<uint8_t, 128>& kept, const dsp_field& f, uint32_t v) {
  // The field writer works on a DSP_CMD, so the block makes a round trip through one; its other
  // fields come back unchanged.
  DSP_CMD b;
  std::memcpy(b.b, kept.data(), DSP_CMD_SIZE);
  dspf_put_raw(&b, f, 0, v);
  std::memcpy(kept.data(), b.b, DSP_CMD_SIZE);
}

uint8_t clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Ycc {
  uint8_t y, cb, cr;
};

// Fixed-point bilinear sample of a plane at (x, y) in 16.16 source units.
Ycc sample(DspMem& mem, const Plane& p, uint32_t fx, uint32_t fy) {
  // Positions carry the column or row in the high half and the fraction in the low half: 0x28000
  // is column 2 and a half.
  const unsigned x0 = fx >> 16, y0 = fy >> 16;
  // On the last column or row the neighbour is the sample itself, so nothing past the plane is
  // read.
  const unsigned x1 = x0 + 1 < p.width ? x0 + 1 : x0, y1 = y0 + 1 < p.height ? y0 + 1 : y0;
  const uint32_t ax = fx & 0xffffu, ay = fy & 0xffffu;
  auto lerp2 = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint64_t top = uint64_t(a) * (0x10000u - ax) + uint64_t(b) * ax;
    const uint64_t bot = uint64_t(c) * (0x10000u - ax) + uint64_t(d) * ax;
    // The weights of each axis sum to 0x10000, so the result is scaled by 2^32, and adding 2^31
    // first rounds it. Halfway between 10 and 20 this gives 15.5 before the shift, hence 15.
    return uint8_t((top * (0x10000u - ay) + bot * ay + (1ull << 31)) >> 32);
  };
  const uint8_t y = lerp2(mem.rd8(p.y + y0 * p.pitch + x0), mem.rd8(p.y + y0 * p.pitch + x1),
                          mem.rd8(p.y + y1 * p.pitch + x0), mem.rd8(p.y + y1 * p.pitch + x1));
  // Chroma: one CbCr pair per two columns; rows halved for 4:2:0.
  const unsigned cx = x0 / 2, cy = p.c422 ? y0 : y0 / 2;
  // Chroma is taken from the nearest pair, not interpolated, and its rows use the luma pitch.
  // Column 5 reads bytes 4 and 5 of its row; row 5 of a 4:2:0 picture reads chroma row 2.
  const uint32_t row = p.uv + cy * p.pitch + cx * 2;
  return {y, mem.rd8(row), mem.rd8(row + 1)};
}

}  // namespace

// Moves or turns the video window without a command: the enable bit, source and addresses stay as
// kept. The next video set-up command replaces the whole block, these values included.
void Vout::keep_video(unsigned id, uint8_t flip, uint8_t rotate, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  if (id >= kChannels) return;
  auto& v = ch_[id].video;
  put_field(v, FIELD_ROW(vout_video_setup, flip), flip);
  put_field(v, FIELD_ROW(vout_video_setup, rotate), rotate);
  put_field(v, FIELD_ROW(vout_video_setup, win_offset_x), x);
  put_field(v, FIELD_ROW(vout_video_setup, win_offset_y), y);
  put_field(v, FIELD_ROW(vout_video_setup, win_width), w);
  put_field(v, FIELD_ROW(vout_video_setup, win_height), h);
}

bool Vout::active_size(unsigned id, unsigned& w, unsigned& h) const {
  if (id >= kChannels) return false;
  const auto& img = ch_[id].display_image;
  const uint32_t ctrl = le32(&img[0x00]), start = le32(&img[0x10]), end = le32(&img[0x14]);
  const unsigned fc = (start >> 16) & 0x3fffu, fr = start & 0x3fffu;
  const unsigned lc = (end >> 16) & 0x3fffu, lr = end & 0x3fffu;
  // An image cleared after a failed or absent read has end 0 and so reports no window.
  if (end == 0 || lc < fc || lr < fr) return false;
  const unsigned code = ctrl & 0x1fu;
  // The 1716- and 1728-clock SD timings (codes 1 and 3) carry a pixel in
  // two clocks; interlaced timings give rows per field.
  const unsigned cpp = code == 1 || code == 3 ? 2u : 1u;
  // Both ends of the window are inclusive. With code 1, columns 276 to 1715 are 1440 clocks, hence
  // 720 pixels; rows 18 to 257 are 240 lines, or 480 when the interlace bit is set.
  w = (lc - fc + 1) / cpp;
  h = (lr - fr + 1) * (ctrl & 0x20u ? 2u : 1u);
  return w > 0 && h > 0;
}

void Vout::attach(Dsp& d) {
  d.add_unit(this);
  // The handler captures this object, so it must live as long as the Dsp may dispatch to it.
  for (dsp_code code :
       {DSP_CMD_VOUT_MIXER_SETUP, DSP_CMD_VOUT_VIDEO_SETUP, DSP_CMD_VOUT_OSD_SETUP, DSP_CMD_VOUT_OSD_BUF_SETUP,
        DSP_CMD_VOUT_OSD_CLUT_SETUP, DSP_CMD_VOUT_DISPLAY_SETUP, DSP_CMD_VOUT_DVE_SETUP, DSP_CMD_VOUT_RESET,
        DSP_CMD_VOUT_DISPLAY_CSC_SETUP, DSP_CMD_VOUT_DIGITAL_OUTPUT_MODE})
    d.add_command(
        code, Family::Vout, [this](Dsp& dd, const Cmd& c) { cmd(dd, c); }, "vout");
}

void Vout::reset() {
  for (Channel& c : ch_) c = Channel{};
}

void Vout::cmd(Dsp& d, const Cmd& c) {
  // Every VOUT command names its channel in vout_id.
  const dsp_cmd_desc* desc = dsp_cmd_find(c.code);
  DSP_CMD b;
  std::memcpy(b.b, c.b, DSP_CMD_SIZE);
  uint32_t id = kChannels;
  if (!desc || !dsp_cmd_read(*desc, &b, "vout_id", 0, &id) || id >= kChannels) {
    // Counted as a malformed field by the dispatcher's caller.
    return;
  }
  Channel& ch = ch_[id];
  std::array<uint8_t, 128> blk;
  std::memcpy(blk.data(), c.b, 128);
  switch (c.code) {
    case DSP_CMD_VOUT_MIXER_SETUP: {
      // The old rate has to be compared before the new block overwrites it. A first set-up counts
      // as a change; repeating the same rate does not restart the output.
      const bool rate_changed =
          !ch.mixer_set || KEPT_FIELDS(ch.mixer, vout_mixer_setup).frm_rate != DSP_FIELDS(c, vout_mixer_setup).frm_rate;
      ch.mixer = blk;
      ch.mixer_set = true;
      // Called after the block is kept, so a frame period asked for from here on has the new rate.
      if (rate_changed) d.vout_started(id);
      break;
    }
    case DSP_CMD_VOUT_VIDEO_SETUP: ch.video = blk; break;
    case DSP_CMD_VOUT_OSD_SETUP: ch.osd = blk; break;
    case DSP_CMD_VOUT_OSD_BUF_SETUP: {
      // The OSD buffer moves: address, pitch, repeat into the OSD record.
      ch.osd_buf = blk;
      const auto f = DSP_FIELDS(c, vout_osd_buf_setup);
      // The drawing takes its buffer from the OSD record only, so the move must be written there.
      // A later OSD set-up replaces these values again.
      put_field(ch.osd, FIELD_ROW(vout_osd_setup, osd_buf_dram_addr), f.osd_buf_dram_addr);
      put_field(ch.osd, FIELD_ROW(vout_osd_setup, osd_buf_pitch), f.osd_buf_pitch);
      put_field(ch.osd, FIELD_ROW(vout_osd_setup, osd_buf_repeat_field), f.osd_buf_repeat_field);
      break;
    }
    case DSP_CMD_VOUT_OSD_CLUT_SETUP: ch.clut = blk; break;
    case DSP_CMD_VOUT_DISPLAY_SETUP: {
      ch.display = blk;
      const uint32_t a = DSP_FIELDS(c, vout_display_setup).disp_config_dram_addr;
      // The registers are a snapshot: later writes to that memory count only after another
      // command. A failed read clears the whole image, and the screen falls back to the mixer's
      // size.
      if (!a || !d.mem().read(a, ch.display_image.data(), ch.display_image.size())) ch.display_image.fill(0);
      break;
    }
    case DSP_CMD_VOUT_DVE_SETUP: {
      ch.dve = blk;
      const uint32_t a = DSP_FIELDS(c, vout_dve_setup).dve_config_dram_addr;
      if (!a || !d.mem().read(a, ch.dve_image.data(), ch.dve_image.size())) ch.dve_image.fill(0);
      break;
    }
    case DSP_CMD_VOUT_RESET: {
      const auto f = DSP_FIELDS(c, vout_reset);
      // Clearing the records also clears their enable bits, so both planes vanish while the
      // mixer's background and size remain.
      if (f.reset_mixer || f.reset_disp) {
        ch.video.fill(0);
        ch.osd.fill(0);
        ch.osd_buf.fill(0);
      }
      break;
    }
    case DSP_CMD_VOUT_DISPLAY_CSC_SETUP: ch.csc = blk; break;
    case DSP_CMD_VOUT_DIGITAL_OUTPUT_MODE: ch.dout = blk; break;
    default: break;
  }
}

// The period is the fraction num/den: code 25 gives 1000000/25 = 40000, while 0 and 1 give
// 1001000/60, about 16683.3. A channel out of range or without a mixer set-up counts as code 0,
// and den is never zero.
void Vout::channel_frame_period(unsigned ch, uint64_t& num, uint64_t& den) const {
  const unsigned code = ch < kChannels && ch_[ch].mixer_set ? KEPT_FIELDS(ch_[ch].mixer, vout_mixer_setup).frm_rate : 0;
  if (code <= 1) {
    num = 1001000;
    den = 60;
  } else {
    num = 1000000;
    den = code;
  }
}

// Channel 1 sets the pace only when it alone shows video; with both or neither on, channel 0 does.
void Vout::frame_period(uint64_t& num, uint64_t& den) const {
  const bool on0 = ch_[0].mixer_set && KEPT_FIELDS(ch_[0].video, vout_video_setup).en;
  const bool on1 = ch_[1].mixer_set && KEPT_FIELDS(ch_[1].video, vout_video_setup).en;
  channel_frame_period(on0 || !on1 ? 0 : 1, num, den);
}

Dsp::Picture Vout::compose(Dsp& d, unsigned id) {
  Dsp::Picture pic;
  if (id >= kChannels || !ch_[id].mixer_set) return pic;
  Channel& ch = ch_[id];
  DspMem& mem = d.mem();
  const auto mixer = KEPT_FIELDS(ch.mixer, vout_mixer_setup);
  unsigned W = mixer.act_win_width, H = mixer.act_win_height;
  // The screen is the display's active window once the display registers
  // give one; the mixer's picture sits in its top-left corner.
  unsigned aw = 0, ah = 0;
  if (active_size(id, aw, ah)) {
    W = aw;
    H = ah;
  }
  // On an interlaced display the planes' windows count field lines: the
  // screen shows both fields, each window twice as tall in frame lines.
  // The OSD's fields take the buffer's rows in turn (both the same rows
  // when the record repeats the field).
  const unsigned lines = (le32(&ch.display_image[0x00]) & 0x20u) && aw ? 2u : 1u;
  // A size of zero or above 4096 on either side gives the empty picture before any canvas is
  // allocated.
  if (W == 0 || H == 0 || W > 4096 || H > 4096) return pic;
  std::vector<Ycc> canvas(size_t(W) * H, Ycc{mixer.back_ground_y, mixer.back_ground_u, mixer.back_ground_v});

  // Video plane.
  const auto video = KEPT_FIELDS(ch.video, vout_video_setup);
  if (video.en) {
    const unsigned src = video.src;
    const unsigned flip = video.flip;
    const unsigned wx = video.win_offset_x, wy = video.win_offset_y * lines;
    const unsigned ww = video.win_width, rec_h = video.win_height, wh = rec_h * lines;
    Plane p;
    bool have = false;
    // Source 0 is a picture in DSP memory; 2 and 3 ask a registered callback for their plane now.
    // Anything else leaves the background showing.
    if (src == 0) {
      p.y = video.default_img_y_addr;
      p.uv = video.default_img_uv_addr;
      p.pitch = video.default_img_pitch;
      p.width = ww;
      // This is the height in field lines, so on an interlaced display 240 source rows are
      // stretched over 480 screen lines by the vertical step below.
      p.height = rec_h;
      p.c422 = (video.data_src & 1u) != 0;
      have = p.y != 0 && p.pitch != 0;
    } else if ((src == 2 || src == 3) && src_[src]) {
      have = src_[src](d, id, p);
    }
    if (have && ww && wh && p.width && p.height) {
      // The picture as turned: quarter turns swap its sides.
      const unsigned rot = video.rotate;
      const bool quarter = rot == 1 || rot == 2;
      const unsigned tw = quarter ? p.height : p.width, th = quarter ? p.width : p.height;
      // Source step per screen pixel in 16.16: 1920 columns on a 720 wide window give 174762,
      // about 2.67 columns.
      const uint32_t sx = uint32_t((uint64_t(tw) << 16) / ww);
      const uint32_t sy = uint32_t((uint64_t(th) << 16) / wh);
      const int64_t wm = int64_t(p.width - 1) << 16, hm = int64_t(p.height - 1) << 16;
      for (unsigned y = 0; y < wh && wy + y < H; ++y) {
        const unsigned ry = flip & 2u ? wh - 1 - y : y;
        for (unsigned x = 0; x < ww && wx + x < W; ++x) {
          // The flip acts on window coordinates, before the turn is undone below.
          const unsigned rx = flip & 1u ? ww - 1 - x : x;
          const int64_t tx = int64_t(rx) * sx, ty = int64_t(ry) * sy;
          int64_t px = tx, py = ty;
          // Maps a window position back to the source. With 1, the window's top-left pixel comes
          // from the source's bottom-left, a clockwise quarter turn; 2 is the counter-clockwise
          // one, 3 a half turn and 4 a left-right mirror.
          switch (rot) {
            case 1: px = ty, py = hm - tx; break;
            case 2: px = wm - ty, py = tx; break;
            case 3: px = wm - tx, py = hm - ty; break;
            case 4: px = wm - tx; break;
            default: break;
          }
          // Enlarging can step past the last sample: 2 columns on 4 pixels reach 1.5, and a
          // mirrored position would then be negative and wrap in the unsigned cast. The clamp
          // prevents both.
          canvas[size_t(wy + y) * W + wx + x] =
              sample(mem, p, uint32_t(std::clamp<int64_t>(px, 0, wm)), uint32_t(std::clamp<int64_t>(py, 0, hm)));
        }
      }
    }
  }

  // OSD plane.
  const auto osd = KEPT_FIELDS(ch.osd, vout_osd_setup);
  if (osd.en) {
    const unsigned src = osd.src, flip = osd.flip;
    const bool premult = osd.premultiplied != 0;
    const unsigned blend = osd.global_blend;
    const unsigned wx = osd.win_offset_x, wy = osd.win_offset_y * lines;
    const unsigned ww = osd.win_width, wh = osd.win_height * lines;
    const bool repeat = lines == 2 && osd.osd_buf_repeat_field != 0;
    uint32_t buf = osd.osd_buf_dram_addr;
    uint32_t pitch = osd.osd_buf_pitch;
    // A named info record overrides the address and pitch. It is read at each drawing, so the
    // buffer can change without a command.
    if (const uint32_t info = osd.osd_buf_info_dram_addr) {
      buf = mem.rd32(info);
      pitch = mem.rd16(info + 4);
    }
    const bool direct = src == 1;
    const unsigned tcol = osd.osd_transparent_color;
    const bool tcol_en = osd.osd_transparent_color_en != 0;
    const uint32_t clut = KEPT_FIELDS(ch.clut, vout_osd_clut_setup).clut_dram_addr;
    if (direct && osd.osd_direct_mode != 0) {
      ++ch.unsupported;
    } else if (buf && pitch && (direct || clut)) {
      for (unsigned y = 0; y < wh && wy + y < H; ++y) {
        const unsigned fy = flip & 2u ? wh - 1 - y : y;
        const unsigned ry = repeat ? fy / 2 : fy;
        for (unsigned x = 0; x < ww && wx + x < W; ++x) {
          const unsigned rx = flip & 1u ? ww - 1 - x : x;
          uint32_t ayuv;
          unsigned index = 0;
          if (direct) {
            ayuv = mem.rd32(buf + ry * pitch + rx * 4);
          } else {
            // One byte per pixel selects a four-byte palette entry: index 3 lies 12 bytes into the
            // table.
            index = mem.rd8(buf + ry * pitch + rx);
            ayuv = mem.rd32(clut + index * 4);
          }
          unsigned a = ayuv >> 24;
          // The transparent colour is compared as a palette index, so it has no effect on direct
          // pixels.
          if (!direct && tcol_en && index == tcol) a = 0;
          a = a * blend / 255;
          Ycc& v = canvas[size_t(wy + y) * W + wx + x];
          const int o[3] = {int((ayuv >> 16) & 0xff), int((ayuv >> 8) & 0xff), int(ayuv & 0xff)};
          const int u[3] = {v.y, v.cb, v.cr};
          int r[3];
          // Premultiplied pixels already hold their share of the colour, so only what lies below
          // is weighted. Otherwise, alpha 128 with 200 over 100 gives (25600 + 12700 + 127) / 255
          // = 150.
          for (int k = 0; k < 3; ++k)
            r[k] =
                premult ? o[k] + (int(255 - a) * u[k] + 127) / 255 : (int(a) * o[k] + int(255 - a) * u[k] + 127) / 255;
          v = {clip(r[0]), clip(r[1]), clip(r[2])};
        }
      }
    }
  }

  pic.width = W;
  pic.height = H;
  pic.rgb.resize(size_t(W) * H * 3);
  for (size_t i = 0; i < canvas.size(); ++i) {
    // Fixed-point BT.601 conversion from video range, scaled by 256: with neutral chroma, luma 16
    // gives 0 and 235 gives 255. Values outside that range are clipped.
    const int c = canvas[i].y - 16, dd = canvas[i].cb - 128, e = canvas[i].cr - 128;
    pic.rgb[i * 3 + 0] = clip((298 * c + 409 * e + 128) >> 8);
    pic.rgb[i * 3 + 1] = clip((298 * c - 100 * dd - 208 * e + 128) >> 8);
    pic.rgb[i * 3 + 2] = clip((298 * c + 516 * dd + 128) >> 8);
  }
  return pic;
}

}  // namespace dsp
