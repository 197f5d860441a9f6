/*
 * The output-device registry of the two video-output channels: one device
 * record per channel (the HDMI transmitter registers the only one, on
 * channel 1). The display control, the player, the applications, the
 * E-EDID reader and CEC reach the device only through these calls, which
 * forward to the record's operations by channel. vout_dev_set_mode is the
 * mode-set path of the display control: video output, transmitter, then
 * the HDMI path from the sink's own detailed timing.
 *
 * Task context, except vout_dev_get and the callbacks' run from the
 * hot-plug interrupt. Channel numbers are 0 or 1.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOUT_DEV_CALLBACKS 4u

struct vout_dev;
struct hdmi_sink;
struct hdmi_settings;
typedef void (*vout_dev_hpd_fn)(uint32_t plugged);

typedef struct vout_dev {
  char name[80];
  uint32_t channel;
  uint32_t path;
  int (*docmd)(struct vout_dev* dev, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  int (*set_mode)(struct vout_dev* dev, uint32_t mode);
  int (*set_audio)(struct vout_dev* dev, uint32_t speaker_alloc, uint32_t rate);
  void (*shutdown)(struct vout_dev* dev);
  int (*test_pattern)(struct vout_dev* dev, uint32_t pattern);
  int (*set_format_id)(struct vout_dev* dev, uint16_t format);
  int (*check_sink)(struct vout_dev* dev);
  uint8_t (*read_edid_block)(struct vout_dev* dev, uint32_t segment, uint32_t offset, uint8_t* buf);
  int (*set_encoding)(struct vout_dev* dev, uint32_t encoding);
  int (*op_reserved)(struct vout_dev* dev);
  int (*op_a)(struct vout_dev* dev, const void* rec);
  int (*op_b)(struct vout_dev* dev, const void* rec);
  int (*hpd_status)(struct vout_dev* dev);
  uint32_t (*get_3d_structure)(struct vout_dev* dev, uint32_t mode, uint32_t format);
  struct hdmi_sink* sink;
  struct hdmi_settings* settings;
  void* cec;
  uint32_t status_b;
  vout_dev_hpd_fn callbacks[VOUT_DEV_CALLBACKS];
} vout_dev_t;

/* -1 for a NULL record; else replaces the channel's record: 0. */
int vout_dev_register(uint32_t ch, const vout_dev_t* dev);
int vout_dev_clear(uint32_t ch);
vout_dev_t* vout_dev_get(uint32_t ch);
uintptr_t vout_dev_get_cec(uint32_t ch);
uint32_t vout_dev_get_status_b(uint32_t ch);
int vout_dev_docmd(uint32_t ch, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* 0; -1 without a set_mode operation, for modes 0 and 9 or when the
 * transmitter could not be set up; a failing hdtv_set_mode result; -2 when
 * the sink lists no matching timing (no audio set-up then). */
int vout_dev_set_mode(uint32_t ch, uint32_t mode, uint32_t format_id);
int vout_dev_shutdown(uint32_t ch);
int vout_dev_test_pattern(uint32_t ch, uint32_t pattern);
int vout_dev_set_format_id(uint32_t ch, uint32_t format);
int vout_dev_check_sink(uint32_t ch);
int vout_dev_read_edid_block(uint32_t ch, uint32_t segment, uint32_t offset, uint8_t* buf);
int vout_dev_get_settings(uint32_t ch, struct hdmi_settings* dst);
uint16_t vout_dev_get_phys_addr(uint32_t ch);
int vout_dev_set_encoding(uint32_t ch, uint32_t encoding);
/* The set_audio operation's result (-1 without one). */
int vout_dev_set_audio(uint32_t ch, uint32_t speaker_alloc, uint32_t rate);
int vout_dev_op_a(uint32_t ch, uint32_t a, uint16_t b, const void* more);
int vout_dev_op_b(uint32_t ch, uint32_t a, uint16_t b, uint32_t c);
int vout_dev_hpd_status(uint32_t ch);
uint32_t vout_dev_get_3d_structure(uint32_t ch, uint32_t mode, uint32_t format);
/* Stores fn in the first empty slot: 0; -1 when all four are taken. */
int vout_dev_add_callback(uint32_t ch, vout_dev_hpd_fn fn);
int vout_dev_remove_callback(uint32_t ch, vout_dev_hpd_fn fn);
/* Any context: calls every callback of the channel with plugged. */
void vout_dev_run_callbacks(uint32_t ch, uint32_t plugged);
/* Looks an interlaced mode's timing up in the sink's list: index, or -2. */
int hdmi_match_interlaced_timing(uint32_t ch, uint32_t index);

#ifdef __cplusplus
}
#endif
