// The iavinfo status prints: the DSP init data, the default binary's
// headers, the encode and decode status records, the video preprocessing
// sizes, the decoder's errors, and the DSP memory dump into files.
#include <stdio.h>
#include <string.h>

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/iav_standin.h"
#include "src/base/byteorder.h"

namespace {

// One field line: the name, tabs to column 40, "= " and the value.
void field(const char* name, uint32_t v, bool hex = true) {
  const size_t len = strlen(name);
  const char* tabs = len < 8 ? "\t\t\t\t\t" : len < 16 ? "\t\t\t\t" : len < 24 ? "\t\t\t" : len < 32 ? "\t\t" : "\t";
  if (hex)
    printk("%s%s= 0x%X", name, tabs, unsigned(v));
  else
    printk("%s%s= %u", name, tabs, unsigned(v));
}
void field_name(const char* name, const char* value) {
  const size_t len = strlen(name);
  const char* tabs = len < 8 ? "\t\t\t\t\t" : len < 16 ? "\t\t\t\t" : len < 24 ? "\t\t\t" : len < 32 ? "\t\t" : "\t";
  printk("%s%s= %s", name, tabs, value);
}

const char* pick(const char* const* names, unsigned n, uint32_t v, const char* other) {
  return v < n ? names[v] : other;
}

const char* const kModes[] = {"ENCODE_MODE", "DECODE_MODE", "RESET_MODE", "UNKNOWN_MODE"};
const char* const kCapState[] = {"CAP_IDLE_STATE", "CAP_BUSY_STATE"};
const char* const kDecState[] = {"DEC_IDLE_STATE",
                                 "DEC_H264DEC_STATE",
                                 "DEC_H264DEC_IDLE_STATE",
                                 "DEC_TRANSITION_1_TO_0_STATE",
                                 "DEC_TRANSITION_1_TO_2_STATE",
                                 "DEC_JPEGSTILL_STATE",
                                 "DEC_JPEGSTILL_IDLE_STATE",
                                 "DEC_TRANSITION_5_TO_0",
                                 "DEC_TRANSITION_5_TO_6",
                                 "DEC_MULTISCENE_STATE",
                                 "DEC_TRANSITION_9_TO_0_STATE",
                                 "DEC_UNKNOWN_STATE"};
const char* const kOpMode[] = {"STOP_V_ENC", "VIDEO_MODE", "SJPEG_MODE", "MJPEG_MODE",
                               "FST3A_MODE", "RJPEG_MODE", "TIMER_MODE"};
const char* const kEncState[] = {"ENC_IDLE_STATE", "ENC_BUSY_STATE",      "ENC_PAUSE_STATE",  "ENC_FLUSH_STATE",
                                 "ENC_RJPEG_STOP", "ENC_RJPEG_RESUMABLE", "ENC_UNKNOWN_STATE"};

struct Field {
  const char* name;
  uint16_t off;
  uint8_t width;  // 1, 2 or 4 bytes
};

void fields(const uint8_t* rec, const Field* f, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    const uint8_t* p = rec + f[i].off;
    field(f[i].name, f[i].width == 4 ? load_le32(p) : f[i].width == 2 ? load_le16(p) : p[0]);
  }
}

