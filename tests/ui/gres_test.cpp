// The resource files built by mkgfxres, read by the loaders from the ROMFS
// and from pack files on a FAT card, and hostile packs refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/ui/gdraw.h"
#include "src/ui/gobj_res.h"
#include "tests/fio/ff_rig.h"
#include "tests/support/ocr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened comes back as an empty vector, not as an error; a caller that
// depends on its bytes has to check for that.
Bytes host_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/gfxres/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian. The pack files' 32-bit fields are read with two of these, the half at the higher
// address shifted up by 16.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Keeps the low 16 bits of v, low byte first. Nothing checks the offset, so at + 1 must lie inside
// the vector.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xffff);
  put16(b, at + 2, v >> 16);
}

std::u16string text(const uint16_t* t) { return t ? std::u16string(reinterpret_cast<const char16_t*>(t)) : u"<none>"; }

// Mode "w" empties an existing file, so writing a name again replaces it whole. The directory has
// to exist already; the tests make it with ff_mkdir first. The function returns void because the
// ASSERT macros need that.
void write_card(const std::string& name, const Bytes& b) {
  const std::string path = "D:\\resource\\" + name;
  FF_FILE* f = ff_fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(ff_fwrite(b.data(), 1, uint32_t(b.size()), f), uint32_t(b.size()));
  ASSERT_EQ(ff_fclose(f), 0);
}

// Sets up drive D afresh. The tests call it before ffrig::boot, whose body then does the file
// work.
void card() {
  ffrig::reset();
  ffrig::add_image('D', ffrig::mkfs("gfxres_card.img", 16, "16"));
}

// Language 0 and the fonts from the ROMFS.
void load_rom() {
  // The reset drops what an earlier test or an earlier load left, so the counts below start from
  // nothing. The strings are loaded before the language is chosen from them.
  gres_reset();
  ASSERT_EQ(gobj_load_fonts_rom(), 2);
  ASSERT_EQ(gobj_load_strings_rom(), 0);
  ASSERT_EQ(gobj_set_language(0), 0);
  ASSERT_EQ(gobj_load_bitmaps_rom(), 1);
}

TEST(GfxResources, RomfsFontsAreInTheLayoutOfTheirFile) {
  card();
  ffrig::boot([] {
    load_rom();
    const GPAGE* p = gres_page_for(56, '0', nullptr);
    ASSERT_NE(p, nullptr);
    // The header, two font records and ten page records take 146 + 96 + 240 = 482 bytes, so this
    // page's data is the first in the file.
    EXPECT_EQ(p->offset, 482u) << "146 + 2 x 48 + 10 x 24";
    // 13 x 2 + 56 x 102 = 26 + 5712 = 5738.
    EXPECT_EQ(p->size, 5738u) << "13 column offsets and 56 rows of 102 bytes";
    EXPECT_EQ(p->stride, 102u);
    EXPECT_EQ(p->height, 56u);
    // Thirteen offsets bound twelve glyphs: each glyph runs from its own offset to the next one,
    // and the last offset is the strip's full width.
    EXPECT_EQ(le16(p->data + 2 * 12), 405u) << "13 column offsets ending at 11 x 35 + 20";
    uint32_t x0 = 0, w = 0;
    ASSERT_TRUE(gres_glyph(p, '5', &x0, &w));
    // The page starts at '/', the character before '0', so '5' is glyph 6 and six cells of 35
    // pixels lie to its left.
    EXPECT_EQ(x0, 6u * 35u);
    EXPECT_EQ(w, 35u);
    // The colon's narrow cell: a time "hh:mm:ss" is 250 pixels wide.
    ASSERT_TRUE(gres_glyph(p, ':', &x0, &w));
    // Glyph 11 is the last: it starts at 385 and is 20 wide, which ends at the strip's 405.
    EXPECT_EQ(x0, 11u * 35u);
    EXPECT_EQ(w, 20u);
    // The 28-row font covers the Latin letters and not "/" of the big one.
    const GPAGE* q = gres_page_for(28, 'A', nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->height, 28u);
    EXPECT_NE(q, p);
  });
}

