// The firmware update on the whole camcorder, from a card, through the
// shell's firmfl command: the build's firmware image is checked, the NVD
// objects are backed up, the partitions are programmed into a NAND with
// factory bad blocks and a failing page, the table gets the new entries,
// the stored data comes back, the camcorder boots the new kernel, DSP and
// ROMFS, and a file generated from the flash equals the build's image.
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
    // A firmware whose preference partition is larger: prf and stg (A:)
    // move, raw, stg2 and cal stay.
    layout_ = scratch("layout.bin");
    ASSERT_TRUE(sh(std::string(VIREO_MKFWIMG) + " --size prf=0x60000 " + layout_ + " dsp=" + VIREO_DSP_PARTITION));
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
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + layout_ + " ::/LAYOUT.BIN && " +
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
    for (const std::string& f : {image_, dsp2_, layout_, prefs_, calib_}) unlink(f.c_str());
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

  // Stores the two test objects; true when both commands went through.
  void store_objects() {
    EXPECT_EQ(cmd("nvd save pref 2 d:\\PREF2.BIN").find("fail"), std::string::npos);
    EXPECT_EQ(cmd("nvd save calib 5 d:\\CAL5.BIN").find("fail"), std::string::npos);
  }
  // Loads them into files on the card; the names get a suffix.
  void load_objects(const std::string& tag) {
    cmd("nvd load pref 2 d:\\P" + tag + ".BIN");
    cmd("nvd load calib 5 d:\\C" + tag + ".BIN");
  }
  bool objects_are(const std::string& tag) {
    return card_file("P" + tag + ".BIN") == read_file(prefs_) && card_file("C" + tag + ".BIN") == read_file(calib_);
  }

  std::string image_, dsp2_, layout_, prefs_, calib_;
  std::unique_ptr<sim::SdCard> card_;
  harness::Camcorder cam_;
};

TEST_F(FwUpdate, FromTheCardAroundBadBlocksWithTheStoredDataKept) {
  cam_.nand().set_factory_bad(3);    // bld's first block
  cam_.nand().set_factory_bad(57);   // rom's first block
  cam_.nand().fail_program(178, 8);  // dsp's second block, after its first 16 KiB
  boot();
  EXPECT_FALSE(cam_.kernel_from_nand()) << "an erased chip has no kernel";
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

  // The new firmware after a restart: the kernel and the DSP boot from
  // their partitions, the ROMFS is there, the stored objects are too.
  cam_.power_cut();
  cam_.clear_transcript();
  boot();
#ifndef VIREO_SANITIZE
  EXPECT_TRUE(cam_.kernel_from_nand());
#else
  EXPECT_FALSE(cam_.kernel_from_nand()) << "the sanitizer build's image has a placeholder kernel";
#endif
  EXPECT_EQ(cam_.boot_error(), "");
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
  cam_.insert_card(0, nullptr);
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

// A firmware with another storage layout: the preference partition and
// A: are erased, A: formatted, the preferences written back from the
// backup on the card; the calibration partition stays as it is. Then the
// build's image from A: itself: the backups go to the card, since A: is
// erased again before the restore.
TEST_F(FwUpdate, ChangedLayoutErasesMovedPartitionsAndRestoresTheirObjects) {
  boot();
  store_objects();
  cmd("cp d:\\PREF2.BIN a:\\ONA.BIN");
  cmd("firmfl prog d:\\LAYOUT.BIN", 120000);
  std::string t = strip_nul(cam_.transcript());
  for (const char* want : {"mp-pref erase partition!", "mp-stg erase partition!", "format a success",
                           "nvd-pref restore success", "firmware program post-process success"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
  for (const char* not_there :
       {"mp-calib erase partition!", "mp-raw erase partition!", "mp-stg2 erase partition!", "nvd-calib restore"})
    EXPECT_EQ(t.find(not_there), std::string::npos) << not_there;
  EXPECT_EQ(cmd("ls a:\\").find("ONA.BIN"), std::string::npos) << "A: was formatted";
  EXPECT_EQ(cmd("ls d:\\").find("NVD_"), std::string::npos);
  load_objects("1");

  cmd("cp d:\\VIREOFWH.BIN a:\\VIREOFWH.BIN", 60000);
  cam_.clear_transcript();
  cmd("firmfl prog a:\\VIREOFWH.BIN", 120000);
  t = strip_nul(cam_.transcript());
  for (const char* want : {"backups on d: (a: is erased by the new layout)", "mp-stg erase partition!",
                           "nvd-pref restore success", "firmware program post-process success"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
  load_objects("2");
  cam_.power_cut();
  cam_.insert_card(0, nullptr);
  card_.reset();
  EXPECT_TRUE(objects_are("1"));
  EXPECT_TRUE(objects_are("2"));
}

// Power cuts at points spread over a whole update with a changed layout
// (backup, each partition, erase, restore): after the restart the objects
// are in the store or in a complete backup on the card, and the update run
// again completes with them in the store. FW_UPDATE_POWER_CUT_SWEEP=1 runs
// 40 cut points instead of 5.
TEST_F(FwUpdate, PowerCutAtAnyStageLosesNoStoredObject) {
  // The length of an update in virtual time, from a reference run.
  boot();
  store_objects();
  const sim::Time t0 = cam_.machine().now();
  cmd("firmfl prog d:\\LAYOUT.BIN", 120000);
  const sim::Time length = cam_.machine().now() - t0;
  ASSERT_NE(strip_nul(cam_.transcript()).find("firmware program post-process success"), std::string::npos);
  const bool sweep = std::getenv("FW_UPDATE_POWER_CUT_SWEEP") != nullptr;
  const int cuts = sweep ? 40 : 5;
  int checked = 0, kept = 0;
  for (int k = 1; k <= cuts; ++k) {
    // A fresh camcorder state: the objects stored in the default layout.
    cam_.power_cut();
    cam_.nand() = sim::NandChip();
    boot();
    store_objects();
    cmd("rm d:\\NVD_*.BIN");
    cam_.type("firmfl prog d:\\LAYOUT.BIN\r");
    cam_.run_for(length * k / (cuts + 1));
    const bool finished =
        strip_nul(cam_.transcript()).find("firmware program post-process success") != std::string::npos;
    cam_.power_cut();
    if (finished) continue;  // the layout is the new one only until a restart
    ++checked;
    boot();
    const std::string tag = std::to_string(k);
    cmd("firmfl prog d:\\LAYOUT.BIN", 120000);
    const std::string rerun = strip_nul(cam_.transcript());
    EXPECT_NE(rerun.find("firmware program post-process success"), std::string::npos) << "cut " << k << "\n" << rerun;
    if (rerun.find("backup kept from an earlier update") != std::string::npos) ++kept;
    load_objects("B" + tag);
    cam_.power_cut();
    cam_.insert_card(0, nullptr);
    card_.reset();
    // Before the re-run: in the store, or else in the backups the re-run kept.
    EXPECT_TRUE(objects_are("B" + tag)) << "cut " << k << " of " << cuts;
    sim::SdCard::Config cfg;
    cfg.kind = sim::SdCard::Kind::kSdsc;
    cfg.capacity = 256ull << 20;
    cfg.image = image_;
    card_ = std::make_unique<sim::SdCard>(cfg);
  }
  EXPECT_GE(checked, cuts - 1);
  // Cuts between the erase and the end of the restore leave the backup as
  // the only copy: the re-run keeps it.
  std::printf("%d cut points checked, %d re-runs kept the backup\n", checked, kept);
  EXPECT_GE(kept, 1);
}

}  // namespace
