// The image pipeline's IAV-side start-up and the CFA noise-filter upload
// (see img_pipeline.h).
#include "src/iav/img_pipeline.h"

#include <cstring>

#include "src/base/align_buf.h"
#include "src/iav/iavobj.h"

img_pipeline_state img_pipeline;

namespace {

constexpr uint32_t kWorkSize[3] = {2304, 16384, 1024};

}  // namespace

void img_pipeline_startup(void) {
  img_pipeline_state& p = img_pipeline;
  p.obj[0] = iavobj_create(IMG_PIPE_OBJ0_BITS, IMG_PIPE_DESC_LEN);
  p.obj[1] = iavobj_create(IMG_PIPE_OBJ1_BITS, IMG_PIPE_DESC_LEN);
  p.flag = 1;
  for (int16_t& l : p.level) l = -512;
  p.b0 = p.b1 = 0;
  if (!p.once) {
    for (unsigned i = 0; i < 3; ++i)
      get_align_buf(&p.work[i], &p.work_raw[i], kWorkSize[i], 32, ALIGN_BUF_POOL_GENERAL);
    std::memset(p.work_area, 0, sizeof p.work_area);
    p.once = 1;
  }
  // The warp, geometry and high-ISO parts of the pipeline have no start-up
  // of their own here yet.
  for (unsigned m = 0; m < IMG_PIPE_MODES; ++m) {
    img_pipe_mode_rec& r = p.mode[m];
    r = img_pipe_mode_rec{{1, 1, 1}, {0, 0, 0}, 0, {0xff, 0xff, 0xff}, {0xff, 0xff}, {32, 32, 0, 0, 0, 0}};
    if (m == 2) {
      r.limit[0] = 0x80;
      r.limit[1] = 0x7f;
    }
  }
  for (img_pipe_table_entry& e : p.table) e = img_pipe_table_entry{1, 0, 512, 0, 3, 4096, 0};
  p.mode_byte = 2;
}

void img_pipeline_reset(void) {
  std::memset(&img_pipeline, 0, sizeof img_pipeline);
  img_cfa_kept = img_cfa_noise_rec{};
  img_still_processing = 0;
}