TEST(GfxResources, StringsFallBackToLanguageZeroAndUnknownCharactersAreSubstituted) {
  card();
  ffrig::boot([] {
    load_rom();
    EXPECT_EQ(text(gres_string(46)), u"Resolution");
    ASSERT_EQ(gobj_set_language(1), 0);
    EXPECT_EQ(text(gres_string(46)), u"Aufl\u00f6sung");
    EXPECT_EQ(text(gres_string(49)), u"HD (720p60)") << "no German text: English";
    // A dynamic slot set in language 0 shows in every language.
    const std::u16string hello = u"Hello";
    ASSERT_EQ(gobj_set_dynamic_string(0, 21, reinterpret_cast<const uint16_t*>(hello.c_str())), 0);
    // Language 1 is still selected here, so the text set for language 0 is found through the
    // fallback.
    EXPECT_EQ(text(gres_string(21)), hello);
    // Its capacity is the placeholder's 30 characters.
    const std::u16string fits(30, u'x'), too_long(31, u'x');
    EXPECT_EQ(gobj_set_dynamic_string(0, 22, reinterpret_cast<const uint16_t*>(fits.c_str())), 0);
    EXPECT_EQ(gobj_set_dynamic_string(0, 23, reinterpret_cast<const uint16_t*>(too_long.c_str())), -1);
    // Too long a text is refused whole, not cut to 30: the slot still holds its placeholder of 30
    // zeros.
    EXPECT_EQ(text(gres_string(23)), std::u16string(30, u'0')) << "the slot is unchanged";
    // The font has no CJK glyphs: the substitute character takes their place.
    gres_set_substitute('?');
    // The text is rewritten in place, so it has to be a writable array with its closing zero.
    uint16_t t[] = {'A', 0x4e00, 'b', 0};
    gres_prepare_text(t, 28);
    EXPECT_EQ(text(t), u"A?b");
  });
}

TEST(GfxResources, ALanguageChangeReleasesTheFontPages) {
  card();
  ffrig::boot([] {
    load_rom();
    uint16_t t[] = {'V', 0x0436, '0', 0};  // Latin, Cyrillic, digit pages
    gres_prepare_text(t, 28);
    // Three characters need two pages only: a page covers a range of characters, and two of these
    // fall into the same one.
    EXPECT_EQ(gres_pages_loaded(), 2u);
    ASSERT_EQ(gobj_set_language(11), 0);
    EXPECT_EQ(gres_pages_loaded(), 0u);
    uint16_t u[] = {'V', 'i', 0};
    gres_prepare_text(u, 28);
    EXPECT_EQ(gres_pages_loaded(), 1u) << "only the page the new text needs";
  });
}

TEST(GfxResources, ABitmapLoadedTwiceStaysInMemoryUntilItsLastRelease) {
  card();
  ffrig::boot([] {
    load_rom();
    // The layout is selected before a bitmap is asked for; the other tests that load bitmaps keep
    // the same order.
    gres_select_layout(0, 0);
    const GBMP* a = gobj_load_one_bmp_rom(0, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->width, 24u);
    EXPECT_EQ(a->height, 24u);
    EXPECT_EQ(gobj_load_one_bmp_rom(0, 1), a) << "read once";
    ASSERT_EQ(gobj_release_bmp(0, 1), 0);
    // Two loads and one release leave one use. Peeking adds none: the next release is enough to
    // drop the bitmap.
    EXPECT_EQ(gobj_peek_bmp(0, 1), a) << "the other object still draws it";
    ASSERT_EQ(gobj_release_bmp(0, 1), 0);
    EXPECT_EQ(gobj_peek_bmp(0, 1), nullptr);
    EXPECT_EQ(gobj_load_one_bmp_rom(0, 379), nullptr) << "no bitmap of that id";
  });
}

