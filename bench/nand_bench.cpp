// The internal NAND's translation layer: mount time of a full partition
// (drive G:'s, every logical block written) with a table snapshot against the
// scan of every block that a mount without one makes, and the write
// amplification (pages programmed per page of data) of sequential
// movie-sized writes, first into a blank partition and then over the same
// sectors again; on the camera's large-page chip and on a small-page one.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/fio/nand/nftl.h"
#include "tests/fio/nand_rig.h"

namespace {

constexpr int kPart = 1;               // drive G:'s partition, 40 MiB
constexpr std::uint32_t kChunk = 128;  // sectors of one write (64 KiB, a movie file's cluster run)

double ms_since(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int run(const nandtest::ChipCase& chip) {
  nandtest::Session s(chip.g);
  std::uint32_t total = 0;
  double amp_first = 0, amp_over = 0;
  s.boot([&] {
    void* p = nullptr;
    get_mpl(1, kChunk * 512 + 64, &p);
    auto* b = static_cast<std::uint8_t*>(p);
    std::memset(b, 0x5a, kChunk * 512);
    nftl_api_init(kPart, 1);
    total = static_cast<std::uint32_t>(nftl_api_get_total_sectors(kPart));
    for (int pass = 0; pass < 2; ++pass) {
      const std::uint64_t p0 = s.chip().programs();
      std::uint32_t written = 0;
      for (std::uint32_t sec = 0; sec + kChunk <= total; sec += kChunk) {
        b[0] = static_cast<std::uint8_t>(pass);
        nftl_api_write(kPart, b, sec, kChunk);
        written += kChunk;
      }
      const double amp = static_cast<double>(s.chip().programs() - p0) / (written / double(chip.sectors_per_page));
      (pass ? amp_over : amp_first) = amp;
    }
    nftl_api_deinit(kPart);  // stores the snapshot
  });
  double snap_ms = 0, scan_ms = 0;
  std::uint64_t snap_reads = 0, scan_reads = 0;
  int loaded = -1;
  s.boot([&] {
    std::uint64_t r0 = s.chip().reads();
    auto t0 = std::chrono::steady_clock::now();
    nftl_api_init(kPart, 1);
    snap_ms = ms_since(t0);
    snap_reads = s.chip().reads() - r0;
    loaded = nftl_get_partition(kPart)->tables_loaded;
    nftl_api_deinit(kPart);
    r0 = s.chip().reads();
    t0 = std::chrono::steady_clock::now();
    nftl_api_init(kPart, 0);  // the same partition mounted by its scan
    scan_ms = ms_since(t0);
    scan_reads = s.chip().reads() - r0;
  });
  std::printf("NAND translation layer, %s chip, partition nftl_stg2 (%u sectors, every logical block in use)\n",
              chip.label, total);
  std::printf("  mount from snapshot: %8.2f ms host, %6llu page reads%s\n", snap_ms,
              static_cast<unsigned long long>(snap_reads), loaded == 1 ? "" : " (snapshot NOT loaded)");
  std::printf("  mount by scan:       %8.2f ms host, %6llu page reads\n", scan_ms,
              static_cast<unsigned long long>(scan_reads));
  std::printf("  ratio scan / snapshot: %.1f (time), %.1f (reads)\n", snap_ms > 0 ? scan_ms / snap_ms : 0.0,
              snap_reads ? static_cast<double>(scan_reads) / snap_reads : 0.0);
  std::printf("  write amplification, 64 KiB sequential writes: first %.3f, over written data %.3f (ideal 1.0)\n",
              amp_first, amp_over);
  return loaded == 1 ? 0 : 1;
}

int main() {
  const int a = run(nandtest::large_page_chip());
  const int b = run(nandtest::small_page_chip());
  return a | b;
}
