/*
 * Image modes: the current and next image mode of the pipeline and the mode
 * event flag whose bits announce mode entries.
 *
 * Modes: 0 video, 1 capture, 2 still preview, 4 3A every frame, 6 second
 * capture preview, 8 pre-flash. Any other value is refused.
 *
 * Contexts: task context (the event flag is set with set_flg). The mode
 * bytes are written by the command handler (modes 0, 2, 4) and by the Image
 * Algo Task (1, 6, 8 and the end-of-still-3A transitions).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IMG_MODE_VIDEO = 0,
  IMG_MODE_CAPTURE = 1,
  IMG_MODE_STILL_PREVIEW = 2,
  IMG_MODE_AAA_EVERY_FRAME = 4,
  IMG_MODE_CAPTURE_PREVIEW2 = 6,
  IMG_MODE_PREFLASH = 8,
};

/* Bits of the mode event flag. */
enum {
  IMG_MODE_FLAG_VIDEO = 0x01,
  IMG_MODE_FLAG_STILL_PREVIEW = 0x02,
  IMG_MODE_FLAG_PREVIEW2 = 0x04,
  IMG_MODE_FLAG_CAPTURE = 0x08,
  IMG_MODE_FLAG_AAA = 0x10,
  IMG_MODE_FLAG_STILL_AAA_DONE = 0x20,
};

typedef struct img_mode_rec {
  uint8_t curr_mode;
  uint8_t next_mode;
  uint16_t mode6_param;
  uint8_t spare[2];
  uint32_t mode_frame_count;
  uint32_t stat_id;
  uint8_t mode6_byte;
  uint8_t preflash_byte;
} img_mode_rec;

extern img_mode_rec img_mode;

/* Puts the record back to its start values and creates the mode event flag
 * (once). 0, or the kernel's error when the flag cannot be created. */
int img_mode_init(void);
/* Power-on state: record zeroed, no flag. */
void img_mode_reset(void);
/* The mode event flag's id (0 before img_mode_init). */
int img_mode_flag_id(void);

/* Enters a mode: sets its flag bit, resets the frame count on entering mode
 * 2 from 0 or 1 and on entering mode 8 ("enter preflash mode"). An unknown
 * mode logs "img_set_curr_mode(): Unknown mode %x", is not stored and gives
 * -1. 0 otherwise. */
int img_set_curr_mode(uint32_t mode);
uint8_t img_get_curr_mode(void);
uint8_t img_get_next_mode(void);
void img_set_next_mode(uint8_t mode);

/* The camera-mode request of the application (command 0x1020); always 0.
 * Modes 1 and 6 are handed to the Image Algo Task. */
int img_algo_set_camera_mode(uint32_t mode, uint32_t p2);

/* The Image Algo Task's side of the requests: the pre-flash decision for
 * camera mode 1 and the mode-6 request. */
void img_mode_preflash_decision(uint32_t value);
void img_mode_request6(uint32_t value, uint32_t p2);

/* The mode-6 preparation: for mode 6 the low 16 bits of param become the
 * mode-6 parameter, its low byte the byte copy, and the next mode 6; other
 * modes change nothing. 0. */
int img_algo_prepare_mode(uint32_t mode, uint32_t param);
/* The Image Algo Task's message 2: the same as img_algo_prepare_mode. 0. */
int img_request_mode6(uint32_t value, uint32_t p2);

/* The one-shot still image-mode override (-1 none; else 0 video, 1 still,
 * 2 low-ISO still, 3 high-ISO still), the manager's parameter 0xc5002002. */
int img_set_still_mode_override(int32_t value);
int32_t img_get_still_mode_override(void);
int img_set_iso_override(int32_t value);
int32_t img_get_iso_override(void);
/* The still image mode of one still: the override's low 16 bits when one
 * is set (and the override goes back to -1), else the mode chosen. */
uint32_t img_take_still_mode(uint32_t chosen);

/* Sets bits of the Image Algo Task's event flag (the mode event flag): the
 * kernel's result (E_ID before img_mode_init). */
int img_ia_set_flag(uint32_t bits);

/* Bit tests of a mode-bit word: bit 0, and any of bits 1-3. */
uint32_t img_mode_bit0(uint32_t bits);
uint32_t img_mode_bits1to3(uint32_t bits);

/* Clears flag bits (0x1027); waits for all of them with a time-out in ms and
 * then clears them (0x1028): 0, or -1 with "img_ia wait flag failed
 * ErrorCode: %d %x". Task context (the wait blocks). */
int img_ia_clr_flag(uint32_t bits);
int img_ia_wait_flag(uint32_t bits, int32_t timeout_ms);

#ifdef __cplusplus
}
#endif
