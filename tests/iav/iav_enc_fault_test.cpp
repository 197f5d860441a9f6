// Encode faults and the frame-buffer step seen from the firmware: the
// video preprocessing hands the DSP its working buffer (0x2127); a DSP that
// writes over bytes the firmware has not taken (ring-overlap fault) is
// reported by the IAV objects' overlap check, and the encode still stops
// with its end of stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"
#include "tests/iav/iav_rig.h"

namespace {

void drain(uint32_t id) {
  while (iavobj_get_avail_desc_count(id) > 0) {
    if (iavobj_peek_next_frame(id, 1) == 0 || iavobj_remove_next_frame(id) != 0) return;
  }
}

TEST(IavEncodeFaults, RingOverlapIsReportedAndTheEncodeStillStops) {
  iavrig::Options o;
  o.limit = 60 * sim::kSec;
  iavrig::run(o, [] {
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    const uint32_t id = iavobj_create(16 * 1024, 32 * 64);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    dsp_video_preprocessing_rec pre{};
    pre.vin_rate_code = 1;
    pre.main_rate_code = 1;
    pre.vidcap_w = pre.main_w = pre.encode_w = 320;
    pre.vidcap_h = pre.main_h = pre.encode_h = 240;
    pre.vdsp_int_factor = 1;
    ASSERT_GE(set_video_preproc(&pre), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
    // The frame-buffer step: the DSP's working buffer of the init data.
    uint32_t fb = 0, fb_size = 0;
    iav_get_frame_buf(&fb, &fb_size);
    ASSERT_NE(fb, 0u);
    dsp::EncUnit& enc = iavrig::model().encoder();
    EXPECT_EQ(enc.frame_buffer(), fb & 0x0fffffffu);
    EXPECT_EQ(enc.frame_buffer_size(), fb_size);
    IAV_H264_SETUP s{};
    s.enc.M = 1;
    s.enc.N = 8;
    s.enc.idr_interval = 1;
    s.enc.numRef_P = 1;
    s.enc.vin_rate_code = 1;
    s.enc.enc_rate_code = 1;
    s.enc.obj_id = id;
    s.count = 1;
    ASSERT_GE(iav_h264_encode_setup(&s), 0);
    // Frame notices every 5 pictures to a queue of the recorder.
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    EXPECT_EQ(iavobj_set_frame_thresh(q, id, 5), 0);
    iavrig::model().inject(dsp::Fault::RingOverlap);
    IAV_H264_START st{};
    st.count = 1;
    ASSERT_GE(iav_h264_encode_start(&st), 0);
    // A consumer too slow for the ring.
    for (unsigned i = 0; i < 200 && enc.frame_log().size() < 40; ++i) {
      iavrig::settle(400);
      drain(id);
    }
    EXPECT_TRUE(iavrig::has("ERR: video encode bits buffer overlap")) << iavrig::console().substr(0, 2000);
    iavrig::model().clear_fault(dsp::Fault::RingOverlap);
    IAV_H264_STOP stop{1, 0, 0, 1};
    for (unsigned i = 0; i < 20; ++i) {
      drain(id);
      iavrig::settle(34);
    }
    EXPECT_GE(iav_h264_encode_stop(&stop), 0) << iavrig::console();
    drain(id);
    EXPECT_EQ(iav_get_started_streams(), 0);
    iavrig::settle(40);
    // 0xa2000000 with the frames at each threshold (the first frames at
    // once), the rest at the end and then 0xffff.
    std::vector<uint32_t> counts;
    uint32_t code, p1, p2;
    while (prcv_mqueue(ID(q), &code, &p1, &p2) == 0)
      if (code == 0xa2000000u) counts.push_back(p1);
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts.back(), 0xffffu);
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < counts.size(); ++i) {
      sum += counts[i];
      if (i > 0 && i + 2 < counts.size()) {
        EXPECT_GE(counts[i], 5u) << "notice " << i;
      }
    }
    EXPECT_EQ(sum, enc.reported()) << "every picture announced once";
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

}  // namespace