TEST(GfxResources, PackFilesOnTheCardGiveTheSameResources) {
  card();
  const Bytes fonts = host_file("fonts.bin"), strings = host_file("strings.bin"), bitmaps = host_file("bitmaps.bin");
  ASSERT_FALSE(fonts.empty());
  ffrig::boot([&] {
    ASSERT_EQ(ff_mkdir("D:\\resource"), 0);
    write_card("fonts.bin", fonts);
    write_card("strings.bin", strings);
    write_card("bitmaps.bin", bitmaps);
    load_rom();
    const GPAGE* rp = gres_page_for(28, 'W', nullptr);
    ASSERT_NE(rp, nullptr);
    // A copy, because the reset that follows drops the loaded pages and rp must not be read after
    // it. The page from the card is compared with these bytes.
    const Bytes rom_page(rp->data, rp->data + rp->size);
    gres_reset();
    ASSERT_EQ(gobj_load_fonts_pack(), 2);
    ASSERT_EQ(gobj_load_strings_pack(), 0);
    ASSERT_EQ(gobj_set_language(1), 0);
    ASSERT_EQ(gobj_load_bitmaps_pack(), 1);
    const GPAGE* pp = gres_page_for(28, 'W', nullptr);
    ASSERT_NE(pp, nullptr);
    EXPECT_TRUE(Bytes(pp->data, pp->data + pp->size) == rom_page);
    EXPECT_EQ(text(gres_string(46)), u"Aufl\u00f6sung");
    EXPECT_EQ(text(gres_string(144)), u"NO FILE");
    gres_select_layout(0, 0);
    const GBMP* b = gobj_load_one_bmp_pack(0, 4);  // the playback screens' delete button
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 60u);
    EXPECT_EQ(b->height, 56u);
  });
}

// One way to damage a pack file. The mutation is a plain function pointer, so the lambdas in the
// table cannot capture; they work on a copy of the good file. The stage tells which call has to
// notice: the loader checks counts and records, while the contents of a page, language or bitmap
// are checked when it is read.
struct Hostile {
  const char* what;
  const char* file;
  void (*mutate)(Bytes&);
  int stage;  // 0 the file's loader refuses, 1 the page, 2 the language, 3 the bitmap
};

// Offsets are written as sums of the file's parts. In fonts.bin 146 + 48 is the second font
// record, 146 + 96 the first page record and 146 + 96 + 24 the second; within a page record the
// data offset is at 12 and the size at 20. So 6000 replaces the first page's size of 5738, and
// page number 40 lies beyond the ten pages. At 482 + 2 x 12 the last column offset, 405, becomes
// 65520.
const Hostile kHostile[] = {
    {"font count 0", "fonts.bin", [](Bytes& b) { put16(b, 132, 0); }, 0},
    {"page count beyond the file", "fonts.bin", [](Bytes& b) { put16(b, 128, 0xffff); }, 0},
    {"font's last page beyond the pages", "fonts.bin", [](Bytes& b) { put16(b, 146 + 48 + 4, 40); }, 0},
    {"page data beyond the file", "fonts.bin", [](Bytes& b) { put32(b, 146 + 96 + 24 + 12, 0x7ffffff0u); }, 0},
    {"page size not its layout", "fonts.bin", [](Bytes& b) { put32(b, 146 + 96 + 20, 6000); }, 0},
    {"truncated fonts", "fonts.bin", [](Bytes& b) { b.resize(300); }, 0},
    {"column offsets past the strip", "fonts.bin", [](Bytes& b) { put16(b, 482 + 2 * 12, 0xfff0); }, 1},
    {"language count 0", "strings.bin", [](Bytes& b) { put16(b, 6, 0); }, 0},
    {"language block beyond the file", "strings.bin", [](Bytes& b) { put32(b, 32 + 4 * 26 + 4, 0x7fffff00u); }, 0},
    {"string offset beyond its data", "strings.bin",
     [](Bytes& b) {
       // The four bytes at 32 + 4 x 26 give the start of language 0's block, which begins with a
       // table of four-byte string offsets. Entry 0 is set to 0 and entry 46, 184 bytes in, to
       // 0x100000. The loader still accepts the file; selecting the language is what fails.
       put32(b, le16(&b[32 + 4 * 26]) | le16(&b[32 + 4 * 26 + 2]) << 16, 0);
       put32(b, (le16(&b[32 + 4 * 26]) | le16(&b[32 + 4 * 26 + 2]) << 16) + 4 * 46, 0x100000);
     },
     2},
    {"truncated strings", "strings.bin", [](Bytes& b) { b.resize(40); }, 0},
    {"bitmap table count 0", "bitmaps.bin", [](Bytes& b) { put16(b, 8, 0); }, 0},
    {"bitmap records beyond the file", "bitmaps.bin", [](Bytes& b) { put16(b, 10, 4000); }, 0},
    {"bitmap beyond the file", "bitmaps.bin", [](Bytes& b) { put32(b, 32 + 16 * 2, 0x7fffff00u); }, 0},
    {"bitmap of width 0", "bitmaps.bin",
     [](Bytes& b) {
       // Bitmap records are 16 bytes each from byte 32 on, so 32 + 16 is the record of bitmap 1,
       // and its first four bytes are the bitmap's place in the file. In the bitmap's own header
       // the width is at byte 2.
       const uint32_t o = le16(&b[32 + 16]) | le16(&b[32 + 16 + 2]) << 16;
       put16(b, o + 2, 0);
     },
     3},
    {"coded length beyond the bitmap", "bitmaps.bin",
     [](Bytes& b) {
       const uint32_t o = le16(&b[32 + 16]) | le16(&b[32 + 16 + 2]) << 16;
       // Byte 12 of the bitmap's header is its coded length; 65536 is far more than the 24 x 24 =
       // 576 pixels of this bitmap could need.
       put32(b, o + 12, 0x10000);
     },
     3},
};

