/*
 * Writes the given bytes to a scratch file, mounts it as drive A: and exercises it within fixed
 * limits, ignoring most results because only a crash or hang matters here.
 */
#include "tests/kit/fat/fuzz_walk.h"

#include <fstream>
#include <memory>
#include <vector>

#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_imgdrv.h"

namespace fat_test {

namespace {

// The budget is shared by the whole recursion, and depth stops at 8, so directories that lead back
// to themselves cannot keep the walk going.
void walk(const std::string& dir, int depth, int* budget) {
  if (depth > 8) return;
  pf_dta d;
  std::vector<std::string> subs;
  for (int rc = pf_find_first((dir + "*").c_str(), PF_ATTR_ALL, &d); rc == 0 && --*budget > 0; rc = pf_find_next(&d)) {
    std::string name = d.long_name[0] ? d.long_name : d.short_name;
    if (name == "." || name == ".." || (d.attr & PF_ATTR_VOLUME)) continue;
    if (d.attr & PF_ATTR_DIR) {
      subs.push_back(dir + name + "\\");
      continue;
    }
    pf_file* f = pf_fopen((dir + name).c_str(), "r");
    if (!f) continue;
    std::vector<uint8_t> buf(4096);
    // At most 64 reads of 4096 bytes, 256 KiB per file, whatever size the entry claims.
    for (int i = 0; i < 64 && pf_fread(buf.data(), 1, 4096, f) == 4096; ++i) {
    }
    pf_fclose(f);
  }
  // Subdirectories are entered only after this directory's search loop has ended.
  for (const auto& s : subs) walk(s, depth + 1, budget);
}

}  // namespace

void fuzz_walk_image(const uint8_t* data, size_t size, const std::string& scratch) {
  {
    // The inner block closes the stream, flushing the image before the drive opens it.
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  pdm_init_diskmanager();
  pf_init_prfile2(nullptr, nullptr);
  std::unique_ptr<pf_img::ImageDrive> drive = pf_img::ImageDrive::open(scratch, pf_img::Options{});
  if (!drive) return;
  pf_drive_entry* list[2] = {drive->entry(), nullptr};
  if (pf_attach(list) != 0 || pf_mount('A') != 0) return;
  int budget = 2000;
  walk("A:\\", 0, &budget);
  pf_file* f = pf_fopen("A:\\DIR\\new file.txt", "w");
  if (f) {
    pf_fwrite("data", 1, 4, f);
    pf_fclose(f);
  }
  pf_remove("A:\\DIR\\a long name 1.txt");
  pf_dev_inf dev;
  pf_getdev('A', &dev);
  pf_unmount('A', PF_UNMOUNT_FORCE);
}

}  // namespace fat_test
