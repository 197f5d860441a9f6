// The ISO demuxer's module: init once, its settings, the extension check
// (MP4, MOV and 3GP in any case), the kind, the maker-note box command
// (0 on success), and five assigned-GOP entries that a foreign file is
// parsed with (a sixth refused).
#include <gtest/gtest.h>

#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "tests/iav/iav_rig.h"

namespace {

TEST(IsoDemuxModule, SettingsCommandsAndAssignedGops) {
  iavrig::run({}, [] {
    ASSERT_EQ(fmt_isodemux_init(), 0);
    EXPECT_EQ(fmt_isodemux_init(), -1);  // "was inited before"
    EXPECT_EQ(fmt_isodemux_get(nullptr, MW_FMT_MAX_CONTEXTS, nullptr), 64);
    EXPECT_EQ(fmt_isodemux_set(nullptr, MW_FMT_MAX_CONTEXTS, 8), 0);
    EXPECT_EQ(fmt_isodemux_get(nullptr, MW_FMT_MAX_CONTEXTS, nullptr), 8);
    uint32_t v = 0;
    EXPECT_EQ(fmt_isodemux_get(nullptr, MW_FMT_ISO_WIDE_1440, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(fmt_isodemux_set(nullptr, MW_FMT_ISO_THM_SEARCH_TYPE, 3), 0);  // ignored
    EXPECT_EQ(fmt_isodemux_get(nullptr, MW_FMT_ISO_THM_SEARCH_TYPE, &v), 0);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(fmt_isodemux_set(nullptr, MW_FMT_ISO_THM_SEARCH_TYPE, 1), 0);
    EXPECT_EQ(fmt_isodemux_get(nullptr, MW_FMT_ISO_THM_SEARCH_TYPE, &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(fmt_isodemux_set(nullptr, 0xb3002099, 1), -1);

    struct Ext {
      const char16_t* name;
      int want;
    };
    const Ext exts[] = {{u"A:\\DCIM\\100MEDIA\\MOV_0001.mov", 1},
                        {u"A:\\M.MoV", 1},
                        {u"A:\\M.MP4", 1},
                        {u"A:\\M.3gp", 1},
                        {u"A:\\M.AVI", -1},
                        {u"A:\\M.MP", -1},
                        {u"A:\\M.MP4X", -1}};
    for (const Ext& e : exts) EXPECT_EQ(fmt_isodemux_func(nullptr, MW_FMT_CHECK_EXT, mw_arg_of(e.name)), e.want);
    EXPECT_EQ(fmt_isodemux_func(nullptr, MW_FMT_GET_KIND, 0), int(FMT_CAP_DEMUX));
    EXPECT_EQ(fmt_isodemux_func(nullptr, MW_FMT_ISO_SET_NOTE_BOX, 0x4d414b52), 0);
    EXPECT_EQ(fmt_isodemux_parse_cfg().note_box, 0x4d414b52u);
    EXPECT_EQ(fmt_isodemux_func(nullptr, 0xb3001299, 0), -1);

    iso_udta_info_t e{};
    e.width = e.height = 0xffff;
    e.sample_delta = 512;
    e.time_scale = 12800;
    e.M = 3;
    e.N = 12;
    e.idr_interval = 1;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fmt_isodemux_func(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, mw_arg_of(&e)), 0);
    EXPECT_EQ(fmt_isodemux_func(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, mw_arg_of(&e)), -1);
    const isodemux_parse_cfg_t cfg = fmt_isodemux_parse_cfg();
    ASSERT_NE(cfg.udta_info, nullptr);
    EXPECT_EQ(cfg.udta_info[4].used, 1u);
    EXPECT_EQ(cfg.udta_info[4].M, 3);

    // The frame type a speed starts from (N = 12, IDR interval 4).
    isodemux_movie_t m{};
    m.N = 12;
    m.idr_interval = 4;
    const uint32_t speeds[][2] = {{1, 2}, {2, 2}, {12, 2}, {13, 0}, {47, 0}, {48, 1}, {96, 1}};
    for (const auto& s : speeds) EXPECT_EQ(fmt_isodemux_speed_frame_type(&m, s[0]), s[1]) << s[0];
  });
}

}  // namespace
