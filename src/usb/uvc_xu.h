// Inside the video class: the vendor extension unit (entity 0xF0) and its
// controls, which the families of encoding, image, audio and system
// controls define (uvc_xu_*.cpp). Not for use outside src/usb.
//
// A control answers the request in hand itself: a GET through xu_answer
// (at most the control's own bytes), a SET_CUR with its zero-length status
// (xu_ack); a request code a control has no answer for is left, and the
// unit refuses it with a stall.
#pragma once

#include <stdint.h>

#include "src/usb/uavc_ctrl.h"

#define UVC_XU_SELECTORS 90u
#define UVC_XU_REPLY 8192u

typedef void (*xu_handler)(const uint8_t* setup);

/* The request in hand. */
struct XuRequest {
  const uint8_t* setup;
  uint8_t request;
  uint16_t value;
  uint16_t length;
  const uint8_t* data;  // the data stage (zeros beyond what arrived)
  uint32_t word(unsigned i) const;
  uint16_t half(unsigned at) const;
  int32_t sword(unsigned i) const { return static_cast<int32_t>(word(i)); }
};
XuRequest xu_request(const uint8_t* setup);

/* The reply buffer with its first `clear` bytes zeroed. */
uint8_t* xu_reply_clear(uint32_t clear = 64);
/* Answers a GET with `device_length` bytes of the reply buffer. */
void xu_answer(const XuRequest& r, uint32_t device_length);
/* Answers a GET_CUR with one word. */
void xu_answer_word(const XuRequest& r, uint32_t value);
void xu_ack(void);
/* Status -9 with the control's message formatted with wLength. */
void xu_status_length(const XuRequest& r, const char* fmt);

/* The controls of each family, by selector (NULL: none). */
void uvc_xu_encoding_controls(xu_handler table[UVC_XU_SELECTORS]);
void uvc_xu_image_controls(xu_handler table[UVC_XU_SELECTORS]);
void uvc_xu_audio_controls(xu_handler table[UVC_XU_SELECTORS]);
void uvc_xu_system_controls(xu_handler table[UVC_XU_SELECTORS]);

/* The firmware information (40 bytes) refreshed from the partition table
 * and the DSP code image; the UVC extension unit's firmware version uses
 * it too. */
void xu_fw_info_refresh(uint8_t out[40]);

/* The wire scales of the basic image values, shared with the UVC
 * extension unit. */
uint32_t xu_brightness_wire(int32_t brightness);
uint32_t xu_hue_wire(int32_t hue);
void uvc_xu_reset_last_read(void);
