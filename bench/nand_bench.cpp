// The internal NAND's translation layer: mount time of a full partition
// (drive G:'s, every logical block written) with a table snapshot against the
// scan of every block that a mount without one makes, and the write
// amplification (pages programmed, copy-backs included, per page of data)
// of sequential movie-sized writes, first into a blank partition and then
// over the same sectors again; on the camera's large-page chip and on a
// small-page one. Then drive A: through the FAT kit with the camera's own
// workloads: movie files written in 128 KiB pieces until the drive is
// full, again after deleting them all (the drive wraps), photos written
// in 64 KiB pieces into the holes of deleted movies, and photos of 1-3 MB
// in a DCF folder over the flash of everything deleted; A: formatted as the
// first start-up does ("ll1": clusters by the formatter's size table) and
// as the PC software's drive check does ("FAT16,spc=64"). Each figure is
// printed beside the ideal (1.0) and the goal.
#include <chrono>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nftl.h"
#include "tests/fio/nand_rig.h"

namespace {

constexpr double kGoal = 1.1, kLimit = 1.5;  // write amplification of movie files: goal, at most
constexpr int kPart = 1;                     // drive G:'s partition, 40 MiB
constexpr std::uint32_t kChunk = 128;        // sectors of one write (64 KiB, a movie file's cluster run)

double ms_since(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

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
  std::printf(
      "  write amplification, 64 KiB sequential writes: first %.3f, over written data %.3f (ideal 1.0, goal %.1f)\n",
      amp_first, amp_over, kGoal);
  if (kChunk < chip.sectors_per_block)
    std::printf(
        "  (floor of the block copy: a rewrite of %u of a block's %u sectors copies its other used pages: 2.0)\n",
        kChunk, chip.sectors_per_block);
  return loaded == 1 ? 0 : 1;
}

// ---- drive A: through the FAT kit: the camera's own workloads ----

// What the chip did over one workload, against the data written.
struct Counts {
  std::uint64_t programs = 0, copybacks = 0, erases = 0;
};
Counts counts(sim::NandChip& c) { return {c.programs(), c.copybacks(), c.erases()}; }

struct Figure {
  const char* what;
  std::uint64_t host_pages = 0;
  Counts d;
};

// Writes files of `size` bytes in pieces of `piece` bytes named PREFIXn on
// A: until `count` files or the drive is full; the files written.
int write_files(const char* prefix, int first, int count, std::uint32_t size, std::uint32_t piece, std::uint8_t* buf,
                std::uint64_t* bytes) {
  int n = 0;
  for (int i = first; i < first + count; ++i) {
    const std::string name = std::string("A:\\") + prefix + std::to_string(i) + ".BIN";
    pf_file* f = pf_fopen(name.c_str(), "w");
    if (!f) break;
    bool full = false;
    for (std::uint32_t at = 0; at < size && !full; at += piece) {
      buf[0] = static_cast<std::uint8_t>(i);
      const std::uint32_t k = size - at < piece ? size - at : piece;
      const std::uint32_t w = pf_fwrite(buf, 1, k, f);
      *bytes += w;
      full = w != k;
    }
    pf_fclose(f);
    if (full) {
      pf_remove(name.c_str());
      break;
    }
    ++n;
  }
  return n;
}

void remove_files(const char* prefix, int first, int count, int step) {
  for (int i = first; i < first + count; i += step)
    pf_remove((std::string("A:\\") + prefix + std::to_string(i) + ".BIN").c_str());
}

int run_drive_a(const nandtest::ChipCase& chip, const char* format) {
  nandtest::Session s(chip.g);
  std::vector<Figure> figs;
  std::uint32_t drive_mib = 0;
  s.boot([&] {
    constexpr std::uint32_t kPiece = 128 * 1024;
    void* p = nullptr;
    get_mpl(1, kPiece + 64, &p);
    auto* b = static_cast<std::uint8_t*>(p);
    for (std::uint32_t i = 0; i < kPiece; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    stg_nand_init_locks();
    nftl_api_init(2, 1);
    flprf2_format_drive(format);
    fs_glue_init();
    flprf_check_volume(0);  // as the storage task's media event does after the set-up
    drive_mib = static_cast<std::uint32_t>(nftl_api_get_total_sectors(2) / 2048);
    const std::uint32_t ps = chip.g.page_size;
    auto measure = [&](const char* what, const std::function<std::uint64_t()>& body) {
      const Counts c0 = counts(s.chip());
      const std::uint64_t bytes = body();
      const Counts c1 = counts(s.chip());
      figs.push_back({what,
                      (bytes + ps - 1) / ps,
                      {c1.programs - c0.programs, c1.copybacks - c0.copybacks, c1.erases - c0.erases}});
    };
    constexpr std::uint32_t kMovie = 8u << 20, kPhoto = 3u << 20;
    int movies = 0;
    measure("movie files (8 MiB in 128 KiB writes), the drive filling", [&] {
      std::uint64_t n = 0;
      movies = write_files("MOV", 0, 1000, kMovie, kPiece, b, &n);
      return n;
    });
    measure("movie files again after deleting all (the drive wraps)", [&] {
      std::uint64_t n = 0;
      remove_files("MOV", 0, movies, 1);
      movies = write_files("MOV", 0, 1000, kMovie, kPiece, b, &n);
      return n;
    });
    measure("photos (3 MiB in 64 KiB writes) after deleting every other movie", [&] {
      std::uint64_t n = 0;
      remove_files("MOV", 0, movies, 2);
      write_files("JPG", 0, 1000, kPhoto, 64 * 1024, b, &n);
      return n;
    });
    measure("photos of 1-3 MB in a DCF folder, 64 KiB writes, after deleting all", [&] {
      std::uint64_t n = 0;
      remove_files("MOV", 0, movies, 1);
      remove_files("JPG", 0, 1000, 1);
      pf_mkdir("A:\\DCIM");
      pf_mkdir("A:\\DCIM\\100MEDIA");
      std::uint32_t seed = 12345;
      for (int i = 1; i < 1000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t size = 1000000u + (seed >> 8) % 2000000u;
        if (write_files("DCIM\\100MEDIA\\DSC", i, 1, size, 64 * 1024, b, &n) != 1) break;
      }
      return n;
    });
    pf_unmount('A', 0);
    nftl_api_deinit(2);
  });
  std::printf(
      "Drive A: through the FAT kit, %s chip (%u MiB), formatted \"%s\": write amplification = pages\n"
      "programmed (copy-backs included) per page of file data; ideal 1.0, goal %.1f, at most %.1f for movie files\n",
      chip.label, drive_mib, format, kGoal, kLimit);
  for (const Figure& f : figs) {
    const double wa = f.host_pages ? static_cast<double>(f.d.programs) / f.host_pages : 0;
    const double cb = f.d.programs ? 100.0 * f.d.copybacks / f.d.programs : 0;
    std::printf("  %-66s WA %5.2f (ideal 1.0, goal %.1f)  %5.1f %% copy-backs, %llu erases for %llu pages\n", f.what,
                wa, kGoal, cb, static_cast<unsigned long long>(f.d.erases),
                static_cast<unsigned long long>(f.host_pages));
  }
  return 0;
}

}  // namespace

int main() {
  const int a = run(nandtest::large_page_chip());
  const int b = run(nandtest::small_page_chip());
  const int c =
      run_drive_a(nandtest::large_page_chip(), "ll1") | run_drive_a(nandtest::large_page_chip(), "FAT16,spc=64");
  const int d = run_drive_a(nandtest::small_page_chip(), "ll1");
  return a | b | c | d;
}
