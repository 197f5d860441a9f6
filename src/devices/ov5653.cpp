// OV5653 sensor driver: configuration records, mode table, register tables,
// mode start and switch, status, geometry and the table registration.
#include "src/devices/ov5653.h"

#include <string.h>

#include <initializer_list>
#include <utility>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/video/vin.h"

namespace {

// The write and read addresses differ only in the lowest bit, the bus direction bit.
// ov5653_reg_write and ov5653_reg_write_block use the first, ov5653_reg_read the second.
constexpr uint16_t kWriteAddr = 0x6c;
constexpr uint16_t kReadAddr = 0x6d;
constexpr uint32_t kResetPin = 83;

// Register table of the 60 Hz family; the 50 Hz table is derived from it
// at start-up (frame lengths and two window registers differ).
ov5653_reg_table g_table_n = {
    {0x3800, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02},
    {0x3801, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54, 0x54},
    {0x3802, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x3803, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x0e, 0x06, 0x0e, 0x06, 0x0e, 0x0a, 0x0a, 0x0a, 0x0a},
    {0x3804, 0x0a, 0x07, 0x07, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04, 0x02, 0x05, 0x0a},
    {0x3805, 0x20, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x70, 0x38, 0x00, 0x20},
    {0x3806, 0x07, 0x04, 0x04, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x01, 0x01, 0x01, 0x07},
    {0x3807, 0x9c, 0x40, 0x40, 0xd4, 0xd4, 0xd4, 0xd4, 0xd4, 0xd4, 0xd2, 0xd2, 0xd2, 0xd2, 0x66, 0x66, 0xe0, 0x9c},
    {0x3808, 0x0a, 0x07, 0x07, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x02, 0x02, 0x02, 0x0a},
    {0x3809, 0x20, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x38, 0x38, 0x80, 0x20},
    {0x380a, 0x07, 0x04, 0x04, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03, 0x01, 0x01, 0x01, 0x07},
    {0x380b, 0x9c, 0x40, 0x40, 0xd4, 0xd4, 0xd4, 0xd4, 0xd4, 0xd4, 0xd2, 0xd2, 0xd2, 0xd2, 0x66, 0x66, 0xe0, 0x9c},
    {0x380c, 0x13, 0x0a, 0x0a, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0c, 0x0c, 0x0c, 0x0c, 0x08, 0x08, 0x0c, 0x13},
    {0x380d, 0x20, 0x84, 0x84, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x3a, 0x80, 0x80, 0x80, 0x80, 0x66, 0x68, 0xb4, 0x20},
    {0x380e, 0x07, 0x04, 0x09, 0x02, 0x02, 0x05, 0x05, 0x0b, 0x0b, 0x03, 0x03, 0x07, 0x07, 0x01, 0x01, 0x01, 0x07},
    {0x380f, 0xaa, 0xa4, 0x48, 0xf8, 0xf8, 0xf0, 0xf0, 0xe0, 0xe0, 0xe8, 0xe8, 0xd0, 0xd0, 0x74, 0x74, 0xec, 0xaa},
    {0x3818, 0xc0, 0xc0, 0xc0, 0xc1, 0xc0, 0xc1, 0xc0, 0xc1, 0xc0, 0xc1, 0xc0, 0xc1, 0xc0, 0xc2, 0xc1, 0xc2, 0xc0},
    {0x381a, 0x3c, 0x1c, 0x1c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x3c, 0x1c, 0x3c, 0x1c, 0x00, 0x3c, 0x00, 0x3c},
    {0x381c, 0x20, 0x31, 0x31, 0x30, 0x32, 0x30, 0x32, 0x30, 0x32, 0x20, 0x31, 0x20, 0x31, 0x31, 0x32, 0x20, 0x20},
    {0x381d, 0x0a, 0xb6, 0xc2, 0xf6, 0x6a, 0xf6, 0x6a, 0xf6, 0x6a, 0x0a, 0xea, 0x0a, 0xea, 0x06, 0x6e, 0x0a, 0x0a},
    {0x381e, 0x01, 0x04, 0x04, 0x05, 0x02, 0x05, 0x02, 0x05, 0x02, 0x01, 0x03, 0x01, 0x03, 0x05, 0x04, 0x01, 0x01},
    {0x381f, 0x20, 0x50, 0x60, 0xc8, 0xea, 0xc8, 0xf4, 0xc8, 0xf4, 0x20, 0xe8, 0x20, 0xe8, 0xc0, 0xc8, 0x20, 0x20},
    {0x3820, 0x00, 0x03, 0x03, 0x00, 0x03, 0x00, 0x03, 0x00, 0x03, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00},
    {0x3821, 0x00, 0x1a, 0x1a, 0x20, 0x16, 0x20, 0x16, 0x20, 0x16, 0x00, 0x1a, 0x00, 0x1a, 0x00, 0x20, 0x00, 0x00},
    {0x3824, 0x22, 0x22, 0x22, 0x23, 0x22, 0x23, 0x22, 0x23, 0x22, 0x23, 0x23, 0x23, 0x23, 0x23, 0x24, 0x23, 0x22},
    {0x3825, 0x50, 0x90, 0x90, 0x2a, 0x90, 0x2a, 0x90, 0x2a, 0x90, 0x7a, 0xc8, 0x7a, 0xc8, 0x6e, 0x8a, 0x28, 0x50},
    {0x3613, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44},
    {0x3621, 0x2f, 0x2f, 0x2f, 0xaf, 0x2f, 0xaf, 0x2f, 0xaf, 0x2f, 0xaf, 0x2f, 0xaf, 0x2f, 0xaf, 0xaf, 0xaf, 0x2f},
    {0x3703, 0xe6, 0xe6, 0xe6, 0x9a, 0xe6, 0x9a, 0xe6, 0x9a, 0xe6, 0xb0, 0xe6, 0xb0, 0xe6, 0x9a, 0x9a, 0x9a, 0xe6},
    {0x370c, 0xa0, 0x00, 0xa0, 0xc5, 0xa0, 0xc5, 0xa0, 0xc5, 0xa0, 0xc5, 0xa0, 0xc5, 0xa0, 0xc8, 0xc5, 0xc8, 0xa0},
    {0x370d, 0x04, 0x04, 0x04, 0x42, 0x04, 0x42, 0x04, 0x42, 0x04, 0x42, 0x04, 0x42, 0x04, 0x42, 0x42, 0x42, 0x04},
    {0x3713, 0x22, 0x22, 0x22, 0x92, 0x22, 0x92, 0x22, 0x92, 0x22, 0x92, 0x22, 0x92, 0x22, 0x92, 0x92, 0x92, 0x22},
    {0x3714, 0x27, 0x27, 0x27, 0x17, 0x27, 0x17, 0x27, 0x17, 0x27, 0x17, 0x27, 0x17, 0x27, 0x17, 0x17, 0x17, 0x27},
    {0x350c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x350d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x5002, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x02},
    {0x5901, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00},
    {0x3010, 0xff, 0x10, 0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x10, 0x10, 0x10, 0x10, 0xff, 0xff, 0xff, 0xff},
    {0x3011, 0xff, 0x10, 0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x10, 0x10, 0x10, 0x10, 0xff, 0xff, 0xff, 0xff},
    {0x3705, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xdc, 0xda, 0xdc, 0xda},
    {0x370a, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80, 0x81, 0x80},
    {0x370c, 0x00, 0xa0, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc8, 0x00, 0xc8, 0x00},
    {0x401c, 0x46, 0x46, 0x46, 0x42, 0x42, 0x46, 0x46, 0x46, 0x46, 0x42, 0x46, 0x42, 0x46, 0x42, 0x42, 0x42, 0x46},
};
// Empty until derive_table_p fills it from sensor_ov5653_init. The P families below hold only its
// address, so the contents have to be in place before the first ov5653_write_mode_regs of a 50 Hz
// record.
ov5653_reg_table g_table_p;

// Rows of the frame-length and window registers.
constexpr unsigned kRowHts = 12, kRowVtsHi = 14, kRowVtsLo = 15, kRow3805 = 5, kRow3809 = 9;

// A readout family: what every configuration of one readout shares.
struct Family {
  // Array pixels per output pixel in each direction. ov5653_rec_geometry multiplies the capture
  // offsets by it to get back to array coordinates.
  uint8_t downsample;
  uint32_t readout;
  // The start is in array pixels. The line length is in pixel clocks, and compute_records turns it
  // into the row time, so it has to agree with registers 0x380c/0x380d of the record's column:
  // 0x0a, 0x84 in column 2 is 2692.
  uint16_t start_x, start_y, line_length;
  // Sensor input clock in Hz; the pixel rate is taken as four times this.
  uint32_t clock;
  uint16_t out_w, out_h;
  ov5653_reg_table* table;
};

constexpr Family k1080N{1, 0, 345, 433, 2692, 23961758, 1920, 1088, &g_table_n};
// The clock is tuned so that the frame rate comes out right: 4 x 23975625 / (2692 clocks x 1425
// rows) is exactly 25 frames per second. Changing the clock, line length or frame length alone
// shifts the rate.
constexpr Family k1080P{1, 0, 345, 433, 2692, 23975625, 1920, 1088, &g_table_p};
// The 2:1 and 1:1 families of one size give the same output, but 2:1 covers 2560 array columns for
// its 1280 pixels while 1:1 covers just 1280, a narrower view.
constexpr Family k720N2{2, 0x10201, 27, 253, 2106, 23984415, 1280, 724, &g_table_n};
constexpr Family k720N1{1, 0, 665, 613, 2106, 23984415, 1280, 724, &g_table_n};
constexpr Family k720P2{2, 0x10201, 27, 253, 2106, 23955750, 1280, 724, &g_table_p};
constexpr Family k720P1{1, 0, 665, 613, 2106, 23955750, 1280, 724, &g_table_p};
constexpr Family k43N2{2, 0x10201, 11, 1, 3200, 23976023, 1296, 978, &g_table_n};
constexpr Family k43N1{1, 0, 657, 485, 3200, 23976023, 1296, 978, &g_table_n};
constexpr Family k43P2{2, 0x10201, 11, 1, 3200, 24000000, 1296, 978, &g_table_p};
constexpr Family k43P1{1, 0, 657, 485, 3200, 24000000, 1296, 978, &g_table_p};
constexpr Family kHsN{4, 0x10101, 19, 17, 2150, 23994000, 568, 358, &g_table_n};
constexpr Family kHsP{4, 0x10101, 19, 17, 2150, 23972500, 568, 358, &g_table_p};
constexpr Family kFull{1, 0, 9, 5, 4896, 24000000, 2592, 1948, &g_table_n};
// Starts four rows above kFull, at 1 instead of 5. That matches register 0x3803, which is 0x0a in
// column 17 and 0x0e in column 1.
constexpr Family kCalFull{1, 0, 9, 1, 4896, 24000000, 2592, 1948, &g_table_n};
constexpr Family kCal4{4, 0, 19, 17, 3252, 23975784, 640, 480, &g_table_n};

// Aspect ratios packed with the width in the high byte and the height in the low byte: 0x1009 is
// 16 and 9.
constexpr uint16_t k169 = 0x1009, k43 = 0x0403, k32 = 0x0302;

// Capture window inside the family's output picture, in output pixels after downsampling. Offset
// plus size must stay within out_w and out_h: kCapHs ends at row 48 + 306 = 354 of 358.
struct Cap {
  uint16_t x, y, w, h, aspect;
};

// Joins a family's shared values with what differs per configuration. frame_length has to equal
// the 0x380e/0x380f value of the chosen column, because timing is computed from the record while
// the sensor runs from the table. An fps of -1 means no rate of its own, as for the stills.
constexpr ov5653_mode_rec rec(const Family& f, int32_t column, uint16_t frame_length, int32_t fps, uint16_t code,
                              Cap c) {
  // Value-initialised, so pixel_rate and row_time stay 0 until compute_records runs.
  ov5653_mode_rec r{};
  r.valid = 1;
  r.downsample = f.downsample;
  r.bit_depth = 10;
  r.format = 1;
  r.readout = f.readout;
  r.start_x = f.start_x;
  r.start_y = f.start_y;
  r.line_length = f.line_length;
  r.frame_length = frame_length;
  r.input_clock = f.clock;
  r.reg_table = f.table;
  r.reg_column = column;
  r.frame_rate = fps;
  r.mode_info = sensor_mode_info{code, c.aspect, f.out_w, f.out_h, c.x, c.y, c.w, c.h, 5, 0};
  return r;
}

// Frame-rate codes.
constexpr uint16_t k2997 = 1, k5994 = 3, k14985 = 0x0f, k25 = 0x19, k50 = 0x32, k125 = 5, k100 = 0x64, k120 = 0x78,
                   kStill = 0x0a;

constexpr Cap kCap1080{0, 0, 1920, 1088, k169};
constexpr Cap kCap720{0, 0, 1280, 720, k169};
// Centred in 1280 x 720: (1280 - 1152) / 2 = 64 and (720 - 624) / 2 = 48.
constexpr Cap kCap720Crop{64, 48, 1152, 624, k169};
constexpr Cap kCap43N{64, 48, 1152, 864, k43};
// Centred in 1296 x 972, where the 60 Hz window above is centred in 1280 x 960; hence 72 and 54
// instead of 64 and 48.
constexpr Cap kCap43P{72, 54, 1152, 864, k43};
constexpr Cap kCapHs{0, 48, 544, 306, k169};

// The configuration records. 60 Hz family first, then the 50 Hz family.
ov5653_mode_rec g_recs[] = {
    // 0-1 1080 at 29.97 / 14.985
    rec(k1080N, 2, 1188, 30, k2997, kCap1080),
    rec(k1080N, 3, 2376, 15, k14985, kCap1080),
    // 2-7 720: 59.94, 29.97, 14.985, each 2:1 and 1:1
    rec(k720N2, 4, 760, 60, k5994, kCap720),
    rec(k720N1, 5, 760, 60, k5994, kCap720),
    rec(k720N2, 6, 1520, 30, k2997, kCap720),
    rec(k720N1, 7, 1520, 30, k2997, kCap720),
    rec(k720N2, 8, 3040, 15, k14985, kCap720),
    rec(k720N1, 9, 3040, 15, k14985, kCap720),
    // 8-11 4:3 at 29.97 / 14.985
    rec(k43N2, 10, 1000, 30, k2997, kCap43N),
    rec(k43N1, 11, 1000, 30, k2997, kCap43N),
    rec(k43N2, 12, 2000, 15, k14985, kCap43N),
    rec(k43N1, 13, 2000, 15, k14985, kCap43N),
    // 12 high speed 120
    rec(kHsN, 14, 372, 120, k120, kCapHs),
    // 13-24 still previews, 60 Hz: 4:3, 16:9, 3:2; step 0 and 1; 2:1 and 1:1
    rec(k43N2, 10, 1000, 30, k2997, {0, 2, 1280, 960, k43}),
    rec(k43N1, 11, 1000, 30, k2997, {0, 0, 1280, 960, k43}),
    rec(k43N2, 12, 2000, 15, k14985, {0, 2, 1280, 960, k43}),
    rec(k43N1, 13, 2000, 15, k14985, {0, 0, 1280, 960, k43}),
    rec(k43N2, 10, 1000, 30, k2997, {0, 62, 1280, 720, k169}),
    rec(k43N1, 11, 1000, 30, k2997, {0, 0, 1280, 720, k169}),
    rec(k43N2, 12, 2000, 15, k14985, {0, 62, 1280, 720, k169}),
    rec(k43N1, 13, 2000, 15, k14985, {0, 0, 1280, 720, k169}),
    rec(k43N2, 10, 1000, 30, k2997, {0, 28, 1280, 852, k32}),
    rec(k43N1, 11, 1000, 30, k2997, {0, 0, 1280, 852, k32}),
    rec(k43N2, 12, 2000, 15, k14985, {0, 28, 1280, 852, k32}),
    rec(k43N1, 13, 2000, 15, k14985, {0, 0, 1280, 852, k32}),
    // 25-30 stills: full array 4:3, 16:9, 3:2; 2:1 4:3, 16:9, 3:2
    rec(kFull, 1, 1962, -1, kStill, {0, 0, 2592, 1944, k43}),
    rec(kFull, 1, 1962, -1, kStill, {0, 120, 2592, 1458, k169}),
    rec(kFull, 1, 1962, -1, kStill, {0, 52, 2592, 1728, k32}),
    rec(k43N2, 10, 1000, -1, kStill, {0, 0, 1280, 960, k43}),
    rec(k43N2, 10, 1000, -1, kStill, {0, 62, 1280, 720, k169}),
    rec(k43N2, 10, 1000, -1, kStill, {0, 28, 1280, 852, k32}),
    // 31-34 calibration
    rec(kCalFull, 17, 1962, -1, kStill, {128, 96, 2336, 1756, k43}),
    rec(kFull, 1, 1962, -1, kStill, {128, 96, 2336, 1756, k43}),
    rec(k43N2, 10, 1000, -1, kStill, {64, 48, 1152, 882, k43}),
    rec(kCal4, 16, 492, 60, k5994, {32, 24, 576, 432, k43}),
    // 35-36 1080 at 25 / 12.5
    rec(k1080P, 2, 1425, 25, k25, kCap1080),
    rec(k1080P, 3, 2850, 5, k125, kCap1080),
    // 37-42 720 at 50, 25 (cropped capture), 12.5
    rec(k720P2, 4, 910, 50, k50, kCap720),
    rec(k720P1, 5, 910, 50, k50, kCap720),
    rec(k720P2, 6, 1820, 25, k25, kCap720Crop),
    rec(k720P1, 7, 1820, 25, k25, kCap720Crop),
    rec(k720P2, 8, 3640, 5, k125, kCap720),
    rec(k720P1, 9, 3640, 5, k125, kCap720),
    // 43-46 4:3 at 25 / 12.5
    rec(k43P2, 10, 1200, 25, k25, kCap43P),
    rec(k43P1, 11, 1200, 25, k25, kCap43P),
    rec(k43P2, 12, 2400, 5, k125, kCap43P),
    rec(k43P1, 13, 2400, 5, k125, kCap43P),
    // 47 high speed 100
    rec(kHsP, 14, 446, 100, k100, kCapHs),
    // 48-59 still previews, 50 Hz
    rec(k43P2, 10, 1200, 25, k25, {0, 2, 1280, 960, k43}),
    rec(k43P1, 11, 1200, 25, k25, {0, 0, 1280, 960, k43}),
    rec(k43P2, 12, 2400, 5, k125, {0, 2, 1280, 960, k43}),
    rec(k43P1, 13, 2400, 5, k125, {0, 0, 1280, 960, k43}),
    rec(k43P2, 10, 1200, 25, k25, {0, 62, 1280, 720, k169}),
    rec(k43P1, 11, 1200, 25, k25, {0, 0, 1280, 720, k169}),
    rec(k43P2, 12, 2400, 5, k125, {0, 62, 1280, 720, k169}),
    rec(k43P1, 13, 2400, 5, k125, {0, 0, 1280, 720, k169}),
    rec(k43P2, 10, 1200, 25, k25, {0, 28, 1280, 852, k32}),
    rec(k43P1, 11, 1200, 25, k25, {0, 0, 1280, 852, k32}),
    rec(k43P2, 12, 2400, 5, k125, {0, 28, 1280, 852, k32}),
    rec(k43P1, 13, 2400, 5, k125, {0, 0, 1280, 852, k32}),
};
// Limit for compute_records and ov5653_record; it follows the array by itself when records are
// added.
constexpr unsigned kRecCount = sizeof(g_recs) / sizeof(g_recs[0]);

ov5653_mode_rec g_empty{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, -1, -1, {}, {}, 0, 0};

// No range check. build_mode_table refers to records by position, so a record inserted in the
// middle of g_recs shifts the meaning of the numbers after it; append new ones or renumber.
ov5653_mode_rec* R(unsigned i) { return &g_recs[i]; }

// Marks a mode without a nominal rate: ov5653_status_set_mode then keeps the old mode_fps, and
// ov5653_fill_timing reports 0xffff.
constexpr int16_t kNoFps = -1;

// Builds one mode with its slow-shutter step and window both at 0. The keys in cfgs are slot
// numbers from S() and must be below 12, as they index cfg directly. Bit w of each mask becomes
// the flag of window w, so a mask of 2 sets only window 1.
ov5653_mode_entry entry(int16_t fps, std::initializer_list<std::pair<unsigned, ov5653_mode_rec*>> cfgs,
                        uint8_t flag_a_mask = 0, uint8_t flag_b_mask = 0) {
  ov5653_mode_entry e{};
  e.fps = fps;
  // Fill every slot before placing the given ones, so that a step or window without a
  // configuration leads to g_empty.
  for (unsigned i = 0; i < 12; ++i) e.cfg[i] = &g_empty;
  for (const auto& c : cfgs) e.cfg[c.first] = c.second;
  for (unsigned w = 0; w < 4; ++w) {
    e.flag_a[w] = (flag_a_mask >> w) & 1u;
    e.flag_b[w] = (flag_b_mask >> w) & 1u;
  }
  return e;
}

// Slot index of (step, window).
constexpr unsigned S(unsigned ss, unsigned w) { return ss * 4 + w; }

// Steps of one mode lengthen the frame: mode 2 goes through frame lengths 760, 1520 and 3040 at
// window 0. Records are shared by pointer, so mode 3 begins with the record that mode 2 uses as
// its step 1, and a change to that record reaches both.
void build_mode_table() {
  ov5653_mode_entry* m = ov5653_mode_table;
  m[0] = entry(60, {});
  m[1] = entry(30, {{S(0, 0), R(0)}, {S(1, 0), R(1)}});
  m[2] = entry(
      60, {{S(0, 0), R(2)}, {S(0, 1), R(3)}, {S(1, 0), R(4)}, {S(1, 1), R(5)}, {S(2, 0), R(6)}, {S(2, 1), R(7)}}, 0, 1);
  m[3] = entry(30, {{S(0, 0), R(4)}, {S(0, 1), R(5)}, {S(1, 0), R(6)}, {S(1, 1), R(7)}}, 2, 0);
  m[4] = entry(30, {{S(0, 0), R(8)}, {S(0, 1), R(9)}, {S(1, 0), R(10)}, {S(1, 1), R(11)}});
  m[5] = entry(50, {});
  m[6] = entry(25, {{S(0, 0), R(35)}, {S(1, 0), R(36)}});
  m[7] = entry(
      50, {{S(0, 0), R(37)}, {S(0, 1), R(38)}, {S(1, 0), R(39)}, {S(1, 1), R(40)}, {S(2, 0), R(41)}, {S(2, 1), R(42)}},
      0, 1);
  m[8] = entry(25, {{S(0, 0), R(39)}, {S(0, 1), R(40)}, {S(1, 0), R(41)}, {S(1, 1), R(42)}}, 2, 0);
  m[9] = entry(25, {{S(0, 0), R(43)}, {S(0, 1), R(44)}, {S(1, 0), R(45)}, {S(1, 1), R(46)}});
  m[10] = entry(30, {});
  m[11] = entry(25, {});
  // Copies the entry, not the records: modes 2 and 12 share configurations but keep separate step
  // and window values.
  m[12] = m[2];
  m[13] = m[7];
  m[14] = entry(30, {});
  m[15] = entry(120, {{S(0, 0), R(12)}});
  m[16] = entry(100, {{S(0, 0), R(47)}});
  m[17] = entry(240, {});
  m[18] = entry(200, {});
  // Resets modes 19 and up, including 20-22, to empty. The table therefore has to be built before
  // a still configuration is selected, not after.
  for (unsigned i = 19; i < OV5653_MODES; ++i) m[i] = entry(kNoFps, {});
}

// Fixed register set written after the revision check (after 0x3008 =
// 0x42 and a 2 ms pause).
const uint16_t kFixedRegs[][2] = {
    {0x3103, 0x93}, {0x300f, 0x8e}, {0x3010, 0x10}, {0x3011, 0x10}, {0x3012, 0x02}, {0x3016, 0x00}, {0x3017, 0x7f},
    {0x3018, 0xfc}, {0x301c, 0x00}, {0x301d, 0x00}, {0x301e, 0x00}, {0x4000, 0x01}, {0x4006, 0x00}, {0x4007, 0x04},
    {0x401c, 0x48}, {0x401d, 0x08}, {0x5000, 0x06}, {0x5001, 0x00}, {0x5002, 0x00}, {0x503d, 0x00}, {0x5046, 0x01},
    {0x4704, 0x01}, {0x4708, 0x07}, {0x3503, 0x07}, {0x5901, 0x00}, {0x3500, 0x00}, {0x3501, 0x30}, {0x3502, 0x00},
    {0x3600, 0x50}, {0x3601, 0x0d}, {0x3603, 0xa7}, {0x3604, 0x40}, {0x3605, 0x04}, {0x3606, 0x3f}, {0x3612, 0x1a},
    {0x3615, 0x50}, {0x3620, 0x56}, {0x3630, 0x22}, {0x3631, 0x36}, {0x3632, 0x5f}, {0x3702, 0x3a}, {0x3704, 0x18},
    {0x3705, 0xda}, {0x3706, 0x41}, {0x370a, 0x80}, {0x370b, 0x40}, {0x370e, 0x00}, {0x3710, 0x28}, {0x3711, 0x24},
    {0x3712, 0x13}, {0x3810, 0x00}, {0x3815, 0x82}, {0x3830, 0x50}, {0x3836, 0x41}, {0x401f, 0x03},
};

// Starts from a full copy and then replaces the frame lengths of columns 2-15; columns 1 and 16
// keep theirs.
void derive_table_p() {
  memcpy(g_table_p, g_table_n, sizeof g_table_n);
  static const uint16_t kVts[14] = {1425, 2850, 910, 910, 1820, 1820, 3640, 3640, 1200, 1200, 2400, 2400, 446, 446};
  // kVts[0] belongs to column 2. 1425 is 0x591, so the rows get 0x05 and 0x91. Neither byte of a
  // length may be 0xff, which ov5653_write_mode_regs takes as "do not write".
  for (unsigned c = 2; c <= 15; ++c) {
    g_table_p[kRowVtsHi][c] = kVts[c - 2] >> 8;
    g_table_p[kRowVtsLo][c] = kVts[c - 2] & 0xff;
  }
  g_table_p[kRow3805][17] = 0x40;
  g_table_p[kRow3809][17] = 0x2a;
}

// Pixel rates first, then the row time from them (the row time must never
// stay 0: the exposure arithmetic divides by it).
void compute_records() {
  for (unsigned i = 0; i < kRecCount; ++i) {
    ov5653_mode_rec& r = g_recs[i];
    // Fits in 32 bits with these clocks: 4 x 24000000 is 96000000.
    const uint32_t rate = 4u * r.input_clock;
    for (uint32_t& p : r.pixel_rate) p = rate;
    // Nanoseconds per row, rounded down: 3200 clocks at 96000000 Hz give 33333. Dividing in double
    // keeps the fraction of the 10.4 ns clock period, which integer division would lose before the
    // multiplication.
    if (rate) r.row_time = static_cast<uint32_t>(static_cast<double>(r.line_length) * (1000000000.0 / rate));
  }
  (void)kRowHts;
}

// Keeps the low 32 bits of the system time. An unsigned difference of two readings stays right
// across one wrap.
uint32_t get_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

// For the four known factors the code is the factor minus one. The 0 of an empty record maps to
// the same code as 1:1.
uint8_t downsample_code(uint8_t ds) {
  switch (ds) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 3;
    case 8: return 7;
    default: return 0;
  }
}

