// The firmware update on the whole camcorder, from a card, through the
// shell's firmfl command: the build's firmware image is checked, the NVD
// objects are backed up, the partitions are programmed into a NAND with
// factory bad blocks and a failing page, the table gets the new entries,
// the stored data comes back, the camcorder boots the new kernel, DSP and
// ROMFS, and a file generated from the flash equals the build's image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/harness/code_head.h"
#include "sim/hal/hal_host.h"
#include "sim/program/state_dir.h"
#include "tests/system/system_util.h"
#include "tools/fwimg.h"

namespace {

std::string strip_nul(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

std::string scratch(const std::string& name) { return systest::scratch("vireo_fwup_", name); }

bool sh(const std::string& cmd) { return std::system(("export PATH=\"$PATH:/sbin:/usr/sbin\"; " + cmd).c_str()) == 0; }

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::uint32_t rd32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void wr32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& d) {
  std::ofstream o(path, std::ios::binary);
  o.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// A code payload whose module carries n more bytes at its end: another
// image that still loads and runs (compressed again when it was).
std::vector<std::uint8_t> padded_code(const std::vector<std::uint8_t>& stored, codehead::code_kind kind,
                                      std::size_t n) {
  const bool gz = fwimg::is_gzip(stored);
  const std::vector<std::uint8_t> payload = gz ? fwimg::gunzip(stored) : stored;
  codehead::code_head h;
  if (!codehead::check(payload.data(), payload.size(), kind, &h).empty()) return {};
  std::vector<std::uint8_t> code(payload.begin() + h.code_offset, payload.begin() + h.code_offset + h.code_size);
  code.resize(code.size() + n, 0);
  const std::vector<std::uint8_t> padded = codehead::make_payload(kind, code, h.entry);
  return gz ? fwimg::gzip(padded) : padded;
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
    calib_ = scratch("cal13.bin");
    {
      std::ofstream o(calib_, std::ios::binary);
      for (int i = 0; i < 1024; ++i) o.put(static_cast<char>(i * 13 + 5));  // the FLASH site's size
    }
    // The image goes under another name than the application's firmware
    // file (vireofwh.bin): a card that holds that one starts the
    // application's own update popup, whose log would run into the shell's.
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + VIREO_FW_IMAGE + " ::/FIRMWARE.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + dsp2_ + " ::/DSP2.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + layout_ + " ::/LAYOUT.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + prefs_ + " ::/PREF2.BIN && " +
                   "MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + calib_ + " ::/CAL13.BIN"));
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
    // The application takes the card up as its active storage (logged);
    // the shell is typed on once that is over.
    ASSERT_TRUE(cam_.wait_for("Card inserted: D", 30 * sim::kSec)) << cam_.transcript();
    const std::size_t at = cam_.transcript().find("Card inserted: D");
    ASSERT_TRUE(cam_.wait_for("app_card_process_msg_flags", 30 * sim::kSec, at)) << cam_.transcript();
    cam_.run_for(1 * sim::kSec);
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
    EXPECT_EQ(cmd("nvd save calib 13 d:\\CAL13.BIN").find("fail"), std::string::npos);
  }
  // Loads them into files on the card; the names get a suffix.
  void load_objects(const std::string& tag) {
    cmd("nvd load pref 2 d:\\P" + tag + ".BIN");
    cmd("nvd load calib 13 d:\\C" + tag + ".BIN");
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
  EXPECT_EQ(cmd("nvd save calib 13 d:\\CAL13.BIN").find("fail"), std::string::npos);
  const std::string out = cmd("firmfl prog d:\\FIRMWARE.BIN", 120000);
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
  cmd("nvd load calib 13 d:\\C13OUT.BIN");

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
  EXPECT_TRUE(card_file("C13OUT.BIN") == read_file(calib_));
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

  cmd("cp d:\\FIRMWARE.BIN a:\\FIRMWARE.BIN", 60000);
  cam_.clear_transcript();
  cmd("firmfl prog a:\\FIRMWARE.BIN", 120000);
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

// ---- a power cut at every stage of an update, and refused files ----

constexpr std::size_t kStgFirst = 681, kStgLast = 1007;  // drive A: in the build's layout

// A whole chip's page records as a digest per block.
std::vector<std::size_t> nand_digest(sim::NandChip& chip) {
  std::vector<std::size_t> d;
  const std::uint32_t rs = chip.record_size();
  for (std::uint32_t b = 0; b < chip.total_blocks(); ++b) {
    std::string blk;
    for (std::uint32_t p = 0; p < chip.geometry().pages_per_block; ++p)
      blk.append(reinterpret_cast<const char*>(chip.record(b, p)), rs);
    d.push_back(std::hash<std::string>{}(blk));
  }
  return d;
}

// The CRC-32 words of the HAL's and the kernel's table entries.
// The table copy the boot takes (the first whose meta block checks), with
// its meta block; empty when none checks.
std::vector<std::uint8_t> boot_table(sim::NandChip& chip) {
  for (std::uint32_t b = 1; b <= 2; ++b) {
    std::vector<std::uint8_t> t;
    for (std::uint32_t p = 0; p < 3; ++p) t.insert(t.end(), chip.record(b, p), chip.record(b, p) + 2048);
    if (rd32(&t[4096 + 320]) == 0x33219fbdu && rd32(&t[4096 + 2044]) == codehead::crc32(&t[4096], 2044)) return t;
  }
  return {};
}

[[maybe_unused]] std::pair<std::uint32_t, std::uint32_t> code_entries(sim::NandChip& chip) {
  const std::vector<std::uint8_t> t = boot_table(chip);
  if (t.empty()) return {0, 0};
  return {rd32(&t[28 * 3]), rd32(&t[28 * 5])};
}

class FwUpdateCut : public FwUpdate {
 protected:
  // A second firmware: HAL and kernel modules a little longer (other
  // bytes, other CRCs), new version numbers, the same ROMFS and DSP.
  void make_new_firmware(bool boot_images = false) {
    const std::vector<std::uint8_t> kernel = read_file(VIREO_KERNEL_PARTITION);
    const std::vector<std::uint8_t> hal = read_file(VIREO_HAL_PARTITION);
    ASSERT_GT(hal.size(), hal_host::kCodeHeadOffset);
    const std::vector<std::uint8_t> kernel2 = padded_code(kernel, codehead::code_kind::kernel, 4096);
    std::vector<std::uint8_t> hal2(hal.begin(), hal.begin() + hal_host::kCodeHeadOffset);
    const std::vector<std::uint8_t> hal_code(hal.begin() + hal_host::kCodeHeadOffset, hal.end());
    const std::vector<std::uint8_t> hal_code2 = padded_code(hal_code, codehead::code_kind::hal, 2048);
    ASSERT_FALSE(kernel2.empty());
    ASSERT_FALSE(hal_code2.empty());
    hal2.insert(hal2.end(), hal_code2.begin(), hal_code2.end());
    const std::string k2 = scratch("kernel2.bin"), h2 = scratch("hal2.bin"), fw2 = scratch("fw2.bin");
    write_file(k2, kernel2);
    write_file(h2, hal2);
    // Without the boot images the file leaves them out: the update does
    // not touch the bootstrap and boot loader in flash.
    const std::string boot =
        boot_images ? std::string(" bst=") + VIREO_BST_PARTITION + " bld=" + VIREO_BLD_PARTITION : std::string();
    ASSERT_TRUE(sh(std::string(VIREO_MKFWIMG) + " --version hal=5.2 --version pri=3.1 " + fw2 + boot + " hal=" + h2 +
                   " pri=" + k2 + " rom=" + VIREO_ROMFS_PARTITION + " dsp=" + VIREO_DSP_PARTITION));
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + fw2 + " ::/NEW.BIN"));
    new_crc_ = {codehead::crc32(hal2.data(), hal2.size()), codehead::crc32(kernel2.data(), kernel2.size())};
    for (const std::string& f : {k2, h2, fw2}) unlink(f.c_str());
  }
  // Cuts an update from the chip as it is to the file on the card at
  // program operations spread over its stages; each cut boots the old or
  // the new HAL and kernel. short_sample: the cuts inside the HAL, the
  // kernel and the table writes only; boot_images: the file carries the
  // bootstrap and the boot loader.
  void sweep(const std::string& file, std::pair<std::uint32_t, std::uint32_t> old_crc,
             std::pair<std::uint32_t, std::uint32_t> new_crc, bool short_sample, bool boot_images) {
    const sim::NandChip old_chip = cam_.nand();
    // The reference run: the program count at the start of each partition
    // and at the end.
    boot();
    ASSERT_TRUE(from_nand());
    const std::uint64_t p0 = cam_.nand().programs();
    const std::size_t from = cam_.transcript().size();
    cam_.type("firmfl prog d:\\" + file + "\r");
    std::vector<std::pair<std::string, std::uint64_t>> stages;
    // The stages in the file's order (a file made without the boot images
    // starts at the HAL).
    const std::vector<std::string> all = {"bst", "bld", "hal", "pri", "rom", "dsp"};
    std::vector<std::string> names;
    for (const std::string& n : all)
      if (n != "bst" && n != "bld") names.push_back(n);
    if (boot_images) names.insert(names.begin(), {"bst", "bld"});
    const std::size_t want = names.size();
    std::size_t next = 0;
    for (int i = 0; i < 120000 / 2; ++i) {
      cam_.run_for(2 * sim::kMs);
      const std::string t = strip_nul(cam_.transcript().substr(from));
      if (next < want && t.find("program " + names[next] + " to NAND flash") != std::string::npos)
        stages.emplace_back(names[next++], cam_.nand().programs() - p0);
      if (t.find("firmware program post-process success") != std::string::npos) break;
    }
    ASSERT_EQ(next, want) << strip_nul(cam_.transcript().substr(from));
    const std::uint64_t total = cam_.nand().programs() - p0;
    stages.emplace_back("end", total);
    cam_.power_cut();
    ASSERT_EQ(code_entries(cam_.nand()), new_crc);
    const sim::NandChip done_chip = cam_.nand();

    // The cut points: the first programs of each stage, three inside each
    // partition, the last programs before the next (the table's copies),
    // five more inside the HAL and the kernel.
    std::vector<std::uint64_t> cuts;
    if (!short_sample) cuts = {1, stages[0].second / 2};
    for (std::size_t k = 0; k + 1 < stages.size(); ++k) {
      const std::uint64_t a = stages[k].second, b = stages[k + 1].second;
      const bool code = stages[k].first == "hal" || stages[k].first == "pri";
      if (!short_sample)
        for (std::uint64_t c : {a + 1, a + (b - a) / 4, a + (b - a) / 2, a + 3 * (b - a) / 4}) cuts.push_back(c);
      if (code || !short_sample)
        for (std::uint64_t c : {b - 4, b - 2, b - 1}) cuts.push_back(c);
      if (code)
        for (int j = 1; j <= 5; ++j) cuts.push_back(a + (b - a) * j / 6 + 1);
      // The single copies: their first program and the middle of them.
      if (short_sample && (stages[k].first == "bst" || stages[k].first == "bld"))
        for (std::uint64_t c : {a + 1, a + (b - a) / 2 + 1}) cuts.push_back(c);
    }
    if (const char* every = std::getenv("FW_UPDATE_CUT_EVERY")) {
      cuts.clear();
      const std::uint64_t n = std::max<std::uint64_t>(1, std::strtoull(every, nullptr, 10));
      for (std::uint64_t c = 1; c < total; c += n) cuts.push_back(c);
    }
    int olds = 0, news = 0;
    for (const std::uint64_t c : cuts) {
      if (c == 0 || c >= total) continue;
      cam_.nand() = old_chip;
      boot();
      cam_.nand().cut_power_after(c, static_cast<std::uint32_t>(c));
      cam_.type("firmfl prog d:\\" + file + "\r");
      for (int i = 0; i < 600 && !cam_.nand().power_was_cut(); ++i) cam_.run_for(100 * sim::kMs);
      ASSERT_TRUE(cam_.nand().power_was_cut()) << "cut " << c;
      cam_.power_cut();
      cam_.nand().cancel_power_cut();
      cam_.nand().power_on();
      cam_.clear_transcript();
      boot();
      EXPECT_EQ(cam_.boot_error(), "") << file << ": cut at program " << c << " of " << total;
      EXPECT_TRUE(from_nand()) << file << ": cut " << c;
      const auto now = code_entries(cam_.nand());
      EXPECT_TRUE(now == old_crc || now == new_crc) << file << ": cut " << c << ": a mix of the old and the new";
      olds += now == old_crc;
      news += now == new_crc;
      cam_.power_cut();
    }
    std::printf("%s: %zu cut points over %llu programs: %d booted the old firmware, %d the new\n", file.c_str(),
                cuts.size(), static_cast<unsigned long long>(total), olds, news);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    cam_.nand() = done_chip;
  }

  // The HAL and kernel came from NAND: through the boot chain on a chip
  // with boot images, else through the simulator's loader.
  bool from_nand() { return chain_ ? cam_.booted_by_chain() : cam_.kernel_from_nand() && cam_.hal_from_nand(); }
  // The factory's chip for the boot chain: the build's bootstrap and boot
  // loader, HAL, kernel, ROMFS and DSP.
  void chain_chip(bool backup_kernel = false) {
    const std::string path = scratch("chain_nand.img");
    unlink(path.c_str());
    ASSERT_EQ(simprog::create_nand_image(path, read_file(VIREO_DSP_PARTITION), read_file(VIREO_ROMFS_PARTITION),
                                         read_file(VIREO_KERNEL_PARTITION), read_file(VIREO_HAL_PARTITION),
                                         read_file(VIREO_BST_PARTITION), read_file(VIREO_BLD_PARTITION), backup_kernel),
              "");
    sim::NandChip chip;
    ASSERT_EQ(chip.open_image(path), "");
    unlink(path.c_str());
    cam_.nand() = chip;
    chain_ = true;
  }

  std::pair<std::uint32_t, std::uint32_t> new_crc_;
  bool chain_ = false;
};

// The build's firmware in NAND, then an update to a second one cut by a
// power loss at program operations spread over every stage (backup,
// each partition, inside the HAL and the kernel, each table write): the
// camcorder boots every time, from NAND, with the old HAL and kernel or
// with the new ones, never a mix. Then the same back to the build's
// firmware, whose HAL and kernel go into the other copies. FW_UPDATE_CUT_EVERY=N
// cuts at every N-th program of the updates instead of the fixed sample.
TEST_F(FwUpdateCut, PowerCutAtEveryStageBootsTheOldOrTheNewFirmware) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's image has a placeholder kernel: its camcorders run the build's file";
#else
  make_new_firmware();
  boot();
  cmd("firmfl prog d:\\FIRMWARE.BIN", 120000);
  ASSERT_NE(strip_nul(cam_.transcript()).find("firmware program post-process success"), std::string::npos)
      << strip_nul(cam_.transcript());
  cam_.power_cut();
  const auto build_crc = code_entries(cam_.nand());
  ASSERT_NE(build_crc, new_crc_);
  sweep("NEW.BIN", build_crc, new_crc_, false, false);
  // The chip now runs the second firmware from the copies in the second
  // half of the partitions: the build's goes into the first halves.
  sweep("FIRMWARE.BIN", new_crc_, build_crc, true, true);
#endif
}

