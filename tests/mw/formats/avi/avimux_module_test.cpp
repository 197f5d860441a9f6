// The AVI muxer's module frame on a booted core: init once, the instance
// maximum (equal value ignored, a failed allocation or open instances keep
// the table), instances, the probe, unknown commands, maker data limits
// and the data-track limit.
#include <gtest/gtest.h>

#include "src/mwcore/mw_mpl.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "tests/fio/ff_rig.h"

namespace {

TEST(AviMuxModule, FrameCommandsAndLimits) {
  ffrig::reset();
  ffrig::boot([] {
    fmt_avimux_reset();
    ASSERT_EQ(fmt_avimux_init(), 0);
    EXPECT_EQ(fmt_avimux_init(), -1);
    EXPECT_EQ(fmt_avimux_get(nullptr, 0xb3002001, nullptr), 2);
    EXPECT_EQ(fmt_avimux_set(nullptr, 0xb3002001, 2), 0);  // "Ignore."
    // Probe.
    struct {
      const char16_t* name;
      int want;
    } probes[] = {{u"D:\\DCIM\\MOV00001.AVI", 1}, {u"D:\\a.avi", 1}, {u"D:\\a.MP4", -1}, {u"D:\\noext", -1}};
    for (const auto& p : probes) EXPECT_EQ(fmt_avimux_func(nullptr, 0xb3001201, mw_arg_of(p.name)), p.want);
    EXPECT_EQ(fmt_avimux_func(nullptr, 0xb3001204, 0), 1);
    EXPECT_EQ(fmt_avimux_func(nullptr, 0xb3001202, 0), 0);
    EXPECT_EQ(fmt_avimux_func(nullptr, 0xb3001203, 0), -1);
    EXPECT_EQ(fmt_avimux_func(nullptr, 0xb3001205, 0), 1024);
    EXPECT_EQ(fmt_avimux_func(nullptr, 0xb30012ff, 0), -1);
    // Maker data: 248 + 8 fits 256; 249 does not; a sixth entry never.
    static uint8_t data[256] = {};
    avimux_udta_t u{0x41424344u, 249, data};
    EXPECT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_ADD, mw_arg_of(&u)), -1);
    u.size = 248;
    EXPECT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_ADD, mw_arg_of(&u)), 0);
    EXPECT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_DEL, 0x41424344u), 0);
    EXPECT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_DEL, 0x41424344u), -1);
    u.size = 1;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_ADD, mw_arg_of(&u)), 0);
    EXPECT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_ADD, mw_arg_of(&u)), -1);

    // Instances: a movie with three data tracks is refused at open (the
    // instance holds two), and its record is free again.
    std::vector<uint8_t> ib(INDEX_BUFFER_SIZE);
    fmt_movie_t m{};
    m.index_buffer = ib.data();
    m.misc_count = 3;
    FMT_CONTEXT fc{FMT_KIND_MOVIE, &m, nullptr};
    EXPECT_EQ(fmt_avimux_open(&fc), -1);
    EXPECT_EQ(fc.inst, nullptr);

    // A failed re-allocation keeps the old table and maximum.
    void* big = nullptr;
    const uint32_t room = mw_mpl_chk(MW_POOL_GENERAL);
    ASSERT_EQ(mw_mpl_get(MW_POOL_GENERAL, &big, nullptr, room), 0);
    EXPECT_EQ(fmt_avimux_set(nullptr, 0xb3002001, 200), -1);
    EXPECT_EQ(fmt_avimux_get(nullptr, 0xb3002001, nullptr), 2);
    mw_mpl_rel(MW_POOL_GENERAL, big);
    EXPECT_EQ(fmt_avimux_set(nullptr, 0xb3002001, 3), 0);
    EXPECT_EQ(fmt_avimux_get(nullptr, 0xb3002001, nullptr), 3);
  });
  const std::string& log = ffrig::log();
  EXPECT_NE(log.find("TSRA Avimux was inited before"), std::string::npos);
  EXPECT_NE(log.find("FMT: private ctx max == vp == 2. Ignore."), std::string::npos);
  EXPECT_NE(log.find("AVIMUX fmt_avimux_func() no such command 0xb30012ff"), std::string::npos);
  EXPECT_NE(log.find("fmt_avimux_set(): Total udta size cannot exceed 256 bytes"), std::string::npos);
}

}  // namespace
