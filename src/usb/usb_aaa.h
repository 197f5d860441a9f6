// The "AAA" tuning class (class 2): a PC tuning tool reads and writes the
// image-pipeline and 3A parameters over two bulk pipes (OUT pipe 2, IN
// pipe 3) in a strict exchange served by one task, usb_aaa_task: a 32-byte
// command block, an 8-byte acknowledgement, the command's data phases and
// a 16-byte reply. The class record's start handler creates the task, the
// terminate handler cancels the pipes and ends it.
//
// The command handlers (tune_cmd.cpp) run in the task; each performs its
// own data phases and fills the reply block.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USRP_CMD_SIG 0x55434D44u
#define USRP_ACK_SIG 0x5552AAAAu
#define USRP_REPLY_SIG 0x55525350u
/* Command word 1 of a reply-again request: the last reply is sent again. */
#define USRP_REPLY_AGAIN 0x53u

/* Acknowledgement status. */
enum {
  STS_OK = 0,
  STS_CMD_WRONG_SIGNATURE = 2,
  STS_CMD_WRONG_GID = 3,
  STS_CMD_WRONG_ID = 4,
  STS_DATA_WRONG_COUNT = 5,
  STS_DATA_WRONG_SIZE = 6,
  STS_CMD_NOT_SUPPORTED = 7,
};

/* The command block as read from the wire (words little-endian). */
typedef struct usrp_cmd_t {
  uint32_t signature;
  uint32_t command; /* bits 0-7 id, 8-11 group, 16-31 the host's phase count */
  uint32_t param;   /* low byte: image mode (2 video, 1 still) */
  uint32_t reserved;
  uint32_t size[4]; /* the host's byte count of each data phase */
} usrp_cmd_t;

/* The acknowledgement of a command block (sent little-endian, 8 bytes). */
typedef struct usrp_ack_t {
  uint32_t signature; /* USRP_ACK_SIG */
  uint32_t status;    /* STS_* */
} usrp_ack_t;

/* The reply block, kept from one command to the next. */
typedef struct usrp_reply_t {
  uint32_t w[4];
} usrp_reply_t;

typedef int (*aaa_cmd_handler)(const usrp_cmd_t* cmd, usrp_reply_t* reply);

/* One command of a group: its number (informational), handler, declared
 * phase count and byte counts (-1 any). */
typedef struct aaa_cmd_entry {
  uint32_t number;
  aaa_cmd_handler handler;
  uint32_t phases;
  int32_t size[4];
} aaa_cmd_entry;

typedef struct aaa_group {
  uint8_t gid;
  uint8_t max_id;
  const aaa_cmd_entry* cmds;
} aaa_group;

/* The four groups (tune_cmd.cpp). */
extern const aaa_group aaa_groups[4];

int usb_aaa_class_start(void);
int usb_aaa_class_terminate(void);

/* One data phase on a pipe (3 IN with usb_aaa_send, 2 OUT with
 * usb_aaa_recv): 0 when it completed, -1 when refused, timed out or
 * cancelled; the transferred count when n is not NULL. */
int usb_aaa_send(uint8_t pipe, const void* buf, uint32_t len, uint32_t* n);
int usb_aaa_recv(uint8_t pipe, void* buf, uint32_t len, uint32_t* n);

/* The image mode of a command: 2 gives 0 (video), 1 gives 1 (still),
 * anything else 0xff. */
uint8_t usb_aaa_mode(const usrp_cmd_t* cmd);

void usrp_reply_ok(usrp_reply_t* r);
void usrp_reply_err(usrp_reply_t* r);
/* Success (result 0) when flag is 1, else failure (result 254). */
int usrp_reply_by_flag(usrp_reply_t* r, uint8_t flag);
/* The entry of commands without a feature; never called. */
int usrp_not_supported(const usrp_cmd_t* cmd, usrp_reply_t* r);

/* The task id, 0 when none (tests). */
int16_t usb_aaa_task_id(void);

#ifdef __cplusplus
}
#endif