// The same on a chip that boots through its bootstrap and boot loader, with
// an update that brings the same two: the bootstrap and the boot loader are
// never rewritten, so a cut at any stage still finds them, and the boot
// loader starts the old or the new HAL and kernel (the cuts inside the HAL,
// the kernel and the table writes; FW_UPDATE_CUT_EVERY=N for every N-th).
TEST_F(FwUpdateCut, OnABootChainChipEveryCutBootsThroughTheChain) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition";
#else
  chain_chip();
  make_new_firmware(true);
  boot();
  ASSERT_TRUE(cam_.booted_by_chain()) << cam_.boot_error();
  cam_.power_cut();
  const auto build_crc = code_entries(cam_.nand());
  sweep("NEW.BIN", build_crc, new_crc_, true, true);
#endif
}

// The same on a chip that keeps a backup kernel beside the kernel: the
// update keeps the backup where the boot loader looks for it (the file lays
// those blocks out as one kernel partition) and writes it after the kernel,
// so every cut boots through the chain; afterwards the table names the new
// kernel in both, and a damaged kernel gives way to the backup.
TEST_F(FwUpdateCut, OnABackupKernelChipTheBackupKeepsWorking) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition";
#else
  chain_chip(true);
  make_new_firmware(true);
  boot();
  ASSERT_TRUE(cam_.booted_by_chain()) << cam_.boot_error();
  cam_.power_cut();
  const auto build_crc = code_entries(cam_.nand());
  sweep("NEW.BIN", build_crc, new_crc_, true, true);
  const std::vector<std::uint8_t> t = boot_table(cam_.nand());
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(rd32(&t[28 * 7]), new_crc_.second) << "the backup kernel is the new kernel";
  // The layout the boot loader reads: the backup's blocks as they were.
  std::uint32_t first = 0, count = 0;
  const std::uint32_t bs = cam_.nand().geometry().page_size * cam_.nand().geometry().pages_per_block;
  dsp::nand_fw_partition(bs, 7, first, count, dsp::backup_kernel_fw_sizes());
  EXPECT_EQ(rd32(&t[4096 + 16 * 7]), first);
  EXPECT_EQ(rd32(&t[4096 + 16 * 7 + 4]), count);
  // The kernel damaged: the backup kernel boots the camcorder.
  dsp::nand_fw_partition(bs, 5, first, count, dsp::backup_kernel_fw_sizes());
  *(cam_.nand().record(first + 2, 0) + 10) ^= 0xff;
  cam_.clear_transcript();
  boot();
  EXPECT_TRUE(cam_.booted_by_chain()) << cam_.boot_error();
  const std::string tr = strip_nul(cam_.transcript());
  EXPECT_NE(tr.find("pri - load_partition() failed!"), std::string::npos) << tr.substr(0, 2000);
  EXPECT_EQ(tr.find("bak - load_partition() failed!"), std::string::npos) << tr.substr(0, 2000);
