// The colour-correction table binding: each video and still record's five
// slots get the tables of the area its type byte selects (slot j table j;
// two records of a type share them), a type that selects none prints
// "unknown type" once per slot and binds 0 while the others are bound, the
// "img_default" pointers, and the scene-mode table rewritten whole.
#include "src/img/params/cc_bind.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/img_param_set.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

uint8_t* record(const char* name, uint32_t type, unsigned i) {
  const app_param_entry* e = nullptr;
  EXPECT_EQ(app_param_get(name, type, &e), 0);
  return static_cast<uint8_t* const*>(e->data)[i];
}

uint32_t slot(const uint8_t* r, unsigned j) {
  return load_le32(r + CC_BIND_COLOUR_BLOCK + CC_BIND_SLOTS_AT + CC_BIND_SLOT_BYTES * j + CC_BIND_SLOT_ADDRESS);
}

uint32_t table(unsigned area, unsigned j) { return dram_bus(img_cc3d_table(area, j)); }

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(CcTableBind, SlotsByTypeUnknownTypesAndTheSceneTable) {
  harness::KernelRig rig;
  rig.run_task([] {
    printk_reset();
    printk_set_output(log_output);
    img_param_set_reset();
    ASSERT_EQ(img_cc3d_init(), 0);
    // Video records: set 0 type 0, set 1 type 1, but set 1's third type 2.
    for (unsigned i = 0; i < ADJ_PARAM_COUNT; ++i) {
      record("adj_video_0", APP_PARAM_ADJ_VIDEO, i)[CC_BIND_COLOUR_BLOCK] = 0;
      record("adj_video_1", APP_PARAM_ADJ_VIDEO, i)[CC_BIND_COLOUR_BLOCK] = i == 2 ? 2 : 1;
    }
    const uint8_t still_types[4] = {9, 1, 1, 3};  // the first record is not touched
    for (unsigned i = 0; i < 4; ++i)
      record("adj_still_default", APP_PARAM_ADJ_STILL, i)[CC_BIND_COLOUR_BLOCK] = still_types[i];
    uint8_t* first_still = record("adj_still_default", APP_PARAM_ADJ_STILL, 0);
    store_le32(first_still + CC_BIND_COLOUR_BLOCK + CC_BIND_SLOTS_AT + CC_BIND_SLOT_ADDRESS, 0x1234);
    // Scene modes 4 and 24 use set 1; the table held leftovers.
    const app_param_entry* aaa = nullptr;
    ASSERT_EQ(app_param_get("aaa_default", APP_PARAM_AAA, &aaa), 0);
    uint8_t* a = static_cast<uint8_t*>(aaa->data);
    for (unsigned s = 0; s < IMG_CC_SCENES; ++s)
      a[AAA_OFF_SCENE_ENTRIES + s * IMG_SCENE_ENTRY_SIZE] = s == 4 || s == 24;
    for (unsigned s = 0; s < IMG_CC_SCENES; ++s) img_cc3d_scene_map()[s] = 7;
    printk_flush();
    g_log.clear();
    EXPECT_EQ(cc_table_bind(), 0);
    printk_flush();
    for (unsigned j = 0; j < CC_BIND_SLOTS; ++j) {
      for (unsigned i = 0; i < ADJ_PARAM_COUNT; ++i) {
        EXPECT_EQ(slot(record("adj_video_0", APP_PARAM_ADJ_VIDEO, i), j), table(IMG_CC3D_VIDEO, j)) << i << j;
        EXPECT_EQ(slot(record("adj_video_1", APP_PARAM_ADJ_VIDEO, i), j), i == 2 ? 0u : table(IMG_CC3D_STILL, j))
            << i << j;
      }
      EXPECT_EQ(slot(record("adj_still_default", APP_PARAM_ADJ_STILL, 1), j), table(IMG_CC3D_STILL, j));
      EXPECT_EQ(slot(record("adj_still_default", APP_PARAM_ADJ_STILL, 2), j), table(IMG_CC3D_STILL, j));
      EXPECT_EQ(slot(record("adj_still_default", APP_PARAM_ADJ_STILL, 3), j), table(IMG_CC3D_HIGH_ISO, j));
    }
    EXPECT_EQ(slot(first_still, 0), 0x1234u);
    EXPECT_EQ(count(g_log, "unknown type"), 5u) << g_log;
    const app_param_entry* img = nullptr;
    ASSERT_EQ(app_param_get("img_default", APP_PARAM_IMG, &img), 0);
    const uint8_t* p = static_cast<const uint8_t*>(img->data);
    EXPECT_EQ(load_le32(p + CC_BIND_IMG_VIDEO_DEFAULT), table(IMG_CC3D_VIDEO, 1));
    EXPECT_EQ(load_le32(p + CC_BIND_IMG_STILL_DEFAULT), table(IMG_CC3D_STILL, 1));
    for (unsigned s = 0; s < IMG_CC_SCENES; ++s) EXPECT_EQ(img_cc3d_scene_set(s), s == 4 || s == 24 ? 1 : 0) << s;
    // Every type known: no line.
    record("adj_video_1", APP_PARAM_ADJ_VIDEO, 2)[CC_BIND_COLOUR_BLOCK] = 3;
    g_log.clear();
    EXPECT_EQ(cc_table_bind_slots(), 0);
    printk_flush();
    EXPECT_EQ(g_log.find("unknown type"), std::string::npos);
    EXPECT_EQ(slot(record("adj_video_1", APP_PARAM_ADJ_VIDEO, 2), 4), table(IMG_CC3D_HIGH_ISO, 4));
  });
}

}  // namespace
