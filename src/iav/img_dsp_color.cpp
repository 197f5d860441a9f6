// The colour-correction register file of the image-DSP filter layer (see
// img_dsp_color.h).
#include "src/iav/img_dsp_color.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/img_pipeline.h"

img_dsp_cc_state img_dsp_cc;

namespace {

// The register file's version against a 3D table header's.
void warn_version(const uint8_t* reg, const uint8_t* header, const char* kind) {
  const uint32_t rmaj = load_le32(reg), rmin = load_le32(reg + 4);
  const uint32_t maj = load_le32(header), min = load_le32(header + 4);
  if (rmaj == maj && rmin == min) return;
  printk("Warning: Color correction reg file is programmed to Ver %d.%d. Current %sCC_3D version is %d.%d", int(rmaj),
         int(rmin), kind, int(maj), int(min));
  printk("         A New %sCC_3D table is required", kind);
}

}  // namespace

int img_dsp_set_color_correction_reg(const uint32_t* file_word) {
  // The whole file must lie in DRAM, not only its first byte.
  const uint8_t* reg = file_word ? static_cast<const uint8_t*>(dram_ptr(*file_word)) : nullptr;
  const bool whole = reg != nullptr && *file_word <= UINT32_MAX - (IMG_DSP_CC_REG_SIZE - 1) &&
                     dram_ptr(*file_word + IMG_DSP_CC_REG_SIZE - 1) != nullptr;
  if (!whole || load_le32(reg + 8) != IMG_DSP_CC_REG_SIZE) {
    printk("Error: Color correction reg file format error!");
    return -1;
  }
  if (img_dsp_cc.cc3d_applied) warn_version(reg, img_dsp_cc.cc3d_header, "");
  if (img_dsp_cc.hiso_present) warn_version(reg, img_dsp_cc.hiso_header, "HISO ");
  img_dsp_cc.reg_loaded = 1;
  memcpy(img_pipeline.work_area, reg, IMG_DSP_CC_REG_SIZE);
  img_dsp_cc.reg_word = *file_word;
  return 0;
}

int img_dsp_cc_reg_op(const void* file, uint32_t size) {
  if (size < IMG_DSP_CC_REG_SIZE) {
    printk("Error: Color correction reg file format error!");
    return -1;
  }
  const uint32_t word = dram_bus(file);
  return img_dsp_set_color_correction_reg(&word);
}

void img_dsp_cc_reset(void) { memset(&img_dsp_cc, 0, sizeof img_dsp_cc); }