TEST(GfxResources, HostilePacksOnTheCardAreRefused) {
  card();
  const Bytes files[3] = {host_file("fonts.bin"), host_file("strings.bin"), host_file("bitmaps.bin")};
  const char* names[3] = {"fonts.bin", "strings.bin", "bitmaps.bin"};
  ffrig::boot([&] {
    ASSERT_EQ(ff_mkdir("D:\\resource"), 0);
    for (const Hostile& h : kHostile) {
      // All three good files are written again for each row, so the damage of the row before does
      // not decide this one's result.
      for (int i = 0; i < 3; ++i) write_card(names[i], files[i]);
      const int k = std::strcmp(h.file, "fonts.bin") == 0 ? 0 : std::strcmp(h.file, "strings.bin") == 0 ? 1 : 2;
      // Works on a copy: files[k] has to stay good for the rows that follow.
      Bytes bad = files[k];
      h.mutate(bad);
      write_card(h.file, bad);
      // Drops what the previous row loaded; otherwise a page or bitmap still in memory could
      // answer in place of the damaged file.
      gres_reset();
      int rc = 0;
      switch (k) {
        case 0: rc = gobj_load_fonts_pack(); break;
        case 1: rc = gobj_load_strings_pack(); break;
        default: rc = gobj_load_bitmaps_pack(); break;
      }
      // A refused file leaves nothing to read from, so the later stages do not apply.
      if (h.stage == 0) {
        EXPECT_EQ(rc, -1) << h.what;
        continue;
      }
      // For the later stages the loader has to accept the file first, or the refusal below would
      // prove nothing about the check it is meant for.
      ASSERT_GE(rc, 0) << h.what;
      if (h.stage == 1) {
        // Page 0 is the one whose data starts at 482, where the damaged column offset was written.
        EXPECT_EQ(load_one_page_pack(0), -1) << h.what;
      }
      if (h.stage == 2) {
        EXPECT_EQ(gobj_set_language(0), -1) << h.what;
      }
      if (h.stage == 3) {
        gres_select_layout(0, 0);
        EXPECT_EQ(gobj_load_one_bmp_pack(0, 1), nullptr) << h.what;
      }
    }
  });
}

