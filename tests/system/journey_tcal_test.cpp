// The calibration shell's tools, typed at the camcorder's console with a
// card in the slot as a calibration engineer does: `t cal -raw` captures
// raw and YUV pictures of the sensor (the lens cap on) and writes them with
// a text summary beside each photograph (mtools: every file the size the
// summary gives, the photographs decode with djpeg); `t cal -blc` refuses
// odd tiles and a window above 100 % and writes the black level of the
// dark frame per tile; the FPN tool fills, saves and reads its buffers and
// exchanges bad-pixel maps as 1-bit BMP files (ImageMagick's identify; a
// map made on the PC reads back the same bytes and dumps its pixels); the
// exposure, 3A, calibration-manager and vignette options answer, the
// manager's results land in the script folder's cal_out.txt with their
// marks, and the card stays clean (fsck.fat). The YUV picture of a raw
// capture lands as .Y and .UV beside it and is the photograph's picture
// (ffmpeg reads the planes as NV12); `t cal -rawenc` codes the raw file a
// tuning file names, written on the PC, into a JPEG of the tuning file's
// main window whose picture is the raw's scene (djpeg).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using journey::sh;

std::string card_file(const journey::Card& card, const std::string& dir, const std::string& name) {
  const std::string host = dir + "/pc_" + name.substr(name.find_last_of('/') + 1);
  if (!card.copy_out(name, host)) return "<none>";
  return systest::read_file(host);
}