#endif
}

// ---- an update that changes every partition ----

// A ROMFS with one more file, laid out as the build's: the table in name
// order behind 0x800, each file's data at the next multiple of 2048 bytes.
std::vector<std::uint8_t> romfs_with(const std::vector<std::uint8_t>& rom, const std::string& name,
                                     const std::string& text) {
  struct File {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  std::vector<File> files;
  const std::uint32_t n = rom.size() >= 8 ? rd32(&rom[0]) : 0;
  for (std::uint32_t i = 0; i < n && 0x800 + 128 * (i + 1) <= rom.size(); ++i) {
    const std::uint8_t* e = &rom[0x800 + 128 * i];
    const std::uint32_t off = rd32(e + 116), size = rd32(e + 120);
    if (off + size > rom.size()) return {};
    files.push_back({std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 116)),
                     std::vector<std::uint8_t>(rom.begin() + off, rom.begin() + off + size)});
  }
  files.push_back({name, std::vector<std::uint8_t>(text.begin(), text.end())});
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
  auto up = [](std::size_t v) { return (v + 2047) / 2048 * 2048; };
  std::vector<std::uint8_t> out(up(0x800 + 128 * files.size()), 0xff);
  wr32(&out[0], static_cast<std::uint32_t>(files.size()));
  wr32(&out[4], 0x66fc328au);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::uint8_t* e = &out[0x800 + 128 * i];
    std::memset(e, 0, 128);
    std::memcpy(e, files[i].name.data(), files[i].name.size());
    wr32(e + 116, static_cast<std::uint32_t>(out.size()));
    wr32(e + 120, static_cast<std::uint32_t>(files[i].data.size()));
    wr32(e + 124, 0x2387ab76u);
    out.insert(out.end(), files[i].data.begin(), files[i].data.end());
    out.resize(up(out.size()), 0xff);
  }
  return out;
}