// Coded data that runs past its row or ends early draws nothing outside
// the surface (guard bytes around it stay).
TEST(GfxDraw, BadRunLengthDataStopsInsideTheSurface) {
  // The coded bytes describe a bitmap of 4 x 2. A count byte below 0x80 repeats the next byte
  // count + 1 times: 0x03 0x05 is a whole row of four. So 0x7f asks for 128 pixels in a row of
  // four, and 0x01 gives two pixels before the data ends. 0x83 starts a literal run with more
  // pixels than the two bytes left.
  struct Case {
    const char* what;
    Bytes coded;
    int rc;
  } cases[] = {
      {"a repeat run past the row", {0x7f, 0x05}, -1},
      {"a literal run past the data", {0x83, 1, 2}, -1},
      {"data ends inside a row", {0x01, 0x05}, -1},
      {"good rows", {0x03, 0x05, 0x03, 0x06}, 0},
  };
  for (const Case& c : cases) {
    Bytes b(16 + c.coded.size(), 0);
    b[0] = 0x01;
    b[1] = 8;
    b[2] = 4;  // 4 x 2
    b[4] = 2;
    // The stated length matches the bytes that follow, so gbmp_parse accepts every case, and the
    // bad runs are left for gdraw_bitmap to find.
    put32(b, 12, uint32_t(c.coded.size()));
    std::memcpy(b.data() + 16, c.coded.data(), c.coded.size());
    GBMP bmp{};
    ASSERT_TRUE(gbmp_parse(b.data(), uint32_t(b.size()), &bmp)) << c.what;
    // 64 guard bytes, the 8 x 8 surface, and 64 guard bytes again. The base pointer is set past
    // the first guard.
    Bytes mem(64 + 8 * 8 + 64, 0xAA);
    GSURF s{};
    s.base[0] = mem.data() + 64;
    s.pitch = 8;
    s.width = 8;
    s.height = 8;
    std::memset(s.base[0], 0, 64);
    // The right and bottom edges are included: 0 to 7 covers all eight columns and rows.
    const GRECT clip{0, 0, 7, 7};
    // At (6, 6) the bitmap covers columns 6 to 9 and rows 6 and 7, so half of each row is clipped,
    // which is no error for the good rows. The last visible pixel is byte 7 x 8 + 7 = 63 of the
    // surface; one pixel further would hit the guard.
    EXPECT_EQ(gdraw_bitmap(&s, 6, 6, &bmp, clip), c.rc) << c.what;
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_EQ(mem[i], 0xAA) << c.what;
      ASSERT_EQ(mem[64 + 64 + i], 0xAA) << c.what;
    }
  }
}

}  // namespace