// The number after `key` in text (-1 when it is not there).
long number_after(const std::string& text, const std::string& key, std::size_t from = 0) {
  const std::size_t at = text.find(key, from);
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// A 1-bit BMP as the camcorder writes one: top-down rows padded to 32 bits,
// a set bit (white) a bad pixel, the leftmost pixel in the top bit.
std::string bmp_of(unsigned w, unsigned h, const std::vector<std::pair<unsigned, unsigned>>& bad) {
  const unsigned row = (w + 31) / 32 * 4, image = row * h;
  std::string b(62 + image, '\0');
  auto le32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  le32(2, 62 + image);
  le32(10, 62);
  le32(14, 40);
  le32(18, w);
  le32(22, uint32_t(-int32_t(h)));
  b[26] = 1;
  b[28] = 1;
  le32(34, image);
  b[58] = b[59] = b[60] = char(0xff);
  for (const auto& [x, y] : bad) b[62 + std::size_t(y) * row + x / 8] |= char(0x80 >> (x % 8));
  return b;
}

// A grey picture: w x h samples, row after row.
struct Gray {
  unsigned w = 0, h = 0;
  std::string px;
};

// djpeg's grey picture of a JPEG (PGM), empty when it does not decode.
Gray jpeg_luma(const std::string& jpg) {
  Gray g;
  const std::string pgm = jpg + ".pgm";
  if (!sh("djpeg -grayscale -pnm -outfile " + pgm + " " + jpg)) return g;
  const std::string b = systest::read_file(pgm);
  unsigned maxv = 0;
  int off = 0;
  if (std::sscanf(b.c_str(), "P5 %u %u %u%n", &g.w, &g.h, &maxv, &off) != 3 || maxv != 255) return Gray{};
  g.px = b.substr(std::size_t(off) + 1);
  if (g.px.size() != std::size_t(g.w) * g.h) return Gray{};
  return g;
}

// The planes of a picture in I420 (as ffmpeg writes yuv420p / yuvj420p).
struct Planes {
  Gray y, u, v;
};
Planes i420_of(const std::string& file, unsigned w, unsigned h) {
  Planes p;
  const std::string b = systest::read_file(file);
  const std::size_t ys = std::size_t(w) * h, cs = std::size_t(w / 2) * (h / 2);
  if (b.size() != ys + 2 * cs) return p;
  p.y = {w, h, b.substr(0, ys)};
  p.u = {w / 2, h / 2, b.substr(ys, cs)};
  p.v = {w / 2, h / 2, b.substr(ys + cs, cs)};
  return p;
}

// The mean of each of n upright bands of the picture's middle half of rows.
std::vector<double> bands(const Gray& g, unsigned n) {
  std::vector<double> m(n, 0.0);
  if (g.w < n || g.h < 4) return m;
  for (unsigned k = 0; k < n; ++k) {
    const unsigned x0 = g.w * k / n, x1 = g.w * (k + 1) / n;
    double sum = 0;
    for (unsigned y = g.h / 4; y < g.h * 3 / 4; ++y)
      for (unsigned x = x0; x < x1; ++x) sum += uint8_t(g.px[std::size_t(y) * g.w + x]);
    m[k] = sum / (double(x1 - x0) * (g.h * 3 / 4 - g.h / 4));
  }
  return m;
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / double(v.size());
}

// The text after key up to the end of its line ("" when it is not there).
std::string line_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = text.find_first_of("\r\n", at);
  return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The card path of a camcorder path ("A:\DCIM\100MEDIA\X.Y" -> "/DCIM/100MEDIA/X.Y").
std::string card_path(const std::string& cam) {
  std::string p = cam.size() > 2 && cam[1] == ':' ? cam.substr(2) : cam;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

struct Fixture {
  std::string dir, img;
  Camcorder::Options o;
  bool make() {
    dir = systest::new_dir("vireo_journey_tcal_");
    if (dir.empty()) return false;
    img = dir + "/card.img";
    o.card = img;
    o.home = dir + "/home";
    return sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null") && sh("mkdir -p " + o.home);
  }
};

TEST(TcalJourney, RawCapturesAndTheBlackLevelLandOnTheCard) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "djpeg"}), "");
  Fixture f;
  ASSERT_TRUE(f.make());
  std::string blc_console;
  {
    Camcorder cam(f.o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture dark"));
    cam.run_for(2);
    // The option list, without the one it does not list (other tasks' log
    // lines may come between its lines).
    const std::string list = cam.shell("t cal");
    for (const char* line : {"Usage: t cal [OPTION] VALUE...", "Supported options:", "\t-3a: AAA control",
                             "\t-ae: AE info", "\t-me: Manual exposure", "\t-blc: black level control",
                             "\t-raw: raw capture", "\t-rawenc: raw encode with manual main window width/heigh",
                             "\t-imgtune: imgtune tool", "\t-fpn: FPN tool", "\t-vnc: Vignette tool"})
      EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
    EXPECT_EQ(list.find("-rawext"), std::string::npos) << list;
    EXPECT_NE(cam.shell("t cal -raw 1").find("t cal -raw [mode][frame]: raw caputre"), std::string::npos);

    // Two captures of the fast still: raw and YUV pictures and the photograph.
    std::size_t from = cam.mark();
    cam.shell("t cal -raw 1 2");
    std::string out = cam.since(from);
    std::size_t first = out.find("Dump RAW picture:");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Dump RAW picture:", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("Dump info:"), std::string::npos) << out;
    // Neither hook holds the capture beyond its pictures.
    EXPECT_EQ(out.find("wait flag failed"), std::string::npos) << out;

    // The black level: bad tiles and windows refused, then 4 rows of 6
    // tiles of the still.
    EXPECT_NE(cam.shell("t cal -blc 0 2 7 8").find("BLC: parameter error, tile width and height should be even"),
              std::string::npos);
    EXPECT_NE(cam.shell("t cal -blc 0 1 150").find("BLC: parameter [frame_percent] error, should be none or [0..100]"),
              std::string::npos);
    EXPECT_NE(cam.shell("t cal -blc 0 5").find("BLC: parameter [config] error, should be none or [1..3]"),
              std::string::npos);
    from = cam.mark();
    cam.shell("t cal -blc 1 3 4 6");
    blc_console = cam.since(from);
    EXPECT_NE(blc_console.find("BLC: 6x4 tiles, R:"), std::string::npos) << blc_console;
    EXPECT_NE(blc_console.find("Dump BLC info:"), std::string::npos) << blc_console;

    // A raw capture of a given main window still runs.
    from = cam.mark();
    cam.shell("t cal -rawext 0 1 1920 1080");
    EXPECT_NE(cam.since(from).find("Dump RAW picture:"), std::string::npos) << cam.since(from);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const journey::Card card(f.img);
  const std::string media = "/DCIM/100MEDIA";
  const std::vector<std::string> txt = card.files(media, "TXT");
  ASSERT_EQ(txt.size(), 2u) << ::testing::PrintToString(card.list(media));
  for (const std::string& t : txt) {
    const std::string base = t.substr(0, t.size() - 4);
    const std::string summary = card_file(card, f.dir, media.substr(1) + "/" + t);
    SCOPED_TRACE(base + ": " + summary);
    EXPECT_EQ(summary.rfind("capture mode: 1\n", 0), 0u);
    EXPECT_NE(summary.find("still ae_info: ev:"), std::string::npos);
    // The raw picture: pitch x height bytes of 16-bit samples, the pitch
    // its width's samples rounded up to 32 bytes.
    const long rw = number_after(summary, "RAW: "), rh = number_after(summary, "x", summary.find("RAW: "));
    const long rp = number_after(summary, "pitch ", summary.find("RAW: "));
    ASSERT_GT(rw, 0);
    ASSERT_GT(rh, 0);
    EXPECT_EQ(rp, (rw * 2 + 31) / 32 * 32);
    EXPECT_EQ(long(card_file(card, f.dir, media.substr(1) + "/" + base + ".RAW").size()), rp * rh);
    // The capture's photograph decodes.
    const std::string jpg = f.dir + "/" + base + ".JPG";
    ASSERT_TRUE(card.copy_out(media + "/" + base + ".JPG", jpg));
    EXPECT_TRUE(sh("djpeg -outfile /dev/null " + jpg));
  }
  // The black level beside the next photograph's name: the still's AE line,
  // then four tables of 4 rows of 6 values, the dark frame's level.
  const std::vector<std::string> all = card.list(media);
  std::string blc;
  for (const std::string& n : all)
    if (n.size() > 8 && (n.compare(n.size() - 8, 8, "_BLC.TXT") == 0 || n.compare(n.size() - 8, 8, "_blc.txt") == 0))
      blc = card_file(card, f.dir, media.substr(1) + "/" + n);
  ASSERT_FALSE(blc.empty()) << ::testing::PrintToString(all);
  EXPECT_EQ(blc.rfind("still ae_info: ev:", 0), 0u) << blc;
  const long r = number_after(blc_console, "R:");
  EXPECT_GT(r, 0) << blc_console;
  for (const char* ch : {"\nR:\n", "\nGr:\n", "\nGb:\n", "\nB:\n"}) {
    const std::size_t at = blc.find(ch);
    ASSERT_NE(at, std::string::npos) << ch << blc;
    std::size_t line = at + std::string(ch).size();
    for (int row = 0; row < 4; ++row) {
      const std::size_t end = blc.find('\n', line);
      ASSERT_NE(end, std::string::npos) << blc;
      EXPECT_EQ(end - line, 36u) << ch << " row " << row << "\n" << blc;
      line = end + 1;
    }
  }
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  sh("rm -rf " + f.dir);
}

TEST(TcalJourney, TheFpnExposureManagerAndVignetteToolsAnswerAndWriteTheirFiles) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "identify"}), "");
  Fixture f;
  ASSERT_TRUE(f.make());
  const journey::Card card(f.img);
  unsigned w = 0, h = 0;
  std::string bad;
  {
    Camcorder cam(f.o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    // A buffer filled, saved whole and read back.
    EXPECT_NE(cam.shell("t cal -fpn set 0 255").find("Set FPN buf #0 to 0xFF"), std::string::npos);
    const std::string saved = cam.shell("t cal -fpn save 0 d:\\fpn0.bin");
    const long bytes = number_after(saved, "Write ");
    ASSERT_GT(bytes, 0) << saved;
    const std::string rd = cam.shell("t cal -fpn rd 0 d:\\fpn0.bin");
    EXPECT_EQ(number_after(rd, "Read "), bytes) << rd;
    EXPECT_NE(cam.shell("t cal -fpn rd 0 d:\\none.bin").find("Can't read the file d:\\none.bin"), std::string::npos);
    EXPECT_NE(cam.shell("t cal -fpn dump 0 9 d:\\x.txt").find("t cal -fpn init : re-init FPN to normal condition"),
              std::string::npos);

    // An empty map as a BMP gives the map's size; a map made on the PC with
    // three bad pixels reads in, dumps them and is written back the same.
    cam.shell("t cal -fpn set 0 0");
    cam.shell("t cal -fpn savebmp 0 d:\\blank.bmp");
    cam.run_for(0.5);
    ASSERT_EQ(cam.control("card eject"), "ok");
    const std::string blank = f.dir + "/blank.bmp";
    ASSERT_TRUE(card.copy_out("blank.bmp", blank));
    const std::string id = journey::output_of("identify -format '%w %h %z' " + blank);
    unsigned depth = 0;
    ASSERT_EQ(std::sscanf(id.c_str(), "%u %u %u", &w, &h, &depth), 3) << id;
    EXPECT_EQ(depth, 1u) << id;
    ASSERT_GT(w, 8u);
    ASSERT_GT(h, 8u);
    bad = bmp_of(w, h, {{3, 5}, {w - 9, 7}, {w - 1, h - 1}});
    std::ofstream(f.dir + "/bad.bmp", std::ios::binary) << bad;
    ASSERT_TRUE(card.copy_in(f.dir + "/bad.bmp", "bad.bmp"));
    ASSERT_EQ(cam.control("card insert"), "ok");
    cam.run_for(3);
    EXPECT_NE(cam.shell("t cal -fpn rdbmp 0 d:\\bad.bmp").find("Read BMP File Done"), std::string::npos);
    cam.shell("t cal -fpn dump 0 1 d:\\bad.txt");
    cam.shell("t cal -fpn savebmp 0 d:\\again.bmp");
    const std::string predict = cam.shell("t cal -fpn predict 0");
    EXPECT_NE(predict.find("[FPN APP] predict packed buf#0"), std::string::npos) << predict;
    EXPECT_NE(predict.find("bad pixels num:3 "), std::string::npos) << predict;

    // Exposures: the still record as given, read back by -ae.
    cam.shell("t cal -fpn ae 2300 120 240 0 1024 100 0 1");
    std::string ae = cam.shell("t cal -ae info");
    EXPECT_NE(ae.find("still ae_info: ev:2300 sht: 120 agc: 240 iris:   0 dgain:1024 flash:0"), std::string::npos)
        << ae;
    EXPECT_NE(ae.find("video ae_info: ev:"), std::string::npos) << ae;
    cam.shell("t cal -me 1 50 60 0 512");
    ae = cam.shell("t cal -ae info");
    EXPECT_NE(ae.find("still ae_info: ev:   0 sht:  60 agc:  50 iris:   0 dgain: 512"), std::string::npos) << ae;
    EXPECT_NE(cam.shell("t cal -me 0 1 2").find("t cal -me [mode][agc][shutter][iris][dgain]"), std::string::npos);
    EXPECT_NE(cam.shell("t cal -ae").find("t cal -ae [info] : Display AE info"), std::string::npos);

    // 3A: all off, each alone, on again.
    cam.shell("t cal -3a off");
    std::string a = cam.shell("t cal -3a info");
    EXPECT_NE(a.find("ae :off"), std::string::npos) << a;
    EXPECT_NE(a.find("adj:off"), std::string::npos) << a;
    cam.shell("t cal -3a 1 0 1 1");
    a = cam.shell("t cal -3a info");
    EXPECT_NE(a.find("ae :on"), std::string::npos) << a;
    EXPECT_NE(a.find("awb:off"), std::string::npos) << a;
    EXPECT_NE(a.find("af :on"), std::string::npos) << a;
    cam.shell("t cal -3a on");
    EXPECT_NE(cam.shell("t cal -3a").find("Usage: t cal -3a  [on|off]:\tturn on/off 3A"), std::string::npos);

    // The manager: a status and a refused id into the card's cal_out.txt;
    // another form gets the usage.
    cam.shell("t cal -mgr path d:");
    std::string m = cam.shell("t cal -mgr cmd _print_status 5");
    EXPECT_NE(m.find("Calibration manager ret=0"), std::string::npos) << m;
    EXPECT_NE(m.find("Output string: site5 VIGNETTE status:NG"), std::string::npos) << m;
    m = cam.shell("t cal -mgr cmd _calib_init 40");
    EXPECT_NE(m.find("Calibration manager ret=-1"), std::string::npos) << m;
    m = cam.shell("t cal -mgr list");
    EXPECT_NE(m.find("t cal -mgr cmd [cali_cmd]: calibration cmd i/f (arg num<15)"), std::string::npos) << m;
    EXPECT_EQ(m.find("Calibration manager ret="), std::string::npos) << m;

    // The vignette site of a camcorder never calibrated.
    const std::string vs = cam.shell("t cal -vnc status");
    EXPECT_NE(vs.find("cal_id #5"), std::string::npos) << vs;
    EXPECT_NE(vs.find("\t\toperation #4 = 0x0000"), std::string::npos) << vs;
    const std::string vi = cam.shell("t cal -vnc info");
    EXPECT_NE(vi.find("enable = 0, gain_table_count = 0"), std::string::npos) << vi;
    EXPECT_NE(vi.find("---------- storage #4 ----------"), std::string::npos) << vi;
    EXPECT_NE(vi.find("Addrees of gain tables (R, Ge, Go, B) = (0x"), std::string::npos) << vi;
    EXPECT_NE(cam.shell("t cal -vnc x").find("t cal -vnc status: Print Vignette site status"), std::string::npos);
    EXPECT_NE(cam.shell("t cal -fpn sensor_cal 0").find("Set sensor to calibration mode 0"), std::string::npos);
    cam.shell("t cal -fpn sensor_cal -1");
    cam.run_for(1);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  // The saved buffer: its bytes all 0xff.
  const std::string bin = card_file(card, f.dir, "fpn0.bin");
  ASSERT_FALSE(bin.empty());
  EXPECT_EQ(bin.find_first_not_of('\xff'), std::string::npos);
  // The PC's map back, byte for byte, and its three pixels.
  EXPECT_TRUE(card_file(card, f.dir, "again.bmp") == bad);
  EXPECT_EQ(card_file(card, f.dir, "bad.txt"), "(3, 5)\n(" + std::to_string(w - 9) + ", 7)\n(" + std::to_string(w - 1) +
                                                   ", " + std::to_string(h - 1) + ")\nTotal badpixel = 3\n");
  // The manager's results with their marks: '.' passed, 0xe8 failed.
  EXPECT_EQ(card_file(card, f.dir, "cal_out.txt"),
            ".site5 VIGNETTE status:NG ver:0x00000000, sub-stat:0,0,0,0,0,0,0,0\n\xe8"
            "Bad calib id 40\n");
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  sh("rm -rf " + f.dir);
}

TEST(TcalJourney, TheYuvPictureAndTheRawReencodeAreTheScene) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "fsck.fat", "djpeg", "ffmpeg"}), "");
  Fixture f;
  ASSERT_TRUE(f.make());
  const journey::Card card(f.img);
  std::string raw_path, y_path, uv_path, enc_console, missing_console;
  long rw = 0, rh = 0, yw = 0, yh = 0, yp = 0;
  {
    Camcorder cam(f.o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture bars"));
    cam.run_for(2);
    // One capture of the fast still: raw, YUV and the photograph.
    std::size_t from = cam.mark();
    cam.shell("t cal -raw 1 1");
    const std::string out = cam.since(from);
    raw_path = line_after(out, "Dump RAW picture:");
    y_path = line_after(out, "Dump Y picture:");
    uv_path = line_after(out, "Dump UV picture:");
    ASSERT_FALSE(raw_path.empty()) << out;
    ASSERT_FALSE(y_path.empty()) << out;
    ASSERT_FALSE(uv_path.empty()) << out;
    rw = number_after(out, "RAW info:");
    rh = number_after(out, "x", out.find("RAW info:"));
    yw = number_after(out, "YUV info:");
    yh = number_after(out, "x", out.find("YUV info:"));
    yp = number_after(out, "(", out.find("YUV info:"));
    ASSERT_GT(rw, 0) << out;
    ASSERT_GT(yw, 0) << out;
    EXPECT_EQ(yp, (yw + 31) / 32 * 32) << out;

    // The calibration engineer's tuning file, written on the PC: the
    // still's raw file and a main window of 1280 x 960; a second one names
    // a raw file that is not on the card.
    cam.run_for(1);
    ASSERT_EQ(cam.control("card eject"), "ok");
    const long pitch = (rw * 2 + 31) / 32 * 32;
    auto tuning = [&](const std::string& raw) {
      return "system.tuning_mode IMG_MODE_STILL\nsystem.raw_path " + raw + "\nsystem.raw_width " + std::to_string(rw) +
             "\nsystem.raw_height " + std::to_string(rh) + "\nsystem.raw_pitch " + std::to_string(pitch) +
             "\nsystem.raw_resolution 14\nsystem.raw_bayer 0\nsystem.main_width 1280\n"
             "system.main_height 960\n";
    };
    std::ofstream(f.dir + "/rawenc.txt", std::ios::binary) << tuning(raw_path);
    std::ofstream(f.dir + "/noraw.txt", std::ios::binary) << tuning(raw_path.substr(0, raw_path.size() - 4) + "X.RAW");
    ASSERT_TRUE(card.copy_in(f.dir + "/rawenc.txt", "rawenc.txt"));
    ASSERT_TRUE(card.copy_in(f.dir + "/noraw.txt", "noraw.txt"));
    ASSERT_EQ(cam.control("card insert"), "ok");
    cam.run_for(3);

    // Bad arguments answer the usage line.
    for (const char* bad : {"t cal -rawenc", "t cal -rawenc d:\\rawenc.txt 1"})
      EXPECT_NE(cam.shell(bad).find("t cal -rawenc [filepath] : raw encode flow"), std::string::npos) << bad;
    from = cam.mark();
    cam.shell("t cal -rawenc d:\\noraw.txt");
    missing_console = cam.since(from);
    from = cam.mark();
    cam.shell("t cal -rawenc d:\\rawenc.txt");
    enc_console = cam.since(from);
    cam.run_for(3);
    // The next capture exposes the sensor again.
    from = cam.mark();
    cam.shell("t cal -raw 1 1");
    const std::string again = cam.since(from);
    EXPECT_NE(again.find("Dump RAW picture:"), std::string::npos) << again;
    EXPECT_EQ(again.find("wait flag failed"), std::string::npos) << again;
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  EXPECT_NE(missing_console.find("[Imgtune]RAW path is invalid. Process abort."), std::string::npos) << missing_console;
  EXPECT_EQ(enc_console.find("No raw reprocessing"), std::string::npos) << enc_console;
  EXPECT_EQ(enc_console.find("wait flag failed"), std::string::npos) << enc_console;

  // The capture's YUV picture: pitch x height of luma, half the lines of
  // interleaved chroma; as NV12 it is the photograph's picture.
  const std::string y = f.dir + "/main.y", uv = f.dir + "/main.uv", jpg = f.dir + "/photo.jpg";
  ASSERT_TRUE(card.copy_out(card_path(y_path), y));
  ASSERT_TRUE(card.copy_out(card_path(uv_path), uv));
  EXPECT_EQ(long(systest::read_file(y).size()), yp * yh);
  EXPECT_EQ(long(systest::read_file(uv).size()), yp * yh / 2);
  ASSERT_TRUE(card.copy_out(card_path(raw_path.substr(0, raw_path.size() - 3) + "JPG"), jpg));
  ASSERT_TRUE(sh("cat " + y + " " + uv + " > " + f.dir + "/main.nv12"));
  const std::string wh = std::to_string(yw) + ":" + std::to_string(yh);
  ASSERT_TRUE(sh("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(yp) + "x" + std::to_string(yh) +
                 " -i " + f.dir + "/main.nv12 -vf crop=" + wh + ":0:0 -f rawvideo -pix_fmt yuv420p " + f.dir +
                 "/main.i420"));
  ASSERT_TRUE(sh("ffmpeg -v error -y -i " + jpg + " -f rawvideo -pix_fmt yuvj420p " + f.dir + "/photo.i420"));
  const Planes dump = i420_of(f.dir + "/main.i420", unsigned(yw), unsigned(yh));
  const Planes photo = i420_of(f.dir + "/photo.i420", unsigned(yw), unsigned(yh));
  ASSERT_FALSE(dump.y.px.empty());
  ASSERT_FALSE(photo.y.px.empty()) << "the photograph is not " << yw << "x" << yh;
  const std::vector<double> ly = bands(dump.y, 8), lp = bands(photo.y, 8);
  const std::vector<double> uy = bands(dump.u, 8), up = bands(photo.u, 8);
  const std::vector<double> vy = bands(dump.v, 8), vp = bands(photo.v, 8);
  SCOPED_TRACE("Y " + ::testing::PrintToString(ly) + " vs " + ::testing::PrintToString(lp) + "\nU " +
               ::testing::PrintToString(uy) + " vs " + ::testing::PrintToString(up) + "\nV " +
               ::testing::PrintToString(vy) + " vs " + ::testing::PrintToString(vp));
  double spread = 0, chroma = 0;
  for (unsigned k = 0; k < 8; ++k) {
    EXPECT_NEAR(ly[k], lp[k], 4.0) << k;
    EXPECT_NEAR(uy[k], up[k], 4.0) << k;
    EXPECT_NEAR(vy[k], vp[k], 4.0) << k;
    spread = std::max(spread, std::abs(ly[k] - ly[0]));
    chroma = std::max({chroma, std::abs(uy[k] - 128), std::abs(vy[k] - 128)});
  }
  // The bars: bright and dark bands, coloured.
  EXPECT_GT(spread, 60.0);
  EXPECT_GT(chroma, 30.0);

  // The raw re-encode: a new photograph of the main window, whose picture
  // is the raw's (its luma, without colour: the raw file has none).
  const std::string enc_y = line_after(enc_console, "Dump Y picture:");
  ASSERT_FALSE(enc_y.empty()) << enc_console;
  const std::string enc_jpg = f.dir + "/rawenc.jpg";
  ASSERT_TRUE(card.copy_out(card_path(enc_y.substr(0, enc_y.size() - 1) + "JPG"), enc_jpg))
      << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const Gray enc = jpeg_luma(enc_jpg);
  ASSERT_EQ(enc.w, 1280u);
  ASSERT_EQ(enc.h, 960u);
  const Gray photo_luma = jpeg_luma(jpg);
  const std::vector<double> le = bands(enc, 8), lq = bands(photo_luma, 8);
  SCOPED_TRACE("re-encode " + ::testing::PrintToString(le) + " vs photo " + ::testing::PrintToString(lq));
  EXPECT_NEAR(mean(le), mean(lq), 4.0);
  for (unsigned k = 0; k < 8; ++k) EXPECT_NEAR(le[k], lq[k], 6.0) << k;
  // Its YUV picture beside it: 1280 x 960 of luma.
  const std::string ey = f.dir + "/rawenc.y";
  ASSERT_TRUE(card.copy_out(card_path(enc_y), ey));
  EXPECT_EQ(systest::read_file(ey).size(), 1280u * 960u);
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  sh("rm -rf " + f.dir);
}

}  // namespace
