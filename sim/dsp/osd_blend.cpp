// The OSD blend of the simulated DSP (see the header).
#include "sim/dsp/osd_blend.h"

#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

// Takes overlay commands, keeps the areas they describe, and mixes those areas into I420 pictures.
// A blend command is decoded into areas, checked against DSP memory and stored for one video
// stream or one kind of still; an insert command sets a single opaque strip. Only addresses are
// stored, so the overlay's pixels are read from memory when a picture is mixed. The apply calls
// then work in place on the caller's picture, clipping at its right and bottom edges.
uint8_t mix(uint32_t alpha, uint32_t picture, uint32_t overlay) {
  return uint8_t((alpha * picture + (255u - alpha) * overlay + 127u) / 255u);
}

// Area i of an OSD blend block.
BlendArea area_of(const dsp_osd_blend_rec& f, unsigned i) {
  BlendArea a;
  if (i == 0) {
    a.enabled = f.enable != 0;
    a.y_addr = f.osd_addr_y;
    a.uv_addr = f.osd_addr_uv;
    a.alpha_addr = f.alpha_addr_y;
    a.alpha_uv_addr = f.alpha_addr_uv;
    a.width = f.osd_width;
    // The first area's pitch: the two bytes after osd_width, which the
    // table keeps unnamed and the firmware fills (0: the width).
    const uint32_t pitch = uint32_t(f.rsv_26[0]) | uint32_t(f.rsv_26[1]) << 8;
    a.pitch = pitch ? pitch : a.width;
    a.height = f.osd_height;
    a.x = f.osd_start_x;
    a.y = f.osd_start_y;
  } else if (i == 1) {
    a.enabled = f.blend_area2_enable != 0;
    a.width = f.blend_area2_width;
    a.pitch = f.blend_area2_pitch;
    a.height = f.blend_area2_height;
    a.x = f.blend_area2_start_x;
    a.y = f.blend_area2_start_y;
    a.y_addr = f.blend_area2_y_addr;
    a.uv_addr = f.blend_area2_uv_addr;
    a.alpha_addr = f.blend_area2_alpha_addr;
  } else {
    a.enabled = f.blend_area3_enable != 0;
    a.width = f.blend_area3_width;
    a.pitch = f.blend_area3_pitch;
    a.height = f.blend_area3_height;
    a.x = f.blend_area3_start_x;
    a.y = f.blend_area3_start_y;
    a.y_addr = f.blend_area3_y_addr;
    a.uv_addr = f.blend_area3_uv_addr;
    a.alpha_addr = f.blend_area3_alpha_addr;
  }
  return a;
}

bool planes_valid(Dsp& d, const BlendArea& a) {
  if (a.width == 0 || a.height == 0 || a.pitch < a.width) return false;
  // Chroma is counted as height / 2 rows here, whatever the target. blend_set asks for the full
  // length again once it knows the layout. An area one row high has no chroma and needs no valid
  // chroma address.
  const size_t luma = size_t(a.pitch) * a.height, chroma = size_t(a.pitch) * (a.height / 2);
  if (!d.mem().valid(a.y_addr, luma) || !d.mem().valid(a.alpha_addr, luma)) return false;
  if (chroma && !d.mem().valid(a.uv_addr, chroma)) return false;
  return a.alpha_uv_addr == 0 || chroma == 0 || d.mem().valid(a.alpha_uv_addr, chroma);
}

}  // namespace

void OsdBlend::attach(Dsp& d) {
  d.add_command(
      DSP_CMD_OSD_BLEND, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_blend(dd, c); }, "OSD blend");
  d.add_command(
      DSP_CMD_OSD_INSERT, Family::Encode, [this](Dsp& dd, const Cmd& c) { cmd_insert(dd, c); }, "OSD insert");
}

void OsdBlend::reset(Dsp&) {
  video_ = {};
  still_ = {};
  insert_ = {};
  records_ = 0;
}

// Drops the same sets as reset, but the record count goes on.
void OsdBlend::on_mode_change(Dsp&, Mode, Mode) {
  video_ = {};
  still_ = {};
  insert_ = {};
}

