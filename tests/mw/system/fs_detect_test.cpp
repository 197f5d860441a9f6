// The face-detection plane scaler against a reference that picks the units
// by their column and row numbers, and the detection calls' hand-over.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/mw/system/fs_detect.h"

namespace {

// Fills a source plane whose bytes name their own row and unit, runs FS_Scale_Plane over it, and
// reads back from the output which units were picked. kept_rows and kept_units work out the
// expected picks independently, and the destination is prefilled with one value so that bytes left
// alone can be checked too. The detection test instead registers lambdas through
// fs_detect_set_engines; they record their arguments in globals, which the test then reads back.
constexpr size_t kDst = FS_WORK_PITCH * 260;  // room beyond the work frame to see stray writes
constexpr uint8_t kUntouched = 0xa5;

// A source plane whose every unit (two bytes) tells its row and column.
std::vector<uint8_t> source(uint32_t pitch, uint32_t rows) {
  std::vector<uint8_t> s(size_t(pitch) * rows + 64);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t b = 0; b < pitch; b += 2) {
      const uint32_t unit = b / 2;
      s[size_t(r) * pitch + b] = uint8_t(r);
      // Only the low byte fits: a 960-byte row has 480 units, so unit 256 stores 0 again. The
      // comparisons cast the expected unit the same way.
      s[size_t(r) * pitch + b + 1] = uint8_t(unit);
    }
  return s;
}

// out_bytes is what a scaled row must fill, and dst_pitch is the distance between row starts; the
// bytes between the two must stay untouched.
struct Case {
  const char* name;
  uint16_t pitch, width, rows, gap, hf, vf;
  uint32_t out_bytes, out_rows, dst_pitch;
};

// The source rows kept (modes 3 and 6 reduce four to three).
std::vector<uint32_t> kept_rows(uint32_t rows, uint32_t mode) {
  const uint32_t vf = mode == 3 || mode == 6 ? 3 : 1;
  std::vector<uint32_t> k;
  for (uint32_t i = 0; i < rows; ++i) {
    // Counts the rows still to come, this one included, so the dropped rows depend on the distance
    // to the end. With 8 rows, i = 2 and i = 6 leave 6 and 2, both 2 modulo 4, and are dropped.
    // Row 0 is exempt, which is why a two-row plane keeps both rows.
    const uint32_t r = rows - i;
    if (vf == 3 && i != 0 && r % 4 == 2) continue;
    k.push_back(i);
  }
  return k;
}

// The source units of a row kept across: only the product of the factors
// counts (2 and 6 three to one, 4 nine to four).
std::vector<uint32_t> kept_units(uint32_t width, uint32_t mode) {
  const uint32_t hf = mode == 4 ? 4 : mode == 2 || mode == 6 ? 2 : 1;
  std::vector<uint32_t> u;
  for (uint32_t unit = 0; unit < width / 2; ++unit) {
    if (hf == 1) u.push_back(unit);
    if (hf == 2 && unit % 3 == 0) u.push_back(unit);  // units 0, 3, 6, 9 of 12
    if (hf == 4) {
      // Keeps 0, 2, 4, 6, then 9, 11, 13, 15, and so on: 16 units of every 36. A 720-byte row has
      // 360 units, so 160 remain, or 320 bytes.
      const uint32_t in = unit % 36;  // four runs of four, every other unit, 9 apart
      if (in % 9 < 8 && in % 9 % 2 == 0) u.push_back(unit);
    }
  }
  return u;
}

