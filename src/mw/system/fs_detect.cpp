// Face-detection work frames and the detection calls (see fs_detect.h).
#include "src/mw/system/fs_detect.h"

#include <cstring>

#include "src/base/app_log.h"

static_assert(sizeof(fs_result) == FS_RESULT_BYTES, "the face result is 784 bytes");

namespace {

const fs_detect_engines* g_engines;

// The units (16-bit) written of each group across, in order.
constexpr uint8_t kThirdUnits[] = {0, 3, 6, 9};                                                    // group of 12
constexpr uint8_t kNineFourUnits[] = {0, 2, 4, 6, 9, 11, 13, 15, 18, 20, 22, 24, 27, 29, 31, 33};  // group of 36

// Writes the selected units of one source row; the bytes written.
uint32_t pick_units(const uint8_t* src, uint32_t width, uint8_t* dst, const uint8_t* units, uint32_t n_units,
                    uint32_t group_bytes) {
  uint32_t out = 0;
  for (uint32_t g = 0; g < width; g += group_bytes) {
    for (uint32_t k = 0; k < n_units; ++k) {
      const uint32_t at = g + units[k] * 2u;
      if (at + 2u > width) break;  // a partial last group: nothing beyond the row
      std::memcpy(dst + out, src + at, 2);
      out += 2;
    }
  }
  return out;
}

// The bytes from the end of the used part of a row to the next row (the
// rest of the pitch rounded down to even).
uint32_t rest_of_pitch(uint32_t pitch, uint32_t width) { return pitch > width ? (pitch - width) & ~1u : 0; }

// A row of the four-to-three reduction that is dropped: r counts the rows
// left, the top row having r = rows.
bool dropped(uint32_t r, uint32_t rows) { return r != rows && r % 4u == 2u; }

}  // namespace

extern "C" {

int FS_Scale_Plane(const uint8_t* src, uint8_t* dst, const fs_scale_desc* d) {
  const uint32_t mode = static_cast<uint32_t>(d->h_factor) * d->v_factor;
  if (mode != 1 && mode != 2 && mode != 3 && mode != 4 && mode != 6) {
    app_dbg_printf(APP_DBG_FACE, "unsupport scale mode");
    return 0;
  }
  const uint32_t pitch = d->src_pitch, width = d->src_width, rows = d->src_rows;
  const uint32_t gap = d->dst_gap & ~3u;
  for (uint32_t r = rows; r > 0; --r) {
    switch (mode) {
      case 1:
        std::memcpy(dst, src, width);
        src += pitch & ~1u;
        dst += FS_WORK_PITCH;
        break;
      case 3:
        if (!dropped(r, rows)) {
          std::memcpy(dst, src, width);
          dst += FS_WORK_PITCH;
        }
        src += FS_WORK_PITCH;
        break;
      case 2:
        dst += pick_units(src, width, dst, kThirdUnits, sizeof kThirdUnits, 24) + gap;
        src += width + rest_of_pitch(pitch, width);
        break;
      case 4:
        dst += pick_units(src, width, dst, kNineFourUnits, sizeof kNineFourUnits, 72);
        src += width + rest_of_pitch(pitch, width);
        break;
      default:  // 6
        if (dropped(r, rows)) {
          src += pitch & ~1u;
        } else {
          dst += pick_units(src, width, dst, kThirdUnits, sizeof kThirdUnits, 24) + gap;
          src += width + rest_of_pitch(pitch, width);
        }
        break;
    }
  }
  return 0;
}

void fs_detect_set_engines(const fs_detect_engines* engines) { g_engines = engines; }

int FS_Face_Detect(fs_frame_rec frame, fs_result* result, uint32_t* addr_out) {
  if (g_engines != nullptr && g_engines->face != nullptr) g_engines->face(frame, result, addr_out);
  return 0;
}

int FS_Smile_Detect(uint32_t size, uint32_t addr, fs_result faces, fs_result* smile) {
  if (g_engines != nullptr && g_engines->smile != nullptr) g_engines->smile(size, addr, faces, smile);
  return 0;
}

}  // extern "C"
