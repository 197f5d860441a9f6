// The DSP boots on the camcorder at start-up from the DSP partition of the
// NAND, and the simulator program writes the screens it composes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"

namespace {

std::vector<uint8_t> dsp_partition() {
  std::ifstream f(VIREO_DSP_PARTITION, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(DspBoot, StartUpBootsTheDspFromItsPartition) {
  const std::vector<uint8_t> part = dsp_partition();
  ASSERT_GT(part.size(), 0x50u) << "no DSP partition image at " << VIREO_DSP_PARTITION;
  harness::Camcorder cam;
  ASSERT_EQ(dsp::program_dsp_partition(cam.nand(), part), "");
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("================ Booting DSP end", 20 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  size_t at = 0;
  for (const char* want :
       {"================ Booting DSP start to encode", " **** BOOT START", " **** BOOT DONE in ENCODE_MODE",
        "*** Chip ID: 3 ***", "================ Booting DSP end"}) {
    at = t.find(want, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << want << "\n" << t;
  }
  // The microcode loader runs as its own task: it is done before the DSP
  // boot starts, whether before or after the boot's first line.
  const size_t ucode = t.find("---- UCODE DONE");
  ASSERT_NE(ucode, std::string::npos) << t;
  EXPECT_LT(ucode, t.find(" **** BOOT START")) << t;
  EXPECT_EQ(t.find("DSP boot failed"), std::string::npos);
  EXPECT_TRUE(cam.dsp().booted());
  // The DSP keeps answering: its periods go on after the boot.
  const uint64_t before = cam.dsp().counters().messages;
  cam.run_for(sim::kSec);
  EXPECT_GE(cam.dsp().counters().messages, before + 25);
}

TEST(DspBoot, WithoutADspPartitionTheBootFailsWithAClearLine) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("================ Booting DSP end", 20 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(t.find("UCLD: ERR dsp partition unusable"), std::string::npos) << t;
  EXPECT_NE(t.find("DSP boot failed (-1): no DSP microcode"), std::string::npos) << t;
  EXPECT_EQ(t.find("BOOT DONE"), std::string::npos);
  EXPECT_FALSE(cam.dsp().booted());
  // The camcorder carries on: its shell still answers.
  ASSERT_TRUE(cam.wait_for("Host control manager ready", 20 * sim::kSec)) << t;
}

// vireo-sim with a NAND image holding the DSP partition writes both screens.
TEST(DspBoot, SimulatorWritesTheScreensOfABootedDsp) {
  const std::string dir = ::testing::TempDir() + "vireo_dsp_boot_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  const std::string nand_path = dir + "/nand.img";
  {
    sim::NandChip nand;
    ASSERT_EQ(nand.open_image(nand_path), "");
    ASSERT_EQ(dsp::program_dsp_partition(nand, dsp_partition()), "");
    ASSERT_EQ(nand.save(), "");
  }
  const std::string out = run(std::string(VIREO_SIM_PATH) + " --no-pace --time 3 --no-card --nand " + nand_path +
                              " --screen " + dir + "/screen");
  EXPECT_NE(out.find(" **** BOOT DONE in ENCODE_MODE"), std::string::npos) << out;
  EXPECT_NE(out.find("2 screen(s) written"), std::string::npos) << out;
  // The start-up screens: the LCD on channel 0, the TV on channel 1.
  for (const auto& [ch, size] : {std::pair{"0", "png,320,240"}, std::pair{"1", "png,720,480"}}) {
    const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + dir +
                                  "/screen" + ch + ".png");
    EXPECT_NE(probe.find(size), std::string::npos) << "channel " << ch << ": " << probe;
  }
  std::system(("rm -rf " + dir).c_str());  // the NAND image is 132 MiB
}

}  // namespace
