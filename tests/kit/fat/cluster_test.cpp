// Cluster edits checked against a byte-array model of the file: insert,
// delete, divide and combine at the first, a middle and the last cluster and
// over the whole file, and inserts into a directory. After every edit the
// volume passes fsck.fat -n (no lost or cross-linked clusters, free count
// right) and the file reads back as the model says, through the kit and
// through mcopy.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

// Runs every edit in kEdits on every volume in kGeos: one call changes the file through the kit,
// and the same change is made to a vector holding the bytes the file must then have. The expected
// files gather in one map, which is compared twice, first through the mounted kit and then, after
// the unmount, through mcopy next to a run of fsck.fat. Free clusters are read before and after
// the edit. A separate test makes calls that must be refused and checks that the file's data stays
// as it was.
struct Geo {
  const char* id;
  int fat;
  uint64_t bytes;
  uint32_t spc;
};
// The sizes keep the cluster count in the range its FAT type allows. 4 MiB in 2 KiB clusters gives
// at most 2048, under the FAT12 limit of 4084, and 300 MiB in 4 KiB clusters gives about 76800,
// over the 65525 that FAT32 needs.
const Geo kGeos[] = {
    {"fat12_spc4", 12, 4u << 20, 4},
    {"fat16_spc2", 16, 24u << 20, 2},
    {"fat32_spc1", 32, 40u << 20, 1},
    {"fat32_spc8", 32, 300u << 20, 8},
};

enum Op { kInsert, kDelete, kDivide, kCombine, kDirInsert };
// kCombine uses neither number and kDirInsert only b. In a divide, a negative b stands for the
// exact end of the file.
struct Edit {
  const char* id;
  Op op;
  int a;  // cluster index (or offset in clusters for divide)
  int b;  // count (or extra bytes of the offset for divide)
};
// The file has 6 clusters, the last one partly used (L = 6).
const Edit kEdits[] = {
    {"insert_front", kInsert, 0, 2},           {"insert_second", kInsert, 1, 3},
    {"insert_middle", kInsert, 3, 1},          {"insert_before_last", kInsert, 5, 2},
    {"insert_append", kInsert, 6, 2},          {"delete_first", kDelete, 0, 1},
    {"delete_middle", kDelete, 2, 2},          {"delete_last", kDelete, 5, 1},
    {"delete_tail_clamped", kDelete, 4, 9},    {"delete_whole", kDelete, 0, 6},
    {"divide_at_zero", kDivide, 0, 0},         {"divide_first_boundary", kDivide, 1, 0},
    {"divide_mid_unaligned", kDivide, 2, 100}, {"divide_in_last", kDivide, 5, 7},
    {"divide_at_end", kDivide, 6, -1},         {"combine", kCombine, 0, 0},
    {"dir_insert", kDirInsert, 0, 3},
};

using Model = std::vector<int>;  // byte value, -1 = not defined

Model model_of(const std::vector<uint8_t>& d) { return Model(d.begin(), d.end()); }

// A model byte of -1 matches whatever was read, since the content of inserted clusters is not
// defined. Only the first mismatch prints its offset, while bad counts them all. A wrong size ends
// this helper but not the calling test.
void expect_matches(const Model& m, const std::vector<uint8_t>& got, const std::string& what) {
  ASSERT_EQ(got.size(), m.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i] >= 0 && got[i] != m[i] && bad++ == 0) ADD_FAILURE() << what << " differs at byte " << i;
  EXPECT_EQ(bad, 0u) << what;
}

class ClusterEdit : public ::testing::TestWithParam<std::tuple<Geo, Edit>> {};

