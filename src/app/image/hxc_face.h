// The face, smile and red-eye glue around the FaceLib libraries.
//
// Two preview-processing hooks, registered with the recorder, run for every
// preview frame while face tracking (the face hook) or smile detection (the
// smile hook: faces first, then smiles on them) is on: each scales the
// frame into a 320 x 240 detection image, runs the engine, turns the
// results into the shared tables (coordinates in 1/4096 of the detection
// image) and hands them to the image-algorithm manager. A 100 ms timer
// (class 4) draws the face frames (GUI objects 553-558) and, in smile mode,
// fires the smile shutter: at least half of the faces smile, at the
// earliest 3.3 s after the engine was enabled and then at most every
// 1.1 s; the record application gets 0xf4000001 from the tick directly.
//
// Contexts: the hooks run in the recorder's preview-processing task; the
// rest in the application main task. The face table is guarded by the face
// mutex, the smile table by the smile mutex (the smile hook takes the face
// mutex first); the mutexes exist while their engine is on. An engine is
// switched off by switching its hook off first (the recorder waits for a
// running pass), and only then are its mutexes deleted.
#pragma once

#include <stdint.h>

#include "src/mw/system/fs_detect.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FS_SLOTS 6u
#define FS_GUI_FRAME 553u
#define FS_IA_RECORD_BYTES 192u
#define FS_DETECT_BUFFER 2073600u
#define FS_SHUTTER_MSG 0xf4000001u
#define FS_COLOUR_FACE 148u
#define FS_COLOUR_SMILE 232u
#define FS_COLOUR_NONE 255u

/* The face and smile tables handed to the image-algorithm manager. */
typedef struct fs_table {
  int16_t mutex;
  uint8_t valid;
  uint8_t slots;   /* frame slots drawn (6 once enabled) */
  uint16_t count;  /* faces */
  uint16_t smiles; /* smiling faces (smile table) */
  uint32_t sequence;
  uint8_t record[FS_IA_RECORD_BYTES]; /* the image-algorithm record of the frame */
  fs_rect rect[FS_MAX_RESULT_FACES];
  uint32_t smile[FS_MAX_RESULT_FACES]; /* smile table: per face 1 smiling */
} fs_table;

/* Start-up: the red-eye callback, the hooks, the detection buffer. */
int FS_Init_FaceLib(void);
int FS_Init_YUV_Feature(void);
int FS_Create_Cache(void);
int FS_Face_Enable(void);
int FS_Face_Disable(void);
int FS_Smile_Enable(void);
int FS_Smile_Disable(void);
/* By the face-mode preference (0 off, 1 face tracking, 2 smile detection):
 * switches the engines and the tick. Nothing for a YUV input. 0. */
int FS_Enable(void);
/* Switches whichever engine is on off, and the tick. 0. */
int FS_Disable(void);
/* 1 after the smile shutter fired. */
int FS_Get_SmileShutter(void);
/* The shutter decision; -1 while the record application is busy, else 0. */
int FS_Smile_Shutter(fs_table* face, fs_table* smile);

/* The 100 ms tick (timer class 4). */
void FS_Timer(int event);
/* The preview-processing hooks (the recorder calls them with its preview
 * frame description). */
struct photo_postproc_info_t;
int fs_face_hook(struct photo_postproc_info_t* info);
int fs_smile_hook(struct photo_postproc_info_t* info);

/* The tables and counters, for the screens and tests. */
const fs_table* fs_face_table(void);
const fs_table* fs_smile_table(void);
uint32_t fs_warmup(void);
/* The power-on state (tests). */
void fs_reset(void);

#ifdef __cplusplus
}
#endif
