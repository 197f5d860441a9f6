// The image pipeline's start-up on the IAV side (its two IAV objects, work
// buffers and parameter-record defaults) and the upload of a CFA
// noise-filter record to the DSP.
//
// Contexts: task context (the sensor-image manager's start-up and the
// filter layer).
#pragma once

#include <stdint.h>

// The CFA noise-filter record as the filter layer keeps it.
typedef struct img_cfa_noise_rec {
  uint8_t a[4];
  uint16_t b[4];
  uint8_t c[3];
  uint32_t d[10];
} img_cfa_noise_rec;

enum {
  IMG_PIPE_OBJ0_BITS = 8192,
  IMG_PIPE_OBJ1_BITS = 49664,
  IMG_PIPE_DESC_LEN = 1024,
  IMG_PIPE_WORK_AREA = 18752,
  IMG_PIPE_MODES = 4,
  IMG_PIPE_TABLE_ENTRIES = 4,
  IMG_CFA_WORDS = 21,
};

// A per-mode parameter record's start values.
typedef struct img_pipe_mode_rec {
  uint32_t one[3];
  uint32_t zero[3];
  uint8_t level;      // 0
  uint8_t mask[3];    // 0xff
  uint8_t limit[2];   // 0xff, 0xff; mode 2: 0x80, 0x7f
  uint8_t weight[6];  // 32, 32, 0, 0, 0, 0
} img_pipe_mode_rec;

typedef struct img_pipe_table_entry {
  uint32_t enable, offset, gain, base, shift, scale;  // {1, 0, 512, 0, 3, 4096}
  uint8_t flag;
} img_pipe_table_entry;

typedef struct img_pipeline_state {
  uint32_t obj[2];   // IAV object ids
  uint8_t flag;      // 1 after start-up
  int16_t level[3];  // -512
  uint8_t b0, b1;
  uint8_t once;   // the work buffers are reserved
  void* work[3];  // 2304, 16384 and 1024 bytes, 32-byte aligned
  void* work_raw[3];
  uint8_t work_area[IMG_PIPE_WORK_AREA];
  img_pipe_mode_rec mode[IMG_PIPE_MODES];
  img_pipe_table_entry table[IMG_PIPE_TABLE_ENTRIES];
  uint8_t mode_byte;
} img_pipeline_state;

extern img_pipeline_state img_pipeline;
// The last CFA noise-filter record given to the upload.
extern img_cfa_noise_rec img_cfa_kept;
// 1 while the DSP processes a still (set by the still path).
extern uint8_t img_still_processing;

// Creates the two IAV objects, resets the state, reserves the work buffers
// on the first call after power-on, and sets the parameter records to their
// start values.
void img_pipeline_startup(void);

// The record's 21 values (a, b, c, d in order) as little-endian words.
void img_cfa_noise_filter_layout(const img_cfa_noise_rec* rec, uint8_t out[IMG_CFA_WORDS * 4]);
// Keeps a copy of the record and sends it with the CFA noise-filter command
// when the DSP is in ENCODE_MODE, mode 5 or 8, or processes a still: the
// command's result; -1 in another mode (nothing sent) or for NULL.
int img_cfa_noise_filter_upload(const img_cfa_noise_rec* rec);

// Back to power-on (tests).
void img_pipeline_reset(void);
