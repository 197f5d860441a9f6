// FAT kit figures on sparse image files: sequential write and read
// throughput of a large file on a FAT32 volume, the cost of cluster
// inserts and deletes on a file of almost 4 GiB, and the kit beside its
// peers on one 1 GiB FAT32 image in the same run: copying 64 MiB in and out
// (mcopy, a raw dd), creating 1,000 and 10,000 files in one directory (the
// cost per file), a lookup in the 10,000-file directory (mdir) and, on a
// 32 GiB image, the free count first from the FAT and then again (a raw scan
// of the FAT). Each line
// gives our figure, the peer's measured in the same run, the ratio and the
// goal.
#include <algorithm>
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

// Removes any earlier file, then lets truncate extend an empty one: the bytes read as zeros and
// take almost no disk space until written, which is what makes images of up to 32 GiB practical
// here.
bool make_sparse(const std::string& path, uint64_t bytes) {
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fclose(f);
  return truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

// Ties the kit's drive A to one image for the length of a scope. The kit is initialised anew for
// each object and the letter is fixed, so two must not be alive at once. When the image can't be
// opened d stays null and nothing is attached, so callers test d before they use the drive.
struct Drive {
  std::unique_ptr<pf_img::ImageDrive> d;
  explicit Drive(const std::string& path) {
    pdm_init_diskmanager();
    pf_init_prfile2(nullptr, nullptr);
    d = pf_img::ImageDrive::open(path, pf_img::Options{});
    pf_drive_entry* list[2] = {d ? d->entry() : nullptr, nullptr};
    if (d) pf_attach(list);
  }
  // The body of a destructor runs before the members are destroyed, so the image drive still
  // exists while the unmount uses it.
  ~Drive() { pf_unmount('A', PF_UNMOUNT_NORMAL); }
};

int throughput(const std::string& dir) {
  std::string img = dir + "/fat_bench_seq.img";
  const uint64_t file_bytes = 512ull << 20;
  if (!make_sparse(img, 4ull << 30)) return 1;
  Drive drv(img);
  // 64 sectors of 512 bytes make the 32 KiB clusters named in the printout, so each 256 KiB
  // request covers eight of them.
  if (!drv.d || pf_format('A', "FAT32,spc=64") != 0) return 1;
  std::vector<uint8_t> buf(256 * 1024);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 31);
  pf_file* f = pf_fopen("A:\\LARGE.MP4", "w");
  if (!f) return 1;
  auto t = Clock::now();
  for (uint64_t done = 0; done < file_bytes; done += buf.size())
    if (pf_fwrite(buf.data(), 1, static_cast<uint32_t>(buf.size()), f) != buf.size()) return 1;
  // The close and the sync fall inside the timed span, so data the kit still holds back is charged
  // to the write figure.
  pf_fclose(f);
  pf_sync('A', 0);
  double w = seconds_since(t);
  f = pf_fopen("A:\\LARGE.MP4", "r");
  t = Clock::now();
  // The rate is worked out from the bytes that really arrived, and the loop ends at the first read
  // of zero; a short read shows in the printed byte count.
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
  // 4 GiB holds 131,072 clusters of 32 KiB; less two that is 131,070. The extra cluster of each
  // round below brings the chain to 131,071, still 32 KiB short of 4 GiB, a size that FAT32's
  // 32-bit length field can't hold.
  const uint32_t cs = 32768, clusters = static_cast<uint32_t>((4ull << 30) / cs) - 2;
  pf_file* f = pf_fopen("A:\\HUGE.MP4", "w");
  if (!f || pf_fwrite("head", 1, 4, f) != 4) return 1;
  pf_fclose(f);
  auto t = Clock::now();
  // The four bytes written above occupy cluster 0, so inserting 131,069 clusters after it
  // completes the chain of 131,070.
  if (pf_cinsert("A:\\HUGE.MP4", 1, clusters - 1) != int32_t(clusters - 1)) return 1;
  double build = seconds_since(t);
  pf_stat st;
  pf_fstat("A:\\HUGE.MP4", &st);
  const int rounds = 20;
  t = Clock::now();
  // Each insert is undone by a delete at the same place, so every round starts from the same chain
  // length. The figure is for the pair, not for one call.
  for (int i = 0; i < rounds; ++i) {
    if (pf_cinsert("A:\\HUGE.MP4", 1, 1) != 1) return 1;
    if (pf_cdelete("A:\\HUGE.MP4", 1, 1) != 1) return 1;
  }
  double front = seconds_since(t) / rounds;
  t = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // The same pair at cluster 65,535, to set the cost of an edit deep in the chain against one
    // near its start.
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

// Wall time of the command including the start of the shell and the program; -1 for any exit
// status but zero.
double timed_cmd(const std::string& cmd) {
  auto t = Clock::now();
  if (std::system((cmd + " > /dev/null 2>&1").c_str()) != 0) return -1;
  return seconds_since(t);
}

// Every figure is the best of a few runs, ours and the peer's alike.
constexpr int kRuns = 3;

// The file named by remove_first is deleted before the clock starts, so each run creates it anew
// and the deletion isn't timed. One failed run makes the whole result -1, which is also the mark
// for "no time yet" in the loop.
double best_cmd(const std::string& cmd, const std::string& remove_first = "") {
  double best = -1;
  for (int i = 0; i < kRuns; ++i) {
    if (!remove_first.empty()) std::remove(remove_first.c_str());
    double t = timed_cmd(cmd);
    if (t < 0) return -1;
    best = best < 0 ? t : std::min(best, t);
  }
  return best;
}

// Both times come in seconds (or seconds per file); scale changes only how they are shown, for
// example 1e6 for microseconds. The ratio is taken from the unscaled values, and below 1 means the
// kit was faster. The goal is printed text and is not checked.
void line(const char* what, double ours, const char* unit, double scale, const char* peer, double theirs,
          const char* goal) {
  std::printf("  %-36s kit %10.4f %-3s %-22s %10.4f %-3s ratio %6.2f   (goal: %s)\n", what, ours * scale, unit, peer,
              theirs * scale, unit, theirs > 0 ? ours / theirs : 0.0, goal);
}

// Creates n files named like camera clips in A:\D<n>; seconds taken.
double create_files(int n) {
  std::string d = "A:\\D" + std::to_string(n);
  pf_mkdir(d.c_str());
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) {
    char name[64];
    // These names don't fit the 8.3 form. At 20 characters each needs two long-name entries of 13
    // characters beside its short entry, so 10,000 files give a directory of about 30,000 entries.
    std::snprintf(name, sizeof name, "%s\\Movie clip %05d.mp4", d.c_str(), i);
    pf_file* f = pf_fopen(name, "w");
    if (!f) return -1;
    pf_fclose(f);
  }
  return seconds_since(t);
}