// The CRC-32 words of the table entries of the bootstrap, boot loader,
// HAL, kernel, backup kernel, ROMFS and DSP (0 where the boot's table
// copy has none).
constexpr std::uint32_t kEveryId[] = {0, 2, 3, 5, 7, 9, 10};
std::vector<std::uint32_t> every_entry(sim::NandChip& chip) {
  const std::vector<std::uint8_t> t = boot_table(chip);
  std::vector<std::uint32_t> v;
  for (std::uint32_t id : kEveryId)
    v.push_back(t.empty() || rd32(&t[28 * id + 24]) != 0x8732dfe6u ? 0 : rd32(&t[28 * id]));
  return v;
}

class FwUpdateEvery : public FwUpdateCut {
 protected:
  // A second firmware in which every partition differs from the build's:
  // a longer bootstrap, boot loader, HAL and kernel, a ROMFS with one more
  // file, DSP microcode of another version; new version numbers.
  void make_every_partition_new() {
    const std::vector<std::uint8_t> kernel = read_file(VIREO_KERNEL_PARTITION);
    const std::vector<std::uint8_t> hal = read_file(VIREO_HAL_PARTITION);
    ASSERT_GT(hal.size(), hal_host::kCodeHeadOffset);
    std::vector<std::uint8_t> hal2(hal.begin(), hal.begin() + hal_host::kCodeHeadOffset);
    const std::vector<std::uint8_t> hal_code(hal.begin() + hal_host::kCodeHeadOffset, hal.end());
    const std::vector<std::uint8_t> hal_code2 = padded_code(hal_code, codehead::code_kind::hal, 2048);
    ASSERT_FALSE(hal_code2.empty());
    hal2.insert(hal2.end(), hal_code2.begin(), hal_code2.end());
    const std::vector<std::uint8_t> parts[] = {
        padded_code(read_file(VIREO_BST_PARTITION), codehead::code_kind::bootstrap, 64),
        padded_code(read_file(VIREO_BLD_PARTITION), codehead::code_kind::boot_loader, 4096),
        hal2,
        padded_code(kernel, codehead::code_kind::kernel, 4096),
        romfs_with(read_file(VIREO_ROMFS_PARTITION), "update/second.txt", "the second firmware\n"),
    };
    const char* names[] = {"bst", "bld", "hal", "pri", "rom"};
    std::string args;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < 5; ++i) {
      ASSERT_FALSE(parts[i].empty()) << names[i];
      files.push_back(scratch(std::string(names[i]) + "2.bin"));
      write_file(files.back(), parts[i]);
      args += std::string(" ") + names[i] + "=" + files.back();
    }
    files.push_back(scratch("dsp2.bin"));
    ASSERT_TRUE(sh(std::string(VIREO_MKDSPIMG) + " " + files.back() + " --version 0.2"));
    args += " dsp=" + files.back();
    const std::string fw = scratch("every.bin");
    ASSERT_TRUE(sh(std::string(VIREO_MKFWIMG) +
                   " --version bst=1.4 --version bld=1.4 --version hal=5.2 --version pri=3.1 --version rom=2.1"
                   " --version dsp=0.2 " +
                   fw + args));
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + fw + " ::/EVERY.BIN"));
    const std::vector<std::uint8_t> file = read_file(fw);
    for (std::uint32_t id : kEveryId) {
      // The backup kernel is the kernel's image.
      const std::uint32_t from = id == 7 ? 5 : id;
      new_every_.push_back(rd32(&file[rd32(&file[4 * from])]));
    }
    for (const std::string& f : files) unlink(f.c_str());
    unlink(fw.c_str());
  }

  // The camcorder started through the boot chain as far as its shell: the
  // boot ROM ran a bootstrap (no start by the simulator itself), the boot
  // loader set up the console before the kernel's log, the HAL and the
  // kernel it started came from NAND.
  void expect_booted_by_the_boot_loader(const std::string& what) {
    const std::string t = strip_nul(cam_.transcript());
    EXPECT_TRUE(cam_.booted_by_chain()) << what << ": the simulator started the firmware itself";
    EXPECT_EQ(cam_.boot_error(), "") << what;
    EXPECT_TRUE(cam_.kernel_from_nand() && cam_.hal_from_nand()) << what;
    // The boot loader's console set-up is the first thing on the line,
    // the kernel's start after it.
    EXPECT_EQ(t.find("\x1b[4l\r\n"), 0u) << what << "\n" << t.substr(0, 3000);
    EXPECT_NE(t.find("Kernel command line"), std::string::npos) << what;
  }

  // Cuts the update to EVERY.BIN at 40 of its program operations (every
  // N-th with FW_UPDATE_CUT_EVERY=N): each program of the bootstrap's
  // stage (its copies behind the table, block 0, the table), the first,
  // middle and last programs of every other stage, the rest spread
  // evenly. After each cut the camcorder starts through the boot loader
  // to its shell, and the update run again completes with every new image
  // named by the table.
  void sweep_every(bool backup) {
    const sim::NandChip old_chip = cam_.nand();
    const std::vector<std::uint32_t> old_every = every_entry(cam_.nand());
    boot();
    expect_booted_by_the_boot_loader("before the update");
    const std::uint64_t p0 = cam_.nand().programs();
    const std::size_t from = cam_.transcript().size();
    cam_.type("firmfl prog d:\\EVERY.BIN\r");
    std::vector<std::string> names = {"bst", "bld", "hal", "pri", "rom", "dsp"};
    if (backup) names.insert(names.begin() + 4, "bak");
    std::vector<std::uint64_t> stage;
    for (int i = 0; i < 120000 / 2; ++i) {
      cam_.run_for(2 * sim::kMs);
      const std::string t = strip_nul(cam_.transcript().substr(from));
      if (stage.size() < names.size() &&
          t.find("program " + names[stage.size()] + " to NAND flash") != std::string::npos)
        stage.push_back(cam_.nand().programs() - p0);
      if (t.find("firmware program post-process success") != std::string::npos) break;
    }
    ASSERT_EQ(stage.size(), names.size()) << strip_nul(cam_.transcript().substr(from));
    const std::uint64_t total = cam_.nand().programs() - p0;
    stage.push_back(total);
    cam_.power_cut();
    std::vector<std::uint32_t> want = new_every_;
    if (!backup) want[4] = 0;
    ASSERT_EQ(every_entry(cam_.nand()), want);
    const sim::NandChip done_chip = cam_.nand();

    std::vector<std::uint64_t> cuts;
    for (std::uint64_t c = stage[0] + 1; c <= stage[1]; ++c) cuts.push_back(c);
    for (std::size_t k = 1; k + 1 < stage.size(); ++k)
      for (std::uint64_t c : {stage[k] + 1, (stage[k] + stage[k + 1]) / 2, stage[k + 1] - 1}) cuts.push_back(c);
    cuts.push_back(1);
    const std::size_t fixed = cuts.size();
    for (std::size_t j = 1; cuts.size() < 40; ++j) cuts.push_back(total * j / (40 - fixed + 1));
    if (const char* every = std::getenv("FW_UPDATE_CUT_EVERY")) {
      cuts.clear();
      const std::uint64_t n = std::max<std::uint64_t>(1, std::strtoull(every, nullptr, 10));
      for (std::uint64_t c = 1; c < total; c += n) cuts.push_back(c);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    int olds = 0, news = 0, checked = 0;
    for (const std::uint64_t c : cuts) {
      if (c == 0 || c >= total) continue;
      ++checked;
      const std::string at = "cut at program " + std::to_string(c) + " of " + std::to_string(total);
      cam_.nand() = old_chip;
      boot();
      cam_.nand().cut_power_after(c, static_cast<std::uint32_t>(c));
      cam_.type("firmfl prog d:\\EVERY.BIN\r");
      for (int i = 0; i < 600 && !cam_.nand().power_was_cut(); ++i) cam_.run_for(100 * sim::kMs);
      ASSERT_TRUE(cam_.nand().power_was_cut()) << at;
      cam_.power_cut();
      cam_.nand().cancel_power_cut();
      cam_.nand().power_on();
      cam_.clear_transcript();
      boot();
      if (HasFatalFailure()) {
        ADD_FAILURE() << at;
        return;
      }
      expect_booted_by_the_boot_loader(at);
      const auto now = code_entries(cam_.nand());
      olds += now == std::make_pair(old_every[2], old_every[3]);
      news += now == std::make_pair(new_every_[2], new_every_[3]);
      // The update run again goes through, every partition with it.
      const std::size_t rerun = cam_.transcript().size();
      cmd("firmfl prog d:\\EVERY.BIN", 120000);
      const std::string r = strip_nul(cam_.transcript().substr(rerun));
      EXPECT_NE(r.find("firmware program post-process success"), std::string::npos) << at << "\n" << r;
      EXPECT_EQ(r.find(" failure\n"), std::string::npos) << at << "\n" << r;
      cam_.power_cut();
      EXPECT_EQ(every_entry(cam_.nand()), want) << at;
    }
    std::printf(
        "%s layout: %d cut points over %llu programs (the bootstrap's %llu-%llu, each cut): %d started the old "
        "HAL and kernel, %d the new\n",
        backup ? "backup-kernel" : "default", checked, static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(stage[0] + 1), static_cast<unsigned long long>(stage[1]), olds, news);
    EXPECT_GE(checked, 35);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    cam_.nand() = done_chip;
  }

  std::vector<std::uint32_t> new_every_;
};

