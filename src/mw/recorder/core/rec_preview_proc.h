// The preview YUV processor: up to eight registered functions (face
// detection, for example) called in turn with the current preview YUV
// picture once per DSP picture while the DSP encodes, in the task "Preview
// YUV Processor" (priority 103). The recorder module creates it at start-up
// and offers registration and enabling through its commands; the video
// input's programming tells it the picture size.
//
// Registration is not locked (it is meant to happen before enabling); the
// enable and size changes wait for the running pass of calls.
#pragma once

#include <cstdint>

#include "kernel.h"
#include "src/mw/recorder/photo/rec_photo.h"

enum : uint32_t {
  PREVIEW_PROC_SLOTS = 8,
  PREVIEW_PROC_STACK = 16384,
  PREVIEW_PROC_PRI = 103,
};

// A registered implementation: its first word is the function to call.
struct preview_proc_impl_t {
  photo_postproc_fn run;
};

struct preview_proc_t {
  uint8_t stack[PREVIEW_PROC_STACK];
  int16_t task, mutex;
  uint8_t any;
  uint8_t enable[PREVIEW_PROC_SLOTS];
  const preview_proc_impl_t* impl[PREVIEW_PROC_SLOTS];
  photo_postproc_info_t info;  // only the preview picture's fields are filled
};
extern preview_proc_t G_preview_proc;

// Zeroes the record, creates the task and the mutex (failures are logged
// and posted as 0xba003005; both go on). 0.
int tsra_preview_proc_init();
// The first free index for impl (0-7), or -1 after its message and 0xba003005.
int tsra_preview_proc_register(const preview_proc_impl_t* impl);
// Enables (on 1) or disables index 0-7. 0.
int tsra_preview_proc_enable(uint32_t index, uint32_t on);
// The preview picture's size handed to the functions. 0.
int tsra_preview_proc_set_size(uint32_t width, uint32_t height);
// One pass of the loop (the task's body): -1 when nothing ran.
int tsra_preview_proc_pass();
