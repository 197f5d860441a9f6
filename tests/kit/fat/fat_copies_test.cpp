// The two FAT copies of a volume: a card whose first FAT is damaged is read
// from its second and written in both, and copies left unequal by a cut are
// made equal when the volume is mounted again; fsck.fat -n then finds one
// good FAT that holds what was written, and mtools reads every file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/kit/fat/fat_util.h"
#include "tests/support/param_name.h"

namespace fat_test {
namespace {

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Where the FAT copies of an image lie: first sector, sectors per copy.
struct FatPlace {
  uint32_t bps, first, size, bits;
};
FatPlace fat_place(const std::vector<uint8_t>& img) {
  const uint8_t* b = img.data();
  const uint32_t f16 = le16(b + 22);
  return {le16(b + 11), le16(b + 14), f16 ? f16 : le32(b + 36), f16 ? 16u : 32u};
}

struct Damage {
  const char* id;
  int fat;
  uint64_t bytes;
  bool garbage_first;  // the first copy all random bytes
  bool stale_second;   // the second copy behind the first (a cut between them) on a volume left not unmounted
};
const Damage kDamages[] = {
    {"fat16_first_copy_garbage", 16, 24u << 20, true, false},
    {"fat32_first_copy_garbage", 32, 48u << 20, true, false},
    {"fat16_second_copy_stale", 16, 24u << 20, false, true},
    {"fat32_second_copy_stale", 32, 48u << 20, false, true},
};
std::string case_name(const Damage& d) { return d.id; }
VIREO_PARAM_PRINTER(Damage)

class FatCopies : public ::testing::TestWithParam<Damage> {};

TEST_P(FatCopies, WritesKeepOneGoodFatAndEveryFile) {
  require_tools({"mkfs.fat", "fsck.fat", "mcopy"});
  const Damage& d = GetParam();
  const std::string img = temp_dir() + "/copies.img";
  make_image(img, d.bytes);
  ASSERT_EQ(run("mkfs.fat -F " + std::to_string(d.fat) + " '" + img + "'").status, 0);
  const std::vector<uint8_t> old_file = pattern(200000, 3), new_file = pattern(300000, 4);
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    ASSERT_TRUE(put("A:\\OLD.BIN", old_file));
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  std::vector<uint8_t> raw = read_file(img);
  const FatPlace f = fat_place(raw);
  uint8_t* first = raw.data() + uint64_t(f.first) * f.bps;
  uint8_t* second = first + uint64_t(f.size) * f.bps;
  if (d.garbage_first) {
    std::mt19937 g(7);
    for (uint64_t i = 0; i < uint64_t(f.size) * f.bps; ++i) first[i] = static_cast<uint8_t>(g());
  }
  if (d.stale_second) {
    // The second copy as it was before OLD.BIN's chain (zeros past the
    // reserved entries and the root), the clean bit cleared in both.
    std::fill(second + 16, second + uint64_t(f.size) * f.bps, 0);
    for (uint8_t* c : {first, second}) {
      if (f.bits == 16)
        c[3] &= 0x7F;
      else
        c[7] &= 0xF7;
    }
  }
  write_file(img, raw);
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    std::vector<uint8_t> got;
    ASSERT_TRUE(get("A:\\OLD.BIN", &got));
    EXPECT_TRUE(got == old_file) << "the file before the damage";
    ASSERT_TRUE(put("A:\\NEW.BIN", new_file));
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  const Cmd c = fsck(img);
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.find("FATs differ"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find("corrupt"), std::string::npos) << c.out;
  for (const auto& [name, want] : {std::pair{"OLD.BIN", old_file}, std::pair{"NEW.BIN", new_file}}) {
    const std::string out = temp_dir() + "/" + name;
    ASSERT_EQ(mcopy_out(img, 0, std::string("/") + name, out).status, 0) << name;
    EXPECT_TRUE(read_file(out) == want) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, FatCopies, ::testing::ValuesIn(kDamages), vtest::CaseName());

}  // namespace
}  // namespace fat_test
