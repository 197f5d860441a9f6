// The sensor-image component's IDSP debug dump on a FAT drive: a DSP
// section the DSP writes into the work buffer, and the post-mortem section
// of a halted DSP, which is larger than the work buffer: the file holds
// what fits, read back with mtools.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

// The DSP as the dump sees it: a section header whose u16 at 4 is the
// section's size less 64, or nothing at all (halted).
struct Dsp {
  bool halted = false;
  uint16_t size_less_64 = 0;
  std::vector<uint8_t> post_mortem = std::vector<uint8_t>(0x20000);
} g_dsp;

int debug_dump(int32_t id, void* buf) {
  if (id < 0 || g_dsp.halted) return 0;
  uint8_t* b = static_cast<uint8_t*>(buf);
  std::memset(b, 0x5a, 64);
  store_le16(b + 4, g_dsp.size_less_64);
  return 0;
}
const void* post_mortem(uint32_t* size) {
  *size = static_cast<uint32_t>(g_dsp.post_mortem.size());
  return g_dsp.post_mortem.data();
}
const is2_hooks kHooks = {nullptr, nullptr, debug_dump, post_mortem, nullptr, nullptr};

std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

struct Case {
  const char* name;
  bool halted;
  uint16_t size_less_64;
  uint32_t file_size;
  const char* log;  // lines expected in the log, in order
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IdspDump : public testing::TestWithParam<Case> {};

TEST_P(IdspDump, WritesWhatTheWorkBufferHolds) {
  const Case& c = GetParam();
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  g_dsp = Dsp{};
  g_dsp.halted = c.halted;
  g_dsp.size_less_64 = c.size_less_64;
  for (size_t i = 0; i < g_dsp.post_mortem.size(); ++i) g_dsp.post_mortem[i] = static_cast<uint8_t>(i * 13 + 1);
  ffrig::reset();
  const std::string img = ffrig::mkfs(std::string(c.name) + ".img", 40);
  ffrig::add_image('A', img);
  int result = 1;
  ffrig::boot([&] {
    mw_registry_reset();
    img_sensor_reset();
    img_sensor_set_hooks(&kHooks);
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    const std::vector<uint16_t> name = wide("A:\\SEC3.BIN");
    const is2_dump_arg arg = {name.data(), 3};
    result = QMV_sensor_img_cmd(IS2_IDSP_DUMP, 0, mw_arg_of(&arg));
    printk_flush();
  });
  EXPECT_EQ(result, 0);
  const std::string& log = ffrig::log();
  std::size_t at = 0;
  for (const char* l = c.log; *l != '\0'; l += std::strlen(l) + 1) {
    at = log.find(l, at);
    ASSERT_NE(at, std::string::npos) << l << "\n" << log;
  }
  const std::string out = fstest::scratch(std::string(c.name) + ".bin");
  const fstest::ToolResult r = fstest::run("mcopy -n -i " + img + " ::SEC3.BIN " + out);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string bytes = fstest::read_file(out);
  ASSERT_EQ(bytes.size(), c.file_size);
  if (c.halted) {
    // The post-mortem section's first bytes, its first one marked 0xb5.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xb5);
    EXPECT_EQ(std::memcmp(bytes.data() + 1, g_dsp.post_mortem.data() + 1, bytes.size() - 1), 0);
  } else {
    EXPECT_EQ(load_le16(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), c.size_less_64);
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, IdspDump,
                         testing::Values(Case{"section", false, 1000, 1064,
                                              "idsp dump address is 0x\0save sec 3 dump:A:\\SEC3.BIN size = 1064\0"},
                                         Case{"large_section", false, 0xffff, 45504,
                                              "ASSERT! Allocated max_dump_size 45504 < sec_size 65599, mem leackage!!\0"
                                              "save sec 3 dump:A:\\SEC3.BIN size = 45504\0"},
                                         Case{
                                             "post_mortem", true, 0, 45504,
                                             "DSP is halted! Dumping post mortem section 0 debug data\0"
                                             "ASSERT! Allocated max_dump_size 45504 < sec_size 131072, mem leackage!!\0"
                                             "save sec 3 dump:A:\\SEC3.BIN size = 45504\0"}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
