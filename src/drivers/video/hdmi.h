/*
 * The HDMI transmitter (register block 0xd8013000, interrupt line 40 shared
 * with CEC) on channel 1's HDMI path: hot-plug and receiver-sense
 * detection, sink detection with the E-EDID, the output modes with their
 * VICs and clocks, the InfoFrame packets and the HDMI device record in the
 * output-device registry. Task context except hdmi_hpd_isr.
 */
#pragma once

#include <stdint.h>

#include "src/drivers/video/edid.h"
#include "src/drivers/video/vout_dev.h"
#include "src/arch/soc_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDMI_BASE SOC_HDMI_BASE
#define HDMI_IRQ SOC_HDMI_IRQ

/* Sink states. */
#define HDMI_STATE_PLUGGED 0x01u
#define HDMI_STATE_PLUG_CHECK 0x02u
#define HDMI_STATE_HDMI 0x03u
#define HDMI_STATE_DVI 0x04u
#define HDMI_STATE_CHECKING 0x10u
#define HDMI_STATE_EDID_CORRUPTED 0x11u
#define HDMI_STATE_HDMI_NO_RX 0x12u
#define HDMI_STATE_DVI_NO_RX 0x13u

/* Packet types. */
#define HDMI_PKT_VENDOR 0x81u
#define HDMI_PKT_AVI 0x82u
#define HDMI_PKT_SPD 0x83u
#define HDMI_PKT_AUDIO 0x84u

typedef struct hdmi_packet {
  uint16_t hb[3];
  uint16_t sum;
  uint16_t pb[28];
} hdmi_packet_t;

struct hdmi_settings {
  uint32_t video_caps;
  uint32_t reserved;
  uint32_t clock_row;
  uint32_t encoding; /* 0 RGB, 1 YCbCr 4:4:4, 2 YCbCr 4:2:2 */
  uint8_t s3d_structure;
  uint8_t s3d_ext;
  uint8_t spare[2];
};

typedef struct hdmi_sink_block {
  uint32_t checked;
  uint32_t s3d_on;
  hdmi_sink_t sink;
} hdmi_sink_block_t;

typedef struct hdmi_timing {
  uint8_t vic, vic_alt, field;
  uint16_t pclk;
  uint8_t flags; /* bit 0 h sync positive, bit 1 v sync positive, bit 2 interlaced */
  uint16_t rate, h_total, v_total, h_start, v_start, h_active, v_active, aspect;
  uint16_t h_sync, v_sync, v_back, h_back, h_front, v_front, field2_offset;
  uint8_t repetition;
} hdmi_timing_t;

/* Start-up: device record, interrupt, CEC, registry entry of channel 1. 0. */
int hdmi_register(void);
int hdmi_dev_init(void);
/* The peripheral start-up's step. */
int hdmi_init(void);

int hdmi_set_mode(vout_dev_t* dev, uint32_t mode);
int hdmi_check_sink(vout_dev_t* dev);
void hdmi_shutdown(vout_dev_t* dev);
int hdmi_gray_bar(vout_dev_t* dev, uint32_t pattern);
int hdmi_set_pixel_encoding(vout_dev_t* dev, uint32_t encoding);
uint8_t hdmi_read_edid_block(vout_dev_t* dev, uint32_t segment, uint32_t offset, uint8_t* buf);
uint32_t hdmi_get_3d_structure(vout_dev_t* dev, uint32_t mode, uint32_t format);
int hdmi_detect_sink(hdmi_sink_t* sink, uint32_t index);
void hdmi_apply_state(hdmi_sink_t* sink);
void hdmi_start_video_unit(uint32_t index, uint32_t on);
void hdmi_program_timing(uint32_t index);
int hdmi_get_timing(uint32_t index, hdmi_timing_t* out);
void hdmi_set_avi(uint32_t format_id, uint32_t mode, uint32_t repetition, uint32_t encoding);
int hdmi_store_packet(uint32_t type, const hdmi_packet_t* packet);
void hdmi_send_packets(void);
void hdmi_set_packet_mode(uint32_t type, uint32_t mode);
void hdmi_set_avmute(uint32_t on);
int hdmi_edid_i2c_read(uint32_t segment, uint32_t offset, uint8_t* buf, uint32_t length);
int hdmi_clock_enable(void);
void hdmi_set_clock(uint32_t index);
/* VIC of a mode (16:9 value for format 0x1009), 0xffff above 12. */
uint32_t hdmi_mode_to_vic(uint32_t mode, uint32_t format_id);
/* Timing-table index of a mode, -1 for modes 0, 9 and above 12. */
int hdmi_mode_index(uint32_t mode);
/* Audio clock regeneration row of a mode (0 for modes 0 and 9). */
uint32_t hdmi_mode_clock_row(uint32_t mode);
void hdmi_hpd_isr(uintptr_t arg);
/* Checksum a packet (PB0) over its header and body bytes 1..length. */
void hdmi_packet_checksum(hdmi_packet_t* p);

/* The driver's records (the registry's device points at them). */
hdmi_sink_block_t* hdmi_sink_block(void);
hdmi_settings_t* hdmi_settings(void);
/* The stored packet of a type (NULL for other types). */
const hdmi_packet_t* hdmi_packet(uint32_t type);
/* Power-on state of the driver (tests, a fresh simulated boot). */
void hdmi_reset(void);

/* Register access of the block. */
uint32_t hdmi_rd(uint32_t off);
void hdmi_wr(uint32_t off, uint32_t v);
void hdmi_set_bits(uint32_t off, uint32_t bits);
void hdmi_clr_bits(uint32_t off, uint32_t bits);

#ifdef __cplusplus
}
#endif
