// The USB class table and class start-up: seven classes, each with its
// name, the controller-driver settings it needs and its start and finalize
// functions; the descriptor sets of the classes; the device operations
// that hand a descriptor set and a class record to the USB device kit and
// start or stop it; and the class identities (vendor and product ids,
// strings, power) that rewrite a descriptor set before its class starts.
//
// Exactly one class runs at a time (the USB middleware component decides).
// Class start and stop run in the calling task; the kit's class manager
// then calls the class record's start handler when the host selects the
// configuration and its terminate handler when it leaves it.
#pragma once

#include <stdint.h>

#include "kit/usb/include/usb_kit.h"

// Vendor ids: the SoC maker's (the sample and mass-storage sets) and the
// device maker's (video and ISO sets).
#define USB_VID_SOC 0x4255u
#define USB_VID_MAKER 0x4256u

#define USB_CLASS_MSC 1u
#define USB_CLASS_AAA 2u
#define USB_CLASS_BITSTREAM 3u
#define USB_CLASS_PICTBRIDGE 4u
#define USB_CLASS_SIMPLE 5u
#define USB_CLASS_VIDEO 7u
#define USB_CLASS_ISO 8u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct usb_class_entry {
  uint8_t class_id;
  uint8_t kind; /* 0 ordinary, 1 isochronous mode */
  const char* name;
  uint32_t options;   /* bit 0 transfer mode 1, bit 1 descriptor DMA, bits 2/4/3 flags 1/2/3 */
  uint32_t chunk_len; /* with option bit 1; 0 keeps the controller's */
  int (*start)(void);
  int (*finalize)(void);
} usb_class_entry;

#define USB_CLASS_ROWS 7u
const usb_class_entry* usb_class_table(void);

/* A class identity; the texts are NUL-terminated, a length of 0 means no
 * such string. */
typedef struct usb_class_identity {
  uint16_t id_vendor;
  uint16_t id_product;
  uint16_t bcd_device;
  uint16_t lang_id;
  const char* manufacturer;
  uint32_t manufacturer_len;
  const char* product;
  uint32_t product_len;
  const char* serial;
  uint32_t serial_len;
  uint8_t max_power;
  uint8_t attributes;
  uint8_t reserved[2];
} usb_class_identity;

// ---- class selection ----
int usb_class_init(uint8_t class_id);      // 0; -1 no row, no start function, or the start failed
int usb_class_finalize(uint8_t class_id);  // the finalize function's result; -1 none
// Only the row's controller settings and the HAL version (the first steps
// of usb_class_init, without its log line and start): 0, -1 no row.
int usb_class_settings(uint8_t class_id);

int usb_class_start_aaa(void);
int usb_class_start_bitstream(void);
int usb_class_start_simple(void);
int usb_class_start_video(void);
int usb_class_finalize_video(void); /* 0 */
int usb_class_start_pictbridge(void);
int usb_class_start_iso(void);

// ---- the video class's variants ----
// Each replaces identity 7 by its template, makes its chain the current
// video configuration and sets the flags: IP camera (the SIMPLE set, flag
// A 1, B 0), PC camera (A 0, B 0), WebCam (A 1, B unchanged), UVC 1.0 (A 0,
// B 1). Initially flag A is 1, B 0, the chain "PC Camera".
void usb_vc_select_ip_camera(void);
void usb_vc_select_pc_camera(void);
void usb_vc_select_webcam(void);
void usb_vc_select_uvc(void);
uint8_t usb_vc_get_flag_a(void);
uint8_t usb_vc_get_flag_b(void);
const usb_device_config* usb_vc_current_config(void);

// ---- device operations (0 or -1) ----
int usb_device_init(const usb_device_config* cfg);
int usb_device_start(void);
int usb_device_stop(void);
int usb_class_register(const usb_class_info* info);
int usb_set_class_handler(uint32_t class_slot, uint32_t event_slot, usb_class_handler handler);
// Frees the controller's interrupt (the stop command, after usb_device_stop).
void usb_device_release_irq(void);

// ---- identities (classes 1, 4 and 7) ----
void usb_set_class_strings(uint32_t class_id, const usb_class_identity* tmpl);
int usb_apply_class_identity(uint32_t class_id, usb_device_config* cfg);
const usb_class_identity* usb_get_class_identity(uint32_t class_id);
char* usb_strdup_pool(const char* text);
// A text of the default list (never released).
int usb_is_default_text(const char* text);
void usb_release_text(const char* text);

// Power-on state (identities, descriptor sets, interrupt).
void usb_class_reset_state(void);

// ---- descriptor sets ----
usb_device_config* usb_msc_config(void);
usb_device_config* usb_sample_config(void); /* AAA and BITSTREAM */
usb_device_config* usb_simple_config(void);
usb_device_config* usb_pictbridge_config(void);
usb_device_config* usb_iso_config(void);       /* the isochronous test class */
usb_device_config* usb_pc_camera_config(void); /* video: "PC Camera" */
usb_device_config* usb_webcam_config(void);    /* video: "WebCam" */
usb_device_config* usb_uvc_config(void);       /* video: "UVC 1.0 Device" */
// The class records of mass storage (its handlers in msc_mount.h).
const usb_class_info* usb_msc_class_info(void);

#ifdef __cplusplus
}
#endif
