// The module record and root configuration: slots by drive letter, real-root
// configuration, configuration checks, unusable media, empty roots.
#include <gtest/gtest.h>

#include <string>

#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/fio/ff_rig.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

int configure(char letter, uint32_t type, const char16_t* dir, const char16_t* file, const char16_t* root = nullptr) {
  const mw_arg block[5] = {a(root), a(u"DCIM"), a(dir), a(file), a(u"thm")};
  MW_DMF_CREATE req{static_cast<uint16_t>(letter), type, 0, a(block)};
  return dmf_dcf_create(&req);
}

TEST(DcfModel, SlotsRootsAndChecks) {
  const std::string img = make_card("model.img", {});
  boot(img, dcfrig::Setup{}, [] {
    // D: is slot 0 with its four roots; only entry 3 marks the real root.
    EXPECT_EQ(G_dcf->letters[0], 'D');
    EXPECT_EQ(G_dcf->configed_root[3], 3);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(G_dcf->configed_root[t], -1);
    for (int t = 0; t < 4; ++t) ASSERT_NE(G_dcf->ctbl[0].root[t], nullptr);
    EXPECT_EQ(n(G_dcf->ctbl[0].root[3]->root_path), "D:\\DCIM");
    EXPECT_EQ(G_dcf->ctbl[0].root[3]->max_idx, dcfu_make_idx(999, 9999));
    // The same letter again reuses its slot; four more letters fill the
    // table, a sixth has no slot.
    EXPECT_EQ(configure('d', 0, u"MEDIA", u"IMAG"), 0);
    EXPECT_EQ(configure('A', 0, u"MEDIA", u"IMAG"), 4);
    EXPECT_EQ(configure('L', 1, u"MEDIA", u"IMAG"), 9);
    EXPECT_EQ(configure('E', 2, u"MEDIA", u"IMAG"), 14);
    EXPECT_EQ(configure('F', 2, u"MEDIA", u"IMAG"), 18);
    EXPECT_EQ(configure('H', 2, u"MEDIA", u"IMAG"), -1);
    // Prefix lengths of the standard kind.
    EXPECT_EQ(configure('A', 1, u"MEDI", u"IMAG"), -1);
    EXPECT_EQ(configure('A', 1, u"MEDIA", u"IMAGE"), -1);
    EXPECT_EQ(configure('A', 4, u"MEDIA", u"IMAG"), -1);
    EXPECT_EQ(configure('A', 1, u"MEDIA", u"IMAG", u"x123456789012345678901234567890123456789012345678901234567890123"),
              -1);
    EXPECT_EQ(configure('A', 1, u"MEDIA", u"SOND", u"CAM"), 5);
    EXPECT_EQ(n(G_dcf->ctbl[1].root[1]->root_path), "A:\\CAM\\DCIM");
    // An empty root: is-first answers 0 for any name; navigation fails.
    const std::u16string any = w("D:\\DCIM\\100MEDIA\\IMAG0001.JPG");
    EXPECT_EQ(cmd(0xbc001016, {3, a(any.c_str())}), 0);
    EXPECT_EQ(nav(0xbc001011, 3), "");
    EXPECT_EQ(cmd(0xbc001036, {3, 1}), 0);  // protect-all of nothing
    // A medium of partition type 7 (or none) is not an active drive.
    ffrig::slots[3].type = 7;
    EXPECT_EQ(count(3), -1);
    ffrig::slots[3].type = 0x0c;
    EXPECT_EQ(count(3), 0);
  });
  EXPECT_NE(log().find("The length of the dir_prefix MEDI is not right"), std::string::npos);
  EXPECT_NE(log().find("The length of the file_prefix IMAGE is not right"), std::string::npos);
  EXPECT_NE(log().find("dmf_dcf_create:Wrong DCF root_type(4)"), std::string::npos);
}

TEST(DcfModel, CopyToAFullDriveWritesNothing) {
  const std::string img = make_card("big.img", {{"DCIM/100MEDIA/IMAG0001.MP4", 3u << 20}}, {}, 64);
  const std::string small = make_card("small.img", {{"FILL.BIN", 32u << 20}}, {}, 34);
  dcfrig::Setup s;
  s.image2 = small;
  boot(img, s, [] {
    const std::u16string mv = w("D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    EXPECT_EQ(cmd(0xbc001022, {3, a(mv.c_str()), a(u"A:")}), -1);
  });
  EXPECT_TRUE(list(small, "DCIM/100MEDIA").empty());
}

}  // namespace