// Holds reset low for 5 ms, then gives the sensor 5 ms to come up before the first bus access.
// Register contents are lost here, so everything written earlier must be written again.
void hw_reset() {
  gpio_config(kResetPin, GPIO_MODE_OUTPUT);
  gpio_clr(kResetPin);
  dly_tsk(5);
  gpio_set(kResetPin);
  dly_tsk(5);
  printk("[OV5653] Sensor HW Reset");
}

// Software reset, revision check and (for a known revision) the fixed set.
void revision_and_fixed_set() {
  ov5653_reg_write(0x3008, 0x82);
  dly_tsk(5);
  uint16_t rev = 0, sub = 0;
  ov5653_reg_read(0x300b, &rev);
  // This write comes before the read of 0x3d04, which supplies the sub-revision; keep the two
  // together.
  ov5653_reg_write(0x3d00, 0xfd);
  ov5653_reg_read(0x3d04, &sub);
  ov5653_drv.revision = rev;
  ov5653_drv.sub_revision = sub;
  if (rev == 0x50) {
    printk("[OV5653] Sensor revision number R1A");
  } else if (rev == 0x51) {
    // Only the low three bits choose the name, so 0x0a is logged as R1E, while the full value is
    // stored and printed. An unknown sub-revision is logged and the fixed set still follows; an
    // unknown main revision returns before it.
    switch (sub & 7u) {
      case 0: printk("[OV5653] Sensor revision number R1B"); break;
      case 1: printk("[OV5653] Sensor revision number R1C"); break;
      case 7: printk("[OV5653] Sensor revision number R1D"); break;
      case 2: printk("[OV5653] Sensor revision number R1E"); break;
      default: printk_color(1, "[OV5653] Invalid sensor sub revision number = 0x%x", sub); break;
    }
  } else {
    printk("[OV5653] Invalid sensor revision number");
    return;
  }
  ov5653_reg_write(0x3008, 0x42);
  dly_tsk(2);
  // Written ahead of the mode registers because both sets cover some of the same addresses, and
  // the mode's value has to win. Where the mode table has 0xff, as for 0x3010 in column 4, the
  // 0x10 from this set stays in force.
  for (const auto& r : kFixedRegs) ov5653_reg_write(r[0], r[1]);
}

