// The EXIF demuxer's walk of one file (no kernel calls: the module around
// it takes the cache and the mutex, the fuzz target calls it directly).
#include <cstring>
#include <initializer_list>

#include "src/base/printk.h"
#include "src/mw/formats/exif/exif_tags.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/formats/exif/jpeg_std_tables.h"

namespace {

// A bounded reader of the source stream through a cache: a read at or past
// the end of the file gives 0 and marks the reader failed.
struct Rd {
  // eof is never cleared once set, so a run of reads can be made first and the flag checked
  // afterwards. io_error is set besides it when the stream itself failed, which lets
  // exifdemux_parse_with leave the file open to another parse. A failed u8() does not advance pos,
  // so a loop waiting for pos to grow must test eof as well.
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  uint64_t size;
  uint64_t pos;
  uint8_t* cache;
  uint64_t cstart;
  uint32_t clen;
  bool eof;
  bool io_error;
  bool little;

  uint32_t u8() {
    if (pos >= size) {
      eof = true;
      return 0;
    }
    if (pos < cstart || pos >= cstart + clen) {
      // The window starts on a multiple of the cache size, which must therefore be a power of two:
      // pos 5000 loads the file from 4096 and takes cache[904]. clen is 0 during the refill, so a
      // failed one leaves no stale bytes in use.
      cstart = pos & ~uint64_t(EXIFDEMUX_CACHE_SIZE - 1);
      clen = 0;
      if (s->seek(h, static_cast<int64_t>(cstart), 0) < 0) {
        io_error = eof = true;
        return 0;
      }
      const uint64_t want =
          size - cstart < uint64_t{EXIFDEMUX_CACHE_SIZE} ? size - cstart : uint64_t{EXIFDEMUX_CACHE_SIZE};
      const int r = s->read(h, static_cast<uint32_t>(want), cache);
      if (r <= 0 || pos >= cstart + static_cast<uint32_t>(r)) {
        io_error = eof = true;
        return 0;
      }
      clen = static_cast<uint32_t>(r);
    }
    return cache[pos++ - cstart];
  }
  uint32_t be16() {
    // The first byte is held in a variable because the language does not fix the order of two u8()
    // calls within one expression.
    const uint32_t a = u8();
    return a << 8 | u8();
  }
  uint32_t be32() {
    const uint32_t a = be16();
    return a << 16 | be16();
  }
  uint32_t o16() {
    // The o readers follow the TIFF byte order, the be readers that of JPEG markers. The bytes 2a
    // 00 give 42 here when little is set and 0x2a00 otherwise.
    if (!little) return be16();
    const uint32_t a = u8();
    return a | u8() << 8;
  }
  uint32_t o32() {
    if (!little) return be32();
    const uint32_t a = o16();
    return a | o16() << 16;
  }
  void seek(uint64_t p) {
    pos = p;
    if (p > size) eof = true;
  }
  void read(void* dst, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(u8());
  }
};

// Bytes per value of a TIFF type. An unknown type gives 0, so its entry has no bytes, and
// copy_value and rational refuse it as too short.
uint32_t unit(uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

void name_text(const exif_image_t* im, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; i + 1 < n && i < EXIF_NAME_UNITS && im->file_name[i]; ++i) out[i] = static_cast<char>(im->file_name[i]);
  out[i] = 0;
}

// The TIFF structure of an APP1 or MPF segment: offsets count from base
// and everything must lie before end.
struct Tiff {
  uint64_t base, end;
  // The first test keeps end - (base + off) from going below zero. With base 12 and end 100,
  // offset 80 has room for 8 bytes, while offset 90 is refused.
  bool inside(uint64_t off, uint64_t n) const { return base + off <= end && n <= end - (base + off); }
};

struct Entry {
  uint32_t tag, type, count, value;
  uint64_t field;  // file position of the value field
  uint64_t bytes;  // count x unit (64 bits: no wrap)
  // File position of the value bytes, or 0 when they do not lie inside.
  uint64_t data(const Tiff& t) const {
    // Values of up to 4 bytes sit in the entry itself, larger ones at an offset from base. 0 can
    // stand for a refused value because the file's SOI is at that position.
    if (bytes <= 4) return field;
    return t.inside(value, bytes) ? t.base + value : 0;
  }
};

Entry get_entry(Rd& r) {
  Entry e{};
  e.tag = r.o16();
  e.type = r.o16();
  e.count = r.o32();
  e.field = r.pos;
  // BYTE values are packed with the first on top in either byte order, so 2, 3, 0, 0 gives
  // 0x02030000. A single SHORT fills the first two bytes of the field and the other two are passed
  // over; otherwise the first SHORT lands in the upper half.
  if (e.type == 1) {
    e.value = r.be32();
  } else if (e.type == 3 && e.count == 1) {
    e.value = r.o16();
    r.o16();
  } else if (e.type == 3) {
    const uint32_t first = r.o16();
    e.value = first << 16 | r.o16();
  } else {
    e.value = r.o32();
  }
  e.bytes = static_cast<uint64_t>(e.count) * unit(e.type);
  return e;
}

// Entries of the IFD at off; false when the IFD does not lie inside. next
// gets the next-IFD offset.
template <class F>
bool walk_ifd(Rd& r, const Tiff& t, uint32_t off, uint32_t* next, F&& each) {
  // The whole table is checked before an entry is read: 2 bytes of count, 12 for each entry and 4
  // for the next-IFD offset. An IFD at offset 8 with 11 entries has that last offset at 142. next
  // is not written when a check fails.
  if (!t.inside(off, 2)) return false;
  r.seek(t.base + off);
  const uint32_t n = r.o16();
  if (!t.inside(uint64_t(off) + 2, uint64_t(n) * 12 + 4)) return false;
  for (uint32_t i = 0; i < n && !r.eof; ++i) {
    // The callback may move the reader to a value elsewhere, so each entry is sought anew, and so
    // is the next-IFD offset after the loop.
    r.seek(t.base + off + 2 + 12 * i);
    const Entry e = get_entry(r);
    each(e);
  }
  r.seek(t.base + off + 2 + 12 * uint64_t(n));
  const uint32_t nx = r.o32();
  if (next) *next = nx;
  return !r.eof;
}

// Reads a value of n bytes (in the file's order) when it lies inside.
void copy_value(Rd& r, const Tiff& t, const Entry& e, void* dst, uint32_t n) {
  // dst keeps its former content when the entry is too short or its value lies outside. The bytes
  // are not converted, so whoever uses them needs byte_order.
  if (e.bytes < n) return;
  const uint64_t at = e.data(t);
  if (at == 0) return;
  r.seek(at);
  r.read(dst, n);
}

// Takes the first numerator and denominator of the entry and, unlike copy_value, converts them
// from the file's byte order. A refused entry leaves both targets alone.
void rational(Rd& r, const Tiff& t, const Entry& e, uint32_t* num, uint32_t* den) {
  if (e.bytes < 8) return;
  const uint64_t at = e.data(t);
  if (at == 0) return;
  r.seek(at);
  *num = r.o32();
  *den = r.o32();
}

void fmt_exifdemux_get_exif_ifd(Rd& r, const Tiff& t, uint32_t off, exif_image_t* im) {
  exif_image_info_t& x = im->exif;
  // The result of the walk is not used: with a bad IFD the fields keep the zeros set by
  // exifdemux_parse_with, and the parse goes on.
  walk_ifd(r, t, off, nullptr, [&](const Entry& e) {
    switch (e.tag) {
      case EXIF_TAG_EXPOSURE_TIME: rational(r, t, e, &x.exposure_num, &x.exposure_den); break;
      case EXIF_TAG_FNUMBER: rational(r, t, e, &x.fnumber_num, &x.fnumber_den); break;
      case EXIF_TAG_FOCAL_LENGTH: rational(r, t, e, &x.focal_num, &x.focal_den); break;
      case EXIF_TAG_SHUTTER_SPEED_VALUE: {
        uint32_t n = 0, d = 0;
        rational(r, t, e, &n, &d);
        x.shutter_num = static_cast<int32_t>(n);
        x.shutter_den = static_cast<int32_t>(d);
        break;
      }
      case EXIF_TAG_APERTURE_VALUE: rational(r, t, e, &x.aperture_num, &x.aperture_den); break;
      case EXIF_TAG_MAX_APERTURE_VALUE: rational(r, t, e, &x.max_aperture_num, &x.max_aperture_den); break;
      case EXIF_TAG_EXPOSURE_INDEX: rational(r, t, e, &x.exposure_index_num, &x.exposure_index_den); break;
      case EXIF_TAG_EXPOSURE_BIAS_VALUE: {
        uint32_t n = 0, d = 0;
        rational(r, t, e, &n, &d);
        x.bias_num = static_cast<int16_t>(n);
        x.bias_den = static_cast<int16_t>(d);
        break;
      }
      case EXIF_TAG_SUBJECT_DISTANCE: {
        uint32_t n = 0, d = 0;
        rational(r, t, e, &n, &d);
        x.distance_range = static_cast<uint16_t>(n);
        break;
      }
      case EXIF_TAG_EXPOSURE_PROGRAM: x.exposure_program = e.value; break;
      case EXIF_TAG_EXPOSURE_MODE: x.exposure_mode = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_METERING_MODE: x.metering_mode = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_LIGHT_SOURCE: x.light_source = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_COLOR_SPACE: x.color_space = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_SENSING_METHOD: x.sensing_method = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_FLASH: x.flash = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_ISO_SPEED_RATINGS:
      case EXIF_TAG_ISO_SPEED: x.iso = static_cast<uint16_t>(e.value); break;
      case EXIF_TAG_FILE_SOURCE: x.file_source = static_cast<uint16_t>(e.value >> 24 | (e.value >> 8 & 0xff00u)); break;
      case EXIF_TAG_SCENE_TYPE: x.scene_type = static_cast<uint16_t>(e.value >> 24 | (e.value >> 8 & 0xff00u)); break;
      case EXIF_TAG_FLASHPIX_VERSION:
        for (int i = 0; i < 4; ++i) x.flashpix[i] = static_cast<uint8_t>(e.value >> (24 - 8 * i));
        break;
      // A provisional size: the SOF found by fmt_exifdemux_scan_markers replaces it, and
      // exifdemux_parse_with returns to it when the SOF gives 0.
      case EXIF_TAG_PIXEL_X_DIMENSION: im->primary.width = e.value; break;
      case EXIF_TAG_PIXEL_Y_DIMENSION: im->primary.height = e.value; break;
      case EXIF_TAG_MAKER_NOTE:
        // Its length is the entry's bytes (an entry of no known type has
        // none), which lie inside the segment.
        if (e.data(t) != 0) {
          im->makernote_len = static_cast<uint32_t>(e.bytes);
          im->makernote_pos = static_cast<uint32_t>(e.data(t));
        }
        break;
      case EXIF_TAG_DEVICE_SETTING_DESCRIPTION:
        if (e.data(t) != 0) {
          im->dvcset_len = static_cast<uint32_t>(e.bytes);
          im->dvcset_pos = static_cast<uint32_t>(e.data(t));
        }
        break;
      default: break;
    }
  });
}

void fmt_exifdemux_get_gps_ifd(Rd& r, const Tiff& t, uint32_t off, exif_image_t* im) {
  exif_gps_info_t& g = im->gps;
  // Two-byte references: the first two bytes of the value field as stored.
  auto ref2 = [&](const Entry& e, uint8_t out[2]) {
    // Read from the field's own position because e.value has been through the byte order; an N
    // followed by 0 must come out the same from both kinds of file.
    r.seek(e.field);
    out[0] = static_cast<uint8_t>(r.u8());
    out[1] = static_cast<uint8_t>(r.u8());
  };
  auto text = [&](const Entry& e, exif_gps_ref_t& ref) {
    if (e.data(t) != 0) ref = {e.count, static_cast<uint32_t>(e.data(t))};
  };
  const bool ok = walk_ifd(r, t, off, nullptr, [&](const Entry& e) {
    switch (e.tag) {
      case EXIF_GPS_VERSION_ID: g.version = e.value; break;
      case EXIF_GPS_LATITUDE_REF: ref2(e, g.lat_ref); break;
      // 24 bytes are three rationals of 8, for a latitude its degrees, minutes and seconds; 8
      // bytes are one rational. The 11 of the date stamp are ten characters and the closing 0.
      case EXIF_GPS_LATITUDE: copy_value(r, t, e, g.lat, 24); break;
      case EXIF_GPS_LONGITUDE_REF: ref2(e, g.lon_ref); break;
      case EXIF_GPS_LONGITUDE: copy_value(r, t, e, g.lon, 24); break;
      case EXIF_GPS_ALTITUDE_REF: g.alt_ref = static_cast<uint8_t>(e.type == 1 ? e.value >> 24 : e.value); break;
      case EXIF_GPS_ALTITUDE: copy_value(r, t, e, g.alt, 8); break;
      case EXIF_GPS_TIME_STAMP: copy_value(r, t, e, g.time, 24); break;
      case EXIF_GPS_SATELLITES: text(e, g.satellites); break;
      case EXIF_GPS_STATUS: ref2(e, g.status); break;
      case EXIF_GPS_MEASURE_MODE: ref2(e, g.measure_mode); break;
      case EXIF_GPS_DOP: copy_value(r, t, e, g.dop, 8); break;
      case EXIF_GPS_SPEED_REF: ref2(e, g.speed_ref); break;
      case EXIF_GPS_SPEED: copy_value(r, t, e, g.speed, 8); break;
      case EXIF_GPS_TRACK_REF: ref2(e, g.track_ref); break;
      case EXIF_GPS_TRACK: copy_value(r, t, e, g.track, 8); break;
      case EXIF_GPS_IMG_DIRECTION_REF: ref2(e, g.img_dir_ref); break;
      case EXIF_GPS_IMG_DIRECTION: copy_value(r, t, e, g.img_dir, 8); break;
      case EXIF_GPS_MAP_DATUM: text(e, g.map_datum); break;
      case EXIF_GPS_DEST_LATITUDE_REF: ref2(e, g.dest_lat_ref); break;
      case EXIF_GPS_DEST_LATITUDE: copy_value(r, t, e, g.dest_lat, 24); break;
      case EXIF_GPS_DEST_LONGITUDE_REF: ref2(e, g.dest_lon_ref); break;
      case EXIF_GPS_DEST_LONGITUDE: copy_value(r, t, e, g.dest_lon, 24); break;
      case EXIF_GPS_DEST_BEARING_REF: ref2(e, g.dest_bearing_ref); break;
      case EXIF_GPS_DEST_BEARING: copy_value(r, t, e, g.dest_bearing, 8); break;
      case EXIF_GPS_DEST_DISTANCE_REF: ref2(e, g.dest_dist_ref); break;
      case EXIF_GPS_DEST_DISTANCE: copy_value(r, t, e, g.dest_dist, 8); break;
      case EXIF_GPS_PROCESSING_METHOD: text(e, g.processing); break;
      case EXIF_GPS_AREA_INFORMATION: text(e, g.area); break;
      case EXIF_GPS_DATE_STAMP: copy_value(r, t, e, g.date, 11); break;
      case EXIF_GPS_DIFFERENTIAL: g.differential = static_cast<uint16_t>(e.value); break;
      default: break;
    }
  });
  if (!ok) printk("fmt_exifdemux_get_gps_ifd(): p_source->seek() fail.");
  im->gps_present = 1;
}

// The segments of one picture from the current position up to its SOS,
// never past end: 0, or -1 (no SOS), -3 (not supported).
int fmt_exifdemux_scan_markers(Rd& r, exif_image_t* im, exif_picture_t& p, uint64_t start, uint64_t end) {
  jpeg_seg_info_t& s = p.seg;
  s = jpeg_seg_info_t{};
  p.recode = 0;
  bool sof = false;
  char name[EXIF_NAME_UNITS];
  // start is the first marker behind the picture's SOI and becomes offset 2 in the copy: with
  // start 514, a marker at 600 is recorded as 88.
  r.seek(start);
  // Positions in the decode buffer: behind the demuxer's own SOI.
  auto rel = [&](uint64_t at) { return static_cast<uint32_t>(at - start + 2); };
  // Each round finds one marker: skip to a 0xff, pass over further 0xff fill bytes, take the code.
  // The eof tests keep these loops finite, since a failed u8() does not advance pos.
  for (;;) {
    while (r.pos < end && !r.eof && r.u8() != 0xff) {
    }
    uint32_t m = 0xff;
    while (m == 0xff && r.pos < end && !r.eof) m = r.u8();
    if (r.eof || r.pos >= end) {
      name_text(im, name, sizeof name);
      printk("Exifdemux: EOS, no FFDA?! %s", name);
      return -1;
    }
    const uint64_t at = r.pos - 2;
    // These codes have no length field; reading one would take picture data for a length and lose
    // the next marker.
    if (m == 0xd8 || m == 0x00 || (m >= 0xd0 && m <= 0xd7) || m == 0x01) continue;
    const uint32_t len = r.be16();
    if (len < 2 || at + 2 + len > end) {
      name_text(im, name, sizeof name);
      printk("Exifdemux: %s tag 0x%x len %d > fsize %d or == 0", name, static_cast<unsigned>(0xff00 | m),
             static_cast<int>(len), static_cast<int>(r.size));
      return -1;
    }
    const uint64_t next = at + 2 + len;
    if (m == 0xc0) {
      // 2 bytes of length, 1 of precision, 2 of height, 2 of width, 1 of component count and 3 for
      // each of three components make 17.
      if (len < 17) return -3;
      const uint32_t prec = r.u8();
      if (prec != 8) {
        printk("Exifdemux: Precision != 8. Not support  %x, pos %x", static_cast<unsigned>(prec),
               static_cast<unsigned>(at));
        return -3;
      }
      s.height = r.be16();
      s.width = r.be16();
      p.width = s.width;
      p.height = s.height;
      const uint32_t nc = r.u8();
      if (nc != 3) {
        printk("Exifdemux: Need 3 components. Not support %x , pos %x", static_cast<unsigned>(nc),
               static_cast<unsigned>(at));
        return -3;
      }
      uint32_t f[3];
      for (uint32_t& v : f) {
        r.u8();
        v = r.u8();
        r.u8();
      }
      // The high half is the horizontal factor, the low half the vertical one: with Cb and Cr at 1
      // by 1, 0x22 is 4:2:0 and 0x21 is 4:2:2. Only the factor of Y decides here; the other two
      // are just printed.
      if (f[0] != 0x22 && f[0] != 0x21) {
        printk("Exifdemux: Subsample error, Not support  Y (%d, %d); Cb (%d, %d); Cr (%d, %d).",
               static_cast<int>(f[0] >> 4), static_cast<int>(f[0] & 15), static_cast<int>(f[1] >> 4),
               static_cast<int>(f[1] & 15), static_cast<int>(f[2] >> 4), static_cast<int>(f[2] & 15));
        return -3;
      }
      s.sof_pos = rel(at);
      s.sof_len = len;
      s.h = static_cast<uint8_t>(f[0] >> 4);
      s.v = static_cast<uint8_t>(f[0] & 15);
      sof = true;
    } else if (m >= 0xc1 && m <= 0xc3) {
      // Only SOF0, the baseline frame, is taken. The next branch refuses the further frame codes
      // but spares 0xc4, which is a DHT, and 0xcc, which is stepped over like any other segment.
      printk("Exifdemux: We do not support SOF%d now, pos %x", static_cast<int>(m - 0xc0), static_cast<unsigned>(at));
      return -3;
    } else if (m >= 0xc5 && m <= 0xcf && m != 0xcc) {
      printk("Exifdemux: %x%x Found", 0xffu, static_cast<unsigned>(m));
      return -3;
    } else if (m == 0xdb) {
      if (s.dqt_count == 3) {
        printk("Exifdemux: Too many DQTs, max number is 3");
        return -3;
      }
      s.dqt_pos[s.dqt_count] = rel(at);
      s.dqt_len[s.dqt_count++] = len;
    } else if (m == 0xc4) {
      if (s.dht_count == 4) {
        printk("Exifdemux: Too many DHTs, max number is 4");
        return -3;
      }
      s.dht_pos[s.dht_count] = rel(at);
      s.dht_len[s.dht_count++] = len;
      if (p.recode == 0) {
        uint8_t b[0x1a0];
        // Only these lengths are read, and the largest, 0x1a2 less its 2 length bytes, fills b
        // exactly. 0x1f is 2 + 1 + 28 for one DC table, 0xb5 is 2 + 1 + 178 for one AC table, and
        // 0x1a2 is 2 + 2 x 29 + 2 x 179 for all four.
        bool same = len == 0x1a2 || len == 0x1f || len == 0xb5;
        if (same) {
          r.read(b, len - 2);
          same = exifdemux_dht_standard(b, len);
        }
        if (!same) {
          printk("Exifdemux: !DHT found@ 0x%x %x %x", static_cast<unsigned>(at), static_cast<unsigned>(len),
                 static_cast<unsigned>(s.dht_count));
          p.recode = -1;
        }
      }
    } else if (m == 0xdd) {
      if (len != 4) return -3;
      s.dri_pos = rel(at);
      s.dri_len = len;
      s.restart = r.be16();
    } else if (m == 0xda) {
      s.sos_pos = rel(at);
      s.sos_len = len;
      if (s.dqt_count && s.dht_count && sof) return 0;
      printk("insufficient maker. DQT %d DHT %d SOF %d SOS %d", static_cast<int>(s.dqt_count),
             static_cast<int>(s.dht_count), sof ? 1 : 0, 1);
      return -3;
    }
    r.seek(next);
  }
}

int fmt_exifdemux_app1_parse(Rd& r, exif_image_t* im, uint64_t p0, uint64_t end) {
  r.seek(p0);
  // 6 bytes of identifier and padding and 8 of TIFF header make the 14. A wrong identifier is only
  // logged; it is the test for 42 that refuses the segment.
  if (end < p0 + 14) return -1;
  const uint32_t exif = r.be32();
  if (exif != 0x45786966u) printk("Exifdemux: Expecting EXIF! %x", static_cast<unsigned>(exif));
  r.u8();
  if (r.u8() != 0) printk("Exifdemux: Pad should be 00");
  Tiff t{r.pos, end};
  const uint32_t mark = r.be16();
  r.little = mark != 0x4d4d;
  if (r.o16() != 42) {
    printk("Exifdemux: tiff_get_header fail");
    return -1;
  }
  im->byte_order = r.little ? 1 : 0;
  const uint32_t ifd0 = r.o32();
  uint32_t exif_off = 0, gps_off = 0, date_off = 0, next = 0;
  const bool ok = walk_ifd(r, t, ifd0, &next, [&](const Entry& e) {
    switch (e.tag) {
      case EXIF_TAG_ORIENTATION:
        im->orientation = static_cast<uint8_t>(e.value);
        im->orientation_pos = static_cast<uint32_t>(e.field);
        break;
      case EXIF_TAG_DATE_TIME:
        // Date and time take 20 bytes, 19 characters and a closing 0. The 0 is written again after
        // the read, in case the file has something else there.
        if (e.bytes >= 20 && e.data(t) != 0) date_off = static_cast<uint32_t>(e.data(t));
        break;
      case EXIF_TAG_EXIF_IFD_POINTER: exif_off = e.value; break;
      case EXIF_TAG_GPS_INFO_IFD_POINTER: gps_off = e.value; break;
      default: break;
    }
  });
  if (!ok) return -1;
  if (date_off != 0) {
    r.seek(date_off);
    r.read(im->date_text, 20);
    im->date_text[19] = 0;
  }
  // From here on nothing makes the function fail: a bad EXIF, GPS or thumbnail IFD does not refuse
  // the segment.
  if (exif_off != 0) {
    im->exif_present = 1;
    fmt_exifdemux_get_exif_ifd(r, t, exif_off, im);
  }
  if (gps_off != 0) fmt_exifdemux_get_gps_ifd(r, t, gps_off, im);
  if (next > 12) {
    uint32_t jif = 0, jlen = 0;
    bool have = false;
    walk_ifd(r, t, next, nullptr, [&](const Entry& e) {
      if (e.tag == 0x0201) {
        jif = e.value;
        have = true;
      }
      if (e.tag == 0x0202) jlen = e.value;
    });
    // The thumbnail must lie whole inside the APP1 segment.
    bool good = have && jlen >= 4 && t.inside(jif, jlen);
    if (good) {
      r.seek(t.base + jif);
      good = r.be16() == 0xffd8;
    }
    if (good) {
      exif_picture_t& th = im->thumb;
      // With base 12, jif 500 and jlen 6000 the thumbnail runs from 512 to 6512. pos is 514,
      // behind its SOI, while size stays 6000 because read_picture writes an SOI of its own.
      th.pos = static_cast<uint32_t>(t.base + jif + 2);
      th.size = jlen;
      const int s = fmt_exifdemux_scan_markers(r, im, th, th.pos, t.base + jif + jlen);
      if (s != 0) {
        printk("Exifdemux: TMB Unsupported %d", s);
        // Puts pos back to 0, which exifdemux_parse_with takes as no thumbnail and fills with the
        // primary picture.
        th = exif_picture_t{};
      }
    } else if (have) {
      printk("Exifdemux: TMB Unsupported %d", -1);
    }
  } else {
    printk("Exifdemux: No IFD1");
  }
  return 0;
}

void fmt_exifdemux_app2_mp_parse(Rd& r, exif_image_t* im, uint64_t p0, uint32_t len) {
  // Once a screennail has begun in an APP2 segment, each later APP2 segment adds its payload to
  // the size, without a look at its content: a len of 0xfffe adds 0xfffc bytes.
  if (im->screen_present) {
    if (im->mp_mode == 1) im->screen.size += len - 2;
    return;
  }
  const uint64_t end = p0 + len - 2;
  r.seek(p0);
  const uint32_t first = r.be16();
  if (first == 0xffd8) {
    exif_picture_t& sc = im->screen;
    if (fmt_exifdemux_scan_markers(r, im, sc, p0 + 2, end) == 0) {
      im->screen_present = 1;
      sc.pos = static_cast<uint32_t>(p0 + 2);
      sc.size = len - 2;
      im->mp_mode = 1;
    } else {
      sc = exif_picture_t{};
    }
    return;
  }
  r.seek(p0);
  // The 2 length bytes, the 4 of the MPF mark and the 8 of a TIFF header make the 14. Offsets
  // count from behind the mark, at p0 + 4.
  if (len < 14 || r.be32() != 0x4d504600u) {
    printk("EXIFDEMUX: screennail does not exist in app2");
    return;
  }
  Tiff t{r.pos, end};
  r.little = r.be16() != 0x4d4d;
  if (r.o16() != 42) {
    printk("Exifdemux: tiff_get_header fail");
    return;
  }
  const uint32_t ifd = r.o32();
  walk_ifd(r, t, ifd, nullptr, [&](const Entry& e) {
    if (e.tag != 0xb002 || im->mp_mode == 2) return;
    const uint64_t at = e.data(t);
    if (at == 0) return;
    // Each image has 16 bytes, of which the first 12 are read. The bound drops an incomplete last
    // record, so 40 bytes give two. A matching record whose place is refused ends the search in
    // this entry.
    for (uint64_t k = 0; k + 16 <= e.bytes; k += 16) {
      r.seek(at + k);
      const uint32_t attr = r.o32();
      const uint32_t size = r.o32();
      const uint32_t off = r.o32();
      if (attr != 0x40010001u && attr != 0x40010002u) continue;
      // The second image must lie inside the file, after this segment.
      if (t.base + off < end || size < 4 || t.base + off + size > r.size) {
        printk("EXIFDEMUX: screennail does not exist in app2");
        return;
      }
      im->screen.pos = static_cast<uint32_t>(t.base + off);
      im->screen.size = size;
      // So far only a candidate: screen_present stays 0 until exifdemux_parse_with has found the
      // primary picture and scanned this image.
      im->mp_mode = 2;
      return;
    }
  });
}

void use_primary(exif_picture_t& p, const exif_picture_t& primary) { p = primary; }

}  // namespace