// The build's boot chain chip updated to a firmware in which every
// partition differs, cut at 40 points of the update: every start after a
// cut goes through the boot ROM, the bootstrap and the boot loader to the
// shell (a changed bootstrap goes first into the table blocks, where the
// boot ROM finds it when block 0 does not check; a changed boot loader
// into its other copy), and the update run again completes.
TEST_F(FwUpdateEvery, CutsOfAnUpdateOfEveryPartitionBootThroughTheBootLoader) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition";
#else
  chain_chip();
  make_every_partition_new();
  sweep_every(false);
  // The new firmware starts: the second bootstrap and boot loader too.
  cam_.clear_transcript();
  boot();
  expect_booted_by_the_boot_loader("after the update");
  EXPECT_NE(cmd("romfs ls").find("update/second.txt"), std::string::npos);
#endif
}

// The same on a chip that keeps a backup kernel; afterwards, with the
// kernel damaged, the backup kernel (the new kernel too) starts.
TEST_F(FwUpdateEvery, OnABackupKernelChipCutsBootAndTheBackupKernelStandsIn) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition";
#else
  chain_chip(true);
  make_every_partition_new();
  sweep_every(true);
  std::uint32_t first = 0, count = 0;
  const std::uint32_t bs = cam_.nand().geometry().page_size * cam_.nand().geometry().pages_per_block;
  dsp::nand_fw_partition(bs, 5, first, count, dsp::backup_kernel_fw_sizes());
  *(cam_.nand().record(first + 2, 0) + 10) ^= 0xff;
  cam_.clear_transcript();
  boot();
  const std::string t = strip_nul(cam_.transcript());
  EXPECT_NE(t.find("pri - load_partition() failed!"), std::string::npos) << t.substr(0, 3000);
  EXPECT_EQ(t.find("bak - load_partition() failed!"), std::string::npos) << t.substr(0, 3000);
  expect_booted_by_the_boot_loader("the kernel damaged");
  EXPECT_NE(cmd("romfs ls").find("update/second.txt"), std::string::npos);