// Hands out a copy, so the caller cannot change the driver's state through it; the shutter and
// name getters work the same way.
int get_agc_info(sensor_agc_info* out) {
  if (!out) return -1;
  *out = ov5653_drv.agc;
  return 0;
}

int get_shutter_info(sensor_shutter_info* out) {
  if (!out) return -1;
  *out = ov5653_drv.shutter;
  return 0;
}

int get_name(sensor_name_info* out) {
  if (!out) return -1;
  *out = ov5653_drv.name;
  return 0;
}

// Copies the status even when it is not valid yet and reports that through -1, so callers must
// look at the result before using the data. It becomes valid with the first
// ov5653_status_set_mode.
int get_status(sensor_status* out) {
  if (out) *out = ov5653_drv.status;
  if (!ov5653_drv.status_valid) {
    printk_color(1, "Sensor status is not valid yet");
    return -1;
  }
  return out ? 0 : -1;
}

// The caller's buffer must hold at least 13 bytes.
int get_still_info(uint8_t* out) {
  static const uint8_t kInfo[13] = {0, 1, 54, 255, 0, 255, 255, 0, 255, 255, 0, 255, 255};
  if (!out) return -1;
  memcpy(out, kInfo, sizeof kInfo);
  return 0;
}

// Describes the mode's currently selected step and window. A mode in range whose slot is empty
// still returns 0, with a zeroed structure.
int get_mode_info(uint32_t mode, sensor_mode_info* out) {
  if (!out || mode >= OV5653_MODES) return -1;
  const ov5653_mode_rec* r = ov5653_get_mode_info(mode);
  *out = r->valid ? r->mode_info : sensor_mode_info{};
  return 0;
}

