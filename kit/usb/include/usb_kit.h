/*
 * The PrUSB USB device kit as the firmware sees it: the controller driver of
 * the SoC's USB device controller with its task `udc_drv_tsk` and the alarm
 * task for transfer time-outs, chapter 9 of USB 2.0 (standard requests,
 * descriptors, configuration), the class manager `udf_class_mng_tsk` with
 * its handler table, and the mass-storage class (Bulk-Only Transport with
 * the SCSI transparent command set and CD-ROM emulation).
 *
 * The kit runs over an operating-system layer and a few storage operations
 * that the firmware supplies (usb_kit_port.h).
 *
 * Pipes: 0 control OUT, 1 control IN (endpoint 0), then the endpoints of
 * the configuration: the first bulk OUT pipe 2, the first bulk IN pipe 3,
 * an interrupt IN pipe 4, a second bulk IN or an interrupt OUT pipe 5,
 * isochronous pipes 6 and 7.
 *
 * Plain C interface, 32-bit clean.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_PIPES 8u
#define USB_CLASS_SLOTS 4u
#define USB_EVENT_SLOTS 18u
#define USB_CLASS_RECORDS 4u

/* Results of the kit (negative). */
#define USB_ERR_PARAM (-4331)
#define USB_ERR_NOT_CONFIGURED (-13142)
#define USB_ERR_BAD_PIPE (-4598)
#define USB_ERR_STACK (-10437)
#define USB_ERR_NO_CONFIG (-4332)
#define USB_ERR_NO_WAKEUP (-2204)

/* The descriptor set of a device: nine words, one per descriptor (the
 * last a zero word). Configuration chains are whole (wTotalLength bytes). */
typedef struct usb_device_config {
  const uint8_t* device;    /* 18 bytes */
  const uint8_t* config_hs; /* high-speed configuration chain */
  const uint8_t* config_fs; /* full-speed configuration chain */
  const uint8_t* qualifier; /* 10 bytes */
  const uint8_t* string[4]; /* language list, manufacturer, product, serial */
  uint32_t zero;
} usb_device_config;

/* A class the class manager starts when the host selects its
 * configuration and interface (32 bytes on the device). */
typedef struct usb_class_info {
  uint8_t config_value;
  uint8_t interface_number;
  uint8_t reserved0[2];
  uint8_t reserved1;
  uint8_t if_class, if_subclass, if_protocol;
  int (*start)(void);
  int (*terminate)(void);
  uint32_t reserved2[2];
  uint8_t alt_setting;
  uint8_t reserved3[3];
  uint32_t one;
} usb_class_info;

/* A class event handler: gets the 8-byte set-up packet (or nothing). */
typedef void (*usb_class_handler)(const uint8_t* setup);
extern usb_class_handler usb_handler_table[USB_CLASS_SLOTS][USB_EVENT_SLOTS];

/* Event slots of the handler table. */
#define USB_HEV_VENDOR_SETUP 0
#define USB_HEV_CLASS_SETUP 1
#define USB_HEV_BUS_RESET 4
#define USB_HEV_SET_CONFIG 10
#define USB_HEV_SET_INTERFACE 12

/* The stack's objects that the operating-system layer uses (created at
 * device start, ids 0 when absent). */
typedef struct usb_glue_state {
  int16_t task_id;   /* udc_drv_tsk */
  int16_t alarm_id;  /* UTMMalarmtsk */
  int16_t cmd_sem;   /* one command queued at a time */
  int16_t task_flag; /* 0x1 ring 1, 0x2 ring 2, 0x4 ring 3 */
  int16_t xfer_flag; /* bit (1 << pipe): that pipe's transfer completed */
  int16_t cpl_flag;  /* one bit per command kind */
  uint16_t marks;    /* 0x10 full, 0x20 overflow (rings 1 and 3) */
} usb_glue_state;
extern usb_glue_state usb_glue;

/* Transfer descriptor and completion record handed to the stack. */
typedef struct usb_xfer_desc {
  uint32_t length;
  uint8_t* buffer;
  uint16_t flags; /* 4 time-out, 8 zero-length packet at the end */
  uint32_t timeout_ms;
} usb_xfer_desc;
typedef struct usb_xfer_cpl {
  int16_t flag_id;
  uint32_t pattern;
  uint8_t* status; /* 1 done, 0x20 cancelled, 0x40 time-out */
  uint32_t* count;
} usb_xfer_cpl;
#define USB_XFER_DONE 1u
#define USB_XFER_CANCELLED 0x20u
#define USB_XFER_TIMEOUT 0x40u

/* Device-state bits of udc_dev_state. */
#define USB_DEV_ATTACHED 0x1u
#define USB_DEV_SUSPENDED 0x2u
#define USB_DEV_CONFIGURED 0x4u

