// The firmware update on the whole camcorder, from a card, through the
// shell's firmfl command: the build's firmware image is checked, the NVD
// objects are backed up, the partitions are programmed into a NAND with
// factory bad blocks and a failing page, the table gets the new entries,
// the stored data comes back, the camcorder boots the new DSP and ROMFS,
// and a file generated from the flash equals the build's image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/board/sd_card.h"
#include "sim/harness/camcorder.h"

namespace {

std::string strip_nul(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

std::string scratch(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/vireo_fwup_" + std::to_string(getpid()) + "_" + name;
}

bool sh(const std::string& cmd) { return std::system(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd).c_str()) == 0; }

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::uint32_t rd32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The partition table as the NAND holds it: the main areas of pages 0 and
// 1 of block 1 (the ptb partition's first block).
std::vector<std::uint8_t> nand_ptb(sim::NandChip& chip) {
  std::vector<std::uint8_t> t;
  for (std::uint32_t p = 0; p < 2; ++p) {
    const std::uint8_t* r = chip.record(1, p);
    t.insert(t.end(), r, r + 2048);
  }
  return t;
}

class FwUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sh("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null"))
        << "mkfs.fat (dosfstools) and mcopy (mtools) are needed for this test";
    image_ = scratch("card.img");
    unlink(image_.c_str());
    ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + image_ + " 262144 >/dev/null"));
    dsp2_ = scratch("dsp2.bin");
    ASSERT_TRUE(sh(std::string(VIREO_MKFWIMG) + " --version dsp=0.2 " + dsp2_ + " dsp=" + VIREO_DSP_PARTITION));
    prefs_ = scratch("pref2.bin");
    {
      std::ofstream o(prefs_, std::ios::binary);
      for (int i = 0; i < 100; ++i) o.put(static_cast<char>(i * 7 + 1));
    }
    calib_ = scratch("cal5.bin");
    {
      std::ofstream o(calib_, std::ios::binary);
      for (int i = 0; i < 700; ++i) o.put(static_cast<char>(i * 13 + 5));
    }
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + VIREO_FW_IMAGE + " ::/VIREOFWH.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + dsp2_ + " ::/DSP2.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + prefs_ + " ::/PREF2.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + calib_ + " ::/CAL5.BIN"));
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdsc;
    cfg.capacity = 256ull << 20;
    cfg.image = image_;
    card_ = std::make_unique<sim::SdCard>(cfg);
    ASSERT_TRUE(card_->ok());
  }
  void TearDown() override {
    card_.reset();
    for (const std::string& f : {image_, dsp2_, prefs_, calib_}) unlink(f.c_str());
  }

  void boot() {
    cam_.insert_card(0, card_.get());
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("a:\\> ", 20 * sim::kSec)) << cam_.transcript();
    cam_.run_for(4 * sim::kSec);  // the card's first look and settle delay
    cmd("cd d:\\");
  }

  // Types a line; what the console shows after the echo up to the prompt.
  std::string cmd(const std::string& line, int limit_ms = 60000) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < limit_ms / 5; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = strip_nul(cam_.transcript().substr(from));
      const std::size_t p = s.rfind("\\> ");
      if (p != std::string::npos && p + 3 == s.size() && p >= 2) {
        const std::string out = s.substr(0, p - 2);
        const std::size_t e = out.find("\r\n");
        return e == std::string::npos ? out : out.substr(e + 2);
      }
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << strip_nul(cam_.transcript().substr(from));
    return {};
  }

  // Copies a file off the card (the camcorder's writes are in the image).
  std::vector<std::uint8_t> card_file(const std::string& name) {
    const std::string out = scratch("out.bin");
    unlink(out.c_str());
    EXPECT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + image_ + " ::/" + name + " " + out)) << name;
    std::vector<std::uint8_t> d = read_file(out);
    unlink(out.c_str());
    return d;
  }

  // Every page record of the firmware partitions (blocks 0-216).
  std::vector<std::uint8_t> firmware_region() {
    std::vector<std::uint8_t> v;
    for (std::uint32_t b = 0; b < 217; ++b)
      for (std::uint32_t p = 0; p < 64; ++p) {
        const std::uint8_t* r = cam_.nand().record(b, p);
        v.insert(v.end(), r, r + 2112);
      }
    return v;
  }

  std::string image_, dsp2_, prefs_, calib_;
  std::unique_ptr<sim::SdCard> card_;
  harness::Camcorder cam_;
};

