// The filter layer's port onto the DSP command builders (see img_dsp_link.h).
#include "src/iav/img_dsp_link.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_color.h"
#include "src/iav/img_pipeline.h"
#include "src/iav/img_rgb2yuv.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/warp/img_warp_table.h"

namespace {

// Bytes of a command's body: up to the end of its last field.
unsigned body_len(const dsp_cmd_desc& d) {
  unsigned end = 4;
  for (size_t i = 0; i < d.nfields; ++i) {
    const dsp_field& f = d.fields[i];
    const unsigned e = f.off + (f.count - 1u) * f.stride + dspf_size(f.type);
    if (e > end) end = e;
  }
  return end > DSP_CMD_SIZE ? DSP_CMD_SIZE - 4 : end - 4;
}

// The block a body makes: code word, then the body's bytes.
void block_of(const dsp_cmd_desc& d, const void* body, DSP_CMD* blk) {
  memset(blk->b, 0, sizeof blk->b);
  dspf_le_put(blk->b, 4, d.code);
  if (body) memcpy(blk->b + 4, body, body_len(d));
}

// The builder's record read back from a block, field by field.
template <class Rec>
void unpack(const dsp_cmd_desc& d, const DSP_CMD* blk, Rec* rec) {
  memset(static_cast<void*>(rec), 0, sizeof *rec);
  uint8_t* r = reinterpret_cast<uint8_t*>(rec);
  for (size_t i = 0; i < d.nfields; ++i) {
    const dsp_field& f = d.fields[i];
    const unsigned n = dspf_size(f.type);
    for (unsigned k = 0; k < f.count; ++k) {
      const uint32_t v = dspf_get(blk, f, k);
      memcpy(r + f.rec_off + k * n, &v, n);  // little-endian host and target
    }
  }
}

template <class Rec>
Rec rec_of(uint16_t code, const void* body) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(code);
  DSP_CMD blk;
  block_of(d, body, &blk);
  Rec rec;
  unpack(d, &blk, &rec);
  return rec;
}

const void* ptr_of(uint32_t addr) { return addr ? dram_ptr(addr | 0xc0000000u) : nullptr; }

// A command whose builder is the record packed and queued: the body packed
// through the table (its rules applied) and queued.
int send_plain(uint16_t code, const void* body) {
  const dsp_cmd_desc* found = dsp_cmd_find(code);
  if (!found) return -1;
  const dsp_cmd_desc& d = *found;
  DSP_CMD raw;
  block_of(d, body, &raw);
  DSP_CMD blk;
  memset(blk.b, 0, sizeof blk.b);
  dspf_le_put(blk.b, 4, d.code);
  for (size_t i = 0; i < d.nfields; ++i)
    for (unsigned k = 0; k < d.fields[i].count; ++k) dspf_put(&blk, d.fields[i], k, dspf_get(&raw, d.fields[i], k));
  return dsp_cmd_send(d, &blk);
}

