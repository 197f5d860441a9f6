// The FPN site's pages and factory commands, the bad-pixel and bad-column
// detection, the BMP exchange files and the buffer dumps (see fpn_cal.h).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/filter/fpn_ia.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/fpn_cal.h"
#include "src/img/params/fpn_cal_int.h"
#include "src/mwcore/wstr.h"

namespace {

const char* const kModeNames[FPN_MODES] = {"1x", "2x", "4x", "custom 1", "custom 2"};
const char* const kTypeNames[5] = {"Not allocated", "Badpixel", "Bad column", "Complex column", "Reserved"};
// The answer texts are cut to this many bytes, terminator included, so the caller's text buffer
// must be at least this large.
constexpr uint32_t kTextBytes = 256;
// The widest row takes 8,192 / 8 = 1,024 bytes. Both BMP functions compare their padded row with
// this limit before they touch a stack line of this size.
constexpr uint32_t kBmpRow = 8192 / 8 + 4;  // a BMP row of at most 8,192 pixels

fpn_capture_ops g_capture{};

int ia(uint32_t op, void* rec) { return img_algo_func(MW_IA_FPN_CMD, op, mw_arg_of(rec)); }

// The structure starts with one 16-byte little-endian record per page: a word that is 1 once the
// page is created, then data size, data offset and type. Null means that no structure is set or
// the page number is out of range.
uint8_t* page_rec(uint32_t page) {
  uint8_t* st = fpn_app.structure;
  return st != nullptr && page < FPN_PAGES ? st + 16 * page : nullptr;
}

// The page's data when the page is created and lies inside the data area.
uint8_t* page_data(uint32_t page, uint32_t* size) {
  uint8_t* r = page_rec(page);
  if (r == nullptr || load_le32(r) != 1) return nullptr;
  const uint32_t sz = load_le32(r + 4), off = load_le32(r + 8);
  // The offset is tested first so that the subtraction cannot wrap. Adding offset and size instead
  // could overflow 32 bits and accept a record that points outside the data area.
  if (off > FPN_DATA_BYTES || sz > FPN_DATA_BYTES - off) return nullptr;
  if (size != nullptr) *size = sz;
  return fpn_app.structure + FPN_PAGE_DATA + off;
}

// The sensor is asked for geometry mode + 1, and width and height are read at bytes 8 and 12 of
// its answer. A zero in either counts as a failure, so callers get a picture size that is not
// empty.
bool mode_geometry(uint32_t mode, uint32_t* w, uint32_t* h) {
  if (mode >= FPN_MODES) return false;
  uint8_t geo[24];
  if (sensor_get_geometry(mode + 1, geo) != 0) return false;
  *w = load_le32(geo + 8);
  *h = load_le32(geo + 12);
  return *w != 0 && *h != 0;
}

// A bit of a buffer's map: a map the conversion loaded lies at the DSP's
// pitch; a calibration's mask is width x height bits in a row.
struct MapView {
  uint8_t* map = nullptr;
  uint32_t w = 0, h = 0, pitch_bits = 0, bits = 1;
  bool ok = false;
  // Bits count from the low end of each byte. With 4 bits per pixel, x = 3 in row 0 gives i = 12,
  // the high half of byte 1, and the pixel is bad only when all four bits are set.
  uint32_t get(uint32_t x, uint32_t y) const {
    const uint64_t i = uint64_t(y) * pitch_bits + uint64_t(x) * bits;
    const uint32_t v = (map[i / 8] >> (i % 8)) & ((1u << bits) - 1u);
    return bits == 1 ? v : v == 0xfu;
  }
  void set(uint32_t x, uint32_t y) {
    const uint64_t i = uint64_t(y) * w + x;
    map[i / 8] = static_cast<uint8_t>(map[i / 8] | (1u << (i % 8)));
  }
};
MapView view_of(uint32_t b) {
  MapView v;
  if (b >= FPN_BUFFERS || fpn_app.buf[b].allocated == 0) return v;
  const uint32_t mode = kFpnBufferConfig[b].mode;
  if (!mode_geometry(mode, &v.w, &v.h)) return v;
  v.map = fpn_app.buf[b].address;
  const uint8_t* head = v.map - FPN_MAP_HEADER;
  // The mark in the header in front of the map tells the two layouts apart. Reading one with the
  // other's pitch would shift each row further from its true place.
  if (load_le32(head + 4) == FPN_DATA_MARK) {
    v.bits = load_le32(head + 12) == FPN_MAP_FOUR_BITS ? 4 : 1;
    // Rows are rounded up to 256 bits: a 4,000-pixel row at 1 bit each takes (4000 + 255) & ~255 =
    // 4,096 bits, or 512 bytes.
    v.pitch_bits = ((v.bits * v.w + 255u) & ~255u);
  } else {
    v.pitch_bits = v.w;
  }
  // Readers index the map without further checks, so they must test ok first. It stays false when
  // the buffer is not allocated, the geometry is unknown or the map would exceed the buffer.
  v.ok = uint64_t(v.pitch_bits) * v.h / 8 <= fpn_app.buf[b].size;
  return v;
}

// Opens on construction and closes on scope exit. A name of 127 characters or more, or a failed
// open, leaves f null; write then returns false, so callers may test the first write instead of
// the open.
struct File {
  FF_FILE* f = nullptr;
  File(const char* name, const char* mode) {
    char16_t wname[128];
    if (std::strlen(name) >= 127) return;
    str_to_wstr(name, wname);
    // The file system's code mode is shared state, so the previous value is put back as soon as
    // the open is done.
    const int old = fs_set_codemode(1);
    f = ff_fopen(wname, mode);
    fs_set_codemode(old);
  }
  ~File() {
    if (f != nullptr) ff_fclose(f);
  }
  bool write(const void* p, uint32_t n) { return f != nullptr && ff_fwrite(p, 1, n, f) == n; }
};

// Swaps halves, then pairs, then neighbours: 0x01 becomes 0x10, then 0x40, then 0x80. BMP rows
// keep the leftmost pixel in the top bit, the maps keep it in the lowest.
uint8_t bit_reverse(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xf0) >> 4 | (b & 0x0f) << 4);
  b = static_cast<uint8_t>((b & 0xcc) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

uint32_t count_bits(const uint8_t* p, uint32_t n) {
  uint32_t c = 0;
  // Each v &= v - 1 clears the lowest set bit, so the inner loop runs once per set bit: 0x29 takes
  // three turns.
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t v = p[i]; v != 0; v &= v - 1u) ++c;
  return c;
}