TEST_P(ClusterEdit, MatchesModelAndPassesFsck) {
  require_tools({"mkfs.fat", "fsck.fat", "mcopy"});
  const auto& [g, e] = GetParam();
  std::string dir = temp_dir(), img = dir + "/v.img";
  make_image(img, g.bytes);
  Cmd m = run("mkfs.fat -F " + std::to_string(g.fat) + " -s " + std::to_string(g.spc) + " '" + img + "'");
  ASSERT_EQ(m.status, 0) << m.out;
  // With 4 sectors per cluster K is 2048 and the file has 10363 bytes: five full clusters and 123
  // bytes in the sixth. The partly used end lets the edits show how the slack is treated.
  const uint32_t K = 512 * g.spc, L = 6;
  const size_t size = (L - 1) * K + 123;
  std::map<std::string, Model> want;
  uint32_t free_delta = 0;  // clusters taken by the edit (modulo 2^32)
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    ASSERT_EQ(pf_mkdir("A:\\Movies"), 0);
    ASSERT_TRUE(put("A:\\Movies\\Clip one.mp4", pattern(size, 1)));
    ASSERT_TRUE(put("A:\\Movies\\Clip two.mp4", pattern(2 * K + 9, 2)));
    pf_dev_inf before, after;
    ASSERT_EQ(pf_getdev('A', &before), 0);
    Model a = model_of(pattern(size, 1)), b = model_of(pattern(2 * K + 9, 2));
    const char *A = "A:\\Movies\\Clip one.mp4", *B = "A:\\Movies\\Clip two.mp4";
    int32_t rc = 0;
    switch (e.op) {
      case kInsert: {
        rc = pf_cinsert(A, e.a, e.b);
        EXPECT_EQ(rc, e.b) << pf_errnum();
        // An append has index 6, and 6 * K lies past the end of the vector, so the prefix is cut
        // to its real length.
        Model n(a.begin(), a.begin() + std::min<size_t>(a.size(), size_t(e.a) * K));
        // Appending turns the slack of the last cluster into file content: the size goes from 5 *
        // K + 123 to 6 * K before the new clusters are added. Inserts further forward leave the
        // short end as it is.
        if (uint32_t(e.a) == L) n.resize(size_t(L) * K, -1);
        n.insert(n.end(), size_t(e.b) * K, -1);
        if (uint32_t(e.a) < L) n.insert(n.end(), a.begin() + size_t(e.a) * K, a.end());
        a = n;
        free_delta = e.b;
        break;
      }
      case kDelete: {
        // The count is clamped to the clusters that remain. delete_tail_clamped asks for 9 from
        // index 4 and must get 2, which leaves 4 * K bytes.
        uint32_t n = std::min<uint32_t>(e.b, L - e.a);
        rc = pf_cdelete(A, e.a, e.b);
        EXPECT_EQ(rc, int32_t(n)) << pf_errnum();
        Model r(a.begin(), a.begin() + std::min<size_t>(a.size(), size_t(e.a) * K));
        if (e.a + n < L) r.insert(r.end(), a.begin() + size_t(e.a + n) * K, a.end());
        a = r;
        free_delta = uint32_t(-int32_t(n));
        break;
      }
      case kDivide: {
        uint64_t off = e.b < 0 ? size : uint64_t(e.a) * K + e.b;
        rc = pf_divide(A, "A:\\Movies\\Second part.mp4", off, 0);
        EXPECT_EQ(rc, 0) << pf_errnum();
        // The second part starts at the cluster boundary at or below the offset, not at the offset
        // itself. For 2 * K + 100, k is 2: the second file gets everything from 2 * K on, and the
        // first keeps 2 * K + 100 bytes.
        size_t k = off / K;
        want["/Movies/Second part.mp4"] = k < L ? Model(a.begin() + k * K, a.end()) : Model();
        // This must follow the copy above, which still needs the bytes past the offset.
        a.resize(off);
        // An unaligned offset leaves both files needing cluster k, so one more is taken. The new
        // name adds none: the directory then holds 9 entries, and even a 512-byte cluster has room
        // for 16.
        free_delta = off % K ? 1 : 0;
        break;
      }
      case kCombine: {
        rc = pf_combine(A, B);
        EXPECT_EQ(rc, 0) << pf_errnum();
        // The second file's clusters are linked behind the first one's, so its data begins at a
        // cluster boundary and the slack before it becomes part of the file. No cluster is taken
        // or freed.
        a.resize(size_t(L) * K, -1);
        a.insert(a.end(), b.begin(), b.end());
        break;
      }
      case kDirInsert: {
        rc = pf_cinsert("A:\\Movies", 0, e.b);
        EXPECT_EQ(rc, e.b) << pf_errnum();
        // Read before the entries are added, because each name takes 4 directory entries and 40 of
        // them overflow the 4 clusters of the 512-byte geometry.
        ASSERT_EQ(pf_getdev('A', &after), 0);
        EXPECT_EQ(before.empty_clusters - after.empty_clusters, uint32_t(e.b));
        free_delta = UINT32_MAX;  // the entries below may grow it further
        // The new space holds entries; "." and ".." stay in front.
        for (int i = 0; i < 40; ++i)
          ASSERT_TRUE(put("A:\\Movies\\entry with a rather long name " + std::to_string(i), {}));
        auto names = list_w(u"A:\\Movies\\*");
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[0], u".");
        EXPECT_EQ(names[1], u"..");
        break;
      }
    }
    if (e.op != kCombine) want["/Movies/Clip two.mp4"] = b;
    want["/Movies/Clip one.mp4"] = a;
    for (auto& [p, mdl] : want) {
      std::vector<uint8_t> got;
      std::string kp = "A:" + p;
      // The map's keys have the form mcopy takes; the kit's paths need backslashes.
      std::replace(kp.begin(), kp.end(), '/', '\\');
      ASSERT_TRUE(get(kp, &got)) << kp;
      expect_matches(mdl, got, kp);
    }
    if (e.op == kCombine) {
      pf_stat st;
      EXPECT_EQ(pf_fstat(B, &st), -1);
    }
    ASSERT_EQ(pf_getdev('A', &after), 0);
    if (free_delta != UINT32_MAX) {
      EXPECT_EQ(before.empty_clusters - after.empty_clusters, free_delta);
    }
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  Cmd f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
  for (auto& [p, mdl] : want) {
    std::string out = dir + "/out";
    // All files are copied to the same path, so the old copy goes first and cannot be mistaken for
    // the next one.
    std::remove(out.c_str());
    Cmd c = mcopy_out(img, 0, p, out);
    ASSERT_EQ(c.status, 0) << c.out;
    expect_matches(mdl, read_file(out), "mcopy " + p);
  }
  // A fresh mount counts the free clusters itself and agrees with FSINFO.
  Kit kit(img);
  pf_dev_inf trusted, counted;
  ASSERT_EQ(pf_getdev('A', &trusted), 0);
  ASSERT_EQ(pf_setupfsi('A', PF_FSI_IGNORE), 0);
  ASSERT_EQ(pf_getdev('A', &counted), 0);
  EXPECT_EQ(trusted.empty_clusters, counted.empty_clusters);
}

