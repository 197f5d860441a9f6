/*
 * The E-EDID reader and parser of the HDMI output: reads the sink's blocks
 * over E-DDC through the output-device registry (vout_dev_read_edid_block),
 * checks them and parses the base block and the CEA-861 extensions into the
 * sink record, which then decides HDMI or DVI, the detailed timings the
 * sink accepts, its colour formats, the capability flags, the 3D structures
 * per VIC and the CEC physical address.
 *
 * The sink controls every byte it serves: every offset and length taken
 * from a block is checked against the block before it is used. Task
 * context; the HDMI transmitter's calls are serialised by its callers.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EDID_BLOCK 128u
#define EDID_DTD_SLOTS 32u
#define EDID_S3D_SLOTS 16u

/* Sink error codes. */
#define EDID_ERR_NONE 0x00u
#define EDID_ERR_HEADER 0x08u
#define EDID_ERR_VERSION 0x09u
#define EDID_ERR_CRC_BASE 0x0au /* CRC error in the first block */
#define EDID_ERR_CRC_EXT 0x0bu  /* CRC error in an extension block */
#define EDID_ERR_NO_EXT 0x0cu
#define EDID_ERR_NO_HDMI 0x0du
#define EDID_ERR_BLOCK_MAP 0x0eu
#define EDID_ERR_CRC_CEA 0x0fu /* CRC error in the CEA-861 extension */
#define EDID_ERR_HOTPLUG 0x10u
#define EDID_ERR_READ 0x11u
#define EDID_ERR_NO_TIMING 0x21u
#define EDID_ERR_UNKNOWN 0xffu

typedef struct hdmi_dtd {
  uint16_t pclk;               /* 10 kHz */
  uint16_t h_active, v_active; /* v_active per field for interlaced timings */
  uint16_t h_blank, v_blank;
  uint16_t h_front, v_front;
  uint16_t h_sync, v_sync;
  uint16_t h_size_mm, v_size_mm;
  uint8_t h_border, v_border;
  uint8_t interlaced, stereo, sync_type;
  uint8_t reserved[2];
  uint8_t vic;
} hdmi_dtd_t;

typedef struct hdmi_s3d {
  uint8_t vic;
  uint16_t structures;
  uint16_t detail;
} hdmi_s3d_t;

typedef struct hdmi_vsdb {
  uint8_t flags;    /* VSDB byte 6: deep colour, AI */
  uint8_t max_tmds; /* byte 7 */
  uint8_t latency;  /* byte 8: latency and video-present flags */
  uint8_t video_latency, audio_latency;
  uint8_t i_video_latency, i_audio_latency;
  uint8_t s3d_flags; /* 3D present, multi-3D */
  uint8_t lengths;   /* HDMI VIC length (bits 5-7), 3D length (bits 0-4) */
  uint8_t hdmi_vic[7];
  uint16_t s3d_structure_all;
  uint16_t s3d_mask;
  uint8_t pairs[10][2]; /* {VIC order << 4 | structure, detail} */
} hdmi_vsdb_t;

typedef struct hdmi_sink {
  uint8_t error;
  uint8_t type; /* 2 HDMI sink */
  uint8_t state;
  uint8_t cea_in_block1;
  uint8_t reserved0;
  uint8_t* block0_ptr;
  uint8_t block0[EDID_BLOCK];
  uint8_t* cea_ptr;
  uint8_t block1[EDID_BLOCK];
  uint8_t* map_ptr;
  uint8_t* std_timing_ptr[8];
  uint8_t* descriptor_ptr[4];
  uint8_t reserved1[16];
  uint8_t* block2_ptr;
  uint8_t block2[EDID_BLOCK];
  uint8_t* block3_ptr;
  uint8_t block3[EDID_BLOCK];
  uint8_t reserved2[36];
  hdmi_dtd_t dtd[EDID_DTD_SLOTS];
  uint16_t timing_index;
  uint16_t format;
  uint8_t force_sd;
  uint8_t has_50hz;
  uint8_t vsdb_oui[3];
  uint8_t phys_addr[2];
  hdmi_vsdb_t vsdb;
  uint8_t color_formats;
  uint32_t audio_caps;
  uint8_t channel;
  hdmi_s3d_t s3d[EDID_S3D_SLOTS];
  uint8_t blocks_read; /* blocks of this sink's E-EDID in the record */
} hdmi_sink_t;

typedef struct hdmi_settings hdmi_settings_t;

/* 0, or -1 with error 0x11 and state 0x10. */
int edid_read(hdmi_sink_t* sink);
/* 0, or -1 with the parser's error code in the record. */
int edid_parse(hdmi_sink_t* sink);
void edid_add_dtd(const uint8_t* descriptor, hdmi_sink_t* sink);
void edid_add_vic_timing(hdmi_sink_t* sink, uint32_t vic);
uint8_t edid_dtd_to_vic(const hdmi_dtd_t* dtd);
void edid_parse_cea(hdmi_sink_t* sink, uint32_t n);
void edid_video_caps(hdmi_sink_t* sink, hdmi_settings_t* settings);
/* Index of the first matching timing, or -1 (the sink record is left as it
 * is: a mode the sink does not list is no fault of the sink). */
int edid_find_dtd(hdmi_sink_t* sink, uint16_t h_active, uint16_t v_active, uint16_t h_front, uint8_t interlaced);
int edid_apply_dtd(uint32_t ch, uint32_t path, hdmi_sink_t* sink, int index, uint32_t h_total, uint32_t repetition);
void edid_s3d_set_vic(hdmi_sink_t* sink, uint32_t i, uint8_t svd);
void edid_s3d_set_structures(hdmi_sink_t* sink, uint32_t i, uint16_t mask);
void edid_s3d_add_structure(hdmi_sink_t* sink, uint32_t order, uint32_t structure, uint32_t detail);
/* Capability flag bit of a VIC (0 when it sets none). */
uint32_t edid_vic_cap(uint32_t vic);

#ifdef __cplusplus
}
#endif