// The manual exposure of a calibration capture.
void manual_exposure(uint32_t ev, uint32_t shutter, uint32_t agc_step) {
  sensor_agc_info agc{};
  (void)sensor_get_agc_info(&agc);
  const int32_t base = agc.index_0db, unit = agc.per_double;
  // The step counts sixths of per_double below the 0 dB index. The product is formed before the
  // division to keep the fraction: with a unit of 128, step 3 gives base - 64 and step 5 gives
  // base - 106.
  const int32_t index = base - unit * static_cast<int32_t>(agc_step) / 6;
  printk("agc_index = %d, unit=%d, step_no=%u", static_cast<int>(index), static_cast<int>(unit),
         static_cast<unsigned>(agc_step));
  ae_info ae{};
  ae.ev_index = static_cast<uint16_t>(ev);
  ae.shutter_index = static_cast<int16_t>(shutter);
  ae.agc_index = static_cast<int16_t>(index);
  ae.iris_index = 0;
  ae.dgain = 1024;
  ae.iso = 100;
  ae.kind = 1;  // still
  (void)img_algo_func(MW_IA_SET_PREDICTED_AE, 0, mw_arg_of(&ae));
}

// Holds the four automatic controls off for its lifetime, so that they do not work against the
// manual exposure. The destructor writes the saved set back on every return path.
struct AaaOff {
  img_aaa_ctrl kept{};
  AaaOff() {
    (void)img_algo_func(MW_IA_GET_AAA_CTRL, mw_arg_of(&kept), 0);
    img_aaa_ctrl off = kept;
    off.ae = off.awb = off.af = off.adj = 0;
    (void)img_algo_func(MW_IA_SET_AAA_CTRL, mw_arg_of(&off), 0);
  }
  ~AaaOff() { (void)img_algo_func(MW_IA_SET_AAA_CTRL, mw_arg_of(&kept), 0); }
};

// The calibration configuration of an FPN mode for the captures.
struct ModeSelect {
  // The configuration number is mode + 1, as for the geometry; the destructor passes -1 to end the
  // selection, on error returns too.
  explicit ModeSelect(uint32_t mode) { (void)sensor_select_cal_config(static_cast<int32_t>(mode + 1)); }
  ~ModeSelect() { (void)sensor_select_cal_config(-1); }
};

// A word that is not a number reads as 0, and a negative number wraps to a large unsigned value,
// so the range checks that follow see it as too big.
uint32_t arg(char** argv, int i) { return static_cast<uint32_t>(strtol(argv[i], nullptr, 10)); }

void text_out(char* text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void text_out(char* text, const char* fmt, ...) {
  if (text == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, kTextBytes, fmt, ap);
  va_end(ap);
}

// A copy of a page's data while a calibration writes it (pool 1; none when
// the page is not there or the pool has no room).
struct PageKeep {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  void* raw = nullptr;
  uint8_t* copy = nullptr;
  // The copy must be taken before the calibration starts, because the detectors clear and rewrite
  // the page in place. The data pointer is kept as well, so restore does not depend on the page
  // record.
  explicit PageKeep(uint32_t page) {
    data = page_data(page, &size);
    void* aligned = nullptr;
    if (data != nullptr && size != 0 && get_align_buf(&aligned, &raw, size, 4, ALIGN_BUF_POOL_GENERAL) == 0) {
      copy = static_cast<uint8_t*>(aligned);
      std::memcpy(copy, data, size);
    }
  }
  void restore() {
    if (copy != nullptr) std::memcpy(data, copy, size);
  }
  ~PageKeep() {
    if (raw != nullptr) rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  }
};

}  // namespace

void fpn_cal_pages_reset() { g_capture = {}; }

