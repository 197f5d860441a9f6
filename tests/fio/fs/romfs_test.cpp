// The ROMFS partition writer (mkromfs) and the ROMFS reader: the layout the
// writer produces, read back by name, by index and in pieces through NAND
// pages; corrupt partitions refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/fio/fs/romfs.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

// Reads little-endian, taking the highest byte first: bytes 8a 32 fc 66 give 0x66fc328a. The cast
// to uint8_t matters because a signed char of 0x80 or more would sign-extend over the bytes
// already shifted in. The caller must ensure that at + 3 lies inside the string.
uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A resource directory and its partition made by mkromfs.
struct Built {
  std::string dir;
  std::string image;
};

// The directory is wiped first so that files of an earlier run cannot slip into the image. A
// function that returns a value cannot use ASSERT, so a failing mkromfs is recorded by EXPECT and
// the caller still gets the path.
Built make_partition(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  Built b;
  b.dir = fstest::scratch(name + "_dir");
  fstest::run("rm -rf " + b.dir);
  for (const auto& [path, data] : files) {
    const std::string full = b.dir + "/" + path;
    fstest::run("mkdir -p $(dirname " + full + ")");
    fstest::write_file(full, data);
  }
  b.image = fstest::scratch(name + ".rom");
  const auto r = fstest::run(std::string(VIREO_MKROMFS) + " " + b.dir + " " + b.image);
  EXPECT_EQ(r.status, 0) << r.output;
  return b;
}

// The product i * 131 repeats after 256 bytes, so the i >> 9 term is what tells pages apart. With
// seed 1, byte 0 is 7 and byte 2048 is 11, so a read from the wrong page shows up.
std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
  return s;
}

// The sizes cover several pages plus a remainder (11017 bytes), one page plus a remainder, exactly
// one page, and nothing. The reader test takes big.bin as element 1, so its place in this list
// matters.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "alpha"},
    {"big.bin", bytes(5 * 2048 + 777, 1)},
    {"english/bg.jpg", bytes(3000, 2)},
    {"english/deep/x.dat", bytes(2048, 3)},
    {"empty.dat", ""},
};

TEST(Mkromfs, WritesTheLayoutTheReaderExpects) {
  const Built b = make_partition("layout", kFiles);
  const std::string img = fstest::read_file(b.image);
  ASSERT_GE(img.size(), 0x800u + 5 * 128);
  EXPECT_EQ(get32(img, 0), 5u);
  EXPECT_EQ(get32(img, 4), 0x66fc328au);
  // Apart from the count and the magic word, the header page is filled with 0xff up to the entry
  // table at 0x800.
  for (size_t i = 8; i < 0x800; ++i) ASSERT_EQ(static_cast<uint8_t>(img[i]), 0xff) << i;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 5; ++i) {
    // Entries are 128 bytes: the name from 0, the data offset at 0x74, the size at 0x78 and a
    // fixed word at 0x7c. That leaves 116 bytes for the name and its terminator.
    const size_t e = 0x800 + i * 128;
    const std::string name(img.c_str() + e);
    names.push_back(name);
    const uint32_t off = get32(img, e + 0x74), size = get32(img, e + 0x78);
    EXPECT_EQ(get32(img, e + 0x7c), 0x2387ab76u);
    EXPECT_EQ(off % 2048, 0u) << name;
    EXPECT_GE(off, 0x800u + 5 * 128);
    // The sum is taken in 64 bits so that a large offset and size cannot wrap round and pass.
    ASSERT_LE(uint64_t(off) + size, img.size());
    for (const auto& [path, data] : kFiles)
      if (path == name) {
        EXPECT_EQ(img.substr(off, size), data) << name;
      }
  }
  // Entries are ordered by the bytes of the whole path, not as kFiles lists them: empty.dat comes
  // before english/ because 'm' sorts before 'n'. The indexes used in the reader test rest on this
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.bin", "empty.dat", "english/bg.jpg", "english/deep/x.dat"}));
  // A name the entry cannot hold is refused.
  const std::string dir = fstest::scratch("toolong_dir");
  fstest::run("rm -rf " + dir + " && mkdir -p " + dir);
  fstest::write_file(dir + "/" + std::string(120, 'n'), "x");
  EXPECT_NE(fstest::run(std::string(VIREO_MKROMFS) + " " + dir + " " + fstest::scratch("toolong.rom")).status, 0);
}