// Fills a local structure first and stores it only on success, so out is untouched when the
// current mode has no valid record.
int get_cur_geometry(void* out) {
  sensor_geometry g{};
  if (!out || ov5653_rec_geometry(ov5653_get_mode_info(ov5653_drv.status.mode), &g) < 0) return -1;
  sensor_geometry_store(out, &g);
  return 0;
}

int get_frame_timing(sensor_frame_timing* out) {
  if (!out) return -1;
  const uint32_t mode = ov5653_drv.status.mode;
  // Indexed without a check, so the status mode must be below OV5653_MODES.
  const ov5653_mode_entry& e = ov5653_mode_table[mode];
  // An empty record gives zeroed timing, and the result is still 0.
  ov5653_fill_timing(ov5653_get_mode_info(mode), e.fps, static_cast<uint32_t>(e.ss), out);
  return 0;
}

int get_ss_info(sensor_ss_info* out) {
  if (!out) return -1;
  *out = sensor_ss_info{0x10000u, 2u, {}};
  return 0;
}

// Fills slot 23 of the operation table with a successful no-op.
int op23(void) { return 0; }

int standby(void) {
  ov5653_reg_write(0x3008, 0x42);
  return 0;
}

// Declared early because the table below needs its address, while its body calls functions further
// down.
int start_mode(uint32_t mode);

