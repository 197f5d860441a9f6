// The movie's thumbnail companion, end to end on a card image: with a
// thumbnail kind set the movie start takes a picture of the movie's first
// pictures and the mux side writes its thumbnail as the movie's THM file
// (a JPEG that exiftool reads, 160 x 120, the first picture at its shape);
// the stop keeps it beside the movie (kind 1) or puts it into the movie's
// thumbnail box and removes it (kind 2, and any thumbnail-movie stop),
// keeping it where the movie has no room for it. Each case is a row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_code.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/rec_movie_rig.h"

using namespace movrig;

namespace {

enum class Fate { kNone, kBeside, kInMovie };

struct ThmCase {
  const char* name;
  uint8_t kind;   // set-up byte B
  uint32_t stop;  // request flags of the stop
  bool avi;       // an AVI movie (else MP4)
  uint32_t box;   // the MP4 muxer's thumbnail box (bytes, 0 none)
  Fate fate;
};

void PrintTo(const ThmCase& c, std::ostream* os) { *os << c.name; }

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The PSNR (dB) of the THM's picture against the movie's first picture at
// thumbnail size: 160 wide at its shape, between black strips (in the
// middle, from an even row: rows 14 to 103 for the 90 of a 16:9 picture).
double psnr_to_first_picture(const std::string& movie, const std::string& thm, uint32_t rows) {
  int rc = 0;
  const std::string pad = std::to_string((120 - rows) / 2 & ~1u);
  const std::string out =
      sh("ffmpeg -v info -nostats -i '" + movie + "' -i '" + thm +
             "' -filter_complex \"[0:v]trim=end_frame=1,scale=160:" + std::to_string(rows) + ",pad=160:120:0:" + pad +
             ",format=gray[a];[1:v]format=gray[b];[a][b]psnr\" -frames:v 1 -f null - 2>&1",
         &rc);
  const size_t at = out.find("average:");
  return rc == 0 && at != std::string::npos ? std::atof(out.c_str() + at + 8) : -1.0;
}

class RecThm : public ::testing::TestWithParam<ThmCase> {};

TEST_P(RecThm, TheCompanionFollowsItsMovie) {
  const ThmCase& tc = GetParam();
  for (const char* tool : {"ffprobe", "ffmpeg", "exiftool", "mcopy", "mdir", "fsck.fat"})
    ASSERT_TRUE(have(tool)) << tool
                            << " is missing (Debian packages ffmpeg, libimage-exiftool-perl, mtools, dosfstools)";
  const std::string ext = tc.avi ? "AVI" : "MP4";
  const Recording r = record(
      std::string("rec_thm_") + tc.name,
      [&](Movie& s, Recording&) {
        int exif_id = -1, edit_id = -1;
        exifmux_reset();
        ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&exif_id)), 0);
        ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_isoedit_desc()), mw_arg_of(&edit_id)), 0);
        if (!tc.avi) {
          ASSERT_EQ(fmt_mp4mux_desc()->func(nullptr, MW_FMT_ISOMUX_THM_SIZE, tc.box), 0);
        }
        const char16_t thm[5] = {u'T', u'H', u'M', 0, 0};
        const rec_file_format_req_t ff{8, static_cast<uint32_t>(exif_id), 1, thm};
        ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s.pipe, mw_arg_of(&ff)), 0);
        const uint32_t st[4] = {8, static_cast<uint32_t>(s.stream_id), 1, static_cast<uint32_t>(s.stream_id)};
        ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s.pipe, mw_arg_of(st)), 0);
        ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_SETUP_BYTE_B, s.pipe, tc.kind), 0);
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_5), 0);
        dly_tsk(3000);
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1 | tc.stop), 0);
        EXPECT_EQ(rec_av_ctx(0)->piv_busy, 0);
      },
      tc.avi ? &fmt_avimux_desc : nullptr, tc.avi ? u"AVI" : u"MP4", tc.avi ? 0x60 : 0x20);
  const std::string tail = r.log.substr(r.log.size() > 6000 ? r.log.size() - 6000 : 0);
  int rc = 0;
  const std::string dir = sh("mdir -b -i '" + r.img + "' ::DCIM/100MEDIA 2>&1", &rc);
  EXPECT_NE(dir.find("IMAG0001." + ext), std::string::npos) << dir;
  const bool beside = dir.find("IMAG0001.THM") != std::string::npos;
  EXPECT_EQ(beside, tc.fate == Fate::kBeside) << dir << tail;
  EXPECT_EQ(dir.find(".JPG"), std::string::npos) << "the thumbnail is no photograph of its own\n" << dir;
  // The movie plays whole whatever became of its thumbnail.
  const std::string err = sh("ffmpeg -v error -xerror -i '" + r.file + "' -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  const std::string movie = read_file(r.file);
  const size_t box = movie.find("\xa9thm");
  std::string jpeg;
  if (tc.fate == Fate::kBeside) {
    jpeg = fstest::scratch(std::string("rec_thm_") + tc.name + ".THM");
    sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/IMAG0001.THM '" + jpeg + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0);
  } else if (tc.fate == Fate::kInMovie) {
    // The box: its header, the tag ".THM" (UTF-16LE), the size, the JPEG.
    ASSERT_NE(box, std::string::npos) << tail;
    EXPECT_EQ(movie.substr(box + 4, 8), std::string(".\0T\0H\0M\0", 8));
    const uint32_t size = (uint8_t(movie[box + 12]) << 24) | (uint8_t(movie[box + 13]) << 16) |
                          (uint8_t(movie[box + 14]) << 8) | uint8_t(movie[box + 15]);
    ASSERT_GT(size, 100u);
    ASSERT_LT(box + 16 + size, movie.size());
    jpeg = fstest::scratch(std::string("rec_thm_") + tc.name + "_box.jpg");
    std::ofstream(jpeg, std::ios::binary) << movie.substr(box + 16, size);
    EXPECT_NE(r.log.find("REC: the thumbnail went into the movie"), std::string::npos) << tail;
  } else {
    EXPECT_EQ(r.log.find("thumbnail_active_h"), std::string::npos) << "no picture was taken\n" << tail;
  }
  if (!jpeg.empty()) {
    const std::string v = sh("exiftool -s3 -MIMEType -ImageWidth -ImageHeight '" + jpeg + "' 2>&1", &rc);
    EXPECT_EQ(v, "image/jpeg\n160\n120\n") << v;
    const double db = psnr_to_first_picture(r.file, jpeg, 90);
    EXPECT_GT(db, 27.0) << "the thumbnail shows the movie's first picture";
    std::printf("[ thumbnail ] %s: %.1f dB to the first picture\n", tc.name, db);
    std::remove(jpeg.c_str());
  }
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
  std::remove(r.file.c_str());
  std::remove(r.img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecThm,
                         ::testing::Values(ThmCase{"NoKind", 0, 0, false, 0x40000, Fate::kNone},
                                           ThmCase{"BesideMp4", 1, 0, false, 0, Fate::kBeside},
                                           ThmCase{"BesideAvi", 1, 0, true, 0, Fate::kBeside},
                                           ThmCase{"IntoTheMovie", 2, 0, false, 0x40000, Fate::kInMovie},
                                           ThmCase{"NoRoomInTheMovie", 2, 0, false, 0, Fate::kBeside},
                                           ThmCase{"AviHasNoRoom", 2, 0, true, 0, Fate::kBeside},
                                           ThmCase{"ThumbnailMovieStop", 1, REC_FLAG_THM_STOP, false, 0x40000,
                                                   Fate::kInMovie}),
                         [](const ::testing::TestParamInfo<ThmCase>& i) { return std::string(i.param.name); });

}  // namespace