extern "C" {

// The operations are copied, so the caller's structure need not outlive the call. Null removes
// them, and a calibration that needs a picture then fails with the capture error.
void fpn_set_capture_ops(const fpn_capture_ops* ops) { g_capture = ops != nullptr ? *ops : fpn_capture_ops{}; }

int fpn_page_create(uint32_t page, uint32_t size, uint32_t offset, uint32_t type) {
  uint8_t* r = page_rec(page);
  if (r == nullptr || offset > FPN_DATA_BYTES || size > FPN_DATA_BYTES - offset) {
    printk("Error !!! Page outside the FPN site");
    return -1;
  }
  if (page > 0) {
    const uint8_t* prev = page_rec(page - 1);
    // A page must start at or after the end of the page before it: if page 0 has offset 0 and size
    // 4096, page 1 needs an offset of at least 4096. A cleared record ends at 0 and so restricts
    // nothing.
    if (offset < load_le32(prev + 8) + load_le32(prev + 4)) {
      printk("Error !!! Page Overlapping");
      return -1;
    }
  }
  store_le32(r, 1);
  store_le32(r + 4, size);
  store_le32(r + 8, offset);
  store_le32(r + 12, type);
  return 0;
}

int fpn_page_reset(uint32_t page, uint32_t clear_record, uint32_t clear_data) {
  uint8_t* r = page_rec(page);
  if (r == nullptr) return -1;
  uint32_t size = 0;
  // The data has to be located and cleared before the record, since its address and size come from
  // that record. A page that was never created has no data to clear, but its record can still be
  // reset.
  uint8_t* d = page_data(page, &size);
  if (clear_data != 0 && d != nullptr) std::memset(d, 0, size);
  if (clear_record != 0) std::memset(r, 0, 16);
  return 0;
}

void fpn_page_info(void) {
  uint8_t* st = fpn_app.structure;
  printk("FPN structure at 0x%08X, map data %u", static_cast<unsigned>(dram_bus(st)),
         static_cast<unsigned>(fpn_app.map_data));
  for (uint32_t p = 0; st != nullptr && p < FPN_PAGES; ++p) {
    const uint8_t* r = page_rec(p);
    const uint32_t type = load_le32(r + 12);
    printk("page %u: valid=%u size=%u offset=%u type=%s", static_cast<unsigned>(p), static_cast<unsigned>(load_le32(r)),
           static_cast<unsigned>(load_le32(r + 4)), static_cast<unsigned>(load_le32(r + 8)),
           type <= 4 ? kTypeNames[type] : "Reserved");
  }
  for (uint32_t s = 0; s < FPN_SETS; ++s)
    printk("set %u: used=%u badpixel=%d badcolumn=%d complex=%d", static_cast<unsigned>(s),
           static_cast<unsigned>(kFpnSets[s].used), kFpnSets[s].badpixel, kFpnSets[s].badcolumn, kFpnSets[s].complex);
  for (uint32_t b = 0; b < FPN_BUFFERS; ++b)
    printk("buf %u: allocated=%u addr=0x%08X size=%u set=%d lock=%u", static_cast<unsigned>(b),
           static_cast<unsigned>(fpn_app.buf[b].allocated), static_cast<unsigned>(dram_bus(fpn_app.buf[b].address)),
           static_cast<unsigned>(fpn_app.buf[b].size), static_cast<int>(fpn_app.cfg[b].loaded),
           static_cast<unsigned>(fpn_app.cfg[b].lock));
  for (uint32_t m = 0; m < FPN_MODES; ++m)
    printk("mode %s: active buffer %u, geometry %ux%u (%d), downsample %d", kModeNames[m],
           static_cast<unsigned>(fpn_app.active[m]), static_cast<unsigned>(fpn.geometry[m][0]),
           static_cast<unsigned>(fpn.geometry[m][1]), static_cast<int>(fpn.geometry_status[m]),
           static_cast<int>(fpn_app.table[m].binning));
}

// Marks the samples that lie too far from the mean of their block. Bits are only ever added to the
// map, so several pictures can build up one map. The return value counts this picture's hits,
// including pixels already marked, and is therefore not the number of bits in the map.
uint32_t fpn_detect_badpixel(uint8_t* map, const uint16_t* raw, const fpn_detect_param* p) {
  if (map == nullptr || raw == nullptr || p == nullptr || p->width == 0 || p->height == 0) return 0;
  // A block size of 0 means the whole width or height. Blocks at the right and bottom edges are
  // cut to the picture.
  const uint32_t bw = p->block_w != 0 ? p->block_w : p->width, bh = p->block_h != 0 ? p->block_h : p->height;
  uint32_t count = 0;
  for (uint32_t by = 0; by < p->height; by += bh) {
    for (uint32_t bx = 0; bx < p->width; bx += bw) {
      const uint32_t ex = bx + bw < p->width ? bx + bw : p->width, ey = by + bh < p->height ? by + bh : p->height;
      uint64_t sum[4] = {};
      uint32_t n[4] = {};
      for (uint32_t y = by; y < ey; ++y)
        for (uint32_t x = bx; x < ex; ++x) {
          // The four positions of the 2x2 colour pattern have separate means, so a channel is
          // never compared with a brighter or darker one. Parity is taken from picture
          // coordinates, which keeps the channels apart even when a block starts at an odd
          // position.
          const unsigned k = (y & 1u) * 2 + (x & 1u);
          sum[k] += raw[size_t(y) * p->pitch + x];
          ++n[k];
        }
      uint32_t hi[4], lo[4];
      for (unsigned k = 0; k < 4; ++k) {
        const uint32_t mean = n[k] != 0 ? static_cast<uint32_t>(sum[k] / n[k]) : 0;
        // In mode 0 the limits are in half percent of the mean: a mean of 1000 with upper and
        // lower at 40 gives 1200 and 800. In the other modes they are plain sample differences.
        // The lower limit stops at 0 instead of wrapping.
        if (p->mode == 0) {
          hi[k] = mean + mean * p->upper / 200u;
          lo[k] = mean * p->lower / 200u > mean ? 0 : mean - mean * p->lower / 200u;
        } else {
          hi[k] = mean + p->upper;
          lo[k] = p->lower > mean ? 0 : mean - p->lower;
        }
        // Type 1 looks for dark pixels only and type 0 for bright ones only: the opposite limit
        // moves to the end of the 16-bit range, where no sample can cross it. Any other type uses
        // both limits.
        if (p->type == 1) hi[k] = 65535;
        if (p->type == 0) lo[k] = 0;
      }
      for (uint32_t y = by; y < ey; ++y)
        for (uint32_t x = bx; x < ex; ++x) {
          const unsigned k = (y & 1u) * 2 + (x & 1u);
          const uint32_t v = raw[size_t(y) * p->pitch + x];
          // A sample equal to a limit is still good. The bit index uses the width and not the
          // pitch, so the mask has no padding between rows.
          if (v > hi[k] || v < lo[k]) {
            const uint64_t i = uint64_t(y) * p->width + x;
            map[i / 8] = static_cast<uint8_t>(map[i / 8] | (1u << (i % 8)));
            ++count;
          }
        }
    }
  }
  return count;
}

// Builds a bad-pixel map in the buffer from the page's old map, if wanted, and the given number of
// pictures, then packs it into the page. Returns the number of bad pixels in the map, or -1. The
// old and new marks are merged, and with no pictures the old map alone is packed again.
int fpn_save(uint32_t page, uint32_t buffer, uint32_t mode, uint32_t type, uint32_t pictures, uint32_t threshold,
             uint32_t agc_step, uint32_t shutter, uint32_t block_w, uint32_t block_h, uint32_t no_reload, uint32_t dump,
             const char* dump_name) {
  if (buffer >= FPN_BUFFERS || mode >= FPN_MODES || fpn_app.buf[buffer].allocated == 0) {
    printk("fpn_save(): FPN map buffer didn't allocated");
    printk("Compress FPN MAP fail");
    return -1;
  }
  // These guards undo themselves in reverse order on each return: the buffer is unlocked first,
  // then the automatic controls come back, then the sensor configuration is released.
  ModeSelect select(mode);
  AaaOff aaa;
  uint8_t* map = fpn_app.buf[buffer].address;
  const uint32_t bufsize = fpn_app.buf[buffer].size;
  // The lock comes before the clear and is held until return, because the map is built up over
  // several captures and must not be replaced by a reload in between.
  fpn_buffer_lock(buffer);
  struct Unlock {
    uint32_t b;
    ~Unlock() { fpn_buffer_unlock(b); }
  } unlock{buffer};
  fpn_log("[FPN APP] FPN buffer #%u locked, no reload, mark-line operation will be performed.",
          static_cast<unsigned>(buffer));
  fpn_buffer_clear(buffer);
  fpn_log("[FPN APP] Clear FPN buf #%u", static_cast<unsigned>(buffer));
  uint32_t psize = 0;
  uint8_t* pd = page_data(page, &psize);
  // Only a page that already carries the bad-pixel mark is unpacked; a new or cleared page simply
  // starts from the empty map.
  if (no_reload == 0 && pd != nullptr && psize >= FPN_RECORD_HEAD && load_le32(pd) == FPN_BADPIXEL_MARK) {
    fpn_log("[FPN APP] load old badpixel map");
    uint32_t n = 0, bad = 0;
    const uint32_t packed = load_le32(pd + 12);
    // The packed length comes from the page itself, so it is limited to what the page can hold
    // after the head; otherwise a damaged length would make the unpacker read past the page.
    fpn_pack_rec rec{pd + FPN_RECORD_HEAD,
                     packed <= psize - FPN_RECORD_HEAD ? packed : psize - FPN_RECORD_HEAD,
                     map,
                     bufsize,
                     &n,
                     &bad};
    (void)ia(FPN_OP_DECOMPRESS, &rec);
    // The unpacked size must equal the map size stored with the record. On a mismatch the
    // half-filled map is cleared, so that wrong marks are not left in the buffer.
    if (n != load_le32(pd + 8)) {
      fpn_buffer_clear(buffer);
      fpn_log("[FPN APP] decompressed map size %u != original map size %u !!", static_cast<unsigned>(n),
              static_cast<unsigned>(load_le32(pd + 8)));
      return -1;
    }
    fpn_log("[FPN APP] unpacked %s badpixel mask, buf#%u, bad_pixel_page:%u, packed size:%u count:%u", kModeNames[mode],
            static_cast<unsigned>(buffer), static_cast<unsigned>(page), static_cast<unsigned>(packed),
            static_cast<unsigned>(bad));
  }
  uint32_t w = 0, h = 0;
  if (!mode_geometry(mode, &w, &h)) {
    fpn_log("Sensor didn't report %s geometry information", kModeNames[mode]);
    return -1;
  }
  const uint32_t mask_bytes = w * h / 8u;
  if (mask_bytes > bufsize) {
    printk("fpn_save(): FPN map buffer didn't allocated");
    return -1;
  }
  if (pictures > 0) manual_exposure(2300, shutter, agc_step);
  for (uint32_t i = 0; i < pictures; ++i) {
    fpn_raw_picture pic{};
    // The picture may be larger than the mode's geometry but not smaller. Its pitch is in bytes
    // and the samples are 16-bit, hence at least 2 * w here and pitch / 2 for the detector.
    if (g_capture.capture == nullptr || g_capture.capture(w, h, &pic) != 0 || pic.samples == nullptr || pic.width < w ||
        pic.height < h || pic.pitch < 2 * w) {
      if (g_capture.release != nullptr && g_capture.capture != nullptr) g_capture.release();
      printk("[FPN APP] Capture RAW picture ERROR");
      return -1;
    }
    // One threshold serves for both sides of the mean, and type decides which side counts.
    const fpn_detect_param p{type, threshold, threshold, 0, block_w, block_h, pic.pitch / 2u, w, h};
    fpn_detect_badpixel(map, pic.samples, &p);
    if (dump != 0 && dump_name != nullptr) {
      char name[96];
      snprintf(name, sizeof name, "l:\\%s_%u.raw", dump_name, static_cast<unsigned>(i));
      {
        // Rows are written one by one without the pitch padding, so the file holds w * h samples.
        // The inner scope closes it before the map file is opened.
        File f(name, "w");
        for (uint32_t y = 0; y < h; ++y) f.write(pic.samples + size_t(y) * (pic.pitch / 2u), 2 * w);
      }
      fpn_log("[FPN APP] Stored raw picture %ux%u to %s", static_cast<unsigned>(w), static_cast<unsigned>(h), name);
      snprintf(name, sizeof name, "l:\\%s_%u.bin", dump_name, static_cast<unsigned>(i));
      {
        File f(name, "w");
        f.write(map, mask_bytes);
      }
      fpn_log("[FPN APP] Stored FPN map to %s", name);
    }
    // The samples belong to the capture side, so they are released only after both the detector
    // and the dump have read them.
    if (g_capture.release != nullptr) g_capture.release();
  }
  // Counted from the finished map, so a pixel found in several pictures, or already in the old
  // map, counts once.
  const uint32_t count = count_bits(map, mask_bytes);
  // Stored only when everything fits: a failure leaves the page as it was.
  uint32_t predicted = 0, bad = 0;
  // With no output buffer the first compression only reports the size it would need; the page is
  // not written until that size is known to fit.
  fpn_pack_rec pr{map, mask_bytes, nullptr, 0, &predicted, &bad};
  const char* why = nullptr;
  // The order of the tests matters: a non-null pd proves that the page record exists before it is
  // read, and psize is compared with the slack before the slack is subtracted from it.
  if (pd == nullptr || load_le32(page_rec(page) + 12) != FPN_PAGE_BADPIXEL)
    why = "FPN page isn't valid";
  else if (ia(FPN_OP_COMPRESS, &pr) != 0 || psize < FPN_PACK_SLACK || predicted > psize - FPN_PACK_SLACK)
    why = "[FPN APP] FPN map compressed error";
  if (why == nullptr) {
    uint32_t packed = 0;
    fpn_pack_rec pk{map, mask_bytes, pd + FPN_RECORD_HEAD, psize - FPN_RECORD_HEAD, &packed, &bad};
    if (ia(FPN_OP_COMPRESS, &pk) != 0) why = "[FPN APP] FPN map compressed error";
    if (why == nullptr) {
      // The head is written last, after the packed data is in place. The unpacking code relies on
      // the map size at byte 8 and the packed length at byte 12, the cluster check on the geometry
      // at 20 and 24, and the status command on the count at 28.
      std::memset(pd, 0, FPN_RECORD_HEAD);
      store_le32(pd, FPN_BADPIXEL_MARK);
      store_le32(pd + 4, 1);
      store_le32(pd + 8, mask_bytes);
      store_le32(pd + 12, packed);
      store_le32(pd + 16, mode);
      store_le32(pd + 20, w);
      store_le32(pd + 24, h);
      store_le32(pd + 28, count);
    }
  }
  if (why != nullptr) {
    printk("%s", why);
    printk("Compress FPN MAP fail");
    return -1;
  }
  return static_cast<int>(count);
}

// Counts the bad pixels whose eight nearest neighbours of the same colour are all bad too, which
// leaves nothing to interpolate from. Returns -1 when the page has no finished bad-pixel record or
// the buffer cannot hold its map.
int fpn_cluster_check(uint32_t page, uint32_t buffer, uint32_t phase, uint32_t reload, uint32_t verbose,
                      uint32_t verbose_score) {
  uint32_t psize = 0;
  uint8_t* pd = page_data(page, &psize);
  if (pd == nullptr || psize < FPN_RECORD_HEAD || load_le32(pd) != FPN_BADPIXEL_MARK || load_le32(pd + 4) != 1)
    return -1;
  if (buffer >= FPN_BUFFERS || fpn_app.buf[buffer].allocated == 0) return -1;
  // The size comes from the record and not from the sensor, so the map is read with the geometry
  // it was made with, whatever mode is active.
  const uint32_t w = load_le32(pd + 20), h = load_le32(pd + 24);
  uint8_t* map = fpn_app.buf[buffer].address;
  if (uint64_t(w) * h / 8 > fpn_app.buf[buffer].size) return -1;
  // Without a reload the check runs on whatever the buffer holds, which must then be an unpadded
  // mask of this same geometry.
  if (reload != 0) {
    fpn_buffer_clear(buffer);
    uint32_t n = 0, bad = 0;
    const uint32_t packed = load_le32(pd + 12);
    fpn_pack_rec rec{pd + FPN_RECORD_HEAD,
                     packed <= psize - FPN_RECORD_HEAD ? packed : psize - FPN_RECORD_HEAD,
                     map,
                     fpn_app.buf[buffer].size,
                     &n,
                     &bad};
    (void)ia(FPN_OP_DECOMPRESS, &rec);
    if (n != load_le32(pd + 8)) return -1;
  }
  // Positions outside the picture count as bad, since they cannot help a correction. A corner
  // pixel using kOther starts with a score of 5 and needs only its three inner neighbours to be
  // bad as well.
  auto bad_at = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= int32_t(w) || y >= int32_t(h)) return true;
    const uint64_t i = uint64_t(y) * w + uint32_t(x);
    return ((map[i / 8] >> (i % 8)) & 1u) != 0;
  };
  // Green sits on every other pixel in both directions, so its nearest equals include the
  // diagonals one step away. The other two colours repeat only every second column and row.
  static const int8_t kGreen[8][2] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
  static const int8_t kOther[8][2] = {{-2, 0}, {-2, -2}, {0, -2}, {2, -2}, {2, 0}, {2, 2}, {0, 2}, {-2, 2}};
  int result = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      if (!bad_at(int32_t(x), int32_t(y))) continue;
      // Green falls on one parity of x + y, and phase selects which: with phase 0, pixel (1,0) is
      // green and (0,0) is not.
      const int8_t(*nb)[2] = ((x + phase + y) & 1u) != 0 ? kGreen : kOther;
      uint32_t score = 0;
      for (unsigned k = 0; k < 8; ++k) score += bad_at(int32_t(x) + nb[k][0], int32_t(y) + nb[k][1]) ? 1 : 0;
      if (verbose != 0 && score > verbose_score)
        printk("(%u,%u) score=%u", static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(score));
      if (score == 8) ++result;
    }
  return result;
}