// The encode message part of the encode status (a copy of the DSP's
// message), in message order.
const Field kEncMsg[] = {
    {"time_code", 0x04, 4},
    {"cmd_echo", 0x08, 4},
    {"num_cmds", 0x0c, 4},
    {"aaa_data_fifo", 0x10, 4},
    {"aaa_data_size", 0x14, 4},
    {"h264_bits_fifo", 0x18, 4},
    {"h264_bits_size", 0x1c, 4},
    {"jpeg_bits_fifo", 0x28, 4},
    {"jpeg_bits_size", 0x2c, 4},
    {"raw_pic_addr", 0x38, 4},
    {"thumbnail_pic_y_addr", 0x3c, 4},
    {"thumbnail_pic_uv_addr", 0x40, 4},
    {"thumbnail_pic_y_pitch", 0x44, 4},
    {"encode_y_pic_addr", 0x48, 4},
    {"encode_uv_pic_addr", 0x4c, 4},
    {"encode_yuv_pitch", 0x50, 4},
    {"preview_y_pic_addr", 0x54, 4},
    {"preview_uv_pic_addr", 0x58, 4},
    {"preview_yuv_pitch", 0x5c, 4},
    {"total_pic_encoded_h264_mode", 0x60, 4},
    {"total_pic_encoded_jpeg_mode", 0x64, 4},
    {"total_thumbnail_encoded_jpeg_mode", 0x68, 4},
    {"raw_cap_cnt", 0x6c, 4},
    {"yuv_pic_cnt", 0x70, 4},
    {"pts_value", 0x7c, 4},
    {"error_code", 0x80, 4},
    {"fade_in_out_gain", 0x84, 4},
    {"raw_pic_pitch", 0x88, 4},
    {"raw_pic_width", 0x8c, 4},
    {"raw_pic_height", 0x90, 4},
    {"yuv_aaa_data_fifo", 0x94, 4},
    {"yuv_aaa_data_size", 0x98, 4},
    {"mctf_ref_y_addr", 0xc4, 4},
    {"mctf_ref_uv_addr", 0xc8, 4},
    {"total_screen_thumbnail_encoded_jpeg_mode", 0xcc, 4},
    {"screen_thumbnail_pic_y_addr", 0xd0, 4},
    {"screen_thumbnail_pic_uv_addr", 0xd4, 4},
    {"total_pic_encoded_mjpeg_mode", 0xdc, 4},
    {"captured_fld_cnt", 0xe0, 4},
};

const Field kDec[] = {
    {"num_cmds", 0x00, 4},
    {"latest_clock_counter", 0x04, 4},
    {"latest_pts", 0x08, 4},
    {"jpeg_frame_count", 0x0c, 4},
    {"yuv422_y_addr", 0x10, 4},
    {"yuv422_uv_addr", 0x14, 4},
    {"h264_bits_fifo", 0x18, 4},
    {"jpeg_bits_fifo", 0x1c, 4},
    {"error_status", 0x24, 4},
    {"total_error_count", 0x28, 4},
    {"decode_count", 0x2c, 4},
    {"decoded_pic_number", 0x30, 4},
    {"bits_fifo_length", 0x34, 4},
    {"jpeg_thumbnail_size", 0x38, 4},
    {"jpeg_rescale_pitch", 0x3c, 4},
    {"jpeg_rescale_width", 0x40, 2},
    {"jpeg_rescale_height", 0x42, 2},
    {"jpeg_rescale_y_addr", 0x44, 4},
    {"jpeg_rescale_uv_addr", 0x48, 4},
    {"second_rescale_pitch", 0x4c, 4},
    {"second_rescale_width", 0x50, 2},
    {"second_rescale_height", 0x52, 2},
    {"second_rescale_y_addr", 0x54, 4},
    {"second_rescale_uv_addr", 0x58, 4},
    {"jpeg_y_addr", 0x5c, 4},
    {"jpeg_uv_addr", 0x60, 4},
    {"jpeg_pitch", 0x64, 4},
    {"jpeg_width", 0x68, 4},
    {"jpeg_height", 0x6c, 4},
    {"jpeg_capture_count", 0x70, 4},
};

const Field kEncHdr[] = {
    {"magic_number", 0x00, 4},
    {"manufacture_id", 0x04, 4},
    {"uCode_version", 0x08, 4},
    {"dram_addr_idsp_default_cfg", 0x0c, 4},
    {"dram_addr_luma_huf_tab", 0x10, 4},
    {"dram_addr_chroma_huf_tab", 0x14, 4},
    {"dram_addr_mctf_cfg_buffer", 0x18, 4},
    {"dram_addr_cabac_ctx_tab", 0x1c, 4},
    {"dram_addr_jpeg_out_bit_buffer", 0x20, 4},
    {"dram_addr_cabac_out_bit_buffer", 0x24, 4},
    {"dram_addr_bit_info_buffer", 0x28, 4},
    {"jpeg_out_bit_buf_sz", 0x2c, 4},
    {"h264_out_bit_buf_sz", 0x30, 4},
    {"bit_info_buf_sz", 0x34, 4},
    {"mctf_cfg_buf_sz", 0x38, 4},
};