void OsdBlend::cmd_blend(Dsp& d, const Cmd& c) {
  // Counted before the checks, so refused records are included.
  ++records_;
  const auto f = DSP_FIELDS(c, osd_blend);
  const unsigned stream = f.stream_id, still = f.still_osd;
  // A refused record leaves the sets already stored as they were.
  if (f.chan_id != 0 || stream > 1 || still > 3) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  // Built from empty, so areas of the previous record do not survive in the target.
  BlendSet s;
  for (unsigned i = 0; i < 3; ++i) {
    BlendArea a = area_of(f, i);
    if (!a.enabled) continue;
    if (!planes_valid(d, a)) {
      ++d.mutable_counters().bad_fields;
      // Only this area is dropped; the others of the record still apply.
      continue;
    }
    a.y_addr = DspMem::dsp_addr(a.y_addr);
    a.uv_addr = DspMem::dsp_addr(a.uv_addr);
    a.alpha_addr = DspMem::dsp_addr(a.alpha_addr);
    // 0 means no chroma alpha plane and must stay 0 through the address conversion.
    a.alpha_uv_addr = a.alpha_uv_addr ? DspMem::dsp_addr(a.alpha_uv_addr) : 0;
    s.area[i] = a;
    s.on = true;
  }
  // Looks at the enable fields, not at which areas passed the check. A record whose enabled areas
  // are all invalid therefore switches off its own target only, while one that enables nothing
  // clears every target.
  bool any = false;
  for (unsigned i = 0; i < 3; ++i) any = any || area_of(f, i).enabled;
  if (!any) {
    video_ = {};
    still_ = {};
    return;
  }
  (still != 0 ? still_[still - 1] : video_[stream]) = s;
}

void OsdBlend::cmd_insert(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, osd_insert);
  BlendArea a;
  a.enabled = (f.enable & 1u) != 0;
  a.y_addr = f.y_osd_addr_h264;
  a.uv_addr = f.uv_osd_addr_h264;
  a.width = f.osd_width_h264;
  a.pitch = f.osd_pitch_h264 ? f.osd_pitch_h264 : a.width;
  a.height = f.osd_height_h264;
  // x keeps its default of 0, as the strip starts at the left edge.
  a.y = f.osd_vertical_position_h264;
  if (a.enabled) {
    const size_t luma = size_t(a.pitch) * a.height, chroma = size_t(a.pitch) * (a.height / 2);
    if (a.width == 0 || a.height == 0 || a.pitch < a.width || !d.mem().valid(a.y_addr, luma) ||
        (chroma && !d.mem().valid(a.uv_addr, chroma))) {
      ++d.mutable_counters().bad_fields;
      a.enabled = false;
    }
  }
  a.y_addr = DspMem::dsp_addr(a.y_addr);
  a.uv_addr = DspMem::dsp_addr(a.uv_addr);
  // Stored even when disabled or invalid, so such a command also removes the previous strip.
  insert_ = a;
}

void OsdBlend::apply(Dsp& d, unsigned stream, uint8_t* i420, uint32_t width, uint32_t height) {
  // The strip is copied before the blend areas are mixed, so those areas appear on top of it.
  if (stream == 0 && insert_.enabled) {
    const BlendArea& a = insert_;
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint8_t* sy = d.mem().ptr(a.y_addr, size_t(a.pitch) * a.height);
    // A strip one row high has no chroma rows, so no plane is asked for.
    const uint8_t* suv = a.height >= 2 ? d.mem().ptr(a.uv_addr, size_t(a.pitch) * (a.height / 2)) : nullptr;
    uint8_t* u = i420 + size_t(width) * height;
    uint8_t* v = u + size_t(cw) * ch;
    for (uint32_t r = 0; sy && r < a.height && a.y + r < height; ++r)
      for (uint32_t c = 0; c < a.width && c < width; ++c)
        i420[size_t(a.y + r) * width + c] = sy[size_t(r) * a.pitch + c];
    // Luma and chroma are guarded separately. An odd vertical position rounds down to the chroma
    // row it lies in: 33 goes to row 16.
    for (uint32_t j = 0; suv && j < a.height / 2 && a.y / 2 + j < ch; ++j)
      for (uint32_t k = 0; k < a.width / 2 && k < cw; ++k) {
        u[size_t(a.y / 2 + j) * cw + k] = suv[size_t(j) * a.pitch + 2 * k];
        v[size_t(a.y / 2 + j) * cw + k] = suv[size_t(j) * a.pitch + 2 * k + 1];
      }
  }
  const BlendSet& s = video_[stream & 1];
  if (s.on) blend_set(d, s, false, i420, width, height);
}

