// The image pipeline's IAV-side start-up: its two IAV objects, the work
// buffers reserved once after power-on and the parameter records' start
// values; the colour-correction register file taken into the work area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_color.h"
#include "src/iav/img_pipeline.h"
#include "tests/iav/iav_rig.h"

namespace {

TEST(ImgPipeline, StartUpObjectsBuffersOnceAndDefaults) {
  iavrig::run({}, [] {
    ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
    img_pipeline_reset();
    img_pipeline_startup();
    const img_pipeline_state& p = img_pipeline;
    ASSERT_NE(p.obj[0], 0u);
    ASSERT_NE(p.obj[1], 0u);
    EXPECT_EQ(get_bitsbuffer_length(p.obj[0]), uint32_t(IMG_PIPE_OBJ0_BITS));
    EXPECT_EQ(get_bitsbuffer_length(p.obj[1]), uint32_t(IMG_PIPE_OBJ1_BITS));
    EXPECT_EQ(p.once, 1);
    void* const work0 = p.work[0];
    for (void* w : p.work) {
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 32, 0u);
    }
    EXPECT_EQ(p.flag, 1);
    EXPECT_EQ(p.level[0], -512);
    EXPECT_EQ(p.mode_byte, 2);
    EXPECT_EQ(p.mode[0].limit[0], 0xff);
    EXPECT_EQ(p.mode[2].limit[0], 0x80);
    EXPECT_EQ(p.mode[2].limit[1], 0x7f);
    EXPECT_EQ(p.mode[1].weight[0], 32);
    EXPECT_EQ(p.table[3].gain, 512u);
    EXPECT_EQ(p.table[3].scale, 4096u);
    // A second start-up makes new objects but keeps the work buffers.
    const uint32_t first = p.obj[0];
    img_pipeline_startup();
    EXPECT_NE(p.obj[0], first);
    EXPECT_EQ(p.work[0], work0);
  });
}

// The colour-correction register file: a wrong size is refused with the
// layer's line and nothing taken; a good file is copied into the pipeline's
// work area with its word kept; a version other than the applied 3D
// table's, or the stored high-ISO table's, is warned about (and taken).
TEST(ImgPipelineDsp, ColourCorrectionRegisterFileCheckCopyAndVersionWarnings) {
  iavrig::run({}, [] {
    img_dsp_cc_reset();
    constexpr uint32_t kFile = 0xc0200000u;
    uint8_t* file = static_cast<uint8_t*>(dram_ptr(kFile));
    ASSERT_NE(file, nullptr);
    for (uint32_t i = 0; i < IMG_DSP_CC_REG_SIZE; ++i) file[i] = static_cast<uint8_t>(i * 7);
    store_le32(file, 1);
    store_le32(file + 4, 1);
    store_le32(file + 8, IMG_DSP_CC_REG_SIZE - 4);
    uint32_t word = kFile;
    EXPECT_EQ(img_dsp_set_color_correction_reg(&word), -1);
    EXPECT_EQ(img_dsp_cc.reg_loaded, 0);
    uint32_t outside = 0x1000;
    EXPECT_EQ(img_dsp_set_color_correction_reg(&outside), -1);
    // A file that starts in DRAM but runs past its end, and a size given
    // below the file's, are refused without a read.
    uint32_t at_end = DRAM_BASE + DRAM_SIZE - 16;
    store_le32(static_cast<uint8_t*>(dram_ptr(at_end)) + 8, IMG_DSP_CC_REG_SIZE);
    EXPECT_EQ(img_dsp_set_color_correction_reg(&at_end), -1);
    store_le32(file + 8, IMG_DSP_CC_REG_SIZE);
    EXPECT_EQ(img_dsp_cc_reg_op(file, IMG_DSP_CC_REG_SIZE - 1), -1);
    EXPECT_EQ(img_dsp_cc.reg_loaded, 0);
    store_le32(file + 8, IMG_DSP_CC_REG_SIZE);
    EXPECT_EQ(img_dsp_set_color_correction_reg(&word), 0);
    EXPECT_EQ(img_dsp_cc.reg_loaded, 1);
    EXPECT_EQ(img_dsp_cc.reg_word, kFile);
    EXPECT_EQ(std::memcmp(img_pipeline.work_area, file, IMG_DSP_CC_REG_SIZE), 0);
    // Tables of version 1.2 (normal) and 2.1 (high ISO) are kept.
    img_dsp_cc.cc3d_applied = 1;
    store_le32(img_dsp_cc.cc3d_header, 1);
    store_le32(img_dsp_cc.cc3d_header + 4, 2);
    img_dsp_cc.hiso_present = 1;
    store_le32(img_dsp_cc.hiso_header, 2);
    store_le32(img_dsp_cc.hiso_header + 4, 1);
    file[100] ^= 0xff;
    EXPECT_EQ(img_dsp_cc_reg_op(file, IMG_DSP_CC_REG_SIZE), 0);
    EXPECT_EQ(img_pipeline.work_area[100], file[100]);
    iavrig::settle(5);
    const std::string out = iavrig::take();
    EXPECT_NE(out.find("Error: Color correction reg file format error!"), std::string::npos) << out;
    EXPECT_NE(out.find("Warning: Color correction reg file is programmed to Ver 1.1. Current CC_3D version is 1.2\r\n"
                       "         A New CC_3D table is required\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning: Color correction reg file is programmed to Ver 1.1. Current HISO CC_3D version is "
                       "2.1\r\n         A New HISO CC_3D table is required\r\n"),
              std::string::npos)
        << out;
    img_dsp_cc_reset();
  });
}

}  // namespace