bool exifdemux_dht_standard(const uint8_t* b, uint32_t len) {
  if (len == 0x1a2) {
    uint32_t p = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t* t = jpeg_std::table(b[p]);
      if (t == nullptr) {
        printk("Exifdemux: DHT Error!!!!!!!!");
        return false;
      }
      const uint32_t n = jpeg_std::table_len(b[p]);
      if (p + 1 + n > 0x1a0 || std::memcmp(b + p + 1, t, n) != 0) {
        printk("tmp=%X", static_cast<unsigned>(b[p]));
        return false;
      }
      p += 1 + n;
    }
    return true;
  }
  // An unknown id is looked up as table 0 and then refused by the last comparison, so no lookup is
  // made for an id without a table. len - 3 leaves out the length bytes and the id.
  const uint32_t cid = b[0] == 0x01 || b[0] == 0x10 || b[0] == 0x11 ? b[0] : 0x00;
  const uint32_t n = jpeg_std::table_len(cid);
  if (len - 3 != n) return false;
  return std::memcmp(b + 1, jpeg_std::table(cid), n) == 0 && b[0] == cid;
}

int exifdemux_parse_with(exif_image_t* im, uint8_t* cache) {
  char name[EXIF_NAME_UNITS];
  name_text(im, name, sizeof name);
  // What a former parse left is cleared first, since a record whose reading failed can come here
  // again.
  im->primary = im->thumb = im->screen = exif_picture_t{};
  im->screen_present = im->mp_mode = im->exif_present = im->byte_order = im->gps_present = 0;
  im->orientation = 1;
  im->orientation_pos = 0;
  im->exif = exif_image_info_t{};
  im->gps = exif_gps_info_t{};
  im->makernote_len = im->makernote_pos = im->dvcset_len = im->dvcset_pos = im->app13_size = im->app13_pos = 0;
  std::memset(im->date_text, 0, sizeof im->date_text);
  im->valid = 0;
  Rd r{im->p_source, im->source, 0, 0, cache, 0, 0, false, false, false};
  const uint64_t fsize = im->p_source->length(im->source);
  r.size = fsize;
  im->file_size = static_cast<uint32_t>(fsize);
  int result = -1;
  bool app1_done = false;
  // Positions and sizes are kept in 32 bits, so a length that does not fit below 0xffffffff is
  // refused before anything is narrowed.
  if (fsize >= 4 && fsize < 0xffffffffu && r.be16() == 0xffd8) {
    for (;;) {
      const uint64_t at = r.pos;
      const uint32_t m = r.be16();
      if (r.eof) {
        printk("Exifdemux: EOS, no FFDA?! %s", name);
        break;
      }
      if ((m >> 8) != 0xff) {
        printk("Exifdemux: %s tag 0x%x len %d > fsize %d or == 0", name, static_cast<unsigned>(m), 0,
               static_cast<int>(fsize));
        break;
      }
      if (m >= 0xffe0 && m <= 0xffef) {
        const uint32_t len = r.be16();
        // A length below 2 would step back into the segment; a length past
        // the end reads outside the file.
        if (len < 2 || at + 2 + len > fsize) {
          printk("Exifdemux: %s tag 0x%x len %d > fsize %d or == 0", name, static_cast<unsigned>(m),
                 static_cast<int>(len), static_cast<int>(fsize));
          break;
        }
        const uint64_t p0 = at + 4;
        if (m == 0xffe1 && !app1_done) {
          // Set before the result is known: only the first APP1 segment is parsed, and its failure
          // refuses the file. A later APP1 is just stepped over.
          app1_done = true;
          if (fmt_exifdemux_app1_parse(r, im, p0, at + 2 + len) != 0) {
            printk("parse app1 fail");
            break;
          }
        } else if (m == 0xffe2) {
          fmt_exifdemux_app2_mp_parse(r, im, p0, len);
        } else if (m == 0xffed) {
          im->app13_size = len - 2;
          im->app13_pos = static_cast<uint32_t>(p0);
        }
        // An MPF header can have a byte order of its own, so the order found in APP1 is put back.
        r.little = im->byte_order == 1;
        r.seek(at + 2 + len);
        continue;
      }
      // The primary picture starts at the first other marker.
      exif_picture_t& p = im->primary;
      // The scan overwrites width and height, so the values from the EXIF IFD are held here for a
      // SOF that gives 0.
      const uint32_t w = p.width, h = p.height;
      const int s = fmt_exifdemux_scan_markers(r, im, p, at, fsize);
      if (s != 0) {
        printk("Exifdemux: Full Unsupported %d", s);
        break;
      }
      if (p.width == 0) p.width = w;
      if (p.height == 0) p.height = h;
      p.pos = static_cast<uint32_t>(at);
      // The 2 stands for the SOI that read_picture writes. A file of 5000000 bytes whose picture
      // starts at 20000 gives 4980002; the application segments before it are not part of the
      // copy.
      uint64_t psize = fsize - at + 2;
      // With a second image the primary ends where that one starts. A second image that does not
      // lie behind at is dropped, and the screennail becomes a copy of the primary.
      if (im->mp_mode == 2) {
        // The second image follows the primary: it must start after the
        // primary's segments.
        if (im->screen.pos > at && uint64_t(im->screen.pos) + im->screen.size <= fsize)
          psize = im->screen.pos - at + 2;
        else
          im->mp_mode = 0;
      }
      p.size = static_cast<uint32_t>(psize);
      result = 0;
      break;
    }
  } else {
    printk("Cannot found SOI");
  }
  if (result == 0 && im->mp_mode == 2) {
    exif_picture_t& sc = im->screen;
    const uint64_t sc_end = uint64_t(sc.pos) + sc.size;
    r.seek(sc.pos);
    bool ok = r.be16() == 0xffd8;
    if (!ok) printk("Cannot found SOI");
    // The second image's own application segments are left out as well. size is what remains of
    // it, SOI included: 100000 bytes with one segment of len 4096 leave 95902, and pos moves on by
    // 4098.
    uint64_t pos = uint64_t(sc.pos) + 2;
    uint32_t size = sc.size;
    while (ok) {
      r.seek(pos);
      const uint32_t m = r.be16();
      if (r.eof || (m >> 8) != 0xff) {
        ok = false;
        break;
      }
      if (m < 0xffe0 || m > 0xffef) break;
      const uint32_t len = r.be16();
      if (len < 2 || pos + 2 + len > sc_end || size < len + 2) {
        ok = false;
        break;
      }
      size -= len + 2;
      pos += 2 + len;
    }
    const int s = ok ? fmt_exifdemux_scan_markers(r, im, sc, pos, sc_end) : -1;
    if (s != 0) {
      printk("Exifdemux: Second pics Unsupported %d", s);
      // Unlike a bad thumbnail, a second image that cannot be scanned fails the whole file.
      result = -1;
    } else {
      sc.pos = static_cast<uint32_t>(pos);
      sc.size = size;
      im->screen_present = 1;
    }
  }
  if (result == 0) {
    if (im->thumb.pos == 0) use_primary(im->thumb, im->primary);
    // screen_present stays 0 for the copy, so fmt_exifdemux_process can tell it from a real
    // screennail.
    if (!im->screen_present) use_primary(im->screen, im->primary);
    for (exif_picture_t* p : {&im->primary, &im->thumb, &im->screen}) {
      // Keeps the length in the file, because read_picture later overwrites size with the re-coded
      // length.
      if (p->recode == -1) p->pre_size = p->size;
      p->seg.size = p->size;
    }
    im->valid = 1;
  }
  im->parsed = 1;
  if (result != 0) {
    // A failed read leaves the file to be parsed again; a file whose
    // content is refused stays parsed and invalid.
    const uint32_t st = static_cast<uint32_t>(im->p_source->status(im->source));
    if (r.io_error || st > 1) im->parsed = 0;
  }
  return result;
}
