// The FPN buffer module: map buffers, mask packing and the conversion of an
// FPN set into the DSP's map (see fpn_ia.h).
#include "src/img/filter/fpn_ia.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"

namespace {

// State shared by the functions below. The map pointers are borrowed: FPN_OP_SET_MAPS copies the
// addresses, not the pixels, so a registered buffer must outlive its entry here and in the core.
struct FpnIaState {
  uint32_t debug = 0;
  uint8_t* maps[FPN_IA_MODES] = {};
  fpn_reload_fn reload = nullptr;
};
FpnIaState g_ia;

// Indexed by FPN mode, so the order must follow the mode numbers 0 to 4.
const char* const kModeNames[FPN_IA_MODES] = {"1x", "2x", "4x", "custom 1", "custom 2"};

// Does nothing until the debug flag is set. The text is formatted into a fixed line first, so
// vsnprintf cuts a longer message at 1,023 characters.
__attribute__((format(printf, 1, 2))) void ia_dbg(const char* fmt, ...) {
  if (g_ia.debug == 0) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  printk("[FPN-IA] %s", line);
}

// Rows are padded to a multiple of 256 bits, that is 32 bytes: 1000 becomes 1024, and 256 stays
// 256.
uint32_t round256(uint32_t x) { return (x + 255u) & ~255u; }

// The geometry of an FPN mode: its sensor configuration is mode + 1.
bool mode_geometry(uint32_t mode, uint8_t geo[24], uint32_t* w, uint32_t* h) {
  // The range check comes first, so a bad mode never reaches the sensor driver. On failure w and h
  // are left untouched.
  if (mode >= FPN_IA_MODES || sensor_get_geometry(mode + 1, geo) != 0) return false;
  *w = load_le32(geo + 8);
  *h = load_le32(geo + 12);
  return true;
}

// The header sits just below the map, so the offset counts from map - 256. The pointer must be one
// that the allocator below handed out, or at least have 256 readable bytes before it.
uint32_t header_word(const uint8_t* map, uint32_t off) { return load_le32(map - FPN_MAP_HEADER + off); }
void set_header_word(uint8_t* map, uint32_t off, uint32_t v) { store_le32(map - FPN_MAP_HEADER + off, v); }

// The packed mask's bit stream into rows of `width` pixels: the row buffer
// is handed to `row` each time a row is complete. Counts decoded bytes (the
// stream's whole bytes) and bad pixels.
template <typename RowFn>
void unpack_rows(const uint8_t* packed, uint32_t len, uint32_t width, uint8_t* rowbuf, uint32_t* bytes, uint32_t* bad,
                 RowFn row) {
  // The stream is a list of good-pixel run lengths, each followed by one bad pixel, except that
  // 255 and the last byte carry no bad pixel. With width 8, the bytes 3, 4 skip three pixels, mark
  // pixel 3, skip four more and deliver one row holding 0x08. Width must not be zero, or the run
  // loop would make no progress.
  uint64_t bits = 0;
  uint32_t x = 0, r = 0, nbad = 0;
  const uint32_t row_bytes = (width + 7u) / 8u;
  std::memset(rowbuf, 0, row_bytes);
  auto zeros = [&](uint32_t n) {
    bits += n;
    while (n > 0) {
      // A run may cross row ends, so it is taken in pieces that stop at the row's last pixel. Good
      // pixels need no write because the row buffer is cleared beforehand.
      const uint32_t take = n < width - x ? n : width - x;
      x += take;
      n -= take;
      if (x == width) {
        row(r++, rowbuf);
        std::memset(rowbuf, 0, row_bytes);
        x = 0;
      }
    }
  };
  for (uint32_t i = 0; i < len; ++i) {
    const uint32_t v = packed[i];
    zeros(v);
    // 255 means the run goes on in the next byte: 300 good pixels and a bad one are stored as 255,
    // 45. The last byte only closes the stream, so marking a pixel after it would add one that the
    // mask never had.
    if (v == 255u || i + 1 == len) continue;
    rowbuf[x / 8] = static_cast<uint8_t>(rowbuf[x / 8] | (1u << (x % 8)));
    ++nbad;
    ++bits;
    if (++x == width) {
      row(r++, rowbuf);
      std::memset(rowbuf, 0, row_bytes);
      x = 0;
    }
  }
  *bytes = static_cast<uint32_t>(bits / 8);
  *bad = nbad;
}

// Turns two mask bits into two four-bit pixels, the lower bit into the low nibble. Mask value 0x09
// gives 0x0f for its first pair and 0xf0 for its second.
constexpr uint8_t kNibbles[4] = {0x00, 0x0f, 0xf0, 0xff};

int conv_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns -1 whether or not debug is on, so a check can report and leave in one statement.
int conv_fail(const char* fmt, ...) {
  if (g_ia.debug != 0) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    printk("[FPN-IA] %s", line);
  }
  return -1;
}