void OsdBlend::apply_still(Dsp& d, const BlendSet& s, bool full_chroma, uint8_t* i420, uint32_t width,
                           uint32_t height) {
  // The set comes from the caller, not from still_, so a set copied earlier can be used.
  if (s.on) blend_set(d, s, full_chroma, i420, width, height);
}

void OsdBlend::blend_set(Dsp& d, const BlendSet& s, bool full_chroma, uint8_t* i420, uint32_t width, uint32_t height) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* u = i420 + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  // Each area is mixed into the result of the one before, so where areas overlap the later one
  // lies on top.
  for (const BlendArea& a : s.area) {
    if (!a.enabled) continue;
    const uint32_t rows = full_chroma ? a.height : a.height / 2;  // of the chroma planes
    const size_t luma = size_t(a.pitch) * a.height, chroma = size_t(a.pitch) * rows;
    const uint8_t* oy = d.mem().ptr(a.y_addr, luma);
    const uint8_t* oa = d.mem().ptr(a.alpha_addr, luma);
    // Without luma or alpha the area is skipped entirely; without chroma, below, its luma is still
    // blended and the picture's chroma stays.
    if (!oy || !oa) continue;
    for (uint32_t r = 0; r < a.height && a.y + r < height; ++r) {
      uint8_t* py = i420 + size_t(a.y + r) * width;
      for (uint32_t c = 0; c < a.width && a.x + c < width; ++c) {
        const size_t at = size_t(r) * a.pitch + c;
        // With alpha 128, picture 200 and overlay 100 the sum 38427 / 255 gives 150.
        py[a.x + c] = mix(oa[at], py[a.x + c], oy[at]);
      }
    }
    const uint8_t* ouv = chroma ? d.mem().ptr(a.uv_addr, chroma) : nullptr;
    const uint8_t* oauv = chroma && a.alpha_uv_addr ? d.mem().ptr(a.alpha_uv_addr, chroma) : nullptr;
    if (!ouv) continue;
    const uint32_t cx = a.x / 2, cy = a.y / 2;
    for (uint32_t j = 0; j < a.height / 2 && cy + j < ch; ++j)
      for (uint32_t k = 0; k < a.width / 2 && cx + k < cw; ++k) {
        // The chroma row of the sample, and with 4:2:2 planes the row
        // below it: a value is the rounded mean of the two.
        const size_t at = size_t(full_chroma ? 2 * j : j) * a.pitch + 2 * k;
        // With 4:2:0 planes next is 0, so the value is averaged with itself and comes out
        // unchanged.
        const size_t next = full_chroma ? a.pitch : 0;
        auto two = [&](const uint8_t* pl, size_t i) { return (uint32_t(pl[i]) + pl[i + next] + 1) / 2; };
        uint32_t au = 0, av = 0;
        if (oauv) {
          au = two(oauv, at);
          av = two(oauv, at + 1);
        } else {
          // The halved loop bounds keep the 2x2 luma block inside the area, even with an odd width
          // or height. Alphas 255, 255, 0, 0 give 512 / 4 = 128.
          const size_t l = size_t(2 * j) * a.pitch + 2 * k;
          au = av = (uint32_t(oa[l]) + oa[l + 1] + oa[l + a.pitch] + oa[l + a.pitch + 1] + 2) / 4;
        }
        const size_t p = size_t(cy + j) * cw + cx + k;
        u[p] = mix(au, u[p], two(ouv, at));
        v[p] = mix(av, v[p], two(ouv, at + 1));
      }
  }
}

}  // namespace dsp
