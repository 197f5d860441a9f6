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
#include "sim/board/sd_card.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "tests/system/system_util.h"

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
  // The start-up screens: the LCD on channel 0 in the panel's 960 x 240
  // mode, the TV on channel 1.
  for (const auto& [ch, size] : {std::pair{"0", "png,960,240"}, std::pair{"1", "png,720,480"}}) {
    const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + dir +
                                  "/screen" + ch + ".png");
    EXPECT_NE(probe.find(size), std::string::npos) << "channel " << ch << ": " << probe;
  }
  std::system(("rm -rf " + dir).c_str());  // the NAND image is 132 MiB
}

// Types a shell line; the console text after it up to the next prompt.
std::string shell(harness::Camcorder& cam, const std::string& line) {
  const size_t from = cam.transcript().size();
  cam.type(line + "\r");
  for (int i = 0; i < 4000; ++i) {
    cam.run_for(5 * sim::kMs);
    const std::string s = cam.transcript().substr(from);
    const size_t p = s.rfind("\\> ");
    if (p != std::string::npos && p + 3 == s.size() && p >= 2) return s.substr(0, p - 2);
  }
  ADD_FAILURE() << "no prompt after '" << line << "'\n" << cam.transcript().substr(from);
  return {};
}

// iavinfo on the booted camcorder: the DSP's init data and version, and
// the DSP dump writing its 37 windows as files onto the card.
TEST(DspBoot, IavinfoShowsTheDspAndDumpsItsWindowsToTheCard) {
  ASSERT_TRUE(systest::sh("command -v mkfs.fat >/dev/null && command -v mdir >/dev/null"))
      << "mkfs.fat (dosfstools) and mdir (mtools) are needed for this test";
  const std::string image = systest::scratch("vireo_dspdump_", "card.img");
  ASSERT_TRUE(systest::sh("rm -f " + image + " && mkfs.fat -F 32 -C " + image + " " + std::to_string(256 * 1024) +
                          " >/dev/null"));
  sim::SdCard::Config cfg;
  cfg.kind = sim::SdCard::Kind::kSdhc;
  cfg.capacity = 256ull << 20;
  cfg.image = image;
  auto card = std::make_unique<sim::SdCard>(cfg);
  ASSERT_TRUE(card->ok());
  {
    harness::Camcorder cam;
    ASSERT_EQ(dsp::program_dsp_partition(cam.nand(), dsp_partition()), "");
    cam.insert_card(0, card.get());
    ASSERT_TRUE(cam.power_on()) << cam.load_error();
    ASSERT_TRUE(cam.wait_for("Host control manager ready", 20 * sim::kSec)) << cam.transcript();
    cam.run_for(10 * sim::kSec);  // the card's first look and settle delay
    const std::string info = shell(cam, "t iavinfo dsp_info");
    EXPECT_NE(info.find("operation_mode\t\t\t\t= ENCODE_MODE"), std::string::npos) << info;
    EXPECT_NE(info.find("CHIP_ID\t\t\t\t\t= 0x3"), std::string::npos) << info;
    EXPECT_NE(info.find("cmd_data_size\t\t\t\t= 0x1000"), std::string::npos) << info;
    EXPECT_NE(shell(cam, "t iavinfo dsp_ver").find("u_code version = "), std::string::npos);
    EXPECT_NE(shell(cam, "t iavinfo dspdump").find("no path_name"), std::string::npos);
    const std::string dump = shell(cam, "t iavinfo dspdump d:\\dspdump");
    EXPECT_NE(dump.find("path d:\\dspdump created"), std::string::npos) << dump;
    EXPECT_NE(dump.find("d:\\dspdump\\idsp_cfg_sec1_2.bin file saved"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("failed"), std::string::npos) << dump;
    EXPECT_EQ(cam.transcript().find("abort"), std::string::npos) << "a window nothing answers";
    cam.insert_card(0, nullptr);  // pulled
    card.reset();                 // its image is written out
  }
  std::string out;
  {
    FILE* p = popen(("MTOOLS_SKIP_CHECK=1 mdir -b -i " + image + " ::/DSPDUMP 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
    pclose(p);
  }
  int files = 0;
  for (size_t at = out.find(".bin"); at != std::string::npos; at = out.find(".bin", at + 1)) ++files;
  EXPECT_EQ(files, 37) << out;
  // The sizes of a few windows, as the host sees them.
  for (const auto& [name, size] : {std::pair{"smem.bin", 0xb8000}, std::pair{"cmem.bin", 0x4000},
                                   std::pair{"dsp.bin", 0x20000}, std::pair{"vin.bin", 0x100}}) {
    const std::string listing = [&] {
      std::string t;
      FILE* p = popen(("MTOOLS_SKIP_CHECK=1 mdir -i " + image + " ::/DSPDUMP/" + name + " 2>&1").c_str(), "r");
      char b[4096];
      for (size_t n; p && (n = fread(b, 1, sizeof b, p)) > 0;) t.append(b, n);
      if (p) pclose(p);
      return t;
    }();
    EXPECT_NE(listing.find(" " + std::to_string(size) + " "), std::string::npos) << name << "\n" << listing;
  }
  std::string report;
  EXPECT_TRUE(systest::fsck_clean_but_for_a_pull(image, &report)) << report;
  std::remove(image.c_str());
}

}  // namespace