const Field kDecHdr[] = {
    {"magic_number", 0x400, 4},
    {"manufacture_id", 0x404, 4},
    {"uCode_version", 0x408, 4},
    {"dram_addr_idsp_default_cfg", 0x40c, 4},
    {"dram_addr_cabac_ctx_tab", 0x410, 4},
    {"dram_addr_cabac_out_bit_buffer_daddr", 0x414, 4},
    {"dram_addr_cabac_out_bit_buffer_size", 0x418, 4},
    {"still_picture_decode_buffer_daddr", 0x41c, 4},
    {"still_picture_decode_buffer_size", 0x420, 4},
    {"h264_frame_buffer_daddr", 0x424, 4},
    {"h264_frame_buffer_size", 0x428, 4},
    {"still_frame_buffer_daddr", 0x42c, 4},
    {"still_frame_buffer_size", 0x430, 4},
    {"still_frame_buffer_pitch", 0x434, 4},
    {"dram_addr_luma_huf_tab", 0x438, 4},
    {"dram_addr_chroma_huf_tab", 0x43c, 4},
};

const char kRule[] = "--------------------------------------------------";

// The windows of the DSP dump: an optional selector write, the file name,
// the source (physical) and the size.
struct DumpRow {
  uint32_t sel_addr, sel_value;
  const char* name;
  uint32_t src, size;
};
const DumpRow kDump[] = {
    {0, 0, "cmem", SOC_PHYS(SOC_DSP_CMEM), SOC_DSP_CMEM_SIZE},
    {0, 0, "smem", SOC_DSP_SMEM_PHYS, SOC_DSP_SMEM_SIZE},
    {0, 0, "sreg", SOC_PHYS(SOC_DSP_SREG_BASE), SOC_DSP_SREG_SIZE},
    {0, 0, "sync", SOC_PHYS(SOC_DSP_HARD0), SOC_DSP_HARD_SIZE},
    {0, 0, "dreg_0", SOC_PHYS(SOC_DSP_DREG_BASE), SOC_DSP_DREG_WINDOW},
    {0, 0, "dreg_1", SOC_PHYS(SOC_DSP_DREG_BASE + SOC_DSP_DREG_STEP), SOC_DSP_DREG_WINDOW},
    {0, 0, "dreg_2", SOC_PHYS(SOC_DSP_DREG_BASE + 2 * SOC_DSP_DREG_STEP), SOC_DSP_DREG_WINDOW},
    {0, 0, "dreg_3", SOC_PHYS(SOC_DSP_DREG_BASE + 3 * SOC_DSP_DREG_STEP), SOC_DSP_DREG_WINDOW},
    {0, 0, "dreg_4", SOC_PHYS(SOC_DSP_DREG_BASE + 4 * SOC_DSP_DREG_STEP), SOC_DSP_DREG_WINDOW},
    {0, 0, "smem_status", SOC_PHYS(SOC_DSP_SMEM_STATUS), SOC_DSP_SMEM_STATUS_SIZE},
    {0, 0, "idsp", SOC_PHYS(SOC_VIN_GATE), 0x100},
    {SOC_PHYS(SOC_VIN_GATE), 0x100, "vin", SOC_PHYS(SOC_VIN_BASE), 0x100},
    {SOC_PHYS(SOC_VIN_GATE), 0x200, "bfp", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x210, "fpc", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x220, "psc", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x230, "aac", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x240, "dgn", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x250, "lea", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x260, "dms", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x270, "clc", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x280, "aaa", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x290, "ryc", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x2a0, "lsh", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x2b0, "cmn", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x2c0, "cds", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x2d0, "lrs", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x2e0, "crs", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {SOC_PHYS(SOC_VIN_GATE), 0x2f0, "mrs", SOC_PHYS(SOC_VIN_BASE), 0x400},
    {0, 0, "memd_orc", SOC_PHYS(SOC_DSP_ME_CORE), SOC_DSP_CORE_SIZE},
    {0, 0, "memd_orc_reg", SOC_PHYS(SOC_DSP_ME_REG), SOC_DSP_ME_REG_SIZE},
    {0, 0, "code_orc", SOC_PHYS(SOC_DSP_CODE_CORE), SOC_DSP_CORE_SIZE},
    {0, 0, "code_orc_reg", SOC_PHYS(SOC_DSP_CODE_REG), SOC_DSP_CODE_REG_SIZE},
    {0, 0, "dsp", 0xc0080000u, 0x20000},
    {0, 0, "idsp_cfg_sec2_1", 0xc280a4c0u, 0x9440},
    {0, 0, "idsp_cfg_sec2_2", 0xc2801080u, 0x9440},
    {0, 0, "idsp_cfg_sec1_1", 0xc2800840u, 0x840},
    {0, 0, "idsp_cfg_sec1_2", 0xc2800000u, 0x840},
};

// A path for the caller's code mode: bytes, or UTF-16 when the task uses
// 16-bit paths.
const void* task_path(const char* s, uint16_t* wide, size_t n) {
  if (fs_get_codemode() == 0) return s;
  size_t i = 0;
  for (; s[i] && i + 1 < n; ++i) wide[i] = uint8_t(s[i]);
  wide[i] = 0;
  return wide;
}

}  // namespace