// A column record (bad column or complex column) that fits the geometry:
// valid word 1, its mark, width and height the geometry's.
bool column_record_ok(const uint8_t* rec, uint32_t mark, const char* what, uint32_t w, uint32_t h) {
  // Nothing here aborts a conversion: a false result makes the caller leave this record out and
  // carry on with the bad-pixel mask.
  if (load_le32(rec + 4) != 1) {
    conv_fail("[HW-CONV] %s: page record is not valid", what);
    return false;
  }
  if (load_le32(rec) != mark) {
    conv_fail("[HW-CONV] %s: page magic number error", what);
    return false;
  }
  const uint32_t rw = load_le32(rec + 12), rh = load_le32(rec + 16);
  if (rw != w) {
    conv_fail("[HW-CONV] %s: page width(%u) != sensor driver reported width(%u)", what, static_cast<unsigned>(rw),
              static_cast<unsigned>(w));
    return false;
  }
  if (rh != h) {
    conv_fail("[HW-CONV] %s: page height(%u) != sensor driver reported height(%u)", what, static_cast<unsigned>(rh),
              static_cast<unsigned>(h));
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int img_fpn_set_debug(uint32_t flag) {
  g_ia.debug = flag != 0 ? 1 : 0;
  return 0;
}

uint8_t* img_fpn_active_map(uint32_t mode) { return mode < FPN_IA_MODES ? g_ia.maps[mode] : nullptr; }

// Only the value 1 selects four bits; other values give the one-bit size. For a 1000 x 10 geometry
// the rows take 128 bytes and the map 1,280, or 512 and 5,120 at four bits.
int img_fpn_map_size(uint32_t mode, uint32_t four_bit, uint32_t* size) {
  uint8_t geo[24];
  uint32_t w = 0, h = 0;
  if (size == nullptr || !mode_geometry(mode, geo, &w, &h)) return -1;
  *size = round256(four_bit == 1 ? 4u * w : w) / 8u * h;
  return 0;
}

int _img_fpn_buffer_allocate_wrapper(uint8_t** map, uint32_t size) {
  // Without this bound, adding the header could wrap the 32-bit size and yield a block far smaller
  // than asked for.
  if (map == nullptr || size > 0xffffffffu - FPN_MAP_HEADER) return -1;
  void* aligned = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&aligned, &raw, size + FPN_MAP_HEADER, 32, ALIGN_BUF_POOL_GENERAL) != 0) return -1;
  uint8_t* block = static_cast<uint8_t*>(aligned);
  // Clearing leaves the content mark at zero, so the core refuses the map until a conversion has
  // filled it. As the header is 256 bytes, the map keeps the block's 32-byte alignment.
  std::memset(block, 0, size + FPN_MAP_HEADER);
  store_le32(block, FPN_ALLOC_MARK);
  store_le32(block + 8, size);
  *map = block + FPN_MAP_HEADER;
  ia_dbg(" buf=0x%08X, raw_buf=0x%08X, size=%u", static_cast<unsigned>(dram_bus(block)),
         static_cast<unsigned>(dram_bus(*map)), static_cast<unsigned>(size));
  return 0;
}

// Pixels are read from bit 0 upwards. Mask byte 0x08 packs to 3, 4 and byte 0x80 to 7, 0. With a
// NULL out and limit 0 the same pass just measures the packed size.
int img_fpn_map_compress(const uint8_t* mask, uint32_t bytes, uint8_t* out, uint32_t limit, uint32_t* packed,
                         uint32_t* bad) {
  uint32_t n = 0, nbad = 0, run = 0;
  int result = 0;
  auto emit = [&](uint32_t v) {
    if (limit != 0 && n >= limit) {
      printk_color(1, "[FPN-IA] compression exceed limitation");
      result = -1;
      return false;
    }
    if (out != nullptr) out[n] = static_cast<uint8_t>(v);
    ++n;
    return true;
  };
  if (mask == nullptr) {
    result = -1;
  } else {
    for (uint32_t i = 0; i < bytes && result == 0; ++i) {
      const uint8_t b = mask[i];
      for (unsigned k = 0; k < 8; ++k) {
        if ((b >> k) & 1u) {
          // This leaves the bit loop only; the result set by emit then ends the byte loop.
          if (!emit(run)) break;
          run = 0;
          ++nbad;
        } else if (++run == 255u) {
          // Flushing at 255 keeps a run within one byte. A bad pixel right after 255 good ones is
          // therefore stored as 255, 0.
          if (!emit(255u)) break;
          run = 0;
        }
      }
    }
    // The closing run is written even when it is zero, because both decoders treat the final byte
    // as having no bad pixel behind it.
    if (result == 0) emit(run);
  }
  // Both counts are stored on failure too, and then cover just the part handled before the stop.
  if (packed != nullptr) *packed = n;
  if (bad != nullptr) *bad = nbad;
  return result;
}

