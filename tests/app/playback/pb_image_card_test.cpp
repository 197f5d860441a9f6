// The photo playback screen's card side on the player rig (a FAT card image
// with JPEGs made by cjpeg, the media database on it): the photo's media
// information read from its headers, and the lock toggling that no key
// reaches, checked in the database and in the card's read-only attributes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/storage/app_dmf.h"
#include "src/init/app_init.h"
#include "src/app/pback/app_pback.h"
#include "src/app/pback/app_pback_fx.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/playback/pb_image.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/wstr.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

std::string tmp(const std::string& name) {
  return std::string(::testing::TempDir()) + "pb_image_card_" + std::to_string(getpid()) + "_" + name;
}

// A cjpeg JPEG of ffmpeg's test picture; "" with the reason in *why.
std::string make_jpeg(const std::string& name, unsigned w, unsigned h, std::string* why) {
  const std::string ppm = tmp(name + ".ppm"), jpg = tmp(name + ".jpg");
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + " -frames:v 1 '" + ppm + "'").c_str()) !=
      0) {
    *why = "ffmpeg (Debian package ffmpeg) failed";
    return "";
  }
  const int rc = std::system(("cjpeg -quality 85 -outfile '" + jpg + "' '" + ppm + "'").c_str());
  std::remove(ppm.c_str());
  if (rc != 0) {
    *why = "cjpeg (Debian package libjpeg-turbo-progs) failed";
    return "";
  }
  return jpg;
}

// The FAT attribute byte of a file on the card (0xff when it cannot be read).
uint8_t attributes(const char16_t* path) {
  FF_STAT st{};
  return ff_fstat(path, &st) == 0 ? uint8_t(st.attr) : 0xff;
}

constexpr uint8_t kReadOnly = 0x01;

TEST(PbImageCard, PhotoMediaInformationComesFromItsHeaders) {
  std::string why;
  const std::string wide = make_jpeg("wide", 1920, 1080, &why);
  ASSERT_FALSE(wide.empty()) << why;
  const std::string big = make_jpeg("big", 2592, 1944, &why);
  ASSERT_FALSE(big.empty()) << why;
  const std::string junk = tmp("junk.jpg");
  if (FILE* f = std::fopen(junk.c_str(), "wb")) {
    std::fputs("this is not a picture at all, only text in a file named like one", f);
    std::fclose(f);
  }
  plyrig::Options o;
  o.files = {
      {wide, "DCIM/100MEDIA/IMAG0001.JPG"}, {big, "DCIM/100MEDIA/IMAG0002.JPG"}, {junk, "DCIM/100MEDIA/IMAG0003.JPG"}};
  o.pipe = false;
  APP_PBACK_MEDIA_INFO a{}, b{}, c{};
  int ra = -9, rb = -9, rc = -9;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    plyrig::display_up();  // the EXIF demultiplexer registered
    ra = app_pback_get_media_info(u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", &a);
    rb = app_pback_get_media_info(u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG", &b);
    rc = app_pback_get_media_info(u"D:\\DCIM\\100MEDIA\\IMAG0003.JPG", &c);
  });
  std::remove(wide.c_str());
  std::remove(big.c_str());
  std::remove(junk.c_str());
  EXPECT_EQ(ra, 0) << plyrig::log();
  EXPECT_EQ(a.type, 2u);
  EXPECT_EQ(a.width, 1920u);
  EXPECT_EQ(a.height, 1080u);
  EXPECT_EQ(rb, 0);
  EXPECT_EQ(b.width, 2592u);
  EXPECT_EQ(b.height, 1944u);
  EXPECT_GT(b.file_size, 0u);
  EXPECT_EQ(rc, -1) << "a file that is no JPEG";
  EXPECT_EQ(c.width, 0u);
}