double copy_in(const std::string& src, std::vector<uint8_t>& buf) {
  // The old copy is removed and that change synced before the clock starts, so each run writes a
  // new file and doesn't pay for the deletion.
  pf_remove("A:\\KIT.BIN");
  pf_sync('A', 0);
  auto t = Clock::now();
  FILE* s = std::fopen(src.c_str(), "rb");
  pf_file* f = pf_fopen("A:\\KIT.BIN", "w");
  if (!s || !f) return -1;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), s))
    if (pf_fwrite(buf.data(), 1, static_cast<uint32_t>(n), f) != n) return -1;
  pf_fclose(f);
  std::fclose(s);
  // Counted in the time, so the copy ends with the data handed to the image and not left in the
  // kit.
  pf_sync('A', 0);
  return seconds_since(t);
}

// Reads the KIT.BIN that copy_in left on the volume, so copy_in must have succeeded first.
double copy_out(const std::string& out, std::vector<uint8_t>& buf) {
  std::remove(out.c_str());  // as for mcopy: a new file
  auto t = Clock::now();
  FILE* o = std::fopen(out.c_str(), "wb");
  pf_file* f = pf_fopen("A:\\KIT.BIN", "r");
  if (!o || !f) return -1;
  while (uint32_t n = pf_fread(buf.data(), 1, static_cast<uint32_t>(buf.size()), f)) std::fwrite(buf.data(), 1, n, o);
  pf_fclose(f);
  std::fclose(o);
  return seconds_since(t);
}