INSTANTIATE_TEST_SUITE_P(Edits, ClusterEdit,
                         ::testing::Combine(::testing::ValuesIn(kGeos), ::testing::ValuesIn(kEdits)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).id) + "_" + std::get<1>(info.param).id;
                         });

// Refusals leave the volume as it was.
TEST(ClusterEditRefusal, BadArgumentsChangeNothing) {
  require_tools({"mkfs.fat", "fsck.fat"});
  std::string dir = temp_dir(), img = dir + "/v.img";
  make_image(img, 4u << 20);
  ASSERT_EQ(run("mkfs.fat -F 12 '" + img + "'").status, 0);
  {
    Kit kit(img);
    ASSERT_TRUE(put("A:\\F.BIN", pattern(3000, 3)));
    ASSERT_TRUE(put("A:\\G.BIN", pattern(10, 4)));
    // Even with 512-byte clusters 3000 bytes take only 6, so index 7 is past the append position
    // and index 6 below is past the last cluster, whatever cluster size mkfs.fat chose.
    EXPECT_EQ(pf_cinsert("A:\\F.BIN", 7, 1), -1);
    EXPECT_EQ(pf_errnum(), PF_EINVAL);
    EXPECT_EQ(pf_cdelete("A:\\F.BIN", 6, 1), -1);
    EXPECT_EQ(pf_errnum(), PF_EINVAL);
    EXPECT_EQ(pf_divide("A:\\F.BIN", "A:\\G.BIN", 100, 0), -1);
    EXPECT_EQ(pf_errnum(), PF_EEXIST);
    EXPECT_EQ(pf_divide("A:\\F.BIN", "A:\\H.BIN", 4000, 0), -1);
    EXPECT_EQ(pf_errnum(), PF_EINVAL);
    EXPECT_EQ(pf_combine("A:\\F.BIN", "A:\\F.BIN"), -1);
    EXPECT_EQ(pf_cinsert("A:\\", 0, 1), -1);  // the fixed root cannot grow
    EXPECT_EQ(pf_errnum(), PF_ENOSPC);
    EXPECT_EQ(pf_cinsert("A:\\NONE.BIN", 0, 1), -1);
    EXPECT_EQ(pf_errnum(), PF_ENOENT);
    pf_file* open = pf_fopen("A:\\F.BIN", "r");
    EXPECT_EQ(pf_cdelete("A:\\F.BIN", 0, 1), -1);
    EXPECT_EQ(pf_errnum(), PF_EBUSY);
    pf_fclose(open);
    pf_dev_inf dev;
    ASSERT_EQ(pf_getdev('A', &dev), 0);
    EXPECT_EQ(pf_cinsert("A:\\F.BIN", 1, dev.empty_clusters + 1), -1);
    EXPECT_EQ(pf_errnum(), PF_ENOSPC);
    pf_dev_inf dev2;
    ASSERT_EQ(pf_getdev('A', &dev2), 0);
    EXPECT_EQ(dev.empty_clusters, dev2.empty_clusters);
    std::vector<uint8_t> d;
    ASSERT_TRUE(get("A:\\F.BIN", &d));
    EXPECT_TRUE(d == pattern(3000, 3));
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  Cmd f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
}

}  // namespace
}  // namespace fat_test