void dsp_show_init_info(void) {
  const uint8_t* in = static_cast<const uint8_t*>(dram_ptr(DSP_INIT_DATA_ADDR));
  if (!in) return;
  printk("Dsp init info: ");
  field("default_binary_data_ptr", load_le32(in + 0x00));
  field("cmd_data_ptr", load_le32(in + 0x04));
  field("cmd_data_size", load_le32(in + 0x08));
  field("result_queue_ptr", load_le32(in + 0x0c));
  field("result_queue_size", load_le32(in + 0x10));
  field_name("operation_mode", pick(kModes, 2, load_le32(in + 0x20), "UNKNOWN_MODE"));
  field("default_config_ptr", load_le32(in + 0x24));
  field("default_config_size", load_le32(in + 0x28));
  field("DSP_buf_ptr", load_le32(in + 0x2c));
  field("DSP_buf_size", load_le32(in + 0x30));
  field("vdsp_info_ptr", load_le32(in + 0x34));
  field("pjpeg_buf_ptr", load_le32(in + 0x38));
  field("pjpeg_buf_size", load_le32(in + 0x3c));
  field("chip_id_ptr", load_le32(in + 0x40));
  const uint8_t* chip = static_cast<const uint8_t*>(dram_ptr(load_le32(in + 0x40)));
  field("EFUSE_HIGH", chip ? load_le32(chip) : 0);
  field("EFUSE_LOW", chip ? load_le32(chip + 4) : 0);
  field("CHIP_ID", chip ? load_le32(chip + 8) : 0);
}

void dsp_show_default_binary(void) {
  const DSP_LAYOUT* l = dsp_get_layout();
  const uint32_t base = l && l->addr[4] ? l->addr[4] : DSP_DEFAULT_BIN_ADDR;
  const uint8_t* b = static_cast<const uint8_t*>(dram_ptr(base));
  printk("%s", kRule);
  if (b) {
    printk("default encode binary data:");
    for (const Field& f : kEncHdr) {
      uint32_t v = load_le32(b + f.off);
      // These three are relative to the binary's start: shown absolute.
      if (f.off >= 0x0c && f.off <= 0x14) v += base;
      field(f.name, v);
    }
    printk("default decode binary data:");
    fields(b, kDecHdr, sizeof kDecHdr / sizeof kDecHdr[0]);
  }
  printk("%s", kRule);
}

void iav_show_dsp_msg(void) {
  const uint32_t mode = iav_get_dsp_mode();
  if (mode == DECODE_MODE) {
    const uint8_t* d = iav_dec_status();
    printk("DSP decode message: ");
    fields(d, kDec, 8);
    field_name("state", pick(kDecState, 12, d[0x20], "DEC_UNKNOWN_STATE"));
    field_name("pre_state", pick(kDecState, 12, d[0x21], "DEC_UNKNOWN_STATE"));
    fields(d, kDec + 8, sizeof kDec / sizeof kDec[0] - 8);
  } else if (mode == ENCODE_MODE) {
    const uint8_t* e = iav_enc_status();
    printk("DSP encode message: ");
    fields(e, kEncMsg, sizeof kEncMsg / sizeof kEncMsg[0]);
    field_name("encode_op_mode", pick(kOpMode, 7, load_le32(e + 0x100), "UNKNOWN"));
    field_name("enc_state", pick(kEncState, 7, load_le16(e + 0x104), "ENC_UNKNOWN_STATE"));
    field_name("pre_state", pick(kEncState, 7, load_le16(e + 0x106), "ENC_UNKNOWN_STATE"));
    field_name("capture_state", pick(kCapState, 2, load_le16(e + 0x108), "UNKNOWN"));
  } else {
    printk("DSP is not in UNKNOWN mode");
  }
}

