// The video tables of the recordings (see app_video_table.h).
#include "src/app/framework/app_video_table.h"

#include <string.h>

#include "src/app/framework/app_record.h"
#include "src/base/printk.h"

namespace {

constexpr uint32_t k169 = 0x1009, k43 = 0x403;

const app_video_mode_t kModes[APP_VIDEO_MODES] = {
    {1, 0, 0, k169, 60},      {1, 1920, 1080, k169, 3}, {1, 1920, 1080, k169, 1}, {1, 1920, 1080, k169, 0},
    {1, 1440, 1080, k169, 3}, {1, 1440, 1080, k169, 1}, {1, 1440, 1080, k169, 0}, {1, 1280, 720, k169, 3},
    {1, 1280, 720, k169, 1},  {1, 720, 480, k169, 3},   {1, 720, 480, k43, 1},    {1, 352, 240, k43, 1},
    {1, 848, 480, k169, 3},   {1, 848, 480, k169, 1},   {1, 640, 480, k43, 1},    {1, 432, 240, k43, 1},
    {1, 352, 240, k43, 0},    {1, 320, 240, k43, 120},  {1, 320, 240, k43, 180},  {1, 320, 240, k43, 240},
    {1, 432, 240, k169, 100}, {1, 432, 240, k169, 120}, {1, 432, 240, k169, 180}, {1, 432, 240, k169, 200},
    {1, 432, 240, k169, 240},
};

// The encode-configuration row of each bit-rate row (the record modes,
// then the group-coded rows 25..32).
const uint8_t kAttr[APP_BITRATE_ROWS] = {12, 0,  2,  1,  3,  5,  4,  9,  10, 11, 12, 25, 14, 15, 17, 23, 52,
                                         54, 55, 57, 59, 60, 61, 62, 63, 0,  1,  3,  4,  9,  11, 13, 25};

constexpr float kRatesInit[APP_BITRATE_ROWS][3] = {
    {4, 4, 4},   {15, 12, 10},       {12, 10, 8},        {15, 12, 10}, {15, 12, 10},       {12, 10, 8}, {15, 12, 10},
    {12, 9, 6},  {8, 6, 4},          {8, 6, 4},          {4, 3, 2},    {0.7f, 0.6f, 0.5f}, {8, 6, 4},   {5, 4, 3},
    {4, 3, 2},   {0.7f, 0.6f, 0.5f}, {0.7f, 0.6f, 0.5f}, {4, 3, 2},    {5, 4, 3},          {6, 5, 4},   {4, 3, 2},
    {4, 3, 2},   {5, 4, 3},          {6, 5, 4},          {6, 5, 4},    {12, 10, 8},        {12, 10, 8}, {12, 10, 8},
    {12, 10, 8}, {12, 9, 6},         {8, 6, 4},          {4, 3, 2},    {0.7f, 0.6f, 0.5f},
};
float g_rates[APP_BITRATE_ROWS][3];

constexpr app_encode_config_t C(uint16_t w, uint16_t h, uint8_t scan, uint16_t rate) { return {w, h, scan, 0, rate}; }

// 0..25 the 60 Hz family, 26..51 the 50 Hz family, 52 the sensor's own
// size, 53..64 the high frame rates, 65..68 the further sizes.
const app_encode_config_t kEncodeInit[APP_ENCODE_CONFIGS] = {
    C(1920, 1080, 1, 3),  C(1920, 1080, 2, 0),  C(1920, 1080, 1, 1),  C(1440, 1080, 1, 3),  C(1440, 1080, 2, 0),
    C(1440, 1080, 1, 1),  C(960, 540, 1, 3),    C(960, 540, 2, 0),    C(960, 540, 1, 1),    C(1280, 720, 1, 3),
    C(1280, 720, 1, 1),   C(720, 480, 1, 3),    C(720, 480, 1, 1),    C(720, 480, 2, 0),    C(848, 480, 1, 3),
    C(848, 480, 1, 1),    C(640, 480, 1, 3),    C(640, 480, 1, 1),    C(640, 360, 1, 3),    C(640, 360, 1, 1),
    C(432, 240, 1, 3),    C(432, 240, 1, 1),    C(320, 240, 1, 3),    C(320, 240, 1, 1),    C(352, 240, 1, 3),
    C(352, 240, 1, 1),    C(1920, 1080, 1, 50), C(1920, 1080, 2, 50), C(1920, 1080, 1, 25), C(1440, 1080, 1, 50),
    C(1440, 1080, 2, 50), C(1440, 1080, 1, 25), C(960, 540, 1, 50),   C(960, 540, 2, 50),   C(960, 540, 1, 25),
    C(1280, 720, 1, 50),  C(1280, 720, 1, 25),  C(720, 576, 1, 50),   C(720, 576, 1, 25),   C(720, 576, 2, 50),
    C(848, 480, 1, 50),   C(848, 480, 1, 25),   C(640, 480, 1, 50),   C(640, 480, 1, 25),   C(640, 360, 1, 50),
    C(640, 360, 1, 25),   C(432, 240, 1, 50),   C(432, 240, 1, 25),   C(320, 240, 1, 50),   C(320, 240, 1, 25),
    C(352, 288, 1, 50),   C(352, 288, 1, 25),   C(0, 0, 0, 0),        C(320, 240, 1, 100),  C(320, 240, 1, 120),
    C(320, 240, 1, 180),  C(320, 240, 1, 200),  C(320, 240, 1, 240),  C(320, 240, 1, 300),  C(432, 240, 1, 100),
    C(432, 240, 1, 120),  C(432, 240, 1, 180),  C(432, 240, 1, 200),  C(432, 240, 1, 240),  C(432, 240, 1, 300),
    C(1440, 810, 1, 1),   C(1280, 960, 1, 1),   C(1440, 810, 1, 25),  C(1280, 960, 1, 25),
};
app_encode_config_t g_encode[APP_ENCODE_CONFIGS];

}  // namespace

extern "C" {

void app_video_table_reset(void) {
  memcpy(g_rates, kRatesInit, sizeof g_rates);
  memcpy(g_encode, kEncodeInit, sizeof g_encode);
}

const app_video_mode_t* app_video_mode(uint32_t mode) { return mode < APP_VIDEO_MODES ? &kModes[mode] : nullptr; }

float app_video_table_rate(uint32_t row, uint32_t quality) {
  return row < APP_BITRATE_ROWS && quality < 3 ? g_rates[row][quality] : 0.0f;
}

uint32_t app_video_table_row(uint32_t mode) {
  const uint32_t r = app_get_mres_index(mode);
  return r < APP_BITRATE_ROWS ? r : 0;
}

void app_video_set_table_rate(uint32_t row, uint32_t quality, float rate) {
  if (row < APP_BITRATE_ROWS && quality < 3) g_rates[row][quality] = rate;
}

int app_get_mres_attr(uint32_t mode) { return kAttr[app_video_table_row(mode)]; }

int app_get_encode_config(uint32_t row, app_encode_config_t* out) {
  if (row >= APP_ENCODE_CONFIGS) {
    printk("No such encode config %d", static_cast<int>(row));
    return -1;
  }
  if (out != nullptr) *out = g_encode[row];
  return 0;
}

void app_video_set_encode_config(uint32_t row, const app_encode_config_t* cfg) {
  if (row < APP_ENCODE_CONFIGS && cfg != nullptr) g_encode[row] = *cfg;
}

}  // extern "C"

namespace {
// The tables hold their first values from the program's load on.
struct TableInit {
  TableInit() { app_video_table_reset(); }
} g_table_init;
}  // namespace