namespace {

// bitmaps.bin back to PNGs: every icon comes back pixel for pixel
// (ImageMagick's compare counts the differing pixels).
TEST(GfxResourceTool, BitmapsConvertBackToTheirSourcePngs) {
  ASSERT_EQ(std::system("command -v compare >/dev/null"), 0) << "needs compare (Debian package imagemagick)";
  const std::string src = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/res";
  const std::string out = std::string(VIREO_BUILD_DIR) + "/gfxres/topng";
  // The directory is emptied first, so a PNG left by an earlier run cannot stand in for one the
  // tool failed to write.
  std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
  const std::string cmd =
      std::string(VIREO_MKGFXRES) + " topng " + VIREO_BUILD_DIR + "/gfxres/bitmaps.bin " + src + "/palette.txt " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const char* icons[] = {"001_record", "347_logo"};
  for (const char* name : icons) {
    // The tool names its files by number alone: "001_record" comes back as 001.png.
    const std::string back = out + "/" + std::string(name).substr(0, 3) + ".png";
    // compare prints the count on its error stream, hence 2>&1; null: discards the difference
    // picture.
    const std::string c = "compare -metric AE '" + src + "/icons/" + name + ".png' '" + back + "' null: 2>&1";
    FILE* p = popen(c.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    // The printed text decides, not the exit status: an error message differs from "0" just as
    // another count does.
    EXPECT_EQ(std::string(buf, n), "0") << name;
  }
}

// The English text of a string id in the resources' source.
std::string english(uint32_t id) {
  std::ifstream in(std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/res/strings/00_english.txt");
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // The id ends at the tab, but may carry a name, as in "45:NAME". std::stoul stops at the first
    // character that is not a digit, so this still reads as 45. Comments, empty lines and lines
    // without a tab are passed over.
    if (!line.empty() && line[0] != '#' && tab != std::string::npos && std::stoul(line.substr(0, tab)) == id)
      return line.substr(tab + 1);
  }
  return "";
}

// The drawn menu buttons, as bitmaps.bin holds them, read by tesseract:
// each carries the text of the menu node it stands for (the tabs, items
// and options of the menu tree; "Photo" buttons 2 and 4 show each other's
// picture), normal and highlighted; the toggles read "On" and "Off".
TEST(GfxResourceTool, DrawnButtonsReadAsTheirMenuTexts) {
  const std::string missing = vtest::ocr_missing();
  ASSERT_TRUE(missing.empty()) << missing;
  const std::string out = std::string(VIREO_BUILD_DIR) + "/gfxres/topng_ocr";
  std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str());
  ASSERT_EQ(std::system((std::string(VIREO_MKGFXRES) + " topng " + VIREO_BUILD_DIR + "/gfxres/bitmaps.bin " +
                         VIREO_SOURCE_DIR + "/gui/demoapp/res/palette.txt " + out)
                            .c_str()),
            0);
  struct Row {
    uint32_t bitmap, string;
    bool highlighted;  // black text on orange, else white on grey
  };
  // Bitmaps 160 and 164 share string 45, one normal and one highlighted, and so do 163 and 167
  // with string 93.
  const Row rows[] = {
      {160, 45, false},    {161, 62, false},    {162, 77, false},  {163, 93, false}, {164, 45, true},
      {167, 93, true},     {278, 46, false},    {279, 54, false},  {280, 55, false}, {282, 57, false},
      {284, 54, true},     {288, 48, false},    {291, 52, false},  {184, 63, false}, {186, 71, false},
      {188, 75, false},    {187, 76, false},    {168, 68, false},  {169, 69, false}, {138, 81, false},
      {142, 85, false},    {152, 89, false},    {264, 94, false},  {266, 98, false}, {268, 126, false},
      {270, 128, false},   {200, 137, false},   {201, 139, false}, {208, 99, false}, {212, 102, false},
      {0x13A, 129, false}, {0x138, 130, false},
  };
  for (const Row& r : rows) {
    char name[16];
    // The file names are decimal: 0x13A is looked for as /314.png.
    std::snprintf(name, sizeof name, "/%03u.png", unsigned(r.bitmap));
    unsigned w = 68, h = 52;
    // Of the rows above, only the two toggles reach 0x138 = 312; they are drawn larger.
    if (r.bitmap >= 0x138) w = 100, h = 80;
    // Leaves out three pixels on each side, so a button of 68 x 52 is read in its inner 62 x 46.
    // The colour passed is that of the text.
    const std::string read =
        vtest::ocr(out + name, 3, 3, int(w) - 6, int(h) - 6, r.highlighted ? "#000000" : "#ffffff");
    EXPECT_TRUE(vtest::ocr_reads(read, english(r.string)))
        << "bitmap " << r.bitmap << " reads \"" << read << "\", not \"" << english(r.string) << "\"";
  }
}

}  // namespace

