/*
 * The FaceLib face and smile libraries as the firmware sees them: a face
 * engine that finds faces in a grey picture and a smile engine that tells,
 * for faces already found, which of them smile. Each works in memory the
 * caller gives it (at least the size its create call names) and takes its
 * heap through the caller's memory callbacks.
 *
 * This build carries a scripted stand-in: each detection call takes the
 * next frame of a table given with facelib_script (the last frame repeats),
 * and reports its faces and smiles in the libraries' result layout. The
 * memory sizes and the call order are those of the real libraries.
 *
 * Plain C interface, 32-bit clean. The engines are not reentrant: one task
 * uses one engine at a time.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FACELIB_MAX_FACES 20u
#define FACELIB_RESULT_BYTES 784u
#define FACELIB_SMILE_MEMORY 614400u
#define FACELIB_SMILE_WORK0 1648u
#define FACELIB_SMILE_WORK1 412u

/* The memory callbacks the libraries call. */
typedef struct facelib_mem_ops {
  void* (*alloc)(void* pool, uint32_t size);
  void (*free)(void* pool, void* p);
  void* (*set)(void* p, int c, uint32_t n);
  void* (*copy)(void* d, const void* s, uint32_t n);
  void* (*move)(void* d, const void* s, uint32_t n);
  void (*heap_free)(void* p);
  void* (*pool_of)(void* ctx);
} facelib_mem_ops;

typedef struct facelib_rect {
  int32_t left, top, right, bottom, width, height;
} facelib_rect;

/* The libraries' 784-byte result: faces (face engine) or smiling faces
 * (smile engine), rectangles in picture pixels. */
typedef struct facelib_result {
  uint32_t sequence;
  uint16_t fail;
  uint16_t count;
  facelib_rect rect[FACELIB_MAX_FACES];
  uint32_t smile[FACELIB_MAX_FACES];
  uint8_t reserved[FACELIB_RESULT_BYTES - 8u - FACELIB_MAX_FACES * 28u];
} facelib_result;

/* The work memory the face engine needs for a size parameter and a face
 * count (1,226,752 bytes for 16 and 6 on a 320 x 240 picture). */
uint32_t facelib_face_memory(uint32_t size_param, uint32_t max_faces, uint16_t width, uint16_t height);

/* A memory handle over the caller's block: > 0, or -1 for a block smaller
 * than needed or without callbacks. */
int32_t facelib_mem_create(void* block, uint32_t size, const facelib_mem_ops* ops);
void facelib_mem_delete(int32_t mem);

/* The face engine over a memory handle, for a picture size: 0, or -1. */
int facelib_face_init(int32_t mem, uint16_t width, uint16_t height, uint32_t size_param, uint32_t max_faces);
/* Options 0-2 of the engine (applied after the initialisation). 0. */
int facelib_face_option(int32_t mem, uint32_t which, int32_t value);
/* Runs the engine on a luma plane; 0 with *out filled, -1 when it failed. */
int facelib_face_detect(int32_t mem, const uint8_t* luma, facelib_result* out);
void facelib_face_uninit(int32_t mem);

/* The smile engine over a memory handle and its two heap work areas. */
int facelib_smile_init(int32_t mem, void* work0, void* work1);
/* Which faces of *faces smile; 0 with *out filled, -1 when it failed. */
int facelib_smile_detect(int32_t mem, const uint8_t* luma, const facelib_result* faces, facelib_result* out);
void facelib_smile_uninit(int32_t mem);

/* ---- the script of the stand-in ---- */
typedef struct facelib_script_frame {
  uint16_t faces; /* faces found */
  facelib_rect rect[FACELIB_MAX_FACES];
  uint8_t smiling[FACELIB_MAX_FACES]; /* per face: 1 smiles */
} facelib_script_frame;

/* The frames the detection calls report in turn (NULL or 0 frames: no
 * faces). The table is read, not copied. */
void facelib_script(const facelib_script_frame* frames, uint32_t n);
/* Called at the start of every face detection (the tests hold a call
 * there); NULL: none. */
void facelib_script_on_detect(void (*fn)(void));
/* 1: every engine initialisation fails. */
void facelib_script_fail_init(int fail);
/* Face detections run since the script was set. */
uint32_t facelib_script_runs(void);

#ifdef __cplusplus
}
#endif
