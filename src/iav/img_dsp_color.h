// The image-DSP filter layer's colour-correction register file: its check
// and its copy (in the image pipeline's work area), with the version
// warnings against the 3D tables the layer keeps.
//
// Contexts: task context (the sensor-image manager's command handler).
#pragma once

#include <stdint.h>

enum {
  IMG_DSP_CC_REG_SIZE = 0x4940, /* the register file: u32 major, minor, size, ... */
  IMG_DSP_CC3D_HEADER = 128,    /* a 3D table file's header: u32 major, minor, high_iso, ... */
};

typedef struct img_dsp_cc_state {
  uint8_t reg_loaded;   /* a register file has been taken */
  uint32_t reg_word;    /* the caller's word: the register file's DRAM address */
  uint8_t cc3d_applied; /* a normal 3D table is applied; its header: */
  uint8_t cc3d_header[IMG_DSP_CC3D_HEADER];
  uint8_t hiso_present; /* a high-ISO 3D table is stored; its header: */
  uint8_t hiso_header[IMG_DSP_CC3D_HEADER];
} img_dsp_cc_state;

extern img_dsp_cc_state img_dsp_cc;

// Takes the register file whose DRAM address the word holds: a size field
// other than 0x4940 logs "Error: Color correction reg file format error!"
// and gives -1 (nothing taken, also for an address outside DRAM). A
// version other than that of the applied normal 3D table, or of the stored
// high-ISO table, logs its two warning lines. Then the file is copied into
// the image pipeline's work area, marked loaded and the word kept: 0.
int img_dsp_set_color_correction_reg(const uint32_t* file_word);

// The operation the sensor-image manager calls for 0xb6001106 (the file
// at its DRAM address): img_dsp_set_color_correction_reg's result.
int img_dsp_cc_reg_op(const void* file, uint32_t size);

// Back to power-on (tests, a fresh simulated boot).
void img_dsp_cc_reset(void);
