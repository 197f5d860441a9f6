// Mass storage end to end: the class started through the USB component,
// a host that enumerates it and reads and writes its logical units, the
// images checked with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstring>

#include "src/usb/msc_mount.h"
#include "src/usb/usb_mw.h"
#include "tests/fio/sd_rig.h"
#include "tests/usb/usb_rig.h"

namespace {

using usbtest::RamMedium;

// A FAT volume labelled "DV" with a camera folder and one movie, as an
// image in memory.
RamMedium fat_medium(const std::string& name, std::uint32_t kib = 8192) {
  RamMedium m;
  const std::string img = fstest::scratch(name + ".img");
  if (!usbtest::need_tool("mkfs.fat", "dosfstools") || !usbtest::need_tool("mcopy", "mtools")) return m;
  const std::string movie = fstest::scratch(name + "_movie.bin");
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  fstest::write_file(movie, bytes);
  const auto r = fstest::run("rm -f " + img + " && mkfs.fat -C -n DV " + img + " " + std::to_string(kib) +
                             " && mmd -i " + img + " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + img + " " + movie +
                             " ::/DCIM/100MEDIA/MOV_0001.MP4");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string data = fstest::read_file(img);
  m.blocks.assign(data.begin(), data.end());
  return m;
}

std::string md5(const std::string& path) {
  const auto r = fstest::run("md5sum " + path + " | cut -d' ' -f1");
  return r.output;
}

class Msc : public ::testing::Test {
 protected:
  void start(RamMedium* a, RamMedium* g = nullptr, bool g_wp = true) {
    rig.boot(a, g);
    int r = -2;
    rig.job([&] {
      msc_unmount_all();
      if (a) msc_mount(0);
      if (g) {
        msc_set_drive_wp(6, g_wp ? 1 : 0);
        msc_mount(6);
      }
      r = usb_mw_cmd(0xc3001000u, 0, 0);
    });
    ASSERT_EQ(r, 0) << sdtest::log();
  }
  usbtest::Rig rig;
};

TEST_F(Msc, EnumeratesWithTheMassStorageDescriptors) {
  RamMedium a = fat_medium("enum");
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error() << "\n" << sdtest::log();
  const auto& d = rig.host().device();
  const std::vector<std::uint8_t> device = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x56,
                                            0x42, 0x17, 0xa2, 0x00, 0x00, 0x01, 0x02, 0x03, 0x01};
  EXPECT_EQ(d.device, device);
  const std::vector<std::uint8_t> config = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04,
                                            0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00, 0x07, 0x05, 0x01, 0x02,
                                            0x00, 0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};
  EXPECT_EQ(d.config, config);
  ASSERT_EQ(d.other_speed.size(), 32u);
  EXPECT_EQ(d.other_speed[1], 0x07);
  EXPECT_EQ(d.other_speed[22], 0x40) << "full-speed bulk packets of 64 bytes";
  EXPECT_EQ(d.product, "Storage");
  EXPECT_EQ(d.serial, "123456789ABC");
  EXPECT_EQ(d.manufacturer, "");
  EXPECT_EQ(rig.host().max_lun(), 0);
  EXPECT_NE(rig.host().describe().find("bInterfaceClass 8"), std::string::npos) << rig.host().describe();
  // The class driver started when the host selected the configuration.
  EXPECT_EQ(std::count(rig.messages().begin(), rig.messages().end(), 0xe7000202u), 1);
}

TEST_F(Msc, ImageOfLunZeroIsTheVolumeAndWritesComeBack) {
  if (!usbtest::need_tool("fsck.fat", "dosfstools")) return;
  RamMedium a = fat_medium("dump");
  start(&a);
  ASSERT_TRUE(rig.host().attach()) << rig.host().error();
  const std::string img = fstest::scratch("lun0.img");
  ASSERT_TRUE(rig.host().dump_lun(0, img)) << rig.host().error() << sdtest::log();
  auto fsck = fstest::run("fsck.fat -n " + img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  auto dir = fstest::run("mdir -i " + img + " ::/DCIM/100MEDIA");
  EXPECT_EQ(dir.status, 0) << dir.output;
  EXPECT_NE(dir.output.find("MOV_0001 MP4"), std::string::npos) << dir.output;
  auto label = fstest::run("mlabel -i " + img + " -s ::");
  EXPECT_NE(label.output.find("DV"), std::string::npos) << label.output;

  // A file added on the host side goes back by WRITE(10), only the blocks
  // that changed.
  const std::string extra = fstest::scratch("note.txt");
  fstest::write_file(extra, std::string(70000, 'n') + "end\n");
  ASSERT_EQ(fstest::run("mcopy -i " + img + " " + extra + " ::/NOTE.TXT").status, 0);
  const long written = rig.host().write_back(0, img);
  ASSERT_GT(written, 0) << rig.host().error() << sdtest::log();
  EXPECT_LT(written, 400) << "only changed blocks";
  const std::string back = fstest::scratch("medium_after.img");
  fstest::write_file(back, std::string(a.blocks.begin(), a.blocks.end()));
  EXPECT_EQ(md5(back), md5(img));
  auto copy = fstest::run("mtype -i " + back + " ::/NOTE.TXT | md5sum");
  EXPECT_EQ(copy.output, fstest::run("md5sum < " + extra).output);
}

}  // namespace