namespace {

// The output of a shell command and its exit status.
struct ToolRun {
  // The status as pclose gives it, not the bare exit code, so it is only compared with 0; -1 means
  // the command could not be started.
  int status;
  std::string out;
};
ToolRun run(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[256];
  // Reads to the end of the output before pclose waits, so a command that prints more than the
  // pipe holds is not left blocked.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {pclose(p), out};
}

// A missing file reads as an empty string, so the tests check the tool's status before they
// compare its output.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The screens' header of named ids is what the tool makes of the resource
// files now: a name given or changed there reaches the screens only
// through the build's target gui_res_ids.
TEST(GfxResourceTool, TheNamedIdsHeaderIsCurrent) {
  const std::string res = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/res";
  const std::string out = std::string(VIREO_BUILD_DIR) + "/gfxres/gui_res_ids.h";
  // The header is written to the build directory and only compared with the one in the source
  // tree, so running the test changes no source.
  const ToolRun r =
      run(std::string(VIREO_MKGFXRES) + " ids " + out + " " + res + "/drawn.txt " + res + "/icons " + res + "/strings");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(file_text(out) == file_text(std::string(VIREO_SOURCE_DIR) + "/src/ui/gui_res_ids.h"))
      << "src/ui/gui_res_ids.h is not the resource files' names: build the target gui_res_ids";
}

// Names in the resource files leave strings.bin and bitmaps.bin as they
// were: the same files with every ":NAME" taken out give the same bytes.
TEST(GfxResourceTool, NamesLeaveTheResourceFilesUnchanged) {
  const std::string res = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/res";
  const std::string bare = std::string(VIREO_BUILD_DIR) + "/gfxres/unnamed";
  // The buttons' texts are drawn with this font, so it must be the one the build used, or
  // bitmaps.bin would differ for a reason other than the names.
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  // The expression keeps the id, or a range such as 2-5, and drops the colon and name after it:
  // "2:KEY 8 8 plain" becomes "2 8 8 plain". It works on the copy only.
  ASSERT_EQ(std::system(("rm -rf '" + bare + "' && cp -r '" + res + "' '" + bare + "' && sed -i -E " +
                         "'s/^([0-9x]+(-[0-9]+)?):[A-Z0-9_]+/\\1/' '" + bare + "/drawn.txt' '" + bare +
                         "/strings/00_english.txt'")
                            .c_str()),
            0);
  // Makes sure the copy really lost some names; with two equal inputs the comparisons below would
  // hold without showing anything.
  ASSERT_NE(file_text(bare + "/drawn.txt"), file_text(res + "/drawn.txt")) << "the description names no bitmap";
  const std::string tool = VIREO_MKGFXRES;
  const ToolRun s = run(tool + " strings " + bare + "/strings.bin " + bare + "/strings");
  ASSERT_EQ(s.status, 0) << s.out;
  const ToolRun b = run(tool + " bitmaps " + bare + "/bitmaps.bin " + bare + "/palette.txt " + bare + "/icons " + bare +
                        "/drawn.txt " + font + " " + bare + "/strings");
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(file_text(bare + "/strings.bin"), file_text(std::string(VIREO_BUILD_DIR) + "/gfxres/strings.bin"));
  EXPECT_EQ(file_text(bare + "/bitmaps.bin"), file_text(std::string(VIREO_BUILD_DIR) + "/gfxres/bitmaps.bin"));
}

// A name that is not an upper-case identifier, or one name for two ids, is
// refused with the line that gives it.
TEST(GfxResourceTool, BadOrRepeatedNamesAreRefused) {
  const std::string dir = std::string(VIREO_BUILD_DIR) + "/gfxres/badnames";
  // In each case one of the two inputs is bad and the other is well formed, so the message can
  // only come from the bad one.
  struct Case {
    const char* what;
    const char* drawn;    // description lines after the style
    const char* english;  // lines of 00_english.txt
    const char* message;
  };
  const Case cases[] = {
      {"two bitmaps, one name", "2:KEY 8 8 plain @none\n3:KEY 8 8 plain @none\n", "1\tx\n",
       "drawn.txt:3: the name KEY is given twice"},
      {"a lower-case name", "2:key 8 8 plain @none\n", "1\tx\n", "drawn.txt:2: \"key\" is not an upper-case name"},
      {"two strings, one name", "2 8 8 plain @none\n", "1:TEXT\tx\n2:TEXT\ty\n",
       "00_english.txt:2: the name TEXT is given twice"},
      {"an empty name", "2 8 8 plain @none\n", "1:\tx\n", "00_english.txt:1: \"\" is not an upper-case name"},
  };
  for (const Case& c : cases) {
    // Starts each case from empty directories. The icons directory stays empty, but the tool is
    // given it as an argument.
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/icons' '" + dir + "/strings'").c_str());
    std::ofstream(dir + "/drawn.txt") << "style plain 07 01 01 -\n" << c.drawn;
    std::ofstream(dir + "/strings/00_english.txt") << c.english;
    const ToolRun r = run(std::string(VIREO_MKGFXRES) + " ids " + dir + "/ids.h " + dir + "/drawn.txt " + dir +
                          "/icons " + dir + "/strings");
    EXPECT_NE(r.status, 0) << c.what;
    // Searched for inside the output, because the tool may print more around the message, such as
    // the directory before the file name.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
  }
}

}  // namespace