// Finds columns whose samples scatter far more than the average column and writes their numbers
// into the record. The first pass averages the variance of all columns, the second compares each
// one with it.
int fpn_detect_badcolumn_raw(uint8_t* record, uint32_t record_size, const uint16_t* raw, uint32_t pitch, uint32_t w,
                             uint32_t h, uint32_t mode, uint32_t clip, uint32_t threshold) {
  if (record == nullptr || raw == nullptr || w == 0 || h == 0 || record_size < FPN_RECORD_HEAD) return -1;
  // A column's variance about its mean, its samples clipped at clip % of
  // the mean (computed again in the second pass: nothing is kept).
  auto variance = [&](uint32_t c) {
    uint64_t sum = 0;
    for (uint32_t y = 0; y < h; ++y) sum += raw[size_t(y) * pitch + c];
    // Clipping keeps a few very bright pixels from making a whole column look noisy: with a mean
    // of 1000 and clip 150, samples above 1500 count as 1500.
    const uint64_t m = sum / h, top = m * clip / 100u;
    uint64_t v = 0;
    for (uint32_t y = 0; y < h; ++y) {
      uint64_t s = raw[size_t(y) * pitch + c];
      if (s > top) s = top;
      const int64_t d = static_cast<int64_t>(s) - static_cast<int64_t>(m);
      v += static_cast<uint64_t>(d * d);
    }
    return v / h;
  };
  uint64_t total = 0;
  for (uint32_t c = 0; c < w; ++c) total += variance(c);
  const uint64_t V = total / w;
  std::memset(record, 0, FPN_RECORD_HEAD);
  store_le32(record, FPN_BADCOLUMN_MARK);
  store_le32(record + 4, 1);
  store_le32(record + 8, mode);
  store_le32(record + 12, w);
  store_le32(record + 16, h);
  // The list ends where the page does.
  const uint32_t room = (record_size - FPN_RECORD_HEAD) / 2u;
  uint32_t count = 0;
  for (uint32_t c = 0; c < w; ++c) {
    // The threshold is in percent of the average variance: with V = 40 and threshold 300, a column
    // needs more than 120. Equality is not bad, so a picture without any variation marks nothing.
    if (variance(c) * 100u <= V * threshold) continue;
    // Each column number takes two bytes. When the list or the page is full the scan stops, and
    // the columns found so far stay in the record.
    if (count == FPN_MAX_COLUMNS || count == room) {
      printk("Bad column number excedes threshold %d", FPN_MAX_COLUMNS + 1);
      break;
    }
    store_le16(record + FPN_RECORD_HEAD + 2 * count, static_cast<uint16_t>(c));
    ++count;
    printk("Marked bad column #%u", static_cast<unsigned>(c));
  }
  // The count is stored after the list is complete; until then the cleared head says 0 columns.
  store_le32(record + 20, count);
  printk("# of bad column detected: %u", static_cast<unsigned>(count));
  return static_cast<int>(count);
}

