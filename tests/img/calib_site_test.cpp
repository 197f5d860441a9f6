// The calibration manager on a live NVD store of the NAND model: sites
// created zero-filled on the first start, a stored object of another size
// replaced, the disabled SENSOR site left alone, stored data handed to the
// load hooks, the start-up groups in order, and the STATUS site's stored
// copy kept by a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "src/base/byteorder.h"
#include "src/devices/lens.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/calib_site.h"
#include "tests/fio/nand_rig.h"

namespace {

std::vector<uint32_t> g_lens_types;
int load_calib(uint32_t selector, uint32_t, void*) {
  g_lens_types.push_back(selector);
  return 0;
}

void start() {
  stg_nand_init_locks();
  calib_sites_reset();
  calib_af_reset();
  LENS_OPS ops{};
  ops.load_calib = load_calib;
  ASSERT_EQ(lens_register(&ops), 0);
  g_lens_types.clear();
}

int stored(uint32_t id) { return nvd_api_get_size(CAL_NVD_STORE, static_cast<int>(id)); }

TEST(CalibSites, FirstStartCreatesEveryEnabledSiteZeroFilledAndLogsTheMismatch) {
  nandtest::Session s(nandtest::large_page_chip().g);
  std::vector<int> sizes_after_first, sizes_after_second, sizes_after_late;
  int sensor_save = 0;
  std::vector<uint32_t> lens_types;
  s.boot([&] {
    start();
    nandtest::clear_log();
    EXPECT_EQ(calib_init_sites(0), 0);
    for (uint32_t id = 0; id < CAL_SITE_COUNT; ++id) sizes_after_first.push_back(stored(id));
    EXPECT_EQ(calib_init_sites(1), 0);
    for (uint32_t id = 0; id < CAL_SITE_COUNT; ++id) sizes_after_second.push_back(stored(id));
    EXPECT_EQ(calib_load_late_sites(), 0);
    for (uint32_t id = 0; id < CAL_SITE_COUNT; ++id) sizes_after_late.push_back(stored(id));
    sensor_save = calib_save_site(CAL_SITE_SENSOR);
    for (uint32_t id = 15; id < CAL_SITE_SLOTS; ++id) EXPECT_EQ(calib_load_site(id), 0) << id;
    EXPECT_EQ(calib_load_site(CAL_SITE_SLOTS), -1);
    lens_types = g_lens_types;
  });
  const auto size_of = [](uint32_t id) { return static_cast<int>(cal_site_table[id].size); };
  // Groups: 1, 0, 4, (8 disabled), 12; then 5, 9, 11; then 2, 10, 13, 6, 7, 3.
  const std::vector<uint32_t> first = {1, 0, 4, 12}, second = {5, 9, 11}, late = {2, 10, 13, 6, 7, 3};
  for (uint32_t id = 0; id < CAL_SITE_COUNT; ++id) {
    const bool in_first = std::find(first.begin(), first.end(), id) != first.end();
    const bool in_second = std::find(second.begin(), second.end(), id) != second.end();
    const bool in_late = std::find(late.begin(), late.end(), id) != late.end();
    EXPECT_EQ(sizes_after_first[id], in_first ? size_of(id) : 0) << "site " << id;
    EXPECT_EQ(sizes_after_second[id], in_first || in_second ? size_of(id) : 0) << "site " << id;
    EXPECT_EQ(sizes_after_late[id], in_first || in_second || in_late ? size_of(id) : 0) << "site " << id;
  }
  EXPECT_EQ(sensor_save, -1) << "the disabled site has no object to save into";
  EXPECT_EQ(stored(CAL_SITE_SENSOR), 0);
  // AF (lens map type 0), IRIS (1) in the first group, MSHUTTER (2) last.
  EXPECT_EQ(lens_types, (std::vector<uint32_t>{0, 1, 2}));
  const std::string log = nandtest::log();
  EXPECT_NE(log.find("[CAL] Site AF version mismatch (FW:0x20091005, NAND:0x00000000)"), std::string::npos) << log;
  EXPECT_NE(log.find("[CAL] Site WARP version mismatch (FW:0x20100208, NAND:0x00000000)"), std::string::npos);
  EXPECT_EQ(log.find("Site STATUS"), std::string::npos) << "STATUS has no version check";
  EXPECT_EQ(log.find("Site SENSOR"), std::string::npos) << "the disabled site is skipped";
}

TEST(CalibSites, StoredDataIsLoadedAndAShortObjectIsReplaced) {
  nandtest::Session s(nandtest::large_page_chip().g);
  std::vector<uint8_t> af(CALIB_AF_SITE_SIZE);
  for (unsigned i = 0; i < CALIB_LENS_MAP_ENTRIES; ++i) store_le16(&af[2 * i], static_cast<uint16_t>(i / 8));
  std::vector<uint8_t> status(4096, 0);
  store_le32(&status[int{CAL_SITE_AF} * int{CAL_STATUS_BYTES}], 0x20091005);  // AF calibrated with this version
  store_le32(&status[int{CAL_SITE_AF} * int{CAL_STATUS_BYTES} + 4], CAL_STATUS_OK);
  std::vector<uint8_t> short_iris(255, 0x5a);
  s.boot([&] {
    start();
    ASSERT_EQ(nvd_api_save(CAL_NVD_STORE, CAL_SITE_AF, af.data(), af.size()), 0);
    ASSERT_EQ(nvd_api_save(CAL_NVD_STORE, CAL_SITE_STATUS, status.data(), status.size()), 0);
    ASSERT_EQ(nvd_api_save(CAL_NVD_STORE, CAL_SITE_IRIS, short_iris.data(), short_iris.size()), 0);
  });
  int iris_size = -1;
  uint32_t af_status = 0, af_version = 0;
  bool af_same = false, iris_zero = false, map_installed = false;
  nandtest::clear_log();
  s.boot([&] {
    start();
    calib_init_sites(0);
    af_same = std::memcmp(calib_get_site(CAL_SITE_AF)->buffer, af.data(), af.size()) == 0;
    map_installed = calib_lens_map[200] == 25;
    const CAL_SITE* iris = calib_get_site(CAL_SITE_IRIS);
    iris_zero = std::all_of(iris->buffer, iris->buffer + iris->size, [](uint8_t b) { return b == 0; });
    iris_size = stored(CAL_SITE_IRIS);
    af_status = calib_status_word(calib_get_status(CAL_SITE_AF), 4);
    af_version = calib_status_word(calib_get_status(CAL_SITE_AF), 0);
  });
  EXPECT_TRUE(af_same);
  EXPECT_TRUE(map_installed) << "the AF site's load hook installs the lens map";
  EXPECT_EQ(af_status, CAL_STATUS_OK) << "STATUS loaded after AF";
  EXPECT_EQ(af_version, 0x20091005u);
  EXPECT_TRUE(iris_zero);
  EXPECT_EQ(iris_size, 256) << "the one-byte-short object is replaced by a zero-filled one";
  // AF is loaded before STATUS: its check still sees an all-zero record.
  EXPECT_NE(nandtest::log().find("Site AF version mismatch (FW:0x20091005, NAND:0x00000000)"), std::string::npos);
}

TEST(CalibSites, ResetLeavesTheStoredStatusSiteAndZeroesTheSite) {
  nandtest::Session s(nandtest::large_page_chip().g);
  std::vector<uint8_t> status_before, status_after, wb_after(256, 0xff);
  int reset_status = -1, reset_wb = -1;
  s.boot([&] {
    start();
    calib_init_sites(0);
    calib_init_sites(1);
    CAL_STATUS* st = calib_get_status(CAL_SITE_WB);
    calib_status_set_word(st, 4, CAL_STATUS_OK);
    ASSERT_EQ(calib_save_status_site(), 0);
    std::memset(calib_get_site(CAL_SITE_WB)->buffer, 0x77, 256);
    ASSERT_EQ(calib_save_site(CAL_SITE_WB), 0);
    status_before.resize(4096);
    ASSERT_EQ(nvd_api_load(CAL_NVD_STORE, CAL_SITE_STATUS, status_before.data(), 4096), 0);
    reset_status = calib_reset_site(CAL_SITE_STATUS);
    reset_wb = calib_reset_site(CAL_SITE_WB);
    status_after.resize(4096);
    ASSERT_EQ(nvd_api_load(CAL_NVD_STORE, CAL_SITE_STATUS, status_after.data(), 4096), 0);
    ASSERT_EQ(nvd_api_load(CAL_NVD_STORE, CAL_SITE_WB, wb_after.data(), 256), 0);
    EXPECT_EQ(calib_status_word(calib_get_status(CAL_SITE_WB), 4), 0u) << "cleared in RAM";
  });
  EXPECT_EQ(reset_status, 0);
  EXPECT_EQ(reset_wb, 0);
  EXPECT_EQ(status_after, status_before) << "the stored STATUS copy keeps the old records";
  EXPECT_EQ(load_le32(&status_after[int{CAL_SITE_WB} * int{CAL_STATUS_BYTES} + 4]), CAL_STATUS_OK);
  EXPECT_TRUE(std::all_of(wb_after.begin(), wb_after.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