TEST_F(FwUpdate, FromTheCardAroundBadBlocksWithTheStoredDataKept) {
  cam_.nand().set_factory_bad(3);    // bld's first block
  cam_.nand().set_factory_bad(57);   // rom's first block
  cam_.nand().fail_program(178, 8);  // dsp's second block, after its first 16 KiB
  boot();
  EXPECT_EQ(cmd("nvd save pref 2 d:\\PREF2.BIN").find("fail"), std::string::npos);
  EXPECT_EQ(cmd("nvd save calib 5 d:\\CAL5.BIN").find("fail"), std::string::npos);
  const std::string out = cmd("firmfl prog d:\\VIREOFWH.BIN", 120000);
  const std::string t = strip_nul(cam_.transcript());
  for (const char* want : {"firmware program pre-process success", "nvd-pref backup success",
                           "nvd-calib backup success", "verifying image crc ... done", "Program to bst success",
                           "Program to bld success", "Program to hal success", "Program to pri success",
                           "Program to rom success", "Program to dsp success", "firmware program post-process success"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
  EXPECT_NE(out.find("progress: 100%\r"), std::string::npos);
  EXPECT_NE(t.find("Initial bad block. <block 3>"), std::string::npos) << t;
  EXPECT_NE(t.find("check failed. <block 178") + t.find("program failed. <block 178"), 2 * std::string::npos);
  // The layout is the build's own: nothing erased, the backups deleted.
  EXPECT_EQ(t.find("erase partition!"), std::string::npos);
  EXPECT_EQ(cmd("ls d:\\").find("NVD_"), std::string::npos);

  // The table: each image's entry, the device parameters defaulted.
  const std::vector<std::uint8_t> file = read_file(VIREO_FW_IMAGE);
  ASSERT_GE(file.size(), 548u);
  std::vector<std::uint8_t> ptb = nand_ptb(cam_.nand());
  for (std::uint32_t id : {0u, 2u, 3u, 5u, 9u, 10u}) {
    const std::uint8_t* h = &file[rd32(&file[4 * id])];
    EXPECT_EQ(std::memcmp(&ptb[28 * id], h, 24), 0) << id;
    EXPECT_EQ(rd32(&ptb[28 * id + 24]), 0x8732dfe6u) << id;
  }
  EXPECT_EQ(rd32(&ptb[2096]), 0x8732dfe6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&ptb[930]), "demoapp=advthm demoapp=disp_dual lcd=a030dn01");

  // A file generated from the flash is the build's image again.
  cmd("firmfl gen 6 bst bld hal pri rom dsp d:\\GEN.BIN", 120000);
  EXPECT_NE(strip_nul(cam_.transcript()).find("--- dsp ---"), std::string::npos);

  // The new firmware after a restart: the DSP boots from its partition,
  // the ROMFS is there, the stored objects are too.
  cam_.power_cut();
  cam_.clear_transcript();
  boot();
  EXPECT_NE(strip_nul(cam_.transcript()).find("Booting DSP end"), std::string::npos);
  EXPECT_EQ(strip_nul(cam_.transcript()).find("DSP boot failed"), std::string::npos);
  EXPECT_NE(cmd("romfs ls").find("logo.bmp"), std::string::npos);
  cmd("nvd load pref 2 d:\\P2OUT.BIN");
  cmd("nvd load calib 5 d:\\C5OUT.BIN");

  // An image with the dsp partition alone: only its entry changes.
  cmd("firmfl prog d:\\DSP2.BIN", 120000);
  const std::vector<std::uint8_t> ptb2 = nand_ptb(cam_.nand());
  EXPECT_EQ(rd32(&ptb2[28 * 10 + 4]), 0x00000002u);
  for (std::uint32_t id : {0u, 2u, 3u, 5u, 9u}) EXPECT_EQ(std::memcmp(&ptb2[28 * id], &ptb[28 * id], 28), 0) << id;
  EXPECT_EQ(std::memcmp(&ptb2[896], &ptb[896], 1204), 0);

  cam_.power_cut();
  card_.reset();  // the image file is complete
  EXPECT_TRUE(card_file("GEN.BIN") == file) << "generated image differs from the build's";
  EXPECT_TRUE(card_file("P2OUT.BIN") == read_file(prefs_));
  EXPECT_TRUE(card_file("C5OUT.BIN") == read_file(calib_));
}

TEST_F(FwUpdate, FirmflCommandLineAndRefusals) {
  boot();
  const std::string list =
      "valid targets for firmfl are:\r\n\tprog\r\n\tprog_only\r\n\tprepro\r\n\tpostpro\r\n\tgen\r\n";
  EXPECT_EQ(cmd("firmfl"), list);
  EXPECT_EQ(cmd("firmfl bogus"), list);
  EXPECT_EQ(cmd("firmfl prog"), "Usage: prog [file]\r\n");
  EXPECT_EQ(cmd("firmfl prog_only a b"), "Usage: prog_only [file]\r\n");
  const std::string gen = cmd("firmfl gen 3 bld pri d:\\x.bin");
  EXPECT_NE(gen.find("Usage: gen [number of partition] [bst] [bld] [pri] [rmd] [rom] [dsp] [filename]"),
            std::string::npos);
  EXPECT_NE(gen.find("Ex: gen 3 bld pri dsp d:\\tesboot_kernel_dsp.bin"), std::string::npos);
  // A partition the table has no image for cannot be generated.
  cmd("firmfl gen 1 bld d:\\X.BIN");
  EXPECT_NE(strip_nul(cam_.transcript()).find("partition appears damaged"), std::string::npos);
  // A missing file: the firmware partitions untouched.
  const std::vector<std::uint8_t> before = firmware_region();
  cmd("firmfl prog d:\\NOSUCH.BIN");
  EXPECT_NE(strip_nul(cam_.transcript()).find("can't stat firmware file(d:\\NOSUCH.BIN)"), std::string::npos);
  EXPECT_TRUE(firmware_region() == before);
}

}  // namespace
