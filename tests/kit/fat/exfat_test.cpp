// exFAT volumes: made by mkfs.exfat or by the kit's formatter, changed by
// the kit (files, long and UTF-16 names, directories that grow, renames,
// moves, removals, cluster edits, label), then checked with fsck.exfat -n
// and read back after a fresh mount.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

struct XCase {
    const char *id;
    uint64_t bytes;
    uint32_t sector;
    const char *mkfs;  // mkfs.exfat options, or nullptr for the kit's formatter
};
const XCase kXCases[] = {
    {"mkfs_4k_clusters", 64u << 20, 512, "-c 4K"},
    {"mkfs_512_clusters", 32u << 20, 512, "-c 512"},
    {"mkfs_32k_packed_bitmap", 64u << 20, 512, "-c 32K --pack-bitmap -L CARD"},
    {"kit_formatter", 64u << 20, 512, nullptr},
    {"kit_formatter_4096", 64u << 20, 4096, nullptr},
};

class ExFat : public ::testing::TestWithParam<XCase> {};

TEST_P(ExFat, KitWritesFsckExfatClean) {
    require_tools({"mkfs.exfat", "fsck.exfat"});
    const XCase &c = GetParam();
    std::string dir = temp_dir(), img = dir + "/x.img";
    make_image(img, c.bytes);
    if (c.mkfs) {
        Cmd m = run(std::string("mkfs.exfat ") + c.mkfs + " '" + img + "'");
        ASSERT_EQ(m.status, 0) << m.out;
    }
    std::map<std::string, std::vector<uint8_t>> want;
    {
        Kit kit(img, pf_img::Options{c.sector});
        ASSERT_TRUE(kit.ok());
        if (!c.mkfs) {
            ASSERT_EQ(pf_format('A', "EXFAT,label=CAMERA"), 0) << pf_errnum();
        }
        pf_dev_inf dev;
        ASSERT_EQ(pf_getdev('A', &dev), 0) << pf_errnum();
        EXPECT_EQ(dev.fs_type, PF_FMT_EXFAT);
        const uint32_t cs = dev.bytes_per_sector * dev.sectors_per_cluster;
        auto add = [&](const std::string &p, size_t n, uint32_t seed) {
            ASSERT_TRUE(put(p, pattern(n, seed))) << p << " errnum " << pf_errnum();
            want[p] = pattern(n, seed);
        };
        ASSERT_EQ(pf_mkdir("A:\\DCIM"), 0) << pf_errnum();
        ASSERT_EQ(pf_mkdir("A:\\DCIM\\100MEDIA"), 0);
        ASSERT_EQ(pf_mkdir("A:\\Empty folder"), 0);
        for (int i = 0; i < 60; ++i)  // enough entries to grow the directory
            add("A:\\DCIM\\100MEDIA\\Movie recorded on a long day number " + std::to_string(i) + ".mp4",
                i % 7 == 0 ? 3 * cs + 5 : 100 + i, i);
        add("A:\\lower.txt", 10, 100);
        add("A:\\big.bin", 40 * cs + 1, 101);
        add("A:\\to rename.txt", 5, 102);
        add("A:\\to remove.txt", 5, 103);
        ASSERT_EQ(pf_rename("A:\\to rename.txt", "Renamed File.TXT"), 0) << pf_errnum();
        want["A:\\Renamed File.TXT"] = want["A:\\to rename.txt"];
        want.erase("A:\\to rename.txt");
        ASSERT_EQ(pf_move("A:\\lower.txt", "A:\\DCIM\\moved.txt"), 0) << pf_errnum();
        want["A:\\DCIM\\moved.txt"] = want["A:\\lower.txt"];
        want.erase("A:\\lower.txt");
        ASSERT_EQ(pf_remove("A:\\to remove.txt"), 0);
        want.erase("A:\\to remove.txt");
        EXPECT_EQ(pf_mkdir("a:\\dcim"), -1);  // names compare without case
        EXPECT_EQ(pf_errnum(), PF_EEXIST);
        // Cluster edits on exFAT.
        ASSERT_EQ(pf_cinsert("A:\\big.bin", 1, 2), 2) << pf_errnum();
        ASSERT_EQ(pf_cdelete("A:\\big.bin", 1, 2), 2) << pf_errnum();
        ASSERT_EQ(pf_divide("A:\\big.bin", "A:\\big tail.bin", uint64_t(20) * cs, 0), 0) << pf_errnum();
        std::vector<uint8_t> &b = want["A:\\big.bin"];
        want["A:\\big tail.bin"] = std::vector<uint8_t>(b.begin() + 20 * cs, b.end());
        b.resize(20 * cs);
        ASSERT_EQ(pf_combine("A:\\big.bin", "A:\\big tail.bin"), 0) << pf_errnum();
        b.insert(b.end(), want["A:\\big tail.bin"].begin(), want["A:\\big tail.bin"].end());
        want.erase("A:\\big tail.bin");
        ASSERT_EQ(pf_cinsert("A:\\DCIM", 0, 2), 2) << pf_errnum();
        std::u16string w = u"A:\\\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt";
        std::vector<uint16_t> wv(w.begin(), w.end());
        wv.push_back(0);
        pf_file *f = pf_fopen_w(wv.data(), "w");
        ASSERT_NE(f, nullptr);
        pf_fwrite("wide", 1, 4, f);
        pf_fclose(f);
        ASSERT_EQ(pf_setvol('A', "HOLIDAY"), 0) << pf_errnum();
        ASSERT_EQ(pf_unmount('A', 0), 0);
    }
    Cmd k = run("fsck.exfat -n '" + img + "'");
    EXPECT_EQ(k.status, 0) << k.out;
    EXPECT_NE(k.out.find("clean"), std::string::npos) << k.out;
    Cmd l = run("tune.exfat -l '" + img + "'");
    EXPECT_NE(l.out.find("HOLIDAY"), std::string::npos) << l.out;
    Kit kit(img, pf_img::Options{c.sector});
    for (auto &[p, data] : want) {
        std::vector<uint8_t> got;
        ASSERT_TRUE(get(p, &got)) << p << " errnum " << pf_errnum();
        EXPECT_TRUE(got == data) << p;
    }
    auto names = list_w(u"A:\\DCIM\\100MEDIA\\*");
    EXPECT_EQ(names.size(), 60u);
    auto root = list_w(u"A:\\*");
    EXPECT_NE(std::find(root.begin(), root.end(), u"\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt"), root.end());
    pf_vol_info vi;
    ASSERT_EQ(pf_get_volinfo('A', &vi), 0);
    EXPECT_STREQ(vi.label, "HOLIDAY");
    pf_dta d;
    ASSERT_EQ(pf_find_first("A:\\DCIM\\*", PF_ATTR_ALL, &d), 0);
    EXPECT_EQ(d.fs_type, PF_FMT_EXFAT);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExFat, ::testing::ValuesIn(kXCases),
                         [](const auto &i) { return std::string(i.param.id); });

}  // namespace
}  // namespace fat_test