// Reverses the packing: 3, 4 gives back byte 0x08. Bits that do not fill a last whole byte are not
// written or counted.
int img_fpn_map_decompress(const uint8_t* packed, uint32_t bytes, uint8_t* out, uint32_t capacity, uint32_t* unpacked,
                           uint32_t* bad) {
  uint32_t n = 0, nbad = 0, fill = 0;
  uint8_t cur = 0;
  int result = 0;
  auto bit = [&](uint32_t v) {
    cur = static_cast<uint8_t>(cur | (v << fill));
    if (++fill < 8) return true;
    // Capacity is tested when a byte is complete, before it is stored, so out is never written
    // past its end.
    if (n >= capacity) {
      printk_color(1, "[FPN-IA] decompression exceed limitation");
      result = -1;
      return false;
    }
    out[n++] = cur;
    cur = 0;
    fill = 0;
    return true;
  };
  if (packed == nullptr || out == nullptr) {
    result = -1;
  } else {
    for (uint32_t i = 0; i < bytes && result == 0; ++i) {
      const uint32_t v = packed[i];
      for (uint32_t k = 0; k < v; ++k) {
        // A whole byte of good pixels at once while aligned.
        if (fill == 0 && v - k >= 8) {
          if (n >= capacity) {
            printk_color(1, "[FPN-IA] decompression exceed limitation");
            result = -1;
            break;
          }
          out[n++] = 0;
          // The loop's own increment adds the eighth pixel.
          k += 7;
          continue;
        }
        if (!bit(0)) break;
      }
      if (result != 0 || v == 255u || i + 1 == bytes) continue;
      if (!bit(1)) break;
      ++nbad;
    }
  }
  if (unpacked != nullptr) *unpacked = n;
  if (bad != nullptr) *bad = nbad;
  return result;
}