TEST(FsScalePlane, ModesAgainstTheReferencePicks) {
  const Case cases[] = {
      {"mode 6, 16:9 preview", 960, 960, 240, 0, 2, 3, 320, 180, 320},
      {"mode 6 with a row gap", 832, 816, 240, 48, 2, 3, 272, 180, 320},
      {"mode 4", 736, 720, 240, 0, 4, 1, 320, 240, 320},
      {"mode 4 from 2 x 2", 736, 720, 10, 0, 2, 2, 320, 10, 320},
      {"mode 2", 960, 960, 180, 0, 2, 1, 320, 180, 320},
      {"mode 1", 288, 240, 168, 0, 1, 1, 240, 168, 320},
      {"mode 3", 320, 320, 240, 0, 1, 3, 320, 180, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t src_pitch = c.hf * c.vf == 3 ? 320 : c.pitch;  // mode 3 steps 320 bytes
    std::vector<uint8_t> src = source(src_pitch, c.rows);
    std::vector<uint8_t> dst(kDst, kUntouched);
    const fs_scale_desc d = {0x1009, 0x403, c.pitch, c.width, c.rows, 0, 0, c.gap, c.hf, c.vf};
    EXPECT_EQ(FS_Scale_Plane(src.data(), dst.data(), &d), 0);
    // The helpers take the product of the factors, so 2 x 2 gets the same picks as 4 x 1 and loses
    // no rows.
    const std::vector<uint32_t> rows = kept_rows(c.rows, c.hf * c.vf);
    const std::vector<uint32_t> units = kept_units(c.width, c.hf * c.vf);
    // The reference must first agree with the table's sizes, or the loops below would check the
    // wrong extent.
    ASSERT_EQ(rows.size(), c.out_rows);
    ASSERT_EQ(units.size() * 2, c.out_bytes);
    for (uint32_t o = 0; o < rows.size(); ++o) {
      const uint8_t* row = dst.data() + size_t(o) * c.dst_pitch;
      for (uint32_t k = 0; k < units.size(); ++k) {
        ASSERT_EQ(row[2 * k], uint8_t(rows[o])) << "out row " << o << " unit " << k;
        ASSERT_EQ(row[2 * k + 1], uint8_t(units[k])) << "out row " << o << " unit " << k;
      }
      for (uint32_t b = c.out_bytes; b < c.dst_pitch; ++b) ASSERT_EQ(row[b], kUntouched) << "gap byte " << b;
    }
    for (size_t b = size_t(rows.size()) * c.dst_pitch; b < kDst; ++b) ASSERT_EQ(dst[b], kUntouched) << b;
  }
}

TEST(FsScalePlane, FourToThreeRowCounts) {
  struct Row {
    uint16_t rows;
    std::vector<uint32_t> kept;
  };
  // The first byte of an output row is its source row number, so one byte per row shows the pick.
  // The byte after the last expected row shows that no further row was written.
  for (const Row& r : {Row{8, {0, 1, 3, 4, 5, 7}}, Row{3, {0, 2}}, Row{2, {0, 1}}, Row{1, {0}}}) {
    std::vector<uint8_t> src = source(320, r.rows);
    std::vector<uint8_t> dst(kDst, kUntouched);
    const fs_scale_desc d = {0x403, 0x403, 320, 320, r.rows, 0, 0, 0, 1, 3};
    FS_Scale_Plane(src.data(), dst.data(), &d);
    for (size_t o = 0; o < r.kept.size(); ++o) EXPECT_EQ(dst[o * 320], r.kept[o]) << r.rows << " rows, out " << o;
    EXPECT_EQ(dst[r.kept.size() * 320], kUntouched) << r.rows << " rows";
  }
}

TEST(FsScalePlane, UnsupportedModesAndNoRowsWriteNothing) {
  std::vector<uint8_t> src = source(960, 240);
  // The products are 5, 9, 0 and 12, none of them a supported mode; the call still returns 0.
  for (auto f : {std::pair<uint16_t, uint16_t>{1, 5}, {3, 3}, {0, 1}, {4, 3}}) {
    std::vector<uint8_t> dst(kDst, kUntouched);
    const fs_scale_desc d = {0x1009, 0x403, 960, 960, 240, 0, 0, 0, f.first, f.second};
    EXPECT_EQ(FS_Scale_Plane(src.data(), dst.data(), &d), 0);
    EXPECT_EQ(std::vector<uint8_t>(kDst, kUntouched), dst) << f.first << " x " << f.second;
  }
  std::vector<uint8_t> dst(kDst, kUntouched);
  // A supported mode, 2 x 3, so the zero row count alone must stop the writing.
  const fs_scale_desc none = {0x1009, 0x403, 960, 960, 0, 0, 0, 0, 2, 3};
  EXPECT_EQ(FS_Scale_Plane(src.data(), dst.data(), &none), 0);
  EXPECT_EQ(std::vector<uint8_t>(kDst, kUntouched), dst);
}

// A row width that is not whole groups writes nothing beyond the row.
TEST(FsScalePlane, APartialLastGroupStaysInsideTheRow) {
  std::vector<uint8_t> src(30, 0x11);
  src.resize(64, 0xee);  // beyond the row
  std::vector<uint8_t> dst(kDst, kUntouched);
  // 30 bytes are 15 units, one group of 12 and three units more. A whole second group would also
  // pick units 15, 18 and 21, which lie in the 0xee bytes, and would fill output bytes 10 to 15.
  const fs_scale_desc d = {0x1009, 0x403, 30, 30, 1, 0, 0, 0, 2, 1};
  FS_Scale_Plane(src.data(), dst.data(), &d);
  // Units 0, 3, 6, 9 of the first group and unit 12 of the second (bytes 24-25).
  for (int b = 0; b < 10; ++b) EXPECT_EQ(dst[b], 0x11) << b;
  for (int b = 10; b < 16; ++b) EXPECT_EQ(dst[b], kUntouched) << b;
}

// Globals because the engines are lambdas without captures and can't reach the test's locals.
fs_frame_rec g_frame;
uint32_t g_size, g_addr;
int g_faces, g_smiles;

TEST(FsDetect, CallsReachTheRegisteredEnginesUnchanged) {
  fs_result r{};
  uint32_t out = 0;
  fs_detect_set_engines(nullptr);
  EXPECT_EQ(FS_Face_Detect(fs_frame_rec{320, 240, 1, 2, 0xc0100000u}, &r, &out), 0);  // no engine: nothing
  static const fs_detect_engines engines = {[](fs_frame_rec f, fs_result* res, uint32_t* o) {
                                              g_frame = f;
                                              res->count = 3;
                                              *o = f.addr;
                                              ++g_faces;
                                            },
                                            [](uint32_t size, uint32_t addr, fs_result faces, fs_result* s) {
                                              g_size = size;
                                              g_addr = addr;
                                              s->count = faces.count;
                                              ++g_smiles;
                                            }};
  fs_detect_set_engines(&engines);
  EXPECT_EQ(FS_Face_Detect(fs_frame_rec{320, 240, 1, 2, 0xc0100000u}, &r, &out), 0);
  // Exactly one call arrived, so the earlier one made without engines is not counted.
  EXPECT_EQ(g_faces, 1);
  EXPECT_EQ(g_frame.width, 320);
  EXPECT_EQ(g_frame.word1, 2u);
  EXPECT_EQ(out, 0xc0100000u);
  fs_result s{};
  // r still holds the count of 3 set by the face engine. The smile engine copies it into s, so
  // finding 3 there shows that the faces were handed over.
  EXPECT_EQ(FS_Smile_Detect(320u | 240u << 16, 0xc0100000u, r, &s), 0);
  EXPECT_EQ(g_size, 320u | 240u << 16);
  EXPECT_EQ(s.count, 3);
  // Unregisters the engines so that they don't stay in place for tests that run later in the same
  // process.
  fs_detect_set_engines(nullptr);
}

}  // namespace