// Checks that the page is a bad-column page, then either reports its stored count or captures one
// picture and scans it into the page. The record is written directly, so a caller that may reject
// the result must keep a copy of the page first.
int fpn_detect_badcolumn(uint32_t page, uint32_t mode, uint32_t capture, uint32_t clip, uint32_t threshold,
                         uint32_t agc_step, uint32_t shutter, uint32_t clear) {
  if (mode >= FPN_MODES) return -1;
  uint32_t psize = 0;
  uint8_t* pd = page_data(page, &psize);
  if (pd == nullptr || load_le32(page_rec(page) + 12) != FPN_PAGE_BADCOLUMN) {
    printk("FPN page isn't valid");
    return -1;
  }
  ModeSelect select(mode);
  AaaOff aaa;
  // Only the data is cleared: the page record must stay, because pd and psize taken from it are
  // still in use below.
  if (clear != 0) {
    fpn_page_reset(page, 0, 1);
    fpn_log("[FPN APP] Clear old badcolumn table");
  }
  uint32_t w = 0, h = 0;
  if (!mode_geometry(mode, &w, &h)) {
    fpn_log("Sensor didn't report %s geometry information", kModeNames[mode]);
    return -1;
  }
  // Without a capture this only reads back the stored count. A page cleared just above no longer
  // has its mark and gives 0.
  if (capture == 0) return static_cast<int>(load_le32(pd) == FPN_BADCOLUMN_MARK ? load_le32(pd + 20) : 0);
  manual_exposure(0, shutter, agc_step);
  // The picture scanned is the mode's own.
  fpn_raw_picture pic{};
  if (g_capture.capture == nullptr || g_capture.capture(w, h, &pic) != 0 || pic.samples == nullptr || pic.width < w ||
      pic.height < h || pic.pitch < 2 * w) {
    if (g_capture.release != nullptr && g_capture.capture != nullptr) g_capture.release();
    printk("[FPN APP] Capture RAW picture ERROR");
    return -1;
  }
  const int n = fpn_detect_badcolumn_raw(pd, psize, pic.samples, pic.pitch / 2u, w, h, mode, clip, threshold);
  if (g_capture.release != nullptr) g_capture.release();
  return n;
}

