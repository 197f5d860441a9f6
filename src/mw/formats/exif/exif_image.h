// The records a still picture's EXIF muxer and demuxer share: the EXIF
// image information of a capture, the GPS information and the JPEG segment
// record of a parsed picture, and the image context that ties one JPEG/EXIF
// file to its sink or source stream and its IAV object. Task context of the
// caller; a context belongs to one picture at a time.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"

#include "src/mwcore/mw_types.h"

// The EXIF image information of one capture (filled by the image
// algorithms), in this field order.
struct exif_image_info_t {
  uint32_t exposure_num, exposure_den;
  uint32_t fnumber_num, fnumber_den;
  uint32_t exposure_program;  // low 16 bits used
  uint32_t focal_num, focal_den;
  uint32_t distance_num, distance_den;
  uint16_t custom_rendered, exposure_mode, white_balance, focal_35mm, scene_capture, contrast, saturation, sharpness,
      distance_range, unused;
  int32_t shutter_num, shutter_den;
  uint32_t aperture_num, aperture_den;
  int16_t bias_num, bias_den;
  uint32_t max_aperture_num, max_aperture_den;
  uint32_t zoom_num, zoom_den;
  uint16_t metering_mode, light_source;
  uint8_t flashpix[4];
  uint16_t color_space, sensing_method;
  uint32_t exposure_index_num, exposure_index_den;
  uint16_t file_source, scene_type, flash, iso;
  const uint8_t* dvcset;  // DeviceSettingDescription bytes
  uint32_t dvcset_len;
  uint8_t gain_control;
};

// The segments of one JPEG picture as it lies in the decode buffer (behind
// an SOI of the reader's own: positions count from that SOI).
struct jpeg_seg_info_t {
  uint32_t dqt_count, dqt_pos[3], dqt_len[3];
  uint32_t dri_pos, dri_len;
  uint32_t sof_pos, sof_len;
  uint32_t sos_pos, sos_len;
  uint32_t dht_count, dht_pos[4], dht_len[4];
  uint32_t size, width, height;
  uint8_t h, v;  // luma sampling factors
  uint32_t restart;
};

// One picture of a parsed file.
struct exif_picture_t {
  uint32_t width, height;
  uint32_t pos;    // file position of its first segment after the SOI
  uint32_t size;   // bytes in the decode buffer, SOI included
  int32_t recode;  // -1: its Huffman tables are not the standard ones
  uint32_t pre_size;
  jpeg_seg_info_t seg;
};

// A value of the GPS IFD: its count and the file position of its bytes.
struct exif_gps_ref_t {
  uint32_t len, pos;
};

struct exif_gps_info_t {
  uint32_t version;
  uint8_t lat_ref[2];
  uint8_t lat[24];
  uint8_t lon_ref[2];
  uint8_t lon[24];
  uint8_t alt_ref;
  uint8_t alt[8];
  uint8_t time[24];
  exif_gps_ref_t satellites;
  uint8_t status[2], measure_mode[2];
  uint8_t dop[8];
  uint8_t speed_ref[2];
  uint8_t speed[8];
  uint8_t track_ref[2];
  uint8_t track[8];
  uint8_t img_dir_ref[2];
  uint8_t img_dir[8];
  exif_gps_ref_t map_datum;
  uint8_t dest_lat_ref[2];
  uint8_t dest_lat[24];
  uint8_t dest_lon_ref[2];
  uint8_t dest_lon[24];
  uint8_t dest_bearing_ref[2];
  uint8_t dest_bearing[8];
  uint8_t dest_dist_ref[2];
  uint8_t dest_dist[8];
  exif_gps_ref_t processing, area;
  uint8_t date[11];
  uint16_t differential;
};

enum : uint32_t { EXIF_NAME_UNITS = 64 };

// The image context of one JPEG/EXIF file.
struct exif_image_t {
  uint32_t kind;  // FMT_KIND_IMAGE
  char16_t file_name[EXIF_NAME_UNITS];
  // Muxer: the sink and the capture.
  const STREAM_DESC* p_sink;
  STREAM_CONTEXT* sink;
  uint32_t width, height, thumb_w, thumb_h, screen_w, screen_h;
  uint32_t obj;                   // IAV object of the coded pictures
  const MW_FRAME_OPS* frames;     // its frame source (muxer)
  const MW_FEED_OPS* feed;        // its decode side (demuxer), the player's
  uint32_t ring_start, ring_end;  // its bitstream ring (ARM addresses, end exclusive)
  uint32_t info_present;
  exif_image_info_t info;
  uint32_t role;  // 2: a picture taken while recording
  char date[20];  // capture date text, set at open
  uint32_t thumb_pos, thumb_len;
  uint32_t error;        // 1 after a failed stream operation
  uint32_t jif_len_pos;  // position of JPEGInterchangeFormatLength's value field in the head buffer
  uint32_t primary_len, second_size;
  uint32_t consumed;
  // Demuxer: the source and the parse.
  const STREAM_DESC* p_source;
  STREAM_CONTEXT* source;
  uint32_t terminate;  // set by the caller to stop a long read
  uint32_t parsed, valid, file_size;
  exif_picture_t primary, thumb, screen;
  uint8_t screen_present;
  uint8_t mp_mode;  // 1 screennail in APP2 segments, 2 second MPF image
  uint8_t exif_present;
  uint8_t byte_order;  // 0 "MM", 1 "II"
  uint8_t orientation;
  uint32_t orientation_pos;
  char date_text[20];
  exif_image_info_t exif;
  uint32_t makernote_len, makernote_pos;
  uint32_t dvcset_len, dvcset_pos;
  uint32_t app13_size, app13_pos;
  uint8_t gps_present;
  exif_gps_info_t gps;
};