int img_fpn_hw_conv(uint8_t* map, const uint8_t* bp, const uint8_t* bc, const uint8_t* cc) {
  // The NULL test must precede the mark test, which reads memory below the map. A map without the
  // allocation mark is refused because its size word could not be relied on.
  if (map == nullptr) return conv_fail("[HW-CONV] Buffer can't be NULL");
  if (header_word(map, 0) != FPN_ALLOC_MARK)
    return conv_fail("[HW-CONV] use _img_fpn_buffer_allocate_wrapper() to allocate memory");
  if (bp == nullptr) return conv_fail("[HW-CONV] Badpixel: page pointer can't be NULL");
  if (load_le32(bp + 4) != 1) return conv_fail("[HW-CONV] Badpixel: no calibration data (page record not valid)");
  if (load_le32(bp) != FPN_BADPIXEL_MARK) return conv_fail("[HW-CONV] Badpixel: page magic number error");
  const uint32_t mode = load_le32(bp + 16);
  // The mode later indexes kModeNames and picks the geometry, so it is bounded before either use.
  if (mode > 4) return conv_fail("[HW-CONV] Badpixel: page's fpn_mode=%u error", static_cast<unsigned>(mode));
  uint8_t geo[24];
  uint32_t w = 0, h = 0;
  if (!mode_geometry(mode, geo, &w, &h))
    return conv_fail("[HW-CONV] Badpixel: sensor didn't report geometry information");
  const uint32_t rw = load_le32(bp + 20), rh = load_le32(bp + 24);
  if (rw != w)
    return conv_fail("[HW-CONV] Badpixel: page width(%u) != sensor driver reported width(%u)",
                     static_cast<unsigned>(rw), static_cast<unsigned>(w));
  if (rh != h)
    return conv_fail("[HW-CONV] Badpixel: page height(%u) != sensor driver reported height(%u)",
                     static_cast<unsigned>(rh), static_cast<unsigned>(h));
  // A row is unpacked into a buffer of 8,192 pixels.
  if (w == 0 || w > 8u * FPN_ROW_BUFFER)
    return conv_fail("[HW-CONV] Badpixel: page width(%u) exceeds the row buffer", static_cast<unsigned>(w));
  // The map is written at its pitch: the buffer must hold pitch x height.
  const uint32_t size = header_word(map, 8);
  // For w = 1000 these are 128 and 512 bytes. The core computes the same pitch from the
  // calibration width, so the two formulas must change together.
  const uint32_t pitch1 = round256(w) / 8u, pitch4 = round256(4u * w) / 8u;
  if (size < static_cast<uint64_t>(pitch1) * h)
    return conv_fail("[HW-CONV] Buffer: the assigned buffer size is too small to decompress");

  // One bit a pixel is the starting assumption; a usable complex-column record changes this word
  // below. The core reads it to choose the enable code and the pitch.
  set_header_word(map, 12, FPN_MAP_ONE_BIT);
  set_header_word(map, 44, dram_bus(bp));
  set_header_word(map, 48, bc != nullptr ? dram_bus(bc) : 0);
  set_header_word(map, 52, cc != nullptr ? dram_bus(cc) : 0);

  bool four = false;
  // An absent or rejected complex-column record is no error: the map is then built at one bit a
  // pixel.
  if (cc != nullptr && column_record_ok(cc, FPN_COMPLEX_MARK, "Complex column", w, h)) {
    if (size < static_cast<uint64_t>(pitch4) * h)
      return conv_fail("[HW-CONV] Complex column: the assigned buffer size is too small to decompress");
    four = true;
    set_header_word(map, 12, FPN_MAP_FOUR_BITS);
    // The record holds two row patterns of w / 2 bytes. Even rows take the first and odd rows the
    // second, which fills the map before the bad pixels are merged in.
    for (uint32_t r = 0; r < h; ++r) std::memcpy(map + size_t(r) * pitch4, cc + 64 + (r & 1u) * (w / 2u), w / 2u);
    set_header_word(map, 4, FPN_DATA_MARK);
  }

  uint8_t rowbuf[FPN_ROW_BUFFER];
  uint32_t decoded = 0, nbad = 0;
  const uint32_t packed = load_le32(bp + 12);
  unpack_rows(bp + 64, packed, w, rowbuf, &decoded, &nbad, [&](uint32_t r, const uint8_t* row) {
    // The size checks cover h rows, so extra rows in the stream are dropped here. Their pixels
    // still count in decoded, which lets the comparison below notice them.
    if (r >= h) return;
    if (!four) {
      std::memcpy(map + size_t(r) * pitch1, row, w / 8u);
      // Copies the last partial byte. With w = 12 one whole byte is copied above and pixels 8 to
      // 11 come from row[1].
      if (w % 8u != 0) map[size_t(r) * pitch1 + w / 8u] = row[w / 8u];
      return;
    }
    uint8_t* dst = map + size_t(r) * pitch4;
    for (uint32_t i = 0; i < (w + 7u) / 8u; ++i) {
      const uint8_t b = row[i];
      // OR keeps the column pattern already in the row. Each mask byte spreads over four map
      // bytes, and the second condition stops at the row's last pixel pair.
      for (unsigned k = 0; k < 4 && 4u * i + k < (w + 1u) / 2u; ++k) dst[4u * i + k] |= kNibbles[(b >> (2 * k)) & 3u];
    }
  });
  const uint32_t mask_size = load_le32(bp + 8);
  // Word 8 of the record gives the mask's size before packing, so a cut or damaged stream shows up
  // as a different byte count.
  if (decoded != mask_size) {
    printk_color(1, "[FPN] decompressed map size %u != original map size %u !!", static_cast<unsigned>(decoded),
                 static_cast<unsigned>(mask_size));
    return -1;
  }
  ia_dbg("unpacked %s badpixel mask, packed size:%u size:%u", kModeNames[mode], static_cast<unsigned>(packed),
         static_cast<unsigned>(decoded));
  set_header_word(map, 16, mode);
  // The 24 geometry bytes fill offsets 20 to 43 and end right before the record addresses at 44.
  std::memcpy(map - FPN_MAP_HEADER + 20, geo, sizeof geo);
  set_header_word(map, 4, FPN_DATA_MARK);

  // Columns are merged after the mask because one-bit rows are copied over the map and would erase
  // earlier marks. A rejected record leaves the result at 0.
  if (bc != nullptr && column_record_ok(bc, FPN_BADCOLUMN_MARK, "Bad column", w, h)) {
    const uint32_t count = load_le32(bc + 20);
    for (uint32_t i = 0; i < count && i < 255u; ++i) {
      const uint32_t c = load_le16(bc + 64 + 2 * i);
      // A column outside the geometry is no column of the map.
      if (c >= w) continue;
      for (uint32_t r = 0; r < h; ++r) {
        // Column 10 sets bit 2 of byte 1 in a one-bit row, or the low nibble of byte 5 in a
        // four-bit row.
        if (four)
          map[size_t(r) * pitch4 + c / 2u] |= (c & 1u) != 0 ? 0xf0 : 0x0f;
        else
          map[size_t(r) * pitch1 + c / 8u] |= static_cast<uint8_t>(1u << (c % 8u));
      }
      ia_dbg("Mark line #%u as bad column", static_cast<unsigned>(c));
    }
  }
  return 0;
}