void iav_show_vid_proc(void) {
  const uint8_t* e = iav_enc_status();
  printk("DSP video preprocess info: ");
  static const char* const kSizes[] = {"cap_width",   "cap_height",   "main_width",
                                       "main_height", "encode_width", "encode_height"};
  for (unsigned i = 0; i < 6; ++i) field(kSizes[i], load_le32(e + 0x11c + 4 * i), false);
  static const char* const kPrev[] = {"preview_width_A", "preview_height_A", "preview_width_B", "preview_height_B"};
  for (unsigned i = 0; i < 4; ++i) field(kPrev[i], load_le16(e + 0x134 + 2 * i), false);
}

void iav_show_dec_errors(void) {
  if (iav_get_dsp_mode() != DECODE_MODE) return;
  const uint8_t* d = iav_dec_status();
  printk("Latest Clock Counter : 0x%X", unsigned(load_le32(d + 0x04)));
  printk("Latest Picture PTS : 0x%X", unsigned(load_le32(d + 0x08)));
  printk("ERROR_STATUS : 0x%X", unsigned(load_le32(d + 0x24)));
  printk("ERROR_COUNT : 0x%X", unsigned(load_le32(d + 0x28)));
  printk("TOTAL_DECODED_PIC : %d", int(load_le32(d + 0x30)));
}

int iav_dsp_dump(const char* path) {
  uint16_t wide[280];
  if (!path || strlen(path) > 200) return -1;
  if (ff_chdir(task_path(path, wide, 280)) != 0) {
    if (ff_mkdir(task_path(path, wide, 280)) != 0) {
      printk("ERR: path %s created fail", path);
      return -1;
    }
    printk("path %s created", path);
  }
  static uint8_t chunk[512];
  for (const DumpRow& r : kDump) {
    if (r.sel_addr) reg_write32(r.sel_addr, r.sel_value);
    char name[260];
    snprintf(name, sizeof name, "%s\\%s.bin", path, r.name);
    FF_FILE* f = ff_fopen(task_path(name, wide, 280), "w");
    if (!f) {
      printk("%s file open failed", name);
      return -1;
    }
    bool ok = true;
    if (r.src > 0xc0000000u) {
      const void* p = dram_ptr(r.src);
      ok = p && ff_fwrite(p, 1, r.size, f) == r.size;
    } else {
      for (uint32_t done = 0; ok && done < r.size;) {
        const uint32_t n = r.size - done < sizeof chunk ? r.size - done : uint32_t(sizeof chunk);
        for (uint32_t i = 0; i < n; i += 4) {
          const uint32_t w = reg_read32(r.src + done + i);
          chunk[i] = uint8_t(w);
          chunk[i + 1] = uint8_t(w >> 8);
          chunk[i + 2] = uint8_t(w >> 16);
          chunk[i + 3] = uint8_t(w >> 24);
        }
        ok = ff_fwrite(chunk, 1, n, f) == n;
        done += n;
      }
    }
    ff_fclose(f);
    if (!ok) {
      printk("%s file write failed", name);
      return -1;
    }
    printk("%s file saved", name);
  }
  return 0;
}

int iav_save_debug_info(const void* path) {
  if (iav_standin_calls.iav_save_debug_info) return iav_standin_calls.iav_save_debug_info(path);
  if (!path) return -1;
  char narrow[201];
  if (fs_get_codemode() == 0) {
    const char* s = static_cast<const char*>(path);
    if (strlen(s) >= sizeof narrow) return -1;
    strcpy(narrow, s);
  } else {
    const uint8_t* w = static_cast<const uint8_t*>(path);  // UTF-16 units
    size_t i = 0;
    for (;; ++i, w += 2) {
      const unsigned u = unsigned(w[0] | w[1] << 8);
      if (u == 0) break;
      if (u > 0x7e || i + 1 >= sizeof narrow) return -1;  // the dump's paths are ASCII
      narrow[i] = char(u);
    }
    narrow[i] = 0;
  }
  return iav_dsp_dump(narrow);
}