// Writes the map as a 1-bit BMP in which a set bit, shown white, is a bad pixel. Both map layouts
// work, since each pixel is fetched through the view.
int fpn_bmp_write(uint32_t buffer, const char* file) {
  const MapView v = view_of(buffer);
  if (!v.ok || file == nullptr) return -1;
  // BMP rows are padded to four bytes: 4,001 pixels need (4001 + 31) / 32 * 4 = 504 bytes.
  const uint32_t row = (v.w + 31u) / 32u * 4u, image = row * v.h;
  // The 62 bytes are the 14-byte file header, the 40-byte information header and two 4-byte
  // palette entries; the pixel data starts right after them.
  uint8_t head[62] = {'B', 'M'};
  store_le32(head + 2, 62 + image);
  store_le32(head + 10, 62);
  store_le32(head + 14, 40);
  store_le32(head + 18, v.w);
  // A negative height tells BMP readers that the top row comes first, which matches the order of
  // the loop below.
  store_le32(head + 22, static_cast<uint32_t>(-static_cast<int32_t>(v.h)));
  store_le16(head + 26, 1);
  store_le16(head + 28, 1);
  store_le32(head + 34, image);
  head[58] = head[59] = head[60] = 0xff;  // palette: 0 black, 1 white
  if (row > kBmpRow) return -1;
  File f(file, "w");
  if (!f.write(head, sizeof head)) return -1;
  uint8_t line[kBmpRow];
  for (uint32_t y = 0; y < v.h; ++y) {
    std::memset(line, 0, row);
    for (uint32_t x = 0; x < v.w; ++x)
      if (v.get(x, y)) line[x / 8] = static_cast<uint8_t>(line[x / 8] | (0x80u >> (x % 8)));
    if (!f.write(line, row)) return -1;
  }
  printk("BMP file saved\n");
  return 0;
}

