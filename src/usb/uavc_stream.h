// The video class's interface handler (class handler slot 12) and the
// isochronous test class (class 8: its record's start and terminate
// handlers, and class handler slots 10 and 12).
//
// The video class's handler logs the interface the host selects; in the
// UVC variant a streaming alternate setting marks the stream state 2 and
// raises 0xe0000006 (start streaming), setting 0 puts the state back and
// raises 0xe0000007. The transmit helpers send the PC camera's coded
// frames on the bulk pipes (3 video, 5 audio) as whole transfers.
//
// The isochronous test class streams a buffer of zeros for throughput
// tests: its start takes the 300 KiB buffer from pool 1 and creates its
// flag and the task "usb_iso_tsk" (priority 100); once the host configured
// the device (or chose an alternate setting) the task sends the whole
// buffer on the isochronous IN endpoint 0x83 (pipe 7), transfer after
// transfer, waiting a second after one that did not complete. Alternate
// settings 1 and 2 give pipes 7 and 6 (0x03 OUT) packets of 256 and 128
// bytes (512 in setting 0, as the descriptors say). Its terminate cancels
// both pipes and gives everything back.
//
// The handlers run in the USB kit's class manager task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Class handler slot 12 of the video class: SET_INTERFACE. */
void uavc_set_interface(const uint8_t* setup);

/* Sends one buffer on a pipe as one transfer (a length of whole packets,
 * 0 included, ends with a zero-length packet), waiting at
 * most timeout_ms (0: 200 ms). 0 when it went out; -1 when it failed or
 * timed out (time-outs are counted). After a time-out the host is taken
 * as not reading the pipe: the buffers handed to it for that time-out's
 * length are dropped at once (-1, counted), then sending is tried again. */
int uavc_tx(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* count_out, uint32_t timeout_ms);
/* Buffers dropped because their pipe's host was not reading. */
uint32_t uavc_tx_dropped_count(void);
/* The same on the video pipe 3, counting the sends of the current
 * one-second window. */
int uavc_tx_counted(const uint8_t* buffer, uint32_t length, uint32_t timeout_ms);
uint32_t uavc_tx_window_count(void);
/* Receives on pipe 2: the bytes received. */
uint32_t uavc_rx(uint8_t* buffer, uint32_t length);
/* Gives up what waits on the video pipe. */
void uavc_flush_video_fifo(void);
void uavc_stream_reset_state(void);

/* The isochronous test class: start (0, or -10437 when its buffer, flag
 * or task cannot be had) and terminate (0) handlers, and its
 * SET_CONFIGURATION (slot 10) and SET_INTERFACE (slot 12) handlers; 1
 * between a start and its terminate. */
#define ISO_TEST_BYTES 307200u
int iso_class_start(void);
int iso_class_terminate(void);
void iso_set_config(const uint8_t* data);
void iso_set_interface(const uint8_t* setup);
uint32_t iso_class_started(void);

#ifdef __cplusplus
}
#endif
