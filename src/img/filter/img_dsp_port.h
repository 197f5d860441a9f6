/*
 * What the image-DSP filter layer needs of the DSP interface, handed over by
 * the IAV layer (which sits above the image pipeline) at start-up: the
 * command builders, the DSP mode and the default-command switch, the chip
 * version, the encoder state, the two statistics objects and the newest
 * statistics addresses.
 *
 * Without a port every sending operation answers -1 and start-up makes no
 * objects.
 */
#pragma once

#include <stdint.h>

typedef struct img_dsp_port {
  /* Builds and queues one command: body holds the bytes after the code word
   * in the command's layout (as many as its fields take); extra is what the
   * command layer carries beside the block: the 512-byte gain curve of
   * 0x2109, the 256-byte gain curve of 0x210e, the 512-byte alpha table of
   * 0x210f, the two object ids (RGB, CFA statistics) of 0x2004 and the on
   * byte that replaces the body's first; NULL for the others. The builder's
   * result: 0 or 1 queued, negative not. */
  int (*send)(uint16_t code, const void* body, const void* extra);
  /* The DSP mode byte (0 ENCODE_MODE). */
  uint8_t (*dsp_mode)(void);
  /* 1 while the DSP layer collects default commands. */
  uint32_t (*default_collecting)(void);
  /* {major, minor}. */
  void (*chip_version)(uint8_t out[2]);
  /* The encoder state (0 idle). */
  uint16_t (*enc_state)(void);
  /* IAV objects: create (bits length, descriptor ring length) -> id or 0,
   * purpose (7 RGB, 8 CFA statistics), bits ring base (ARM address) and
   * length. */
  uint32_t (*obj_create)(uint32_t bits_len, uint32_t desc_len);
  int (*obj_set_purpose)(uint8_t purpose, uint32_t id);
  uint32_t (*obj_base)(uint32_t id);
  uint32_t (*obj_length)(uint32_t id);
  /* The DSP layer's RGB-to-YUV setter (the 28-byte record: s16 matrix[9],
   * y, u, v offsets, u32 group): its result. */
  int (*rgb2yuv)(const void* rec);
  /* The colour-correction register file the DSP layer took (0x4940 bytes:
   * u32 major, minor, size, ...), NULL before one; and the note of a 3D
   * table file's header (128 bytes) applied (high_iso 0) or stored as the
   * high-ISO table (1), against which the register file's version is
   * checked. */
  const uint8_t* (*cc_reg)(void);
  void (*cc_applied)(const uint8_t* header, int high_iso);
  /* The newest RGB and CFA statistics blocks (ARM addresses): 0, or -1
   * outside ENCODE_MODE with the outputs untouched. */
  int (*stat_addr)(uint32_t* rgb, uint32_t* cfa);
} img_dsp_port;

/* Installs the port (NULL: none). */
void img_dsp_set_port(const img_dsp_port* port);
const img_dsp_port* img_dsp_get_port(void);