int send(uint16_t code, const void* body, const void* extra) {
  const uint8_t* x = static_cast<const uint8_t*>(extra);
  switch (code) {
    case 0x2003: {
      auto r = rec_of<dsp_vignette_compensation_rec>(code, body);
      const uint32_t a[4] = {r.tile_gain_addr_red, r.tile_gain_addr_green_even, r.tile_gain_addr_green_odd,
                             r.tile_gain_addr_blue};
      for (unsigned i = 0; i < 4; ++i) r.table[i] = static_cast<const uint8_t*>(ptr_of(a[i]));
      return dsp_vignette_compensation(&r);
    }
    case 0x2004: {
      auto r = rec_of<dsp_aaa_statistics_setup_rec>(code, body);
      uint8_t on = static_cast<const uint8_t*>(body)[0];
      if (x) {
        memcpy(&r.obj_id1, x, 4);
        memcpy(&r.obj_id2, x + 4, 4);
        on = x[8];
      }
      return dsp_aaa_statistics_setup(&r, &on);
    }
    case 0x200d: {
      const auto r = rec_of<dsp_mctf_mv_stabilizer_setup_rec>(code, body);
      return dsp_mctf_mv_stabilizer_setup(&r);
    }
    case 0x2100: {
      const auto r = rec_of<dsp_vin_capture_window_rec>(code, body);
      return dsp_vin_capture_window(&r);
    }
    case 0x2109: {
      auto r = rec_of<dsp_local_exposure_rec>(code, body);
      if (x) memcpy(r.gain_curve, x, sizeof r.gain_curve);
      return dsp_local_exposure(&r);
    }
    case 0x210c: {
      auto r = rec_of<dsp_color_correction_rec>(code, body);
      r.in_lookup_table = ptr_of(r.in_lookup_table_addr);
      r.matrix = ptr_of(r.matrix_addr);
      r.out_lookup_table = ptr_of(r.out_lookup_table_addr);
      return dsp_color_correction(&r);
    }
    case 0x210d: {
      const auto r = rec_of<dsp_chroma_median_filter_setup_rec>(code, body);
      return dsp_chroma_median_filter_setup(&r);
    }
    case 0x210e: {
      auto r = rec_of<dsp_chroma_scale_rec>(code, body);
      if (x) memcpy(r.gain_curve, x, sizeof r.gain_curve);
      return dsp_chroma_scale(&r);
    }
    case 0x210f: {
      auto r = rec_of<dsp_luma_sharpening_rec>(code, body);
      if (x) memcpy(r.alpha_table, x, sizeof r.alpha_table);
      return dsp_luma_sharpening(&r);
    }
    case 0x2121: {
      const auto r = rec_of<dsp_luma_sharpening_fir_rec>(code, body);
      return dsp_luma_sharpening_fir(&r);
    }
    default: return send_plain(code, body);
  }
}

uint32_t default_collecting() { return dsp_default_cmd_mode; }
const uint8_t* cc_reg() { return img_dsp_cc.reg_loaded ? img_pipeline.work_area : nullptr; }
void cc_applied(const uint8_t* header, int high_iso) {
  if (header == nullptr) return;
  if (high_iso) {
    memcpy(img_dsp_cc.hiso_header, header, IMG_DSP_CC3D_HEADER);
    img_dsp_cc.hiso_present = 1;
  } else {
    memcpy(img_dsp_cc.cc3d_header, header, IMG_DSP_CC3D_HEADER);
    img_dsp_cc.cc3d_applied = 1;
  }
}
uint32_t obj_create(uint32_t bits, uint32_t desc) { return iavobj_create(bits, desc); }
int obj_set_purpose(uint8_t purpose, uint32_t id) { return iavobj_set_purpose(purpose, id); }
uint32_t obj_base(uint32_t id) { return get_bitbuffer_base(id); }
uint32_t obj_length(uint32_t id) { return get_bitsbuffer_length(id); }
int rgb2yuv(const void* rec) {
  if (rec == nullptr) return -1;
  IMG_RGB2YUV m;
  memcpy(&m, rec, sizeof m);
  return img_dsp_set_rgb2yuv(&m);
}

const img_dsp_port kPort = {send,
                            iav_get_dsp_mode,
                            default_collecting,
                            sys_get_chip_version,
                            iav_get_enc_state,
                            obj_create,
                            obj_set_purpose,
                            obj_base,
                            obj_length,
                            rgb2yuv,
                            cc_reg,
                            cc_applied,
                            iav_get_aaa_stat_addr};

}  // namespace

const img_dsp_port* iav_img_dsp_port(void) { return &kPort; }
const img_dzoom_frame_ops kDzoomFrames = {iav_get_aaa_flag, iav_wait_event_c};

void iav_img_dsp_link(void) {
  img_dsp_set_port(&kPort);
  warp_set_suspended_source(iav_is_dsp_suspended);
  img_dzoom_set_frame_ops(&kDzoomFrames);
}