// Initialised by position: the order has to match the members of SENSOR_OPS, and a moved line
// would put a function into another operation's slot.
const SENSOR_OPS kOps = {
    get_agc_info,
    ov5653_set_agc,
    ov5653_get_gain,
    ov5653_set_shutter,
    get_shutter_info,
    ov5653_get_info5,
    ov5653_get_shutter,
    get_name,
    get_status,
    get_still_info,
    get_mode_info,
    start_mode,
    ov5653_select_still_config,
    ov5653_select_cal_config,
    get_cur_geometry,
    ov5653_get_cal_geometry,
    ov5653_get_geometry,
    get_frame_timing,
    get_ss_info,
    ov5653_set_window,
    ov5653_get_windows,
    ov5653_apply_hrzoom,
    ov5653_set_hrzoom_vin,
    op23,
    standby,
    ov5653_cmd,
};

// Starting a mode (slot 11): reset, revision check, fixed set, mode
// registers, streaming, video input.
int start_mode(uint32_t mode) {
  const uint32_t t0 = get_ms();
  if (mode >= OV5653_MODES) {
    printk_color(1, "[OV5653] sensor mode %d not supported !!", static_cast<int>(mode));
    return -1;
  }
  // These modes take the switching path, without reset or fixed set, and so build on the registers
  // left by an earlier full start.
  if (mode >= 20 && mode <= 22) return set_sensor_mode(mode);
  ov5653_mode_entry& e = ov5653_mode_table[mode];
  // Has to precede the lookup, which picks the record by e.ss. The window is left as it was
  // selected.
  e.ss = 0;
  const ov5653_mode_rec* r = ov5653_get_mode_info(mode);
  if (!r->valid) {
    printk_color(1, "[OV5653] sensor mode %d not supported !!", static_cast<int>(mode));
    return -1;
  }
  // The order counts from here: clock, pin reset, fixed set, mode registers, and only then
  // streaming. A reset placed later would wipe the registers already written.
  ov5653_set_clock(r);
  hw_reset();
  revision_and_fixed_set();
  ov5653_write_mode_regs(r);
  ov5653_update_status(mode);
  ov5653_reg_write(0x3008, 0x02);
  // -1 takes the window stored in the mode entry.
  ov5653_program_vin(mode, -1);
  dly_tsk(66);
  // The reset and the fixed set have overwritten the sensor's registers, so gain and shutter are
  // both flagged as forced.
  ov5653_drv.force_gain = 1;
  ov5653_drv.force_shutter = 1;
  const uint32_t t1 = get_ms();
  printk_color(1, "==================== Sensor Driver Rev Info ====================");
  printk_color(1, "OV5653_Rev_0x%x_%s_%s", ov5653_drv.revision, "R1C_V10_20100810", "20100824");
  printk_color(1, "[OV5653] sensor_init, mode = %d, time=%d ms", static_cast<int>(mode), static_cast<int>(t1 - t0));
  return 0;
}

}  // namespace

