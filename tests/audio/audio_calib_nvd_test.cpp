// The microphone calibration curve saved by the encode task into a live
// NVD store on the NAND model: a calibration result of 1 after a coded
// frame writes the 4096-byte curve store as object 14 of the calibration
// store and raises 0xa1000001 once; the bytes come back from the flash
// after the store is closed and after a power cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/audio_calib.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "src/iav/iavobj.h"
#include "src/base/mem_map.h"
#include "tests/fio/nand_rig.h"

namespace {

std::vector<uint32_t> g_events;
void on_event(uint32_t ev, uint32_t, uint32_t) { g_events.push_back(ev); }

uint8_t* dram_buf(uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(get_mpl(1, n, &p), E_OK);
  return static_cast<uint8_t*>(p);
}

// The input and encode tasks' handlers driven directly (no DAI): PCM set-up,
// one received buffer, one encode tick.
void code_one_frame(aenc_calib_t* calib) {
  T_RMPL rm{};
  if (ref_mpl(2, &rm) != E_OK) {
    static const T_CMPL c{TA_NULL, 256u << 10, nullptr};
    ASSERT_EQ(cre_mpl(2, &c), E_OK);
  }
  mem_map_init();
  ASSERT_EQ(audio_kernel_init(), 0);
  dai_cfg_defaults();
  ain_ctx_defaults();
  aenc_ctx_defaults();
  ain_effects_install();
  ASSERT_EQ(aenc_flow_mem_alloc(0x00, 1024, 2, 2), 0);
  ain_ctx()->ring_units = aenc_flow()->pcm_ring_bytes / 16u;
  ain_effect_defaults();
  ain_set_fade_steps(0, 0);
  ASSERT_EQ(iav_buf_pool_init(1u << 19), 0);
  ASSERT_EQ(iavobj_set_audio_frame_size(0, audio_get_enc_frame_size(0x00)), 0);
  const uint32_t obj = iavobj_create(8 * audio_get_enc_frame_size(0x00), 8 * 32);
  ASSERT_NE(obj, 0u);
  ASSERT_EQ(iavobj_set_purpose(2, obj), 0);
  aenc_ctx()->iav_obj = obj;
  aenc_ctx()->calib = calib;
  const audio_msg_t prep{0x0300, 0, 0}, enc_prep{0x0200, 0, 0}, enc_run{0x3204, 0, 0};
  aenc_dispatch(&enc_prep);
  ain_dispatch(&prep);
  aenc_dispatch(&enc_run);
  ain_ctx()->state = AIN_PROC;  // buffers are handed in directly
  ain_ctx()->fade_in_done = 1;
  const audio_msg_t done{0x5300, 0, 0}, tick{0x6000, 0, 0};
  ain_dispatch(&done);
  aenc_dispatch(&tick);
  EXPECT_EQ(iavobj_get_avail_desc_count(obj), 1) << "one frame coded";
  aenc_dispatch(&tick);  // nothing buffered: the result is not seen again
  aenc_ctx()->calib = nullptr;
  aenc_ctx()->iav_obj = 0;
  EXPECT_EQ(iavobj_delete(obj), 0);
  aenc_flow_mem_free();
}

TEST(CalibrationStore, AResultOfOneSavesTheCurveAsNvdObjectFourteen) {
  nandtest::Session s(nandtest::large_page_chip().g);
  std::vector<uint8_t> curve(AUDIO_CALIB_BYTES);
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint8_t>(i * 13 + 5);
  int size = -1, load = -1, reload = -1;
  bool same = false, same_after_close = false;
  g_events.clear();
  s.boot([&] {
    stg_nand_init_locks();
    audio_event_reset();
    ASSERT_EQ(audio_event_register(on_event), 0);
    uint8_t* store = audio_calib_store();
    std::memcpy(store, curve.data(), curve.size());
    aenc_calib_t k{};
    k.result = 1;
    k.curve = store;
    code_one_frame(&k);
    EXPECT_EQ(k.result, 0u) << "reported once";
    size = nvd_api_get_size(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT);
    uint8_t* r = dram_buf(AUDIO_CALIB_BYTES);
    load = nvd_api_load(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, r, AUDIO_CALIB_BYTES);
    same = std::memcmp(r, curve.data(), curve.size()) == 0;
    ASSERT_EQ(nvd_api_deinit(AUDIO_CALIB_STORE), 0);
    std::memset(r, 0, AUDIO_CALIB_BYTES);
    reload = nvd_api_load(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, r, AUDIO_CALIB_BYTES);  // from the flash
    same_after_close = std::memcmp(r, curve.data(), curve.size()) == 0;
    audio_event_unregister(on_event);
  });
  EXPECT_NE(nandtest::log().find("[CALIBRATION] ..........DONE!!"), std::string::npos) << nandtest::log();
  EXPECT_EQ(g_events, std::vector<uint32_t>{0xa1000001u});
  EXPECT_EQ(size, static_cast<int>(AUDIO_CALIB_BYTES));
  EXPECT_EQ(load, 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(reload, 0);
  EXPECT_TRUE(same_after_close);
  // A power cycle: the next boot reads the curve from the chip.
  int after = -1;
  bool same_after_boot = false;
  s.boot([&] {
    stg_nand_init_locks();
    uint8_t* r = dram_buf(AUDIO_CALIB_BYTES);
    after = nvd_api_load(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, r, AUDIO_CALIB_BYTES);
    same_after_boot = std::memcmp(r, curve.data(), curve.size()) == 0;
  });
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(same_after_boot);
}

}  // namespace