TEST(RomfsReader, ReadsByNameIndexAndPiece) {
  const Built b = make_partition("reader", kFiles);
  ffrig::reset();
  ffrig::set_romfs(b.image);
  ffrig::boot([&] {
    ASSERT_EQ(romfs_is_ready(), 1);
    EXPECT_EQ(romfs_get_count(), 5);
    EXPECT_EQ(romfs_exists("english/bg.jpg"), 1);
    EXPECT_EQ(romfs_exists("English/bg.jpg"), 0);
    EXPECT_EQ(romfs_exists(nullptr), 0);
    EXPECT_EQ(romfs_lookup("big.bin"), 5 * 2048 + 777);
    EXPECT_EQ(romfs_lookup("nope"), -1);
    const std::string& big = kFiles[1].second;
    // The 16 spare bytes keep their 'q' unless a read runs past its end.
    std::vector<char> buf(big.size() + 16, 'q');
    // Whole file, then pieces: head only, head+body+tail, inside one page.
    EXPECT_EQ(romfs_read_file("big.bin", buf.data(), 0xffffffffu, 0), int(big.size()));
    EXPECT_EQ(std::string(buf.data(), big.size()), big);
    struct Piece {
      uint32_t len, off;
    };
    // The second piece takes 48 bytes from page 0, pages 1 and 2 whole, and 2010 bytes from page
    // 3, 6154 in all. The last one asks for 9999 bytes at 4000 and is cut to the 7017 that remain.
    for (const Piece p : {Piece{100, 5}, Piece{2048 * 3 + 10, 2000}, Piece{2048, 2048}, Piece{9999, 4000}}) {
      std::fill(buf.begin(), buf.end(), 'q');
      const int n = romfs_read_file("big.bin", buf.data(), p.len, p.off);
      const size_t want = std::min<size_t>(p.len, big.size() - p.off);
      EXPECT_EQ(n, int(want)) << p.len << "@" << p.off;
      EXPECT_EQ(std::string(buf.data(), want), big.substr(p.off, want));
      EXPECT_EQ(buf[want], 'q');  // nothing written past the piece
    }
    // Reading at or past the end is not an error and gives 0, while an unknown name or index gives
    // -1.
    EXPECT_EQ(romfs_read_file("big.bin", buf.data(), 10, uint32_t(big.size())), 0);
    EXPECT_EQ(romfs_read_file("big.bin", buf.data(), 10, uint32_t(big.size()) + 5), 0);
    EXPECT_EQ(romfs_read_file("big.bin", buf.data(), 0, 3), 0);
    EXPECT_EQ(romfs_read_file("nope", buf.data(), 10, 0), -1);
    EXPECT_EQ(romfs_read_by_index(5, buf.data(), 10, 0), -1);
    EXPECT_EQ(romfs_get_size_by_index(2), 0);  // empty.dat
    char name[8];
    memset(name, '#', sizeof name);
    // The name is cut to the given length without a terminator: 3 characters of big.bin leave the
    // '#' in name[3] alone. The result is the number of characters copied.
    EXPECT_EQ(romfs_get_name(1, name, 3), 3);
    EXPECT_EQ(std::string(name, 4), "big#");
    EXPECT_EQ(romfs_get_name(0, name, 0), 0);
    EXPECT_EQ(romfs_get_name(0, name, 8), 5);
    EXPECT_EQ(romfs_get_name(9, name, 8), -1);
    romfs_info info{};
    EXPECT_EQ(romfs_get_info(0, &info), 0);
    EXPECT_EQ(std::string(info.volume), "tsr_romfs\n");
    EXPECT_GT(info.total_blocks, 0u);
    EXPECT_EQ(info.block_size, 2048u * 64);
    // The tree: english/ holds deep/ and bg.jpg, newest first.
    ASSERT_NE(romfs_root, nullptr);
    const romfs_node* english = nullptr;
    for (const romfs_node* n = romfs_root->child; n; n = n->next)
      if (n->name && std::string(n->name) == "english") english = n;
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->kind, 0u);
    ASSERT_NE(english->child, nullptr);
    // Nodes are added at the front of their parent's list. The entry for english/bg.jpg comes
    // before english/deep/x.dat, so deep/ is added later and stands first.
    EXPECT_STREQ(english->child->name, "deep");
    EXPECT_STREQ(english->child->next->name, "bg.jpg");
    EXPECT_EQ(english->child->next->kind, 1u);
    EXPECT_EQ(english->parent, romfs_root);
    // The root is its own parent, so a walk upwards has to stop at romfs_root and not at a null
    // pointer.
    EXPECT_EQ(romfs_root->parent, romfs_root);
  });
  EXPECT_NE(ffrig::log().find("ROMFS: initialized"), std::string::npos);
}

