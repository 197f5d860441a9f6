// The asynchronous I/O stream on the SD card model: the speed check reads
// the card manager's statistics and warns the recorder once per open when
// the card programs too slowly; a card fast enough is never reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/drivers/dma.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

struct SpeedCase {
  const char* name;
  sim::Time write_busy_us;  // programming time of each 512-byte block
  int events;               // slow-card notices over two recordings
};

class CardSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(CardSpeed, SlowCardIsReportedOncePerOpen) {
  const SpeedCase& c = GetParam();
  sdtest::Rig rig;
  auto card = sdtest::make_card(sim::SdCard::Kind::kSdhc, 256 * sdtest::kMiB, std::string("aio_") + c.name,
                                [&](sim::SdCard::Config& cfg) { cfg.write_busy_us = c.write_busy_us; });
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  std::vector<uint8_t> back;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(ff_format('D', ""), 0) << sdtest::log();
        ASSERT_EQ(gdma_init(), 0);
        str_aio_reset();
        const STREAM_DESC* s = str_aio_desc();
        ASSERT_EQ(s->init(), 0);
        // One measurement of four banks, each measured; over the limit after
        // two slow measurements.
        ASSERT_EQ(s->set(nullptr, MW_STREAM_AIO_STAT_SKIP, 0), 0);
        ASSERT_EQ(s->set(nullptr, MW_STREAM_AIO_SLOW_BITRATE, 8 * 131072), 0);
        ASSERT_EQ(s->set(nullptr, MW_STREAM_AIO_SLOW_PERIOD, 1000), 0);
        ASSERT_EQ(s->func(MW_STREAM_IO_SPEED_CHECK_ON, 0, 0), 0);
        void* p = nullptr;
        ASSERT_EQ(mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, 65536), 0);
        auto* src = static_cast<uint8_t*>(p);
        STREAM_CONTEXT* h = stream_context_get();
        for (const char16_t* name : {u"D:\\SLOW1.MP4", u"D:\\SLOW2.MP4"}) {
          ASSERT_EQ(s->open(h, name, u"w"), 0);
          for (int i = 0; i < 48; ++i) {  // 3 MiB
            std::memset(src, i, 65536);
            ASSERT_EQ(s->write(h, 65536, src), 65536);
          }
          ASSERT_EQ(s->close(h), 0);
        }
        EXPECT_EQ(s->func(MW_STREAM_WAIT_FREE, 0, 0), 0);
        FF_FILE* f = ff_fopen("D:\\SLOW2.MP4", "r");
        ASSERT_NE(f, nullptr);
        back.resize(3u << 20);
        EXPECT_EQ(ff_fread(back.data(), 1, static_cast<uint32_t>(back.size()), f), back.size());
        ff_fclose(f);
        stream_context_release(h);
      },
      o);
  EXPECT_EQ(sdtest::log_count("TSRA asyncIO: sent interrupt message"), c.events) << sdtest::log();
  EXPECT_EQ(sdtest::log_count("TSRA asyncIO: IO speed "), c.events);
  ASSERT_EQ(back.size(), 3u << 20);
  for (size_t i = 0; i < back.size(); i += 65536) EXPECT_EQ(back[i], static_cast<uint8_t>(i / 65536)) << i;
}

INSTANTIATE_TEST_SUITE_P(Cards, CardSpeed, ::testing::Values(SpeedCase{"fast", 100, 0}, SpeedCase{"slow", 600, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