// Replaces the buffer's map with the marks of a 1-bit BMP of exactly the mode's size. The header
// is checked in full before the map is cleared, so a refused file leaves the old map in place. The
// palette is not looked at: a set bit is a bad pixel.
int fpn_bmp_read(uint32_t buffer, const char* file) {
  if (buffer >= FPN_BUFFERS || fpn_app.buf[buffer].allocated == 0 || file == nullptr) return -1;
  uint32_t gw = 0, gh = 0;
  if (!mode_geometry(kFpnBufferConfig[buffer].mode, &gw, &gh)) return -1;
  File f(file, "r");
  if (f.f == nullptr) return -1;
  uint8_t head[62] = {};
  const uint32_t got = ff_fread(head, 1, sizeof head, f.f);
  // The position is moved to the end to learn the file size, so each row read below has to seek to
  // its own offset.
  ff_fseek(f.f, 0, 2);
  const int64_t fsize = ff_ftell(f.f);
  // The two fixed headers take 54 bytes, so a shorter file cannot be described; the 8 palette
  // bytes may be missing.
  if (got < 54 || head[0] != 'B' || head[1] != 'M') {
    printk("Read Error: Input file is not a BMP file\n");
    return -1;
  }
  if (load_le16(head + 28) != 1) {
    printk("Read Error: Bits per Pixel should be 1\n");
    return -1;
  }
  const uint32_t off = load_le32(head + 10), image = load_le32(head + 34);
  const int32_t bw = static_cast<int32_t>(load_le32(head + 18)), bh = static_cast<int32_t>(load_le32(head + 22));
  const uint32_t row = bw > 0 ? (static_cast<uint32_t>(bw) + 31u) / 32u * 4u : 0;
  // The height is negated in 64 bits, because the lowest 32-bit value has no positive counterpart.
  const uint32_t ah = bh < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(bh)) : static_cast<uint32_t>(bh);
  // The pixel data must run from its offset exactly to the end of the file; a file with extra
  // bytes behind the image is refused as well.
  if (fsize < 0 || off < 54 || static_cast<uint64_t>(off) > static_cast<uint64_t>(fsize) ||
      static_cast<uint64_t>(fsize) - off != image) {
    printk("Read Error: Data Size Declare in Header Conflict\n");
    return -1;
  }
  if (bw <= 0 || static_cast<uint32_t>(bw) != gw) {
    printk("Read Error: Data Width Mismatch\n");
    return -1;
  }
  if (ah != gh) {
    printk("Read Error: Data Height Mismatch\n");
    return -1;
  }
  // Every row the header declares must be in the file.
  if (static_cast<uint64_t>(row) * ah > image || uint64_t(gw) * gh / 8 > fpn_app.buf[buffer].size) {
    printk("Read Error: Data Size Declare in Header Conflict\n");
    return -1;
  }
  if (row > kBmpRow) {
    printk("Read Error: Data Width Mismatch\n");
    return -1;
  }
  uint8_t* map = fpn_app.buf[buffer].address;
  fpn_buffer_clear(buffer);
  uint8_t line[kBmpRow];
  for (uint32_t r = 0; r < ah; ++r) {
    ff_fseek(f.f, off + static_cast<int64_t>(r) * row, 0);
    if (ff_fread(line, 1, row, f.f) != row) return -1;
    // A positive height means the bottom row is stored first: with 3,000 rows, file row 0 goes to
    // map row 2999.
    const uint32_t y = bh < 0 ? r : ah - 1 - r;
    for (uint32_t x = 0; x < gw; ++x) {
      // After the reversal pixel x sits at bit x % 8, as in the map: pixel 0, stored as 0x80, is
      // tested at bit 0.
      if (((bit_reverse(line[x / 8]) >> (x % 8)) & 1u) == 0) continue;
      const uint64_t i = uint64_t(y) * gw + x;
      map[i / 8] = static_cast<uint8_t>(map[i / 8] | (1u << (i % 8)));
    }
  }
  printk("Read BMP File Done");
  return 0;
}

int fpn_buffer_dump(uint32_t buffer, uint32_t kind, const char* file) {
  const MapView v = view_of(buffer);
  if (!v.ok || kind > 3) return -1;
  if (kind == 3) return fpn_bmp_write(buffer, file) == 0 ? static_cast<int>(0) : -1;
  if (kind == 2) {
    if (file == nullptr) return -1;
    File f(file, "w");
    // The rows go out as they lie in memory, with their padding and, in a 4-bit map, four bits per
    // pixel.
    const uint32_t bytes = v.pitch_bits / 8u;
    for (uint32_t y = 0; y < v.h; ++y)
      if (!f.write(v.map + size_t(y) * bytes, bytes)) return -1;
    return 0;
  }
  File f(kind == 1 && file != nullptr ? file : "", "w");
  if (kind == 1 && f.f == nullptr) return -1;
  uint32_t total = 0;
  char line[32];
  for (uint32_t y = 0; y < v.h; ++y)
    for (uint32_t x = 0; x < v.w; ++x) {
      if (!v.get(x, y)) continue;
      ++total;
      const int n = snprintf(line, sizeof line, "(%u, %u)\n", static_cast<unsigned>(x), static_cast<unsigned>(y));
      if (kind == 0)
        printk("(%u, %u)", static_cast<unsigned>(x), static_cast<unsigned>(y));
      else
        f.write(line, static_cast<uint32_t>(n));
    }
  const int n = snprintf(line, sizeof line, "Total badpixel = %u\n", static_cast<unsigned>(total));
  if (kind == 0)
    printk("Total badpixel = %u", static_cast<unsigned>(total));
  else
    f.write(line, static_cast<uint32_t>(n));
  return static_cast<int>(total);
}

