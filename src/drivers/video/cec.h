/*
 * The HDMI CEC driver: the CEC controller of the HDMI transmitter block
 * (registers 0xd8013500-0xd8013544, interrupt line 40 shared with hot-plug),
 * frame transmit and receive, and the "CEC Message Handler" task that
 * claims a logical address of a recording device (1, 2 or 9) and reports
 * the physical address when a sink is plugged, then answers the messages a
 * recording device takes: OSD name "Tsra Cam", power, deck and record
 * status. cecbus_send polls with task delays (task context only);
 * cecbus_isr and cecbus_hpd_callback only set event-flag bits.
 */
#pragma once

#include <stdint.h>

#include "src/drivers/video/vout_dev.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CEC_UNREGISTERED 15u
#define CEC_BROADCAST 15u

/* CEC message opcodes (frame byte 2). */
enum cec_opcode {
  CEC_OP_FEATURE_ABORT = 0x00,
  CEC_OP_IMAGE_VIEW_ON = 0x04,
  CEC_OP_TUNER_STEP_INCREMENT = 0x05,
  CEC_OP_TUNER_STEP_DECREMENT = 0x06,
  CEC_OP_TUNER_DEVICE_STATUS = 0x07,
  CEC_OP_GIVE_TUNER_DEVICE_STATUS = 0x08,
  CEC_OP_RECORD_ON = 0x09,
  CEC_OP_RECORD_STATUS = 0x0a,
  CEC_OP_RECORD_OFF = 0x0b,
  CEC_OP_TEXT_VIEW_ON = 0x0d,
  CEC_OP_RECORD_TV_SCREEN = 0x0f,
  CEC_OP_GIVE_DECK_STATUS = 0x1a,
  CEC_OP_DECK_STATUS = 0x1b,
  CEC_OP_SET_MENU_LANGUAGE = 0x32,
  CEC_OP_STANDBY = 0x36,
  CEC_OP_PLAY = 0x41,
  CEC_OP_DECK_CONTROL = 0x42,
  CEC_OP_USER_CONTROL_PRESSED = 0x44,
  CEC_OP_USER_CONTROL_RELEASED = 0x45,
  CEC_OP_GIVE_OSD_NAME = 0x46,
  CEC_OP_SET_OSD_NAME = 0x47,
  CEC_OP_SET_OSD_STRING = 0x64,
  CEC_OP_ROUTING_CHANGE = 0x80,
  CEC_OP_ROUTING_INFORMATION = 0x81,
  CEC_OP_ACTIVE_SOURCE = 0x82,
  CEC_OP_GIVE_PHYSICAL_ADDR = 0x83,
  CEC_OP_REPORT_PHYSICAL_ADDR = 0x84,
  CEC_OP_REQUEST_ACTIVE_SOURCE = 0x85,
  CEC_OP_SET_STREAM_PATH = 0x86,
  CEC_OP_DEVICE_VENDOR_ID = 0x87,
  CEC_OP_VENDOR_COMMAND = 0x89,
  CEC_OP_VENDOR_REMOTE_BTN_DOWN = 0x8a,
  CEC_OP_VENDOR_REMOTE_BTN_UP = 0x8b,
  CEC_OP_GIVE_DEVICE_VENDOR_ID = 0x8c,
  CEC_OP_MENU_REQUEST = 0x8d,
  CEC_OP_MENU_STATUS = 0x8e,
  CEC_OP_GIVE_DEVICE_POWER_STATUS = 0x8f,
  CEC_OP_REPORT_POWER_STATUS = 0x90,
  CEC_OP_GET_MENU_LANGUAGE = 0x91,
  CEC_OP_SELECT_DIGITAL_SERVICE = 0x93,
  CEC_OP_ABORT = 0xff,
};

/* Flag bits of the task. */
#define CEC_FLG_RX 0x02u
#define CEC_FLG_UNPLUG 0x10u
#define CEC_FLG_PLUG 0x20u
#define CEC_FLG_EDID 0x200u

typedef struct cecbus_frame {
  uint8_t header; /* initiator << 4 | destination */
  uint8_t unused[3];
  uint8_t opcode;
  uint8_t operands[14];
  uint8_t pad[3];
} cecbus_frame_t;

typedef struct cecbus_opcode {
  uint8_t opcode;
  uint8_t length;
  char name[25];
  uint8_t addressing; /* 1 directed, 2 broadcast, 3 either */
  uint8_t reply_kind;
  uint8_t reply_opcode;
} cecbus_opcode_t;

typedef void (*cecbus_callback_t)(const uint8_t* rx);

typedef struct cecbus_dev {
  char name[80];
  int (*start)(struct cecbus_dev* dev);
  void (*stop)(void);
  int (*send)(const cecbus_frame_t* frame, uint32_t blocks);
  int (*receive)(uint8_t* out);
  int (*add_callback)(cecbus_callback_t fn);
  int (*remove_callback)(cecbus_callback_t fn);
  int (*op_zero)(void);
} cecbus_dev_t;

void cecbus_init(vout_dev_t* hdmi);
int cecbus_start(cecbus_dev_t* dev);
void cecbus_stop(void);
/* 0 when the destination acknowledged; -1 when it did not, or the bus or
 * the transmitter never finished (time-out). */
int cecbus_send(const cecbus_frame_t* frame, uint32_t blocks);
/* 0 with the frame from its byte 2 on in out (20 bytes); -4 not for us, -1
 * no opcode, -2 unknown opcode, -3 operands missing, -6 wrong addressing. */
int cecbus_receive(uint8_t* out);
int cecbus_add_callback(cecbus_callback_t fn);
int cecbus_remove_callback(cecbus_callback_t fn);
void cecbus_edid_ready(void);
void cecbus_hpd_callback(uint32_t plugged);
void cecbus_isr(uintptr_t arg);
void cecbus_print_status(void);

/* State for tests and diagnostics. */
uint8_t cecbus_own_la(void);
uint16_t cecbus_phys_addr(void);
uint8_t cecbus_status(void);
uint8_t cecbus_deck_info(void);
const cecbus_opcode_t* cecbus_find_opcode(uint8_t opcode);
/* Power-on state (tests, a fresh simulated boot). */
void cecbus_reset(void);

#ifdef __cplusplus
}
#endif
