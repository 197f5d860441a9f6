// The image pipeline's IAV-side start-up: its two IAV objects, the work
// buffers reserved once after power-on and the parameter records' start
// values.
#include <gtest/gtest.h>

#include "src/iav/iavobj.h"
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

}  // namespace
