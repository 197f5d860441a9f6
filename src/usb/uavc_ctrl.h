// The video class's control plane (class 7, "Tessarine Video"): its
// control objects (the mailboxes of the unit tasks and the two request
// flags), the class record's start and terminate handlers, the set-up
// callback of class requests on endpoint 0, the control task that takes
// each request to the task of the addressed unit, and the reply helpers
// every unit task answers with.
//
// One request is in flight at a time: the control task takes the next
// set-up packet only after the unit task said it is done (or after a
// bounded wait, when the unit does not answer). Every request ends on the
// wire: with its data, a zero-length status or a stall; nothing leaves the
// host waiting. A class OUT request longer than the 2,048-byte request
// buffer is refused with a stall; a GET answer never carries more than
// the unit's own data.
//
// The set-up callback runs in the USB kit's class manager task; the
// control and unit tasks run at priority 10; the objects are made and
// deleted by the class start and finalize of the class table.
#pragma once

#include <stdint.h>

#include "src/usb/uvc_host_data.h"

#define UAVC_NO_ID (-34) /* an object id that was never created or was deleted */
#define UAVC_MAILBOXES 8
#define UAVC_REQUEST_DATA 2048u

/* Mailboxes (creation order) that carry requests. */
#define UAVC_MBX_PU 0u
#define UAVC_MBX_XU 1u
#define UAVC_MBX_UVC_XU 2u
#define UAVC_MBX_IT 5u
#define UAVC_MBX_OC 6u

/* The USB video class request codes. */
#define UAVC_SET_CUR 0x01u
#define UAVC_GET_CUR 0x81u
#define UAVC_GET_MIN 0x82u
#define UAVC_GET_MAX 0x83u
#define UAVC_GET_RES 0x84u
#define UAVC_GET_LEN 0x85u
#define UAVC_GET_INFO 0x86u
#define UAVC_GET_DEF 0x87u

#ifdef __cplusplus
extern "C" {
#endif

/* The request in hand: the data stage of an OUT request, then the copy of
 * its set-up packet. */
typedef struct uavc_request {
  uint8_t data[UAVC_REQUEST_DATA];
  uint8_t setup[8];
} uavc_request;

/* The class state: the transmit time-out counter, whether the class has
 * started, the time of the last counted transmission (ms), the
 * transmissions counted in its one-second window and the stream state
 * saved while an alternate setting streams. */
typedef struct uavc_state {
  uint32_t timeouts;
  uint32_t started;
  uint32_t last_tx_ms;
  uint32_t tx_count;
  uint32_t saved_stream_state;
} uavc_state;

/* Each mailbox and flag whose id is still -34 (mailboxes in their order,
 * then "Device Request", then "Class Request"); a failure is logged with
 * the object's name and the rest go on. 0. */
int uavc_create_objects(void);
/* Ends the tasks that still run and deletes every mailbox and flag that
 * exists; their ids become -34. 0. */
int uavc_delete_objects(void);
/* The class record's start and terminate handlers: 0. */
int uavc_class_start(void);
int uavc_task_terminate(void);
/* Class handler slot 1: a class request's set-up packet. */
void uavc_setup_callback(const uint8_t* setup);

/* ---- for the unit tasks ---- */
/* The request context (its data and set-up copy). */
uavc_request* uavc_current_request(void);
/* Sends on the control IN pipe: `length` bytes of `buffer` (NULL: zero
 * bytes), length 0 a zero-length packet. 0, or -1 when it failed. */
int uavc_ctrl_send(const uint8_t* buffer, uint32_t length, uint32_t* count_out);
/* The same for the answer to a GET of wLength `wlength`: a shorter answer
 * that ends on a whole packet is closed with a zero-length packet. */
int uavc_ctrl_send_in(const uint8_t* buffer, uint32_t length, uint32_t wlength, uint32_t* count_out);
/* The zero-length status of a request. */
void uavc_ack(void);
/* Refuses the request: endpoint 0 stalls. */
void uavc_stall(void);
/* The bounded answer of a GET: the unit has `device_length` bytes of data
 * in `buffer` (NULL: the vendor unit's reply buffer); the host gets
 * wLength of them, never more than the device has (a warning says when
 * the two differ). */
void uavc_reply(const uint8_t* setup, const uint8_t* buffer, uint32_t device_length, uint32_t* count_out);
/* The same where `available` bytes of meaningful data follow in the
 * buffer beyond the device length (the status text of the last status);
 * the host may read up to that many. */
void uavc_reply_ext(const uint8_t* setup, const uint8_t* buffer, uint32_t device_length, uint32_t available,
                    uint32_t* count_out);
/* The status report for the host (text cut to 255 characters). */
void uavc_set_status(int32_t code, uint32_t value, const char* text);
/* An application message 0xe00000NN towards the application. */
void uavc_raise(uint32_t code);
/* The unit task is done with the request: a request it left unanswered is
 * stalled, then the control task may take the next. */
void uavc_request_done(void);
/* Receives one request from a unit's mailbox (UAVC_MBX_*): the request, or
 * NULL when the mailbox is gone (the task then ends). */
uavc_request* uavc_unit_receive(unsigned mailbox);

/* The ids of mailbox i (0..7, the creation order) and of the flags
 * (0 "Device Request", 1 "Class Request"); -34 when not created. */
int16_t uavc_mailbox_id(unsigned i);
int16_t uavc_flag_id(unsigned i);
/* The id of the control task (0) and of the unit tasks it_control (1),
 * pu_control (2), oc_control (3), xu_control (4), uvc_xu_control (5);
 * -34 when none. */
int16_t uavc_task_id(unsigned i);
/* Power-on state: no objects (ids -34), not started. */
void uavc_reset_state(void);
/* The last set-up packet the callback took (8 bytes). */
const uint8_t* uavc_last_setup(void);
/* Transmissions that timed out (the class state's counter). */
uint32_t uavc_timeout_count(void);
/* The class state (one record). */
uavc_state* uavc_get_state(void);

#ifdef __cplusplus
}
#endif