#endif
}

// Damaged or impossible firmware files: each is refused with its reason
// before anything is written: no block erased, the firmware partitions and
// the storage partitions byte for byte as they were. (Drive A:'s blocks,
// 681-1007, are left out of the comparison: the running camcorder writes
// and erases blocks of A: on its own while idle.)
TEST_F(FwUpdate, DamagedFilesAreRefusedWithAReasonAndTheNandUntouched) {
  const std::vector<std::uint8_t> good = read_file(VIREO_FW_IMAGE);
  ASSERT_GT(good.size(), 4096u);
  auto with_word = [&](std::uint32_t at, std::uint32_t v) {
    std::vector<std::uint8_t> f = good;
    if (f.size() >= at + 4) wr32(f.data() + at, v);
    return f;
  };
  const std::uint32_t size_at = 260;  // partition sizes by id
  std::vector<std::uint8_t> crc_bad = good;
  const std::uint32_t pri_at = rd32(&good[4 * 5]);
  crc_bad[pri_at + 256 + rd32(&good[pri_at + 12]) / 2] ^= 0x40;  // a byte inside the kernel's payload
  const std::vector<std::uint8_t> cut_short(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> one_more = good;  // a byte past the writer's padding
  one_more.push_back(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"RAW0.BIN", with_word(size_at + 4 * 15, 0), "mp-raw partition size is 0"},
      {"STG20.BIN", with_word(size_at + 4 * 16, 0), "mp-stg2 partition size is 0"},
      {"PRF0.BIN", with_word(size_at + 4 * 18, 0), "mp-pref partition size is 0"},
      {"CALBIG.BIN", with_word(size_at + 4 * 19, 0x10000000), "do not fit the NAND"},
      {"NOA.BIN", with_word(size_at + 4 * 16, 0x50e0000), "leave 0 blocks for drive a:"},
      {"G2BIG.BIN", with_word(size_at + 4 * 16, 0x6000000), "do not fit the NAND"},
      {"ABIG.BIN", with_word(size_at + 4 * 17, 0x6000000), "blocks for drive a:"},
      {"ZONE0.BIN", with_word(388 + 4 * 2, 0), "zone limit 0"},
      {"HAL0.BIN", with_word(size_at + 4 * 3, 0), "hal image of"},
      {"BST0.BIN", with_word(size_at + 4 * 0, 0), "move the partition table"},
      {"CRC.BIN", crc_bad, "verifying image crc"},
      {"SHORT.BIN", cut_short, "failed: (can't access firmware file)"},
      {"LONG.BIN", one_more, "the firmware file is longer than its images"},
      {"ORDER.BIN", with_word(128 + 4 * 3, 600), "firmware header is illegal!"},
      {"MAGIC.BIN", with_word(256, 0), "no partition info in firmware!"},
  };
  for (const Case& c : cases) {
    const std::string f = scratch(c.name);
    write_file(f, c.file);
    ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + f + " ::/" + c.name));
    unlink(f.c_str());
  }
  boot();
  for (const Case& c : cases) {
    cam_.clear_transcript();
    const std::vector<std::size_t> before = nand_digest(cam_.nand());
    cmd(std::string("firmfl prog d:\\") + c.name, 120000);
    const std::string t = strip_nul(cam_.transcript());
    EXPECT_NE(t.find(c.why), std::string::npos) << c.name << "\n" << t;
    EXPECT_NE(t.find("firmware refused, nothing programmed"), std::string::npos) << c.name << "\n" << t;
    EXPECT_EQ(t.find("program hal to NAND"), std::string::npos) << c.name;
    const std::vector<std::size_t> after = nand_digest(cam_.nand());
    std::string changed;
    for (std::size_t b = 0; b < after.size(); ++b)
      if (after[b] != before[b] && (b < kStgFirst || b > kStgLast)) changed += " " + std::to_string(b);
    EXPECT_EQ(changed, "") << c.name << ": the NAND changed in these blocks";
  }
  EXPECT_EQ(cmd("ls d:\\").find("NVD_"), std::string::npos) << "nothing backed up for a refused file";
}