// The buffer belongs to the caller and serves every run, which keeps its allocation out of the
// timings.
double best_of(double (*fn)(const std::string&, std::vector<uint8_t>&), const std::string& path,
               std::vector<uint8_t>& buf) {
  double best = -1;
  for (int i = 0; i < kRuns; ++i) {
    double t = fn(path, buf);
    if (t < 0) return -1;
    best = best < 0 ? t : std::min(best, t);
  }
  return best;
}

// The raw scan: the FAT's 32-bit entries read and counted.
double raw_fat_scan(const std::string& img) {
  auto t = Clock::now();
  FILE* f = std::fopen(img.c_str(), "rb");
  std::vector<uint8_t> b(512);
  if (!f || std::fread(b.data(), 1, 512, f) != 512) return -1;
  // Little-endian fields of the FAT32 boot sector: the count of reserved sectors at byte 14 and
  // the sectors per FAT at byte 36. The first FAT starts right after the reserved sectors; the
  // scan takes sectors of 512 bytes and reads that one copy.
  uint32_t rsvd = b[14] | (b[15] << 8), fatsz = b[36] | (b[37] << 8) | (b[38] << 16) | (uint32_t(b[39]) << 24);
  std::vector<uint8_t> fat(size_t(fatsz) * 512);
  std::fseek(f, long(rsvd) * 512, SEEK_SET);
  if (std::fread(fat.data(), 1, fat.size(), f) != fat.size()) return -1;
  std::fclose(f);
  // volatile makes the compiler keep the counting loop, whose result is otherwise unused.
  volatile uint32_t n = 0;
  // Entries 0 and 1 are reserved, so the scan starts with cluster 2 at byte 8. The top four bits
  // of an entry are not part of its value, hence the 0x0F mask on the last byte.
  for (size_t i = 8; i + 4 <= fat.size(); i += 4)
    n = n + ((fat[i] | fat[i + 1] | fat[i + 2] | (fat[i + 3] & 0x0F)) == 0);
  return seconds_since(t);
}