// The lock of one photo toggles its protection; the lock of all sets every
// photo's protection (the photo that was current was not protected), and
// then clears it again.
TEST(PbImageCard, TheLockTogglesOnePhotoAndThenAllPhotos) {
  std::string why;
  const std::string jpg = make_jpeg("lock", 640, 480, &why);
  ASSERT_FALSE(jpg.empty()) << why;
  plyrig::Options o;
  o.files = {
      {jpg, "DCIM/100MEDIA/IMAG0001.JPG"}, {jpg, "DCIM/100MEDIA/IMAG0002.JPG"}, {jpg, "DCIM/100MEDIA/IMAG0003.JPG"}};
  o.pipe = false;
  const char16_t* const names[3] = {u"D:\\DCIM\\100MEDIA\\IMAG0001.JPG", u"D:\\DCIM\\100MEDIA\\IMAG0002.JPG",
                                    u"D:\\DCIM\\100MEDIA\\IMAG0003.JPG"};
  std::vector<uint32_t> one, all_on, all_off;
  std::vector<uint8_t> ro_on, ro_off;
  plyrig::run(o, [&] {
    app_pipe_reset();
    app_pback_reset();
    app_util_handles.fio_stream = plyrig::stream_id();
    app_record_reset();
    pb_image_reset();
    gsSysStatus.card_wp = 0;
    // The screen started, not ready: the reopen after the lock is refused.
    app_record_get(APP_PB_IMAGE)->gflags |= AFLAGS_INIT | AFLAGS_START;
    wstr_ncpy(sPBImageStatus.filename, names[1], 63);
    ASSERT_EQ(app_dmf_set_cur_file(0, names[1]), 0);
    auto modes = [&] {
      std::vector<uint32_t> m;
      for (const char16_t* n : names) {
        uint32_t v = 9;
        app_dmf_get_file_mode(0, n, &v);
        m.push_back(v & 1u);
      }
      return m;
    };
    PB_Image_Do_Lock(0);
    one = modes();
    PB_Image_Do_Lock(0);  // back
    wstr_ncpy(sPBImageStatus.filename, names[1], 63);
    PB_Image_Do_Lock(1);
    all_on = modes();
    for (const char16_t* n : names) ro_on.push_back(attributes(n) & kReadOnly);
    wstr_ncpy(sPBImageStatus.filename, names[1], 63);
    PB_Image_Do_Lock(1);
    all_off = modes();
    for (const char16_t* n : names) ro_off.push_back(attributes(n) & kReadOnly);
  });
  std::remove(jpg.c_str());
  EXPECT_EQ(one, (std::vector<uint32_t>{0, 1, 0})) << plyrig::log();
  EXPECT_EQ(all_on, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(ro_on, (std::vector<uint8_t>{kReadOnly, kReadOnly, kReadOnly}));
  EXPECT_EQ(all_off, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(ro_off, (std::vector<uint8_t>{0, 0, 0}));
}

// Each photo shape opens with its configuration and display size: 16:9
// 0x1009 at 960 x 540, 3:2 0x302 at 960 x 640, 4:3 0x403 at 960 x 720.
TEST(PbImageCard, EachShapeOpensWithItsConfigurationAndDisplaySize) {
  struct Case {
    unsigned w, h;
    int config;
    uint32_t shown_h;
  } cases[] = {{640, 360, 0x1009, 540}, {600, 400, 0x302, 640}, {640, 480, 0x403, 720}};
  for (const Case& c : cases) {
    std::string why;
    const std::string jpg = make_jpeg("shape", c.w, c.h, &why);
    ASSERT_FALSE(jpg.empty()) << why;
    plyrig::Options o;
    o.files = {{jpg, "DCIM/100MEDIA/IMAG0001.JPG"}};
    o.pipe = false;
    uint32_t w = 0, h = 0;
    plyrig::run(o, [&] {
      app_pipe_reset();
      app_pback_reset();
      app_util_handles.fio_stream = plyrig::stream_id();
      app_record_reset();
      pb_image_reset();
      plyrig::display_up();
      app_record_get(APP_PB_IMAGE)->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
      pback_set_photo_size(0, 0);
      PB_Image_Do_Open_File(0);
      pback_get_photo_size(&w, &h);
    });
    std::remove(jpg.c_str());
    const std::string log = plyrig::log();
    EXPECT_NE(log.find("App_Func_Set_Photo_Config(" + std::to_string(c.config) + ")"), std::string::npos)
        << c.w << "x" << c.h << "\n"
        << log;
    EXPECT_EQ(w, 960u) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.shown_h) << c.w << "x" << c.h;
  }
}

// Lists the skip over unreadable photos cannot leave by another photo: none
// at all, or one file that is no JPEG. The open ends at once with "no
// file" and the record screen's preview.
TEST(PbImageCard, ASkipWithNoOtherPhotoToTryEndsInThePreview) {
  const std::string junk = tmp("lone.jpg");
  if (FILE* f = std::fopen(junk.c_str(), "wb")) {
    std::fputs("only text in a file named like a picture", f);
    std::fclose(f);
  }
  struct Case {
    const char* what;
    std::vector<plyrig::CardFile> files;
  } cases[] = {
      {"no photo", {}},
      {"one file that is no JPEG", {{junk, "DCIM/100MEDIA/IMAG0001.JPG"}}},
  };
  for (const Case& c : cases) {
    plyrig::Options o;
    o.files = c.files;
    o.pipe = false;
    int amount = -9, opened = 0;
    plyrig::run(o, [&] {
      app_pipe_reset();
      app_pback_reset();
      app_util_handles.fio_stream = plyrig::stream_id();
      app_record_reset();
      pb_image_reset();
      plyrig::display_up();  // the EXIF demultiplexer registered
      app_record_get(APP_PB_IMAGE)->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
      amount = app_dmf_get_file_amount(0);
      opened = PB_Image_Do_Open_File(0);
    });
    const std::string log = plyrig::log();
    EXPECT_EQ(amount, int(c.files.size())) << c.what;
    EXPECT_EQ(opened, -1) << c.what;
    EXPECT_NE(log.find("No valid files!!"), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("HXC_GUI_Playback_NoFile(1)"), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("App_Func_Enter_Preview_Mode()"), std::string::npos) << c.what << "\n" << log;
  }
  std::remove(junk.c_str());
}

}  // namespace