// The shell's morph: a damaged, empty or missing file, or a load address
// outside DRAM, is refused with its reason while the firmware runs on; the
// build's firmware file then runs in place of the running firmware (the
// camcorder starts again with the kernel the file carries), and nothing is
// programmed.
TEST_F(FwUpdate, MorphRunsTheFirmwareFileWithoutProgrammingIt) {
#ifdef VIREO_SANITIZE
  GTEST_SKIP() << "the sanitizer build's image has a placeholder kernel: its camcorders run the build's file";
#else
  std::vector<std::uint8_t> crc_bad = read_file(VIREO_FW_IMAGE);
  ASSERT_GT(crc_bad.size(), 4096u);
  const std::uint32_t pri_at = rd32(&crc_bad[4 * 5]);
  crc_bad[pri_at + 256 + rd32(&crc_bad[pri_at + 12]) / 2] ^= 0x40;  // inside the kernel
  const std::string bad = scratch("MORPHBAD.BIN"), empty = scratch("EMPTY.BIN");
  write_file(bad, crc_bad);
  write_file(empty, {});
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + bad +
                 " ::/MORPHBAD.BIN && MTOOLS_SKIP_CHECK=1 mcopy -i " + image_ + " " + empty + " ::/EMPTY.BIN"));
  unlink(bad.c_str());
  unlink(empty.c_str());
  boot();
  struct Case {
    const char* line;
    const char* why;
  };
  const Case refused[] = {
      {"morph d:\\NONE.BIN 0xc0100000", "morph failed: unable to fstat 'd:\\NONE.BIN'!"},
      {"morph d:\\EMPTY.BIN 0xc0100000", "morph failed: 'd:\\EMPTY.BIN' is not a valid image!"},
      {"morph d:\\MORPHBAD.BIN 0xc0100000", "morph failed: 'd:\\MORPHBAD.BIN' is not a valid image!"},
      {"morph d:\\FIRMWARE.BIN 0x1000", "morph failed: 'd:\\FIRMWARE.BIN' is not a valid image!"},
      {"morph d:\\FIRMWARE.BIN", "Usage: morph [file] [address]"},
  };
  const std::vector<std::uint8_t> before = firmware_region();
  for (const Case& c : refused) {
    const std::size_t from = cam_.transcript().size();
    cmd(c.line);
    const std::string t = strip_nul(cam_.transcript().substr(from));
    EXPECT_NE(t.find(c.why), std::string::npos) << c.line << "\n" << t;
    EXPECT_EQ(t.find("Morphing..."), std::string::npos) << c.line;
  }
  EXPECT_FALSE(cam_.kernel_from_morph());

  const std::size_t from = cam_.transcript().size();
  cam_.type("morph d:\\FIRMWARE.BIN 0xc0100000\r");
  sim::RunResult r = sim::RunResult::TimeLimit;
  for (int i = 0; i < 100 && r != sim::RunResult::Reset; ++i) r = cam_.run_for(100 * sim::kMs);
  ASSERT_EQ(r, sim::RunResult::Reset) << strip_nul(cam_.transcript().substr(from));
  EXPECT_NE(strip_nul(cam_.transcript().substr(from)).find("Morphing..."), std::string::npos);
  ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
  EXPECT_TRUE(cam_.kernel_from_morph());
  EXPECT_FALSE(cam_.kernel_from_nand());
  ASSERT_TRUE(cam_.wait_for("a:\\> ", 20 * sim::kSec, from)) << strip_nul(cam_.transcript().substr(from));
  EXPECT_EQ(cam_.boot_error(), "");
  const std::string after_boot = strip_nul(cam_.transcript().substr(from));
  EXPECT_NE(after_boot.find("Kernel command line:"), std::string::npos) << "a second start of the kernel";
  EXPECT_TRUE(firmware_region() == before) << "a morph programs nothing";
#endif
}

}  // namespace
