// FAT kit figures on sparse image files: sequential write and read
// throughput of a large file on a FAT32 volume, and the cost of cluster
// inserts and deletes on a file of almost 4 GiB.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_imgdrv.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool make_sparse(const std::string& path, uint64_t bytes) {
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fclose(f);
  return truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

struct Drive {
  std::unique_ptr<pf_img::ImageDrive> d;
  explicit Drive(const std::string& path) {
    pdm_init_diskmanager();
    pf_init_prfile2(nullptr, nullptr);
    d = pf_img::ImageDrive::open(path, pf_img::Options{});
    pf_drive_entry* list[2] = {d ? d->entry() : nullptr, nullptr};
    if (d) pf_attach(list);
  }
  ~Drive() { pf_unmount('A', PF_UNMOUNT_NORMAL); }
};

int throughput(const std::string& dir) {
  std::string img = dir + "/fat_bench_seq.img";
  const uint64_t file_bytes = 512ull << 20;
  if (!make_sparse(img, 4ull << 30)) return 1;
  Drive drv(img);
  if (!drv.d || pf_format('A', "FAT32,spc=64") != 0) return 1;
  std::vector<uint8_t> buf(256 * 1024);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 31);
  pf_file* f = pf_fopen("A:\\LARGE.MP4", "w");
  if (!f) return 1;
  auto t = Clock::now();
  for (uint64_t done = 0; done < file_bytes; done += buf.size())
    if (pf_fwrite(buf.data(), 1, static_cast<uint32_t>(buf.size()), f) != buf.size()) return 1;
  pf_fclose(f);
  pf_sync('A', 0);
  double w = seconds_since(t);
  f = pf_fopen("A:\\LARGE.MP4", "r");
  t = Clock::now();
  uint64_t got = 0;
  while (uint32_t n = pf_fread(buf.data(), 1, static_cast<uint32_t>(buf.size()), f)) got += n;
  double r = seconds_since(t);
  pf_fclose(f);
  std::printf("FAT32, 32 KiB clusters, 256 KiB requests, %llu MiB file\n",
              static_cast<unsigned long long>(file_bytes >> 20));
  std::printf("  sequential write: %8.1f MiB/s\n", (file_bytes >> 20) / w);
  std::printf("  sequential read:  %8.1f MiB/s (%llu bytes)\n", (got >> 20) / r, static_cast<unsigned long long>(got));
  std::remove(img.c_str());
  return 0;
}

int cluster_edits(const std::string& dir) {
  std::string img = dir + "/fat_bench_edit.img";
  if (!make_sparse(img, 8ull << 30)) return 1;
  Drive drv(img);
  if (!drv.d || pf_format('A', "FAT32,spc=64") != 0) return 1;
  const uint32_t cs = 32768, clusters = static_cast<uint32_t>((4ull << 30) / cs) - 2;
  pf_file* f = pf_fopen("A:\\HUGE.MP4", "w");
  if (!f || pf_fwrite("head", 1, 4, f) != 4) return 1;
  pf_fclose(f);
  auto t = Clock::now();
  if (pf_cinsert("A:\\HUGE.MP4", 1, clusters - 1) != int32_t(clusters - 1)) return 1;
  double build = seconds_since(t);
  pf_stat st;
  pf_fstat("A:\\HUGE.MP4", &st);
  const int rounds = 20;
  t = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (pf_cinsert("A:\\HUGE.MP4", 1, 1) != 1) return 1;
    if (pf_cdelete("A:\\HUGE.MP4", 1, 1) != 1) return 1;
  }
  double front = seconds_since(t) / rounds;
  t = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (pf_cinsert("A:\\HUGE.MP4", clusters / 2, 1) != 1) return 1;
    if (pf_cdelete("A:\\HUGE.MP4", clusters / 2, 1) != 1) return 1;
  }
  double middle = seconds_since(t) / rounds;
  std::printf("Cluster edits on a %llu-byte file (%u clusters of 32 KiB)\n", static_cast<unsigned long long>(st.size),
              clusters);
  std::printf("  building the chain by one insert: %8.3f s\n", build);
  std::printf("  insert + delete after cluster 1:  %8.3f ms\n", front * 1e3);
  std::printf("  insert + delete in the middle:    %8.3f ms\n", middle * 1e3);
  std::remove(img.c_str());
  return 0;
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp ? tmp : "/tmp";
  if (throughput(dir) != 0) {
    std::fprintf(stderr, "throughput run failed (errnum %d)\n", static_cast<int>(pf_errnum()));
    return 1;
  }
  if (cluster_edits(dir) != 0) {
    std::fprintf(stderr, "cluster edit run failed (errnum %d)\n", static_cast<int>(pf_errnum()));
    return 1;
  }
  return 0;
}
