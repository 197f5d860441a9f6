// The PC-camera application (record 9): while the camcorder serves a
// computer as a PC camera it presents the video class in its "WebCam"
// variant with the PC camera's own USB identity ("DV Webcam", product
// 0x0008) and follows the host: the class's control tasks keep the host's
// settings in HOST_DATA and raise application messages, which this mode
// turns into image settings (brightness, contrast, saturation, hue, the
// flicker mode of the video system) and class restarts. Leaving the mode
// stops the class and gives the display and the card slots back.
//
// The mode's start makes the PC-camera recorder the record pipe and links
// the PC-camera stream to the video class, so that the frames written to
// that stream go to the host. The host's start of encoding (0xe0000006,
// from the vendor extension unit) starts the recorder's motion JPEG of the negotiated size and
// quality with 48 kHz PCM; its stop (0xe0000007), the recorder's own stop,
// the cable's going and the mode's end stop it, and the movies get their
// own sound back. The host's sharpness goes to the image pipeline as its
// sharpness record.
//
// All handlers run in the application main task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int usb_webcam_start(void);
int usb_webcam_stop(void);
/* 0 after any dispatch; -1 when the mode has not been set up. */
int usb_webcam_on_message(uint32_t msg);

/* Places display window 1 at the preview size of the host's MJPEG size
 * (eleven rows: the eight sizes of the encoder and 720 x 576, 704 x 576,
 * 704 x 480) and sets the record preview to it. 0; -1 without HOST_DATA
 * or with a size past the table. */
int usb_set_preview_window(void);

/* The mode's state: 1 once the host's first configuration was taken. */
uint8_t usb_webcam_configured(void);
/* The flicker mode applied last (usb_set_flick_mode), -1 before any. */
int usb_webcam_flicker_mode(void);
/* The PC camera's USB identity. */
const struct usb_class_identity* usb_webcam_identity(void);
/* Power-on state (tests). */
void usb_webcam_reset(void);

#ifdef __cplusplus
}
#endif
