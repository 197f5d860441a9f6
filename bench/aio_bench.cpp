// The asynchronous I/O stream's sustained write throughput on the SD card
// model, in virtual time: a 16 MiB recording written in 48 KiB pieces (a
// muxer's frame groups) from open until the writer task has closed the
// file, against the card model's own limit (block transfer plus programming
// time of every 512-byte block) and against the file API written directly
// from the recording task in 128 KiB pieces, measured in the same run.
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/drivers/dma.h"
#include "tests/fio/sd_rig.h"

namespace {

constexpr uint32_t kTotal = 16u << 20;
constexpr uint32_t kPiece = 48 * 1024;

}  // namespace

int main() {
  sdtest::Rig rig;
  auto card = sdtest::make_card(sim::SdCard::Kind::kSdhc, 512 * sdtest::kMiB, "aio_bench");
  rig.insert(0, card.get());
  const sim::SdCard::Config cfg = card->config();
  sdtest::BootOptions o;
  o.storage = true;
  o.limit = 600 * sim::kSec;
  uint32_t aio_ms = 0, ff_ms = 0, accept_ms = 0;
  bool ok = false;
  rig.boot(
      [&] {
        if (!sdtest::wait_event(3, SCM_EVENT_READY, 10000) || ff_format('D', "") != 0) return;
        gdma_init();
        str_aio_reset();
        const STREAM_DESC* s = str_aio_desc();
        if (s->init() != 0) return;
        void* p = nullptr;
        if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, 128 * 1024) != 0) return;
        auto* src = static_cast<uint8_t*>(p);
        std::memset(src, 0x5a, 128 * 1024);
        STREAM_CONTEXT* h = stream_context_get();
        uint32_t t0 = sdtest::now_ms();
        if (s->open(h, u"D:\\BENCH1.MP4", u"w") != 0) return;
        for (uint32_t at = 0; at < kTotal; at += kPiece) s->write(h, kPiece, src);
        accept_ms = sdtest::now_ms() - t0;
        s->close(h);
        s->func(MW_STREAM_WAIT_FREE, 0, 0);
        aio_ms = sdtest::now_ms() - t0;
        t0 = sdtest::now_ms();
        FF_FILE* f = ff_fopen("D:\\BENCH2.MP4", "w");
        if (f == nullptr) return;
        for (uint32_t at = 0; at < kTotal; at += 128 * 1024) ff_fwrite(src, 1, 128 * 1024, f);
        ff_fclose(f);
        ff_ms = sdtest::now_ms() - t0;
        stream_context_release(h);
        ok = true;
      },
      o);
  if (!ok || aio_ms == 0 || ff_ms == 0) {
    std::printf("aio_bench: the run failed\n%s\n", sdtest::log().c_str());
    return 1;
  }
  // The card's own limit: each block's transfer and programming time.
  const double block_us = static_cast<double>(card->block_time(512) + cfg.write_busy_us);
  const double limit = 512.0 / block_us * 1e6;
  const double aio = kTotal / (aio_ms / 1000.0), direct = kTotal / (ff_ms / 1000.0);
  std::printf("asynchronous stream, 16 MiB in 48 KiB writes (virtual time)\n");
  std::printf("  card model limit      %8.0f KiB/s (%.0f us per 512-byte block)\n", limit / 1024, block_us);
  std::printf(
      "  asynchronous stream   %8.0f KiB/s  %5.1f%% of the limit (writes accepted in %u ms, file closed at %u ms)\n",
      aio / 1024, 100 * aio / limit, accept_ms, aio_ms);
  std::printf("  file API directly     %8.0f KiB/s  %5.1f%% of the limit\n", direct / 1024, 100 * direct / limit);
  std::printf("  ratio stream / file API: %.2f\n", aio / direct);
  return 0;
}