extern "C" {

// All slots are null until build_mode_table runs; ov5653_mode_cfg turns a null slot into g_empty.
ov5653_mode_entry ov5653_mode_table[OV5653_MODES];
ov5653_state ov5653_drv;
uint8_t ov5653_group_hold = 1;

// Sends the low byte only. The result is 0 whatever the bus call returns, so it says nothing about
// delivery.
int ov5653_reg_write(uint32_t reg, uint32_t value) {
  const uint16_t v = static_cast<uint16_t>(value & 0xffu);
  (void)idc_write(0, 4, kWriteAddr, static_cast<uint16_t>(reg), &v, 1);
  return 0;
}

// Writes one to eight consecutive values in a single transfer; a null pointer or any other count
// is refused before the bus is touched. The bytes are widened because the bus call takes 16-bit
// units.
int ov5653_reg_write_block(uint32_t reg, const uint8_t* values, uint32_t count) {
  uint16_t buf[8];
  if (!values || count == 0 || count > 8) return -1;
  for (uint32_t i = 0; i < count; ++i) buf[i] = values[i];
  (void)idc_write(0, 4, kWriteAddr, static_cast<uint16_t>(reg), buf, count);
  return 0;
}

int ov5653_reg_read(uint32_t reg, uint16_t* out) {
  uint16_t v = 0;
  (void)idc_read(0, 4, kReadAddr, static_cast<uint16_t>(reg), &v, 1);
  if (out) *out = v & 0xffu;
  return 0;
}

ov5653_mode_rec* ov5653_record(unsigned index) { return index < kRecCount ? &g_recs[index] : &g_empty; }

// Slots are laid out as step x 4 + window, so step 2, window 1 is slot 9. A negative step or
// window cast to unsigned becomes huge and is caught by the range test too.
ov5653_mode_rec* ov5653_mode_cfg(uint32_t mode, uint32_t ss, uint32_t window) {
  if (mode >= OV5653_MODES || ss > 2 || window > 3) return &g_empty;
  ov5653_mode_rec* r = ov5653_mode_table[mode].cfg[ss * 4 + window];
  return r ? r : &g_empty;
}

// Never returns null, even for a mode out of range, so callers can go straight to testing valid.
ov5653_mode_rec* ov5653_get_mode_info(uint32_t mode) {
  if (mode >= OV5653_MODES) return &g_empty;
  const ov5653_mode_entry& e = ov5653_mode_table[mode];
  return ov5653_mode_cfg(mode, static_cast<uint32_t>(e.ss), static_cast<uint32_t>(e.window));
}

int ov5653_rec_geometry(const ov5653_mode_rec* r, sensor_geometry* g) {
  if (!r || !r->valid || !g) return -1;
  const sensor_mode_info& mi = r->mode_info;
  // Offsets are scaled to array pixels, sizes are not. For record 39 (2:1, start 27, offset 64)
  // this gives 27 + 2 x 64 = 155, while the width stays 1152 output pixels.
  g->start_x = r->start_x + static_cast<uint32_t>(r->downsample) * mi.cap_x;
  g->start_y = r->start_y + static_cast<uint32_t>(r->downsample) * mi.cap_y;
  g->width = mi.cap_w;
  g->height = mi.cap_h;
  g->aspect = mi.aspect;
  g->downsample = r->downsample;
  return 0;
}

void ov5653_fill_timing(const ov5653_mode_rec* r, int16_t fps, uint32_t ss, sensor_frame_timing* out) {
  *out = sensor_frame_timing{};
  // r itself must not be null; an empty record leaves the cleared structure.
  if (!r->valid) return;
  for (unsigned i = 0; i < 4; ++i) out->pixel_rate[i] = r->pixel_rate[i];
  out->row_time_ns = r->row_time;
  out->line_length = r->line_length;
  out->frame_length = r->frame_length;
  // This is the mode's nominal rate, not the slowed one. Mode 2 at step 1 reports 60 with a factor
  // of 2 and the frame length 1520, which is really about 30 frames per second.
  out->fps = fps < 0 ? 0xffffu : static_cast<uint16_t>(fps);
  out->ss_factor = static_cast<uint16_t>(1u << ss);
  out->info = r->mode_info;
}

void ov5653_set_clock(const ov5653_mode_rec* r) {
  // An empty record has clock 0, which leaves the frequency alone; the pad mode is set regardless.
  if (r->input_clock) set_sensor_freq_hz(r->input_clock);
  set_sensor_clk_pad_mode(0);
}

void ov5653_write_mode_regs(const ov5653_mode_rec* r) {
  // Column 0 holds the register addresses, so usable columns run from 1 to OV5653_REG_COLS.
  if (!r->reg_table || r->reg_column < 1 || r->reg_column > static_cast<int32_t>(OV5653_REG_COLS)) return;
  const ov5653_reg_table& t = *r->reg_table;
  // Rows go out in table order, which matters for 0x370c: it is listed twice, and the later row's
  // value remains.
  for (unsigned row = 0; row < OV5653_REG_ROWS; ++row) {
    const uint16_t v = t[row][r->reg_column];
    // 0xff means "leave this register as it is", so it cannot be used as a real value in the
    // table.
    if (v != 0xff) ov5653_reg_write(t[row][0], v);
  }
}

int ov5653_status_set_mode(uint32_t mode) {
  const ov5653_mode_rec* r = ov5653_get_mode_info(mode);
  const ov5653_mode_entry& e = ov5653_mode_table[mode];
  sensor_status& s = ov5653_drv.status;
  ov5653_drv.status_valid = 1;
  s.mode = static_cast<uint8_t>(mode);
  s.readout = r->readout;
  s.bit_depth = r->bit_depth;
  s.format = r->format;
  // Stills carry -1 here, so the code of the preceding mode stays in the status.
  if (r->frame_rate != -1) s.fps_code = static_cast<uint16_t>(r->frame_rate);
  if (e.fps != -1) s.mode_fps = static_cast<uint16_t>(e.fps);
  // A slow-shutter index outside 0-7 gives no bit (never a shift by it).
  s.ss_factor = e.ss >= 0 && e.ss < 8 ? static_cast<uint8_t>(1u << e.ss) : 0;
  s.downsample_code = downsample_code(r->downsample);
  return 0;
}

void ov5653_update_status(uint32_t mode) { ov5653_status_set_mode(mode); }

int ov5653_fill_geometry(const ov5653_mode_record* r, void* out) {
  sensor_geometry g{};
  if (out == nullptr || ov5653_rec_geometry(r, &g) < 0) return -1;
  sensor_geometry_store(out, &g);
  return 0;
}

// Resets and sets up the video input to match the record's capture window, enabling it last, when
// all limits are in place. A negative window selects the mode's own; any other value overrides it
// without storing it.
void ov5653_program_vin(uint32_t mode, int32_t window) {
  if (mode >= OV5653_MODES) return;
  const ov5653_mode_entry& e = ov5653_mode_table[mode];
  const uint32_t w = window < 0 ? static_cast<uint32_t>(e.window) : static_cast<uint32_t>(window);
  const ov5653_mode_rec* r = ov5653_mode_cfg(mode, static_cast<uint32_t>(e.ss), w);
  uint8_t cfg[VIN_CONFIG_SIZE] = {};
  for (unsigned b : {5u, 9u, 10u, 11u, 17u}) cfg[b] = 1;
  vin_reset();
  vin_config(cfg);
  vin_set_sync_width(0, 0xffff);
  vin_set_sync_total(0xffff, 0xffff);
  const sensor_mode_info& mi = r->mode_info;
  // End coordinates are inclusive: 1920 x 1088 at offset 0 ends at 1919 and 1087.
  vin_set_capture_window(mi.cap_x, mi.cap_y, mi.cap_x + mi.cap_w - 1u, mi.cap_y + mi.cap_h - 1u);
  vin_set_frame_length(r->frame_length);
  // Minimums lie 21 below the window, so 1920 x 1088 gives 1899 and 1067. The subtraction is
  // unsigned, so the window must be at least 21 each way; both callers in this file test valid
  // first.
  vin_set_min_active(mi.cap_w - 21u, mi.cap_h - 21u);
  vin_enable();
}

// Switches modes on a running sensor: no reset, no fixed set, and the entry's slow-shutter step is
// kept, unlike start_mode.
int set_sensor_mode(uint32_t mode) {
  // The lookup may come before the range test because it returns the empty record for a bad mode.
  const ov5653_mode_rec* r = ov5653_get_mode_info(mode);
  if (mode >= OV5653_MODES || !r->valid) {
    printk_color(1, "[OV5653] sensor mode %d not supported !!", static_cast<int>(mode));
    return -1;
  }
  ov5653_set_clock(r);
  ov5653_write_mode_regs(r);
  ov5653_update_status(mode);
  ov5653_drv.force_gain = 1;
  ov5653_drv.force_shutter = 1;
  // Modes 20-22 get the stored gain and shutter indexes applied at once, after the status and
  // force flags are updated. Mode 20 passes 2 as the first shutter argument, the other two pass 1.
  if (mode == 20 || mode == 21 || mode == 22) {
    ov5653_set_agc(ov5653_drv.gain_index);
    ov5653_set_shutter(mode == 20 ? 2u : 1u, ov5653_drv.shutter_index);
  }
  ov5653_program_vin(mode, -1);
  printk("[OV5653] set_sensor_mode(), mode=%d", static_cast<int>(mode));
  return 0;
}

// Prepares all tables and state, then registers the operations as the last step, so that no caller
// can reach them while tables are unfinished. The sensor's own start-up is left to start_mode.
int sensor_ov5653_init(void) {
  printk("[OV5653] Calculate sensor built-in tables");
  derive_table_p();
  compute_records();
  build_mode_table();
  ov5653_build_ctl_tables();
  printk("[OV5653] Calculate sensor built-in tables done");
  // Clears the whole state, so the name, gain and shutter blocks below have to be filled after it.
  ov5653_drv = ov5653_state{};
  ov5653_group_hold = 1;
  ov5653_drv.name = sensor_name_info{0, 28, 2592, 1944, 175, 175, {}};
  ov5653_drv.agc = sensor_agc_info{97, 16, 96, 1, {}};
  static const uint16_t kShutter[16] = {2048, 128, 1396, 1268, 1234, 1140, 1106, 1012, 978, 884, 0, 2, 850, 1362, 0, 0};
  memcpy(ov5653_drv.shutter.w, kShutter, sizeof kShutter);
  ov5653_select_still_config(0);
  return sensor_register(&kOps);
}

}  // extern "C"