TEST(RomfsReader, DuplicateNamesFirstByNameBothInTheTree) {
  Built b = make_partition("dups", {{"a.txt", "first"}, {"b.txt", "second"}});
  std::string img = fstest::read_file(b.image);
  img[0x800 + 128] = 'a';  // the second entry becomes a.txt too
  fstest::write_file(b.image, img);
  ffrig::reset();
  ffrig::set_romfs(b.image);
  ffrig::boot([&] {
    ASSERT_EQ(romfs_is_ready(), 1);
    char buf[8] = {};
    EXPECT_EQ(romfs_read_file("a.txt", buf, 8, 0), 5);
    EXPECT_STREQ(buf, "first");
    ASSERT_NE(romfs_root->child, nullptr);
    // Entry 1 was added last and heads the list, yet the read by name above found entry 0.
    EXPECT_EQ(romfs_root->child->index, 1);
    EXPECT_EQ(romfs_root->child->next->index, 0);
  });
}

struct Corrupt {
  const char* name;
  void (*apply)(std::string& img);
};

class RomfsCorrupt : public testing::TestWithParam<Corrupt> {};

TEST_P(RomfsCorrupt, IsRefusedCleanly) {
  const Built b = make_partition(std::string("corrupt_") + GetParam().name, kFiles);
  std::string img = fstest::read_file(b.image);
  // The damage is done to a good image just made by mkromfs, so a refusal can come from nothing
  // but that one change.
  GetParam().apply(img);
  fstest::write_file(b.image, img);
  ffrig::reset();
  ffrig::set_romfs(b.image);
  ffrig::boot([&] {
    EXPECT_EQ(romfs_is_ready(), 0);
    EXPECT_EQ(romfs_get_count(), 0);
    EXPECT_EQ(romfs_exists("a.txt"), 0);
    char buf[8];
    EXPECT_EQ(romfs_read_file("a.txt", buf, 8, 0), -1);
    romfs_info info{};
    romfs_get_info(0, &info);
    EXPECT_EQ(info.total_blocks, 0u);
    EXPECT_EQ(romfs_root, nullptr);
    EXPECT_EQ(ff_fopen("Z:\\a.txt", "r"), nullptr);
    FF_DTA* d = new FF_DTA;
    EXPECT_LT(ff_fsfirst("Z:\\*", 0x7f, d), 0);
    delete d;
  });
  EXPECT_NE(ffrig::log().find("ROMFS: failed to initialize!"), std::string::npos);
}

// Each case breaks one thing the reader has to check before using the table. SizePastTheEnd aims
// at 32-bit wrap: an offset of 0x1000 plus 0xfffffff0 would come out as 0xff0 and look in range.
// UnterminatedName fills all 116 name bytes, so the text runs straight into the offset word.
// Truncated keeps a good count and magic word but ends at 0x400, before the entries begin.
INSTANTIATE_TEST_SUITE_P(
    Partitions, RomfsCorrupt,
    testing::Values(Corrupt{"BadMagic", [](std::string& s) { put32(s, 4, 0x66fc328b); }},
                    Corrupt{"EntryPastTheEnd", [](std::string& s) { put32(s, 0x800 + 0x74, 0x7fff0000); }},
                    Corrupt{"SizePastTheEnd", [](std::string& s) { put32(s, 0x800 + 128 + 0x78, 0xfffffff0); }},
                    Corrupt{"CountBeyondThePartition", [](std::string& s) { put32(s, 0, 0x00ffffff); }},
                    Corrupt{"UnterminatedName", [](std::string& s) { memset(&s[0x800], 'n', 116); }},
                    Corrupt{"Truncated", [](std::string& s) { s.resize(0x400); }}),
    [](const testing::TestParamInfo<Corrupt>& i) { return std::string(i.param.name); });

}  // namespace