int peers(const std::string& dir) {
  if (std::system("command -v mcopy > /dev/null && command -v mdir > /dev/null") != 0) {
    std::fprintf(stderr, "mtools (mcopy, mdir) are needed for the side-by-side figures\n");
    return 1;
  }
  const std::string img = dir + "/fat_bench_peer.img", src = dir + "/fat_bench_src.bin",
                    out = dir + "/fat_bench_out.bin";
  const uint64_t bytes = 64ull << 20;
  {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    FILE* f = std::fopen(src.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size()) return 1;
    std::fclose(f);
  }
  if (!make_sparse(img, 1ull << 30) || timed_cmd("mkfs.fat -F 32 '" + img + "'") < 0) return 1;
  std::printf("Side by side on a 1 GiB FAT32 image (mkfs.fat), 64 MiB file, best of %d runs each\n", kRuns);
  // -o lets the second and third run overwrite PEER.BIN without a question. Both mcopy figures
  // must come before the dd ones, which write into the image without regard to its file system.
  double mc_in = best_cmd("mcopy -o -i '" + img + "' '" + src + "' ::/PEER.BIN");
  double mc_out = best_cmd("mcopy -n -i '" + img + "' ::/PEER.BIN '" + out + "'", out);
  // Writes 64 MiB at an offset of 512 MiB; conv=notrunc keeps the rest of the 1 GiB image. The dd
  // below reads the same span back.
  double dd_in = best_cmd("dd if='" + src + "' of='" + img + "' bs=1M seek=512 conv=notrunc status=none");
  double dd_out = best_cmd("dd if='" + img + "' of='" + out + "' bs=1M skip=512 count=64 status=none", out);
  if (mc_in < 0 || mc_out < 0 || dd_in < 0 || dd_out < 0) return 1;
  // Restore the image (dd wrote over its data area).
  if (!make_sparse(img, 1ull << 30) || timed_cmd("mkfs.fat -F 32 '" + img + "'") < 0) return 1;
  double in = 0, outs = 0, c1k = 0, c10k = 0, look = 0, fc = 0, fc_again = 0;
  {
    // The scope ends with the unmount, so the kit has let go of the image before mdir reads it.
    Drive drv(img);
    if (!drv.d) return 1;
    std::vector<uint8_t> buf(1 << 20);
    in = best_of(copy_in, src, buf);
    outs = best_of(copy_out, out, buf);
    if (in < 0 || outs < 0) return 1;
    // Each is timed once, in a directory of its own: a second pass would open names that exist
    // instead of creating them.
    c1k = create_files(1000);
    c10k = create_files(10000);
    if (c1k < 0 || c10k < 0) return 1;
    pf_sync('A', 0);
    // The remount makes the lookup start on a freshly mounted volume rather than right behind the
    // creation of the same files. The name looked up is the last one created.
    pf_unmount('A', PF_UNMOUNT_NORMAL);
    pf_mount('A');
    auto t = Clock::now();
    pf_stat st;
    if (pf_fstat("A:\\D10000\\Movie clip 09999.mp4", &st) != 0) return 1;
    look = seconds_since(t);
  }
  double mdir = best_cmd("mdir -i '" + img + "' '::/D10000/Movie clip 09999.mp4'");
  // The free count on a 32 GiB card-sized volume: from the FAT itself (the
  // FSINFO figure not trusted), then again (the count is kept, not made
  // again), beside a raw scan of the same FAT.
  const std::string big = dir + "/fat_bench_free.img";
  if (!make_sparse(big, 32ull << 30) || timed_cmd("mkfs.fat -F 32 '" + big + "'") < 0) return 1;
  {
    Drive drv(big);
    if (!drv.d) return 1;
    pf_dev_inf dev;
    for (int i = 0; i < kRuns; ++i) {
      // Repeated before each timed call, outside the clock; without it the second and third round
      // would measure the kept count.
      if (pf_setupfsi('A', PF_FSI_IGNORE) != 0) return 1;
      auto t = Clock::now();
      if (pf_getdev('A', &dev) != 0) return 1;
      double f = seconds_since(t);
      fc = i == 0 ? f : std::min(fc, f);
    }
    auto t = Clock::now();
    if (pf_getdev('A', &dev) != 0) return 1;
    fc_again = seconds_since(t);
  }
  double scan = -1;
  for (int i = 0; i < kRuns; ++i) {
    double s = raw_fat_scan(big);
    if (s < 0) return 1;
    scan = scan < 0 ? s : std::min(scan, s);
  }
  std::remove(big.c_str());
  line("copy 64 MiB in", in, "s", 1, "mcopy", mc_in, "<= 1.0");
  line("copy 64 MiB in", in, "s", 1, "raw dd", dd_in, "for reference");
  line("copy 64 MiB out", outs, "s", 1, "mcopy", mc_out, "<= 1.0");
  line("copy 64 MiB out", outs, "s", 1, "raw dd", dd_out, "for reference");
  // The kit is its own peer here: 0.5 s for 10,000 files is 50 us each, 0.04 s for 1,000 is 40 us,
  // ratio 1.25. A cost per file that grew with the directory would push it up.
  line("create, per file: 10,000 vs 1,000", c10k / 10000, "us", 1e6, "1,000 in one directory", c1k / 1000, "<= 2.0");
  line("lookup in a 10,000-file directory", look, "s", 1, "mdir", mdir, "< 1.0");
  line("free count, 32 GiB (FAT read)", fc, "s", 1, "raw FAT scan", scan, "<= 1.5");
  line("free count, 32 GiB, again", fc_again, "s", 1, "raw FAT scan", scan, "no second scan");
  std::remove(img.c_str());
  std::remove(src.c_str());
  std::remove(out.c_str());
  return 0;
}

}  // namespace

// Stops at the first part that fails and returns 1; a missed goal doesn't change the exit status.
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
  if (peers(dir) != 0) {
    std::fprintf(stderr, "side-by-side run failed (errnum %d)\n", static_cast<int>(pf_errnum()));
    return 1;
  }
  return 0;
}
