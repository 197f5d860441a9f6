/*
 * Audio control interface, the calls of the external audio codec task.
 *
 * The recording's IAV bitstream object is not there yet: until it is, the
 * descriptors come from a small static ring of frame slots here, which a
 * test reads back. Only what the external codec task needs is here.
 */
#ifndef VIREO_AUDIO_AUDIO_CTRL_H
#define VIREO_AUDIO_AUDIO_CTRL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXTAUD_FRAME_SLOTS 16u
#define EXTAUD_FRAME_BYTES 4096u /* room of one frame slot */

/* A frame descriptor of the recording's bitstream. */
typedef struct extaud_desc {
  uint32_t frame_no; /* word 0 */
  uint32_t size;     /* bytes of the frame */
  uint8_t* addr;     /* where the frame goes */
  uint32_t room;     /* bytes available at addr */
  uint8_t eos;       /* end-of-stream marker */
} extaud_desc_t;

/* Task context. 0 with *desc a free descriptor; -1 when none is free. */
int extaud_get_desc(extaud_desc_t** desc);
/* Task context. Commits a descriptor with its frame number and size. */
void extaud_commit_desc(extaud_desc_t* desc, uint32_t frame_no, uint32_t size);
void extaud_put_eos_desc(void);
void extaud_notify_frame(void);
void extaud_notify_flush(void);

/* Committed frames since the last reset of the stand-in ring, and frame i
 * of them (oldest first); for the stand-in's readers. */
uint32_t extaud_committed(void);
const extaud_desc_t* extaud_committed_frame(uint32_t i);
/* Frees every slot (a reader took the frames); limit caps how many slots
 * are free (0: all), to play a full bitstream buffer. */
void extaud_frames_reset(uint32_t limit);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_AUDIO_CTRL_H */
