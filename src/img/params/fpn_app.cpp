// The FPN buffers: allocation, the sets they hold per mode, their loading on
// sensor mode changes and their registration with the FPN buffer module
// (see fpn_cal.h).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/cmdline.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/filter/fpn_ia.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/fpn_cal.h"
#include "src/img/params/fpn_cal_int.h"

// Keeps the fixed-pattern maps in memory in step with the sensor's mode: it allocates the buffers,
// unpacks stored calibration pages into them and tells the IA module which map serves each mode.
// Start-up goes through calib_fpn_load to fpn_init, which sets up geometry, buffers and the mutex,
// registers fpn_map_update as the module's callback and runs it once. Later mode changes, reloads
// and assignment changes go through that same update. This shared state links them: assign picks
// the set a buffer holds in a mode, active picks the buffer a mode uses, and cfg.loaded remembers
// what was last converted.
fpn_app_state fpn_app;

namespace {

const char* const kModeNames[FPN_MODES] = {"1x", "2x", "4x", "custom 1", "custom 2"};
const char* const kAddrNames[FPN_MODES] = {"1x", "2x", "4x", "custom1", "custom2"};

int ia(uint32_t op, void* rec) { return img_algo_func(MW_IA_FPN_CMD, op, mw_arg_of(rec)); }

// The set a buffer holds for a mode: buffers 0..4 sets 0..4 in every mode.
void default_assignment() {
  for (unsigned m = 0; m < FPN_MODES; ++m) {
    // A set number of -1 means no set, so buffers beyond the modes are left alone by the map
    // update.
    for (unsigned b = 0; b < FPN_BUFFERS; ++b) fpn_app.assign[m][b] = b < FPN_MODES ? static_cast<int32_t>(b) : -1;
    fpn_app.active[m] = m;
  }
}

void log_msg(const char* text) { fpn_log("%s", text); }

// Guards changes to a map's contents in both the update and the rotation. A locked buffer keeps
// its data but is still registered with the IA module if it is active for a mode.
bool buffer_ok(uint32_t b) {
  if (b >= FPN_BUFFERS || fpn_app.buf[b].allocated == 0) {
    fpn_log("[FPN] Buffer #%u is not allocated", static_cast<unsigned>(b));
    return false;
  }
  if (fpn_app.cfg[b].lock != 0) {
    fpn_log("[FPN] Buffer #%u is locked, map update is forbidden", static_cast<unsigned>(b));
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Prints only while debug is exactly 1. Text beyond 511 characters is cut off by vsnprintf.
void fpn_log(const char* fmt, ...) {
  if (fpn.debug != 1) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  printk("[FPN APP] %s", line);
}

uint8_t* fpn_structure(void) { return fpn_app.structure; }

uint32_t fpn_buffer_size(uint32_t b) { return b < FPN_BUFFERS && fpn_app.buf[b].allocated ? fpn_app.buf[b].size : 0; }

// A mode without reported geometry only leaves its buffer out, while a failed allocation makes the
// result -1; in both cases the remaining buffers are still tried.
int fpn_buffers_alloc(void) {
  int result = 0;
  for (unsigned b = 0; b < FPN_BUFFERS; ++b) {
    if (kFpnBufferConfig[b].enabled == 0) continue;
    const uint32_t mode = kFpnBufferConfig[b].mode;
    uint32_t size = 0;
    fpn_size_rec s{mode, 0, &size};
    if (ia(FPN_OP_MAP_SIZE, &s) != 0) {
      fpn_log("Sensor driver didn't report %s FPN geometry info, unable create buf #%u", kModeNames[mode], b);
      continue;
    }
    if (b == 0) {
      // The command line may ask for a larger first buffer.
      const char* v = cmdline_get_value("fpn_size", 1);
      if (v != nullptr && *v != '\0') {
        char* end = nullptr;
        const unsigned long want = strtoul(v, &end, 0);
        // The whole value must be a number, in any base strtoul recognises, and may only enlarge
        // the buffer, up to 64 MiB. With a needed size of 1,000,000, "0x200000" gives 2,097,152,
        // while "2M" is ignored because the M is left over.
        if (end != v && *end == '\0' && want > size && want <= 0x4000000ul) size = static_cast<uint32_t>(want);
      }
    }
    fpn_log("buf #%u size = %u", b, static_cast<unsigned>(size));
    // A repeated call keeps the existing buffer, and its old size, rather than replacing the
    // pointer.
    if (fpn_app.buf[b].allocated != 0) {
      fpn_log("Buf #%u is already allocated", b);
      continue;
    }
    uint8_t* map = nullptr;
    fpn_alloc_rec a{&map, size};
    if (ia(FPN_OP_ALLOC, &a) != 0 || map == nullptr) {
      fpn_log("Allocate buf #%u fail", b);
      result = -1;
      continue;
    }
    fpn_log("buf #%u addr = 0x%08X", b, static_cast<unsigned>(dram_bus(map)));
    std::memset(map, 0, size);
    fpn_app.buf[b] = {1, map, size};
    fpn_log("Allocate memory for buf #%u size=%u", b, static_cast<unsigned>(size));
  }
  return result;
}

// Does not touch cfg.loaded, so a caller that wants the set converted again has to reset that too,
// as the map update and fpn_reload do.
int fpn_buffer_clear(uint32_t b) {
  if (b >= FPN_BUFFERS || fpn_app.buf[b].allocated == 0) {
    printk("Buffer#%u is not allocated", static_cast<unsigned>(b));
    return -1;
  }
  // The header lies in front of the address, outside the range cleared here, so its word has to be
  // reset separately.
  std::memset(fpn_app.buf[b].address, 0, fpn_app.buf[b].size);
  // The map holds no calibration data any more.
  store_le32(fpn_app.buf[b].address - FPN_MAP_HEADER + 4, 0);
  return 0;
}

int fpn_buffer_address(uint32_t b, uint8_t** out) {
  if (b >= FPN_BUFFERS || fpn_app.buf[b].allocated == 0 || out == nullptr) return -1;
  *out = fpn_app.buf[b].address;
  return 0;
}

int fpn_buffer_lock(uint32_t b) {
  if (b >= FPN_BUFFERS) return -1;
  fpn_app.cfg[b].lock = 1;
  return 0;
}

// Loads nothing by itself; an assigned set that was held back by the lock is converted at the next
// map update.
int fpn_buffer_unlock(uint32_t b) {
  if (b >= FPN_BUFFERS) return -1;
  fpn_app.cfg[b].lock = 0;
  return 0;
}

// Finds the mode by comparing the sensor's downsample ratio with the table built in fpn_init. Mode
// 0 is also the answer when the sensor reports nothing or no entry matches, so callers cannot tell
// these cases apart.
uint32_t fpn_current_mode(void) {
  uint8_t geo[24];
  if (sensor_get_cur_geometry(geo) != 0) return 0;
  const uint32_t ds = load_le32(geo + 20);
  for (unsigned m = 0; m < FPN_MODES; ++m)
    if (fpn_app.table[m].binning != 0xffffffffu && fpn_app.table[m].binning == ds) return m;
  return 0;
}

// Converts the sets assigned to the current mode into their buffers, then registers one map
// address per mode. The mutex is held throughout, so each exit after the lock has to release it.
int fpn_map_update(void) {
  if (fpn_app.mutex == 0) {
    fpn_log("FPN mutex is not initialized");
    return -1;
  }
  loc_mtx(fpn_app.mutex);
  uint8_t geo[24];
  if (sensor_get_cur_geometry(geo) != 0) {
    log_msg("fpn_map_update(): Sensor didn't report current mode's geometry information");
    unl_mtx(fpn_app.mutex);
    return -1;
  }
  const uint32_t ds = load_le32(geo + 20);
  fpn_log("fpn_map_update(), downsample ratio=%u", static_cast<unsigned>(ds));
  int mode = -1;
  // The first match wins: with ratios 1, 2, 4, 1 in the table, a ratio of 1 selects mode 0 and not
  // mode 3. Entries of 0xffffffff belong to modes the sensor did not report.
  for (unsigned m = 0; m < FPN_MODES && mode < 0; ++m)
    if (fpn_app.table[m].binning != 0xffffffffu && fpn_app.table[m].binning == ds) mode = static_cast<int>(m);
  if (mode < 0) {
    printk("[FPN APP]downsample num is invalid for all fpn_modes");
    mode = 0;
  }
  int result = 0;
  for (unsigned b = 0; b < FPN_BUFFERS; ++b) {
    const int32_t s = fpn_app.assign[mode][b];
    if (s < 0 || s >= FPN_SETS) continue;
    if (!buffer_ok(b)) continue;
    // Skips the conversion when the buffer already holds the set, which also preserves a map that
    // was rotated in place.
    if (fpn_app.cfg[b].loaded == s) continue;
    const fpn_set_rec& set = kFpnSets[s];
    uint8_t* st = fpn_app.structure;
    // Returns a page's data only if its 16-byte directory entry is marked 1, has the expected type
    // and lies within the data area. Checking the offset first keeps the subtraction from
    // wrapping, and the minimum size guarantees that the record head can be read.
    auto page_data = [&](int32_t page, uint32_t type) -> const uint8_t* {
      if (st == nullptr || page < 0 || page >= FPN_PAGES) return nullptr;
      const uint8_t* rec = st + 16 * page;
      if (load_le32(rec) != 1 || load_le32(rec + 12) != type) return nullptr;
      const uint32_t size = load_le32(rec + 4), off = load_le32(rec + 8);
      if (off > FPN_DATA_BYTES || size > FPN_DATA_BYTES - off || size < FPN_RECORD_HEAD) return nullptr;
      return st + FPN_PAGE_DATA + off;
    };
    const uint8_t* bp = set.used ? page_data(set.badpixel, FPN_PAGE_BADPIXEL) : nullptr;
    fpn_buffer_clear(b);
    // Cleared before the conversion, so a failure leaves an empty map marked as not loaded and the
    // next update tries again.
    fpn_app.cfg[b].loaded = -1;
    fpn_conv_rec c{fpn_app.buf[b].address, bp, set.used ? page_data(set.badcolumn, FPN_PAGE_BADCOLUMN) : nullptr,
                   set.used ? page_data(set.complex, FPN_PAGE_COMPLEXCOLUMN) : nullptr};
    // A bad-pixel page whose packed mask would reach past it is refused.
    if (bp != nullptr) {
      const uint8_t* rec = st + 16 * set.badpixel;
      // The subtraction cannot wrap, because page_data has already refused sizes below
      // FPN_RECORD_HEAD.
      if (load_le32(bp + 12) > load_le32(rec + 4) - FPN_RECORD_HEAD) c.badpixel = nullptr;
    }
    // The bad-pixel page is required, whereas the two column pages may be null. An unused set has
    // no bad-pixel page either, so its buffer stays empty.
    if (c.badpixel == nullptr || ia(FPN_OP_HW_CONV, &c) != 0) {
      fpn_log("FPN HW conv fail, unable to load FPN set %d to buf #%u", static_cast<int>(s), b);
      continue;
    }
    fpn_app.cfg[b].loaded = s;
  }
  fpn_app.mode = static_cast<uint32_t>(mode);
  fpn_maps_rec maps{};
  for (unsigned m = 0; m < FPN_MODES; ++m) {
    const uint32_t b = fpn_app.active[m];
    // A mode whose active buffer is not allocated gets a null map.
    maps.map[m] = b < FPN_BUFFERS && fpn_app.buf[b].allocated ? fpn_app.buf[b].address : nullptr;
    fpn_log("ADDR of %s buffer = %X", kAddrNames[m], static_cast<unsigned>(dram_bus(maps.map[m])));
  }
  if (ia(FPN_OP_SET_MAPS, &maps) != 0) {
    log_msg("FPN map address register fail");
    result = -1;
  }
  unl_mtx(fpn_app.mutex);
  return result;
}

// The structure pointer is kept and read again at later updates, so its memory must stay valid.
// Geometry, mode table and buffers are set up on the first call only, but every call unlocks the
// buffers and forgets what they hold, so the stored sets are converted afresh.
int fpn_init(uint8_t* structure) {
  for (fpn_buf_cfg& c : fpn_app.cfg) c = {-1, 0};
  fpn.debug = 0;
  fpn_log("set FPN NAND structure address = 0x%08X", static_cast<unsigned>(dram_bus(structure)));
  fpn_app.structure = structure;
  if (fpn_app.inited == 0) {
    fpn_mode_entry table[FPN_MODES];
    for (unsigned m = 0; m < FPN_MODES; ++m) {
      uint8_t geo[24] = {};
      // The sensor counts its modes from 1, the tables here from 0.
      const int r = sensor_get_geometry(m + 1, geo);
      fpn.geometry_status[m] = r == 0 ? 0 : -1;
      fpn.geometry[m][0] = r == 0 ? load_le32(geo + 8) : 0;
      fpn.geometry[m][1] = r == 0 ? load_le32(geo + 12) : 0;
      std::memcpy(fpn_app.geometry[m], geo, sizeof geo);
      fpn_app.table[m] = {r == 0 ? load_le32(geo + 20) : 0xffffffffu, m, m + 1};
      table[m] = fpn_app.table[m];
    }
    ia(FPN_OP_MODE_TABLE, table);
    fpn_buffers_alloc();
    fpn_app.inited = 1;
  }
  // Must come before the first fpn_map_update, which refuses to run without the mutex. A positive
  // return of acre_mtx is the new ID; after an error the field stays 0 and the next call tries
  // again.
  if (fpn_app.mutex == 0) {
    const T_CMTX cm{TA_TFIFO, 0};
    const ER_ID id = acre_mtx(&cm);
    if (id > 0) fpn_app.mutex = static_cast<int>(id);
  }
  unsigned pages = 0, reported = 0;
  for (unsigned p = 0; p < FPN_PAGES; ++p)
    if (structure != nullptr && load_le32(structure + 16 * p) == 1) ++pages;
  for (unsigned m = 0; m < FPN_MODES; ++m)
    if (fpn.geometry_status[m] == 0) ++reported;
  // Set only when there are more valid pages than reported modes: with five modes, six pages give
  // 1 and five give 0.
  fpn_app.map_data = pages > reported ? 1 : 0;
  for (unsigned m = 0; m < FPN_MODES; ++m) fpn_app.active[m] = m;
  fpn_callback_rec cb{[](uint32_t) { return fpn_map_update(); }};
  if (ia(FPN_OP_SET_CALLBACK, &cb) != 0) {
    log_msg("IA module FPN callback function register fail");
    return -1;
  }
  fpn_map_update();
  uint32_t pipe = 0;
  ia(FPN_OP_SEND, &pipe);
  return 0;
}

int calib_fpn_load(CAL_SITE* site) {
  if (site == nullptr || site->buffer == nullptr || site->size < FPN_SITE_BYTES) return -1;
  return fpn_init(site->buffer);
}

// Needed after the stored pages change, since an ordinary update would skip buffers that already
// hold their set number. Locked buffers are still passed over.
int fpn_reload(void) {
  for (fpn_buf_cfg& c : fpn_app.cfg) c.loaded = -1;
  const int r = fpn_map_update();
  uint32_t pipe = 0;
  ia(FPN_OP_SEND, &pipe);
  return r;
}

// Turns the current mode's active map by 180 degrees in place, so a second call restores it.
// cfg.loaded is left as it is.
int fpn_map_rotation(void) {
  uint8_t geo[24];
  if (sensor_get_cur_geometry(geo) != 0) {
    log_msg("fpn_map_rotation(): Sensor didn't report current mode's geometry information");
    return -1;
  }
  const uint32_t b = fpn_app.active[fpn_current_mode()];
  if (!buffer_ok(b)) return -1;
  // The map of the buffer's mode at its pitch: each row turns over the
  // picture's width, its padding staying at the row's end, and the rows
  // change places (a plain reversal of the bytes would move the padding to
  // the rows' starts).
  const uint32_t mode = kFpnBufferConfig[b].mode;
  const uint32_t w = load_le32(fpn_app.geometry[mode] + 8), h = load_le32(fpn_app.geometry[mode] + 12);
  uint8_t* map = fpn_app.buf[b].address;
  const uint32_t bits = load_le32(map - FPN_MAP_HEADER + 12) == FPN_MAP_FOUR_BITS ? 4 : 1;
  // Rows are padded to 256 bits, that is 32 bytes. A width of 6000 takes 768 bytes at one bit per
  // pixel and 3008 at four.
  const uint32_t pitch = ((bits * w + 255u) & ~255u) / 8u;
  if (w == 0 || h == 0 || static_cast<uint64_t>(pitch) * h > fpn_app.buf[b].size) return -1;
  const uint32_t mask = (1u << bits) - 1u;
  // Pixels are packed from the low bits upwards: at four bits, x = 5 starts at bit 20, the upper
  // half of byte 2.
  auto get = [&](uint32_t x, uint32_t y) {
    const uint32_t bit = x * bits;
    return (map[size_t(y) * pitch + bit / 8] >> (bit % 8)) & mask;
  };
  auto put = [&](uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t bit = x * bits;
    uint8_t& m = map[size_t(y) * pitch + bit / 8];
    m = static_cast<uint8_t>((m & ~(mask << (bit % 8))) | (v << (bit % 8)));
  };
  const uint64_t n = static_cast<uint64_t>(w) * h;
  // Each step swaps two opposite pixels, so going past the half would undo the work. In a 4 x 3
  // map, i = 1 swaps (1,0) with (2,2); with an odd count the centre pixel stays put.
  for (uint64_t i = 0; i < n / 2; ++i) {
    const uint32_t x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
    const uint32_t ox = w - 1 - x, oy = h - 1 - y;
    const uint32_t a = get(x, y);
    put(x, y, get(ox, oy));
    put(ox, oy, a);
  }
  return 0;
}

// A negative mode means the current one. The update that follows passes the new address to the IA
// module.
int fpn_set_active_buffer(int32_t mode, uint32_t buffer) {
  const uint32_t m = mode < 0 ? fpn_current_mode() : static_cast<uint32_t>(mode);
  if (m >= FPN_MODES || buffer >= FPN_BUFFERS) return -1;
  fpn_app.active[m] = buffer;
  fpn_map_update();
  printk("_fpn_buf_setup[%u].active_buffer=%u", static_cast<unsigned>(m), static_cast<unsigned>(buffer));
  return 0;
}

// Set -1 detaches the buffer, which keeps its present contents. A change for a mode other than the
// current one takes effect when an update runs in that mode.
int fpn_set_buffer_set(int32_t mode, uint32_t buffer, int32_t set) {
  const uint32_t m = mode < 0 ? fpn_current_mode() : static_cast<uint32_t>(mode);
  if (m >= FPN_MODES || buffer >= FPN_BUFFERS || set < -1 || set >= FPN_SETS) return -1;
  fpn_app.assign[m][buffer] = set;
  fpn_map_update();
  printk("_fpn_buf_setup[%u].fpn_set[%u]=%d", static_cast<unsigned>(m), static_cast<unsigned>(buffer),
         static_cast<int>(set));
  return 0;
}

// Runs the compression without an output buffer and takes just the packed size and the bad-pixel
// count. The map is treated as one bit per pixel without row padding, so 6000 x 4000 pixels make
// 3,000,000 bytes.
int fpn_predict_packed(uint32_t b) {
  if (b >= FPN_BUFFERS || fpn_app.buf[b].allocated == 0) return -1;
  const uint32_t mode = kFpnBufferConfig[b].mode;
  if (fpn.geometry_status[mode] != 0) {
    printk("Sensor didn't report buffer %u geometry information", static_cast<unsigned>(b));
    return -1;
  }
  const uint32_t w = fpn.geometry[mode][0], h = fpn.geometry[mode][1];
  // The calibration's mask: width x height bits, row after row.
  uint32_t packed = 0, bad = 0;
  fpn_pack_rec p{fpn_app.buf[b].address, w * h / 8u, nullptr, 0, &packed, &bad};
  if (ia(FPN_OP_COMPRESS, &p) != 0) return -1;
  printk("[FPN APP] predict packed buf#%u, buffer size:%u, packed size:%u bad pixels num:%u ", static_cast<unsigned>(b),
         static_cast<unsigned>(w * h / 8), static_cast<unsigned>(packed), static_cast<unsigned>(bad));
  return static_cast<int>(packed);
}

void fpn_cal_reset(void) {
  fpn_app = fpn_app_state{};
  default_assignment();
  // Zero would claim that set 0 is already loaded, so -1 has to be written after the state is
  // wiped.
  for (fpn_buf_cfg& c : fpn_app.cfg) c = {-1, 0};
  for (unsigned m = 0; m < FPN_MODES; ++m) fpn_app.table[m] = {0xffffffffu, m, m + 1};
  fpn_cal_pages_reset();
}

}  // extern "C"