// Unpacks a record and forwards it, returning the callee's result. Operations that need a record
// answer -1 to NULL; callback, send and debug read NULL as the value 0, and an unknown operation
// gives -1.
int img_fpn_cmd(uintptr_t op, uintptr_t rec) {
  void* r = reinterpret_cast<void*>(rec);
  switch (op) {
    case FPN_OP_MAP_SIZE: {
      const fpn_size_rec* s = static_cast<const fpn_size_rec*>(r);
      return s != nullptr ? img_fpn_map_size(s->mode, s->four_bit, s->size) : -1;
    }
    case FPN_OP_ALLOC: {
      const fpn_alloc_rec* a = static_cast<const fpn_alloc_rec*>(r);
      return a != nullptr ? _img_fpn_buffer_allocate_wrapper(a->map, a->size) : -1;
    }
    case FPN_OP_COMPRESS: {
      const fpn_pack_rec* p = static_cast<const fpn_pack_rec*>(r);
      return p != nullptr ? img_fpn_map_compress(p->in, p->in_bytes, p->out, p->limit, p->out_size, p->bad) : -1;
    }
    case FPN_OP_DECOMPRESS: {
      const fpn_pack_rec* p = static_cast<const fpn_pack_rec*>(r);
      return p != nullptr ? img_fpn_map_decompress(p->in, p->in_bytes, p->out, p->limit, p->out_size, p->bad) : -1;
    }
    case FPN_OP_HW_CONV: {
      const fpn_conv_rec* c = static_cast<const fpn_conv_rec*>(r);
      return c != nullptr ? img_fpn_hw_conv(c->map, c->badpixel, c->badcolumn, c->complex) : -1;
    }
    case FPN_OP_SET_CALLBACK:
      // A NULL record unregisters the callback, after which FPN_OP_CALLBACK returns -1.
      g_ia.reload = r != nullptr ? static_cast<const fpn_callback_rec*>(r)->fn : nullptr;
      return 0;
    case FPN_OP_CALLBACK: {
      if (g_ia.reload == nullptr) {
        ia_dbg("callback function is not registered");
        return -1;
      }
      const uint32_t arg = r != nullptr ? load_le32(r) : 0;
      return g_ia.reload(arg);
    }
    case FPN_OP_SET_MAPS: {
      const fpn_maps_rec* m = static_cast<const fpn_maps_rec*>(r);
      if (m == nullptr) return -1;
      // All five entries are replaced at once, so a mode left NULL loses its map. The core gets
      // the same list below; without that it would go on building commands from the old buffers.
      for (unsigned i = 0; i < FPN_IA_MODES; ++i) g_ia.maps[i] = m->map[i];
      ia_dbg("1x=0x%08X, 2x=0x%08X, 4x=0x%08X, custom1=0x%08X, custom2=0x%08X",
             static_cast<unsigned>(dram_bus(m->map[0])), static_cast<unsigned>(dram_bus(m->map[1])),
             static_cast<unsigned>(dram_bus(m->map[2])), static_cast<unsigned>(dram_bus(m->map[3])),
             static_cast<unsigned>(dram_bus(m->map[4])));
      return img_fpn_core_set_buffers(g_ia.maps);
    }
    // NULL or 0 sends the video pipe's command, any other value the still pipe's.
    case FPN_OP_SEND: return img_fpn_core_send(r != nullptr ? load_le32(r) : 0);
    case FPN_OP_DEBUG: {
      const uint32_t flag = r != nullptr ? load_le32(r) : 0;
      // Module and core keep separate debug flags, and this operation sets both alike.
      img_fpn_set_debug(flag);
      return img_fpn_core_set_debug(flag);
    }
    case FPN_OP_MODE_TABLE:
      // The record must hold five entries. The core takes only their binning codes and keeps its
      // own mode and sensor mode columns.
      return r != nullptr ? img_fpn_core_set_mode_table(static_cast<const fpn_mode_entry*>(r)) : -1;
    default: return -1;
  }
}

void img_fpn_reset(void) {
  // Clears pointers and flags only; no map buffer is returned to the pool.
  g_ia = FpnIaState{};
  img_fpn_core_reset();
}

}  // extern "C"
