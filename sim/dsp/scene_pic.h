// A detailed scene for the encoder, beside the colour bars: what a
// camcorder panning over a lit, textured place sees. A world larger than
// the picture of cells of different brightness and colour, each with its
// own texture (flat, fine or coarse grain), under light that varies across
// it, seen through a window that pans across it and back; an object of its
// own texture (stripes and grain) crossing the picture on its own path;
// and sensor noise, new every frame, over both. Everything is drawn from
// fixed hashes: the same frame number gives the same picture on every run
// and every machine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dsp {

// Which scene the encode unit draws while no image pipeline feeds it.
enum class SceneKind : uint8_t {
  Bars,      // render_bars: colour bars, a moving patch, a noise strip
  Textured,  // TexturedScene
  Dark,      // render_dark (fpn_defects.h): the lens cap on, the sensor's defects seen
  Flat,      // render_flat: an evenly lit grey chart through the lens (lens_shading.h)
  Dots,      // render_dots: the warp calibration's dot chart through the lens (dot_chart.h)
};

// The colour of the light against the white balance, over a picture: each
// chroma sample's colour (with the luma of its top-left pixel) has its red
// and blue scaled by r_q10 and b_q10 (1024: as drawn, a light the white
// balance matches) and gets the chroma of that colour; the luma stays, as
// the exposure has set it. BT.601 limited range; y rows y_pitch apart, the
// chroma samples of a row c_step bytes apart in rows c_pitch apart.
void apply_colour_cast(const uint8_t* y, uint32_t y_pitch, uint8_t* u, uint8_t* v, uint32_t c_pitch, uint32_t c_step,
                       uint32_t width, uint32_t height, uint32_t r_q10, uint32_t b_q10);
// The same over an I420 picture of width x height.
void apply_colour_cast_i420(std::vector<uint8_t>& pic, uint32_t width, uint32_t height, uint32_t r_q10, uint32_t b_q10);

class TexturedScene {
 public:
  // Writes the I420 picture of frame `frame` at width x height (even
  // sizes; chroma planes of width / 2 by height / 2) into out.
  void render(uint32_t width, uint32_t height, uint64_t frame, std::vector<uint8_t>& out);
  // The same picture as NV12: the luma rows at y, the interleaved chroma
  // rows at uv, both `pitch` bytes apart (at least width).
  void render_nv12(uint32_t width, uint32_t height, uint64_t frame, uint8_t* y, uint8_t* uv, uint32_t pitch);

  // Brightness of the light the camera gets against the drawn picture, Q10
  // (1024: as drawn): the scene's EV and the sensor's exposure move it.
  void set_luma_gain(uint32_t q10) { luma_gain_q10_ = q10; }
  // The light's colour cast against the white balance (apply_colour_cast).
  void set_colour_cast(uint32_t r_q10, uint32_t b_q10) {
    cast_r_q10_ = r_q10;
    cast_b_q10_ = b_q10;
  }
  // The camera's shake: the view moved by (dx, dy) luma pixels from where
  // the pan has it, up to the shake's room beyond the pan's ends (a larger
  // shake stops there).
  void set_shift(int32_t dx, int32_t dy) {
    shift_x_ = dx;
    shift_y_ = dy;
  }

  // Pan of the window over the world, luma pixels each way.
  static constexpr uint32_t kPanX = 192, kPanY = 96;
  // The world's room for a shake beyond the pan's ends, luma pixels each way.
  static constexpr uint32_t kShakeX = 160, kShakeY = 96;
  // The crossing object, luma pixels (a quarter of the picture at most).
  static constexpr uint32_t kObjW = 256, kObjH = 192;

  // The world of a picture size: laid out once in a process (about 50 ms
  // at 1080p) and shared by every scene of that size from then on.
  struct World;

 private:
  // Where the frame's view lies in the world and the object in the
  // picture.
  struct Place {
    uint32_t px, py, ox, oy;
  };
  void use(uint32_t width, uint32_t height);
  Place place(uint64_t frame) const;
  // Luma row r of the frame (width bytes), before the luma gain.
  void luma_row(uint64_t frame, uint32_t r, const Place& at, uint8_t* dst) const;
  // Chroma row r of the frame, interleaved (width bytes).
  void chroma_row(uint64_t frame, uint32_t r, const Place& at, uint8_t* dst) const;
  // Draws the frame: the luma rows at y (y_pitch apart), the chroma rows
  // c_pitch apart, interleaved at u (NV12) or apart at u and v (I420).
  void draw(uint64_t frame, uint8_t* y, uint32_t y_pitch, uint8_t* u, uint8_t* v, uint32_t c_pitch, bool nv12);
  std::shared_ptr<const World> world_;
  uint32_t luma_gain_q10_ = 1024;
  uint32_t cast_r_q10_ = 1024, cast_b_q10_ = 1024;
  int32_t shift_x_ = 0, shift_y_ = 0;
  // An I420 picture's chroma row as it is put together (kept from one
  // picture to the next).
  std::vector<uint8_t> row_c_;
};

}  // namespace dsp