/* ---- controller driver ------------------------------------------------- */
/* Settings applied per class before the class starts. */
void udc_set_xfer_mode(uint32_t mode);
void udc_set_desc_dma(uint32_t on, uint32_t chunk_len); /* chunk 0 keeps the old length */
void udc_set_flag(unsigned which, uint32_t on);         /* which 1..3 */
void udc_set_hal_version(uint32_t series, uint32_t revision, uint32_t third);
void udc_set_self_powered(uint32_t on);
uint32_t udc_get_xfer_mode(void);
uint32_t udc_get_flags(void); /* bit 0 DMA, bits 1-3 the flags */
uint32_t udc_get_chunk_len(void);

uint32_t udc_vbus(void);         /* 1 while the cable gives VBUS */
void udc_reset(void);            /* controller reset */
void udc_controller_reset(void); /* the same, under the shell's name */
uint32_t udc_active(void);       /* non-zero while the controller runs */
int udc_speed(void);             /* 0 high speed, 1 full speed */
void udc_connect(uint32_t on);   /* the pull-up */
uint32_t udc_connected(void);
uint32_t udc_dev_state(void); /* USB_DEV_* bits */
/* A pipe's maximum packet size (pipes 2-7): the controller's endpoint
 * configuration takes it at once (nothing for other pipes); the size in
 * use (64 when none was given). */
void udc_pipe_set_max_packet(unsigned pipe, uint32_t mps);
uint32_t udc_pipe_max_packet(unsigned pipe);
void udc_isr(uintptr_t arg); /* the controller's interrupt handler (line 4) */
#define UDC_IRQ_LINE 4u

/* Hands a transfer of a pipe to the stack; the stack task starts it when
 * the command for the pipe is taken. 0, USB_ERR_BAD_PIPE, USB_ERR_PARAM
 * (the pipe has a transfer). */
int udc_xfer_prepare(unsigned pipe, const usb_xfer_desc* desc, const usb_xfer_cpl* cpl);

/* Starts the device stack: its objects and tasks (udc_drv_tsk 35,
 * UTMMalarmtsk 34), the module start chain; 0 or USB_ERR_STACK. */
int udc_stack_start(void);
/* Stops it (command 0 from another task, then the terminators). */
int udc_stack_stop(void);
/* The stack's module chains (run by the operating-system layer). */
int udc_module_init(unsigned n); /* n 0..9 */
int udc_module_stop(unsigned n); /* n 0..10 */
#define UDC_MODULES_INIT 10u
#define UDC_MODULES_STOP 11u
/* Runs the handler of a value taken from a ring (0..28). */
void udc_run_handler(unsigned value);

/* Every state of the kit back to power-on (a new boot of a simulated
 * machine in the same process). */
void usb_kit_reset(void);

/* ---- device layer, chapter 9 and class manager -------------------------- */
int udf_device_init(const usb_device_config* cfg);
const usb_device_config* udf_device_config(void);
/* The configuration descriptor of the current configuration, NULL when
 * not configured. */
const uint8_t* udf_cur_config_desc(void);
int udf_class_mng_init(void);
/* Keeps a class record (at most USB_CLASS_RECORDS): 0, -1 when full. */
int udf_class_register_info(const usb_class_info* info);
void udf_class_clear_info(void);
int udf_class_mng_start(void); /* udf_class_mng_tsk, priority 36 */
int udf_class_mng_stop(void);
uint32_t udf_class_running(void); /* 1 while a class driver runs */
/* Version banner "PrUSB: <date> <time>" in the stack's buffer. */
const char* udf_version_banner(void);
/* The Microsoft OS string descriptor (string index 0xee): 18 bytes. */
int udf_set_ms_os_desc(const uint8_t* desc, uint16_t length, uint32_t a, uint16_t b, uint32_t c, uint16_t d);

/* ---- mass-storage class ---------------------------------------------- */
void umsc_storage_task(intptr_t exinf); /* body of usb_strg_tsk */
void umsc_bulkin_task(intptr_t exinf);  /* body of usb_strg_bulkin_tsk */
/* The flags of the two tasks: bit 0x2 stop request, 0x20 acknowledgement. */
void umsc_set_task_flags(int16_t storage_flag, int16_t bulkin_flag);
void umsc_set_luns_ready(uint32_t ready);
uint32_t umsc_luns_ready(void);
void umsc_set_cmd_timeout(uint32_t ms);
uint32_t umsc_busy(void); /* 1 while a READ(10) or WRITE(10) runs */
/* A Bulk-Only Mass Storage Reset arrived (the class request). */
void umsc_bot_reset(void);
/* Vendor command hook: called for every command block; a result other
 * than -1 means the hook handled the command. */
typedef int (*umsc_cmd_hook)(const uint8_t* cbw, uint8_t* result);
void umsc_set_cmd_hook(umsc_cmd_hook hook);
/* The command being processed. */
uint32_t umsc_cur_data_in(void);
uint32_t umsc_cur_data_length(void);
uint8_t umsc_cur_lun(void);
int umsc_send_csw(uint8_t status);
void umsc_set_sense(uint8_t key, uint8_t asc, uint8_t ascq);
void umsc_set_setting(int16_t v); /* the 16-bit setting of 0xc300102b */
const char* umsc_version_banner(void);

#ifdef __cplusplus
}
#endif