// Runs one factory command: argv[1] selects it and the words after it are its arguments. Returns 0
// or -1 and puts a one-line answer into text when text is not null.
int fpn_cal_command(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  if (argc < 2 || argv == nullptr) return 0;
  // The page commands need only the structure, so the site's buffer is adopted when none is set
  // yet.
  if (fpn_app.structure == nullptr && site != nullptr) fpn_app.structure = site->buffer;
  CAL_STATUS* st = static_cast<CAL_STATUS*>(status);
  const char* sub = argv[1];
  // The count includes the command word and the subcommand, so need(6) makes argv[2] to argv[5]
  // readable.
  auto need = [&](int words) {
    if (argc >= words) return true;
    text_out(text, "ERROR !!! Argument number error");
    return false;
  };
  if (std::strcmp(sub, "page_create") == 0) {
    if (!need(6)) return -1;
    const char* t = argv[5];
    const uint32_t type = std::strcmp(t, "BADPIXEL") == 0        ? FPN_PAGE_BADPIXEL
                          : std::strcmp(t, "BADCOLUMN") == 0     ? FPN_PAGE_BADCOLUMN
                          : std::strcmp(t, "COMPLEXCOLUMN") == 0 ? FPN_PAGE_COMPLEXCOLUMN
                                                                 : 0;
    if (type == 0) {
      text_out(text, "Unsupport page type: %s", t);
      return -1;
    }
    const uint32_t page = arg(argv, 2), size = arg(argv, 3), offset = arg(argv, 4);
    if (fpn_page_create(page, size, offset, type) != 0) {
      // fpn_page_create returns the same -1 for both faults, so the range test is repeated here to
      // choose the message.
      text_out(text, page < FPN_PAGES && offset <= FPN_DATA_BYTES && size <= FPN_DATA_BYTES - offset
                         ? "Error !!! Page Overlapping"
                         : "Error !!! Page outside the FPN site");
      return -1;
    }
    text_out(text, "page_create, page=%u, size=%u, offset=%u, type=%u", static_cast<unsigned>(page),
             static_cast<unsigned>(size), static_cast<unsigned>(offset), static_cast<unsigned>(type));
    return 0;
  }
  if (std::strcmp(sub, "page_reset") == 0) {
    if (!need(3)) return -1;
    const uint32_t page = arg(argv, 2);
    if (fpn_page_reset(page, 1, 1) != 0) {
      text_out(text, "Error !!! Page outside the FPN site");
      return -1;
    }
    text_out(text, "page_reset, page=%u", static_cast<unsigned>(page));
    return 0;
  }
  if (std::strcmp(sub, "status_reset") == 0) {
    if (st != nullptr) std::memset(st->bytes, 0, sizeof st->bytes);
    text_out(text, "Reset FPN calibration site status");
    return 0;
  }
  if (std::strcmp(sub, "badpixel") == 0) {
    if (!need(16)) return -1;
    const uint32_t page = arg(argv, 2), buffer = arg(argv, 3), mode = arg(argv, 4), type = arg(argv, 5);
    const uint32_t pictures = arg(argv, 6), threshold = arg(argv, 7), agc = arg(argv, 8), shutter = arg(argv, 9);
    const uint32_t bw = arg(argv, 10), bh = arg(argv, 11), no_reload = arg(argv, 12), dump = arg(argv, 13);
    const uint32_t max = arg(argv, 14);
    // At 200 the lower limit already reaches 0, so a larger value could not mark any dark pixel.
    if (type == 1 && threshold > 200) {
      text_out(text, "ERROR !!! Dark Badpixel Calibration Threshold Need to <200");
      return -1;
    }
    // The mode later indexes the name table and the status bytes, so it is checked before anything
    // is started.
    if (mode >= FPN_MODES) {
      text_out(text, "ERROR !!! Badpixel detection error");
      return -1;
    }
    // A calibration that fails leaves the page as it was.
    PageKeep keep(page);
    const int n =
        fpn_save(page, buffer, mode, type, pictures, threshold, agc, shutter, bw, bh, no_reload, dump, argv[15]);
    if (n < 0) {
      keep.restore();
      text_out(text, "ERROR !!! Badpixel detection error");
      return -1;
    }
    // At this point fpn_save has already stored the new map, so too many bad pixels means putting
    // the old page data back.
    if (static_cast<uint32_t>(n) > max) {
      keep.restore();
      text_out(text, "ERROR !!! num_badpixel=%d exceeds threshold=%u", n, static_cast<unsigned>(max));
      return -1;
    }
    text_out(text, "%s badpixel, num_badpixel=%d", kModeNames[mode], n);
    if (st != nullptr) {
      calib_status_set_word(st, 4, CAL_STATUS_OK);
      if (type < CAL_STATUS_OPERATIONS) calib_status_set_word(st, 8 + 4 * type, CAL_STATUS_OK);
      // The low 16 bits of the count go high byte first into the mode's own pair: 300 in mode 1
      // puts 0x01 in byte 42 and 0x2c in byte 43.
      st->bytes[40 + 2 * mode] = static_cast<uint8_t>(n >> 8);
      st->bytes[40 + 2 * mode + 1] = static_cast<uint8_t>(n);
    }
    return 0;
  }
  if (std::strcmp(sub, "badpixel_cluster_chk") == 0) {
    if (!need(9)) return -1;
    const uint32_t max = arg(argv, 6);
    const int n = fpn_cluster_check(arg(argv, 2), arg(argv, 3), arg(argv, 4), arg(argv, 5), arg(argv, 7), arg(argv, 8));
    if (n < 0) {
      text_out(text, "ERROR !!! Badpixel detection error");
      return -1;
    }
    if (static_cast<uint32_t>(n) > max) {
      text_out(text, "un-correctable %d badpixel exceed threshold %u", n, static_cast<unsigned>(max));
      return -1;
    }
    text_out(text, "NO un-correctable badpixel cluster found");
    return 0;
  }
  if (std::strcmp(sub, "badcolumn") == 0) {
    if (!need(11)) return -1;
    const uint32_t mode = arg(argv, 3), max = arg(argv, 10);
    PageKeep keep(arg(argv, 2));
    // An out-of-range mode makes this return -1, so the name table below is reached only with a
    // valid one.
    const int n = fpn_detect_badcolumn(arg(argv, 2), mode, arg(argv, 4), arg(argv, 5), arg(argv, 6), arg(argv, 7),
                                       arg(argv, 8), arg(argv, 9));
    if (n < 0) {
      keep.restore();
      text_out(text, "ERROR !!! Badcolumn detection error");
      return -1;
    }
    if (static_cast<uint32_t>(n) > max) {
      keep.restore();
      text_out(text, "ERROR !!! num_badcolumn=%d exceeds threshold=%u", n, static_cast<unsigned>(max));
      return -1;
    }
    text_out(text, "%s badcolumn, num_badcolumn=%d", kModeNames[mode], n);
    return 0;
  }
  if (std::strcmp(sub, "status") == 0) {
    uint32_t c[FPN_MODES] = {};
    // Page p is reported under the name of mode p. A page without a finished bad-pixel record
    // shows 0.
    for (uint32_t p = 0; p < FPN_MODES; ++p) {
      uint32_t size = 0;
      const uint8_t* d = page_data(p, &size);
      if (d != nullptr && size >= FPN_RECORD_HEAD && load_le32(d) == FPN_BADPIXEL_MARK && load_le32(d + 4) == 1)
        c[p] = load_le32(d + 28);
    }
    text_out(text, "FPN correction result: %s:%u, %s:%u, %s:%u, %s:%u, %s:%u", kModeNames[0],
             static_cast<unsigned>(c[0]), kModeNames[1], static_cast<unsigned>(c[1]), kModeNames[2],
             static_cast<unsigned>(c[2]), kModeNames[3], static_cast<unsigned>(c[3]), kModeNames[4],
             static_cast<unsigned>(c[4]));
    return 0;
  }
  if (std::strcmp(sub, "reload") == 0) {
    fpn_reload();
    text_out(text, "Reload FPN map");
    return 0;
  }
  // An unknown subcommand is not an error: it returns 0 and leaves text untouched.
  return 0;
}

}  // extern "C"
