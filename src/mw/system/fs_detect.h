// Face-detection work frames and the detection calls.
//
// Face and smile detection work on a small frame: a luma plane of 320 bytes
// by 240 rows followed directly by a chroma plane of the same size.
// FS_Scale_Plane reduces one plane of a preview frame into it by a scaling
// descriptor; FS_Face_Detect and FS_Smile_Detect hand their arguments to the
// detection engines of the application's face glue, which registers them at
// start-up (fs_detect_set_engines). All three return 0 in every case.
//
// Contexts: the recorder's preview-processing task; the engine registration
// happens once at start-up, before any hook runs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FS_WORK_PITCH = 320,
  FS_WORK_ROWS = 240,
  FS_MAX_RESULT_FACES = 20,
  FS_RESULT_BYTES = 784,
};

/* The scaling descriptor: ten 16-bit fields. The scale mode is the product
 * of the horizontal and the vertical factor: 1 copy, 2 three-to-one across,
 * 3 four-to-three down, 4 nine-to-four across, 6 both of 2 and 3. */
typedef struct fs_scale_desc {
  uint16_t src_aspect; /* 0x1009 16:9, 0x0403 4:3, 0x0302 3:2 (chooses the row; unread here) */
  uint16_t dst_aspect; /* unread here */
  uint16_t src_pitch;  /* bytes from one source row to the next */
  uint16_t src_width;  /* bytes of each source row that are used */
  uint16_t src_rows;
  uint16_t out_width; /* given back to the caller; unread here */
  uint16_t out_rows;  /* given back to the caller; unread here */
  uint16_t dst_gap;   /* bytes skipped after each output row in modes 2 and 6 */
  uint16_t h_factor;  /* 1, 2 or 4 */
  uint16_t v_factor;  /* 1 or 3 */
} fs_scale_desc;

/* Reduces one plane (luma or chroma, the same descriptor for both) into the
 * work frame. Rows are sequences of 16-bit units that stay together. An
 * unsupported mode logs "unsupport scale mode" and writes nothing. A row
 * width that is not a whole number of the mode's groups writes only the
 * units of the last group that lie inside the row. 0. */
int FS_Scale_Plane(const uint8_t* src, uint8_t* dst, const fs_scale_desc* desc);

/* The frame record handed to face detection (a copy): the frame's size, two
 * words of the detection glue, and the bus address of its luma plane (the
 * chroma plane follows it at FS_WORK_PITCH * FS_WORK_ROWS). */
typedef struct fs_frame_rec {
  uint16_t width, height;
  uint32_t word0, word1;
  uint32_t addr;
} fs_frame_rec;

/* A face in detection-frame pixels. */
typedef struct fs_rect {
  int32_t left, top, right, bottom, width, height;
} fs_rect;

/* The 784-byte face result (and, with the smile flags, the smile result). */
typedef struct fs_result {
  uint32_t sequence; /* counts the engine's runs */
  uint16_t fail;     /* 1 when the engine could not run */
  uint16_t count;    /* faces (face result) or smiling faces (smile result) */
  fs_rect rect[FS_MAX_RESULT_FACES];
  uint32_t smile[FS_MAX_RESULT_FACES]; /* per face: 1 smiling (smile result) */
  uint8_t reserved[FS_RESULT_BYTES - 8 - FS_MAX_RESULT_FACES * 28];
} fs_result;

/* The detection engines of the face glue. face fills *result and stores the
 * frame address into *addr_out when detection succeeds; smile fills *smile
 * from a copy of the faces. */
typedef struct fs_detect_engines {
  void (*face)(fs_frame_rec frame, fs_result* result, uint32_t* addr_out);
  void (*smile)(uint32_t size, uint32_t addr, fs_result faces, fs_result* smile);
} fs_detect_engines;

/* Start-up: the engines the detection calls hand on to (NULL: none). */
void fs_detect_set_engines(const fs_detect_engines* engines);

/* Face detection on a frame: handed to the face engine unchanged. 0. */
int FS_Face_Detect(fs_frame_rec frame, fs_result* result, uint32_t* addr_out);
/* Smile detection on the faces found (size: width low 16 bits, height high
 * 16 bits): handed to the smile engine unchanged. 0. */
int FS_Smile_Detect(uint32_t size, uint32_t addr, fs_result faces, fs_result* smile);

#ifdef __cplusplus
}
#endif
